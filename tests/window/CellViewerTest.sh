#!/usr/bin/env bash
# The cell viewer in a real X server (Xvfb with openbox) of DPI pixels per
# inch, driven as a user would: the preview's hint names the key that opens
# it, a double click or that key opens it, at the main window's scale; + and
# Home zoom in and show the whole picture again, the wheel zooms in until
# the grid shows, an offset typed into its field marks a cell, and it
# follows the next Open while the main window's Save writes what
# dravik-convert writes.
# Usage: CellViewerTest.sh DRAVIK DRAVIK_CONVERT SHOT_DIR DPI
set -euo pipefail
DRAVIK=$1 CONVERT=$2 SHOTS=$3 DPI=$4
source "$(dirname "$0")/XSession.sh"

WORK=$(mktemp -d)
APP=
Cleanup() {
    [ -n "$APP" ] && kill "$APP" 2>/dev/null || true
    StopX
    rm -rf "$WORK"
}
trap Cleanup EXIT
# Some PICTURE CONDITION: 1 when the ImageMagick condition on r, g, b (0 to
# 1) holds for some pixel of the viewer's view (the picture less the
# field and the line at its foot), else 0.
Some() { Magick "$1" -gravity North -crop "100%x$((100 * (HEIGHT - 90) / HEIGHT))%+0+0" +repage -fx "$2 ? 1 : 0" -format '%[fx:maxima]' info:; }
# Shot NAME: the viewer, raised above the main window, photographed.
Shot() {
    xdotool windowactivate --sync "$I"
    sleep 0.3
    import -window "$I" "$SHOTS/$1-$DPI.png"
}
# Scaled PIXELS: a length of the layout, drawn at 120 ppi, at this DPI.
Scaled() { echo $((($1 * DPI + 60) / 120)); }

StartX "$DPI"
export XDG_RUNTIME_DIR=$WORK QT_QPA_PLATFORM=xcb
mkdir -p "$SHOTS"
head -c 4000000 /dev/urandom >"$WORK/song.mp3"
head -c 30000 /dev/zero >"$WORK/zeros.bin"
cd "$WORK"
"$DRAVIK" "$WORK/song.mp3" >"$WORK/dravik.log" 2>&1 &
APP=$!
W=$(WaitWindow '^KELVORA Dravik Converter v1\.0$' 60 "$APP") || Fail "no main window"
sleep 1

# Resting on the preview, the pointer shows its hint, in the tool tips'
# colour, where the key is named.
xdotool windowactivate --sync "$W"
xdotool mousemove --window "$W" "$(Scaled 245)" "$(Scaled 290)"
sleep 1.5
import -window root "$SHOTS/preview-hint-$DPI.png"
Expect "the preview's hint" "$(Magick "$SHOTS/preview-hint-$DPI.png" -fx 'r > 0.98 && g > 0.98 && b > 0.8 && b < 0.9 ? 1 : 0' -format '%[fx:maxima]' info:)" 1

# A double click on the preview opens the viewer, at the main window's scale.
xdotool mousemove --window "$W" "$(Scaled 245)" "$(Scaled 290)" click --repeat 2 --delay 80 1
I=$(WaitWindow '^Просмотр ячеек$') || Fail "no viewer"
eval "$(xdotool getwindowgeometry --shell "$I")"
Expect "the viewer's size" "${WIDTH}x$HEIGHT" "$(Scaled 640)x$(Scaled 600)"
Shot viewer-whole
Expect "the whole mosaic, black and white" \
    "$(Some "$SHOTS/viewer-whole-$DPI.png" 'r < 0.05')$(Some "$SHOTS/viewer-whole-$DPI.png" 'r > 0.95')" 11

# Closed, it opens again from the main window's key, with the keyboard on the
# picture: + zooms in until the grid shows, Home shows it whole again.
CloseWindow "$I"
WaitGone '^Просмотр ячеек$' || Fail "the viewer did not close"
xdotool windowactivate --sync "$W"
# The key's code, not its name: xdotool 3.20160805 looks a name up over all
# the key's levels, and with xkb-data 2.48 (Debian unstable), where F3 shares
# its key with XF86Switch_VT_3, it pressed Alt with it, and Alt+F3 is not F3.
xdotool key "$(xmodmap -pke | awk '$4 == "F3" { print $2; exit }')"
I=$(WaitWindow '^Просмотр ячеек$') || Fail "F3 opened no viewer"
xdotool windowactivate --sync "$I"
xdotool key --delay 30 plus plus plus plus plus plus plus plus plus plus plus plus plus plus
Shot viewer-keys-zoomed
Grey='abs(r - 0.5) < 0.02 && abs(b - 0.5) < 0.02'
Expect "the grid after +" "$(Some "$SHOTS/viewer-keys-zoomed-$DPI.png" "$Grey")" 1
xdotool key Home
Shot viewer-home
Error=$(compare -metric RMSE "$SHOTS/viewer-home-$DPI.png" "$SHOTS/viewer-whole-$DPI.png" null: 2>&1 | sed -n 's/.*(\(.*\)).*/\1/p' || true)
Expect "Home shows the whole mosaic (error $Error)" "$(awk -v e="$Error" 'BEGIN { print (e != "" && e < 0.05) }')" 1

# The wheel zooms in about the pointer until a few cells fill the view.
xdotool mousemove --window "$I" $((WIDTH / 2)) $((HEIGHT / 3))
xdotool click --repeat 40 --delay 10 4
Shot viewer-zoomed
Expect "the grid at high zoom" "$(Some "$SHOTS/viewer-zoomed-$DPI.png" "$Grey")" 1

# Tab leads to the offset field: byte 0 is in cell 0, 0, marked in red.
xdotool windowactivate --sync "$I"
xdotool key Tab
xdotool type --delay 30 '0x0'
xdotool key Return
Shot viewer-marked
Red='r > 0.7 && g < 0.1 && b < 0.1'
Expect "the marked cell" "$(Some "$SHOTS/viewer-marked-$DPI.png" "$Red")" 1

# The next Open, through the main window's dialog: 30000 zero bytes give a
# black picture, shown whole and unmarked.
xdotool windowactivate --sync "$W"
xdotool key Return
TypeInto "$(WaitWindow '^Открыть$')" "$WORK/zeros.bin"
sleep 1
Shot viewer-next
Expect "the next Open shown, unmarked" "$(Some "$SHOTS/viewer-next-$DPI.png" "$Red")" 0
Expect "its picture black" "$(Some "$SHOTS/viewer-next-$DPI.png" 'r > 0.95')" 0

# The main window goes on as before: Save writes dravik-convert's bytes.
xdotool windowactivate --sync "$W"
xdotool mousemove --window "$W" "$(Scaled 172)" "$(Scaled 24)" click 1
TypeInto "$(WaitWindow '^Сохранить как$')" "$WORK/picture"
B=$(WaitWindow '^KELVORA Dravik Coverter$') || Fail "no success box"
xdotool windowactivate --sync "$B"
xdotool key Return
"$CONVERT" "$WORK/zeros.bin" "$WORK/reference.jpg"
cmp "$WORK/picture.jpg" "$WORK/reference.jpg" || Fail "saved bytes differ from dravik-convert's"
echo "ok: saved bytes equal dravik-convert's"
