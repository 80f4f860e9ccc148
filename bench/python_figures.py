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
import tempfile
import time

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


def start_dask(folder, workers):
    address_file = os.path.join(folder, "scheduler.json")
    processes = [subprocess.Popen([sys.executable, "-m", "distributed.cli.dask_scheduler", "--host", "127.0.0.1",
                                   "--port", "0", "--no-dashboard", "--scheduler-file", address_file],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)]
    while not (os.path.exists(address_file) and os.path.getsize(address_file)):
        time.sleep(0.1)
    for index in range(workers):
        processes.append(subprocess.Popen(
            [sys.executable, "-m", "distributed.cli.dask_worker", "--scheduler-file", address_file, "--nthreads", "1",
             "--no-nanny", "--no-dashboard", "--local-directory", os.path.join(folder, f"worker-{index}")],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True))
    return address_file, processes


def dask_against_batch(arguments, names, listing, workers=4):
    import distributed
    import dravik

    folder = tempfile.mkdtemp(dir=arguments.scratch)
    address_file, processes = start_dask(folder, workers)
    try:
        client = distributed.Client(scheduler_file=address_file)
        client.wait_for_workers(workers)
        out = os.path.join(arguments.scratch, "dask-out")
        batch, mapped, idle = [], [], []
        for _ in range(arguments.rounds):
            batch.append(timed([arguments.converter, "--files-from", listing, "-o", fresh(out)]))
            fresh(out)
            os.makedirs(out)
            outputs = [os.path.join(out, f"{os.path.basename(name)[:-4]}.jpg") for name in names]
            started = time.perf_counter()
            client.gather(client.map(dravik.convert, names, outputs, pure=False))
            mapped.append(time.perf_counter() - started)
            # Dask's own cost of a task a file, with nothing to do.
            started = time.perf_counter()
            client.gather(client.map(len, names, pure=False))
            idle.append(time.perf_counter() - started)
        client.close()
    finally:
        for process in processes:
            process.terminate()
        for process in processes:
            process.wait()
    return batch, mapped, idle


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


def row(what, theirs, ours, target):
    ratios = [mine / other for other, mine in zip(theirs, ours)]
    ratio = statistics.median(ratios)
    verdict = "met" if ratio <= target else "not met"
    return (f"| {what} | {statistics.median(theirs) * 1000:.0f} ms | {statistics.median(ours) * 1000:.0f} ms "
            f"| {ratio:.2f} | {target} ({verdict}) |")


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
    batch, mapped, idle = dask_against_batch(arguments, names, listing)
    rows.append(row("`client.map(dravik.convert, files)` on Dask, 4 workers, against `dravik-convert -o DIR`",
                    batch, mapped, 2.0))
    rows.append(row("`client.map(len, files)`: Dask's own cost of a task a file, against the same batch",
                    batch, idle, 2.0))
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


if __name__ == "__main__":
    main()
