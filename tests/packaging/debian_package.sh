#!/usr/bin/env bash
# Builds the Debian packages, installs them on this machine with apt, the
# converter's first and alone (it must pull in no Qt), runs both programs
# from /usr/bin, then purges them and checks that nothing is left. The
# packages are removed again whatever happens (trap), so the machine ends as
# it began. Needs root; exits 77 (skipped) where it must not or cannot run.
# The Python module's package, when there is one, is installed last and
# tried with Debian's python3.
# Usage: debian_package.sh BUILD_DIR CONVERTER APP_ID CONVERTER_MAN_PAGE_BUILT(ON|OFF) CONVERTER_PACKAGE
#        [WINDOW_PACKAGE] [PYTHON_PACKAGE]
set -euo pipefail
Build=$1 Converter=$2 AppId=$3 ManBuilt=$4
shift 4
Packages=("$@")
ConvertPackage=${Packages[0]} WindowPackage='' PythonPackage=''
for Package in "${Packages[@]:1}"; do
    case "$Package" in
    python3-*) PythonPackage=$Package ;;
    *) WindowPackage=$Package ;;
    esac
done
Title='KELVORA Dravik Converter v1.0'

skip() { echo "SKIPPED: $*"; exit 77; }
fail() { echo "FAIL: $*"; exit 1; }
installed() { dpkg-query -W -f='${db:Status-Status}' "$1" 2>/dev/null | grep -qv '^not-installed$'; }

[ "$(id -u)" -eq 0 ] || skip "installing a package needs root"
{ command -v apt-get && command -v dpkg-query; } >/dev/null || skip "apt-get and dpkg are not available"
# Other builds on this machine may run this test too; one at a time.
for LockDir in /run/lock /var/lock; do
    [ -d "$LockDir" ] && [ -w "$LockDir" ] && break
done
Lock="$LockDir/dravik-converter-package-test.lock"
exec 9>"$Lock"
flock -w 240 9 || skip "another run of this test holds $Lock"
# apt waits this long for a lock another apt or dpkg holds.
Apt=(env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=120 -y -qq)
Check=$(timeout 150 "${Apt[@]}" check 2>&1) || skip "apt-get is not usable here: $Check"
# A copy the user installed is theirs: never replace or purge it. The one
# package that held both programs before would be replaced.
for Package in "${Packages[@]}" dravik-converter; do
    installed "$Package" && skip "$Package is already installed on this machine"
done
for Program in /usr/bin/dravik /usr/bin/dravik-convert; do
    [ ! -e "$Program" ] || skip "$Program already exists on this machine"
done

Work=$(mktemp -d)
chmod 755 "$Work" # apt reads the package as its own unprivileged user.
XvfbPid='' WindowPid='' Added=''
cleanup() {
    [ -z "$WindowPid" ] || kill "$WindowPid" 2>/dev/null || true
    [ -z "$XvfbPid" ] || kill "$XvfbPid" 2>/dev/null || true
    wait 2>/dev/null || true
    local Package
    for Package in "${Packages[@]}"; do
        if installed "$Package"; then
            echo "Removing $Package after a failure"
            # shellcheck disable=SC2086 # one package name a word
            "${Apt[@]}" purge $Added "$Package" >/dev/null || true
        fi
    done
    rm -rf "$Work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

(cd "$Work" && timeout 300 cpack -G DEB --config "$Build/CPackConfig.cmake" -B "$Work/package" >cpack.log 2>&1) ||
    { cat "$Work/cpack.log"; fail "cpack could not build the packages"; }
declare -A Deb
for Package in "${Packages[@]}"; do
    Found=("$Work"/package/"${Package}"_*.deb)
    [ -f "${Found[0]}" ] || fail "cpack made no package $Package"
    Deb[$Package]=${Found[0]}
done
Made=$(find "$Work/package" -maxdepth 1 -name '*.deb' | wc -l)
[ "$Made" -eq ${#Packages[@]} ] || fail "cpack made $Made packages, expected ${#Packages[@]}"

# Everything the packages hold, and which of it was there before.
for Package in "${Packages[@]}"; do
    dpkg-deb --fsys-tarfile "${Deb[$Package]}" | tar -t | sed 's|^\./|/|; s|/$||' | grep -v '^/\?$'
done | sort -u >"$Work/paths"
while read -r Path; do [ -e "$Path" ] && echo "$Path"; done <"$Work/paths" >"$Work/there-before" || true
dpkg-query -W -f='${Package}\n' | sort >"$Work/packages-before"

# Install PACKAGE: installs its .deb with what it depends on.
Install() {
    "${Apt[@]}" install "${Deb[$1]}" >"$Work/apt.log" 2>&1 ||
        { cat "$Work/apt.log"; fail "apt-get could not install $(basename "${Deb[$1]}")"; }
    installed "$1" || fail "$1 is not installed after apt-get install"
    # Dependencies apt pulled in for the test go again with the packages.
    Added=$(dpkg-query -W -f='${Package}\n' | sort | comm -13 "$Work/packages-before" - |
        grep -vxF -f <(printf '%s\n' "${Packages[@]}") | tr '\n' ' ' || true)
}

# The converter alone: it needs no Qt, neither by its package's dependencies
# nor by the libraries the installed program loads.
Install "$ConvertPackage"
[ -z "$Added" ] || echo "apt also installed: $Added"
Depends=$(dpkg-deb -f "${Deb[$ConvertPackage]}" Depends)
echo "$ConvertPackage depends on: $Depends"
if grep -qi 'qt' <<<"$Depends $Added"; then fail "$ConvertPackage brings Qt along: $Depends $Added"; fi
if ldd /usr/bin/dravik-convert | grep -qi 'qt'; then fail "/usr/bin/dravik-convert loads Qt: $(ldd /usr/bin/dravik-convert)"; fi
/usr/bin/dravik-convert "$Converter" "$Work/installed.jpg" || fail "/usr/bin/dravik-convert failed"
"$Converter" "$Converter" "$Work/built.jpg"
cmp "$Work/built.jpg" "$Work/installed.jpg" || fail "/usr/bin/dravik-convert and the build's converter wrote different bytes"
if [ "$ManBuilt" = ON ]; then
    man -w dravik-convert >/dev/null 2>&1 || fail "man does not find the page of dravik-convert"
else
    echo "No man page of dravik-convert to look for: help2man was missing."
fi
[ -f /usr/share/bash-completion/completions/dravik-convert ] || fail "the bash completion of dravik-convert is not installed"

if [ -z "$WindowPackage" ]; then
    echo "SKIPPED the window step: the window is not built, so there is no package of it."
else
    Install "$WindowPackage"
    [ -z "$Added" ] || echo "apt also installed: $Added"
    echo "$WindowPackage depends on: $(dpkg-deb -f "${Deb[$WindowPackage]}" Depends)"
    man -w dravik >/dev/null 2>&1 || fail "man does not find the page of dravik"
    [ "$(/usr/bin/dravik --version)" = "dravik $(dpkg-deb -f "${Deb[$WindowPackage]}" Version)" ] ||
        fail "/usr/bin/dravik --version says '$(/usr/bin/dravik --version)'"
    Status=0
    NoDisplay=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM /usr/bin/dravik 2>&1) || Status=$?
    [ "$Status" -eq 1 ] && [ "$(wc -l <<<"$NoDisplay")" -eq 1 ] ||
        fail "without a display /usr/bin/dravik ended with status $Status, saying: $NoDisplay"
    desktop-file-validate "/usr/share/applications/$AppId.desktop" || fail "the installed desktop entry does not validate"
    [ -f "/usr/share/icons/hicolor/48x48/apps/$AppId.png" ] || fail "the icon $AppId is not in the hicolor theme"
    Xvfb -displayfd 3 -noreset -nolisten tcp -screen 0 1280x1024x24 3>"$Work/display" 2>"$Work/xvfb.log" &
    XvfbPid=$!
    for _ in $(seq 100); do [ -s "$Work/display" ] && break; sleep 0.1; done
    [ -s "$Work/display" ] || { cat "$Work/xvfb.log"; fail "Xvfb did not start"; }
    DISPLAY=":$(head -n 1 "$Work/display")"
    export DISPLAY
    # The menu entry's command, with a file of zero bytes: its mosaic is black.
    head -c 30000 /dev/zero >"$Work/zeros.bin"
    Command=$(sed -n 's/^Exec=//p' "/usr/share/applications/$AppId.desktop")
    # shellcheck disable=SC2086 # the entry's command splits into words
    env -u QT_QPA_PLATFORM -u WAYLAND_DISPLAY ${Command/\%f/$Work/zeros.bin} >"$Work/dravik.log" 2>&1 &
    WindowPid=$!
    Window=$(timeout 60 xdotool search --sync --onlyvisible --name "^$Title\$" | head -n 1) || true
    [ -n "$Window" ] || { cat "$Work/dravik.log"; fail "no window titled '$Title' appeared within 60 seconds"; }
    Preview=0
    for _ in $(seq 50); do
        Preview=$(import -window "$Window" -crop 1x1+100+150 -format '%[fx:p.r<0.1 ? 1 : 0]' info: 2>/dev/null || true)
        [ "$Preview" = 1 ] && break
        sleep 0.2
    done
    [ "$Preview" = 1 ] || fail "the window did not show the mosaic of the file its menu entry handed it"
    kill -0 "$WindowPid" 2>/dev/null || fail "/usr/bin/dravik ended after showing its window"
    # The desktop entry's StartupWMClass ties the window to its menu entry.
    WmClass=$(sed -n 's/^StartupWMClass=//p' "/usr/share/applications/$AppId.desktop")
    xprop -id "$Window" WM_CLASS | grep -q "\"$WmClass\"" ||
        fail "the window's $(xprop -id "$Window" WM_CLASS) does not name '$WmClass'"
    echo "/usr/bin/dravik showed its window '$Title'"
    kill "$WindowPid"
    wait "$WindowPid" 2>/dev/null || true
    WindowPid=''
    kill "$XvfbPid"
    wait "$XvfbPid" 2>/dev/null || true
    XvfbPid=''
fi

if [ -z "$PythonPackage" ]; then
    echo "SKIPPED the Python step: the module is not built, so there is no package of it."
else
    Install "$PythonPackage"
    [ -z "$Added" ] || echo "apt also installed: $Added"
    echo "$PythonPackage depends on: $(dpkg-deb -f "${Deb[$PythonPackage]}" Depends)"
    # From its installed place, the module gives the converter's cells and
    # writes its picture, and pydoc shows its text.
    (cd / && env -u PYTHONPATH PYTHONNOUSERSITE=1 /usr/bin/python3 - "$Converter" "$Work" <<'PY') ||
import hashlib, json, subprocess, sys
import dravik
converter, work = sys.argv[1], sys.argv[2]
assert dravik.__file__.startswith("/usr/lib/python3/dist-packages/"), dravik.__file__
info = json.loads(subprocess.run([converter, "--info", converter], capture_output=True, check=True).stdout)
assert hashlib.sha256(dravik.cells(converter).tobytes()).hexdigest() == info["cells_sha256"]
dravik.convert(converter, work + "/python.jpg")
assert open(work + "/python.jpg", "rb").read() == open(work + "/built.jpg", "rb").read()
PY
        fail "the installed module dravik did not give the converter's cells and picture"
    Doc=$(cd / && /usr/bin/python3 -m pydoc dravik) || fail "pydoc cannot show the module dravik"
    grep -q 'convert(input' <<<"$Doc" || fail "pydoc dravik does not show convert: $Doc"
    echo "the installed module dravik gave the converter's cells and picture"
fi

# shellcheck disable=SC2086
"${Apt[@]}" purge $Added "${Packages[@]}" >"$Work/apt.log" 2>&1 ||
    { cat "$Work/apt.log"; fail "apt-get could not purge ${Packages[*]}"; }
for Package in "${Packages[@]}"; do
    ! installed "$Package" || fail "dpkg still lists $Package after the purge"
done
Left=$(while read -r Path; do
    [ -e "$Path" ] && ! grep -qxF "$Path" "$Work/there-before" && echo "$Path"
done <"$Work/paths" || true)
[ -z "$Left" ] || fail "the purge left behind: $Left"
Cache=/usr/share/icons/hicolor/icon-theme.cache
if [ -f "$Cache" ] && grep -qa "$AppId" "$Cache"; then
    fail "the hicolor icon cache still names $AppId"
fi
echo "Installed, ran and purged ${Packages[*]}"
