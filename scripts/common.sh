# Shared by scripts/run and scripts/test: install what is missing, then build.
# Sourced, not run. The functions give their outcome as their status, also
# where the caller does not stop at the first failure (set -e).

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD="$ROOT/build"
# How many jobs the builds and test runs take; DRAVIK_JOBS lowers it where
# several builds share one machine.
JOBS=${DRAVIK_JOBS:-$(nproc)}
# apt's and dpkg's own output, kept whole; the set-up shows a line or two.
INSTALL_LOG="$BUILD/install-packages.log"

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

install_packages() {
    local missing=() package status=0
    while read -r package; do
        case "$package" in '' | '#'*) continue ;; esac
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
    done <"$ROOT/scripts/packages.txt"
    [ ${#missing[@]} -gt 0 ] || return 0
    echo "Installing what scripts/packages.txt lists and this machine lacks, with what it needs: ${missing[*]}"
    mkdir -p "$BUILD" || return 1
    # Another apt or dpkg at work (an upgrade, another build's tests) is
    # waited for, not taken for a failure.
    {
        as_root apt-get -o DPkg::Lock::Timeout=300 update -q &&
            as_root env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300 install -y -q "${missing[@]}"
    } </dev/null >"$INSTALL_LOG" 2>&1 || status=$?
    if [ "$status" -ne 0 ]; then
        tail -n 15 "$INSTALL_LOG" | sed 's/^/  /'
        echo "Installing failed (status $status); apt's whole output is in $INSTALL_LOG"
        return "$status"
    fi
    echo "Installed $(grep -c '^Setting up ' "$INSTALL_LOG") packages; apt's output is in $INSTALL_LOG"
}

# build DIR [cmake options...]
build() {
    local dir=$1
    shift
    local werror=OFF
    [ "${CI:-}" = true ] && werror=ON
    cmake -S "$ROOT" -B "$dir" -G Ninja -DDRAVIK_WERROR=$werror "$@" >/dev/null &&
        cmake --build "$dir" -j "$JOBS"
}

# The hint that ends a set-up: where the programs are, how to have them by name.
programs_hint() {
    local programs="$BUILD/dravik-convert"
    [ ! -x "$BUILD/dravik" ] || programs+=" and $BUILD/dravik"
    echo "The programs are $programs. To run them by name, install them:"
    echo "  cmake --install $BUILD --prefix ~/.local   # Debian puts ~/.local/bin on PATH at the next login"
    echo "or build and install the Debian packages (README.md, Installing)."
}
