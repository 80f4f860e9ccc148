#!/usr/bin/env bash
# Open and Save in a real X server (Xvfb with openbox) while the window's
# address space is held a few MiB above what it takes, as `ulimit -v` holds
# it: no thread beyond the window's own can get a stack, nor the file its
# mapping, so both must do their work on fewer threads and still write
# dravik-convert's bytes, with no error box and no temporary left behind.
# The limit is laid on the running window (prlimit) just before the Return
# that accepts each dialog, so that Qt has made the dialog first.
# Usage: MemoryLimitTest.sh DRAVIK DRAVIK_CONVERT SHOT_DIR
set -euo pipefail
DRAVIK=$1 CONVERT=$2 SHOTS=$3
source "$(dirname "$0")/XSession.sh"

WORK=$(mktemp -d)
APP=
trap '[ -n "$APP" ] && kill "$APP" 2>/dev/null; StopX; rm -rf "$WORK"' EXIT
# Room left over what the window takes: less than one thread's stack.
RoomKiB=6144

# Accept WINDOW TEXT: types TEXT into the dialog WINDOW, holds the window's
# address space to what it takes and RoomKiB more, and presses Return.
Accept() {
    local size
    xdotool windowactivate --sync "$1"
    sleep 0.3
    xdotool type --delay 20 "$2"
    sleep 0.5
    size=$(awk '/^VmSize:/ { print $2 }' "/proc/$APP/status")
    prlimit --pid "$APP" --as=$(((size + RoomKiB) * 1024)):
    xdotool key Return
}
# Unlimited: lifts the (soft) limit again, so that Qt can make the next dialog.
Unlimited() { prlimit --pid "$APP" --as=unlimited:; }

StartX 120
export XDG_RUNTIME_DIR=$WORK QT_QPA_PLATFORM=xcb
mkdir -p "$SHOTS"
head -c 64000000 /dev/urandom >"$WORK/song.mp3"
"$CONVERT" "$WORK/song.mp3" "$WORK/reference.jpg"
cd "$WORK"
"$DRAVIK" >"$WORK/dravik.log" 2>&1 &
APP=$!
W=$(WaitWindow '^KELVORA Dravik Converter v1\.0$' 60 "$APP") || Fail "the main window did not appear"
sleep 0.5

xdotool windowactivate --sync "$W"
xdotool key Return
Accept "$(WaitWindow '^Открыть$')" "$WORK/song.mp3"
WaitGone '^Открыть$' 30 || Fail "the Open dialog stayed on the screen"
Expect "the limit held the window" "$(awk '/^Max address space/ { print ($4 != "unlimited") }' "/proc/$APP/limits")" 1
B=$(WaitWindow '^KELVORA Dravik Coverter$' 2 2>/dev/null || true)
[ -z "$B" ] || { import -window "$B" "$SHOTS/limited-open-box.png"; Fail "Open under the limit showed a box"; }
kill -0 "$APP" || Fail "the window ended during Open"
Unlimited

xdotool windowactivate --sync "$W"
xdotool mousemove --window "$W" 172 24 click 1
Accept "$(WaitWindow '^Сохранить как$')" "$WORK/picture"
B=$(WaitWindow '^KELVORA Dravik Coverter$' 60 "$APP") || Fail "no box after Save"
import -window "$B" "$SHOTS/limited-save-box.png"
Unlimited
Expect "no error icon after Save" \
    "$(Magick "$SHOTS/limited-save-box.png" -fx 'r>0.6 && g<0.4 && b<0.4 ? 1 : 0' -format '%[fx:maxima]' info:)" 0
xdotool windowactivate --sync "$B"
xdotool key Return
cmp "$WORK/picture.jpg" "$WORK/reference.jpg" || Fail "the bytes saved under the limit differ from dravik-convert's"
echo "ok: saved under the limit, dravik-convert's bytes"
Expect "no temporary left" "$(find "$WORK" -maxdepth 1 -name '.dravik-*' | wc -l)" 0

ExitEnds "$W" "$APP"
APP=
