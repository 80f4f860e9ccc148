#!/usr/bin/env bash
# Builds the Debian package, installs it on this machine with apt, runs both
# programs from /usr/bin, then purges it and checks that nothing is left.
# The package is removed again whatever happens (trap), so the machine ends
# as it began. Needs root; exits 77 (skipped) where it must not or cannot run.
# Usage: debian_package.sh BUILD_DIR CONVERTER PACKAGE APP_ID
set -euo pipefail
Build=$1 Converter=$2 Package=$3 AppId=$4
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
Lock="$LockDir/$Package-package-test.lock"
exec 9>"$Lock"
flock -w 240 9 || skip "another run of this test holds $Lock"
# apt waits this long for a lock another apt or dpkg holds.
Apt=(env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=120 -y -qq)
Check=$(timeout 150 "${Apt[@]}" check 2>&1) || skip "apt-get is not usable here: $Check"
# A copy the user installed is theirs: never replace or purge it.
installed "$Package" && skip "$Package is already installed on this machine"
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
    if installed "$Package"; then
        echo "Removing $Package after a failure"
        # shellcheck disable=SC2086 # one package name a word
        "${Apt[@]}" purge $Added "$Package" >/dev/null || true
    fi
    rm -rf "$Work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

(cd "$Work" && timeout 120 cpack -G DEB --config "$Build/CPackConfig.cmake" -B "$Work/package" >cpack.log 2>&1) ||
    { cat "$Work/cpack.log"; fail "cpack could not build the package"; }
Debs=("$Work"/package/*.deb)
{ [ ${#Debs[@]} -eq 1 ] && [ -f "${Debs[0]}" ]; } || fail "cpack made ${#Debs[@]} packages, expected one"
Deb=${Debs[0]}

# Everything the package holds, and which of it was there before.
dpkg-deb --fsys-tarfile "$Deb" | tar -t | sed 's|^\./|/|; s|/$||' | grep -v '^/\?$' >"$Work/paths"
while read -r Path; do [ -e "$Path" ] && echo "$Path"; done <"$Work/paths" >"$Work/there-before" || true
dpkg-query -W -f='${Package}\n' | sort >"$Work/packages-before"

"${Apt[@]}" install "$Deb" >"$Work/apt.log" 2>&1 ||
    { cat "$Work/apt.log"; fail "apt-get could not install $(basename "$Deb")"; }
# Dependencies apt pulled in for the test go again with the package.
Added=$(dpkg-query -W -f='${Package}\n' | sort | comm -13 "$Work/packages-before" - | grep -vx "$Package" | tr '\n' ' ' || true)
[ -z "$Added" ] || echo "apt also installed: $Added"
installed "$Package" || fail "$Package is not installed after apt-get install"

/usr/bin/dravik-convert "$Converter" "$Work/installed.jpg" || fail "/usr/bin/dravik-convert failed"
"$Converter" "$Converter" "$Work/built.jpg"
cmp "$Work/built.jpg" "$Work/installed.jpg" || fail "/usr/bin/dravik-convert and the build's converter wrote different bytes"
man -w dravik-convert >/dev/null 2>&1 || fail "man does not find the page of dravik-convert"

if [ ! -x /usr/bin/dravik ]; then
    echo "SKIPPED the window step: the package has no /usr/bin/dravik because the window is not built yet."
else
    desktop-file-validate "/usr/share/applications/$AppId.desktop" || fail "the installed desktop entry does not validate"
    [ -f "/usr/share/icons/hicolor/48x48/apps/$AppId.png" ] || fail "the icon $AppId is not in the hicolor theme"
    Xvfb -displayfd 3 -noreset -nolisten tcp -screen 0 1280x1024x24 3>"$Work/display" 2>"$Work/xvfb.log" &
    XvfbPid=$!
    for _ in $(seq 100); do [ -s "$Work/display" ] && break; sleep 0.1; done
    [ -s "$Work/display" ] || { cat "$Work/xvfb.log"; fail "Xvfb did not start"; }
    DISPLAY=":$(head -n 1 "$Work/display")"
    export DISPLAY
    env -u QT_QPA_PLATFORM -u WAYLAND_DISPLAY /usr/bin/dravik >"$Work/dravik.log" 2>&1 &
    WindowPid=$!
    # The package's triggers have just rebuilt the font cache; a first start may still take most of a minute.
    Window=$(timeout 60 xdotool search --sync --onlyvisible --name "^$Title\$" | head -n 1) || true
    [ -n "$Window" ] || { cat "$Work/dravik.log"; fail "no window titled '$Title' appeared within 60 seconds"; }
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

# shellcheck disable=SC2086
"${Apt[@]}" purge $Added "$Package" >"$Work/apt.log" 2>&1 ||
    { cat "$Work/apt.log"; fail "apt-get could not purge $Package"; }
! installed "$Package" || fail "dpkg still lists $Package after the purge"
Left=$(while read -r Path; do
    [ -e "$Path" ] && ! grep -qxF "$Path" "$Work/there-before" && echo "$Path"
done <"$Work/paths" || true)
[ -z "$Left" ] || fail "the purge left behind: $Left"
Cache=/usr/share/icons/hicolor/icon-theme.cache
if [ -f "$Cache" ] && grep -qa "$AppId" "$Cache"; then
    fail "the hicolor icon cache still names $AppId"
fi
echo "Installed, ran and purged $(basename "$Deb")"
