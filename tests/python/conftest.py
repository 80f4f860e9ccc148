"""What the tests of the module dravik share: the converter built beside it."""

import json
import os
import subprocess

import pytest

CONVERTER = os.environ["DRAVIK_CONVERT"]


def converter_info(path):
    """The --info line of dravik-convert for path, as a dict."""
    done = subprocess.run([CONVERTER, "--info", "--", path], capture_output=True, check=True)
    return json.loads(done.stdout)


@pytest.fixture(name="converter")
def converter_fixture():
    return CONVERTER
