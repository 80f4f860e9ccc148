#!/usr/bin/env bash
# A real Slurm on this machine (munged, slurmctld and one slurmd, on ports
# of their own, with every socket, state and log in a temporary folder) runs
# the README's job array over 2,000 files, each task taking its shard. One
# task hangs on an input that is a FIFO no one writes and is cancelled; once
# the FIFO is a file, that task alone is run again with -n. Every picture
# must then be the one a local batch writes, and the tasks' manifests,
# merged, must record each input once. Everything started is stopped at the
# end (trap). Exits 77 (skipped)
# where Slurm cannot start here.
# Usage: slurm_array.sh CONVERTER
set -euo pipefail
Converter=$1
Tasks=4
Files=2000

skip() { echo "SKIPPED: $*"; exit 77; }
fail() { echo "FAIL: $*"; exit 1; }

for Program in munged slurmctld slurmd sbatch squeue scancel scontrol; do
    command -v "$Program" >/dev/null || skip "$Program is not installed (Debian's slurm-wlm and munge)"
done
# slurmd starts the tasks as their users, which needs root.
[ "$(id -u)" -eq 0 ] || skip "slurmd runs jobs as their users only as root"

Work=$(mktemp -d)
chmod 755 "$Work"
cleanup() {
    if [ -f "$Work/slurm.conf" ]; then
        SLURM_CONF=$Work/slurm.conf timeout 20 scontrol shutdown >/dev/null 2>&1 || true
    fi
    local File Pid
    for File in "$Work"/slurmd.pid "$Work"/slurmctld.pid "$Work"/munge/munged.pid; do
        Pid=$(cat "$File" 2>/dev/null) || continue
        for _ in $(seq 50); do kill -0 "$Pid" 2>/dev/null || break; sleep 0.1; done
        kill -KILL "$Pid" 2>/dev/null || true
    done
    # The task cancelled may still hold its input.
    [ ! -p "$Work/archive/held.bin" ] || timeout 2 sh -c ': > "$0"' "$Work/archive/held.bin" 2>/dev/null || true
    rm -rf "$Work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

pictures_in() { find "$1" -name '*.jpg' 2>/dev/null | wc -l || true; }
free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

# Should this script be killed before its trap runs, a watchdog outside its
# process group stops the daemons once it is gone; after a normal end the
# folder is gone too, and the watchdog does nothing.
watch_over() {
    setsid bash -c 'while kill -0 "$1" 2>/dev/null; do sleep 2; done
        [ -d "$2" ] || exit 0
        for File in "$2"/slurmd.pid "$2"/slurmctld.pid "$2"/munge/munged.pid; do
            Pid=$(cat "$File" 2>/dev/null) && kill -KILL "$Pid" 2>/dev/null
        done
        [ ! -p "$2/archive/held.bin" ] || timeout 2 sh -c ": > \"\$0\"" "$2/archive/held.bin"
        rm -rf "$2"' watchdog $$ "$Work" </dev/null >/dev/null 2>&1 &
}

watch_over

# munge: a key of its own, its socket where only this cluster looks.
mkdir -m 700 "$Work/key"
mkdir -m 755 "$Work/munge" "$Work/log" "$Work/state" "$Work/spool"
head -c 1024 /dev/urandom >"$Work/key/munge.key"
chmod 400 "$Work/key/munge.key"
munged --force --key-file="$Work/key/munge.key" --socket="$Work/munge/socket" \
    --pid-file="$Work/munge/munged.pid" --log-file="$Work/log/munged.log" --seed-file="$Work/key/seed" ||
    skip "munged cannot start here: $(tail -n 3 "$Work/log/munged.log" 2>/dev/null)"

Host=$(hostname -s)
cat >"$Work/slurm.conf" <<CONF
ClusterName=dravik-test
SlurmctldHost=$Host(127.0.0.1)
SlurmctldPort=$(free_port)
SlurmdPort=$(free_port)
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
AuthInfo=socket=$Work/munge/socket
CredType=cred/munge
StateSaveLocation=$Work/state
SlurmdSpoolDir=$Work/spool
SlurmctldPidFile=$Work/slurmctld.pid
SlurmdPidFile=$Work/slurmd.pid
SlurmctldLogFile=$Work/log/slurmctld.log
SlurmdLogFile=$Work/log/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SwitchType=switch/none
MpiDefault=none
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
ReturnToService=2
NodeName=dravik-node NodeAddr=127.0.0.1 NodeHostname=$Host CPUs=$Tasks State=UNKNOWN
PartitionName=test Nodes=dravik-node Default=YES MaxTime=INFINITE State=UP
CONF
export SLURM_CONF=$Work/slurm.conf
slurmctld -i || skip "slurmctld cannot start here: $(tail -n 3 "$Work/log/slurmctld.log" 2>/dev/null)"
slurmd -N dravik-node || skip "slurmd cannot start here: $(tail -n 3 "$Work/log/slurmd.log" 2>/dev/null)"
Idle=''
for _ in $(seq 100); do
    Idle=$(sinfo -h -N -o '%T' 2>/dev/null || true)
    [ "$Idle" = idle ] && break
    sleep 0.2
done
[ "$Idle" = idle ] || skip "the node did not come up: $(tail -n 3 "$Work/log/slurmd.log" "$Work/log/slurmctld.log")"
echo "Slurm is up: slurmctld, slurmd and munged of this test"

# 2,000 small files in folders, one of them a FIFO that no one writes yet.
mkdir -p "$Work/archive" "$Work/lists" "$Work/pictures"
python3 - "$Work/archive" "$Files" <<'PY'
import os, random, sys
folder, count = sys.argv[1], int(sys.argv[2])
generator = random.Random(7)
for index in range(count - 1):
    part = os.path.join(folder, f"set-{index % 7}")
    os.makedirs(part, exist_ok=True)
    with open(os.path.join(part, f"file-{index:04d}.bin"), "wb") as stream:
        stream.write(generator.randbytes(generator.randrange(3, 3000)))
PY
mkfifo "$Work/archive/held.bin"

# The README's recipe: the list made once, task K of the array taking shard
# K of it into a folder of its own, with the record of every input beside.
cd "$Work/archive"
find . -type f -print0 | sort -z >"$Work/lists/all.list"
printf './held.bin\0' >>"$Work/lists/all.list"
Held=$(python3 -c 'import hashlib, sys; print(int.from_bytes(hashlib.sha256(b"./held.bin").digest()[:8], "big") % int(sys.argv[1]) + 1)' "$Tasks")
cat >"$Work/convert.sbatch" <<JOB
#!/bin/sh
#SBATCH --array=1-$Tasks
#SBATCH --output=$Work/lists/task-%a.log
cd $Work/archive
exec dravik-convert "\$@" -0 --files-from $Work/lists/all.list --shard \$SLURM_ARRAY_TASK_ID/$Tasks -o $Work/pictures/\$SLURM_ARRAY_TASK_ID --manifest $Work/lists/manifest.\$SLURM_ARRAY_TASK_ID.jsonl
JOB
mkdir -p "$Work/bin"
ln -s "$(realpath "$Converter")" "$Work/bin/dravik-convert"
export PATH=$Work/bin:$PATH

Job=$(sbatch --parsable --export=ALL "$Work/convert.sbatch") || fail "sbatch refused the job array"
echo "job array $Job submitted, task $Held holds the FIFO"
# Wait for the others to end and for the held task to convert what the FIFO
# does not hold up, then cancel it.
for _ in $(seq 600); do
    Left=$(squeue -h -j "$Job" -o '%i' | wc -l)
    Done=$(pictures_in "$Work/pictures/$Held")
    [ "$Left" -le 1 ] && [ "$Done" -ge 100 ] && break
    sleep 0.2
done
State=$(squeue -h -j "${Job}_$Held" -o '%T')
[ "$State" = RUNNING ] || fail "task $Held is $State, not running on the FIFO: $(cat "$Work/lists/task-$Held.log")"
scancel "${Job}_$Held"
for _ in $(seq 300); do
    [ -z "$(squeue -h -j "$Job" -o '%i')" ] && break
    sleep 0.2
done
[ -z "$(squeue -h -j "$Job" -o '%i')" ] || fail "the job array did not end"
echo "task $Held cancelled after $(pictures_in "$Work/pictures/$Held") pictures"

# The input is there now; that task alone is run again, for what it left.
[ ! -e "$Work/lists/manifest.$Held.jsonl" ] || fail "the cancelled task left a manifest"
rm "$Work/archive/held.bin"
head -c 5000 /dev/urandom >"$Work/archive/held.bin"
Again=$(sbatch --parsable --wait --export=ALL --array="$Held" "$Work/convert.sbatch" -n) ||
    fail "the task run again failed: $(cat "$Work/lists/task-$Held.log")"
echo "task $Held run again as job $Again"
for Task in $(seq 1 $Tasks); do
    [ ! -s "$Work/lists/task-$Task.log" ] || fail "task $Task said: $(cat "$Work/lists/task-$Task.log")"
done

# Every picture is the local batch's, and no temporary is left over.
mkdir "$Work/local"
dravik-convert -0 --files-from "$Work/lists/all.list" -o "$Work/local" --info >"$Work/local.jsonl"
Pictures=$(find "$Work/pictures" -type f | wc -l)
[ "$Pictures" -eq "$Files" ] || fail "the array left $Pictures files in its folders, not $Files pictures: $(find "$Work/pictures" -type f ! -name '*.jpg' | head -n 3)"
Differ=0
while IFS= read -r -d '' Picture; do
    cmp -s "$Picture" "$Work/local/${Picture##*/}" || { Differ=$((Differ + 1)); echo "differs: $Picture"; }
done < <(find "$Work/pictures" -type f -print0)
[ "$Differ" -eq 0 ] || fail "$Differ pictures differ from the local batch's"

# The merged records: each input once, in its shard, as the local batch
# describes it; those the cancelled task had saved are skipped, the rest
# converted.
cat "$Work"/lists/manifest.*.jsonl | python3 -c '
import json, os, sys
merged = [json.loads(line) for line in sys.stdin]
local = {entry["name"]: entry for entry in map(json.loads, open(sys.argv[1]))}
names = [entry["name"] for entry in merged]
assert len(names) == len(set(names)) == len(local) == int(sys.argv[2]), (len(names), len(set(names)), len(local))
statuses = {}
for entry in merged:
    expected = local[entry["name"]]
    for key in ("size", "width", "height", "columns", "rows"):
        assert entry[key] == expected[key], (entry, expected)
    assert os.path.basename(entry["output"]) == os.path.basename(entry["name"])[:-4] + ".jpg", entry
    statuses[entry["status"]] = statuses.get(entry["status"], 0) + 1
assert set(statuses) == {"converted", "skipped"} and statuses["skipped"] >= 100, statuses
print(f"merged records: {statuses}")
' "$Work/local.jsonl" "$Files" || fail "the merged records do not describe every input once"
echo "PASS: $Files pictures of a job array with one task cancelled and run again are the local batch's"
