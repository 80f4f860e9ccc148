"""The figures of bench/python: the module against the converter's batch,
whole runs taking turns in each round, medians of the ratios."""

import argparse
import hashlib
import json
import os
import random
import shutil
import statistics
import subprocess
import sys
import time
from concurrent.futures import ThreadPoolExecutor

from python_dask import PARTITION, WORKERS, dask_against_batch

CELLS_IN_PROCESS = """
import sys, time, dravik
names = open(sys.argv[1], encoding="utf-8").read().splitlines()
for name in names:
    dravik.cells(name)
"""


def timed(command):
    started = time.perf_counter()
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
    return time.perf_counter() - started


def make_small_files(folder, count):
    generator = random.Random(3)
    names = []
    for index in range(count):
        name = os.path.join(folder, f"{index // 1000:02d}", f"f{index:05d}.bin")
        os.makedirs(os.path.dirname(name), exist_ok=True)
        with open(name, "wb") as stream:
            stream.write(generator.randbytes(generator.randrange(3, 301)))
        names.append(name)
    return names


def npy_format(converter):
    """The --format that writes the cells: npy where the converter has it."""
    done = subprocess.run([converter, "--help"], capture_output=True, text=True)
    return ["--format", "npy"] if "npy" in done.stdout else ["--format", "png", "--cells"]


def fresh(folder):
    shutil.rmtree(folder, ignore_errors=True)
    return folder


def small_files_in_process(arguments, listing, cells_format):
    """dravik.cells over every file in one process against one batch."""
    script = os.path.join(arguments.scratch, "cells.py")
    with open(script, "w", encoding="utf-8") as stream:
        stream.write(CELLS_IN_PROCESS)
    out = os.path.join(arguments.scratch, "cells-out")
    batch, module = [], []
    for _ in range(arguments.rounds):
        batch.append(timed([arguments.converter, *cells_format, "--files-from", listing, "-o", fresh(out)]))
        module.append(timed([sys.executable, script, listing]))
    return batch, module


def thread_pool_against_batch(arguments, names, listing):
    """dravik.convert mapped by a ThreadPoolExecutor over every file, in one
    process, against one batch: the calls share their commits."""
    import dravik

    out = os.path.join(arguments.scratch, "pool-out")
    outputs = [os.path.join(out, f"{os.path.basename(name)[:-4]}.jpg") for name in names]
    batch, pool = [], []
    for _ in range(arguments.rounds):
        batch.append(timed([arguments.converter, "--files-from", listing, "-o", fresh(out)]))
        fresh(out)
        os.makedirs(out)
        started = time.perf_counter()
        with ThreadPoolExecutor(os.cpu_count()) as executor:
            list(executor.map(lambda pair: dravik.convert(*pair, threads=1), zip(names, outputs)))
        pool.append(time.perf_counter() - started)
    return batch, pool


def manifest_cost(arguments, listing):
    """One batch without and with --manifest, which goes first alternating."""
    out = os.path.join(arguments.scratch, "manifest-out")
    manifest = os.path.join(arguments.scratch, "manifest.jsonl")
    plain, recorded = [], []
    for round_ in range(arguments.rounds):
        pair = [lambda: plain.append(timed([arguments.converter, "--files-from", listing, "-o", fresh(out)])),
                lambda: recorded.append(timed([arguments.converter, "--files-from", listing, "-o", fresh(out),
                                               "--manifest", manifest]))]
        for run in pair[::1 if round_ % 2 == 0 else -1]:
            run()
    return plain, recorded


def large_file(arguments, cells_format):
    """dravik.cells of one large file against the converter's cells of it."""
    import dravik

    name = os.path.join(arguments.scratch, "large.bin")
    with open(name, "wb") as stream:
        generator = random.Random(9)
        for _ in range(arguments.megabytes):
            stream.write(generator.randbytes(1 << 20))
    # The module is timed where its callers call it: in a process that has
    # it, and numpy, loaded already.
    dravik.cells(name)
    output = os.path.join(arguments.scratch, "large.out")
    converter, module = [], []
    for _ in range(arguments.rounds):
        converter.append(timed([arguments.converter, *cells_format, name, output]))
        started = time.perf_counter()
        dravik.cells(name)
        module.append(time.perf_counter() - started)
    grid = dravik.cells(name)
    info = json.loads(subprocess.run([arguments.converter, "--info", name], capture_output=True, check=True).stdout)
    same = hashlib.sha256(grid.tobytes()).hexdigest() == info["cells_sha256"]
    if cells_format[1] == "npy":
        with open(output, "rb") as stream:
            same = same and stream.read().endswith(grid.tobytes())
    return converter, module, same


def row(what, theirs, ours, target=None):
    """A row of the table; target None for a figure measured for the record."""
    ratios = [mine / other for other, mine in zip(theirs, ours)]
    ratio = statistics.median(ratios)
    verdict = "none" if target is None else f"{target} ({'met' if ratio <= target else 'not met'})"
    return (f"| {what} | {statistics.median(theirs) * 1000:.0f} ms | {statistics.median(ours) * 1000:.0f} ms "
            f"| {ratio:.2f} | {verdict} |")


def dask_figures(arguments, names, listing, rows):
    """The Dask rows: the partitioned recipe and the per-file map on workers
    of one thread, then the per-file map on workers of 4 threads. Returns the
    per-task profile of each per-file map."""
    batch, times, single = dask_against_batch(arguments, names, listing, 1, ["convert_many", "convert", "len"])
    against = "against `dravik-convert -o DIR`"
    rows.append(row(f"`client.map(dravik.convert_many, partitions)` on Dask, {WORKERS} workers of 1 thread, "
                    f"partitions of {PARTITION} files, {against}", batch, times["convert_many"], 2.0))
    rows.append(row(f"`client.map(dravik.convert, files)` on Dask, {WORKERS} workers of 1 thread, {against}",
                    batch, times["convert"], 2.0))
    rows.append(row("`client.map(len, files)`: Dask's own cost of a task a file, against the same batch",
                    batch, times["len"], 2.0))
    batch, times, multi = dask_against_batch(arguments, names, listing, 4, ["convert"])
    rows.append(row(f"`client.map(dravik.convert, files)` on Dask, {WORKERS} workers of 4 threads (their calls "
                    f"sharing commits), {against}", batch, times["convert"], 2.0))
    return single, multi


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--converter", required=True)
    parser.add_argument("--scratch", required=True)
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--files", type=int, default=20000)
    parser.add_argument("--megabytes", type=int, default=1024)
    arguments = parser.parse_args()
    names = make_small_files(os.path.join(arguments.scratch, "small"), arguments.files)
    listing = os.path.join(arguments.scratch, "small.list")
    with open(listing, "w", encoding="utf-8") as stream:
        stream.write("".join(name + "\n" for name in names))
    cells_format = npy_format(arguments.converter)
    before = os.getloadavg()
    rows = [row(f"`dravik.cells` of {arguments.files} files of 3 to 300 bytes, one process, against "
                f"`dravik-convert {' '.join(cells_format)} -o DIR`",
                *small_files_in_process(arguments, listing, cells_format), 1.5),
            ]
    single, multi = dask_figures(arguments, names, listing, rows)
    rows.append(row(f"`ThreadPoolExecutor({os.cpu_count()}).map` of `dravik.convert` over the files, one process, "
                    "against `dravik-convert -o DIR`", *thread_pool_against_batch(arguments, names, listing)))
    rows.append(row("`dravik-convert --manifest FILE -o DIR` against the same batch without `--manifest`",
                    *manifest_cost(arguments, listing), 1.05))
    converter, module, same = large_file(arguments, cells_format)
    rows.append(row(f"`dravik.cells` of {arguments.megabytes} MiB against `dravik-convert {' '.join(cells_format)}`",
                    converter, module, 1.2))
    after = os.getloadavg()
    print(f"# The Python module: medians of {arguments.rounds} rounds, page cache warm")
    print()
    print(f"Load average before: {before[0]:.1f}, after: {after[0]:.1f} ({os.cpu_count()} processors). "
          f"The cells of the large file {'are' if same else 'are NOT'} the converter's, byte for byte.")
    print()
    print("| case | converter | module | module / converter | target |")
    print("|---|---|---|---|---|")
    print("\n".join(rows))
    print()
    for threads, (computing, per_task) in ((1, single), (4, multi)):
        print(f"A task of `client.map(dravik.convert, files)` on workers of {threads} thread{'s' if threads > 1 else ''}: "
              f"{per_task * 1000:.2f} ms of a worker thread's time, {computing * 1000:.2f} ms of it in `dravik.convert` "
              "(the median of Dask's own task stream); the rest is Dask's.")


if __name__ == "__main__":
    main()
