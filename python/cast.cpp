// The checked node-id array and the edge predicate conversion of python/cast.h.
#include "python/cast.h"

#include <cmath>
#include <cstring>
#include <exception>
#include <new>
#include <string_view>

#include "core/binary_io.h"
#include "core/float_options.h"
#include "core/interrupt.h"

namespace pybind11::detail {

// Accepts whatever NumPy turns into a numeric array. Integer, bool and float
// arrays are kept as they are (their values are checked later by to_ids);
// other kinds go through NumPy's unsafe cast to float64, and an object that
// NumPy cannot convert fails the argument (TypeError).
bool type_caster<sontix::python::NodeIdArray>::load(handle src, bool /*convert*/) {
    array arr = array::ensure(src);
    if (!arr) return false;
    // Entries are read as native numbers below: other byte orders ('>u4' on
    // this machine) are converted to the native one first.
    if (!arr.dtype().attr("isnative").cast<bool>()) {
        arr = reinterpret_steal<array>(arr.attr("astype")(arr.dtype().attr("newbyteorder")("=")).release());
        if (!arr) return false;
    }
    char kind = arr.dtype().kind();
    // Objects go through their own conversion to float below; a member of
    // one of the module's enumerations converts, but is no id.
    if (kind == 'O')
        for (const handle item : arr.attr("ravel")())
            if (sontix::python::registered_instance(item.ptr())) return false;
    if (kind == 'b' || kind == 'i' || kind == 'u' || (kind == 'f' && arr.itemsize() >= 4)) {
        value.array = std::move(arr);
        return true;
    }
    auto as_double = array_t<double, array::forcecast>::ensure(arr);
    if (!as_double) return false;
    value.array = std::move(as_double);
    return true;
}

bool type_caster<sontix::python::FilePath>::load(handle src, bool /*convert*/) {
    PyObject* obj = src.ptr();
    if (PyByteArray_Check(obj)) {
        value.value.assign(PyByteArray_AS_STRING(obj), static_cast<size_t>(PyByteArray_GET_SIZE(obj)));
        return true;
    }
    // os.fspath: str and bytes as they are, else the type's __fspath__.
    object path;
    if (PyUnicode_Check(obj) || PyBytes_Check(obj)) {
        path = reinterpret_borrow<object>(src);
    } else {
        const int path_like =
            PyObject_HasAttrStringWithError(reinterpret_cast<PyObject*>(Py_TYPE(obj)), "__fspath__");
        if (path_like < 0) throw error_already_set();
        if (path_like == 0) return false;
        path = reinterpret_steal<object>(PyOS_FSPath(obj));
        if (!path) throw error_already_set();
    }
    // os.fsencode: the file system encoding with its error handler
    // (surrogateescape), which turns escaped bytes back into themselves.
    if (PyUnicode_Check(path.ptr())) {
        path = reinterpret_steal<object>(PyUnicode_EncodeFSDefault(path.ptr()));
        if (!path) throw error_already_set();
    }
    char* data = nullptr;
    Py_ssize_t size = 0;
    if (PyBytes_AsStringAndSize(path.ptr(), &data, &size) != 0) throw error_already_set();
    value.value.assign(data, static_cast<size_t>(size));
    return true;
}

namespace {

// A Python callable as an edge predicate. Copies and the destructor take the
// interpreter lock for the reference count (library code may copy or drop a
// predicate on any thread); a call on the thread that holds the lock skips
// the acquisition, which is most of its cost.
class PythonPredicate {
public:
    explicit PythonPredicate(function f) : f_(std::move(f)) {}
    PythonPredicate(const PythonPredicate& other) {
        gil_scoped_acquire gil;
        f_ = other.f_;
    }
    PythonPredicate(PythonPredicate&&) noexcept = default;
    PythonPredicate& operator=(const PythonPredicate&) = delete;
    ~PythonPredicate() {
        if (!f_) return;
        gil_scoped_acquire gil;
        f_ = function();
    }

    bool operator()(uint32_t edge) const {
        if (PyGILState_Check()) return truth(f_(edge));
        gil_scoped_acquire gil;
        return truth(f_(edge));
    }

private:
    // The result's truth value, as `if` and the builtin filter() take it; an
    // exception raised by its __bool__ or __len__ reaches the caller unchanged.
    static bool truth(const object& result) {
        const int value = PyObject_IsTrue(result.ptr());
        if (value < 0) throw error_already_set();
        return value != 0;
    }

    function f_;
};

}  // namespace

bool type_caster<sontix::EdgePredicate>::load(handle src, bool /*convert*/) {
    if (src.is_none()) return false;
    if (const sontix::EdgePredicate* native = sontix::python::native_predicate(src)) {
        value = *native;
        return true;
    }
    if (!PyCallable_Check(src.ptr())) return false;
    value = PythonPredicate(reinterpret_borrow<function>(src));
    return true;
}

}  // namespace pybind11::detail

namespace sontix::python {

namespace {

[[noreturn]] void bad_id(const char* name, size_t i, const std::string& value) {
    throw std::invalid_argument(std::string(name) + "[" + std::to_string(i) + "] = " + value +
                                " is not a valid 32-bit unsigned integer");
}

template <class T>
void copy_ids(const py::array& a, const char* name, std::vector<uint32_t>& out) {
    const auto n = static_cast<size_t>(a.shape(0));
    const auto stride = a.strides(0);
    const char* base = static_cast<const char*>(a.data());
    out.resize(n);
    if constexpr (std::is_same_v<T, uint32_t>) {
        // Every value fits: one block copy when the entries are contiguous.
        if (stride == static_cast<py::ssize_t>(sizeof(T))) {
            copy_in_slices(base, n * sizeof(T), reinterpret_cast<char*>(out.data()));
            return;
        }
    }
    for (size_t i = 0; i < n; ++i) {
        check_interrupt_at(i);
        T x;
        std::memcpy(&x, base + static_cast<py::ssize_t>(i) * stride, sizeof(T));
        if constexpr (std::is_floating_point_v<T>) {
            // NaN fails every comparison, so it is refused here too.
            if (!(x >= 0 && x <= 4294967295.0) || std::trunc(x) != x) bad_id(name, i, number_text(x));
        } else if constexpr (std::is_signed_v<T>) {
            if (x < 0 || static_cast<uint64_t>(x) > 0xFFFFFFFFull) bad_id(name, i, std::to_string(x));
        } else {
            if (static_cast<uint64_t>(x) > 0xFFFFFFFFull) bad_id(name, i, std::to_string(x));
        }
        out[i] = static_cast<uint32_t>(x);
    }
}

// Acts only on a thread attached to the interpreter (one that holds the
// interpreter lock): worker threads have no thread state and return at once.
// A pending signal runs its handler here; an exception it raises
// (KeyboardInterrupt for Ctrl-C) abandons the call.
void python_interrupt_check() {
    if (PyThreadState_GetUnchecked() != nullptr && PyErr_CheckSignals() != 0) throw py::error_already_set();
}

// The Python type pybind11's own translation gives each standard exception.
PyObject* python_type_of(const std::exception& e) {
    if (dynamic_cast<const std::bad_alloc*>(&e)) return PyExc_MemoryError;
    if (dynamic_cast<const std::out_of_range*>(&e)) return PyExc_IndexError;
    if (dynamic_cast<const std::overflow_error*>(&e)) return PyExc_OverflowError;
    if (dynamic_cast<const std::invalid_argument*>(&e) || dynamic_cast<const std::domain_error*>(&e) ||
        dynamic_cast<const std::length_error*>(&e) || dynamic_cast<const std::range_error*>(&e))
        return PyExc_ValueError;
    return PyExc_RuntimeError;
}

// Tried before pybind11's translation; passes on every exception it leaves
// alone (Python's own, pybind11's, and those with a UTF-8 message).
void translate_undecodable_message(std::exception_ptr p) {
    try {
        std::rethrow_exception(p);
    } catch (const py::error_already_set&) {
        throw;
    } catch (const py::builtin_exception&) {
        throw;
    } catch (const std::exception& e) {
        const std::string_view what = e.what();
        if (valid_utf8(what)) throw;
        PyObject* message =
            PyUnicode_DecodeUTF8(what.data(), static_cast<Py_ssize_t>(what.size()), "backslashreplace");
        if (message == nullptr) return;  // the decoder's own error (memory) is set
        PyErr_SetObject(python_type_of(e), message);
        Py_DECREF(message);
    }
}

constexpr const char* PREDICATE_CAPSULE = "sontix.EdgePredicate";

// The built-in function that carries a library predicate: self is a capsule
// owning the predicate, the one argument an edge id.
PyObject* call_native_predicate(PyObject* self, PyObject* arg) {
    auto* predicate = static_cast<EdgePredicate*>(PyCapsule_GetPointer(self, PREDICATE_CAPSULE));
    if (predicate == nullptr) return nullptr;
    try {
        // The id's own __index__ may raise: its exception is the answer.
        py::detail::make_caster<uint32_t> edge;
        if (!edge.load(arg, true)) {
            PyErr_SetString(PyExc_TypeError, "edge id must be an int from 0 to 4294967295");
            return nullptr;
        }
        return py::bool_((*predicate)(py::detail::cast_op<uint32_t>(edge))).release().ptr();
    } catch (py::error_already_set& e) {
        e.restore();
    } catch (const std::exception& e) {
        PyErr_SetString(PyExc_RuntimeError, e.what());
    }
    return nullptr;
}

PyMethodDef native_predicate_def = {"edge_predicate", call_native_predicate, METH_O,
                                    "edge_predicate(edge_id: int) -> bool: True when the edge is kept"};

}  // namespace

py::object predicate_to_python(EdgePredicate predicate) {
    if (!predicate) return py::none();
    auto* owned = new EdgePredicate(std::move(predicate));
    PyObject* capsule = PyCapsule_New(owned, PREDICATE_CAPSULE, [](PyObject* c) {
        delete static_cast<EdgePredicate*>(PyCapsule_GetPointer(c, PREDICATE_CAPSULE));
    });
    if (capsule == nullptr) {
        delete owned;
        throw py::error_already_set();
    }
    PyObject* function = PyCFunction_New(&native_predicate_def, capsule);
    Py_DECREF(capsule);
    if (function == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(function);
}

const EdgePredicate* native_predicate(py::handle h) {
    if (!PyCFunction_Check(h.ptr()) || PyCFunction_GET_FUNCTION(h.ptr()) != call_native_predicate)
        return nullptr;
    PyObject* self = PyCFunction_GET_SELF(h.ptr());
    if (self == nullptr || !PyCapsule_IsValid(self, PREDICATE_CAPSULE)) return nullptr;
    return static_cast<const EdgePredicate*>(PyCapsule_GetPointer(self, PREDICATE_CAPSULE));
}

namespace {

newfunc instance_base_new = nullptr;

// The tp_new of pybind11's base of every class, with what it throws raised as
// a Python exception: asked for an instance of the base itself it throws a
// C++ exception out of a C slot, which ends the process. Pickle protocols 0
// and 1 do just that for every object of the module (copyreg's _reduce_ex
// calls the first base that is not a Python class, here that base), and so
// does calling the base, or a Python subclass of it, directly.
PyObject* guarded_instance_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    try {
        return instance_base_new(type, args, kwargs);
    } catch (const std::bad_alloc&) {
        return PyErr_NoMemory();
    } catch (const std::exception& e) {
        PyErr_SetString(PyExc_TypeError, e.what());
    } catch (...) {
        PyErr_SetString(PyExc_TypeError, "cannot create an instance of this type");
    }
    return nullptr;
}

// `__class__` of every object of the module: read as object's, never
// assigned. The classes share one memory layout, so object's own setter lets
// an object become one of another class, whose methods then take the value
// inside for one of theirs and read or free memory that is not theirs.
PyObject* class_of(PyObject* self, void*) { return Py_NewRef(reinterpret_cast<PyObject*>(Py_TYPE(self))); }

int refuse_class_assignment(PyObject* self, PyObject*, void*) {
    PyErr_Format(PyExc_TypeError,
                 "__class__ of a %s object cannot be assigned: it holds the value of its own class",
                 Py_TYPE(self)->tp_name);
    return -1;
}

PyGetSetDef class_getset = {"__class__", class_of, refuse_class_assignment, "the object's class", nullptr};

}  // namespace

void install_instance_base_guard() {
    auto* base = reinterpret_cast<PyTypeObject*>(py::detail::get_internals().instance_base);
    if (base->tp_new == guarded_instance_new) return;
    instance_base_new = base->tp_new;
    base->tp_new = guarded_instance_new;
    // Into the base's dictionary itself: setting the attribute on the type
    // would assign the type's own class.
    py::object descriptor = py::reinterpret_steal<py::object>(PyDescr_NewGetSet(base, &class_getset));
    if (!descriptor || PyDict_SetItemString(base->tp_dict, "__class__", descriptor.ptr()) != 0)
        throw py::error_already_set();
    PyType_Modified(base);
}

void install_interrupt_check() { set_interrupt_check(&python_interrupt_check); }

void install_exception_translator() {
    py::register_local_exception_translator(&translate_undecodable_message);
}

void NodeIdArray::to_ids(const char* name, std::vector<uint32_t>& out) const {
    const char kind = array.dtype().kind();
    const auto size = array.itemsize();
    if (kind == 'b' || (kind == 'u' && size == 1)) return copy_ids<uint8_t>(array, name, out);
    if (kind == 'u' && size == 2) return copy_ids<uint16_t>(array, name, out);
    if (kind == 'u' && size == 4) return copy_ids<uint32_t>(array, name, out);
    if (kind == 'u' && size == 8) return copy_ids<uint64_t>(array, name, out);
    if (kind == 'i' && size == 1) return copy_ids<int8_t>(array, name, out);
    if (kind == 'i' && size == 2) return copy_ids<int16_t>(array, name, out);
    if (kind == 'i' && size == 4) return copy_ids<int32_t>(array, name, out);
    if (kind == 'i' && size == 8) return copy_ids<int64_t>(array, name, out);
    if (kind == 'f' && size == 4) return copy_ids<float>(array, name, out);
    if (kind == 'f' && size == 8) return copy_ids<double>(array, name, out);
    // long double and other widths: through float64, which holds every valid id exactly.
    py::array_t<double, py::array::forcecast> as_double(array);
    return copy_ids<double>(as_double, name, out);
}

}  // namespace sontix::python
