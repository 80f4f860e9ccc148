#!/usr/bin/python3
"""The 1 GB job against the pread floor, on 1 to all processors, with its
processor time and peak anonymous memory; run by bench/pipeline.

Every command runs as a whole process; the commands of one measurement take
turns in each round and each ratio is the median of the ratios taken within
the rounds. Peak anonymous memory is RssAnon (not the mapped file's pages),
sampled from /proc every few hundred microseconds while the process runs.
Writes a Markdown report on standard output and the raw figures, one line a
measurement, to the TSV file named by --data (what bench/plot-pipeline draws).
"""

import argparse
import os
import random
import shutil
import statistics
import subprocess
import sys
import time

MB = 1000 * 1000
LARGEST = 6442450941


def own_name():
    with open("/proc/self/status") as status:
        return status.readline().split()[1]


OURS = own_name()


def run(command, mask=None):
    """Runs command once; returns wall seconds, processor seconds, peak RssAnon MiB.

    Samples taken before the child has become the program (its name still
    this script's) are left out: they show this script's memory."""
    if mask is not None:
        command = ["taskset", "-c", mask] + command
    start = time.perf_counter()
    child = subprocess.Popen(command, stdout=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
    peak = 0
    status = f"/proc/{child.pid}/status"
    while True:
        try:
            with open(status) as lines:
                text = lines.read().split("\n")
            if text[0].split()[1] != OURS:
                for line in text:
                    if line.startswith("RssAnon:"):
                        peak = max(peak, int(line.split()[1]))
                        break
        except (OSError, IndexError):
            pass
        pid, code, usage = os.wait4(child.pid, os.WNOHANG)
        if pid != 0:
            break
        time.sleep(0.0002)
    wall = time.perf_counter() - start
    if code != 0:
        sys.exit(f"pipeline.py: {' '.join(command)} failed with status {code}")
    return wall, usage.ru_utime + usage.ru_stime, peak / 1024.0


def measure(commands, runs, mask=None):
    """Runs the named commands in turn, runs times; returns the lists of results."""
    results = {name: [] for name in commands}
    for _ in range(runs):
        for name, command in commands.items():
            results[name].append(run(command, mask))
    return results


def median_ratio(results, one, other, field=0):
    return statistics.median(a[field] / b[field] for a, b in zip(results[one], results[other]))


def make_random(path, size, seed):
    generator = random.Random(seed)
    with open(path, "wb") as out:
        left = size
        while left > 0:
            piece = min(left, 1 << 24)
            out.write(generator.randbytes(piece))
            left -= piece


def make_inputs(args, bench, scratch):
    inputs = []
    for size in args.sizes:
        for kind in ("random", "smooth"):
            path = os.path.join(scratch, f"{kind}-{size // MB}MB.bin")
            if kind == "random":
                make_random(path, size, size)
            else:
                subprocess.run([bench, "--make-input", str(size // MB), path], check=True)
            inputs.append((kind, size, path))
    return inputs


def describe(name, results, field):
    values = [r[field] for r in results[name]]
    return statistics.median(values) if field < 2 else max(values)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--dir", required=True)
    parser.add_argument("--runs", type=int, default=11)
    parser.add_argument("--sizes", default="100,1000")
    parser.add_argument("--large", action="store_true", help="also 4 GB and the largest input, for memory")
    parser.add_argument("--data", required=True)
    args = parser.parse_args()
    args.sizes = [int(item) * MB for item in args.sizes.split(",") if item]
    bench = os.path.join(args.build, "dravik-bench")
    convert = os.path.join(args.build, "dravik-convert")
    processors = len(os.sched_getaffinity(0))
    out = os.path.join(args.dir, "out.jpg")
    data = open(args.data, "w")
    data.write("what\tinput\tprocessors\tcommand\twall_ms\tcpu_ms\tpeak_anon_mib\n")

    def record(what, label, count, results):
        for name in results:
            data.write(f"{what}\t{label}\t{count}\t{name}\t{describe(name, results, 0) * 1000:.2f}\t"
                       f"{describe(name, results, 1) * 1000:.2f}\t{describe(name, results, 2):.2f}\n")

    print(f"# The pipeline: job against the pread floor\n\nLoad at the start: `{os.getloadavg()}`; "
          f"{processors} processors; medians of {args.runs}, page cache warm.\n")
    print("| input | floor (pread, all) | `cat` | job | job / floor | CPU job / floor | job's peak anon |")
    print("|---|---|---|---|---|---|---|")
    inputs = make_inputs(args, bench, args.dir)
    for kind, size, path in inputs:
        commands = {"floor": [bench, "--read-floor", path, str(processors)], "cat": ["cat", path],
                    "job": [convert, path, out]}
        run(["cat", path])
        results = measure(commands, args.runs)
        label = f"{kind} {size // MB} MB"
        record("inputs", label, processors, results)
        print(f"| {label} | {describe('floor', results, 0) * 1000:.1f} ms | "
              f"{describe('cat', results, 0) * 1000:.1f} ms | {describe('job', results, 0) * 1000:.1f} ms | "
              f"{median_ratio(results, 'job', 'floor'):.2f} | {median_ratio(results, 'job', 'floor', 1):.2f} | "
              f"{describe('job', results, 2):.1f} MiB |")

    largest = [entry for entry in inputs if entry[0] == "random"][-1]
    counts = sorted({count for count in (1, 2, 4, 8, processors) if count <= processors})
    print(f"\nThe {largest[1] // MB} MB random input under `taskset -c 0-(N-1)`:\n")
    print("| processors | floor | `cat` | job | job / floor | job / `cat` | job's CPU | floor's CPU | peak anon |")
    print("|---|---|---|---|---|---|---|---|---|")
    for count in counts:
        mask = f"0-{count - 1}"
        commands = {"floor": [bench, "--read-floor", largest[2], str(count)], "cat": ["cat", largest[2]],
                    "job": [convert, largest[2], out]}
        results = measure(commands, args.runs, mask)
        record("scaling", f"random {largest[1] // MB} MB", count, results)
        print(f"| {count} | {describe('floor', results, 0) * 1000:.1f} ms | "
              f"{describe('cat', results, 0) * 1000:.1f} ms | {describe('job', results, 0) * 1000:.1f} ms | "
              f"{median_ratio(results, 'job', 'floor'):.2f} | {median_ratio(results, 'job', 'cat'):.2f} | "
              f"{describe('job', results, 1) * 1000:.0f} ms | {describe('floor', results, 1) * 1000:.0f} ms | "
              f"{describe('job', results, 2):.1f} MiB |")

    other = largest[2] + ".other"
    shutil.copyfile(largest[2], other)
    with open(other, "r+b") as changed:
        changed.seek(largest[1] // 2)
        changed.write(b"\0" * 3000)
    png = os.path.join(args.dir, "out.png")
    commands = {"png": [convert, largest[2], png], "compare": [convert, "--compare", largest[2], other]}
    results = {name: [] for name in commands}
    for _ in range(args.runs):
        results["png"].append(run(commands["png"]))
        wall = time.perf_counter()
        code = subprocess.run(commands["compare"], stdout=subprocess.DEVNULL).returncode
        if code not in (0, 1):
            sys.exit("pipeline.py: --compare failed")
        results["compare"].append((time.perf_counter() - wall, 0.0, 0.0))
    os.remove(other)
    record("compare", f"random {largest[1] // MB} MB", processors, results)
    print(f"\n`--compare` of two {largest[1] // MB} MB files: "
          f"{describe('compare', results, 0) * 1000:.1f} ms against {describe('png', results, 0) * 1000:.1f} ms "
          f"for one PNG job ({median_ratio(results, 'compare', 'png'):.2f} x).")

    if args.large:
        print("\nPeak anonymous memory of the job (one run each):\n\n| input | job | peak anon |\n|---|---|---|")
        for size in (4000 * MB, LARGEST):
            for kind in ("random", "smooth"):
                path = os.path.join(args.dir, f"{kind}-large.bin")
                if kind == "random":
                    make_random(path, size, size)
                else:
                    subprocess.run([bench, "--make-input", str(size // MB), path], check=True)
                    os.truncate(path, size)
                wall, cpu, peak = run([convert, path, out])
                data.write(f"memory\t{kind} {size}\t{processors}\tjob\t{wall * 1000:.2f}\t{cpu * 1000:.2f}\t{peak:.2f}\n")
                print(f"| {kind} {size} bytes | {wall * 1000:.0f} ms | {peak:.1f} MiB |")
                os.remove(path)
    print(f"\nLoad at the end: `{os.getloadavg()}`.")
    data.close()


if __name__ == "__main__":
    main()
