// Conversions and checks shared by every subject of the module: the casters
// of every integer and floating-point number (index_caster, real_caster;
// refused_as_real; KnownType, a type kept from one conversion to the next), of
// lists (MemoryError for a length beyond memory), of file paths and of the
// edge predicate as a Python callable; the checked node-id and weight arrays
// of Graph(offsets, targets, weights); node-id checks (IndexError),
// object-pairing checks (ValueError), graph ownership, text fields, repr
// number formatting and the short repr of a value in a message; settable
// records taken by value (copied_at_entry), the registration of classes and
// enums (bound_class, bound_enum, record_class; an enum holds its members
// only), and (through python/initialised.h) the refusal of objects whose
// __init__ never ran; and what import installs: the interrupt check, the
// guard of pybind11's instance base and the translation of messages that are
// not UTF-8.
#pragma once

#include <pybind11/functional.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/binary_io.h"
#include "core/categories.h"
#include "core/graph.h"
#include "core/interrupt.h"

// Numbers from Python, for every integer and floating-point parameter, field
// and element of the module: specialisations of pybind11's casters, which
// the build makes every source of python/ read before anything else
// (CMakeLists.txt), so that no conversion uses pybind11's own.
//
// An integer is what Python itself takes as an index: int (bool too) and any
// object with __index__ (NumPy integers) but a float, converted exactly; a
// value outside the C++ type fails the argument (TypeError). Nothing that
// only __int__ converts (a NumPy float32 1.9, Decimal('-0.5')) is an
// integer. A real number is a float, or in the second (converting) pass of
// overload resolution anything with __float__ or __index__ but a complex, a
// text or a time (refused_as_real). An object of a class of the module (an
// enum member, which has __index__) is neither. A
// conversion that the object's own __index__ or __float__ makes fail raises
// that object's exception, as Python's own functions do, instead of a bare
// "incompatible arguments".
namespace sontix::python {

// Whether `object` belongs to a class registered with pybind11.
inline bool registered_instance(PyObject* object) {
    return PyObject_TypeCheck(
        object, reinterpret_cast<PyTypeObject*>(pybind11::detail::get_internals().instance_base));
}

// Whether `object`, though it has __float__, is of a kind that no float
// takes: a complex (Python's, or NumPy's of any width, whose __float__ drops
// the imaginary part), a str or bytes (NumPy's convert their text), a NumPy
// datetime64 or timedelta64, or a NumPy array other than a 0-d array of
// bools, integers or floats whose entry is not masked. Asks NumPy nothing
// while it is not loaded.
bool refused_as_real(PyObject* object);

// A type that a conversion found to be of one kind, kept so that the next
// object of that type (a list holds one kind of number as a rule) skips the
// lookups. It assumes that a type's number slots (nb_index, nb_float) do not
// change once it is taken: the next object of a Python class that has since
// gained or lost __index__ or __float__ skips the lookups all the same. The
// type is held, so that its address stays its own; it is not copyable, since
// a copy would share the one reference it holds. Read and set with the
// interpreter lock held.
class KnownType {
public:
    KnownType() = default;
    KnownType(const KnownType&) = delete;
    KnownType& operator=(const KnownType&) = delete;

    bool is(PyObject* object) const { return Py_TYPE(object) == type_; }
    void remember(PyObject* object) {
        PyTypeObject* type = Py_TYPE(object);
        Py_INCREF(type);
        Py_XDECREF(type_);
        type_ = type;
    }

private:
    PyTypeObject* type_ = nullptr;
};

// The type of the last object other than a float or an int taken as a real
// number (a NumPy float32, a Decimal), but for NumPy arrays, which are taken
// by their shape: the next object of that type is taken without the checks.
// Set by remember_real_type.
inline KnownType real_type_taken;
void remember_real_type(PyObject* object);

}  // namespace sontix::python

namespace pybind11::detail {

template <class T>
class index_caster {
public:
    PYBIND11_TYPE_CASTER(T, const_name("int"));

    bool load(handle src, bool /*convert*/) {
        PyObject* number = src.ptr();
        if (number == nullptr) return false;
        object index;
        if (!PyLong_Check(number)) {
            // A float is no integer, whatever else its class defines.
            if (PyFloat_Check(number) || !PyIndex_Check(number) ||
                sontix::python::registered_instance(number))
                return false;
            index = reinterpret_steal<object>(PyNumber_Index(number));
            if (!index) throw error_already_set();
            number = index.ptr();
        }
        if constexpr (std::is_unsigned_v<T>) {
            const unsigned long long v = PyLong_AsUnsignedLongLong(number);
            if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
                PyErr_Clear();  // negative or beyond 64 bits
                return false;
            }
            if (v > std::numeric_limits<T>::max()) return false;
            value = static_cast<T>(v);
        } else {
            int overflow = 0;
            const long long v = PyLong_AsLongLongAndOverflow(number, &overflow);
            if (overflow != 0 || (v == -1 && PyErr_Occurred())) {
                PyErr_Clear();
                return false;
            }
            if (v < std::numeric_limits<T>::min() || v > std::numeric_limits<T>::max()) return false;
            value = static_cast<T>(v);
        }
        return true;
    }

    static handle cast(T src, return_value_policy, handle) {
        if constexpr (std::is_unsigned_v<T>)
            return PyLong_FromUnsignedLongLong(src);
        else
            return PyLong_FromLongLong(src);
    }
};

template <class T>
class real_caster {
public:
    PYBIND11_TYPE_CASTER(T, const_name("float"));

    bool load(handle src, bool convert) {
        PyObject* number = src.ptr();
        if (number == nullptr) return false;
        // Exact ints (bools too) convert without further look: no code of theirs runs.
        if (!PyFloat_Check(number) && !(convert && (PyLong_CheckExact(number) || PyBool_Check(number)))) {
            if (!convert) return false;
            if (!sontix::python::real_type_taken.is(number)) {
                if (sontix::python::registered_instance(number) || sontix::python::refused_as_real(number))
                    return false;
                const PyNumberMethods* methods = Py_TYPE(number)->tp_as_number;
                if (methods == nullptr || (methods->nb_float == nullptr && methods->nb_index == nullptr))
                    return false;
                sontix::python::remember_real_type(number);
            }
        }
        const double v = PyFloat_AsDouble(number);
        if (v == -1.0 && PyErr_Occurred()) throw error_already_set();
        value = static_cast<T>(v);
        return true;
    }

    static handle cast(T src, return_value_policy, handle) {
        return PyFloat_FromDouble(static_cast<double>(src));
    }
};

#define SONTIX_NUMBER_CASTER(T, CASTER) \
    template <>                         \
    class type_caster<T> : public CASTER<T> {};
SONTIX_NUMBER_CASTER(signed char, index_caster)
SONTIX_NUMBER_CASTER(unsigned char, index_caster)
SONTIX_NUMBER_CASTER(short, index_caster)
SONTIX_NUMBER_CASTER(unsigned short, index_caster)
SONTIX_NUMBER_CASTER(int, index_caster)
SONTIX_NUMBER_CASTER(unsigned int, index_caster)
SONTIX_NUMBER_CASTER(long, index_caster)
SONTIX_NUMBER_CASTER(unsigned long, index_caster)
SONTIX_NUMBER_CASTER(long long, index_caster)
SONTIX_NUMBER_CASTER(unsigned long long, index_caster)
SONTIX_NUMBER_CASTER(float, real_caster)
SONTIX_NUMBER_CASTER(double, real_caster)
#undef SONTIX_NUMBER_CASTER

}  // namespace pybind11::detail

#include "python/initialised.h"

namespace sontix::python {

namespace py = pybind11;

// Graphs reach Python with shared ownership.
inline std::shared_ptr<ArrayGraph> to_shared(std::unique_ptr<ArrayGraph> graph) {
    return std::shared_ptr<ArrayGraph>(std::move(graph));
}

// A node id from Python must be below the node count of the object it
// addresses; std::out_of_range reaches Python as IndexError.
inline void check_node(uint32_t v, uint32_t node_count, const char* name) {
    if (v >= node_count)
        throw std::out_of_range(std::string(name) + " " + std::to_string(v) + " is out of range for " +
                                std::to_string(node_count) + " nodes");
}

// Both members of every pair, as "name[i]" in the message.
inline void check_node_pairs(const std::vector<std::pair<uint32_t, uint32_t>>& pairs, uint32_t node_count,
                             const char* name) {
    for (size_t i = 0; i < pairs.size(); ++i)
        if (pairs[i].first >= node_count || pairs[i].second >= node_count)
            throw std::out_of_range(std::string(name) + "[" + std::to_string(i) + "] = (" +
                                    std::to_string(pairs[i].first) + ", " + std::to_string(pairs[i].second) +
                                    ") is out of range for " + std::to_string(node_count) + " nodes");
}

// Both ends of a route (`source`, `target`).
inline void check_route_ends(uint32_t source, uint32_t target, uint32_t node_count) {
    check_node(source, node_count, "source");
    check_node(target, node_count, "target");
}

inline void check_nodes(const std::vector<uint32_t>& ids, uint32_t node_count, const char* name) {
    for (size_t i = 0; i < ids.size(); ++i)
        if (ids[i] >= node_count)
            throw std::out_of_range(std::string(name) + "[" + std::to_string(i) +
                                    "] = " + std::to_string(ids[i]) + " is out of range for " +
                                    std::to_string(node_count) + " nodes");
}

// Objects that must describe the same node set (a hierarchy and its graph, an
// assignment and its graph); std::invalid_argument reaches Python as ValueError.
inline void check_same_node_count(uint32_t expected, uint32_t actual, const char* what) {
    if (expected != actual)
        throw std::invalid_argument(std::string(what) + ": node counts differ (" + std::to_string(expected) +
                                    " and " + std::to_string(actual) + ")");
}

// The check that check_interrupt() runs in every long loop of the library:
// on the thread that holds the interpreter lock, a pending signal's handler
// runs (Ctrl-C raises KeyboardInterrupt) and its exception abandons the call;
// worker threads never touch the interpreter. Installed once at import.
void install_interrupt_check();

// Makes the base type that pybind11 gives every class raise TypeError where
// it would end the process (an instance of the base itself, as pickle
// protocols 0 and 1 ask for, and an assignment to an object's __class__,
// which would make it an object of another class around the same value).
// Installed at import, before any class is registered, so that every class
// inherits the guarded slot.
void install_instance_base_guard();

// Settable records (python/initialised.h) enter every call by value: glue
// functions take them by value, and a library function bound directly is
// wrapped in copied_at_entry, which takes them by value and hands the copy on.

// The parameter type under which copied_at_entry takes a parameter P:
// `const T&` of a settable record becomes T, anything else stays.
template <class P>
using entry_parameter =
    std::conditional_t<std::is_lvalue_reference_v<P> && std::is_const_v<std::remove_reference_t<P>> &&
                           settable_record<std::remove_cvref_t<P>>,
                       std::remove_cvref_t<P>, P>;

template <auto F>
struct CopiedAtEntry;
template <class R, class... A, R (*F)(A...)>
struct CopiedAtEntry<F> {
    static R call(entry_parameter<A>... args) { return F(std::forward<entry_parameter<A>>(args)...); }
};
template <class R, class C, class... A, R (C::*F)(A...) const>
struct CopiedAtEntry<F> {
    static R call(const C& self, entry_parameter<A>... args) {
        return (self.*F)(std::forward<entry_parameter<A>>(args)...);
    }
};

// Function `F` (a function or a const member function) with its settable
// records taken by value; bind it in place of F.
template <auto F>
inline constexpr auto copied_at_entry = &CopiedAtEntry<F>::call;

// Every class and enum of the module is registered through one of the three
// below, never through py::class_ or py::enum_ themselves (the build refuses
// those anywhere else in python/: cmake/check_registrations.cmake). Each
// refuses, at compile time, a type with no line in python/initialised.h, so
// that every registered type has the caster that refuses objects without a
// value and checks how calls take the type.

// Whether T has its line in python/initialised.h.
template <class T>
inline constexpr bool listed_class = std::is_base_of_v<InitialisedCaster<T>, py::detail::make_caster<T>>;

// py::class_ for a class that Python does not change (results, query objects,
// indexes): its caster then refuses any setter or call that takes it as `T&`
// or `T*`. Options are py::class_'s (a holder, a base class). Read-only
// fields and properties hand Python a copy of their value (an enumeration
// value as a member of its own, python/initialised.h) unless a property is
// given a policy (def_property_readonly below), and their getters carry the
// field's name, which a refused call's TypeError starts with; def,
// def_static and the read-only properties return the bound_class, so that
// registrations chain.
template <class T, class... Options>
class bound_class : public py::class_<T, Options...> {
    static_assert(listed_class<T>,
                  "a registered class has a line in python/initialised.h: SONTIX_INITIALISED_CLASS");
    static_assert(!settable_record<T>, "a settable record registers through record_class");
    using base = py::class_<T, Options...>;

public:
    using base::base;

    template <class... Args>
    bound_class& def(Args&&... args) {
        base::def(std::forward<Args>(args)...);
        return *this;
    }
    template <class... Args>
    bound_class& def_static(Args&&... args) {
        base::def_static(std::forward<Args>(args)...);
        return *this;
    }
    template <class C, class D>
    bound_class& def_readonly(const char* name, const D C::* field) {
        static_assert(std::is_same_v<C, T> || std::is_base_of_v<C, T>, "a field of the class");
        return def_property_readonly(name, [field](const T& owner) -> const D& { return owner.*field; });
    }
    // Under pybind11's automatic policy a getter returning a value or
    // `const D&` hands Python a copy (def_readonly's do); `extra` may give a
    // policy instead: reference_internal for a view that keeps its owner
    // alive, which a getter returning a pointer needs (automatic would hand
    // Python ownership of the pointee).
    template <class Get, class... Extra>
    bound_class& def_property_readonly(const char* name, Get&& get, const Extra&... extra) {
        base::def_property_readonly(
            name, py::cpp_function(std::forward<Get>(get), py::is_method(*this), py::name(name)), extra...);
        return *this;
    }
};

// What an enum's constructor takes: an integer (the index caster above:
// never a member of another enum) or a member of the enum itself,
// which stands for its own value as in Python's enum.Enum. Shown as int.
template <class T>
struct EnumValue {
    typename py::enum_<T>::Scalar value;
};

// py::enum_ for an enum with its line in python/initialised.h, holding its
// members only. py::enum_ builds an object from any integer of the
// underlying type, also one that names no member, through its constructor
// and through __setstate__ (which pickle and copy call); the library would
// then read a value that is none of its cases. bound_enum puts in their place
// a constructor and a __setstate__ with the same signatures that raise
// ValueError "<value> is not a <Name> member" for such a value, the members
// looked up when called (they are added after construction, by value()).
// Nothing else makes an enumeration object from Python, and no conversion
// from int is registered (py::implicitly_convertible), so a field or an
// argument of an enumeration type only ever holds a member.
template <class T>
class bound_enum : public py::enum_<T> {
    static_assert(listed_class<T>,
                  "a registered enum has a line in python/initialised.h: SONTIX_INITIALISED_CLASS");
    using Scalar = typename py::enum_<T>::Scalar;

public:
    template <class... Extra>
    bound_enum(const py::handle& scope, const char* name, const Extra&... extra)
        : py::enum_<T>(scope, name, extra...) {
        // The type object lives as long as the module that holds it.
        auto member = [type = py::handle(*this)](Scalar value) {
            for (const auto& entry : py::reinterpret_borrow<py::dict>(type.attr("__entries")))
                if (static_cast<Scalar>(py::cast<T>(py::reinterpret_borrow<py::tuple>(entry.second)[0])) ==
                    value)
                    return static_cast<T>(value);
            throw py::value_error(std::to_string(value) + " is not a " +
                                  py::str(type.attr("__qualname__")).cast<std::string>() + " member");
        };
        // def() would add the checked constructor as a second overload.
        py::delattr(*this, "__init__");
        this->def(py::init([member](EnumValue<T> value) { return member(value.value); }), py::arg("value"));
        // As py::enum_ defines it, with the value checked first.
        this->attr("__setstate__") = py::cpp_function(
            [member](py::detail::value_and_holder& v_h, Scalar state) {
                py::detail::initimpl::setstate<py::class_<T>>(v_h, member(state),
                                                              Py_TYPE(v_h.inst) != v_h.type->type);
            },
            py::detail::is_new_style_constructor(), py::name("__setstate__"), py::is_method(*this),
            py::arg("state"));
    }
};

// py::class_ for a settable record (python/initialised.h): its read-write
// fields are def_readwrite's, but with the record taken as `T&` and the new
// value by value, since the record's caster refuses `const T&`; def, def_static
// and def_property return the record_class, so that registrations chain.
// A field's getter and setter carry the field's name, which a refused value's
// TypeError starts with. Fields of a class type are views of the record's
// own, as nested records are; an enum field reads as a member of its own
// (python/initialised.h), which later assignments to the field leave as it is.
template <class T>
class record_class : public py::class_<T> {
    static_assert(settable_record<T> && listed_class<T>,
                  "record_class registers a class marked SONTIX_SETTABLE_RECORD");

public:
    using py::class_<T>::class_;

    template <class... Args>
    record_class& def(Args&&... args) {
        py::class_<T>::def(std::forward<Args>(args)...);
        return *this;
    }
    template <class... Args>
    record_class& def_static(Args&&... args) {
        py::class_<T>::def_static(std::forward<Args>(args)...);
        return *this;
    }
    // A property from a getter and a setter taking the record as `T&`.
    template <class Get, class Set, class... Extra>
    record_class& def_property(const char* name, Get&& get, Set&& set, const Extra&... extra) {
        py::class_<T>::def_property(name, accessor(name, std::forward<Get>(get)),
                                    accessor(name, std::forward<Set>(set)), extra...);
        return *this;
    }
    template <class C, class D>
    record_class& def_readwrite(const char* name, D C::* field) {
        static_assert(std::is_same_v<C, T> || std::is_base_of_v<C, T>, "a field of the record");
        return def_property(
            name, [field](T& record) -> const D& { return record.*field; },
            [field](T& record, D value) { record.*field = std::move(value); },
            py::return_value_policy::reference_internal);
    }

private:
    py::cpp_function accessor(const char*, py::cpp_function f) { return f; }
    template <class F>
    py::cpp_function accessor(const char* name, F&& f) {
        return py::cpp_function(std::forward<F>(f), py::is_method(*this), py::name(name));
    }
};

// Messages quote paths and file content byte for byte, and pybind11 decodes a
// message strictly as UTF-8, so bytes that are not UTF-8 would surface as
// UnicodeDecodeError instead of the error itself. Installed once at import:
// an exception whose message is not UTF-8 becomes the Python exception that
// pybind11 gives its type, each undecodable byte written as \xNN.
void install_exception_translator();

// A path from Python, taken as Python's own file functions take one: str
// (a name that is not UTF-8 held as surrogate escapes, as os.fsdecode and
// os.listdir give it), bytes or bytearray, or os.PathLike.
// `value` holds the name's bytes for the operating system, as os.fsencode
// gives them. Shown as str in signatures.
struct FilePath {
    std::string value;
};

// Text that a settable record keeps goes back to Python as str, which
// decodes strictly: a setter takes bytes only when they are UTF-8, so what is
// set can always be read back (and saved, where a file keeps it). Refusal:
// ValueError "<name> must be UTF-8 text" (a map's keys: "<name> keys must be
// UTF-8 text").
inline void check_text(const std::string& text, const char* name) {
    if (!valid_utf8(text)) throw std::invalid_argument(std::string(name) + " must be UTF-8 text");
}
template <class V>
void check_text(const std::unordered_map<std::string, V>& map, const char* name) {
    uint64_t position = 0;
    for (const auto& entry : map) {
        check_interrupt_at(position++);
        if (!valid_utf8(entry.first))
            throw std::invalid_argument(std::string(name) + " keys must be UTF-8 text");
    }
}

// A read-write text field (a std::string, or a map keyed by strings) whose
// setter runs check_text; use it in place of def_readwrite for such fields
// (its accessors are methods, shown with `self` as def_readwrite's are).
template <class C, class T>
void def_text(record_class<C>& cls, const char* name, T C::* field) {
    cls.def_property(
        name, [field](C& record) -> const T& { return record.*field; },
        [field, name](C& record, T value) {
            check_text(value, name);
            record.*field = std::move(value);
        });
}

// Number formatting of the reprs: std::to_string (six decimals for floats),
// and "nan" for every NaN (std::to_string writes "-nan" for a NaN whose sign
// bit is set, as 0.0 / 0.0 gives on x86).
inline std::string repr_number(double value) { return std::isnan(value) ? "nan" : std::to_string(value); }
inline std::string repr_bool(bool value) { return value ? "True" : "False"; }

// The arrays of Graph(offsets, targets, weights) as Python gives them: a
// list or tuple is kept as it is and converted item by item, anything else
// as the array NumPy makes of it (a masked array as its data, with the
// position of its first masked entry). Each entry follows the rule of a
// single value of its kind, decided on its exact value, and a refused entry
// is named in the message ("targets[1] = ..."): TypeError for a wrong kind,
// ValueError for a bad value or a masked entry. An entry's own __index__ or
// __float__ may raise: its exception reaches the caller.
struct EntryArray {
    py::object items;  // a list or tuple, or null
    py::array array;   // otherwise
    py::ssize_t masked = -1;

    py::ssize_t ndim() const { return items ? 1 : array.ndim(); }
    // The length of the first dimension.
    py::ssize_t size() const { return items ? py::len(items) : array.ndim() == 0 ? 1 : array.shape(0); }
};

// Node ids, shown as numpy.ndarray[numpy.uint32]: an entry is what Python
// takes as an index (not a member of the module's enumerations), or a float
// of whole value (a long double entry checked in long double); negative,
// >= 2^32, fractional and NaN entries raise ValueError instead of wrapping.
struct NodeIdArray : EntryArray {
    // Copies the entries into `out`; `name` names the argument in messages.
    void to_ids(const char* name, std::vector<uint32_t>& out) const;
};

// Weights, shown as numpy.ndarray[numpy.float64]: an entry is what a float
// parameter takes (a float, or anything else with __float__ or __index__
// that refused_as_real and the enumerations leave), so bool, integer and
// float arrays of any width serve.
struct WeightArray : EntryArray {
    void to_weights(const char* name, std::vector<double>& out) const;
};

// The repr of `value` for a message: at most 80 characters, UTF-8.
std::string short_repr(py::handle value);

// Edge predicates cross to Python as callables taking an edge id and
// returning a bool. One made by the library (make_category_filter) becomes a
// built-in function that owns it; passed back in, it is recognised and its
// native predicate runs without the interpreter. Any other Python callable
// is called once per edge id asked (holding the interpreter lock), its
// result taken by its truth value (as the builtin filter() takes it: a
// string, None or a NumPy bool serve), and an exception raised by the call
// or by the result's __bool__ or __len__ reaches the caller unchanged. None
// is refused (TypeError), as for a record passed by reference.
py::object predicate_to_python(EdgePredicate predicate);
// The library predicate inside `h`, or nullptr when `h` is not one.
const EdgePredicate* native_predicate(py::handle h);

}  // namespace sontix::python

namespace pybind11::detail {

// Replaces the generic std::function conversion for this one signature.
template <>
struct type_caster<sontix::EdgePredicate> {
    PYBIND11_TYPE_CASTER(sontix::EdgePredicate, const_name("Callable[[int], bool]"));

    bool load(handle src, bool convert);
    static handle cast(const sontix::EdgePredicate& predicate, return_value_policy, handle) {
        return sontix::python::predicate_to_python(predicate).release();
    }
};

// Lists: pybind11's, which reserve the length a sequence reports before
// converting its items, with a length beyond what a vector can hold raising
// MemoryError, as list() raises it, instead of ValueError "vector::reserve".
template <class T>
struct type_caster<std::vector<T, std::allocator<T>>> : list_caster<std::vector<T>, T> {
    bool load(handle src, bool convert) {
        if (!isinstance<sequence>(src) || isinstance<bytes>(src) || isinstance<str>(src)) return false;
        const auto items = reinterpret_borrow<sequence>(src);
        auto& out = this->value;
        out.clear();
        const size_t size = items.size();
        if (size > out.max_size()) throw std::bad_alloc();
        out.reserve(size);
        for (const auto& item : items) {
            make_caster<T> element;
            if (!element.load(item, convert)) return false;
            out.push_back(cast_op<T&&>(std::move(element)));
        }
        return true;
    }
};

template <class T>
struct type_caster<sontix::python::EnumValue<T>> {
    PYBIND11_TYPE_CASTER(sontix::python::EnumValue<T>, const_name("int"));

    bool load(handle src, bool convert) {
        if (isinstance<T>(src)) {
            value.value = static_cast<decltype(value.value)>(src.cast<T>());
            return true;
        }
        make_caster<decltype(value.value)> scalar;
        if (!scalar.load(src, convert)) return false;
        value.value = cast_op<decltype(value.value)>(scalar);
        return true;
    }
};

template <>
struct type_caster<sontix::python::FilePath> {
    PYBIND11_TYPE_CASTER(sontix::python::FilePath, const_name("str"));

    // A str the file system encoding cannot encode raises its
    // UnicodeEncodeError, and a failing __fspath__ its own error, as open()
    // would; other types fail the argument (TypeError).
    // Paths only come in: there is no conversion back to Python.
    bool load(handle src, bool convert);
};

// Takes a list or tuple, or whatever NumPy turns into an array; the
// entries are checked by to_ids and to_weights.
bool load_entry_array(handle src, sontix::python::EntryArray& out);

#define SONTIX_ENTRY_ARRAY_CASTER(T, SHOWN)                                              \
    template <>                                                                          \
    struct type_caster<T> {                                                              \
        PYBIND11_TYPE_CASTER(T, const_name(SHOWN));                                      \
        bool load(handle src, bool /*convert*/) { return load_entry_array(src, value); } \
        static handle cast(const T& value, return_value_policy, handle) {                \
            return (value.items ? value.items : value.array).inc_ref();                  \
        }                                                                                \
    };
SONTIX_ENTRY_ARRAY_CASTER(sontix::python::NodeIdArray, "numpy.ndarray[numpy.uint32]")
SONTIX_ENTRY_ARRAY_CASTER(sontix::python::WeightArray, "numpy.ndarray[numpy.float64]")
#undef SONTIX_ENTRY_ARRAY_CASTER

}  // namespace pybind11::detail
