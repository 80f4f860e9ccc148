"""What glue such as Dask needs of the module's functions."""

import inspect
import pickle

import pytest

import dravik


@pytest.mark.parametrize("function, parameters", [
    (dravik.cells, "(source, *, threads=0)"),
    (dravik.info, "(source, *, threads=0)"),
    (dravik.convert, "(input, output, *, format=None, cells=False, threads=0)"),
    (dravik.convert_many, "(inputs, out_dir, *, format=None, cells=False, keep_paths=False, existing='replace', "
                          "threads=0)"),
])
def test_functions_pickle_by_name_and_show_their_signature(function, parameters):
    # Dask and multiprocessing send a function to a worker pickled.
    assert pickle.loads(pickle.dumps(function)) is function
    assert str(inspect.signature(function)) == parameters
    assert function.__module__ == "dravik"
    assert function.__doc__.strip()
