// What python/cast.h declares and leaves to this file: the entry arrays of
// Graph(offsets, targets, weights) (load_entry_array, and the node ids of
// NodeIdArray and the weights of WeightArray, each entry by the rule of a
// single value, a masked entry refused), the conversions of file paths and
// edge predicates, the kinds no float takes (refused_as_real) and the type a
// float parameter last took (remember_real_type), short_repr, and what import
// installs: the interrupt check, the guard of pybind11's instance base and
// the translation of messages that are not UTF-8.
#include "python/cast.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <string_view>
#include <utility>

#include "core/binary_io.h"
#include "core/float_options.h"
#include "core/interrupt.h"

namespace sontix::python {
// The position of the first masked entry of a NumPy masked array (np.ma),
// or -1 (no masked entry, or any other object).
py::ssize_t first_masked(py::handle src);
}  // namespace sontix::python

namespace pybind11::detail {

// A list or tuple (or an object of a subclass of either) is kept for its
// items (unless its first item is a list, a tuple or an array); anything
// else goes through NumPy.
// What NumPy cannot make an array of, or makes an array of text, dates or
// objects of other than one dimension from ("abc", None), fails the
// argument (TypeError); an exception that is no such refusal (Ctrl-C's
// KeyboardInterrupt, MemoryError, an object's own) reaches the caller.
bool load_entry_array(handle src, sontix::python::EntryArray& out) {
    auto& api = npy_api::get();
    if (PyList_Check(src.ptr()) || PyTuple_Check(src.ptr())) {
        // A list of lists is a table, which NumPy makes an array of more
        // dimensions of (or none, if ragged).
        PyObject* first =
            PySequence_Fast_GET_SIZE(src.ptr()) == 0 ? nullptr : PySequence_Fast_GET_ITEM(src.ptr(), 0);
        if (first == nullptr || !(PyList_Check(first) || PyTuple_Check(first) ||
                                  (api.PyArray_Check_(first) && array_proxy(first)->nd > 0))) {
            out.items = reinterpret_borrow<object>(src);
            return true;
        }
    }
    out.masked = sontix::python::first_masked(src);
    auto arr = reinterpret_steal<array>(
        api.PyArray_FromAny_(src.ptr(), nullptr, 0, 0, npy_api::NPY_ARRAY_ENSUREARRAY_, nullptr));
    if (!arr) {
        if (!PyErr_ExceptionMatches(PyExc_TypeError) && !PyErr_ExceptionMatches(PyExc_ValueError))
            throw error_already_set();
        PyErr_Clear();
        return false;
    }
    // Entries are read as native numbers: other byte orders ('>u4' on this
    // machine) are converted to the native one first.
    if (!arr.dtype().attr("isnative").cast<bool>())
        arr = reinterpret_steal<array>(arr.attr("astype")(arr.dtype().attr("newbyteorder")("=")).release());
    const char kind = arr.dtype().kind();
    const bool numeric = std::string_view("biufc").find(kind) != std::string_view::npos;
    if (arr.ndim() != 1 && !numeric && !(kind == 'O' && arr.ndim() > 1)) return false;
    out.array = std::move(arr);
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

// The arrays of Graph(offsets, targets, weights).

namespace {

// NumPy's types that decide what a NumPy object stands for.
struct NumpyTypes {
    PyObject* ndarray = nullptr;
    PyObject* generic = nullptr;
    PyObject* complexfloating = nullptr;
    PyObject* flexible = nullptr;  // str_, bytes_ and void
    PyObject* datetime64 = nullptr;
    PyObject* timedelta64 = nullptr;
};

// The module `name` if it is loaded, else null; never imports it.
py::object loaded_module(const char* name) {
    PyObject* module = PyImport_GetModule(py::str(name).ptr());
    if (module == nullptr && PyErr_Occurred()) throw py::error_already_set();
    auto loaded = py::reinterpret_steal<py::object>(module);
    // None in sys.modules keeps a module from being imported.
    return loaded.is_none() ? py::object() : loaded;
}

// NumPy's types, or null while NumPy is not loaded (no NumPy object exists
// then). Looked up once and kept for the life of the process.
const NumpyTypes* numpy_types() {
    static NumpyTypes types;
    if (types.ndarray != nullptr) return &types;
    const py::object numpy = loaded_module("numpy");
    if (!numpy) return nullptr;
    NumpyTypes found;
    for (auto [field, name] : {std::pair{&found.generic, "generic"},
                               {&found.complexfloating, "complexfloating"},
                               {&found.flexible, "flexible"},
                               {&found.datetime64, "datetime64"},
                               {&found.timedelta64, "timedelta64"},
                               {&found.ndarray, "ndarray"}})
        *field = py::object(numpy.attr(name)).release().ptr();
    types = found;
    return &types;
}

bool is_a(PyObject* object, PyObject* type) {
    return PyObject_TypeCheck(object, reinterpret_cast<PyTypeObject*>(type)) != 0;
}

// An ndarray's dimensions and kind of entries.
std::pair<py::ssize_t, char> dimensions_and_kind(PyObject* array) {
    const auto a = py::reinterpret_borrow<py::array>(array);
    return {a.ndim(), a.dtype().kind()};
}

constexpr const char* NODE_ID = "a node id (an int, or a float of whole value)";
constexpr const char* REAL_NUMBER = "a real number";

std::string entry_name(const char* name, size_t i) {
    return std::string(name) + "[" + std::to_string(i) + "]";
}

[[noreturn]] void wrong_kind(const char* name, size_t i, py::handle entry, const char* expected) {
    throw py::type_error(entry_name(name, i) + " = " + short_repr(entry ? entry : py::none()) + " is not " +
                         expected);
}

// Entry 0 of an array whose kind of entries no entry may have; an array
// without entries has none to refuse.
void refuse_kind(const py::array& array, const char* name, const char* expected) {
    if (array.shape(0) == 0) return;
    const auto first = py::reinterpret_steal<py::object>(PySequence_GetItem(array.ptr(), 0));
    if (!first) throw py::error_already_set();
    wrong_kind(name, 0, first, expected);
}

[[noreturn]] void bad_id(const char* name, size_t i, const std::string& value) {
    throw std::invalid_argument(entry_name(name, i) + " = " + value +
                                " is not a valid 32-bit unsigned integer");
}

std::string float_text(double x) { return number_text(x); }
// The shortest text that reads back as `x`, as NumPy writes a long double.
std::string float_text(long double x) {
    const auto narrow = static_cast<double>(x);
    if (std::isnan(x) || static_cast<long double>(narrow) == x) return number_text(narrow);
    char text[64];
    for (int digits = 17;; ++digits) {
        std::snprintf(text, sizeof text, "%.*Lg", digits, x);
        if (digits >= 21 || std::strtold(text, nullptr) == x) return text;
    }
}

[[noreturn]] void masked_entry(const char* name, py::ssize_t i) {
    throw std::invalid_argument(entry_name(name, static_cast<size_t>(i)) + " is masked");
}

// An entry that is itself masked (np.ma.masked in a list) has no value.
void refuse_masked(PyObject* item, const char* name, size_t i) {
    const NumpyTypes* numpy = numpy_types();
    if (numpy != nullptr && is_a(item, numpy->ndarray) && first_masked(item) >= 0)
        masked_entry(name, static_cast<py::ssize_t>(i));
}

// An id whose value is exact in T.
template <class T>
uint32_t checked_id(T x, const char* name, size_t i) {
    if constexpr (std::is_floating_point_v<T>) {
        // Compared in double at least (no float holds 2^32 - 1). NaN fails
        // every comparison, so it is refused here too.
        const std::conditional_t<std::is_same_v<T, float>, double, T> wide = x;
        if (!(wide >= 0 && wide <= 4294967295.0) || std::trunc(wide) != wide)
            bad_id(name, i, float_text(wide));
    } else if constexpr (std::is_signed_v<T>) {
        if (x < 0 || static_cast<uint64_t>(x) > 0xFFFFFFFFull) bad_id(name, i, std::to_string(x));
    } else {
        if (static_cast<uint64_t>(x) > 0xFFFFFFFFull) bad_id(name, i, std::to_string(x));
    }
    return static_cast<uint32_t>(x);
}

// The id an object stands for, by the rule of a single id parameter (what
// Python takes as an index, as index_caster takes it) or a float of whole
// value, decided on its exact value; entry `i` of `name` in messages. A
// NumPy scalar goes by its kind, a long double checked in long double, and
// a 0-d array by its one entry. Runs the object's own __index__, whose
// exception reaches the caller.
uint32_t object_id(PyObject* item, const char* name, size_t i) {
    // NumPy's integer scalars, and its floats of at most a double's width.
    static KnownType index_scalar, float_scalar;
    if (item == nullptr) wrong_kind(name, i, py::none(), NODE_ID);  // an empty slot reads as None
    if (PyFloat_Check(item)) return checked_id(PyFloat_AS_DOUBLE(item), name, i);
    py::object index;
    if (float_scalar.is(item)) {
        const double x = PyFloat_AsDouble(item);
        if (x == -1.0 && PyErr_Occurred()) throw py::error_already_set();
        return checked_id(x, name, i);
    }
    if (!PyLong_Check(item)) {
        if (!index_scalar.is(item)) {  // else known to be a NumPy integer
            if (registered_instance(item)) wrong_kind(name, i, item, NODE_ID);
            refuse_masked(item, name, i);
            if (const NumpyTypes* numpy = numpy_types()) {
                if (is_a(item, numpy->ndarray)) {
                    const auto [ndim, kind] = dimensions_and_kind(item);
                    if (ndim != 0 || (kind != 'i' && kind != 'u' && kind != 'f'))
                        wrong_kind(name, i, item, NODE_ID);
                    const auto scalar =
                        py::reinterpret_steal<py::object>(PyObject_GetItem(item, py::tuple().ptr()));
                    if (!scalar) throw py::error_already_set();
                    return object_id(scalar.ptr(), name, i);
                }
                if (is_a(item, numpy->generic)) {
                    const auto type = py::reinterpret_steal<py::dtype>(
                        py::detail::npy_api::get().PyArray_DescrFromScalar_(item));
                    if (!type) throw py::error_already_set();
                    if (type.kind() == 'f') {
                        if (type.itemsize() == sizeof(long double) && sizeof(long double) != sizeof(double)) {
                            const auto value =
                                py::reinterpret_steal<py::array>(py::detail::npy_api::get().PyArray_FromAny_(
                                    item, nullptr, 0, 0, py::detail::npy_api::NPY_ARRAY_ENSUREARRAY_,
                                    nullptr));
                            if (!value) throw py::error_already_set();
                            long double x;
                            std::memcpy(&x, value.data(), sizeof x);
                            return checked_id(x, name, i);
                        }
                        const double x = PyFloat_AsDouble(item);  // float16 and float32 hold no more
                        if (x == -1.0 && PyErr_Occurred()) throw py::error_already_set();
                        float_scalar.remember(item);
                        return checked_id(x, name, i);
                    }
                    if (type.kind() != 'i' && type.kind() != 'u') wrong_kind(name, i, item, NODE_ID);
                    index_scalar.remember(item);
                }
            }
            if (!PyIndex_Check(item)) wrong_kind(name, i, item, NODE_ID);
        }
        index = py::reinterpret_steal<py::object>(PyNumber_Index(item));
        if (!index) throw py::error_already_set();
        item = index.ptr();
    }
    py::detail::make_caster<uint32_t> id;
    if (!id.load(item, false)) bad_id(name, i, short_repr(item));
    return py::detail::cast_op<uint32_t>(id);
}

// The weight an object stands for, by the rule of a single float parameter.
double object_weight(PyObject* item, const char* name, size_t i) {
    py::detail::make_caster<double> real;
    if (item != nullptr) refuse_masked(item, name, i);
    if (item == nullptr || !real.load(item, true)) wrong_kind(name, i, item, REAL_NUMBER);
    return py::detail::cast_op<double>(real);
}

// Exact ints and floats convert without running Python code: the fast paths.
bool small_int(PyObject* item, Py_ssize_t& value) {
    if (!PyLong_CheckExact(item)) return false;
    const auto* number = reinterpret_cast<PyLongObject*>(item);
    if (!PyUnstable_Long_IsCompact(number)) return false;
    value = PyUnstable_Long_CompactValue(number);
    return true;
}

bool fast_id(PyObject* item, uint32_t& id) {
    Py_ssize_t value = 0;
    if (item != nullptr && small_int(item, value) && value >= 0 &&
        static_cast<uint64_t>(value) <= 0xFFFFFFFFull) {
        id = static_cast<uint32_t>(value);
        return true;
    }
    return false;
}

bool fast_weight(PyObject* item, double& weight) {
    if (item == nullptr) return false;
    if (PyFloat_CheckExact(item)) {
        weight = PyFloat_AS_DOUBLE(item);
        return true;
    }
    Py_ssize_t value = 0;
    if (!small_int(item, value)) return false;
    weight = static_cast<double>(value);
    return true;
}

// The entries of a list, a tuple or an object array, each read afresh: the
// Python code that converting an entry may run (its own __index__ or
// __float__, a signal handler) can change the list or resize the array, so
// neither its length nor a pointer into it is kept across that code.
class Entries {
public:
    explicit Entries(const EntryArray& a) : object_(a.items ? a.items.ptr() : a.array.ptr()) {}

    size_t size() const {
        if (PyList_Check(object_)) return static_cast<size_t>(PyList_GET_SIZE(object_));
        if (PyTuple_Check(object_)) return static_cast<size_t>(PyTuple_GET_SIZE(object_));
        const auto* array = py::detail::array_proxy(object_);
        return array->nd < 1 ? 0 : static_cast<size_t>(array->dimensions[0]);
    }

    // Borrowed: valid until Python code runs. Null for an empty slot.
    PyObject* operator[](size_t i) const {
        if (PyList_Check(object_)) return PyList_GET_ITEM(object_, static_cast<Py_ssize_t>(i));
        if (PyTuple_Check(object_)) return PyTuple_GET_ITEM(object_, static_cast<Py_ssize_t>(i));
        const auto* array = py::detail::array_proxy(object_);
        PyObject* item = nullptr;
        std::memcpy(&item, array->data + static_cast<py::ssize_t>(i) * array->strides[0], sizeof item);
        return item;
    }

private:
    PyObject* object_;
};

// Converts every entry, by fast(item, value) where it applies and otherwise
// by slow(item, position) with the item held, since its own code may drop
// it from the list.
template <class T, class Fast, class Slow>
void convert_entries(const EntryArray& a, std::vector<T>& out, Fast&& fast, Slow&& slow) {
    const Entries entries(a);
    out.clear();
    out.reserve(entries.size());
    for (size_t i = 0;; ++i) {
        check_interrupt_at(i);
        if (i >= entries.size()) break;
        PyObject* item = entries[i];
        T value;
        if (!fast(item, value)) {
            const auto held = py::reinterpret_borrow<py::object>(item);
            value = slow(item, i);
        }
        out.push_back(value);
    }
}

// What a copy reads of a one-dimensional NumPy array: its buffer, as it was
// when the copy started. The copies check for an interrupt between slices,
// and the check may run a signal handler that changes the array in place
// (ndarray.resize with refcheck=False moves or frees its buffer; assigning
// its shape, strides or dtype reads the buffer otherwise): the copy then
// stops with ValueError "<name> changed while it was read".
class ArraySource {
public:
    ArraySource(const py::array& a, const char* name)
        : array_(a.ptr()),
          name_(name),
          data_(static_cast<const char*>(a.data())),
          length_(a.shape(0)),
          stride_(a.strides(0)),
          descr_(py::detail::array_proxy(array_)->descr) {}

    const char* data() const { return data_; }
    size_t length() const { return static_cast<size_t>(length_); }
    py::ssize_t stride() const { return stride_; }

    void operator()() const {
        const auto* now = py::detail::array_proxy(array_);
        if (now->data != data_ || now->nd != 1 || now->dimensions[0] != length_ ||
            now->strides[0] != stride_ || now->descr != descr_)
            throw std::invalid_argument(std::string(name_) + " changed while it was read");
    }

private:
    PyObject* array_;
    const char* name_;
    const char* data_;
    py::ssize_t length_, stride_;
    PyObject* descr_;
};

template <class T>
void copy_ids(const py::array& a, const char* name, std::vector<uint32_t>& out) {
    const ArraySource source(a, name);
    const size_t n = source.length();
    out.resize(n);
    if constexpr (std::is_same_v<T, uint32_t>) {
        // Every value fits: one block copy when the entries are contiguous.
        if (source.stride() == static_cast<py::ssize_t>(sizeof(T))) {
            copy_in_slices(source.data(), n * sizeof(T), reinterpret_cast<char*>(out.data()), source);
            return;
        }
    }
    copy_strided<T>(
        source.data(), source.stride(), n, out.data(),
        [name](T x, size_t i) { return checked_id(x, name, i); }, source);
}

py::array as_float64(const py::array& a) {
    return py::reinterpret_steal<py::array>(a.attr("astype")("float64").release());
}

}  // namespace

bool refused_as_real(PyObject* object) {
    if (PyComplex_Check(object) || PyUnicode_Check(object) || PyBytes_Check(object)) return true;
    const NumpyTypes* numpy = numpy_types();
    if (numpy != nullptr) {
        if (is_a(object, numpy->ndarray)) {
            // A 0-d array stands for its entry; a masked one has none.
            const auto [ndim, kind] = dimensions_and_kind(object);
            return ndim != 0 || (kind != 'b' && kind != 'i' && kind != 'u' && kind != 'f') ||
                   first_masked(object) >= 0;
        }
        if (is_a(object, numpy->complexfloating) || is_a(object, numpy->flexible) ||
            is_a(object, numpy->datetime64) || is_a(object, numpy->timedelta64))
            return true;
    }
    return false;
}

void remember_real_type(PyObject* object) {
    const NumpyTypes* numpy = numpy_types();
    if (numpy == nullptr || !is_a(object, numpy->ndarray)) real_type_taken.remember(object);
}

py::ssize_t first_masked(py::handle src) {
    const py::object ma = loaded_module("numpy.ma");
    if (!ma || !py::isinstance(src, ma.attr("MaskedArray"))) return -1;
    const py::array hits = py::module_::import("numpy").attr("flatnonzero")(ma.attr("getmaskarray")(src));
    return hits.size() == 0 ? -1 : py::cast<py::ssize_t>(hits.attr("__getitem__")(0));
}

// A character that is not UTF-8, from a __repr__ of its own, shows as a
// backslash escape. A repr that fails (a list nested too deep for it, a
// __repr__ that raises) shows as pybind11 shows one in its own messages, so
// that the message still reports what was wrong with the value; an
// interruption goes on.
std::string short_repr(py::handle value) {
    py::object text;
    try {
        text = py::repr(value);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        return "<repr raised Error>";
    }
    if (py::len(text) > 80) text = py::str("{:.77}...").format(text);
    const py::bytes utf8 =
        py::reinterpret_steal<py::bytes>(PyUnicode_AsEncodedString(text.ptr(), "utf-8", "backslashreplace"));
    if (!utf8) throw py::error_already_set();
    return utf8;
}

void NodeIdArray::to_ids(const char* name, std::vector<uint32_t>& out) const {
    if (masked >= 0) masked_entry(name, masked);
    const char kind = items ? 'O' : array.dtype().kind();
    if (kind == 'O')
        return convert_entries(*this, out, fast_id,
                               [name](PyObject* item, size_t i) { return object_id(item, name, i); });
    const auto size = static_cast<size_t>(array.itemsize());
    if (kind == 'u' && size == 1) return copy_ids<uint8_t>(array, name, out);
    if (kind == 'u' && size == 2) return copy_ids<uint16_t>(array, name, out);
    if (kind == 'u' && size == 4) return copy_ids<uint32_t>(array, name, out);
    if (kind == 'u' && size == 8) return copy_ids<uint64_t>(array, name, out);
    if (kind == 'i' && size == 1) return copy_ids<int8_t>(array, name, out);
    if (kind == 'i' && size == 2) return copy_ids<int16_t>(array, name, out);
    if (kind == 'i' && size == 4) return copy_ids<int32_t>(array, name, out);
    if (kind == 'i' && size == 8) return copy_ids<int64_t>(array, name, out);
    if (kind == 'f' && size == 4) return copy_ids<float>(array, name, out);
    if (kind == 'f' && size == 8) return copy_ids<double>(array, name, out);
    if (kind == 'f' && size == sizeof(long double)) return copy_ids<long double>(array, name, out);
    // float16: float64 holds each value exactly.
    if (kind == 'f') return copy_ids<double>(as_float64(array), name, out);
    out.clear();
    refuse_kind(array, name, NODE_ID);
}

void WeightArray::to_weights(const char* name, std::vector<double>& out) const {
    if (masked >= 0) masked_entry(name, masked);
    const char kind = items ? 'O' : array.dtype().kind();
    if (kind == 'O')
        return convert_entries(*this, out, fast_weight,
                               [name](PyObject* item, size_t i) { return object_weight(item, name, i); });
    out.clear();
    if (kind != 'b' && kind != 'i' && kind != 'u' && kind != 'f')
        return refuse_kind(array, name, REAL_NUMBER);
    // Other widths as NumPy casts them, each value as float() gives it.
    const py::array doubles = kind == 'f' && array.itemsize() == 8 ? array : as_float64(array);
    const ArraySource source(doubles, name);
    const size_t n = source.length();
    out.resize(n);
    if (source.stride() == static_cast<py::ssize_t>(sizeof(double)))
        copy_in_slices(source.data(), n * sizeof(double), reinterpret_cast<char*>(out.data()), source);
    else
        copy_strided<double>(
            source.data(), source.stride(), n, out.data(), [](double x, size_t) { return x; }, source);
}

}  // namespace sontix::python
