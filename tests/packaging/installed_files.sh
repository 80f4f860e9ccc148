#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks what lands there:
# exactly the expected files, a converter that runs from there, and a desktop
# entry, icons and AppStream data that the freedesktop validators accept.
# Usage: installed_files.sh BUILD_DIR APP_ID VERSION WINDOW_BUILT(ON|OFF) CONVERTER_MAN_PAGE_BUILT(ON|OFF)
#        PYTHON_MODULE(its path under the prefix, or none) PYTHON
set -euo pipefail
Build=$1 AppId=$2 Version=$3 WindowBuilt=$4 ManBuilt=$5 PythonModule=$6 Python=${7:-python3}

Prefix=$(mktemp -d)
trap 'rm -rf "$Prefix"' EXIT
Failures=0
fail() { echo "FAIL: $*"; Failures=$((Failures + 1)); }

cmake --install "$Build" --prefix "$Prefix" >/dev/null

Expected=(bin/dravik-convert
          share/bash-completion/completions/dravik-convert
          share/doc/dravik-convert/copyright
          share/doc/dravik-convert/changelog.gz)
[ "$ManBuilt" = ON ] && Expected+=(share/man/man1/dravik-convert.1.gz)
if [ "$WindowBuilt" = ON ]; then
    Expected+=(bin/dravik
               share/man/man1/dravik.1.gz
               share/doc/dravik/copyright
               share/doc/dravik/changelog.gz
               "share/applications/$AppId.desktop"
               "share/metainfo/$AppId.metainfo.xml"
               "share/icons/hicolor/48x48/apps/$AppId.png"
               "share/icons/hicolor/128x128/apps/$AppId.png"
               "share/icons/hicolor/256x256/apps/$AppId.png"
               "share/icons/hicolor/scalable/apps/$AppId.svg")
fi
if [ "$PythonModule" != none ]; then
    Expected+=("$PythonModule"
               share/doc/python3-dravik/copyright
               share/doc/python3-dravik/changelog.gz)
fi
Installed=$(cd "$Prefix" && find . -type f -o -type l | sed 's|^\./||' | sort)
Wanted=$(printf '%s\n' "${Expected[@]}" | sort)
if [ "$Installed" != "$Wanted" ]; then
    fail "installed files differ from the expected ones (- expected, + installed):"
    diff <(echo "$Wanted") <(echo "$Installed") | grep '^[<>]' | sed 's/^</  -/; s/^>/  +/'
fi

Reported=$("$Prefix/bin/dravik-convert" --version)
[ "$Reported" = "dravik-convert $Version" ] || fail "the installed converter reports '$Reported', the project is $Version"
# Each package's changelog opens with the project's version, as a native
# Debian package's does.
# The compilers' version strings are not shipped (lintian tells of them).
for Program in "$Prefix"/bin/* $([ "$PythonModule" = none ] || echo "$Prefix/$PythonModule"); do
    ! readelf -S "$Program" | grep -q '\.comment' || fail "$(basename "$Program") keeps its .comment section"
done
for Package in dravik-convert $([ "$WindowBuilt" = ON ] && echo dravik) $([ "$PythonModule" != none ] && echo python3-dravik); do
    Entry=$(gzip -dc "$Prefix/share/doc/$Package/changelog.gz" | head -n 1)
    [ "$Entry" = "$Package ($Version) unstable; urgency=medium" ] || fail "the changelog of $Package begins '$Entry'"
done

# The module installed is the one built, and says the project's version.
if [ "$PythonModule" != none ]; then
    Said=$(cd / && PYTHONPATH="$Prefix/${PythonModule%/*}" PYTHONNOUSERSITE=1 "$Python" -c 'import dravik; print(dravik.__file__, dravik.__version__)') ||
        fail "the installed module does not import"
    [ "$Said" = "$Prefix/$PythonModule $Version" ] || fail "the installed module says '$Said'"
fi

if [ "$WindowBuilt" != ON ]; then
    echo "The window is not built: no desktop entry, icons or AppStream data to check."
    exit $((Failures > 0))
fi

Desktop="$Prefix/share/applications/$AppId.desktop"
Metainfo="$Prefix/share/metainfo/$AppId.metainfo.xml"
desktop-file-validate "$Desktop" || fail "desktop-file-validate rejects $AppId.desktop"
appstreamcli validate --no-net "$Metainfo" || fail "appstreamcli rejects $AppId.metainfo.xml"

# The entry must start a program of this package and name an icon it installs.
entry() { sed -n "s/^$1=//p" "$Desktop"; }
# %f: a file manager's "Open with" hands over one file.
[ "$(entry Exec)" = "dravik %f" ] || fail "Exec is '$(entry Exec)', not 'dravik %f'"
[ "$(entry Icon)" = "$AppId" ] || fail "Icon is '$(entry Icon)', not $AppId"
[ "$(entry Name)" = "KELVORA Dravik Converter" ] || fail "Name is '$(entry Name)'"
# English first, Russian as its translation, as desktops pick by locale.
entry Comment | grep -q '^Turns the bytes of any file' || fail "Comment is '$(entry Comment)', not English"
entry 'Comment\[ru\]' | grep -q '^Превращает' || fail "Comment[ru] is '$(entry 'Comment\[ru\]')'"
for Size in 48 128 256; do
    file "$Prefix/share/icons/hicolor/${Size}x${Size}/apps/$AppId.png" | grep -q "PNG image data, $Size x $Size," ||
        fail "the ${Size}x${Size} icon is not a PNG of that size"
done
file "$Prefix/share/icons/hicolor/scalable/apps/$AppId.svg" | grep -q 'SVG' || fail "the scalable icon is not SVG"

grep -q "<launchable type=\"desktop-id\">$AppId.desktop</launchable>" "$Metainfo" ||
    fail "the metainfo does not launch $AppId.desktop"
grep -q '<summary>Turns the bytes' "$Metainfo" && grep -q '<summary xml:lang="ru">' "$Metainfo" ||
    fail "the metainfo lacks an English summary with a Russian translation"
grep -q '<screenshot type="default">' "$Metainfo" || fail "the metainfo shows no screenshot"
# A new version needs its own release entry, newest first.
Newest=$(grep -o '<release version="[^"]*"' "$Metainfo" | head -n 1 | cut -d'"' -f2)
[ "$Newest" = "$Version" ] || fail "the newest release in the metainfo is '$Newest', the project is $Version"

exit $((Failures > 0))
