"""dravik.cells against the converter's cells_sha256, and its failures."""

import errno
import hashlib
import os
import pathlib
import random
import subprocess
import sys
import threading

import numpy
import pytest

import dravik
from conftest import CONVERTER, converter_info, run_at_once

# Sizes around the edges of cells and pictures: empty, one pixel, a row of
# cells not filled, grids of c x c and c x (c + 1), a few bands of cells.
SIZES = [0, 1, 2, 3, 4, 299, 300, 301, 3000, 30001, 123456, 4_000_000]


def contents(size, seed):
    """Bytes that give islands of black and white, not noise alone."""
    generator = random.Random(seed)
    tone = [generator.randrange(256) for _ in range(64)]
    noise = generator.randbytes(size)
    return bytes((tone[(index // 4099) % 64] + noise[index] // 2) % 256 for index in range(size)) if size < 40000 \
        else noise


@pytest.fixture(name="inputs", scope="module")
def inputs_fixture(tmp_path_factory):
    folder = tmp_path_factory.mktemp("inputs")
    paths = []
    for size in SIZES:
        path = folder / f"input-{size}.bin"
        path.write_bytes(contents(size, size))
        paths.append(path)
    return paths


def test_cells_are_the_converters_array_and_the_bytes_cells_sha256_hashes(inputs, tmp_path):
    for path in inputs:
        grid = dravik.cells(str(path))
        info = converter_info(str(path))
        subprocess.run([CONVERTER, "--format", "npy", "--", str(path), str(tmp_path / "cells.npy")], check=True)
        array = numpy.load(tmp_path / "cells.npy")
        assert array.dtype == grid.dtype and numpy.array_equal(array, grid), path
        assert grid.dtype == numpy.uint8
        assert grid.shape == (info["rows"], info["columns"]), path
        assert hashlib.sha256(grid.tobytes()).hexdigest() == info["cells_sha256"], path
        assert int(numpy.count_nonzero(grid == 0)) == info["black_cells"], path
        assert set(numpy.unique(grid)) <= {0, 255}


def test_every_kind_of_source_gives_the_same_grid(inputs):
    path = inputs[-2]
    data = path.read_bytes()
    expected = dravik.cells(str(path))
    sources = [path, pathlib.PurePath(path), data, bytearray(data), memoryview(data),
               numpy.frombuffer(data, dtype=numpy.uint8)]
    for source in sources:
        assert numpy.array_equal(dravik.cells(source), expected), type(source)
    for threads in (1, 2, 16):
        assert numpy.array_equal(dravik.cells(path, threads=threads), expected)


def test_an_empty_source_gives_an_empty_grid():
    assert dravik.cells(b"").shape == (0, 0)


def test_standard_input_is_read_as_a_file(inputs, tmp_path):
    path = inputs[-3]
    with open(path, "rb") as stream:
        saved = os.dup(0)
        os.dup2(stream.fileno(), 0)
        try:
            grid = dravik.cells("-")
        finally:
            os.dup2(saved, 0)
            os.close(saved)
    assert numpy.array_equal(grid, dravik.cells(path))


@pytest.mark.parametrize("name, kind, number", [
    ("missing.bin", FileNotFoundError, errno.ENOENT),
    ("missing/inside.bin", FileNotFoundError, errno.ENOENT),
    (".", OSError, None),
])
def test_a_file_that_cannot_be_read_raises_oserror(tmp_path, name, kind, number):
    given = str(tmp_path / name)
    with pytest.raises(kind) as raised:
        dravik.cells(given)
    assert raised.value.errno == number
    assert raised.value.filename == given
    assert str(raised.value.strerror).startswith("Cannot open file \"")


def test_an_unreadable_file_says_why(tmp_path):
    if os.geteuid() == 0:
        pytest.skip("root reads every file")
    path = tmp_path / "locked.bin"
    path.write_bytes(b"abc")
    path.chmod(0)
    with pytest.raises(PermissionError) as raised:
        dravik.cells(path)
    assert raised.value.errno == errno.EACCES
    assert raised.value.filename == path


@pytest.mark.parametrize("source, kind", [
    (3, TypeError),
    (None, TypeError),
    ("", ValueError),
    ("a\0b", ValueError),
])
def test_bad_arguments_raise(source, kind):
    with pytest.raises(kind):
        dravik.cells(source)


def test_threads_must_not_be_negative(inputs):
    with pytest.raises(ValueError):
        dravik.cells(inputs[0], threads=-1)


def test_many_threads_at_once_give_what_one_gives(inputs):
    expected = {path: dravik.cells(path).tobytes() for path in inputs}
    failures = []

    def work(seed):
        order = list(inputs) * 3
        random.Random(seed).shuffle(order)
        for path in order:
            if dravik.cells(path, threads=2).tobytes() != expected[path]:
                failures.append(path)

    run_at_once(work, 8)
    assert not failures


def test_the_lock_is_free_while_the_engine_reads(tmp_path, inputs):
    # The engine waits for the writer of a FIFO, and this thread, which
    # needs the interpreter's lock, is that writer.
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    result = {}
    reader = threading.Thread(target=lambda: result.setdefault("grid", dravik.cells(fifo)))
    reader.start()
    data = inputs[-2].read_bytes()
    with open(fifo, "wb") as writer:
        writer.write(data)
    reader.join(timeout=60)
    assert not reader.is_alive()
    assert numpy.array_equal(result["grid"], dravik.cells(data))


def test_dask_reads_a_stack_of_grids(tmp_path):
    image = pytest.importorskip("dask.array.image")
    for index in range(4):
        (tmp_path / f"part-{index}.bin").write_bytes(contents(30000, index))
    stack = image.imread(str(tmp_path / "part-*.bin"), imread=dravik.cells).compute()
    assert stack.shape[0] == 4
    for index in range(4):
        assert numpy.array_equal(stack[index], dravik.cells(tmp_path / f"part-{index}.bin"))


def test_a_lack_of_memory_raises_memoryerror(tmp_path):
    # A grid of 21 MB (the largest input's, held sparse) under a limit of
    # address space that leaves a few MB.
    path = tmp_path / "largest.bin"
    with open(path, "wb") as stream:
        stream.truncate(6_000_000_000)
    script = (
        "import resource, sys, dravik\n"
        "size = next(int(line.split()[1]) * 1024 for line in open('/proc/self/status') if line.startswith('VmSize'))\n"
        "resource.setrlimit(resource.RLIMIT_AS, (size + 8 * 2**20, resource.RLIM_INFINITY))\n"
        "try:\n"
        "    bytearray(64 * 2**20)\n"
        "    print('the limit is not applied')\n"
        "    sys.exit(0)\n"
        "except MemoryError:\n"
        "    pass\n"
        "try:\n"
        "    dravik.cells(sys.argv[1], threads=1)\n"
        "except MemoryError as error:\n"
        "    print(error)\n"
    )
    done = subprocess.run([sys.executable, "-c", script, str(path)], capture_output=True, text=True, check=True)
    if done.stdout == "the limit is not applied\n":
        # qemu's user emulation, for one, takes the limit and ignores it.
        pytest.skip("a limit of address space is not applied here")
    assert done.stdout == f'Cannot convert file "{path}". Out of memory.\n'
