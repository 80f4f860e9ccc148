"""The Dask figures of bench/python: clusters of 4 worker processes on
127.0.0.1, each way of mapping the module over the small files timed against
one local batch of the same list, taking turns in each round."""

import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

WORKERS = 4
# Files a partition of the list, in the partitioned recipe.
PARTITION = 1250


def start_dask(folder, workers, threads):
    address_file = os.path.join(folder, "scheduler.json")
    processes = [subprocess.Popen([sys.executable, "-m", "distributed.cli.dask_scheduler", "--host", "127.0.0.1",
                                   "--port", "0", "--no-dashboard", "--scheduler-file", address_file],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)]
    while not (os.path.exists(address_file) and os.path.getsize(address_file)):
        time.sleep(0.1)
    for index in range(workers):
        processes.append(subprocess.Popen(
            [sys.executable, "-m", "distributed.cli.dask_worker", "--scheduler-file", address_file, "--nthreads",
             str(threads), "--no-nanny", "--no-dashboard", "--local-directory",
             os.path.join(folder, f"worker-{index}")],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True))
    return address_file, processes


def stop_dask(processes):
    """Stops the workers, then the scheduler; one that does not end within
    ten seconds of SIGTERM (a worker closing gracefully may wait for a
    scheduler already gone) is killed."""
    for process in processes[1:] + processes[:1]:
        process.terminate()
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def fresh_folder(folder):
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    return folder


def ways_of_mapping(client, names, out):
    """Each way a Dask user maps the module over names: a function that runs
    it once, writing into out."""
    import dravik

    outputs = [os.path.join(out, f"{os.path.basename(name)[:-4]}.jpg") for name in names]
    partitions = [names[start:start + PARTITION] for start in range(0, len(names), PARTITION)]
    threads = max(1, (os.cpu_count() or 1) // WORKERS)
    return {
        "convert_many": lambda: client.gather(
            client.map(dravik.convert_many, partitions, out_dir=out, threads=threads, pure=False)),
        "convert": lambda: client.gather(client.map(dravik.convert, names, outputs, pure=False)),
        "len": lambda: client.gather(client.map(len, names, pure=False)),
    }


def task_profile(client, names, out, threads):
    """Where a task of the per-file map spends its time: the median seconds
    in dravik.convert itself, against the time of a worker's thread a task
    takes (the wall time of the map times every worker's thread, a task)."""
    import dravik
    from distributed import get_task_stream

    outputs = [os.path.join(out, f"{os.path.basename(name)[:-4]}.jpg") for name in names]
    started = time.perf_counter()
    with get_task_stream(client) as stream:
        client.gather(client.map(dravik.convert, names, outputs, pure=False))
    wall = time.perf_counter() - started
    computing = [stop - start for task in stream.data for step in task["startstops"]
                 if step["action"] == "compute" for start, stop in [(step["start"], step["stop"])]]
    return statistics.median(computing), wall * WORKERS * threads / len(names)


def dask_against_batch(arguments, names, listing, threads, ways):
    """Rounds of: one local batch, then each of ways on a cluster of WORKERS
    processes of threads threads. Returns the batch's times, each way's
    times by name, and the per-task profile of the per-file map."""
    import distributed

    folder = tempfile.mkdtemp(dir=arguments.scratch)
    address_file, processes = start_dask(folder, WORKERS, threads)
    out = os.path.join(arguments.scratch, "dask-out")
    try:
        client = distributed.Client(scheduler_file=address_file)
        client.wait_for_workers(WORKERS)
        mapping = ways_of_mapping(client, names, out)
        batch, times = [], {way: [] for way in ways}
        for _ in range(arguments.rounds):
            fresh_folder(out)
            started = time.perf_counter()
            subprocess.run([arguments.converter, "--files-from", listing, "-o", out], check=True)
            batch.append(time.perf_counter() - started)
            for way in ways:
                fresh_folder(out)
                started = time.perf_counter()
                mapping[way]()
                times[way].append(time.perf_counter() - started)
        profile = task_profile(client, names, fresh_folder(out), threads)
        client.close()
    finally:
        stop_dask(processes)
    return batch, times, profile
