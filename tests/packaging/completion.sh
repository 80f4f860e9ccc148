#!/usr/bin/env bash
# The bash completion of dravik-convert: what it offers for each kind of word,
# and that it offers every option --help lists.
# Usage: completion.sh CONVERTER COMPLETION_FILE
set -uo pipefail
Converter=$(realpath "$1") Completion=$(realpath "$2")
Failures=0
fail() { echo "FAIL: $*"; Failures=$((Failures + 1)); }

Work=$(mktemp -d)
trap 'rm -rf "$Work"' EXIT
mkdir "$Work/folder" "$Work/fine"
touch "$Work/file.mp3" "$Work/-odd.bin"
cd "$Work" || exit 1
# shellcheck source=/dev/null
source "$Completion"
complete -p dravik-convert >/dev/null 2>&1 || fail "the file registers no completion for dravik-convert"

# Offered WORD...: the sorted replies for the command line WORD... whose last
# word is being completed, as bash splits it (with "=" as a word break).
Offered() {
    COMP_WORDS=(dravik-convert "$@")
    COMP_CWORD=$#
    COMPREPLY=()
    _dravik_convert
    printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ' | sed 's/ $//'
}

# The command line after the program's name | what it offers.
Cases=(
    "--v|--verbose --version"
    "--o|--out-dir"
    "-o f|fine folder"
    "--out-dir f|fine folder"
    "--out-dir = f|fine folder"
    "--out-dir = |fine folder"
    "--jobs |"
    "-j |"
    "--jobs = |"
    "--shard |"
    "--shard = 1|"
    "--sh|--shard"
    "--m|--manifest"
    "--k|--keep-paths"
    "--manifest f|file.mp3 fine folder"
    "fi|file.mp3 fine"
    "-v file.mp3 f|file.mp3 fine folder"
    "-- -|-odd.bin"
    "-- --v|"
    "--format |jpeg npy png"
    "--format = n|npy"
    "--format = p|png"
    "--files-from f|file.mp3 fine folder"
    "--c|--cells --compare"
    "--i|--info"
    "--s|--shard --skip-existing"
    "--compare --diff f|file.mp3 fine folder"
    "--p|--picture"
    "--info --picture f|file.mp3 fine folder"
)
for Case in "${Cases[@]}"; do
    Line=${Case%%|*} Expected=${Case#*|}
    read -r -a Words <<<"$Line"
    # A line ending in a space completes an empty word.
    [ "${Line% }" != "$Line" ] && Words+=("")
    Got=$(Offered "${Words[@]}")
    [ "$Got" = "$Expected" ] || fail "'dravik-convert $Line' offers '$Got', expected '$Expected'"
done

# Names with spaces, quotes and line breaks: each is one reply, whole, also
# from a word typed quoted or with backslashes.
mkdir "$Work/odd" && cd "$Work/odd" || exit 1
touch 'two words.bin' "it's.bin" 'say "hi".bin' $'new\nline.bin' .hidden.bin
mkdir 'a folder'
# Replies WORD...: the replies for the line WORD..., one a line, with every
# line break inside a reply shown as \n.
Replies() {
    COMP_WORDS=(dravik-convert "$@")
    COMP_CWORD=$#
    COMPREPLY=()
    _dravik_convert
    local Reply
    for Reply in "${COMPREPLY[@]}"; do printf '%s\n' "${Reply//$'\n'/\\n}"; done | sort
}
while IFS='|' read -r Word Expected; do
    Got=$(Replies "$Word" | paste -sd '|')
    [ "$Got" = "$Expected" ] || fail "completing [$Word] offers [$Got], expected [$Expected]"
done <<'END'
two|two words.bin
two\ w|two words.bin
'two w|two words.bin
"two w|two words.bin
it|it's.bin
"it'|it's.bin
it\'|it's.bin
say|say "hi".bin
'say "|say "hi".bin
new|new\nline.bin
.h|.hidden.bin
a\ |a folder
END
Got=$(Replies -o '' | paste -sd '|')
[ "$Got" = "a folder" ] || fail "-o completes [$Got], expected only the folder"
Got=$(Replies --out-dir = a | paste -sd '|')
[ "$Got" = "a folder" ] || fail "--out-dir=a completes [$Got]"
Got=$(Replies -- n | paste -sd '|')
[ "$Got" = 'new\nline.bin' ] || fail "after -- [n] completes [$Got]"
cd "$Work" || exit 1

All=" $(Offered -) "
for Option in $("$Converter" --help | grep -oE '(^|[ ,])--?[A-Za-z][A-Za-z-]*' | sed 's/^[ ,]//' | sort -u); do
    [[ "$All" == *" $Option "* ]] || fail "the completion does not offer $Option"
done
[ $Failures -eq 0 ] && echo "ok: the completion offers every option, folders and files where they belong"
exit $((Failures > 0))
