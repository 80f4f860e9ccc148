#!/usr/bin/env bash
# dravik's command line, where no window opens: --help and --version print
# and exit, usage errors exit 2, and without a usable display one line says
# so and the status is 1, never Qt's abort.
# Usage: CommandLineTest.sh DRAVIK VERSION
set -uo pipefail
Dravik=$1 Version=$2
Failures=0
fail() { echo "FAIL: $*"; Failures=$((Failures + 1)); }
NoDisplayLine='dravik: no display could be opened for the window; dravik-convert converts files without one'

Work=$(mktemp -d)
trap 'rm -rf "$Work"' EXIT
head -c 3000 /dev/zero >"$Work/input.bin"

# Run ENVIRONMENT... -- ARGUMENT...: dravik's status, output and errors,
# with none of the caller's display settings.
Run() {
    local Settings=()
    while [ "$1" != -- ]; do Settings+=("$1"); shift; done
    shift
    Status=0
    env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u XDG_SESSION_TYPE "${Settings[@]}" \
        timeout 30 "$Dravik" "$@" >"$Work/out" 2>"$Work/err" || Status=$?
    Out=$(cat "$Work/out") Err=$(cat "$Work/err")
}

Run -- --version
[ "$Status:$Out:$Err" = "0:dravik $Version:" ] || fail "--version: status $Status, '$Out', '$Err'"
Run -- -V
[ "$Out" = "dravik $Version" ] || fail "-V printed '$Out'"
Run -- --help
{ [ "$Status" -eq 0 ] && [[ "$Out" == "Usage: dravik [OPTION]... [--] [FILE]"* ]] && [ -z "$Err" ]; } ||
    fail "--help: status $Status, '$Out', '$Err'"
Run -- "$Work/input.bin" --help
[ "$Status" -eq 0 ] || fail "--help after a file: status $Status"
Run -- --vers
[ "$Status:$Out" = "0:dravik $Version" ] || fail "--vers: status $Status, '$Out'"

# The arguments | the first line on standard error. Usage errors exit 2.
UsageCases=(
    "--verbose|dravik: unknown option '--verbose'"
    "-platform|dravik: unknown option '-platform'"
    "a.mp3 b.mp3|dravik: expected one FILE at most"
    "--helpme|dravik: unknown option '--helpme'"
    "--help=all|dravik: option '--help' takes no value."
)
for Case in "${UsageCases[@]}"; do
    read -r -a Arguments <<<"${Case%%|*}"
    Run -- "${Arguments[@]}"
    { [ "$Status" -eq 2 ] && [ "$(head -n 1 <<<"$Err")" = "${Case#*|}" ] && [ -z "$Out" ]; } ||
        fail "'dravik ${Case%%|*}': status $Status, errors '$Err'"
done

# Settings without a display Qt could open | the arguments.
NoDisplayCases=(
    "|"
    "|$Work/input.bin"
    "|-- --version"
    "DISPLAY=:4711|"
    "QT_QPA_PLATFORM=xcb|"
    "QT_QPA_PLATFORM=xcb;wayland DISPLAY=:4711|"
    "WAYLAND_DISPLAY=wayland-4711 XDG_RUNTIME_DIR=$Work|"
    "XDG_SESSION_TYPE=wayland XDG_RUNTIME_DIR=$Work|$Work/input.bin"
    # Platforms Qt itself gives up on: one it does not have, a frame buffer
    # that is not there, a list of such, and X at a display whose server died.
    "QT_QPA_PLATFORM=nonsense|"
    "QT_QPA_PLATFORM=nonsense|$Work/input.bin"
    "QT_QPA_PLATFORM=linuxfb:fb=$Work/no-frame-buffer|"
    "QT_QPA_PLATFORM=nonsense;xcb DISPLAY=:4711|"
)
# A display whose server died, leaving its socket behind.
DeadDisplay=$((5000 + $$ % 1000))
if [ -d /tmp/.X11-unix ] && [ -w /tmp/.X11-unix ] && [ ! -e "/tmp/.X11-unix/X$DeadDisplay" ] &&
    python3 -c "import socket, sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])" "/tmp/.X11-unix/X$DeadDisplay"; then
    trap 'rm -rf "$Work" "/tmp/.X11-unix/X$DeadDisplay"' EXIT
    NoDisplayCases+=("QT_QPA_PLATFORM=xcb DISPLAY=:$DeadDisplay|" "DISPLAY=:$DeadDisplay|$Work/input.bin")
fi
for Case in "${NoDisplayCases[@]}"; do
    read -r -a Settings <<<"${Case%%|*}"
    read -r -a Arguments <<<"${Case#*|}"
    Run "${Settings[@]}" -- "${Arguments[@]}"
    { [ "$Status" -eq 1 ] && [ "$Err" = "$NoDisplayLine" ] && [ -z "$Out" ]; } ||
        fail "'${Case%%|*} dravik ${Case#*|}': status $Status, output '$Out', errors '$Err'"
done

[ $Failures -eq 0 ] && echo "ok: help, version, usage errors and no display"
exit $((Failures > 0))
