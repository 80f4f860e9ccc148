#!/usr/bin/env bash
# A program's man page renders without warnings (groff's and man's), names
# the program and every option its --help lists, has the sections a reader
# looks for, and carries the project's version.
# Usage: man_page.sh PROGRAM MAN_PAGE VERSION
set -euo pipefail
Program=$1 Page=$2 Version=$3
Name=$(basename "$Program")
export LC_ALL=C.UTF-8
Failures=0
fail() { echo "FAIL: $*"; Failures=$((Failures + 1)); }

Warnings=$(groff -k -man -Tutf8 -ww -z "$Page" 2>&1)
[ -z "$Warnings" ] || fail "groff warns about the man page: $Warnings"
Warnings=$(MANWIDTH=80 man --warnings -l "$Page" 2>&1 >/dev/null)
[ -z "$Warnings" ] || fail "man --warnings warns about the man page: $Warnings"

# A wide page keeps option names from being broken across lines.
Text=$(MANWIDTH=200 man -l "$Page")
grep -q '^NAME$' <<<"$Text" || fail "the page has no NAME section"
grep -q "^ *$Name - " <<<"$Text" || fail "the NAME section does not name $Name"
grep -q "$Version" <<<"$Text" || fail "the page does not give the version $Version"
for Section in SYNOPSIS DESCRIPTION OPTIONS EXAMPLES "EXIT STATUS" "SEE ALSO"; do
    grep -q "^$Section\$" <<<"$Text" || fail "the page has no $Section section"
done

Options=$("$Program" --help | grep -oE '(^|[ ,])--?[A-Za-z][A-Za-z-]*' | sed 's/^[ ,]//' | sort -u)
[ -n "$Options" ] || fail "found no options in --help"
for Option in $Options; do
    grep -qE -- "(^|[ ,])$Option([ ,=]|$)" <<<"$Text" || fail "the man page does not name $Option"
done

exit $((Failures > 0))
