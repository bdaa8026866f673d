"""Import, module frame and the argument conversion rules."""

import shutil
import subprocess

import pytest

import _sontix as sx
from child_process import run_child


def test_a_second_import_does_not_register_again():
    # The module is initialised once per process: imported again after it
    # left sys.modules, it is made from the first import's names, with the
    # very same classes and functions. Running the registration again would
    # create new ones, or fail the import, as pybind11 refuses to register a
    # C++ type twice.
    out = run_child("""
        import importlib
        import sys

        import _sontix as first

        assert importlib.import_module("_sontix") is first
        names = {k: v for k, v in vars(first).items() if not k.startswith("__")}
        del sys.modules["_sontix"]
        second = importlib.import_module("_sontix")
        again = {k: v for k, v in vars(second).items() if not k.startswith("__")}
        print(second is first, list(again) == list(names), all(again[k] is v for k, v in names.items()))
        print(type(second.make_grid_graph(2, 2)) is first.Graph, second.__doc__ == first.__doc__)
    """)
    assert out.split() == ["False", "True", "True", "True", "True"]


def _other_pythons():
    """CPython interpreters of other minor versions that run, found by name on PATH."""
    found = []
    for minor in range(8, 20):
        path = shutil.which(f"python3.{minor}") if minor != 13 else None
        if path and subprocess.run([path, "-c", "pass"], capture_output=True).returncode == 0:
            found.append(path)
    return found


@pytest.mark.skipif(not _other_pythons(), reason="no other CPython on this machine")
def test_other_interpreter_versions_are_refused(tmp_path):
    shutil.copy(sx.__file__, tmp_path / "_sontix.so")
    python = _other_pythons()[0]
    result = subprocess.run(
        # Lazy binding: the entry point's version check runs before any symbol
        # of the other interpreter's API is needed.
        [python, "-c", "import os, sys; sys.setdlopenflags(os.RTLD_LAZY); import _sontix"],
        cwd=tmp_path,
        capture_output=True,
        text=True,
    )
    assert result.returncode != 0
    version = subprocess.run(
        [python, "-c", "import sys; print(sys.version)"], capture_output=True, text=True
    ).stdout.strip()
    expected = (
        "ImportError: Python version mismatch: module was compiled for Python 3.13, "
        f"but the interpreter version is incompatible: {version}."
    )
    assert expected in result.stderr


@pytest.mark.parametrize(
    "rows",
    [3.0, -1, 2**32, "3", None],
)
def test_unsigned_parameters_refuse_floats_negatives_and_overflow(rows):
    with pytest.raises(TypeError, match=r"make_grid_graph\(\): incompatible function arguments"):
        sx.make_grid_graph(rows, 2)


def test_integer_conversions_accept_bool_and_numpy_integers():
    import numpy as np

    assert sx.make_grid_graph(True, np.int64(3)).node_count == 3
    assert sx.make_random_graph(5, 6, 1, 2).edge_count == 12  # ints accepted as floats
    with pytest.raises(TypeError):
        sx.make_random_graph(5, 6, "1.0", 2.0)


def test_keyword_arguments_and_defaults():
    a = sx.make_random_graph(10, 20)
    b = sx.make_random_graph(n=10, m=20, min_w=1.0, max_w=100.0, seed=42)
    assert repr(a) == repr(b) == "Graph(nodes=10, edges=40)"
