"""The build's check of python/ (cmake/check_registrations.cmake, run before
the module compiles): classes and enums register only through the wrappers of
python/cast.h, which do not compile for a type without its line in
python/initialised.h. Run here on small source folders, and on this tree."""

import os
import re
import shutil
import subprocess

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SCRIPT = os.path.join(ROOT, "cmake", "check_registrations.cmake")
CMAKE = shutil.which("cmake")

pytestmark = pytest.mark.skipif(CMAKE is None, reason="cmake is not on PATH")


def check(root):
    """The check's exit status and its message, run on the folder `root`."""
    proc = subprocess.run([CMAKE, f"-DROOT={root}", "-P", SCRIPT], capture_output=True, text=True)
    return proc.returncode, proc.stderr


# file under python/, its text, whether the check refuses it
CASES = [
    ("things.cpp", 'py::class_<Thing>(m, "Thing").def_readwrite("x", &Thing::x);', True),
    ("things.cpp", 'pybind11::enum_<Kind>(m, "Kind").value("A", Kind::A);', True),
    ("things.cpp", 'py::class_ <Thing, std::shared_ptr<Thing>>(m, "Thing");', True),
    ("things.cpp", 'int unused = 0; py::class_<Thing>(m, "Thing");', True),
    ("things.h", "using ThingClass = py::class_<Thing>;", True),
    ("things.cpp", 'bound_class<Thing>(m, "Thing").def_readonly("x", &Thing::x);', False),
    ("things.cpp", 'bound_enum<Kind>(m, "Kind").value("A", Kind::A);', False),
    ("things.cpp", 'record_class<Options>(m, "Options").def_readwrite("x", &Options::x);', False),
    ("things.cpp", "// registered with py::class_ in the past", False),
    ("cast.h", "template <class T> class bound_class : public py::class_<T> {};", False),
]


@pytest.mark.parametrize("name, text, refused", CASES)
def test_registrations_outside_the_wrappers_are_refused(tmp_path, name, text, refused):
    (tmp_path / "python").mkdir()
    (tmp_path / "python" / name).write_text(f"void register_things(py::module_& m) {{\n    {text}\n}}\n")
    status, message = check(tmp_path)
    assert (status != 0) == refused, message
    if refused:
        assert re.search(rf"python/{name}: [^\n]*(class_|enum_) ?<", message), message
        assert "bound_class, bound_enum or record_class" in message


def test_this_tree_passes():
    status, message = check(ROOT)
    assert status == 0, message
