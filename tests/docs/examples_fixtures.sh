# The files, hosts and checks of examples.sh; sourced by it, with Work,
# Build and Converter set.

# Bytes COUNT FILE: COUNT pseudo-random bytes.
Bytes() { head -c "$1" /dev/urandom >"$2"; }

# A host of ssh that shares this machine's files and runs the command in the
# home folder, as sshd runs it with the user's shell; beta is down.
MakeHosts() {
    mkdir -p "$Work/bin"
    cat >"$Work/bin/ssh" <<'EOF'
#!/usr/bin/env bash
while [ $# -gt 0 ]; do
    case "$1" in
        -[BbcDEeFIiJLlmOoPpQRSWw]) shift 2 ;;
        -*) shift ;;
        *) break ;;
    esac
done
Host=$1
shift
[ "${1:-}" != -- ] || shift
[ "$Host" != beta ] || { echo "ssh: connect to host beta port 22: Connection refused" >&2; exit 255; }
cd "$HOME" && exec bash -c "$*"
EOF
    cat >"$Work/bin/xdg-open" <<'EOF'
#!/usr/bin/env bash
file -b "$1" | grep -q 'image data'
EOF
    chmod +x "$Work/bin/ssh" "$Work/bin/xdg-open"
}

MakeFixtures() {
    MakeHosts
    mkdir -p "$Work/home" "$Work/run/music" "$Work/music" "$Work/tree/a" "$Work/tree/b" \
        "$Work/srv/music" "$Work/srv/archive/x" "$Work/srv/archive/y"
    cd "$Work/run" || exit 1
    ln -s "$Build" build
    Bytes 100000 song.mp3
    for Name in a.mp3 b.mp3 Песня.mp3 -odd-name.bin 'with space.bin' x.bin music/one.bin music/two.bin; do
        Bytes 20000 "$Name"
    done
    head -c 30000 /dev/zero | tr '\0' '\377' >white.bin
    Bytes 300000 disk.img
    cp disk.img "$Work/home/disk.img"
    for Pair in old.img:new.img monday.img:tuesday.img; do
        cp disk.img "${Pair%:*}"
        { head -c 30000 /dev/zero; tail -c +30001 disk.img; } >"${Pair#*:}"
    done
    for Name in one two three; do
        Bytes 9000 "$Work/music/$Name.bin"
        Bytes 9000 "$Work/tree/a/$Name-a.bin"
        Bytes 9000 "$Work/tree/b/$Name-b.bin"
    done
    for File in $(seq 1 18); do Bytes 3000 "$Work/srv/music/song$File.mp3"; done
    for File in $(seq 1 12); do Bytes 3000 "$Work/srv/archive/x/f$File.bin"; done
    Bytes 3000 "$Work/srv/archive/y/other.bin"
}

# Each check is given the block and tells whether the run gave what it shows.
IsPicture() { file -b "$1" | grep -q "$2 image data"; }
Count() { find "$1" -name "$2" | wc -l; }

CheckQuickStart() { IsPicture "$Work/run/ls.jpg" JPEG && [ -x "$Work/home/.local/bin/dravik-convert" ]; }

# The README's conversions, the man page's pair of them and its folder of .mp3.
CheckConversions() {
    local name
    if [[ "$1" == *song.png* ]]; then
        IsPicture song.jpg JPEG && IsPicture song.png PNG
        return
    fi
    for name in song a b Песня; do IsPicture "pictures/$name.jpg" JPEG || return 1; done
    [[ "$1" == *-v* ]] || return 0
    IsPicture song.jpg JPEG && IsPicture mosaic.jpg JPEG && IsPicture 'pictures/with space.jpg' JPEG &&
        IsPicture pictures/-odd-name.jpg JPEG &&
        grep -qE '^disk.img: 300000 bytes -> 316 x 317 pixels -> mosaic.jpg \(JPEG by ' "$Work/out"
}

CheckPng() { IsPicture song.png PNG && IsPicture cells.png PNG && [ "$(Count pictures '*.png')" -ge 3 ]; }

CheckFingerprints() {
    IsPicture diff.png PNG && jq -e .black_cells catalogue.jsonl >/dev/null && IsPicture song.png PNG &&
        grep -qx 'old.img new.img differ: [0-9]* of [0-9]* cells (.*)' "$Work/out"
}

# The line the README shows is the line it gives.
CheckZeros() { diff <(grep -v '^\$ ' <<<"$1") "$Work/out"; }

CheckSpread() {
    local extension=jpg
    [[ "$1" != *"--format png"* ]] || extension=png
    if [[ "$1" == *parallel* ]]; then
        [ "$(find "$Work/srv/pictures" -maxdepth 1 -name "song*.$extension" | wc -l)" -eq 18 ] || return 1
    fi
    [[ "$1" != *--files-from* ]] || [ "$(Count pictures '*.png')" -eq 18 ] || return 1
    [[ "$1" != *xargs* ]] || CheckTree
}

CheckTree() { [ "$(Count "$Work/tree/pictures" '*.jpg')" -ge 6 ]; }

CheckArchive() {
    grep -qx 'failed: 0' "$Work/out" && [ "$(find "$Work/srv/pictures"/[1-4] -name '*.jpg' | wc -l)" -eq 13 ]
}

# The records the README shows, in their order, and the lines beside them.
CheckManifest() {
    [ "$(jq -r .status "$Work/out" | paste -sd ,)" = converted,failed,converted ] &&
        [ "$(jq -r '.name + " " + .output' pictures.jsonl | paste -sd ,)" = \
            "a.mp3 pictures/a.jpg,gone.mp3 pictures/gone.jpg,b.mp3 pictures/b.jpg" ]
}

CheckMusicFolder() { IsPicture pictures/one.jpg JPEG && IsPicture pictures/two.jpg JPEG; }

CheckChanges() { IsPicture changes.png PNG && grep -q '^monday.img tuesday.img differ: ' "$Work/out"; }

CheckInfo() { grep -qx white.bin "$Work/out"; }
