"""dravik.info is the converter's --info line."""

import base64
import os
import random

import pytest

import dravik
from conftest import converter_info


@pytest.mark.parametrize("size", [0, 2, 3, 3001, 250_000])
def test_the_fields_are_the_lines(tmp_path, size):
    path = tmp_path / "input.bin"
    path.write_bytes(random.Random(size).randbytes(size))
    expected = converter_info(str(path))
    assert dravik.info(str(path)) == expected
    assert dravik.info(path.read_bytes()) == {**expected, "name": None}


def test_a_name_that_is_no_utf8_comes_back_in_base64(tmp_path):
    name = os.path.join(os.fsdecode(tmp_path), os.fsdecode(b"caf\xe9 \"quoted\"\n.bin"))
    with open(name, "wb") as stream:
        stream.write(b"0123456789" * 100)
    info = dravik.info(name)
    assert info == converter_info(name)
    assert os.fsdecode(base64.b64decode(info["name_base64"])) == name


def test_a_missing_file_raises_with_its_name(tmp_path):
    with pytest.raises(FileNotFoundError) as raised:
        dravik.info(tmp_path / "missing.bin")
    assert raised.value.filename == tmp_path / "missing.bin"
