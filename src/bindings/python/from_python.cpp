#include "bindings/python/from_python.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "bindings/python/args.hpp"
#include "bindings/python/errors.hpp"
#include "store/types/property_value.hpp"

namespace zelk::bindings::python {

namespace {

using executor::ValueMap;
using executor::ZelkValue;
using Value = std::optional<ZelkValue>;

// The containers on the path from the parameter down to the value being
// converted: their number bounds the nesting, their identity finds cycles.
class Path {
 public:
  bool enter(PyObject* container) {
    if (stack_.size() >= store::kMaxValueNesting) {
      raise_invalid_params("parameter value is nested too deeply (more than " +
                           std::to_string(store::kMaxValueNesting) + " levels of lists and maps)");
      return false;
    }
    for (PyObject* seen : stack_) {
      if (seen == container) {
        raise_invalid_params("parameter value contains itself (a list or dict that refers to itself)");
        return false;
      }
    }
    stack_.push_back(container);
    return true;
  }
  void leave() { stack_.pop_back(); }

 private:
  std::vector<PyObject*> stack_;
};

class Converter {
 public:
  Value value(PyObject* o);
  // How many values (containers included) were converted so far.
  std::size_t count() const noexcept { return count_; }

 private:
  Value list(PyObject* o);
  Value dict(PyObject* o);
  Value plain_map(PyObject* o);
  Value tagged_temporal(PyObject* d, const char* kind);
  Value point(PyObject* d);
  Value vector(PyObject* d);
  Value binary(PyObject* d);

  Path path_;
  std::size_t count_ = 0;
};

// The interned key "kind", made once per process; null when it could not
// be made (the lookup then builds the key per call).
PyObject* kind_key() {
  static PyObject* const key = [] {
    PyObject* k = PyUnicode_InternFromString("kind");
    if (k == nullptr) PyErr_Clear();
    return k;
  }();
  return key;
}

// d[key] as a new reference; nullptr with no error when absent, nullptr with
// an error on a failing lookup.
PyRef lookup(PyObject* d, const char* key) {
  PyRef name(PyUnicode_FromString(key));
  if (!name) return PyRef();
  return PyRef::borrow(PyDict_GetItemWithError(d, name.get()));
}

// The interpreter's integer conversion: an int as it is, any other object
// through __index__. Exceptions pass through.
std::optional<long long> index_value(PyObject* o) {
  long long v = 0;
  if (PyLong_Check(o)) {
    v = PyLong_AsLongLong(o);
  } else {
    PyRef index(PyNumber_Index(o));
    if (!index) return std::nullopt;
    v = PyLong_AsLongLong(index.get());
  }
  if (v == -1 && PyErr_Occurred()) return std::nullopt;
  return v;
}

std::optional<double> float_value(PyObject* o) {
  const double v = PyFloat_AsDouble(o);
  if (v == -1.0 && PyErr_Occurred()) return std::nullopt;
  return v;
}

Value Converter::value(PyObject* o) {
  ++count_;
  if (o == Py_None) return ZelkValue();
  if (Py_IS_TYPE(o, &PyBool_Type)) return ZelkValue(o == Py_True);
  if (PyLong_Check(o)) {
    const long long v = PyLong_AsLongLong(o);
    if (v == -1 && PyErr_Occurred()) {
      PyErr_Clear();
      raise_invalid_params("integer parameter does not fit in i64");
      return std::nullopt;
    }
    return ZelkValue(static_cast<std::int64_t>(v));
  }
  if (PyFloat_Check(o)) {
    auto v = float_value(o);
    if (!v) return std::nullopt;
    return ZelkValue(*v);
  }
  if (PyUnicode_Check(o)) {
    auto text = utf8_view(o);
    if (!text) return std::nullopt;
    return ZelkValue(std::string(*text));
  }
  if (PyBytes_Check(o) || PyByteArray_Check(o)) {
    const char* data = PyBytes_Check(o) ? PyBytes_AsString(o) : PyByteArray_AsString(o);
    const Py_ssize_t size = PyBytes_Check(o) ? PyBytes_Size(o) : PyByteArray_Size(o);
    if (data == nullptr || size < 0) return std::nullopt;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data);
    return ZelkValue(executor::ZelkBinary::from_bytes(
        std::vector<std::uint8_t>(bytes, bytes + static_cast<std::size_t>(size))));
  }
  if (PyList_Check(o)) return list(o);
  if (PyDict_Check(o)) return dict(o);
  PyErr_SetString(PyExc_TypeError, ("unsupported parameter type: " + type_name(o)).c_str());
  return std::nullopt;
}

Value Converter::list(PyObject* o) {
  if (!path_.enter(o)) return std::nullopt;
  const Py_ssize_t start = PyList_Size(o);
  ZelkValue::List items;
  items.reserve(static_cast<std::size_t>(start > 0 ? start : 0));
  for (Py_ssize_t i = 0; i < start && i < PyList_Size(o); ++i) {
    PyRef item = PyRef::borrow(PyList_GetItem(o, i));
    if (!item) {
      path_.leave();
      return std::nullopt;
    }
    Value v = value(item.get());
    if (!v) {
      path_.leave();
      return std::nullopt;
    }
    items.push_back(std::move(*v));
  }
  path_.leave();
  return ZelkValue(std::move(items));
}

Value Converter::dict(PyObject* o) {
  // Rows of a bulk load are dicts by the hundred thousand: the "kind" probe
  // uses one interned key instead of making a string per dict.
  PyObject* key = kind_key();
  PyRef kind = key != nullptr ? PyRef::borrow(PyDict_GetItemWithError(o, key)) : lookup(o, "kind");
  if (!kind && PyErr_Occurred()) return std::nullopt;
  if (kind && PyUnicode_Check(kind.get())) {
    auto text = utf8_view(kind.get());
    if (!text) return std::nullopt;
    static constexpr const char* kTemporal[] = {"date", "time", "localtime", "datetime",
                                                "localdatetime", "duration"};
    for (const char* k : kTemporal) {
      if (*text == k) return tagged_temporal(o, k);
    }
    if (*text == "point") return point(o);
    if (*text == "vector") return vector(o);
    if (*text == "binary" || *text == "blob") return binary(o);
  }
  return plain_map(o);
}

Value Converter::plain_map(PyObject* o) {
  if (!path_.enter(o)) return std::nullopt;
  std::vector<ValueMap::Entry> entries;
  entries.reserve(static_cast<std::size_t>(PyDict_Size(o)));
  const Py_ssize_t size = PyDict_Size(o);
  Py_ssize_t pos = 0;
  PyObject* raw_key = nullptr;
  PyObject* raw_value = nullptr;
  while (PyDict_Next(o, &pos, &raw_key, &raw_value)) {
    PyRef key = PyRef::borrow(raw_key);
    PyRef item = PyRef::borrow(raw_value);
    if (!PyUnicode_Check(key.get())) {
      path_.leave();
      PyErr_SetString(PyExc_TypeError, "map keys must be str");
      return std::nullopt;
    }
    auto name = utf8_view(key.get());
    Value v = name ? value(item.get()) : std::nullopt;
    if (v && PyDict_Size(o) != size) {
      PyErr_SetString(PyExc_RuntimeError, "dictionary changed size during parameter conversion");
      v.reset();
    }
    if (!v) {
      path_.leave();
      return std::nullopt;
    }
    entries.emplace_back(std::string(*name), std::move(*v));
  }
  path_.leave();
  return ZelkValue(ValueMap::from_entries(std::move(entries)));
}

template <class T>
Value parse_iso(std::string_view text, const char* kind) {
  auto parsed = T::parse(text);
  if (!parsed) {
    raise_invalid_params(std::string(kind) + ": " + parsed.error());
    return std::nullopt;
  }
  return ZelkValue(std::move(*parsed));
}

Value Converter::tagged_temporal(PyObject* d, const char* kind) {
  PyRef iso = lookup(d, "iso");
  if (!iso) {
    if (PyErr_Occurred()) return std::nullopt;
    raise_invalid_params(std::string(kind) + " value requires iso: str");
    return std::nullopt;
  }
  if (!PyUnicode_Check(iso.get())) {
    raise_invalid_params(std::string(kind) + ".iso must be str");
    return std::nullopt;
  }
  auto text = utf8_view(iso.get());
  if (!text) return std::nullopt;
  const std::string_view k = kind;
  if (k == "date") return parse_iso<executor::ZelkDate>(*text, kind);
  if (k == "time") return parse_iso<executor::ZelkTime>(*text, kind);
  if (k == "localtime") return parse_iso<executor::ZelkLocalTime>(*text, kind);
  if (k == "datetime") return parse_iso<executor::ZelkDateTime>(*text, kind);
  if (k == "localdatetime") return parse_iso<executor::ZelkLocalDateTime>(*text, kind);
  return parse_iso<executor::ZelkDuration>(*text, kind);
}

Value Converter::point(PyObject* d) {
  executor::ZelkPoint p;
  PyRef srid = lookup(d, "srid");
  if (!srid && PyErr_Occurred()) return std::nullopt;
  if (srid) {
    auto v = index_value(srid.get());
    if (!v) return std::nullopt;
    if (*v < 0 || *v > static_cast<long long>(std::numeric_limits<std::uint32_t>::max())) {
      PyErr_SetString(PyExc_OverflowError, "point srid does not fit in an unsigned 32-bit integer");
      return std::nullopt;
    }
    p.srid = static_cast<std::uint32_t>(*v);
  }
  auto coordinate = [&](const char* key, bool required, std::optional<double>& out) -> bool {
    PyRef item = lookup(d, key);
    if (!item) {
      if (PyErr_Occurred()) return false;
      if (required) {
        raise_invalid_params(std::string("point.") + key + " required");
        return false;
      }
      return true;
    }
    out = float_value(item.get());
    return out.has_value();
  };
  std::optional<double> x, y, z;
  if (!coordinate("x", true, x) || !coordinate("y", true, y) || !coordinate("z", false, z)) {
    return std::nullopt;
  }
  p.x = *x;
  p.y = *y;
  p.z = z;
  return ZelkValue(p);
}

Value Converter::vector(PyObject* d) {
  PyRef dimension = lookup(d, "dimension");
  if (!dimension) {
    if (!PyErr_Occurred()) raise_invalid_params("vector.dimension required");
    return std::nullopt;
  }
  auto dim = index_value(dimension.get());
  if (!dim) return std::nullopt;
  PyRef type_obj = lookup(d, "coordinateType");
  if (!type_obj) {
    if (!PyErr_Occurred()) raise_invalid_params("vector.coordinateType required");
    return std::nullopt;
  }
  auto type_text = str_arg(type_obj.get(), "vector", "coordinateType");
  if (!type_text) return std::nullopt;
  auto type = store::VectorCoordinateType::parse(*type_text);
  if (!type) {
    raise_invalid_params("unknown vector coordinate type `" + std::string(*type_text) + "`");
    return std::nullopt;
  }
  PyRef values = lookup(d, "values");
  if (!values) {
    if (!PyErr_Occurred()) raise_invalid_params("vector.values required");
    return std::nullopt;
  }
  if (!PyList_Check(values.get())) {
    raise_invalid_params("vector.values must be a list");
    return std::nullopt;
  }
  std::vector<store::RawCoordinate> entries;
  const Py_ssize_t start = PyList_Size(values.get());
  entries.reserve(static_cast<std::size_t>(start > 0 ? start : 0));
  for (Py_ssize_t i = 0; i < start && i < PyList_Size(values.get()); ++i) {
    PyRef item = PyRef::borrow(PyList_GetItem(values.get(), i));
    if (!item) return std::nullopt;
    if (Py_IS_TYPE(item.get(), &PyBool_Type)) {
      raise_invalid_params("vector.values entries must be numeric");
      return std::nullopt;
    }
    auto as_int = index_value(item.get());
    if (as_int) {
      entries.push_back(store::RawCoordinate::of_int(*as_int));
      continue;
    }
    PyErr_Clear();
    const double f = PyFloat_AsDouble(item.get());
    if (f == -1.0 && PyErr_Occurred()) {
      PyErr_Clear();
      raise_invalid_params("vector.values entries must be numeric");
      return std::nullopt;
    }
    if (!std::isfinite(f)) {
      raise_invalid_params("vector.values cannot be NaN or Infinity");
      return std::nullopt;
    }
    entries.push_back(store::RawCoordinate::of_float(f));
  }
  auto built = executor::ZelkVector::try_new(entries, static_cast<std::size_t>(*dim), *type);
  if (!built) {
    raise_invalid_params(built.error().display());
    return std::nullopt;
  }
  return ZelkValue(std::move(*built));
}

Value Converter::binary(PyObject* d) {
  PyRef segments = lookup(d, "segments");
  if (!segments) {
    if (!PyErr_Occurred()) raise_invalid_params("binary.segments required");
    return std::nullopt;
  }
  if (!PyList_Check(segments.get())) {
    raise_invalid_params("binary.segments must be a list of bytes");
    return std::nullopt;
  }
  executor::ZelkBinary out;
  const Py_ssize_t n = PyList_Size(segments.get());
  for (Py_ssize_t i = 0; i < n && i < PyList_Size(segments.get()); ++i) {
    PyRef item = PyRef::borrow(PyList_GetItem(segments.get(), i));
    if (!item) return std::nullopt;
    const bool is_bytes = PyBytes_Check(item.get());
    if (!is_bytes && !PyByteArray_Check(item.get())) {
      raise_invalid_params("binary segment must be bytes");
      return std::nullopt;
    }
    const char* data = is_bytes ? PyBytes_AsString(item.get()) : PyByteArray_AsString(item.get());
    const Py_ssize_t size = is_bytes ? PyBytes_Size(item.get()) : PyByteArray_Size(item.get());
    if (data == nullptr || size < 0) return std::nullopt;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data);
    out.segments.emplace_back(bytes, bytes + size);
    out.len += static_cast<std::size_t>(size);
  }
  return ZelkValue(std::move(out));
}

}  // namespace

std::optional<executor::ValueMap> py_object_to_params(PyObject* params, std::size_t* converted) {
  if (!PyDict_Check(params)) {
    raise_invalid_params("params must be a dict keyed by parameter name");
    return std::nullopt;
  }
  Converter converter;
  std::vector<ValueMap::Entry> entries;
  const Py_ssize_t size = PyDict_Size(params);
  entries.reserve(static_cast<std::size_t>(size));
  Py_ssize_t pos = 0;
  PyObject* raw_key = nullptr;
  PyObject* raw_value = nullptr;
  while (PyDict_Next(params, &pos, &raw_key, &raw_value)) {
    PyRef key = PyRef::borrow(raw_key);
    PyRef item = PyRef::borrow(raw_value);
    if (!PyUnicode_Check(key.get())) {
      raise_invalid_params("param keys must be str");
      return std::nullopt;
    }
    auto name = utf8_view(key.get());
    if (!name) return std::nullopt;
    auto v = converter.value(item.get());
    if (!v) return std::nullopt;
    if (PyDict_Size(params) != size) {
      PyErr_SetString(PyExc_RuntimeError, "dictionary changed size during parameter conversion");
      return std::nullopt;
    }
    entries.emplace_back(std::string(*name), std::move(*v));
  }
  if (converted != nullptr) *converted = converter.count();
  return ValueMap::from_entries(std::move(entries));
}

std::optional<executor::ZelkValue> py_to_zelk_value(PyObject* object) {
  Converter converter;
  return converter.value(object);
}

}  // namespace zelk::bindings::python
