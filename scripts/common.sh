# Shared by scripts/run and scripts/test: install what is missing, then build.
# Sourced, not run.

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD="$ROOT/build"
# How many jobs the builds and test runs take; DRAVIK_JOBS lowers it where
# several builds share one machine.
JOBS=${DRAVIK_JOBS:-$(nproc)}

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

install_packages() {
    local missing=()
    local package
    while read -r package; do
        case "$package" in ''|'#'*) continue ;; esac
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
    done < "$ROOT/scripts/packages.txt"
    if [ ${#missing[@]} -gt 0 ]; then
        echo "Installing: ${missing[*]}"
        # Another apt or dpkg at work (an upgrade, another build's tests)
        # is waited for, not taken for a failure.
        as_root apt-get -o DPkg::Lock::Timeout=300 update -qq
        as_root env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300 install -y -qq "${missing[@]}"
    fi
}

# build DIR [cmake options...]
build() {
    local dir=$1; shift
    local werror=OFF
    [ "${CI:-}" = true ] && werror=ON
    cmake -S "$ROOT" -B "$dir" -G Ninja -DDRAVIK_WERROR=$werror "$@" >/dev/null
    cmake --build "$dir" -j "$JOBS"
}
