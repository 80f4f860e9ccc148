#!/usr/bin/env bash
# The man page renders without warnings and names every option --help lists.
# Usage: man_page.sh CONVERTER MAN_PAGE
set -euo pipefail
Converter=$1 Page=$2
export LC_ALL=C.UTF-8
Failures=0
fail() { echo "FAIL: $*"; Failures=$((Failures + 1)); }

Warnings=$(groff -man -Tutf8 -ww -z "$Page" 2>&1)
[ -z "$Warnings" ] || fail "groff warns about the man page: $Warnings"

# A wide page keeps option names from being broken across lines.
Text=$(MANWIDTH=200 man -l "$Page")
echo "$Text" | grep -q '^NAME$' || fail "the page has no NAME section"
echo "$Text" | grep -q 'dravik-convert - ' || fail "the NAME section does not name dravik-convert"
echo "$Text" | grep -q '^SYNOPSIS$' || fail "the page has no SYNOPSIS section"

Options=$("$Converter" --help | grep -oE '(^|[ ,])--?[A-Za-z][A-Za-z-]*' | sed 's/^[ ,]//' | sort -u)
[ -n "$Options" ] || fail "found no options in --help"
for Option in $Options; do
    echo "$Text" | grep -qE -- "(^|[ ,])$Option([ ,=]|$)" || fail "the man page does not name $Option"
done

exit $((Failures > 0))
