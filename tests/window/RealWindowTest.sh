#!/usr/bin/env bash
# Drives build/dravik in a real X server (Xvfb with openbox) as a user
# would: checks the window's title, size and fixed-size hints, looks at its
# pixels, opens a file and saves it through the real dialogs, and compares
# the saved bytes with dravik-convert's.
# Usage: RealWindowTest.sh DRAVIK DRAVIK_CONVERT BANNER_JPEG SHOT_DIR
set -euo pipefail
DRAVIK=$1 CONVERT=$2 BANNER=$3 SHOTS=$4
source "$(dirname "$0")/XSession.sh"

WORK=$(mktemp -d)
APP=
# Whatever fails, the program's own output is shown with the failure.
Cleanup() {
    local status=$?
    if [ "$status" -ne 0 ] && [ -s "$WORK/dravik.log" ]; then
        echo "dravik printed:" >&2
        cat "$WORK/dravik.log" >&2
    fi
    [ -n "$APP" ] && kill "$APP" 2>/dev/null || true
    StopX
    rm -rf "$WORK"
}
trap Cleanup EXIT
# Cleanup shows the program's output, so a failure here only says what failed.
Fail() { echo "FAIL: $*" >&2; exit 1; }
# Within A B LIMIT: 1 when the pictures' root mean square difference is below LIMIT (0 to 1).
Within() {
    local error
    error=$(compare -metric RMSE "$1" "$2" null: 2>&1 | sed -n 's/.*(\(.*\)).*/\1/p')
    echo "$1 against $2: $error" >&2
    awk -v e="$error" -v l="$3" 'BEGIN { print (e != "" && e < l) ? 1 : 0 }'
}
# AwaitPreview SHOT REFERENCE: shoots the window as SHOT until the preview
# (as $WORK/SHOT-preview.png) matches the picture REFERENCE, for 30 seconds
# at most, since a loaded machine paints late; prints 1 when it matched.
AwaitPreview() {
    local matched=0
    for _ in $(seq 100); do
        import -window "$W" "$SHOTS/$1.png"
        Magick "$SHOTS/$1.png" -crop 474x449+8+64 +repage "$WORK/$1-preview.png"
        matched=$(Within "$WORK/$1-preview.png" "$2" 0.1)
        [ "$matched" = 1 ] && break
        sleep 0.3
    done
    echo "$matched"
}

StartX 120
export XDG_RUNTIME_DIR=$WORK
# The real X server, whatever platform the caller asked the headless tests for.
export QT_QPA_PLATFORM=xcb
mkdir -p "$SHOTS"
head -c 4000000 /dev/urandom >"$WORK/song.mp3"

cd "$WORK"
"$DRAVIK" >"$WORK/dravik.log" 2>&1 &
APP=$!
# A first start on a new machine builds the font cache, as does installing a
# font package: that can take most of a minute.
W=$(WaitWindow '^KELVORA Dravik Converter v1\.0$' 60 "$APP") || Fail "the main window did not appear"
sleep 0.5

# Killed while it saves, the window removes its temporary first: it catches
# SIGHUP, SIGPIPE and SIGTERM, and SIGINT unless it was started ignoring it,
# as a job in the background of a script is; it ignores SIGXFSZ.
Caught=0x$(awk '/^SigCgt:/ {print $2}' "/proc/$APP/status")
Ignored=0x$(awk '/^SigIgn:/ {print $2}' "/proc/$APP/status")
for Signal in 1 13 15; do
    Expect "signal $Signal caught" $(((Caught >> (Signal - 1)) & 1)) 1
done
Expect "SIGINT caught or left ignored" $((((Caught | Ignored) >> 1) & 1)) 1
Expect "SIGXFSZ ignored" $(((Ignored >> 24) & 1)) 1

Expect "title" "$(xprop -id "$W" _NET_WM_NAME)" '_NET_WM_NAME(UTF8_STRING) = "KELVORA Dravik Converter v1.0"'
Size=$(xwininfo -id "$W" | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w "x" h}')
Expect "client size" "$Size" "490x634"
Hints=$(xprop -id "$W" WM_NORMAL_HINTS)
Expect "least size" "$(grep -c 'minimum size: 490 by 634' <<<"$Hints")" 1
Expect "largest size" "$(grep -c 'maximum size: 490 by 634' <<<"$Hints")" 1
Actions=$(xprop -id "$W" _NET_WM_ALLOWED_ACTIONS)
Expect "no maximise or resize" "$(grep -cE 'MAXIMIZE|RESIZE' <<<"$Actions" || true)" 0
Expect "minimise allowed" "$(grep -c '_NET_WM_ACTION_MINIMIZE' <<<"$Actions")" 1

# A busy machine may paint the window late: it is shot until its frame shows.
Red="200,9,9"
for _ in $(seq 100); do
    import -window "$W" "$SHOTS/start.png"
    [ "$(Pixel "$SHOTS/start.png" 245 58)" = "$Red" ] && break
    sleep 0.3
done
Expect "top frame strip" "$(Pixel "$SHOTS/start.png" 245 58)" "$Red"
Expect "bottom frame strip" "$(Pixel "$SHOTS/start.png" 245 518)" "$Red"
Expect "left frame strip" "$(Pixel "$SHOTS/start.png" 2 300)" "$Red"
Expect "right frame strip" "$(Pixel "$SHOTS/start.png" 487 300)" "$Red"
Expect "white preview" "$(Pixel "$SHOTS/start.png" 100 150)" "255,255,255"
# The prompt is dark text on white at the preview's centre, and nothing else is.
Prompt=$(Magick "$SHOTS/start.png" -crop 300x16+95+280 -colorspace Gray -format '%[fx:minima<0.3]' info:)
Expect "prompt at the centre" "$Prompt" 1
Empty=$(Magick "$SHOTS/start.png" -crop 300x100+95+120 -colorspace Gray -format '%[fx:minima>0.99]' info:)
Expect "nothing else in the preview" "$Empty" 1
Magick "$SHOTS/start.png" -crop 490x106+0+528 +repage "$WORK/banner.png"
Banner=$(Within "$WORK/banner.png" "$BANNER" 0.02)
Expect "banner" "$Banner" 1

# Open through the real dialog; Enter presses Open.
xdotool windowactivate --sync "$W"
xdotool key Return
D=$(WaitWindow '^Открыть$')
"$CONVERT" "$WORK/song.mp3" "$WORK/reference.jpg"
Magick "$WORK/reference.jpg" -filter box -resize '474x449!' "$WORK/reference.png"
TypeInto "$D" "$WORK/song.mp3"
Mosaic=$(AwaitPreview loaded "$WORK/reference.png")
Expect "preview shows the mosaic" "$Mosaic" 1
Expect "frame kept" "$(Pixel "$SHOTS/loaded.png" 245 58)" "$Red"

# Save through the real dialog; the name gets its .jpg.
xdotool windowactivate --sync "$W"
xdotool mousemove --window "$W" 172 24 click 1
D=$(WaitWindow '^Сохранить как$')
TypeInto "$D" "$WORK/picture"
B=$(WaitWindow '^KELVORA Dravik Coverter$')
import -window "$B" "$SHOTS/saved-box.png"
import -window root "$SHOTS/saved-box-on-screen.png"
# The box's frame sits in the middle of the screen as the main window's does,
# once the window manager has framed it, and is wide enough for the window
# manager to show the whole caption.
sleep 0.5
read -r Left Right Top Bottom < <(xprop -id "$B" _NET_FRAME_EXTENTS | sed 's/.*= //; s/,//g')
eval "$(xwininfo -id "$B" | awk '/Absolute upper-left X/ {print "BX=" $4} /Absolute upper-left Y/ {print "BY=" $4}
    /Width:/ {print "BW=" $2} /Height:/ {print "BH=" $2}')"
Centred=$(awk -v x="$BX" -v y="$BY" -v w="$BW" -v h="$BH" -v l="$Left" -v r="$Right" -v t="$Top" -v b="$Bottom" 'BEGIN {
    dx = (x - l) + (x + w + r) - 1280; dy = (y - t) + (y + h + b) - 1024
    print (dx >= -1 && dx <= 1 && dy >= -1 && dy <= 1) ? "yes" : "no: " dx / 2 ", " dy / 2 " off" }')
Expect "the framed box is centred" "$Centred" yes
Expect "the box leaves room for its caption" "$([ "$BW" -ge 380 ] && echo yes || echo "no: $BW px")" yes
xdotool windowactivate --sync "$B"
xdotool key Return
cmp "$WORK/picture.jpg" "$WORK/reference.jpg" || Fail "saved bytes differ from dravik-convert's"
echo "ok: saved bytes equal dravik-convert's"

# A file that is not there: the error box, and the preview stays as it was.
xdotool windowactivate --sync "$W"
xdotool mousemove --window "$W" 60 24 click 1
TypeInto "$(WaitWindow '^Открыть$')" "$WORK/missing.mp3"
B=$(WaitWindow '^KELVORA Dravik Coverter$')
sleep 0.3
import -window "$B" "$SHOTS/error-box.png"
# The error icon is red; the success box has none.
Expect "error icon" "$(Magick "$SHOTS/error-box.png" -fx 'r>0.6 && g<0.4 && b<0.4 ? 1 : 0' -format '%[fx:maxima]' info:)" 1
Expect "no icon on the success box" "$(Magick "$SHOTS/saved-box.png" -fx 'r>0.6 && g<0.4 && b<0.4 ? 1 : 0' -format '%[fx:maxima]' info:)" 0
xdotool windowactivate --sync "$B"
xdotool key Return
sleep 0.3
import -window "$W" "$SHOTS/after-error.png"
Magick "$SHOTS/after-error.png" -crop 474x449+8+64 +repage "$WORK/after-error.png"
Expect "preview unchanged" "$(Within "$WORK/after-error.png" "$WORK/loaded-preview.png" 0.0001)" 1

# A name typed without extension opens that file when it exists: no error
# box, and the preview shows its mosaic.
head -c 300000 /dev/urandom >"$WORK/plainfile"
"$CONVERT" "$WORK/plainfile" "$WORK/plain.jpg"
Magick "$WORK/plain.jpg" -filter box -resize '474x449!' "$WORK/plain.png"
xdotool windowactivate --sync "$W"
xdotool mousemove --window "$W" 60 24 click 1
TypeInto "$(WaitWindow '^Открыть$')" "$WORK/plainfile"
sleep 1
B=$(WaitWindow '^KELVORA Dravik Coverter$' 1 2>/dev/null || true)
[ -z "$B" ] || Fail "opening a name typed without extension showed an error box"
Expect "name without extension opened" "$(AwaitPreview plainfile "$WORK/plain.png")" 1

# A long Open (the largest file the converter takes, sparse): the place the
# dialog covered is drawn again at once, so that while the file is read the
# preview shows the picture before, never the dialog's image; then the new
# picture, black.
truncate -s 6442450941 "$WORK/huge.mp3"
eval "$(xwininfo -id "$W" | awk '/Absolute upper-left X/ {print "WX=" $4} /Absolute upper-left Y/ {print "WY=" $4}')"
Preview() { import -window root -crop "474x449+$((WX + 8))+$((WY + 64))" +repage "$1"; }
Preview "$WORK/before-long.png"
xdotool windowactivate --sync "$W"
xdotool mousemove --window "$W" 60 24 click 1
D=$(WaitWindow '^Открыть$')
xdotool windowactivate --sync "$D"
sleep 0.3
xdotool type --delay 50 "$WORK/huge.mp3"
# The name is in the field before Return is pressed, however busy the machine.
sleep 0.5
xdotool key Return
# Photographed once the dialog is gone (a busy machine may take seconds to
# close it) and the window manager has had a moment to take its frame down.
WaitGone '^Открыть$' 30 || Fail "the Open dialog stayed on the screen"
sleep 0.2
Preview "$SHOTS/during-long-open.png"
Black() { Magick "$1" -format '%[fx:maxima < 0.05 ? 1 : 0]' info:; }
During=$(Within "$SHOTS/during-long-open.png" "$WORK/before-long.png" 0.02)
[ "$During" = 1 ] || During=$(Black "$SHOTS/during-long-open.png")
Expect "the preview during a long Open" "$During" 1
for _ in $(seq 100); do [ "$(Black "$SHOTS/during-long-open.png")" = 1 ] && break; sleep 0.1; Preview "$SHOTS/during-long-open.png"; done
Expect "the long Open's picture" "$(Black "$SHOTS/during-long-open.png")" 1

# Exit ends the program.
ExitEnds "$W" "$APP"
APP=
