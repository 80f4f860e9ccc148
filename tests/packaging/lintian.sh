#!/usr/bin/env bash
# Builds the Debian packages under the umask 0002 an ordinary Debian user
# has, and runs Debian's lintian on each: any error or warning fails. Exits
# 77 (skipped) where lintian is not installed, or where the converter's man
# page was not made.
# Usage: lintian.sh BUILD_DIR CONVERTER_MAN_PAGE_BUILT(ON|OFF) PACKAGE...
set -euo pipefail
Build=$1 ManBuilt=$2
shift 2
command -v lintian >/dev/null || { echo "SKIPPED: lintian is not installed"; exit 77; }
[ "$ManBuilt" = ON ] || { echo "SKIPPED: the packages would lack the converter's man page"; exit 77; }

Work=$(mktemp -d)
trap 'rm -rf "$Work"' EXIT
(cd "$Work" && umask 0002 && timeout 300 cpack -G DEB --config "$Build/CPackConfig.cmake" -B "$Work/package" >cpack.log 2>&1) ||
    { cat "$Work/cpack.log"; echo "FAIL: cpack could not build the packages"; exit 1; }

Failures=0
for Package in "$@"; do
    Debs=("$Work"/package/"${Package}"_*.deb)
    if [ ! -f "${Debs[0]}" ]; then
        echo "FAIL: cpack made no package $Package"
        Failures=$((Failures + 1))
        continue
    fi
    # Errors and warnings only (lintian's default), each on a line of its own;
    # lintian's exit status counts errors alone.
    Tags=$(lintian --fail-on none --display-level '>=warning' "${Debs[0]}" 2>&1 |
        grep -v 'running with root privileges' || true)
    if [ -n "$Tags" ]; then
        echo "FAIL: lintian on $(basename "${Debs[0]}"):"
        echo "$Tags"
        Failures=$((Failures + 1))
    else
        echo "ok: lintian has no error or warning for $(basename "${Debs[0]}")"
    fi
done
exit $((Failures > 0))
