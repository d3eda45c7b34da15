/*
 * Turns the options dictionary of an opening call into a DatabaseOpenOptions, and Python values
 * into JSON. All keys are checked first; then each option is looked up under its two spellings and
 * converted as a directory, a count or a JSON tree that the snapshot parser reads. The first
 * failure ends the reading: the caller gets an empty result, never a partly filled one, and the
 * Python exception tells why. The functions share no state except the constant table of names,
 * whose order the reading relies on.
 */
#include "bindings/python/open_options.hpp"

#include <cmath>
#include <nlohmann/json.hpp>

#include "bindings/python/args.hpp"
#include "bindings/python/errors.hpp"
#include "snapshot/options_json.hpp"
#include "util/option_names.hpp"

namespace zelk::bindings::python {

namespace {

// Snapshot option values nest a few levels; deeper ones are refused before
// the recursion could matter.
constexpr int kMaxJsonDepth = 64;

// The opening options, snake case first (the name used in messages when the
// caller used it), camel case second.
constexpr util::OptionName kOpenOptionNames[] = {
    {"database_dir", "databaseDir"},
    {"wal_dir", "walDir"},
    {"snapshot_dir", "snapshotDir"},
    {"snapshot_every_commits", "snapshotEveryCommits"},
    {"snapshot_keep_old", "snapshotKeepOld"},
    {"snapshot_options", "snapshotOptions"},
};

// Refuses a key that is not a str or that no opening option has, and an
// option given under both its spellings; nothing else is read before every
// key passed.
bool check_open_option_keys(PyObject* options) {
  Py_ssize_t pos = 0;
  PyObject* key = nullptr;
  PyObject* value = nullptr;
  while (PyDict_Next(options, &pos, &key, &value)) {
    if (!PyUnicode_Check(key)) {
      raise_invalid_params("option keys must be str, not " + type_name(key));
      return false;
    }
    auto text = utf8_view(key);
    if (!text) return false;
    if (!util::is_known_option(*text, kOpenOptionNames)) {
      raise_invalid_params(util::unknown_option_message(*text, kOpenOptionNames));
      return false;
    }
  }
  // Both spellings of one option: reading one would ignore the other, and
  // whatever it asked for would be lost, whether or not the two agree.
  for (const util::OptionName& name : kOpenOptionNames) {
    // A name spelled the same both ways would be found by both lookups below and refused as given
    // twice.
    if (name.snake == name.camel) continue;
    const std::string snake(name.snake);
    const std::string camel(name.camel);
    // Only the presence of the keys counts, not their values: {"wal_dir": None, "walDir": "x"} is
    // refused too.
    if (PyDict_GetItemString(options, snake.c_str()) != nullptr &&
        PyDict_GetItemString(options, camel.c_str()) != nullptr) {
      raise_invalid_params("options give both `" + snake + "` and `" + camel +
                           "`, two spellings of one option; give one of them");
      return false;
    }
  }
  return true;
}

// An option found under one of its spellings: the value (new reference) and
// the spelling, for messages.
struct FoundOption {
  // An owned reference, because converting the value may run Python code (`__fspath__`,
  // `__index__`) that changes the dictionary and would otherwise free it.
  PyRef value;
  const char* key = nullptr;
};

// options[snake] if present, else options[camel]; an empty value when both
// are absent (check PyErr_Occurred for a failed lookup).
FoundOption option(PyObject* options, const util::OptionName& name) {
  const std::string snake(name.snake);
  const std::string camel(name.camel);
  if (PyObject* found = PyDict_GetItemString(options, snake.c_str())) {
    // The spelling points into the static table, not into the local copy `snake`, so it stays
    // valid after the return.
    return {PyRef::borrow(found), name.snake.data()};
  }
  if (PyObject* found = PyDict_GetItemString(options, camel.c_str())) {
    return {PyRef::borrow(found), name.camel.data()};
  }
  return {};
}

bool refuse_option(const char* key, const std::string& what) {
  raise_invalid_params("option `" + std::string(key) + "` " + what);
  return false;
}

// A directory: a str or an os.PathLike giving one, not empty and without a
// NUL character (which would cut the path short at the system call).
std::optional<std::string> directory_option(const FoundOption& found) {
  PyObject* value = found.value.get();
  const std::string expected = "must be a str or os.PathLike[str], not ";
  PyRef path;
  if (PyUnicode_Check(value)) {
    // Both branches leave an owned reference in `path`, so the code after them need not know
    // whether the str is the caller's or a new one.
    path = PyRef::borrow(value);
  } else if (PyObject_HasAttrString(reinterpret_cast<PyObject*>(Py_TYPE(value)), "__fspath__")) {
    path = PyRef(PyOS_FSPath(value));
    // An exception raised by the object's own `__fspath__` reaches the caller unchanged, not as an
    // InvalidParamsError.
    if (!path) return std::nullopt;
    // PyOS_FSPath also accepts an `__fspath__` that returns bytes, which is refused here.
    if (!PyUnicode_Check(path.get())) {
      refuse_option(found.key, expected + type_name(path.get()));
      return std::nullopt;
    }
  } else {
    refuse_option(found.key, expected + type_name(value));
    return std::nullopt;
  }
  auto text = utf8_view(path.get());
  if (!text) return std::nullopt;
  if (text->empty()) {
    refuse_option(found.key, "must not be empty");
    return std::nullopt;
  }
  if (text->find('\0') != std::string_view::npos) {
    refuse_option(found.key, "must not contain a NUL character");
    return std::nullopt;
  }
  // Copied while `path` still holds the str that the text was read from.
  return std::string(*text);
}

// A count: an int (not a bool) or an object with __index__, 0 to 2**64-1.
std::optional<std::uint64_t> count_option(const FoundOption& found) {
  PyObject* value = found.value.get();
  // Looked up on the type, as Python does for special methods. A float has no `__index__`, so 3.0
  // is refused rather than converted.
  const bool integral = PyLong_Check(value) ||
                        PyObject_HasAttrString(reinterpret_cast<PyObject*>(Py_TYPE(value)), "__index__");
  // bool is a subclass of int and passes the test above, so without this check True would count as
  // 1.
  if (PyBool_Check(value) || !integral) {
    refuse_option(found.key, "must be an int, not " + type_name(value));
    return std::nullopt;
  }
  PyRef index(PyNumber_Index(value));
  if (!index) return std::nullopt;
  const unsigned long long v = PyLong_AsUnsignedLongLong(index.get());
  // The error value equals the largest valid count, so only a pending exception tells them apart:
  // 18446744073709551615 is returned as it is, while -1 and 2**64 raise OverflowError.
  if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
    if (!PyErr_ExceptionMatches(PyExc_OverflowError)) return std::nullopt;
    // Cleared before PyObject_Str, which must not be called with an exception pending. If writing
    // the number out fails, that new exception is the one the caller sees.
    PyErr_Clear();
    PyRef shown(PyObject_Str(index.get()));
    auto text = shown ? utf8_view(shown.get()) : std::nullopt;
    if (!text) return std::nullopt;
    refuse_option(found.key,
                  "must be between 0 and 18446744073709551615, not " + std::string(*text));
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(v);
}

// The refusal of a value, naming where it stands in the options when it
// is not the options value itself.
void refuse_value(const std::string& message, const std::string& path) {
  raise_invalid_params(path.empty() ? message : message + " (at `" + path + "`)");
}

// Converts one value, calling itself for the items of lists and dicts. `path` grows on the way
// down so that a refusal can name the place: below "snapshot_options", a NaN in {"a": [1, {"b":
// nan}]} is reported at `snapshot_options.a[1].b`.
std::optional<nlohmann::json> to_json(PyObject* o, int depth, const std::string& path) {
  // The outermost value has depth 0, so a value at depth 64 still passes and one at 65 is refused.
  // This also ends the walk of a list or dict that contains itself.
  if (depth > kMaxJsonDepth) {
    refuse_value("snapshot option nested too deeply", path);
    return std::nullopt;
  }
  if (o == Py_None) return nlohmann::json(nullptr);
  // Must come before the int check, which a bool passes too: True would become the number 1.
  if (Py_IS_TYPE(o, &PyBool_Type)) return nlohmann::json(o == Py_True);
  if (PyLong_Check(o)) {
    const long long v = PyLong_AsLongLong(o);
    // -1 is also a valid value, hence the check for an exception. The range is -2**63 to 2**63-1,
    // so 2**63 is refused although an unsigned JSON number could hold it.
    if (v == -1 && PyErr_Occurred()) {
      PyErr_Clear();
      refuse_value("snapshot option integer does not fit in i64", path);
      return std::nullopt;
    }
    // nlohmann::json tells unsigned from signed integers, and its parser stores non-negative ones
    // as unsigned. Doing the same here makes 5 look as if it had been read from JSON text.
    if (v >= 0) return nlohmann::json(static_cast<std::uint64_t>(v));
    return nlohmann::json(static_cast<std::int64_t>(v));
  }
  if (PyFloat_Check(o)) {
    const double v = PyFloat_AsDouble(o);
    if (v == -1.0 && PyErr_Occurred()) return std::nullopt;
    // JSON has no NaN or infinity; nlohmann::json would write them as null.
    if (!std::isfinite(v)) {
      refuse_value("snapshot option float must be finite", path);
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
    // The cast keeps bytes from 0x80 up positive where char is signed: b"\xff" gives [255], not
    // [-1].
    for (Py_ssize_t i = 0; i < size; ++i) array.push_back(static_cast<unsigned char>(data[i]));
    return array;
  }
  if (PyList_Check(o)) {
    nlohmann::json array = nlohmann::json::array();
    // The size is read anew for each item, and the item is held by a reference of its own while it
    // is converted.
    for (Py_ssize_t i = 0; i < PyList_Size(o); ++i) {
      PyRef item = PyRef::borrow(PyList_GetItem(o, i));
      if (!item) return std::nullopt;
      auto v = to_json(item.get(), depth + 1, path + "[" + std::to_string(i) + "]");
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
        refuse_value("snapshot option keys must be str", path);
        return std::nullopt;
      }
      auto name = utf8_view(key.get());
      if (!name) return std::nullopt;
      // Without a path so far the key stands alone, so that no message shows a leading dot.
      auto v = to_json(value.get(), depth + 1,
                       path.empty() ? std::string(*name) : path + "." + std::string(*name));
      if (!v) return std::nullopt;
      // nlohmann::json keeps an object's keys sorted, so the order of the dict is lost.
      object[std::string(*name)] = std::move(*v);
    }
    return object;
  }
  // Reached by every kind not handled above, such as a tuple or a set. The type's name only serves
  // the message, so failing to get it falls back to "object", and any error from that is cleared
  // before the refusal is raised.
  PyRef qualname(PyType_GetQualName(Py_TYPE(o)));
  std::string name = "object";
  if (qualname) {
    if (auto text = utf8_view(qualname.get())) name = std::string(*text);
  }
  PyErr_Clear();
  refuse_value("unsupported snapshot option type: " + name, path);
  return std::nullopt;
}

}  // namespace

std::optional<nlohmann::json> py_to_json(PyObject* object, std::string_view path) {
  return to_json(object, 0, std::string(path));
}

// Checks the outermost kind before converting, since py_to_json alone would also accept a list or
// a number. None passes and becomes JSON null.
std::optional<nlohmann::json> py_snapshot_options_json(PyObject* object, std::string_view path,
                                                       std::string_view refusal) {
  if (object != Py_None && !PyDict_Check(object)) {
    raise_invalid_params(std::string(refusal) + "snapshot options must be a dict, not " +
                         type_name(object));
    return std::nullopt;
  }
  return py_to_json(object, path);
}

// Reads the options in the order of the table, not of the dictionary, so with several bad values
// the first in table order is reported. An absent option leaves the default in `out` as it is.
std::optional<DatabaseOpenOptions> py_database_open_options(PyObject* options) {
  DatabaseOpenOptions out;
  if (is_absent(options)) return out;
  if (!check_open_option_keys(options)) return std::nullopt;
  // The indices below are positions in kOpenOptionNames: moving an entry there without changing
  // them here would read one option into another's field.
  const auto& names = kOpenOptionNames;
  auto read_dir = [&](const util::OptionName& name, std::optional<std::string>& into) -> bool {
    FoundOption found = option(options, name);
    // Absent is no failure unless the lookup left an exception. None counts as a value, not as
    // absent, so {"wal_dir": None} is refused as not being a path.
    if (!found.value) return !PyErr_Occurred();
    auto text = directory_option(found);
    if (!text) return false;
    into = std::move(*text);
    return true;
  };
  auto read_count = [&](const util::OptionName& name, std::optional<std::uint64_t>& into) -> bool {
    FoundOption found = option(options, name);
    if (!found.value) return !PyErr_Occurred();
    auto v = count_option(found);
    if (!v) return false;
    into = *v;
    return true;
  };
  // Read into an optional first, because the field itself is a plain string with a default: only
  // this way does a given "." differ from no directory given.
  std::optional<std::string> database_dir;
  if (!read_dir(names[0], database_dir)) return std::nullopt;
  if (database_dir) {
    out.database_dir_given = true;
    out.database_dir = std::move(*database_dir);
  }
  if (!read_dir(names[1], out.wal_dir) || !read_dir(names[2], out.snapshot_dir) ||
      !read_count(names[3], out.snapshot_every_commits) ||
      !read_count(names[4], out.snapshot_keep_old)) {
    return std::nullopt;
  }
  FoundOption snapshot_options = option(options, names[5]);
  if (snapshot_options.value) {
    // Set for None as well, which goes to the parser as JSON null.
    out.snapshot_options_given = true;
    // Passes the spelling the caller used, so a bad nested value is reported as, say,
    // `snapshotOptions.x`.
    auto json = py_snapshot_options_json(snapshot_options.value.get(), snapshot_options.key,
                                         "invalid snapshot options: ");
    if (!json) return std::nullopt;
    auto parsed = snapshot::snapshot_options_from_json(&*json);
    // The parser reports its error as a value, not as a Python exception, so it is raised here; a
    // failed conversion above has already raised its own.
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
