# A private X display with openbox for driving the window from outside.
# Sourced, not run; WORK is the caller's temporary folder, and WaitWindow
# needs window-wait (see there). StartX sets DISPLAY, XDG_CONFIG_HOME and
# XPIDS; StopX ends what StartX started. Fail and Expect report a check;
# Fail shows what the program wrote to $WORK/dravik.log, if anything. Needs
# Xvfb, openbox, xrdb and xdotool.

# The window's names are Russian, and the X tools print names in the
# charset of the caller's locale: without a UTF-8 one (no LANG at all, as
# under env -i) no Cyrillic name would match.
export LC_ALL=C.UTF-8

# Magick ARGS...: ImageMagick. Version 7 names its tool magick; its convert
# is a compatibility mode that prints some results differently ("list"
# before an -fx value), so magick is taken where there is one.
if command -v magick >/dev/null; then
    Magick() { magick "$@"; }
else
    Magick() { convert "$@"; }
fi

Fail() {
    echo "FAIL: $*" >&2
    [ -f "${WORK:-}/dravik.log" ] && sed 's/^/dravik: /' "$WORK/dravik.log" >&2
    exit 1
}
Expect() { # Expect WHAT ACTUAL EXPECTED
    [ "$2" = "$3" ] || Fail "$1: got '$2', expected '$3'"
    echo "ok: $1"
}

StartX() {
    local dpi=$1 fifo
    # Qt's file dialogs keep their state (the last folder, the view) in the
    # user's settings: the window starts from settings of this run alone,
    # not from those another test or the user left (a last folder in /proc
    # makes the dialog read /proc/kmsg, which never ends).
    export XDG_CONFIG_HOME="$WORK/config"
    fifo=$(mktemp -u)
    mkfifo "$fifo"
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -noreset -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
    XPIDS=$!
    local number
    read -r number <"$fifo"
    rm -f "$fifo"
    export DISPLAY=":$number"
    echo "Xft.dpi: $dpi" | xrdb -merge
    openbox >/dev/null 2>&1 &
    XPIDS="$XPIDS $!"
    # openbox is ready once it has claimed the screen.
    for _ in $(seq 50); do
        xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && return 0
        sleep 0.1
    done
    echo "openbox did not start" >&2
    return 1
}

StopX() {
    local pid
    for pid in $XPIDS; do kill "$pid" 2>/dev/null || true; done
    for pid in $XPIDS; do wait "$pid" 2>/dev/null || true; done
    XPIDS=
    rm -rf "$XDG_CONFIG_HOME"
}

# WaitWindow PATTERN [SECONDS [PID]]: the id of the first window whose name
# matches that is on the screen, within SECONDS (10 unless given): mapped,
# and taken in by the window manager. With PID the wait ends early when that
# process has ended. A failure says what the display held instead. It is
# window-wait's (DRAVIK_WINDOW_WAIT, built with the tests): xdotool's search
# reads only WM_NAME, which Qt sets apart from _NET_WM_NAME, and ends on
# the first window that goes away while it looks.
WaitWindow() {
    "${DRAVIK_WINDOW_WAIT:-window-wait}" "$1" "${2:-10}" ${3:+"$3"}
}

# WaitGone PATTERN [SECONDS]: returns once no window of that name shows,
# within SECONDS (20 unless given).
WaitGone() {
    "${DRAVIK_WINDOW_WAIT:-window-wait}" --gone "$1" "${2:-20}"
}

# CloseWindow ID: asks the window to close, as its close button does.
CloseWindow() {
    "${DRAVIK_WINDOW_WAIT:-window-wait}" --close "$1"
}

# ExitEnds WINDOW PID: clicks Exit in the main window (laid out at 120 ppi)
# and checks that the program ends, with status 0.
ExitEnds() {
    xdotool windowactivate --sync "$1"
    xdotool mousemove --window "$1" 452 24 click 1
    for _ in $(seq 50); do kill -0 "$2" 2>/dev/null || break; sleep 0.1; done
    kill -0 "$2" 2>/dev/null && Fail "Exit did not end the program"
    wait "$2" || Fail "dravik ended with status $?"
    echo "ok: Exit"
}

# TypeInto WINDOW TEXT: focuses the window and types, then presses Enter.
TypeInto() {
    xdotool windowactivate --sync "$1"
    sleep 0.3
    xdotool type --delay 50 "$2"
    xdotool key Return
}

# Pixel FILE X Y: the colour at X, Y as "R,G,B".
Pixel() {
    Magick "$1" -format '%[fx:int(255*p{'"$2"','"$3"'}.r)],%[fx:int(255*p{'"$2"','"$3"'}.g)],%[fx:int(255*p{'"$2"','"$3"'}.b)]' info:
}
