#!/usr/bin/env bash
# Runs every example of the README and of the man pages, each twice in a row
# in the same folders, as a user who runs a command again would: the code
# blocks of README.md (indented four spaces) and the .EX blocks of the man
# pages, taken from the documents themselves, so that an example changed
# there is run as it now stands. Each block is run with bash, standard
# streams and pipelines checked (pipefail); a command of a block that fails
# fails the example, unless its case below expects that status. Names under
# /srv and /music stand for folders of this test's own; ssh runs the command
# in the home folder of a host that shares these files, where the host named
# beta is down; xdg-open only checks that its file is a picture.
# Exits 77 (skipped) where jq or GNU parallel is missing.
# Usage: examples.sh SOURCE_DIR BUILD_DIR
set -uo pipefail
Source=$1 Build=$2
for Tool in jq parallel; do
    command -v "$Tool" >/dev/null || { echo "SKIPPED: $Tool is not installed"; exit 77; }
done
Work=$(mktemp -d)
trap 'rm -rf "$Work"' EXIT
Failures=0
fail() { echo "FAIL: $*"; Failures=$((Failures + 1)); }

# The cases, by the first line of their block (its comment left out):
# FOLDER|EXPECTED FAILURES|CHECK. FOLDER is where the block runs (run: the
# shared one; tree: a tree of uniquely named files), EXPECTED FAILURES a
# regular expression of "STATUS: COMMAND" lines a block may give, CHECK a
# function called after each run. A case of "elsewhere|REASON" is run by
# another test, or cannot be run by one.
declare -A Cases=(
    ["scripts/run"]="run||CheckQuickStart"
    ["scripts/test-release bookworm"]="elsewhere|it needs root, debootstrap and a Debian mirror; it is the release test itself"
    ["dravik-convert song.mp3 song.jpg"]="run||CheckConversions"
    ["dravik-convert song.mp3 song.png"]="run||CheckPng"
    ["dravik-convert --compare old.img new.img"]="run|^1: dravik-convert --compare old.img new.img|CheckFingerprints"
    ["head -c 4000000 /dev/zero >zeros.bin && dravik-convert --info zeros.bin"]="run||CheckZeros"
    ["find /srv/music -type f -print0 |"]="tree||CheckSpread"
    ["find . -path ./pictures -prune -o -type f -print0 | xargs -0 -n 5000 -P 4 dravik-convert -j 4 -o pictures --"]="tree||CheckTree"
    ["cd /srv/archive"]="run||CheckArchive"
    ["cmake -S . -B build -G Ninja && cmake --build build"]="elsewhere|packaging.debian-package builds, installs and purges the packages so, as root"
    ["mkdir -p pictures"]="run||CheckMusicFolder"
    ["dravik-convert --compare monday.img tuesday.img --diff changes.png"]="run|^1: dravik-convert --compare monday.img tuesday.img|CheckChanges"
    ["dravik-convert --info -- *.bin | jq -r 'select(.black_cells == 0) | .name'"]="run||CheckInfo"
    ["dravik song.mp3"]="elsewhere|it opens the window; window_command_line opens files named on the command line"
    ["dravik-convert -o pictures -- *.mp3"]="run||CheckConversions"
    ["dravik-convert -o pictures --manifest pictures.jsonl -- a.mp3 gone.mp3 b.mp3; cat pictures.jsonl"]="run|^1: dravik-convert -o pictures --manifest|CheckManifest"
    ["import dravik"]="elsewhere|it is Python; python.module and engines.dask make these calls"
    ["import dask.array.image"]="elsewhere|it is Python; python.module reads such a stack with Dask"
    ["cat >convert.sbatch <<'JOB'"]="elsewhere|it needs Slurm; engines.slurm runs this job array on a Slurm of its own"
)

# The blocks of README.md, each ended by a line holding only a NUL byte.
ReadmeBlocks() {
    awk '
        function flush() { if (block != "") printf "%s\n%c\n", block, 0; block = "" }
        /^    / && (inside || previous ~ /^[[:space:]]*$/) {
            if (!inside) { match($0, /^ +/); indent = RLENGTH }
            line = substr($0, indent + 1)
            block = block == "" ? line : block "\n" line
            inside = 1; previous = $0; next
        }
        { if (inside) flush(); inside = 0; previous = $0 }
        END { if (inside) flush() }' "$1"
}

# The .EX blocks of a man page, its escapes undone.
ManBlocks() {
    awk '/^\.EX/ { inside = 1; block = ""; next }
         /^\.EE/ { printf "%s\n%c\n", block, 0; inside = 0; next }
         inside { block = block == "" ? $0 : block "\n" $0 }' "$1" |
        sed 's/\\-/-/g; s/\\(aq/'"'"'/g; s/\\e/\\/g'
}

# The block as it runs: a prompt's commands without their output, the names
# of /srv and /music in this test's folders, the set-up by this build.
Runnable() {
    local block=$1
    if [[ "$block" == '$ '* ]]; then
        block=$(sed -n 's/^\$ //p' <<<"$block")
    fi
    sed -e "s|/srv/|$Work/srv/|g" -e "s| /music| $Work/music|g" \
        -e 's|^scripts/run\b.*|: the build under test stands for scripts/run|' <<<"$block"
}

# Runs BLOCK in FOLDER; prints "STATUS: COMMAND" for each command that failed.
RunBlock() { # RunBlock FOLDER BLOCK
    (
        cd "$1" || exit 1
        # A user's session has SHELL set; GNU parallel of 2024 and later fails
        # --filter-hosts without it, and the bare environment of a CI run lacks it.
        export HOME=$Work/home PATH="$Work/bin:$(dirname "$Converter"):$PATH" SHELL=${SHELL:-/bin/bash}
        bash -c 'set -E -o pipefail
            trap '\''echo "$?: $BASH_COMMAND" >&3'\'' ERR
            '"$2" 3>&1 >"$Work/out" 2>"$Work/err" </dev/null
    )
}

Converter=$Build/dravik-convert
source "$(dirname "$0")/examples_fixtures.sh"
MakeFixtures

Blocks=0 Run=0
while IFS= read -r -d '' Block; do
    Block=${Block#$'\n'}
    Block=${Block%$'\n'}
    case "$Block" in '' | *'[OPTION]'* | 'dravik-convert: '* | *' differ: '*) continue ;; esac
    Blocks=$((Blocks + 1))
    Key=$(head -n 1 <<<"$Block" | sed 's/ *#.*//; s/^\$ //')
    Case=${Cases[$Key]:-}
    if [ -z "$Case" ]; then
        fail "an example no case of this test runs: $Key"
        continue
    fi
    IFS='|' read -r Folder Expected Check <<<"$Case"
    if [ "$Folder" = elsewhere ]; then
        echo "not run here: $Key ($Expected)"
        continue
    fi
    for Round in first second; do
        Failed=$(RunBlock "$Work/$Folder" "$(Runnable "$Block")")
        Unexpected=$(grep -vE "${Expected:-^$}" <<<"$Failed" | grep -v '^$')
        if [ -n "$Unexpected" ]; then
            fail "the $Round run of '$Key' failed: $Unexpected"
            sed 's/^/  stderr: /' "$Work/err" | head -n 5
        elif ! (cd "$Work/$Folder" && "$Check" "$Block"); then
            fail "the $Round run of '$Key' did not give what it shows"
        fi
    done
    Run=$((Run + 1))
done < <(ReadmeBlocks "$Source/README.md"; ManBlocks "$Source/docs/dravik-convert.1.in"; ManBlocks "$Source/docs/dravik.1.in")
[ "$Blocks" -gt 10 ] || fail "only $Blocks examples found in the documents"
echo "$Run of $Blocks examples run twice, $Failures failures"
exit $((Failures > 0))
