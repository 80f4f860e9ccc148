#!/usr/bin/env bash
# Builds the Debian packages twice, from two copies of the sources in folders
# of different paths, at different times, in different time zones and under
# the umasks 0022 and 0002 (an ordinary Debian user's), and checks that the
# packages are byte for byte the same. Exits 77 (skipped) where git is
# missing to list the sources.
# Usage: reproducible.sh SOURCE_DIR BUILD_TYPE WINDOW_BUILT(ON|OFF)
set -euo pipefail
Source=$1 BuildType=$2 Window=$3

command -v git >/dev/null || { echo "SKIPPED: git is not installed to list the sources"; exit 77; }
Work=$(mktemp -d)
trap 'rm -rf "$Work"' EXIT

# Copy FOLDER: the tracked and new files of the sources, as they are now.
Copy() {
    mkdir -p "$1"
    git -C "$Source" ls-files -z --cached --others --exclude-standard |
        (cd "$Source" && tar --null --no-recursion --ignore-failed-read -T - -cf - 2>/dev/null) | tar -x -C "$1"
}

# Build FOLDER ZONE UMASK: configures, builds and packages the copy in FOLDER.
Build() {
    local status=0
    (
        cd "$1"
        export TZ=$2
        umask "$3"
        unset SOURCE_DATE_EPOCH
        cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE="$BuildType" -DBUILD_TESTING=OFF \
            -DDRAVIK_BUILD_GUI="$Window" >build.log 2>&1
        cmake --build build -j "${DRAVIK_JOBS:-$(nproc)}" >>build.log 2>&1
        cpack -G DEB --config build/CPackConfig.cmake -B packages >>build.log 2>&1
    ) || status=$?
    [ "$status" -eq 0 ] || { tail -n 40 "$1/build.log"; echo "FAIL: the build in $1 failed"; exit 1; }
}

# Explain A B: where two packages differ, member by member.
Explain() {
    local side
    for side in one two; do
        mkdir -p "$Work/x/$side" && (cd "$Work/x/$side" && ar x "$([ $side = one ] && echo "$1" || echo "$2")")
    done
    for member in $(ar t "$1"); do
        cmp -s "$Work/x/one/$member" "$Work/x/two/$member" && continue
        echo "  member $member differs"
        case "$member" in
            *.tar.*) diff <(tar -tvf "$Work/x/one/$member") <(tar -tvf "$Work/x/two/$member") | head -n 20 || true ;;
        esac
    done
    rm -rf "$Work/x"
}

One=$Work/one/dravik
Two=$Work/second-place/sources-of-dravik
(umask 0022 && Copy "$One")
(umask 0002 && Copy "$Two")
Build "$One" UTC 0022
Build "$Two" Pacific/Kiritimati 0002

Failures=0 Compared=0
for Deb in "$One"/packages/*.deb; do
    Name=$(basename "$Deb")
    if [ ! -f "$Two/packages/$Name" ]; then
        echo "FAIL: the second build made no $Name"
        Failures=$((Failures + 1))
    elif cmp -s "$Deb" "$Two/packages/$Name"; then
        echo "ok: $Name is the same from both folders ($(sha256sum <"$Deb" | cut -c1-16))"
    else
        echo "FAIL: $Name differs between the two builds"
        Explain "$Deb" "$Two/packages/$Name"
        Failures=$((Failures + 1))
    fi
    Compared=$((Compared + 1))
done
[ "$Compared" -gt 0 ] || { echo "FAIL: no package was made"; exit 1; }
exit $((Failures > 0))
