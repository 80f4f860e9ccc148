#!/usr/bin/env bash
# Reads every #include of the production folders and fails on one that
# reaches a folder the including folder may not use: a higher layer, a
# sibling, app/, tests/ or bench/, or a header under another layer's
# internal/ folder. Below screen/ no file may include Qt. A header of the
# tree is named from the tree's root, "layer/Name.h", also by its own layer.
# Within a folder the modules (Name.h, Name.cpp and internal/Name.h are one)
# include one another in one direction only: no two of them, nor any circle
# of them, include each other.
# Usage: check-layer-includes.sh SOURCE_DIR LAYER=LOWER,LOWER... ...
# e.g. "convert=platform" "jpeg=convert,platform"; a layer not given may use
# every layer given (that is app/). Folders that do not exist are skipped.
set -euo pipefail
Root=$1
shift
declare -A Below
Layers=()
for Rule in "$@"; do
    Layers+=("${Rule%%=*}")
    Below[${Rule%%=*}]=" ${Rule#*=} "
    Below[${Rule%%=*}]=${Below[${Rule%%=*}]//,/ }
done
Failures=0
fail() { echo "$*"; Failures=$((Failures + 1)); }

# Every layer a layer may use keeps to the same set or less, and none may use
# the one above it again: with that, checking each include on its own also
# rules out circles through several folders.
for Layer in "${Layers[@]}"; do
    for Lower in ${Below[$Layer]}; do
        [ -n "${Below[$Lower]+set}" ] || { fail "layer table: $Layer uses $Lower, which is no layer"; continue; }
        for Lowest in ${Below[$Lower]}; do
            [[ ${Below[$Layer]} == *" $Lowest "* ]] || fail "layer table: $Layer uses $Lower but not $Lowest below it"
        done
        [[ ${Below[$Lower]} != *" $Layer "* ]] || fail "layer table: $Layer and $Lower use each other"
    done
done

Top=app
Folders=("${Layers[@]}" "$Top")
Known=" ${Folders[*]} tests bench "
QtFree=" platform convert jpeg export batch commands python "

# Sets Module to the module a file of the tree belongs to: its folder and its
# name without the extension, internal/ left out.
module_of() {
    local Name=${1##*/}
    Module="${1%%/*}/${Name%.*}"
}

# "Module UsedModule" for each include of one module by another of its folder,
# with where the first such include is.
Edges=
declare -A EdgeAt

for Folder in "${Folders[@]}"; do
    [ -d "$Root/$Folder" ] || continue
    if [ "$Folder" = "$Top" ]; then Allowed=" ${Layers[*]} $Top "; else Allowed="${Below[$Folder]}$Folder "; fi
    while IFS= read -r -d '' File; do
        Relative=${File#"$Root"/}
        module_of "$Relative"
        Own=$Module
        while IFS=: read -r Line Quote Name; do
            # A name beside the including file is of its own folder.
            if [ -e "$(dirname "$File")/$Name" ]; then
                Target=$(realpath -m --relative-to="$Root" "$(dirname "$File")/$Name")
                if [ "$Quote" = '"' ] && [ "$Target" != "$Name" ]; then
                    fail "$Relative:$Line includes \"$Name\": name it from the tree's root, \"$Target\""
                fi
            else
                Target=$Name
            fi
            Used=${Target%%/*}
            module_of "$Target"
            if [ "$Used" = "$Folder" ] && [ "$Module" != "$Own" ]; then
                Edge="$Own $Module"
                if [ -z "${EdgeAt[$Edge]+set}" ]; then
                    EdgeAt[$Edge]="$Relative:$Line"
                    Edges+="$Edge"$'\n'
                fi
            fi
            if [ "$Used" != "$Target" ] && [[ $Known == *" $Used "* ]] && [[ $Allowed != *" $Used "* ]]; then
                fail "$Relative:$Line includes $Name: $Folder/ may use only${Allowed% }"
            fi
            if [[ $Target == */internal/* ]] && [ "$Used" != "$Folder" ]; then
                fail "$Relative:$Line includes $Name: the headers under $Used/internal/ serve $Used/ alone"
            fi
            if [[ $QtFree == *" $Folder "* ]] && [[ $Name =~ ^Q[A-Za-z]*(/|$) ]]; then
                fail "$Relative:$Line includes $Name: nothing below screen/ uses Qt"
            fi
        done < <(grep -nE '^[[:space:]]*#[[:space:]]*include' "$File" |
                 sed -nE 's/^([0-9]+):[[:space:]]*#[[:space:]]*include[[:space:]]*([<"])([^">]+)[">].*/\1:\2:\3/p')
    done < <(find "$Root/$Folder" -type f \( -name '*.cpp' -o -name '*.h' -o -name '*.hpp' \) -print0 | sort -z)
done

# tsort names the modules of each circle it finds, one after another, each
# including the next and the last the first.
Sorted=0
Circles=$(printf '%s' "$Edges" | LC_ALL=C tsort 2>&1 >/dev/null) || Sorted=$?
Circle=()
Found=0
report_circle() {
    [ ${#Circle[@]} -gt 0 ] || return 0
    fail "modules of one folder include each other: ${Circle[*]/%/ ->} ${Circle[0]}"
    Found=$((Found + 1))
    local Index
    for Index in "${!Circle[@]}"; do
        local Edge="${Circle[$Index]} ${Circle[$(((Index + 1) % ${#Circle[@]}))]}"
        echo "  ${EdgeAt[$Edge]:-?}: ${Edge% *} includes ${Edge#* }"
    done
    Circle=()
}
while IFS= read -r Said; do
    case "$Said" in
    *"input contains a loop:") report_circle ;;
    "tsort: "*) Circle+=("${Said#tsort: }") ;;
    esac
done <<<"$Circles"
report_circle
[ "$Sorted" -eq 0 ] || [ "$Found" -gt 0 ] || fail "tsort could not order the modules: $Circles"

if [ "$Failures" -gt 0 ]; then
    echo "$Failures break(s) of the order of the layers"
    exit 1
fi
echo "every include keeps to the order of the layers"
