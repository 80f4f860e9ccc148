"""What the tests of the module dravik share: the converter built beside it."""

import json
import os
import subprocess
import threading

import pytest

CONVERTER = os.environ["DRAVIK_CONVERT"]


def converter_info(path):
    """The --info line of dravik-convert for path, as a dict."""
    done = subprocess.run([CONVERTER, "--info", "--", path], capture_output=True, check=True)
    return json.loads(done.stdout)


@pytest.fixture(name="converter")
def converter_fixture():
    return CONVERTER


def run_at_once(work, count):
    """Runs work(0) to work(count - 1) on threads of their own, all at once."""
    workers = [threading.Thread(target=work, args=(index,)) for index in range(count)]
    for worker in workers:
        worker.start()
    for worker in workers:
        worker.join()
