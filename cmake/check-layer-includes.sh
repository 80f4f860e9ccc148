#!/usr/bin/env bash
# Reads every #include of the production folders and fails on one that
# reaches a folder the including folder may not use: a higher layer, a
# sibling, app/, tests/ or bench/, or a header under another layer's
# internal/ folder. Below screen/ no file may include Qt. A header of the
# tree is named from the tree's root, "layer/Name.h", also by its own layer.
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
QtFree=" platform convert jpeg export batch "

for Folder in "${Folders[@]}"; do
    [ -d "$Root/$Folder" ] || continue
    if [ "$Folder" = "$Top" ]; then Allowed=" ${Layers[*]} $Top "; else Allowed="${Below[$Folder]}$Folder "; fi
    while IFS= read -r -d '' File; do
        Relative=${File#"$Root"/}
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

if [ "$Failures" -gt 0 ]; then
    echo "$Failures break(s) of the order of the layers"
    exit 1
fi
echo "every include keeps to the order of the layers"
