#include "bindings/python/open_options.hpp"

#include <cmath>
#include <nlohmann/json.hpp>

#include "bindings/python/args.hpp"
#include "bindings/python/errors.hpp"
#include "snapshot/options_json.hpp"

namespace zelk::bindings::python {

namespace {

// Snapshot option values nest a few levels; deeper ones are refused before
// the recursion could matter.
constexpr int kMaxJsonDepth = 64;

// options[snake] if present, else options[camel]; a new reference, nullptr
// when both are absent (check PyErr_Occurred for a failed lookup).
PyRef option(PyObject* options, const char* snake, const char* camel) {
  PyObject* found = PyDict_GetItemString(options, snake);
  if (found == nullptr) found = PyDict_GetItemString(options, camel);
  return PyRef::borrow(found);
}

std::optional<std::string> text_option(PyObject* value) {
  if (!PyUnicode_Check(value)) {
    PyErr_SetString(PyExc_TypeError,
                    ("'" + type_name(value) + "' object cannot be converted to 'str'").c_str());
    return std::nullopt;
  }
  auto text = utf8_view(value);
  if (!text) return std::nullopt;
  return std::string(*text);
}

std::optional<std::uint64_t> count_option(PyObject* value) {
  PyRef index = PyLong_Check(value) ? PyRef::borrow(value) : PyRef(PyNumber_Index(value));
  if (!index) return std::nullopt;
  const unsigned long long v = PyLong_AsUnsignedLongLong(index.get());
  if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return std::nullopt;
  return static_cast<std::uint64_t>(v);
}

std::optional<nlohmann::json> to_json(PyObject* o, int depth) {
  if (depth > kMaxJsonDepth) {
    raise_invalid_params("snapshot option nested too deeply");
    return std::nullopt;
  }
  if (o == Py_None) return nlohmann::json(nullptr);
  if (Py_IS_TYPE(o, &PyBool_Type)) return nlohmann::json(o == Py_True);
  if (PyLong_Check(o)) {
    const long long v = PyLong_AsLongLong(o);
    if (v == -1 && PyErr_Occurred()) {
      PyErr_Clear();
      raise_invalid_params("snapshot option integer does not fit in i64");
      return std::nullopt;
    }
    if (v >= 0) return nlohmann::json(static_cast<std::uint64_t>(v));
    return nlohmann::json(static_cast<std::int64_t>(v));
  }
  if (PyFloat_Check(o)) {
    const double v = PyFloat_AsDouble(o);
    if (v == -1.0 && PyErr_Occurred()) return std::nullopt;
    if (!std::isfinite(v)) {
      raise_invalid_params("snapshot option float must be finite");
      return std::nullopt;
    }
    return nlohmann::json(v);
  }
  if (PyUnicode_Check(o)) {
    auto text = utf8_view(o);
    if (!text) return std::nullopt;
    return nlohmann::json(std::string(*text));
  }
  if (PyBytes_Check(o) || PyByteArray_Check(o)) {
    const char* data = PyBytes_Check(o) ? PyBytes_AsString(o) : PyByteArray_AsString(o);
    const Py_ssize_t size = PyBytes_Check(o) ? PyBytes_Size(o) : PyByteArray_Size(o);
    if (data == nullptr || size < 0) return std::nullopt;
    nlohmann::json array = nlohmann::json::array();
    for (Py_ssize_t i = 0; i < size; ++i) array.push_back(static_cast<unsigned char>(data[i]));
    return array;
  }
  if (PyList_Check(o)) {
    nlohmann::json array = nlohmann::json::array();
    for (Py_ssize_t i = 0; i < PyList_Size(o); ++i) {
      PyRef item = PyRef::borrow(PyList_GetItem(o, i));
      if (!item) return std::nullopt;
      auto v = to_json(item.get(), depth + 1);
      if (!v) return std::nullopt;
      array.push_back(std::move(*v));
    }
    return array;
  }
  if (PyDict_Check(o)) {
    nlohmann::json object = nlohmann::json::object();
    Py_ssize_t pos = 0;
    PyObject* raw_key = nullptr;
    PyObject* raw_value = nullptr;
    while (PyDict_Next(o, &pos, &raw_key, &raw_value)) {
      PyRef key = PyRef::borrow(raw_key);
      PyRef value = PyRef::borrow(raw_value);
      if (!PyUnicode_Check(key.get())) {
        raise_invalid_params("snapshot option keys must be str");
        return std::nullopt;
      }
      auto name = utf8_view(key.get());
      if (!name) return std::nullopt;
      auto v = to_json(value.get(), depth + 1);
      if (!v) return std::nullopt;
      object[std::string(*name)] = std::move(*v);
    }
    return object;
  }
  PyRef qualname(PyType_GetQualName(Py_TYPE(o)));
  std::string name = "object";
  if (qualname) {
    if (auto text = utf8_view(qualname.get())) name = std::string(*text);
  }
  PyErr_Clear();
  raise_invalid_params("unsupported snapshot option type: " + name);
  return std::nullopt;
}

}  // namespace

std::optional<nlohmann::json> py_to_json(PyObject* object) { return to_json(object, 0); }

std::optional<DatabaseOpenOptions> py_database_open_options(PyObject* options) {
  DatabaseOpenOptions out;
  if (is_absent(options)) return out;
  auto read_text = [&](const char* snake, const char* camel, bool* given,
                       std::optional<std::string>& into) -> bool {
    PyRef value = option(options, snake, camel);
    if (!value) return !PyErr_Occurred();
    if (given != nullptr) *given = true;
    auto text = text_option(value.get());
    if (!text) return false;
    into = std::move(*text);
    return true;
  };
  auto read_count = [&](const char* snake, const char* camel,
                        std::optional<std::uint64_t>& into) -> bool {
    PyRef value = option(options, snake, camel);
    if (!value) return !PyErr_Occurred();
    auto v = count_option(value.get());
    if (!v) return false;
    into = *v;
    return true;
  };
  std::optional<std::string> database_dir;
  if (!read_text("database_dir", "databaseDir", &out.database_dir_given, database_dir)) {
    return std::nullopt;
  }
  if (database_dir) out.database_dir = std::move(*database_dir);
  if (!read_text("wal_dir", "walDir", nullptr, out.wal_dir) ||
      !read_text("snapshot_dir", "snapshotDir", nullptr, out.snapshot_dir) ||
      !read_count("snapshot_every_commits", "snapshotEveryCommits", out.snapshot_every_commits) ||
      !read_count("snapshot_keep_old", "snapshotKeepOld", out.snapshot_keep_old)) {
    return std::nullopt;
  }
  PyRef snapshot_options = option(options, "snapshot_options", "snapshotOptions");
  if (snapshot_options) {
    out.snapshot_options_given = true;
    auto json = py_to_json(snapshot_options.get());
    if (!json) return std::nullopt;
    auto parsed = snapshot::snapshot_options_from_json(&*json);
    if (!parsed) {
      raise_invalid_params("invalid snapshot options: " + parsed.error().message);
      return std::nullopt;
    }
    out.snapshot_options = std::move(*parsed);
  } else if (PyErr_Occurred()) {
    return std::nullopt;
  }
  return out;
}

}  // namespace zelk::bindings::python
