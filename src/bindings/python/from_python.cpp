#include "bindings/python/from_python.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bindings/python/args.hpp"
#include "bindings/python/errors.hpp"
#include "bindings/python/gil.hpp"
#include "bindings/python/param_list_release.hpp"
#include "bindings/python/row_tape.hpp"
#include "store/types/property_value.hpp"
#include "store/types/spatial.hpp"
#include "util/deferred_release.hpp"
#include "util/fork_guard.hpp"
#include "util/scoped_arena.hpp"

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
  // Whether entering one more container would be refused for its depth.
  bool full() const noexcept { return stack_.size() >= store::kMaxValueNesting; }
  // How many containers enclose the value being converted.
  std::size_t depth() const noexcept { return stack_.size(); }

 private:
  std::vector<PyObject*> stack_;
};

// The keys of a dict in the dict's own order, their texts, and where each
// entry lands in the sorted map. The rows of a bulk load are dicts of the
// same few keys, one after another: a dict whose keys match a known shape
// (the same str objects, or equal texts, in the same order) takes its key
// texts and their order from the shape instead of encoding and sorting them.
struct KeyShape {
  std::vector<PyRef> keys;          // held, so an object matched by identity is this key
  std::vector<std::string> names;   // UTF-8 of keys[i]
  std::vector<std::uint32_t> slot;  // the sorted position of keys[i]; all names differ
  std::vector<std::uint32_t> order; // the inverse: the key at sorted position p is keys[order[p]]
  std::vector<std::string> sorted;  // names[order[p]] for each sorted position p
  bool has_kind = false;            // one of the names is "kind"
};

class CollectorPause;
bool plain_scalar(PyObject* o) noexcept;

// The UTF-8 bytes of the exact str values read last, by the str object's
// identity: the rows of a load pass a repeated text (a city, a label) as
// one str object, whose bytes are then asked of the interpreter once. An
// entry holds no reference: it is good while its str is, so the entries
// are forgotten before anything that may run Python code (which could drop
// the str and make another at its address), and when a list's reading
// begins.
class TextCache {
 public:
  // The text of `str` (an exact str), or null with nothing set when it
  // cannot be encoded (the interpreter's error cleared).
  [[gnu::always_inline]] const char* text(PyObject* str, std::size_t& size) noexcept {
    // Objects lie 16 or more bytes apart: a multiplicative hash spreads
    // their addresses over the entries.
    const std::uint64_t mixed = reinterpret_cast<std::uintptr_t>(str) * 0x9E3779B97F4A7C15ull;
    Entry& e = entries_[mixed >> (64 - kEntryBits)];
    if (e.str != str || e.age != age_) {
      Py_ssize_t n = 0;
      const char* data = PyUnicode_AsUTF8AndSize(str, &n);
      if (data == nullptr) {
        PyErr_Clear();
        return nullptr;
      }
      e = {str, data, static_cast<std::size_t>(n), age_};
    }
    size = e.size;
    return e.data;
  }
  // Forgets every entry at once.
  void forget() noexcept { ++age_; }

 private:
  // Room for the few dozen texts a column of a load repeats (cities,
  // labels), with few of them sharing an entry.
  static constexpr unsigned kEntryBits = 8;
  struct Entry {
    PyObject* str = nullptr;
    const char* data = nullptr;
    std::size_t size = 0;
    std::uint64_t age = 0;  // good while equal to the cache's
  };
  std::array<Entry, std::size_t{1} << kEntryBits> entries_{};
  std::uint64_t age_ = 1;
};

class Converter {
 public:
  Value value(PyObject* o);
  // How many values (containers included) were converted so far.
  std::size_t count() const noexcept { return count_; }
  // Whether no value converted so far took a road that could run Python
  // code: a tagged dict (whose numeric entries may call hooks), a dict with
  // a key that is not an exact str (whose "kind" lookup may compare keys
  // through Python code).
  bool quiet() const noexcept { return quiet_; }
  // Whether the list converted last (its conversion ended last) is an exact
  // list whose every item was read as a plain row (param_lists::plain_row).
  bool list_read_plain() const noexcept { return list_read_plain_; }

 private:
  // At most this many shapes are kept, of at most kMaxShapeKeys keys each:
  // beyond them dicts take the general road.
  static constexpr std::size_t kMaxShapes = 8;
  static constexpr std::size_t kMaxShapeKeys = 64;

  Value list(PyObject* o);
  // Kept out of value(), whose frame every level of nesting takes.
  [[gnu::noinline]] Value dict(PyObject* o);
  // A list or dict met this many containers deep is converted, with all it
  // holds, by nested(): the levels above take native frames (with the bulk
  // roads a load's rows take), the levels below none.
  static constexpr std::size_t kFramedLevels = 16;
  // A list or dict and everything in it, level by level with a heap stack:
  // the same values and errors as list() and dict(), on any thread's stack.
  [[gnu::noinline]] Value nested(PyObject* o);
  // The value of a dict whose "kind" names a tagged kind; nothing with
  // `plain` set for any other dict; nothing with an error set on failure.
  Value tagged(PyObject* o, bool& plain);
  Value plain_map(PyObject* o);
  // A row of a bulk load, converted in one pass: see the definition.
  // `out` is empty; it is filled in place, and left empty when false.
  bool shaped_row(PyObject* o, ValueMap& out);
  // The shape a row of a bulk load follows (see shaped_row), or null. Each
  // value is handed, in the dict's order, to take(shape, i, value) as its
  // key is matched; a false answer ends the walk with null.
  template <class Take>
  const KeyShape* walk_row(PyObject* o, Take&& take);
  // The same row read onto `tape`, for a builder thread (row_tape.hpp) to
  // make the map in slot `slot` of the list, its strs' bytes looked up
  // through `texts`. False, with nothing added and no error set, when
  // shaped_row would be.
  bool tape_row(PyObject* o, std::size_t slot, RowTape& tape, TextCache& texts);
  // The loop of list(). With `pause` given (the collector held off), dict
  // rows are built off this thread.
  Value list_items(PyObject* o, Py_ssize_t start, CollectorPause* pause);
  // The shape of `size` keys whose first key is `key`, or null.
  const KeyShape* find_shape(PyObject* key, std::size_t size) noexcept;
  // Remembers the key layout of a dict converted on the general road.
  void learn_shape(std::vector<PyRef> keys, const ValueMap::Entries& entries);
  Value tagged_temporal(PyObject* d, const char* kind);
  Value point(PyObject* d);
  Value vector(PyObject* d);
  Value binary(PyObject* d);

  Path path_;
  std::size_t count_ = 0;
  std::vector<KeyShape> shapes_;
  std::size_t last_shape_ = 0;  // the shape matched last, tried first
  // For the rows read onto tapes; made with the first long list.
  std::unique_ptr<TextCache> texts_;
  bool quiet_ = true;
  bool list_read_plain_ = false;
};

// Whether `key` is key i of the shape: the same object, or a str of the
// same text. Leaves no error set.
bool same_key(const KeyShape& shape, std::size_t i, PyObject* key) {
  if (shape.keys[i].get() == key) return true;
  if (!PyUnicode_CheckExact(key)) return false;
  auto text = utf8_view(key);
  if (!text) {
    PyErr_Clear();
    return false;
  }
  return *text == shape.names[i];
}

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

Value int_value(PyObject* o) {
  const long long v = PyLong_AsLongLong(o);
  if (v == -1 && PyErr_Occurred()) {
    PyErr_Clear();
    raise_invalid_params("integer parameter does not fit in i64");
    return std::nullopt;
  }
  return ZelkValue(static_cast<std::int64_t>(v));
}

Value string_value(PyObject* o) {
  auto text = utf8_view(o);
  if (!text) return std::nullopt;
  return ZelkValue(std::string(*text));
}

Value Converter::value(PyObject* o) {
  ++count_;
  // The exact types of row fields first: one comparison each instead of a
  // call for the type's flags. None of them is bool or None, so the order of
  // the tests below is kept.
  PyTypeObject* type = Py_TYPE(o);
  if (type == &PyLong_Type) return int_value(o);
  if (type == &PyUnicode_Type) return string_value(o);
  if (o == Py_None) return ZelkValue();
  if (type == &PyBool_Type) return ZelkValue(o == Py_True);
  if (PyLong_Check(o)) return int_value(o);
  if (PyFloat_Check(o)) {
    auto v = float_value(o);
    if (!v) return std::nullopt;
    return ZelkValue(*v);
  }
  if (PyUnicode_Check(o)) return string_value(o);
  if (PyBytes_Check(o) || PyByteArray_Check(o)) {
    const char* data = PyBytes_Check(o) ? PyBytes_AsString(o) : PyByteArray_AsString(o);
    const Py_ssize_t size = PyBytes_Check(o) ? PyBytes_Size(o) : PyByteArray_Size(o);
    if (data == nullptr || size < 0) return std::nullopt;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data);
    return ZelkValue(executor::ZelkBinary::from_bytes(
        std::vector<std::uint8_t>(bytes, bytes + static_cast<std::size_t>(size))));
  }
  if (PyList_Check(o)) return path_.depth() < kFramedLevels ? list(o) : nested(o);
  if (PyDict_Check(o)) return path_.depth() < kFramedLevels ? dict(o) : nested(o);
  PyErr_SetString(PyExc_TypeError, ("unsupported parameter type: " + type_name(o)).c_str());
  return std::nullopt;
}

// A list of at least this many values is a bulk one: its own vector is
// faulted in off this thread, and the arena regions its rows will take are
// asked for ahead once the first kSampleRows of them show their size, and
// again every kWarmEvery rows.
constexpr Py_ssize_t kLongList = 4096;
constexpr Py_ssize_t kSampleRows = 256;
constexpr Py_ssize_t kWarmEvery = 2048;

// Holds the cyclic collector off while rows read onto tapes are being
// built. A collection, which any allocation of a collected object may
// start, runs finalizers: Python code that could drop the strs whose bytes
// a builder copies. The tape road allocates such an object only for a str
// that cannot be encoded (its exception); the pause is lifted before
// anything that may run Python code and taken again after, so such code
// sees the collector as its caller left it.
class CollectorPause {
 public:
  CollectorPause() noexcept : held_(PyGC_Disable() == 1) {}
  ~CollectorPause() { lift(); }
  CollectorPause(const CollectorPause&) = delete;
  CollectorPause& operator=(const CollectorPause&) = delete;

  void lift() noexcept {
    if (held_) PyGC_Enable();
    held_ = false;
  }
  void resume() noexcept { held_ = PyGC_Disable() == 1; }

 private:
  bool held_;  // the collector was on, and is off by this pause
};

// A list of at least this many values reads its dict rows onto tapes and
// has them built by builder threads (row_tape.hpp); a shorter one builds
// them here, as the hand-over would cost more than it saves.
constexpr Py_ssize_t kSideBySideRows = 16384;

Value Converter::list(PyObject* o) {
  if (!path_.enter(o)) return std::nullopt;
  const Py_ssize_t start = PyList_Size(o);
  // A forked child has none of the builder threads.
  if (start < kSideBySideRows || util::fork_guard::forked_child()) return list_items(o, start, nullptr);
  RowBuilders::start();
  CollectorPause pause;
  return list_items(o, start, &pause);
}

Value Converter::list_items(PyObject* o, Py_ssize_t start, CollectorPause* pause) {
  ZelkValue::List items;
  items.reserve(static_cast<std::size_t>(start > 0 ? start : 0));
  // Declared after `items`, so it is gone (the warming thread off the
  // vector) before the vector can be freed.
  std::optional<util::PrefaultAhead> prefault;
  const std::size_t arena_before = util::arena_bytes_taken();
  std::size_t per_row = 0;  // arena bytes a row took, over the first kSampleRows
  if (start >= kLongList) prefault.emplace(items.data(), items.capacity() * sizeof(ZelkValue));
  // Declared after `items`: every row handed over is built before the
  // vector can go.
  std::optional<RowBuilders> builders;
  if (pause != nullptr) builders.emplace(items.data());
  if (builders) {
    if (!texts_) texts_ = std::make_unique<TextCache>();
    texts_->forget();
  }
  // Whether every row so far is a plain row (param_lists::plain_row): told
  // by the roads below as they read each row, in passing.
  bool read_plain = Py_IS_TYPE(o, &PyList_Type);
  // The list's length as of now. Only a value whose conversion may run
  // Python code (a numeric hook) can change it, so it is read again after
  // each value converted on the general road, not after each row.
  Py_ssize_t now = start;
  for (Py_ssize_t i = 0; i < start && i < now; ++i) {
    if (start >= kLongList && i >= kSampleRows && (i - kSampleRows) % kWarmEvery == 0) {
      // Asked again as the list goes on: the idle regions ready at the
      // start run out before a long list does.
      // Rows read onto tapes have their maps made by the builders, whose
      // faults cost this thread nothing: only this thread's own take counts.
      if (i == kSampleRows) per_row = (util::arena_bytes_taken() - arena_before) / kSampleRows;
      util::arena_warm_for(per_row * static_cast<std::size_t>(start - i));
    }
    PyObject* raw = PyList_GetItem(o, i);
    if (raw == nullptr) {
      path_.leave();
      return std::nullopt;
    }
    // A row of a known layout goes straight into its place (it runs no
    // Python code, so the list cannot change meanwhile).
    if (!shapes_.empty() && (Py_IS_TYPE(raw, &PyDict_Type) || PyDict_Check(raw))) {
      if (builders) {
        // Read here, built by a builder in its slot of the list.
        if (tape_row(raw, items.size(), builders->open(), *texts_)) {
          // Its keys are exact strs and its values exact scalars: the row is
          // plain when the dict itself is exact.
          read_plain = read_plain && Py_IS_TYPE(raw, &PyDict_Type);
          items.emplace_back();
          ++count_;
          builders->row_done();
          continue;
        }
      } else {
        // Built in its slot of the list: no map moved, none left behind.
        if (shaped_row(raw, items.emplace_back().emplace_map())) {
          // As for a row read onto a tape.
          read_plain = read_plain && Py_IS_TYPE(raw, &PyDict_Type);
          ++count_;
          continue;
        }
        items.pop_back();
      }
    }
    // Anything but a plain scalar may run Python code (or raise, and then
    // `items` goes): the rows handed over are built first.
    const bool waits = builders && !plain_scalar(raw);
    if (waits) {
      builders->finish();
      pause->lift();
      texts_->forget();
    }
    PyRef item = PyRef::borrow(raw);
    Value v = value(item.get());
    if (!v) {
      path_.leave();
      return std::nullopt;
    }
    if (waits) pause->resume();
    items.push_back(std::move(*v));
    // A row on this road (the first of its layout, one of no known layout)
    // is looked at once more while it is at hand.
    read_plain = read_plain && param_lists::plain_row(raw);
    now = PyList_Size(o);
  }
  if (builders) builders->finish();
  path_.leave();
  list_read_plain_ = read_plain;
  return ZelkValue(std::move(items));
}

Value Converter::dict(PyObject* o) {
  if (!shapes_.empty()) {
    ValueMap row;
    if (shaped_row(o, row)) return ZelkValue(std::move(row));
  }
  bool plain = false;
  Value v = tagged(o, plain);
  if (!plain) return v;
  return plain_map(o);
}

Value Converter::tagged(PyObject* o, bool& plain) {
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
    // A tagged dict is read through lookups of its entries and, for a point
    // or a vector, numeric hooks: Python code may run.
    for (const char* k : kTemporal) {
      if (*text == k) return quiet_ = false, tagged_temporal(o, k);
    }
    if (*text == "point") return quiet_ = false, point(o);
    if (*text == "vector") return quiet_ = false, vector(o);
    if (*text == "binary" || *text == "blob") return quiet_ = false, binary(o);
  }
  plain = true;
  return std::nullopt;
}

Value Converter::nested(PyObject* root) {
  // One open list or dict: what it held so far, and where its walk is.
  struct Level {
    PyRef container;
    bool is_list = false;
    Py_ssize_t start = 0;  // list: the length when its conversion began
    Py_ssize_t next = 0;   // list: the next index; dict: the PyDict_Next position
    ZelkValue::List items;
    ValueMap::Entries entries;
    std::string key;  // dict: the key of the value being converted
    PyRef item;       // the value being converted, held meanwhile
  };
  std::vector<Level> levels;
  const auto fail = [&]() -> Value {
    for (std::size_t i = 0; i < levels.size(); ++i) path_.leave();
    return std::nullopt;
  };
  list_read_plain_ = false;
  PyObject* next = root;
  for (;;) {
    // `next` is converted: a list or a plain dict opens a level, anything
    // else is a value at once.
    Value done;
    const bool is_list = PyList_Check(next);
    if (is_list || PyDict_Check(next)) {
      ++count_;
      bool plain = is_list;
      if (!is_list) done = tagged(next, plain);
      if (plain) {
        if (!path_.enter(next)) return fail();
        Level& level = levels.emplace_back();
        level.container = PyRef::borrow(next);
        level.is_list = is_list;
        if (is_list) {
          level.start = PyList_Size(next);
          level.items.reserve(static_cast<std::size_t>(std::max<Py_ssize_t>(level.start, 0)));
        } else {
          level.start = PyDict_Size(next);
          level.entries.reserve(static_cast<std::size_t>(std::max<Py_ssize_t>(level.start, 0)));
        }
      } else if (!done) {
        return fail();
      }
    } else {
      done = value(next);
      if (!done) return fail();
    }
    // Values go up into the levels that hold them until a level has a next
    // value to convert, or the root is done.
    for (;;) {
      if (levels.empty()) return done;
      Level& level = levels.back();
      PyObject* container = level.container.get();
      if (done) {
        PyObject* item = level.item.get();
        PyTypeObject* item_type = Py_TYPE(item);
        const bool plain = item_type == &PyLong_Type || item_type == &PyUnicode_Type ||
                           item_type == &PyFloat_Type || item == Py_None || item_type == &PyBool_Type;
        if (level.is_list) {
          level.items.push_back(std::move(*done));
        } else {
          // Converting a value of these exact types runs no Python code:
          // the dict cannot have changed meanwhile.
          if (!plain && PyDict_Size(container) != level.start) {
            PyErr_SetString(PyExc_RuntimeError, "dictionary changed size during parameter conversion");
            return fail();
          }
          level.entries.emplace_back(std::move(level.key), std::move(*done));
        }
        done.reset();
      }
      if (level.is_list) {
        // A list shortened meanwhile ends early; one grown ends at its
        // starting length.
        if (level.next < level.start && level.next < PyList_Size(container)) {
          PyObject* raw = PyList_GetItem(container, level.next++);
          if (raw == nullptr) return fail();
          level.item = PyRef::borrow(raw);
          next = raw;
          break;
        }
        done = ZelkValue(std::move(level.items));
      } else {
        PyObject* raw_key = nullptr;
        PyObject* raw_value = nullptr;
        if (PyDict_Next(container, &level.next, &raw_key, &raw_value)) {
          if (!PyUnicode_Check(raw_key)) {
            PyErr_SetString(PyExc_TypeError, "map keys must be str");
            return fail();
          }
          if (!PyUnicode_CheckExact(raw_key)) quiet_ = false;
          auto name = utf8_view(raw_key);
          if (!name) return fail();
          level.key.assign(name->data(), name->size());
          level.item = PyRef::borrow(raw_value);
          next = raw_value;
          break;
        }
        done = ZelkValue(ValueMap::from_entries(std::move(level.entries)));
      }
      path_.leave();
      levels.pop_back();
    }
  }
}

const KeyShape* Converter::find_shape(PyObject* key, std::size_t size) noexcept {
  for (std::size_t k = 0; k < shapes_.size(); ++k) {
    std::size_t at = last_shape_ + k;
    if (at >= shapes_.size()) at -= shapes_.size();
    const KeyShape& shape = shapes_[at];
    if (shape.keys.size() == size && same_key(shape, 0, key)) {
      last_shape_ = at;
      return &shape;
    }
  }
  return nullptr;
}

void Converter::learn_shape(std::vector<PyRef> keys, const ValueMap::Entries& entries) {
  // Room for every shape at once, and never more: a dict on a shape holds a
  // pointer to it while its values, nested dicts among them, are converted
  // and learned.
  if (shapes_.size() >= kMaxShapes) return;
  if (shapes_.empty()) shapes_.reserve(kMaxShapes);
  KeyShape shape;
  shape.names.reserve(entries.size());
  for (const ValueMap::Entry& e : entries) shape.names.push_back(e.first);
  std::vector<std::uint32_t> order(entries.size());
  for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(),
            [&](std::uint32_t a, std::uint32_t b) { return shape.names[a] < shape.names[b]; });
  for (std::size_t i = 1; i < order.size(); ++i) {
    // Two keys of one text (str subclasses that compare apart): the general
    // road keeps the later; no shape for them.
    if (shape.names[order[i - 1]] == shape.names[order[i]]) return;
  }
  shape.slot.resize(order.size());
  for (std::uint32_t at = 0; at < order.size(); ++at) shape.slot[order[at]] = at;
  shape.has_kind = std::ranges::find(shape.names, std::string_view("kind")) != shape.names.end();
  shape.sorted.reserve(order.size());
  for (const std::uint32_t j : order) shape.sorted.push_back(shape.names[j]);
  shape.order = std::move(order);
  shape.keys = std::move(keys);
  shapes_.push_back(std::move(shape));
}

// Whether converting `o` runs no Python code and reads nothing but `o`.
bool plain_scalar(PyObject* o) noexcept {
  PyTypeObject* type = Py_TYPE(o);
  return type == &PyLong_Type || type == &PyUnicode_Type || type == &PyFloat_Type || o == Py_None ||
         type == &PyBool_Type;
}

// Appends an entry with an empty key holding the plain scalar `v` (see
// plain_scalar), converted as Converter::value converts it, without a call
// beyond the interpreter's own reads. False, with the error that conversion
// raises, when it fails.
[[gnu::always_inline]] inline bool append_scalar(ValueMap::Entries& entries, PyObject* v) {
  PyTypeObject* type = Py_TYPE(v);
  if (type == &PyLong_Type) {
    const long long x = PyLong_AsLongLong(v);
    if (x == -1 && PyErr_Occurred()) {
      PyErr_Clear();
      raise_invalid_params("integer parameter does not fit in i64");
      return false;
    }
    entries.emplace_back(std::piecewise_construct, std::forward_as_tuple(),
                         std::forward_as_tuple(static_cast<std::int64_t>(x)));
  } else if (type == &PyUnicode_Type) {
    auto text = utf8_view(v);
    if (!text) return false;
    entries.emplace_back(std::piecewise_construct, std::forward_as_tuple(), std::forward_as_tuple());
    set_text(entries.back().second.emplace_string(), *text);
  } else if (type == &PyFloat_Type) {
    entries.emplace_back(std::piecewise_construct, std::forward_as_tuple(),
                         std::forward_as_tuple(PyFloat_AsDouble(v)));
  } else if (v == Py_None) {
    entries.emplace_back(std::piecewise_construct, std::forward_as_tuple(),
                         std::forward_as_tuple());
  } else {
    entries.emplace_back(std::piecewise_construct, std::forward_as_tuple(),
                         std::forward_as_tuple(v == Py_True));
  }
  return true;
}

// The rows of a bulk load: a dict whose keys are those of a known shape, in
// its order, none of them "kind", and whose values are all exact ints, strs,
// floats, bools or None. For such a dict the general road would find no
// "kind" entry (its keys are exact strs: the lookup runs no Python code),
// convert each value without running Python code (so the dict cannot change
// meanwhile), and place the entries as the shape says. Here the keys and
// values are read in one pass first, then each entry is built in its sorted
// place directly: no "kind" lookup, no entry moved, no sort.
//
// False when the dict is not such a row, or when a value fails to convert
// (an int beyond 64 bits, a str that cannot be encoded): nothing is left
// changed and no error is set, and the general road converts the dict from
// the start, in the dict's order, so the error it raises is the one of the
// first failing value, as always.
template <class Take>
const KeyShape* Converter::walk_row(PyObject* o, Take&& take) {
  // Callers have learned at least one shape.
  const Py_ssize_t size = PyDict_Size(o);
  if (size <= 0 || static_cast<std::size_t>(size) > kMaxShapeKeys || path_.full()) return nullptr;
  const auto n = static_cast<std::size_t>(size);
  Py_ssize_t pos = 0;
  PyObject* key = nullptr;
  PyObject* item = nullptr;
  if (!PyDict_Next(o, &pos, &key, &item)) return nullptr;
  // Rows come one after another with the same key objects: the shape of the
  // last row, tested by identity, is nearly always this row's.
  const KeyShape* shape = &shapes_[last_shape_];
  if (shape->keys.size() != n || shape->keys[0].get() != key) {
    shape = find_shape(key, n);
    if (shape == nullptr) return nullptr;
  }
  if (shape->has_kind) return nullptr;
  std::size_t i = 0;
  do {
    if (i >= n || (shape->keys[i].get() != key && !same_key(*shape, i, key)) || !take(*shape, i, item)) {
      return nullptr;
    }
    ++i;
    // A dict yields exactly its size of entries (nothing here runs Python
    // code to change it): after the last, no call to find there is none.
  } while (i < n && PyDict_Next(o, &pos, &key, &item));
  return i == n ? shape : nullptr;
}

bool Converter::shaped_row(PyObject* o, ValueMap& out) {
  PyObject* items[kMaxShapeKeys];
  const KeyShape* shape = walk_row(o, [&](const KeyShape&, std::size_t i, PyObject* item) {
    items[i] = item;
    return plain_scalar(item);
  });
  if (shape == nullptr) return false;
  const std::size_t n = shape->keys.size();
  // Each entry is made with an empty key and text in place, then given its
  // texts: short ones are copied inline rather than moved in. The entries
  // go in sorted order, each key once (a shape's names all differ).
  ValueMap::Entries& entries = out.sorted_entries();
  entries.reserve(n);
  for (std::size_t at = 0; at < n; ++at) {
    const std::uint32_t j = shape->order[at];
    if (!append_scalar(entries, items[j])) {
      PyErr_Clear();
      entries.clear();
      return false;
    }
    set_text(entries.back().first, shape->names[j]);
  }
  // Each value, as the general road counts them (the dict itself is
  // counted by the caller).
  count_ += n;
  return true;
}

// Reads `v` onto the tape as Converter::value converts it, when it is a
// plain scalar (see plain_scalar). False, with no error set, for any other
// object and when the conversion fails (an int beyond 64 bits, a str that
// cannot be encoded); an int out of range is told apart without an
// exception being made.
[[gnu::always_inline]] inline bool read_scalar(PyObject* v, TapeScalar& out, TextCache& texts) {
  PyTypeObject* type = Py_TYPE(v);
  if (type == &PyLong_Type) {
    int overflow = 0;
    const long long x = PyLong_AsLongLongAndOverflow(v, &overflow);
    if (overflow != 0 || (x == -1 && PyErr_Occurred())) {
      PyErr_Clear();
      return false;
    }
    out = tape_int(x);
  } else if (type == &PyUnicode_Type) {
    std::size_t size = 0;
    const char* text = texts.text(v, size);
    if (text == nullptr) return false;
    out = tape_text({text, size});
  } else if (type == &PyFloat_Type) {
    out = tape_float(PyFloat_AsDouble(v));
  } else if (v == Py_None) {
    out = tape_null();
  } else if (type == &PyBool_Type) {
    out = tape_bool(v == Py_True);
  } else {
    return false;
  }
  return true;
}

bool Converter::tape_row(PyObject* o, std::size_t slot, RowTape& tape, TextCache& texts) {
  // Each value is read as its key is matched, to where its key sorts.
  TapeScalar* at = nullptr;
  std::size_t n = 0;
  const KeyShape* shape = walk_row(o, [&](const KeyShape& s, std::size_t i, PyObject* item) {
    if (i == 0) {
      n = s.keys.size();
      at = tape.append(n);
    }
    return read_scalar(item, at[s.slot[i]], texts);
  });
  if (shape == nullptr) {
    tape.size -= n;
    return false;
  }
  tape.rows.push_back({slot, &shape->sorted});
  count_ += n;
  return true;
}

Value Converter::plain_map(PyObject* o) {
  if (!path_.enter(o)) return std::nullopt;
  const Py_ssize_t size = PyDict_Size(o);
  const auto n = static_cast<std::size_t>(size);
  ValueMap::Entries entries;
  // The road of a dict whose keys follow `shape` so far: entry i is stored at
  // its sorted position. Otherwise entries are appended in dict order and
  // sorted at the end; `learned` then holds the keys for a new shape.
  const KeyShape* shape = nullptr;
  std::vector<PyRef> learned;
  bool learning = false;
  std::size_t i = 0;
  // Off the shape: the i entries so far go back to dict order.
  const auto leave_shape = [&] {
    ValueMap::Entries appended;
    appended.reserve(n);
    for (std::size_t j = 0; j < i; ++j) appended.push_back(std::move(entries[shape->slot[j]]));
    entries = std::move(appended);
    shape = nullptr;
  };
  Py_ssize_t pos = 0;
  PyObject* raw_key = nullptr;
  PyObject* raw_value = nullptr;
  while (PyDict_Next(o, &pos, &raw_key, &raw_value)) {
    PyRef key = PyRef::borrow(raw_key);
    PyRef item = PyRef::borrow(raw_value);
    if (!PyUnicode_CheckExact(key.get())) {
      if (!PyUnicode_Check(key.get())) {
        path_.leave();
        PyErr_SetString(PyExc_TypeError, "map keys must be str");
        return std::nullopt;
      }
      // The "kind" lookup before may have compared it through Python code.
      quiet_ = false;
    }
    if (i == 0) {
      shape = find_shape(key.get(), n);
      if (shape != nullptr) {
        entries.resize(n);
      } else {
        entries.reserve(n);
        learning = shapes_.size() < kMaxShapes && n <= kMaxShapeKeys;
      }
    }
    if (shape != nullptr && (i >= n || !same_key(*shape, i, key.get()))) leave_shape();
    std::optional<std::string_view> name;
    if (shape == nullptr) {
      name = utf8_view(key.get());
      if (learning) {
        if (PyUnicode_CheckExact(key.get())) {
          learned.push_back(PyRef::borrow(key.get()));
        } else {
          learning = false;
        }
      }
    }
    Value v = shape != nullptr || name ? value(item.get()) : std::nullopt;
    // Converting a value of these exact types runs no Python code, so the
    // dict cannot have changed meanwhile.
    PyTypeObject* item_type = Py_TYPE(item.get());
    const bool plain = item_type == &PyLong_Type || item_type == &PyUnicode_Type ||
                       item_type == &PyFloat_Type || item.get() == Py_None || item_type == &PyBool_Type;
    if (v && !plain && PyDict_Size(o) != size) {
      PyErr_SetString(PyExc_RuntimeError, "dictionary changed size during parameter conversion");
      v.reset();
    }
    if (!v) {
      path_.leave();
      return std::nullopt;
    }
    if (shape != nullptr) {
      ValueMap::Entry& at = entries[shape->slot[i]];
      at.first = shape->names[i];
      at.second = std::move(*v);
    } else {
      entries.emplace_back(std::string(*name), std::move(*v));
    }
    ++i;
  }
  path_.leave();
  if (shape != nullptr && i != n) leave_shape();
  if (shape == nullptr && learning && i == n && n > 0) learn_shape(std::move(learned), entries);
  // Entries placed by a shape are in order and unique (a shape's names all
  // differ); others are sorted.
  if (shape != nullptr) return ZelkValue(ValueMap::from_sorted_unique(std::move(entries)));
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
  if (auto out_of_range = store::geographic_range_error(p)) {
    raise_invalid_params(std::string("point.") + out_of_range->axis + ": " + out_of_range->message);
    return std::nullopt;
  }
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

// The parameters of a per-call read ({"id": 42}): at most this many.
constexpr Py_ssize_t kSmallParams = 8;

// When `params` holds at most kSmallParams entries, all keyed by exact strs
// and valued by plain scalars, converts them straight into a map and returns
// true: `out` then holds the map, or nullopt with the error the general road
// raises (the entries are converted in the dict's order, as there, so the
// failing one is the general road's too: an int beyond 64 bits, a text that
// cannot be encoded). Nothing runs Python code here, so the dict cannot
// change. Such a map needs no arena scope (one buffer), no converter and,
// for one key, no sort. False, with nothing set, for any other dict.
bool small_params(PyObject* params, std::optional<ValueMap>& out, std::size_t* converted) {
  const Py_ssize_t size = PyDict_Size(params);
  if (size > kSmallParams) return false;
  // One key is in order already: its entry is made in the map itself.
  // More go through the sort of from_entries.
  ValueMap& map = out.emplace();
  ValueMap::Entries more;
  ValueMap::Entries& entries = size == 1 ? map.sorted_entries() : more;
  entries.reserve(static_cast<std::size_t>(size));
  Py_ssize_t pos = 0;
  PyObject* key = nullptr;
  PyObject* item = nullptr;
  while (PyDict_Next(params, &pos, &key, &item)) {
    if (entries.size() >= static_cast<std::size_t>(size) || !PyUnicode_CheckExact(key) ||
        !plain_scalar(item)) {
      out.reset();
      return false;
    }
    auto name = utf8_view(key);
    if (!name || !append_scalar(entries, item)) {
      out.reset();
      return true;
    }
    set_text(entries.back().first, *name);
  }
  if (entries.size() != static_cast<std::size_t>(size)) {
    out.reset();
    return false;
  }
  if (converted != nullptr) *converted = static_cast<std::size_t>(size);
  if (size != 1) map = ValueMap::from_entries(std::move(more));
  return true;
}

std::optional<ValueMap> general_params(PyObject* params, std::size_t* converted,
                                       std::vector<PyObject*>* read_plain);

}  // namespace

std::optional<executor::ValueMap> py_object_to_params(PyObject* params, std::size_t* converted,
                                                      std::vector<PyObject*>* read_plain) {
  std::optional<ValueMap> out;
  if (!PyDict_Check(params)) {
    raise_invalid_params("params must be a dict keyed by parameter name");
  } else if (!small_params(params, out, converted)) {
    out = general_params(params, converted, read_plain);
  }
  return out;
}

namespace {

// Any parameters: each value through the converter.
std::optional<ValueMap> general_params(PyObject* params, std::size_t* converted,
                                       std::vector<PyObject*>* read_plain) {
  // The maps made here (a bulk load's rows by the hundred thousand) take
  // their entries from the arena: no malloc each, and their regions are
  // reused warm by the next statement once the statement frees them. An
  // earlier bulk statement's parameters may still be being freed on the
  // releasing thread: their regions are waited for, not taken fresh. That
  // thread touches no Python object, and nothing of `params` is read yet,
  // so other threads run meanwhile.
  if (util::releases_pending() != 0) without_gil([] { util::wait_released(); });
  const util::ArenaScope arena;
  Converter converter;
  if (read_plain != nullptr) read_plain->clear();
  ValueMap::Entries entries;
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
    if (read_plain != nullptr && Py_IS_TYPE(item.get(), &PyList_Type) && converter.list_read_plain()) {
      read_plain->push_back(item.get());
    }
    entries.emplace_back(std::string(*name), std::move(*v));
  }
  if (converted != nullptr) *converted = converter.count();
  if (read_plain != nullptr && !converter.quiet()) read_plain->clear();
  return ValueMap::from_entries(std::move(entries));
}

}  // namespace

std::optional<executor::ZelkValue> py_to_zelk_value(PyObject* object) {
  Converter converter;
  return converter.value(object);
}

}  // namespace zelk::bindings::python
