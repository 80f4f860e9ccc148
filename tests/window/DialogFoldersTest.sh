#!/usr/bin/env bash
# The file dialogs in the folders of the system, in a real X server (Xvfb
# with openbox): started in /proc, the window's Open and Save dialogs list
# /proc, /sys, /dev and /proc/self and the window goes on answering, since no
# dialog reads a file to list it (as root, /proc/kmsg would never answer).
# Open and Save then work as ever, and the window leaves no file of its own
# in the home folder.
# Usage: DialogFoldersTest.sh DRAVIK DRAVIK_CONVERT SHOT_DIR
set -euo pipefail
DRAVIK=$1 CONVERT=$2 SHOTS=$3
source "$(dirname "$0")/XSession.sh"

WORK=$(mktemp -d)
APP=
Cleanup() {
    [ -n "$APP" ] && kill "$APP" 2>/dev/null || true
    StopX
    rm -rf "$WORK"
}
trap Cleanup EXIT
# Replace DIALOG TEXT: types TEXT over what the dialog's name field holds
# (a folder entered stays there) and presses Enter.
Replace() {
    xdotool windowactivate --sync "$1"
    xdotool key ctrl+a
    TypeInto "$1" "$2"
}
# Visit DIALOG FOLDER...: enters each folder, so that the dialog lists it.
Visit() {
    local dialog=$1 folder
    shift
    for folder in "$@"; do
        Replace "$dialog" "$folder"
        sleep 1
        import -window "$dialog" "$SHOTS/dialog-in-$(basename "$folder").png"
    done
}

[ "$(id -u)" -eq 0 ] || echo "note: not root, so no file of /proc blocks a read here"
StartX 120
export XDG_RUNTIME_DIR=$WORK QT_QPA_PLATFORM=xcb
mkdir -p "$SHOTS" "$WORK/home"
head -c 30000 /dev/zero >"$WORK/zeros.bin"
# Both dialogs start in the folder the window was started in.
cd /proc
HOME=$WORK/home XDG_CONFIG_HOME='' "$DRAVIK" >"$WORK/dravik.log" 2>&1 &
APP=$!
W=$(WaitWindow '^KELVORA Dravik Converter v1\.0$' 60 "$APP") || Fail "no main window"

xdotool windowactivate --sync "$W"
xdotool key Return
D=$(WaitWindow '^Открыть$' 20 "$APP") || Fail "no Open dialog"
sleep 1
Visit "$D" /sys /dev /proc/self /proc
Replace "$D" "$WORK/zeros.bin"
WaitGone '^Открыть$' || Fail "the Open dialog did not close after listing /proc, /sys and /dev"
echo "ok: the Open dialog listed /proc, /sys and /dev and opened a file"

# The Save dialog opens in /proc.
xdotool windowactivate --sync "$W"
xdotool mousemove --window "$W" 172 24 click 1
D=$(WaitWindow '^Сохранить как$' 20 "$APP") || Fail "the window did not answer the Save button"
sleep 1
Visit "$D" /dev /proc
Replace "$D" "$WORK/picture"
B=$(WaitWindow '^KELVORA Dravik Coverter$' 20 "$APP") || Fail "no success box after the Save dialog listed /proc"
xdotool windowactivate --sync "$B"
xdotool key Return
"$CONVERT" "$WORK/zeros.bin" "$WORK/reference.jpg"
cmp "$WORK/picture.jpg" "$WORK/reference.jpg" || Fail "saved bytes differ from dravik-convert's"
echo "ok: the Save dialog listed /proc and /dev and saved dravik-convert's bytes"

xdotool windowactivate --sync "$W"
xdotool mousemove --window "$W" 452 24 click 1
for _ in $(seq 50); do kill -0 "$APP" 2>/dev/null || break; sleep 0.1; done
kill -0 "$APP" 2>/dev/null && Fail "Exit did not end the program"
APP=
Left=$(cd "$WORK/home" && find . -mindepth 1 -not -path './.cache/fontconfig*' | sort | tr '\n' ' ')
Expect "no file of the window's own in the home folder" "$Left" ""
