#!/usr/bin/env bash
# A program's man page renders without warnings, names the program and every
# option its --help lists, and carries the project's version.
# Usage: man_page.sh PROGRAM MAN_PAGE VERSION
set -euo pipefail
Program=$1 Page=$2 Version=$3
Name=$(basename "$Program")
export LC_ALL=C.UTF-8
Failures=0
fail() { echo "FAIL: $*"; Failures=$((Failures + 1)); }

Warnings=$(groff -k -man -Tutf8 -ww -z "$Page" 2>&1)
[ -z "$Warnings" ] || fail "groff warns about the man page: $Warnings"

# A wide page keeps option names from being broken across lines.
Text=$(MANWIDTH=200 man -l "$Page")
echo "$Text" | grep -q '^NAME$' || fail "the page has no NAME section"
echo "$Text" | grep -q "^ *$Name - " || fail "the NAME section does not name $Name"
echo "$Text" | grep -q "$Version" || fail "the page does not give the version $Version"
echo "$Text" | grep -q '^SYNOPSIS$' || fail "the page has no SYNOPSIS section"

Options=$("$Program" --help | grep -oE '(^|[ ,])--?[A-Za-z][A-Za-z-]*' | sed 's/^[ ,]//' | sort -u)
[ -n "$Options" ] || fail "found no options in --help"
for Option in $Options; do
    echo "$Text" | grep -qE -- "(^|[ ,])$Option([ ,=]|$)" || fail "the man page does not name $Option"
done

exit $((Failures > 0))
