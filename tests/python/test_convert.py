"""dravik.convert writes the bytes dravik-convert writes, and fails as it does."""

import errno
import os
import random
import subprocess

import pytest

import dravik
from conftest import CONVERTER, run_at_once

SIZES = [0, 3, 301, 30001, 1_000_000]
# How the module is asked, and what dravik-convert is told for the same.
FORMATS = [
    ({}, [], "picture.jpg"),
    ({}, [], "picture.PNG"),
    ({"format": "jpeg"}, ["--format", "jpeg"], "picture.png"),
    ({"format": "png"}, ["--format", "png"], "picture.bin"),
    ({"format": "png", "cells": True}, ["--format", "png", "--cells"], "cells.png"),
    ({"cells": True}, ["--cells"], "cells.png"),
    ({"format": "npy"}, ["--format", "npy"], "cells.bin"),
    ({}, [], "cells.NPY"),
]


@pytest.fixture(name="inputs", scope="module")
def inputs_fixture(tmp_path_factory):
    folder = tmp_path_factory.mktemp("inputs")
    generator = random.Random(5)
    paths = []
    for size in SIZES:
        path = folder / f"input-{size}.bin"
        path.write_bytes(generator.randbytes(size))
        paths.append(path)
    return paths


@pytest.mark.parametrize("arguments, options, name", FORMATS)
def test_the_picture_is_the_converters(inputs, tmp_path, arguments, options, name):
    for path in inputs:
        ours = tmp_path / "ours" / name
        theirs = tmp_path / "theirs" / name
        ours.parent.mkdir(exist_ok=True)
        theirs.parent.mkdir(exist_ok=True)
        assert dravik.convert(path, ours, **arguments) is None
        subprocess.run([CONVERTER, *options, "--", str(path), str(theirs)], check=True)
        assert ours.read_bytes() == theirs.read_bytes(), (path, name)


def test_a_picture_replaces_its_target_whole(inputs, tmp_path):
    target = tmp_path / "picture.jpg"
    target.write_bytes(b"old")
    with pytest.raises(FileNotFoundError):
        dravik.convert(tmp_path / "missing.bin", target)
    assert target.read_bytes() == b"old"
    dravik.convert(inputs[2], target)
    assert target.read_bytes()[:2] == b"\xff\xd8"
    assert sorted(os.listdir(tmp_path)) == ["picture.jpg"]


@pytest.mark.parametrize("input_name, output_name, kind, number, named", [
    ("missing.bin", "out.jpg", FileNotFoundError, errno.ENOENT, "input"),
    ("input.bin", "missing/out.jpg", FileNotFoundError, errno.ENOENT, "output"),
    ("input.bin", "input.bin", OSError, None, "output"),
    ("input.bin", "link.jpg", OSError, None, "output"),
    (".", "out.jpg", OSError, None, "input"),
])
def test_failures_name_their_file(tmp_path, input_name, output_name, kind, number, named):
    (tmp_path / "input.bin").write_bytes(b"some bytes")
    (tmp_path / "link.jpg").symlink_to("input.bin")
    given = {"input": str(tmp_path / input_name), "output": str(tmp_path / output_name)}
    with pytest.raises(kind) as raised:
        dravik.convert(given["input"], given["output"])
    assert raised.value.errno == number
    assert raised.value.filename == given[named]
    assert (tmp_path / "input.bin").read_bytes() == b"some bytes"


@pytest.mark.parametrize("arguments, kind", [
    ({"format": "gif"}, ValueError),
    ({"format": "jpeg", "cells": True}, ValueError),
    ({"threads": -2}, ValueError),
])
def test_bad_arguments_raise_before_anything_is_written(inputs, tmp_path, arguments, kind):
    with pytest.raises(kind):
        dravik.convert(inputs[1], tmp_path / "out.jpg", **arguments)
    assert not (tmp_path / "out.jpg").exists()


@pytest.mark.parametrize("input_name, output_name, kind", [
    (b"input.bin", "out.jpg", TypeError),
    ("input.bin", 7, TypeError),
    ("", "out.jpg", ValueError),
    ("input.bin", "o\0ut.jpg", ValueError),
])
def test_names_that_are_no_names_raise(input_name, output_name, kind):
    with pytest.raises(kind):
        dravik.convert(input_name, output_name)


def test_standard_output_takes_the_picture(inputs, tmp_path):
    picture = tmp_path / "stdout.jpg"
    with open(picture, "wb") as stream:
        saved = os.dup(1)
        os.dup2(stream.fileno(), 1)
        try:
            dravik.convert(inputs[3], "-")
        finally:
            os.dup2(saved, 1)
            os.close(saved)
    dravik.convert(inputs[3], tmp_path / "file.jpg")
    assert picture.read_bytes() == (tmp_path / "file.jpg").read_bytes()


def test_threads_converting_at_once_write_what_one_writes(inputs, tmp_path):
    expected = {}
    for path in inputs:
        dravik.convert(path, tmp_path / f"{path.stem}.jpg")
        expected[path.stem] = (tmp_path / f"{path.stem}.jpg").read_bytes()
    failures = []

    def work(worker):
        folder = tmp_path / f"worker-{worker}"
        folder.mkdir()
        for round_ in range(3):
            for path in inputs:
                output = folder / f"{path.stem}-{round_}.jpg"
                dravik.convert(path, output, threads=2)
                if output.read_bytes() != expected[path.stem]:
                    failures.append(output)

    run_at_once(work, 8)
    assert not failures


def test_calls_at_once_into_one_name_leave_one_whole_picture(inputs, tmp_path):
    # Calls committed in one group may replace one target in turn: the last
    # leaves a whole picture, and none leaves a temporary beside it.
    expected = tmp_path / "expected.jpg"
    dravik.convert(inputs[3], expected)
    target = tmp_path / "shared" / "picture.jpg"
    target.parent.mkdir()
    run_at_once(lambda _: [dravik.convert(inputs[3], target, threads=1) for _ in range(20)], 8)
    assert target.read_bytes() == expected.read_bytes()
    assert os.listdir(target.parent) == ["picture.jpg"]
