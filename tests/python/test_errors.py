"""The errno of an OSError is the one the system gave the converter, whatever
the message says around it, and the message is the converter's own."""

import errno
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import threading

import pytest

import dravik
from conftest import CONVERTER


def feed_fifo(path, data):
    """Makes path a FIFO that a thread fills with data once it is opened."""
    os.mkfifo(path)

    def write():
        with open(path, "wb") as stream:
            stream.write(data)

    threading.Thread(target=write, daemon=True).start()


# What is called in tmp_path (holding input.bin, a folder and a file), the
# OSError's class and errno, and the converter's arguments for the same.
CASES = [
    ("missing input", lambda: dravik.cells("missing.bin"), FileNotFoundError, errno.ENOENT,
     ["missing.bin", "out.jpg"]),
    ("missing folder", lambda: dravik.convert("input.bin", "nowhere/out.jpg"), FileNotFoundError, errno.ENOENT,
     ["input.bin", "nowhere/out.jpg"]),
    ("folder as input", lambda: dravik.info("folder"), OSError, None, ["folder", "out.jpg"]),
    ("folder as output", lambda: dravik.convert("input.bin", "folder"), IsADirectoryError, errno.EISDIR,
     ["input.bin", "folder"]),
    ("file as out_dir", lambda: dravik.convert_many(["input.bin"], "file/pictures"), NotADirectoryError,
     errno.ENOTDIR, ["-o", "file/pictures", "input.bin"]),
    ("no space", lambda: dravik.convert("input.bin", "/dev/full"), OSError, errno.ENOSPC,
     ["input.bin", "/dev/full"]),
]


@pytest.mark.parametrize("what, call, kind, number, arguments", CASES, ids=[case[0] for case in CASES])
def test_the_errno_is_the_systems_and_the_message_the_converters(tmp_path, monkeypatch, what, call, kind, number,
                                                                 arguments):
    if "/dev/full" in arguments and not os.path.exists("/dev/full"):
        pytest.skip("no /dev/full here")
    monkeypatch.chdir(tmp_path)
    (tmp_path / "input.bin").write_bytes(b"some bytes")
    (tmp_path / "folder").mkdir()
    (tmp_path / "file").write_bytes(b"a file")
    with pytest.raises(kind) as raised:
        call()
    assert raised.value.errno == number, what
    done = subprocess.run([CONVERTER, *arguments], capture_output=True, text=True, check=False)
    assert done.stderr.splitlines()[0] == f"dravik-convert: {raised.value.strerror}"
    assert (tmp_path / "input.bin").read_bytes() == b"some bytes"


def test_the_errno_of_a_pipes_copy_is_carried(tmp_path, monkeypatch):
    # "... No such file or directory for its copy in "<folder>"." ends with
    # the folder, not the system's words.
    monkeypatch.setenv("TMPDIR", str(tmp_path / "missing"))
    feed_fifo(tmp_path / "pipe", b"abc" * 1000)
    with pytest.raises(FileNotFoundError) as raised:
        dravik.cells(tmp_path / "pipe")
    assert raised.value.errno == errno.ENOENT
    assert raised.value.strerror.endswith(f"for its copy in \"{tmp_path / 'missing'}\".")


STRANGER = """
import errno, sys, dravik
for call in (lambda: dravik.cells(sys.argv[1]), lambda: dravik.convert(sys.argv[2], sys.argv[3])):
    try:
        call()
    except PermissionError as error:
        assert error.errno == errno.EACCES, error
        print(error.strerror)
"""


def test_a_file_or_folder_without_permission_raises_permissionerror():
    # A folder that a stranger may walk into, unlike pytest's own.
    with tempfile.TemporaryDirectory() as folder:
        os.chmod(folder, 0o755)
        permissions_of_a_stranger(pathlib.Path(folder))


def permissions_of_a_stranger(tmp_path):
    (tmp_path / "locked.bin").write_bytes(b"abc")
    (tmp_path / "locked.bin").chmod(0)
    (tmp_path / "closed").mkdir(mode=0o555)
    (tmp_path / "input.bin").write_bytes(b"abc")
    command = [sys.executable, "-c", STRANGER, tmp_path / "locked.bin", tmp_path / "input.bin",
               tmp_path / "closed" / "out.jpg"]
    # Root may read and write anything; in a user namespace of its own it is
    # a stranger to the files of the machine.
    if os.geteuid() == 0:
        if not shutil.which("unshare") or subprocess.run(["unshare", "--user", "true"], check=False).returncode:
            pytest.skip("root reads every file, and no user namespace can be made here")
        command = ["unshare", "--user", *command]
    done = subprocess.run(command, capture_output=True, text=True, check=False, env=dict(os.environ))
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines() == [
        f"Cannot open file \"{tmp_path / 'locked.bin'}\". Permission denied.",
        f"Cannot create file \"{tmp_path / 'closed' / 'out.jpg'}\". Permission denied.",
    ]
