"""dravik.convert_many converts a list as one dravik-convert batch does: the
same pictures under the same names, and the manifest's record of each input."""

import json
import os
import random
import subprocess
import sys

import pytest

import dravik
from conftest import CONVERTER

# How the module is asked, and what dravik-convert is told for the same.
OPTIONS = [
    ({}, []),
    ({"format": "png"}, ["--format", "png"]),
    ({"format": "png", "cells": True}, ["--format", "png", "--cells"]),
    ({"format": "npy"}, ["--format", "npy"]),
    ({"keep_paths": True}, ["--keep-paths"]),
    ({"threads": 1}, ["-j", "1"]),
]


@pytest.fixture(name="inputs", scope="module")
def inputs_fixture(tmp_path_factory):
    """Files of several sizes, two of one name in two folders, a missing file
    and a folder: names relative to the folder they are in."""
    folder = tmp_path_factory.mktemp("inputs")
    generator = random.Random(8)
    names = []
    for index, size in enumerate([0, 3, 300, 3001, 200_000]):
        names.append(f"a/file-{index}.bin")
        (folder / "a").mkdir(exist_ok=True)
        (folder / names[-1]).write_bytes(generator.randbytes(size))
    (folder / "b").mkdir()
    (folder / "b/file-2.bin").write_bytes(generator.randbytes(99))
    return folder, names[:3] + ["b/file-2.bin", "a/missing.bin", "b"] + names[3:]


def tree(folder):
    """Every file under folder by its relative name, with its bytes."""
    found = {}
    for place, _, files in os.walk(folder):
        for name in files:
            path = os.path.join(place, name)
            with open(path, "rb") as stream:
                found[os.path.relpath(path, folder)] = stream.read()
    return found


def converter_batch(folder, names, out, options):
    """The manifest of dravik-convert -o out over names, run in folder."""
    manifest = folder / f"{out}.jsonl"
    subprocess.run([CONVERTER, *options, "-o", out, "--manifest", manifest, "--", *names], cwd=folder)
    return [json.loads(line) for line in manifest.read_text(encoding="utf-8").splitlines()]


@pytest.mark.parametrize("arguments, options", OPTIONS)
def test_records_and_pictures_are_the_batchs(inputs, monkeypatch, arguments, options):
    folder, names = inputs
    monkeypatch.chdir(folder)
    out = f"ours-{len(os.listdir(folder))}"
    records = dravik.convert_many(names, out, **arguments)
    expected = converter_batch(folder, names, out.replace("ours", "theirs"), options)
    for record in expected:
        record["output"] = record["output"].replace("theirs", "ours")
        record["error"] = record.get("error", "").replace("theirs", "ours") or None
    for record in records:
        record["error"] = record.get("error")
    assert records == expected
    assert [record["status"] for record in records].count("failed") == (2 if arguments.get("keep_paths") else 3)
    assert tree(out) == tree(out.replace("ours", "theirs"))


def test_pictures_that_exist_are_skipped_and_named(inputs, monkeypatch):
    folder, names = inputs
    monkeypatch.chdir(folder)
    dravik.convert_many(names[:2], "kept", format="npy")
    before = tree("kept")
    records = dravik.convert_many(names[:3], "kept", format="npy", existing="skip")
    assert [record["status"] for record in records] == ["skipped", "skipped", "converted"]
    assert records[:2] == converter_batch(folder, names[:2], "kept", ["--format", "npy", "-n"])
    assert {name: tree("kept")[name] for name in before} == before


def test_a_path_like_iterable_is_taken(inputs, tmp_path):
    folder, names = inputs
    records = dravik.convert_many((folder / name for name in names[:2]), tmp_path)
    assert [record["output"] for record in records] == [str(tmp_path / "file-0.jpg"), str(tmp_path / "file-1.jpg")]
    assert dravik.convert_many([], tmp_path / "none") == []


@pytest.mark.parametrize("inputs_given, arguments, kind", [
    (["x.bin"], {"format": "gif"}, ValueError),
    (["x.bin"], {"existing": "never"}, ValueError),
    (["x.bin"], {"threads": -1}, ValueError),
    (["-", "-"], {}, ValueError),
    ([b"x.bin"], {}, TypeError),
    ("x.bin", {"out_dir": 7}, TypeError),
])
def test_bad_arguments_raise_before_anything_is_written(tmp_path, inputs_given, arguments, kind):
    out = arguments.pop("out_dir", tmp_path / "out")
    with pytest.raises(kind):
        dravik.convert_many(inputs_given, out, **arguments)
    assert not (tmp_path / "out").exists()


def test_a_folder_that_cannot_be_made_raises_oserror(tmp_path):
    (tmp_path / "file").write_bytes(b"x")
    with pytest.raises(OSError) as raised:
        dravik.convert_many(["x.bin"], tmp_path / "file" / "out")
    assert "Cannot create folder" in str(raised.value)
    assert (tmp_path / "file").read_bytes() == b"x"


INTERRUPTED = """
import os, signal, sys, threading, time, dravik
names, out = sys.argv[1:-1], sys.argv[-1]
def interrupt():
    while len(os.listdir(out) if os.path.isdir(out) else []) < 20:
        time.sleep(0.001)
    os.kill(os.getpid(), signal.SIGINT)
threading.Thread(target=interrupt, daemon=True).start()
try:
    dravik.convert_many(names, out, threads=2)
except KeyboardInterrupt:
    sys.exit(3)
"""


def test_ctrl_c_stops_the_batch_with_whole_pictures_only(tmp_path):
    generator = random.Random(4)
    names = []
    for index in range(4000):
        names.append(str(tmp_path / f"f{index:04d}.bin"))
        with open(names[-1], "wb") as stream:
            stream.write(generator.randbytes(30_000))
    out = tmp_path / "out"
    done = subprocess.run([sys.executable, "-c", INTERRUPTED, *names, out], timeout=120)
    assert done.returncode == 3
    left = sorted(os.listdir(out))
    assert 20 <= len(left) < len(names), len(left)
    # No temporary is left: every file is the picture of an input, whole.
    assert all(name.endswith(".jpg") and str(tmp_path / name[:-4]) + ".bin" in names for name in left), left[:5]
    subprocess.run([CONVERTER, "-o", tmp_path / "all", "--", *(tmp_path / f"{name[:-4]}.bin" for name in left)],
                   check=True)
    for name in left:
        assert (out / name).read_bytes() == (tmp_path / "all" / name).read_bytes(), name
