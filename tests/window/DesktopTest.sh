#!/usr/bin/env bash
# build/dravik as the desktop starts it, in a real X server (Xvfb with
# openbox): with a file on its command line it shows that file's mosaic, or
# the open error over an unchanged preview; the task bar names it by the
# application's title; the framed window sits in the middle of the screen;
# Open is drawn as the default button.
# Usage: DesktopTest.sh DRAVIK DRAVIK_CONVERT SHOT_DIR
set -euo pipefail
DRAVIK=$1 CONVERT=$2 SHOTS=$3
source "$(dirname "$0")/XSession.sh"

WORK=$(mktemp -d)
APP=
Stop() {
    [ -n "$APP" ] && kill "$APP" 2>/dev/null && wait "$APP" 2>/dev/null || true
    APP=
}
Cleanup() {
    Stop
    StopX
    rm -rf "$WORK"
}
trap Cleanup EXIT
# Start ARGUMENT...: starts dravik; W is its main window.
Start() {
    "$DRAVIK" "$@" >"$WORK/dravik.log" 2>&1 &
    APP=$!
    W=$(WaitWindow '^KELVORA Dravik Converter v1\.0$') || Fail "no main window"
}
# Rmse A B: the root mean square difference of two pictures, from 0 to 1.
Rmse() { compare -metric RMSE "$1" "$2" null: 2>&1 | sed -n 's/.*(\(.*\)).*/\1/p' || true; }

StartX 120
export XDG_RUNTIME_DIR=$WORK
export QT_QPA_PLATFORM=xcb
mkdir -p "$SHOTS"
head -c 4000000 /dev/urandom >"$WORK/song.mp3"
cd "$WORK"

Start "$WORK/song.mp3"
sleep 1
import -window "$W" "$SHOTS/started-with-file.png"
"$CONVERT" "$WORK/song.mp3" "$WORK/reference.jpg"
Magick "$WORK/reference.jpg" -filter box -resize '474x449!' "$WORK/reference.png"
Magick "$SHOTS/started-with-file.png" -crop 474x449+8+64 +repage "$WORK/preview.png"
Error=$(Rmse "$WORK/preview.png" "$WORK/reference.png")
Expect "the preview shows the file's mosaic (error $Error)" "$(awk -v e="$Error" 'BEGIN { print (e != "" && e < 0.1) }')" 1

Expect "caption" "$(xprop -id "$W" _NET_WM_NAME)" '_NET_WM_NAME(UTF8_STRING) = "KELVORA Dravik Converter v1.0"'
Expect "task bar name" "$(xprop -id "$W" _NET_WM_ICON_NAME)" '_NET_WM_ICON_NAME(UTF8_STRING) = "KELVORA Dravik Coverter"'
Expect "old task bar name" "$(xprop -id "$W" WM_ICON_NAME)" 'WM_ICON_NAME(STRING) = "KELVORA Dravik Coverter"'

# The frame's centre is the screen's, within half a pixel for a frame of odd
# size (openbox reserves no part of the screen here): twice each centre
# coordinate, as the sum of the frame's opposite edges, is the screen's size.
read -r Left Right Top Bottom < <(xprop -id "$W" _NET_FRAME_EXTENTS | sed 's/.*= //; s/,//g')
X=$(xwininfo -id "$W" | awk '/Absolute upper-left X/ {print $4}')
Y=$(xwininfo -id "$W" | awk '/Absolute upper-left Y/ {print $4}')
Centred=$(awk -v x="$X" -v y="$Y" -v l="$Left" -v r="$Right" -v t="$Top" -v b="$Bottom" 'BEGIN {
    h = (x - l) + (x + 490 + r) - 1280; v = (y - t) + (y + 634 + b) - 1024
    print (h >= -1 && h <= 1 && v >= -1 && v <= 1) ? "yes" : "no: " h / 2 ", " v / 2 " off" }')
Expect "the framed window is centred (client at $X,$Y, frame $Left,$Right,$Top,$Bottom)" "$Centred" yes

# Open's top edge has the style's highlight colour; Exit's is grey.
Blue() { Magick "$SHOTS/started-with-file.png" -format "%[fx:p{$1,$2}.b - p{$1,$2}.r > 0.2 ? 1 : 0]" info:; }
Expect "Open drawn as the default button" "$(Blue 60 8)" 1
Expect "Exit drawn as an ordinary button" "$(Blue 452 8)" 0

# Tab through Save and Exit brings the focus back to Open by keyboard: the
# default button then shows its focus mark, as the others show theirs.
Button() { Magick "$1" -crop 105x33+8+8 +repage "$2"; }
xdotool windowactivate --sync "$W"
Button "$SHOTS/started-with-file.png" "$WORK/open-plain.png"
xdotool key Tab Tab
sleep 0.3
import -window "$W" "$SHOTS/focus-on-exit.png"
xdotool key Tab
sleep 0.3
import -window "$W" "$SHOTS/focus-on-open.png"
Button "$SHOTS/focus-on-open.png" "$WORK/open-focused.png"
Mark=$(Rmse "$WORK/open-focused.png" "$WORK/open-plain.png")
Expect "Open shows its focus mark (difference $Mark)" "$(awk -v e="$Mark" 'BEGIN { print (e != "" && e > 0.02) }')" 1
Stop

# A file that cannot be opened: the error box over the window, and the
# preview still shows its prompt on white.
Start "$WORK/missing.mp3"
B=$(WaitWindow '^KELVORA Dravik Coverter$') || Fail "no error box"
sleep 0.3
import -window "$B" "$SHOTS/start-error-box.png"
Expect "error icon" "$(Magick "$SHOTS/start-error-box.png" -fx 'r>0.6 && g<0.4 && b<0.4 ? 1 : 0' -format '%[fx:maxima]' info:)" 1
xdotool windowactivate --sync "$B"
xdotool key Return
sleep 0.5
import -window "$W" "$SHOTS/after-start-error.png"
Prompt=$(Magick "$SHOTS/after-start-error.png" -crop 300x16+95+280 -colorspace Gray -format '%[fx:minima<0.3]' info:)
Expect "prompt still at the centre" "$Prompt" 1
Empty=$(Magick "$SHOTS/after-start-error.png" -crop 300x100+95+120 -colorspace Gray -format '%[fx:minima>0.99]' info:)
Expect "nothing else in the preview" "$Empty" 1
kill -0 "$APP" 2>/dev/null || Fail "dravik ended after the error"
Stop
