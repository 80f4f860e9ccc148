"""A real Dask cluster on 127.0.0.1 (a scheduler and two worker processes,
started as their users start them) maps dravik.cells and dravik.convert over
2,000 files; one worker is killed midway, and the other takes its tasks over.
Then, a fresh worker beside the survivor, dravik.convert_many is mapped over
the same files a partition at a time, as the README shows, and the fresh
worker is killed midway. Every array must be the converter's (its --format
npy, and its cells_sha256), every picture the converter's bytes, and the
partitions' records the lines of its --manifest. Everything started is
stopped at the end. Exits 77 (skipped) where Dask cannot start here.

Usage: dask_cluster.py CONVERTER (with the module dravik on PYTHONPATH)
"""

import hashlib
import json
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time

SKIPPED = 77
FILES = 2000
WORKERS = 2
PARTITIONS = 20


def skip(reason):
    print(f"SKIPPED: {reason}")
    sys.exit(SKIPPED)


class Cluster:
    """The scheduler and its workers, each in a process group of its own."""

    def __init__(self, folder):
        self.folder = folder
        self.address_file = os.path.join(folder, "scheduler.json")
        self.processes = []

    def start(self, name, *arguments):
        log = open(os.path.join(self.folder, f"{name}.log"), "wb")
        process = subprocess.Popen([sys.executable, "-m", *arguments], stdin=subprocess.DEVNULL, stdout=log,
                                   stderr=subprocess.STDOUT, start_new_session=True, cwd=self.folder)
        self.processes.append((name, process))
        return process

    def log(self, name):
        with open(os.path.join(self.folder, f"{name}.log"), "rb") as stream:
            return stream.read().decode(errors="replace").strip().splitlines()[-3:]

    def start_scheduler(self):
        self.start("scheduler", "distributed.cli.dask_scheduler", "--host", "127.0.0.1", "--port", "0",
                   "--no-dashboard", "--scheduler-file", self.address_file, "--idle-timeout", "120")
        for _ in range(300):
            if os.path.exists(self.address_file) and os.path.getsize(self.address_file) > 0:
                return
            if self.processes[0][1].poll() is not None:
                break
            time.sleep(0.1)
        skip(f"the Dask scheduler cannot start here: {self.log('scheduler')}")

    def start_worker(self, index):
        # No nanny: a worker killed stays dead, and its tasks must move. A
        # worker whose scheduler is gone ends, and so does an idle scheduler,
        # should this script be killed before it stops them.
        return self.start(f"worker-{index}", "distributed.cli.dask_worker", "--scheduler-file", self.address_file,
                          "--nthreads", "2", "--no-nanny", "--no-dashboard", "--death-timeout", "60",
                          "--local-directory", os.path.join(self.folder, f"worker-{index}"))

    def stop(self):
        for _, process in self.processes:
            if process.poll() is None:
                os.killpg(process.pid, signal.SIGTERM)
        deadline = time.monotonic() + 10
        for _, process in self.processes:
            try:
                process.wait(timeout=max(0.1, deadline - time.monotonic()))
            except subprocess.TimeoutExpired:
                os.killpg(process.pid, signal.SIGKILL)
                process.wait()


def make_inputs(folder):
    generator = random.Random(11)
    paths = []
    for index in range(FILES):
        path = os.path.join(folder, f"file-{index:04d}.bin")
        with open(path, "wb") as stream:
            stream.write(generator.randbytes(generator.randrange(3, 3000)))
        paths.append(path)
    return paths


def converter_reference(converter, paths, folder):
    """The converter's pictures of paths in folder, its arrays, and its lines
    by name."""
    listing = os.path.join(folder, "all.list")
    with open(listing, "w", encoding="utf-8") as stream:
        stream.write("".join(path + "\n" for path in paths))
    done = subprocess.run([converter, "--files-from", listing, "-o", os.path.join(folder, "local"), "--info"],
                          capture_output=True, check=True)
    subprocess.run([converter, "--format", "npy", "--files-from", listing, "-o", os.path.join(folder, "arrays")],
                   check=True)
    manifest = os.path.join(folder, "manifest.jsonl")
    subprocess.run([converter, "--files-from", listing, "-o", os.path.join(folder, "partitions"), "--manifest",
                    manifest], check=True)
    with open(manifest, encoding="utf-8") as stream:
        records = [json.loads(line) for line in stream]
    shutil.rmtree(os.path.join(folder, "partitions"))
    return {line["name"]: line for line in map(json.loads, done.stdout.splitlines())}, records


def kill_midway(futures, worker, name):
    """Waits for futures, killing worker once a quarter of them are done."""
    from distributed import as_completed

    finished = 0
    for _ in as_completed(futures):
        finished += 1
        if finished == max(1, len(futures) // 4):
            worker.kill()
            worker.wait()
            print(f"{name} killed after {finished} of {len(futures)} tasks")


def run_with_a_worker_killed(client, workers, paths, outputs):
    import dravik

    cells = client.map(dravik.cells, paths, pure=False)
    pictures = client.map(dravik.convert, paths, outputs, pure=False)
    kill_midway(cells + pictures, workers[0], "worker 0")
    return client.gather(cells), client.gather(pictures)


def partitions_with_a_worker_killed(client, worker, paths, folder):
    """The README's recipe: one convert_many task a partition of the list."""
    import dravik

    out_dir = os.path.join(folder, "partitions")
    size = -(-len(paths) // PARTITIONS)
    chunks = [paths[start:start + size] for start in range(0, len(paths), size)]
    futures = client.map(dravik.convert_many, chunks, out_dir=out_dir, pure=False)
    kill_midway(futures, worker, "worker 2")
    return [record for records in client.gather(futures) for record in records]


def check_partitions(records, expected, folder):
    """The partitions' records are the converter's manifest, their pictures
    its pictures, and nothing else is left in their folder."""
    wrong = 0 if records == expected else 1
    if wrong:
        print(f"records differ from the manifest: {[r for r, e in zip(records, expected) if r != e][:2]}")
    pictures = sorted(os.listdir(os.path.join(folder, "partitions")))
    if pictures != sorted(os.listdir(os.path.join(folder, "local"))):
        wrong += 1
        print(f"the partitions wrote other files: {pictures[:3]}")
    for name in pictures:
        with open(os.path.join(folder, "partitions", name), "rb") as ours, \
                open(os.path.join(folder, "local", name), "rb") as theirs:
            if ours.read() != theirs.read():
                wrong += 1
                print(f"picture of a partition differs: {name}")
    return wrong


def check(paths, outputs, grids, reference, folder):
    import numpy

    wrong = 0
    for path, output, grid in zip(paths, outputs, grids):
        line = reference[path]
        array = numpy.load(os.path.join(folder, "arrays", os.path.basename(path)[:-4] + ".npy"))
        if grid.dtype != array.dtype or not numpy.array_equal(grid, array) or \
                hashlib.sha256(grid.tobytes()).hexdigest() != line["cells_sha256"]:
            wrong += 1
            print(f"cells differ: {path}")
        with open(output, "rb") as ours, open(os.path.join(folder, "local", os.path.basename(output)), "rb") as theirs:
            if ours.read() != theirs.read():
                wrong += 1
                print(f"picture differs: {output}")
    left = sorted(set(os.listdir(os.path.dirname(outputs[0]))) - {os.path.basename(output) for output in outputs})
    if left:
        wrong += 1
        print(f"files left beside the pictures: {left[:3]}")
    return wrong


def main(converter):
    try:
        import distributed
    except ImportError as error:
        skip(f"Dask's distributed scheduler is not installed (python3-distributed): {error}")
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    signal.signal(signal.SIGHUP, lambda *_: sys.exit(1))
    with tempfile.TemporaryDirectory() as folder:
        cluster = Cluster(folder)
        try:
            cluster.start_scheduler()
            workers = [cluster.start_worker(index) for index in range(WORKERS)]
            client = distributed.Client(scheduler_file=cluster.address_file, timeout=60)
            try:
                client.wait_for_workers(WORKERS, timeout=120)
            except Exception as error:  # noqa: BLE001 - any failure to start is a skip
                skip(f"the Dask workers cannot start here: {error}: {cluster.log('worker-0')}")
            print(f"Dask is up: a scheduler and {WORKERS} workers on {client.scheduler.address}")
            os.mkdir(os.path.join(folder, "in"))
            os.mkdir(os.path.join(folder, "pictures"))
            paths = make_inputs(os.path.join(folder, "in"))
            outputs = [os.path.join(folder, "pictures", os.path.basename(path)[:-4] + ".jpg") for path in paths]
            reference, manifest = converter_reference(converter, paths, folder)
            started = time.monotonic()
            grids, _ = run_with_a_worker_killed(client, workers, paths, outputs)
            print(f"{2 * FILES} tasks in {time.monotonic() - started:.1f} s")
            fresh = cluster.start_worker(2)
            client.wait_for_workers(WORKERS, timeout=120)
            started = time.monotonic()
            records = partitions_with_a_worker_killed(client, fresh, paths, folder)
            print(f"{PARTITIONS} partitions of {FILES} files in {time.monotonic() - started:.1f} s")
            client.close()
            wrong = check(paths, outputs, grids, reference, folder)
            wrong += check_partitions(records, manifest, folder)
            if wrong:
                print(f"FAIL: {wrong} of {FILES} files differ from the converter's")
                return 1
        finally:
            cluster.stop()
    print(f"PASS: the cells, pictures and records of {FILES} files mapped on Dask, a worker killed each time, "
          "are the converter's")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
