// The Database class: opening, statements, explain, counts, clear, close and
// the representation.
#include "bindings/python/database_type.hpp"

#include <malloc.h>

#include <algorithm>
#include <array>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "ast/small_vec.hpp"
#include "bindings/python/args.hpp"
#include "bindings/python/from_python.hpp"
#include "bindings/python/gil.hpp"
#include "bindings/python/open_options.hpp"
#include "bindings/python/param_list_release.hpp"
#include "bindings/python/result_hand_over.hpp"
#include "bindings/python/to_python.hpp"
#include "bindings/python/writer_lock_wait.hpp"
#include "database/named.hpp"
#include "database/stream/writer_lock_use.hpp"
#include "wal/checkpoint/managed_snapshots.hpp"
#include "wal/log/wal.hpp"
#include "util/deferred_release.hpp"
#include "util/io_error.hpp"
#include "util/scoped_arena.hpp"

namespace zelk::bindings::python {

namespace {

using database::Database;

PyObject* g_database_type = nullptr;

constexpr const char* kClassDoc =
    "Database(database_name=None, options=None)\n--\n\n"
    "Synchronous Zelk graph database handle.\n\n"
    "Query execution runs with the GIL released so other Python threads \xe2\x80\x94\n"
    "notably `asyncio.to_thread` workers \xe2\x80\x94 can progress in parallel. Concurrent\n"
    "read-only calls against the same `Database` can share the store read lock,\n"
    "while writes serialize without holding the GIL.";

HandleCell* cell_of(PyObject* self) { return reinterpret_cast<PyDatabaseObject*>(self)->cell; }

// ---- opening ----

// A failure of an opening step: the message of the exception and whether
// it is an InvalidParamsError (else ZelkQueryError).
struct OpenFailure {
  std::string message;
  bool invalid_params = false;
};
using Opened = std::expected<std::shared_ptr<Database>, OpenFailure>;

// Wraps an engine handle into a new Python object of `type`.
PyObject* wrap(PyTypeObject* type, std::shared_ptr<Database> db) {
  auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
  PyObject* self = alloc(type, 0);
  if (self == nullptr) return nullptr;
  auto* cell = new HandleCell();
  cell->db = std::move(db);
  reinterpret_cast<PyDatabaseObject*>(self)->cell = cell;
  return self;
}

PyObject* raise_open_failure(const OpenFailure& failure) {
  return failure.invalid_params ? raise_invalid_params(failure.message)
                                : raise_query_error(failure.message);
}

// The constructor and create(): in memory without a name, the named
// container database with one.
PyObject* open_named_or_memory(PyTypeObject* type, const char* function, PyObject* args,
                               PyObject* kwargs) {
  static const char* const kNames[] = {"database_name", "options"};
  PyObject* argv[2];
  if (!bind_args(function, kNames, 2, 0, args, kwargs, argv)) return nullptr;
  std::optional<std::string> name;
  if (!is_absent(argv[0])) {
    auto text = str_arg(argv[0], function, "database_name");
    if (!text) return nullptr;
    name = std::string(*text);
  }
  if (!is_absent(argv[1]) && !check_dict_arg(argv[1], function, "options")) return nullptr;
  auto options = py_database_open_options(argv[1]);
  if (!options) return nullptr;
  Opened opened = without_gil([&]() -> Opened {
    if (options->wal_dir || options->snapshot_dir || options->snapshot_every_commits ||
        options->snapshot_keep_old || options->snapshot_options_given) {
      return std::unexpected(OpenFailure{
          "wal_dir/snapshot_dir are not valid for Database.create(); use Database.open_wal()"});
    }
    if (!name) {
      if (options->database_dir_given) {
        return std::unexpected(OpenFailure{"database_name is required when database_dir is provided"});
      }
      return Database::in_memory();
    }
    auto relative = database::validate_database_name(*name);
    if (!relative) return std::unexpected(OpenFailure{relative.error().display()});
    std::string path = options->database_dir;
    if (!path.empty() && path.back() != '/') path += '/';
    path += *relative;
    database::NamedDatabaseConfig config;
    config.size_limit = options->container_size_limit;
    config.segment_target_bytes = options->wal_segment_target;
    config.group_flush_interval_ms = options->group_flush_interval_ms;
    auto named = Database::open_named(path, config);
    if (!named) return std::unexpected(OpenFailure{named.error().message()});
    return std::move(*named);
  });
  if (!opened) return raise_open_failure(opened.error());
  return wrap(type, std::move(*opened));
}

PyObject* database_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return guarded([&] { return open_named_or_memory(type, "Database", args, kwargs); });
}

PyObject* database_create(PyObject*, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    PyObject* type = database_type();
    if (type == nullptr) return nullptr;
    return open_named_or_memory(reinterpret_cast<PyTypeObject*>(type), "create", args, kwargs);
  });
}

PyObject* database_open_wal(PyObject*, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    static const char* const kNames[] = {"wal_dir", "options"};
    PyObject* argv[2];
    if (!bind_args("open_wal", kNames, 2, 1, args, kwargs, argv)) return nullptr;
    auto wal_dir = str_arg(argv[0], "open_wal", "wal_dir");
    if (!wal_dir) return nullptr;
    if (!is_absent(argv[1]) && !check_dict_arg(argv[1], "open_wal", "options")) return nullptr;
    auto options = py_database_open_options(argv[1]);
    if (!options) return nullptr;
    if (options->wal_dir) {
      return raise_invalid_params("wal_dir must be passed as the first argument to open_wal");
    }
    options->wal_dir = std::string(*wal_dir);
    Opened opened = without_gil([&]() -> Opened {
      if (options->database_dir_given) {
        return std::unexpected(OpenFailure{"database_dir is not valid for Database.open_wal()"});
      }
      const bool counts = options->snapshot_every_commits || options->snapshot_keep_old;
      if (!options->snapshot_dir && (counts || options->snapshot_options_given)) {
        return std::unexpected(
            OpenFailure{"snapshot_dir is required when managed snapshot options are provided"});
      }
      wal::WalConfig config{*options->wal_dir, 8388608, 50};
      auto opened = [&]() -> std::expected<std::shared_ptr<Database>, database::ZelkError> {
        if (!options->snapshot_dir) return Database::open_with_wal(config);
        wal::SnapshotConfig snapshots{*options->snapshot_dir, std::nullopt,
                                      options->snapshot_keep_old.value_or(1)};
        if (options->snapshot_every_commits.value_or(0) > 0) {
          snapshots.every_commits = options->snapshot_every_commits;
        }
        return Database::open_with_wal_snapshots(config, snapshots, options->snapshot_options);
      }();
      if (!opened) return std::unexpected(OpenFailure{opened.error().message()});
      return std::move(*opened);
    });
    if (!opened) return raise_open_failure(opened.error());
    PyObject* type = database_type();
    if (type == nullptr) return nullptr;
    return wrap(reinterpret_cast<PyTypeObject*>(type), std::move(*opened));
  });
}

void database_dealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  HandleCell* cell = cell_of(self);
  // The engine handle goes last, once nothing of the object is left: the
  // last handle of a database shuts it down without the interpreter lock.
  std::shared_ptr<Database> db = std::move(cell->db);
  delete cell;
  auto free = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
  free(self);
  Py_DECREF(type);
  release_database(std::move(db));
}

}  // namespace

// ---- statements ----

namespace {

// The query text and the converted parameters from bound arguments.
std::optional<QueryArgs> query_args_of(const char* function, PyObject* const* argv,
                                       const ShortRoadMemo* known = nullptr) {
  // The text kept by the short road was read as a str when it was kept.
  auto query = known != nullptr && known->text.get() == argv[0]
                   ? std::optional<std::string_view>(known->text_view)
                   : str_arg(argv[0], function, "query");
  if (!query) return std::nullopt;
  QueryArgs out;
  out.query = *query;
  out.query_object = argv[0];
  if (!is_absent(argv[1])) {
    auto params = py_object_to_params(argv[1], &out.param_values, &out.read_plain);
    if (!params) return std::nullopt;
    out.params = std::move(*params);
    out.params_object = argv[1];
  }
  return out;
}

constexpr const char* kQueryArgNames[] = {"query", "params"};

}  // namespace

std::optional<QueryArgs> query_args(const char* function, PyObject* args, PyObject* kwargs) {
  PyObject* argv[2];
  if (!bind_args(function, kQueryArgNames, 2, 1, args, kwargs, argv)) return std::nullopt;
  return query_args_of(function, argv);
}

std::optional<QueryArgs> fast_query_args(const char* function, PyObject* const* args,
                                         Py_ssize_t nargs, PyObject* kwnames,
                                         const ShortRoadMemo* known) {
  PyObject* argv[2];
  if (kwnames == nullptr && (nargs == 1 || nargs == 2)) {
    // The usual call, by position: bound as bind_fast_args binds it.
    argv[0] = args[0];
    argv[1] = nargs == 2 ? args[1] : nullptr;
  } else if (!bind_fast_args(function, kQueryArgNames, 2, 1, args, nargs, kwnames, argv)) {
    return std::nullopt;
  }
  return query_args_of(function, argv, known);
}

namespace {

// Hands the memory bulk statements freed back to the system, once the
// releasing thread has freed what it was given: the freed blocks lie
// between live ones, and glibc keeps them resident until asked to return
// their pages. None of it touches a Python object, and the wait for the
// releasing thread runs without the interpreter lock.
void hand_back_freed_memory() {
  without_gil([] {
    util::wait_released();
    util::arena_trim();
    ::malloc_trim(0);
  });
}

// Whether a bulk statement freed memory that no trim has handed back yet.
// Process-wide, as the allocator's heap is. Used with the GIL held.
bool bulk_memory_kept = false;

// A gc callback: after a full collection (gc.collect(), or the
// interpreter's own of the oldest generation), memory a bulk statement
// kept is handed back. A program that measures or economizes its memory
// runs one; the collections of younger generations, which run all the time
// while a program builds the rows of its next batch, do not trim.
PyObject* trim_after_full_collection(PyObject*, PyObject* args) {
  PyObject* phase = nullptr;
  PyObject* info = nullptr;
  if (PyArg_ParseTuple(args, "OO", &phase, &info) != 0 && PyUnicode_Check(phase) && PyUnicode_CompareWithASCIIString(phase, "stop") == 0 &&
      PyDict_Check(info)) {
    PyObject* generation = PyDict_GetItemString(info, "generation");  // borrowed
    if (generation != nullptr && PyLong_Check(generation) && PyLong_AsLong(generation) == 2) {
      // The parameter lists kept to be freed later go first: a full
      // collection leaves nothing behind that the program no longer holds.
      param_lists::drop_kept();
      if (bulk_memory_kept) {
        bulk_memory_kept = false;
        try {
          hand_back_freed_memory();
        } catch (const util::HelperUnavailable&) {
          // No thread for it now: a later statement hands it back.
          bulk_memory_kept = true;
        }
      }
    }
  }
  PyErr_Clear();
  Py_RETURN_NONE;
}

PyMethodDef trim_callback_def = {"_trim_bulk_memory", trim_after_full_collection, METH_VARARGS,
                                 nullptr};

// Whether trim_after_full_collection is registered: -1 not tried yet, 0
// failed, 1 registered.
int trim_callback_installed = -1;

// Appends the callback to gc.callbacks, once per process; false when that
// failed (no error is left set).
bool trim_on_full_collection() {
  int& installed = trim_callback_installed;
  if (installed < 0) {
    installed = 0;
    PyRef gc(PyImport_ImportModule("gc"));
    PyRef callbacks(gc ? PyObject_GetAttrString(gc.get(), "callbacks") : nullptr);
    PyRef callback(PyCFunction_New(&trim_callback_def, nullptr));
    if (callbacks && callback && PyList_Check(callbacks.get()) &&
        PyList_Append(callbacks.get(), callback.get()) == 0) {
      installed = 1;
    }
    PyErr_Clear();
  }
  return installed == 1;
}

}  // namespace

namespace {

// release_bulk_memory for a statement whose parameters held `param_values`
// values.
void release_bulk_memory(std::size_t param_values) {
  if (param_values >= kBulkParamValues && trim_on_full_collection()) {
    // Bulk statements come in runs (a load in batches): the next one
    // converts its parameters into the blocks this one freed. Trimming now
    // would hand those pages back only for the next batch to fault them in
    // again, zeroed, so the trim waits for the run to end: for the first
    // statement that is not a bulk one, or for a full collection. The same
    // holds for the arena regions the run keeps past their bound at rest.
    bulk_memory_kept = true;
    return;
  }
  if (param_values < kBulkParamValues && !bulk_memory_kept) return;
  bulk_memory_kept = false;
  hand_back_freed_memory();
}

}  // namespace

void release_bulk_memory(const QueryArgs& call) { release_bulk_memory(call.param_values); }

// The result dictionary from the statement's rows: the columns are the
// first row's filled slots (a slot without a name is "_" and its variable
// number), or the plan's result columns when there is no row; each row
// gives per column the value of its first slot of that name, or None.
// An interned key of the result dictionary, made once for the process (the
// module is initialized once per process).
PyObject* result_key(const char* text) {
  PyObject* key = PyUnicode_InternFromString(text);
  if (key == nullptr) PyErr_Clear();
  return key;
}

int set_result_item(PyObject* dict, PyObject* key, const char* text, PyObject* value) {
  return key != nullptr ? PyDict_SetItem(dict, key, value)
                        : PyDict_SetItemString(dict, text, value);
}

namespace {

// The Python strings of the column lists of recent results. A program that
// runs one statement per parameter gets the same columns on every call:
// their strings are made, and their hashes computed, once rather than per
// call. They are interned, so a program reading a row with the column's
// name as a literal finds the key by identity. Used only with the GIL held;
// the module is initialized once per process, so the strings never cross
// interpreters.
class ColumnNames {
 public:
  // Appends to `names` a new reference to the string of each column, in
  // order; false with an exception set when a string cannot be made. The
  // caller holds its own references: a collection run by an allocation may
  // run code that converts another result and replaces a kept shape. The
  // shape found last is tried first.
  template <class Texts, class Names>
  bool get(const Texts& columns, Names& names) {
    const Shape* found = nullptr;
    if (shapes_[last_].made && std::ranges::equal(shapes_[last_].texts, columns)) {
      found = &shapes_[last_];
    }
    for (std::size_t i = 0; found == nullptr && i < shapes_.size(); ++i) {
      if (shapes_[i].made && std::ranges::equal(shapes_[i].texts, columns)) {
        last_ = i;
        found = &shapes_[i];
      }
    }
    if (found != nullptr) {
      for (const PyRef& name : found->names) names.push_back(PyRef::borrow(name.get()));
      return true;
    }
    Shape made;
    std::size_t bytes = 0;
    for (std::string_view column : columns) {
      PyObject* name =
          PyUnicode_FromStringAndSize(column.data(), static_cast<Py_ssize_t>(column.size()));
      if (name == nullptr) return false;
      PyUnicode_InternInPlace(&name);
      PyRef owned(name);
      names.push_back(PyRef::borrow(name));
      made.texts.emplace_back(column);
      made.names.push_back(std::move(owned));
      bytes += column.size();
    }
    made.made = true;
    if (bytes <= kMaxBytes) {
      last_ = next_;
      shapes_[next_] = std::move(made);
      next_ = (next_ + 1) % shapes_.size();
    }
    return true;
  }

 private:
  // How many column lists are kept (the oldest is replaced), and the
  // longest list kept, in bytes of names.
  static constexpr std::size_t kShapes = 16;
  static constexpr std::size_t kMaxBytes = 4096;
  struct Shape {
    std::vector<std::string> texts;
    std::vector<PyRef> names;
    bool made = false;  // an unused slot matches no list, not even the empty one
  };
  std::array<Shape, kShapes> shapes_;
  std::size_t next_ = 0;
  std::size_t last_ = 0;  // the shape found or made last
};

}  // namespace

constexpr std::size_t kInlineColumns = 8;

namespace {

// The result dictionary of `result`; with `seen`, also the layout of its
// rows when every column has a name, the first row has no other filled
// slot, and every row has each column's value at the first row's slot
// (`seen` is left with no names otherwise).
PyObject* rows_to_py_seen(database::StatementRows& result, RowLayout* seen) {
  static PyObject* const columns_key = result_key("columns");
  static PyObject* const rows_key = result_key("rows");
  // Never freed: its strings must not be released after the interpreter.
  static ColumnNames* const column_names = new ColumnNames();
  // Column names are read in place from the first row's slots; only the
  // names of unnamed slots ("_" and the variable number) are made here.
  // The lists of a few columns stay on the stack.
  ast::SmallVec<std::string_view, kInlineColumns> columns;
  ast::SmallVec<std::size_t, kInlineColumns> slot_of;  // the column's slot in the first row
  std::vector<std::string> made;
  if (result.rows.empty()) {
    for (const std::string& column : result.columns) columns.push_back(column);
  } else {
    const executor::Row& first = result.rows.front();
    std::size_t unnamed = 0;
    first.for_each_entry([&](const executor::RowEntry& e) { unnamed += e.column_name() ? 0 : 1; });
    made.reserve(unnamed);  // views into `made` must not move
    for (std::size_t i = first.first_slot(); i < first.slot_count(); ++i) {
      if (!first.filled(i)) continue;
      const executor::RowEntry& e = first.slot(i);
      if (e.column_name()) {
        columns.emplace_back(*e.column_name());
      } else {
        made.push_back(executor::unnamed_column(e.var()));
        columns.emplace_back(made.back());
      }
      slot_of.push_back(i);
    }
  }
  PyRef out(PyDict_New());
  if (!out) return nullptr;
  ast::SmallVec<PyRef, kInlineColumns> names;
  names.reserve(columns.size());
  if (!column_names->get(columns, names)) return nullptr;
  PyRef column_list(PyList_New(static_cast<Py_ssize_t>(columns.size())));
  if (!column_list) return nullptr;
  for (std::size_t c = 0; c < columns.size(); ++c) {
    Py_INCREF(names[c].get());
    PyList_SetItem(column_list.get(), static_cast<Py_ssize_t>(c), names[c].get());  // steals
  }
  if (set_result_item(out.get(), columns_key, "columns", column_list.get()) != 0) return nullptr;
  PyRef row_list(PyList_New(static_cast<Py_ssize_t>(result.rows.size())));
  if (!row_list) return nullptr;
  auto named = [](const executor::RowEntry& e, std::string_view column) {
    if (e.column_name()) return *e.column_name() == column;
    return executor::unnamed_column(e.var()) == column;
  };
  static const executor::ZelkValue kNull;
  for (std::size_t r = 0; r < result.rows.size(); ++r) {
    const executor::Row& row = result.rows[r];
    PyRef dict(PyDict_New());
    if (!dict) return nullptr;
    for (std::size_t c = 0; c < columns.size(); ++c) {
      // Rows of the first row's layout are read at the same slot; others
      // are searched: the first filled slot of that name, else None.
      const executor::ZelkValue* value = nullptr;
      const std::size_t at = slot_of[c];
      if (at < row.slot_count() && row.filled(at) && named(row.slot(at), columns[c])) {
        value = &row.slot(at).value();
      } else {
        for (std::size_t i = row.first_slot(); i < row.slot_count() && value == nullptr; ++i) {
          if (row.filled(i) && named(row.slot(i), columns[c])) value = &row.slot(i).value();
        }
      }
      PyRef v(zelk_value_to_py(value != nullptr ? *value : kNull));
      if (!v || PyDict_SetItem(dict.get(), names[c].get(), v.get()) != 0) return nullptr;
    }
    PyList_SetItem(row_list.get(), static_cast<Py_ssize_t>(r), dict.release());  // steals
  }
  if (set_result_item(out.get(), rows_key, "rows", row_list.get()) != 0) return nullptr;
  if (seen != nullptr && !result.rows.empty() && made.empty() &&
      result.rows.front().count() == columns.size()) {
    bool same = true;
    for (const executor::Row& row : result.rows) {
      for (std::size_t c = 0; same && c < columns.size(); ++c) {
        const std::size_t at = slot_of[c];
        same = at < row.slot_count() && row.filled(at) &&
               row.slot(at).column_name().get() ==
                   result.rows.front().slot(at).column_name().get();
      }
    }
    if (same) {
      for (std::size_t c = 0; c < columns.size(); ++c) {
        seen->names.push_back(PyRef::borrow(names[c].get()));
        seen->slots.push_back(slot_of[c]);
        seen->texts.push_back(result.rows.front().slot(slot_of[c]).column_name().get());
      }
    }
  }
  return out.release();
}

// Whether `kept`, a result dictionary laid_out_to_py made for an earlier
// call, can be filled in again for `rows` rows of the columns `names`:
// nothing but the memo holds it or any list or dictionary inside it, so no
// one can see it change, and it is still laid out as laid_out_to_py makes
// it ("columns" then "rows", the very column strings in order, and each row
// a dictionary of exactly those keys in order), whatever its holders did to
// it before they let it go. Its list of rows (borrowed), or null when it
// cannot be refilled. Runs no Python code.
PyObject* refillable(PyObject* kept, const ast::SmallVec<PyRef, kInlineColumns>& names,
                     std::size_t rows, PyObject* columns_key, PyObject* rows_key) {
  if (kept == nullptr || Py_REFCNT(kept) != 1 || columns_key == nullptr || rows_key == nullptr ||
      PyDict_Size(kept) != 2) {
    return nullptr;
  }
  Py_ssize_t pos = 0;
  PyObject* key = nullptr;
  PyObject* column_list = nullptr;
  PyObject* row_list = nullptr;
  if (!PyDict_Next(kept, &pos, &key, &column_list) || key != columns_key ||
      !PyDict_Next(kept, &pos, &key, &row_list) || key != rows_key) {
    return nullptr;
  }
  const auto n = static_cast<Py_ssize_t>(names.size());
  if (!PyList_CheckExact(column_list) || Py_REFCNT(column_list) != 1 ||
      PyList_Size(column_list) != n || !PyList_CheckExact(row_list) || Py_REFCNT(row_list) != 1 ||
      PyList_Size(row_list) != static_cast<Py_ssize_t>(rows)) {
    return nullptr;
  }
  for (Py_ssize_t c = 0; c < n; ++c) {
    if (PyList_GetItem(column_list, c) != names[static_cast<std::size_t>(c)].get()) return nullptr;
  }
  for (Py_ssize_t r = 0; r < static_cast<Py_ssize_t>(rows); ++r) {
    PyObject* row = PyList_GetItem(row_list, r);
    if (row == nullptr || !PyDict_CheckExact(row) || Py_REFCNT(row) != 1 || PyDict_Size(row) != n) {
      return nullptr;
    }
    Py_ssize_t at = 0;
    PyObject* value = nullptr;
    for (Py_ssize_t c = 0; c < n; ++c) {
      if (!PyDict_Next(row, &at, &key, &value) || key != names[static_cast<std::size_t>(c)].get()) {
        return nullptr;
      }
    }
  }
  return row_list;
}

// Lets go of the memo's kept result. An execute() call that reaches the
// engine and neither refills nor replaces it does so, as close() does:
// what a caller left in a result it dropped is freed by its next such call
// at the latest. The memo no longer names the result when freeing it runs
// code.
void release_kept_result(ShortRoadMemo& memo) { PyRef dropped(std::move(memo.result)); }

// The result dictionary {"columns": [...], "rows": [...]} with the layout's
// columns and `rows` rows made by `row_at(r, c)`, a new reference to the
// value of column c in row r (nullptr with an exception set on failure).
// Its items are inserted in the order rows_to_py inserts them.
//
// `kept` is the memo's last such dictionary: a program that drops each
// result before its next call (the usual loop over keys) gets that same
// dictionary back with the new values in place, rather than a new
// dictionary, two lists and a dictionary per row made now and freed at its
// next call. It is refilled only when no one else holds it or anything in
// it (refillable), so every result a caller holds stays as it is; any
// other call makes a new one, which the memo then keeps when it has at
// most kRefilledRows rows.
constexpr std::size_t kRefilledRows = 16;

template <class RowAt>
PyObject* laid_out_to_py(const ast::SmallVec<PyRef, kInlineColumns>& names, std::size_t rows,
                         PyRef& kept, RowAt&& row_at) {
  static PyObject* const columns_key = result_key("columns");
  static PyObject* const rows_key = result_key("rows");
  if (PyObject* row_list = refillable(kept.get(), names, rows, columns_key, rows_key)) {
    // This call's own reference comes first: code run below (a value
    // replaced and freed, a collection) that calls again finds the
    // dictionary held and makes its own. The list stays in it: no one
    // else holds the dictionary to change it.
    PyRef out = PyRef::borrow(kept.get());
    for (std::size_t r = 0; r < rows; ++r) {
      PyRef row = PyRef::borrow(PyList_GetItem(row_list, static_cast<Py_ssize_t>(r)));
      for (std::size_t c = 0; c < names.size(); ++c) {
        PyRef v(row_at(r, c));
        if (!v || PyDict_SetItem(row.get(), names[c].get(), v.get()) != 0) {
          // Half refilled: never handed out again.
          if (kept.get() == out.get()) PyRef dropped(std::move(kept));
          return nullptr;
        }
      }
    }
    return out.release();
  }
  PyRef out(PyDict_New());
  if (!out) return nullptr;
  PyRef column_list(PyList_New(static_cast<Py_ssize_t>(names.size())));
  if (!column_list) return nullptr;
  for (std::size_t c = 0; c < names.size(); ++c) {
    Py_INCREF(names[c].get());
    PyList_SetItem(column_list.get(), static_cast<Py_ssize_t>(c), names[c].get());  // steals
  }
  if (set_result_item(out.get(), columns_key, "columns", column_list.get()) != 0) return nullptr;
  PyRef row_list(PyList_New(static_cast<Py_ssize_t>(rows)));
  if (!row_list) return nullptr;
  for (std::size_t r = 0; r < rows; ++r) {
    PyRef dict(PyDict_New());
    if (!dict) return nullptr;
    for (std::size_t c = 0; c < names.size(); ++c) {
      PyRef v(row_at(r, c));
      if (!v || PyDict_SetItem(dict.get(), names[c].get(), v.get()) != 0) return nullptr;
    }
    PyList_SetItem(row_list.get(), static_cast<Py_ssize_t>(r), dict.release());  // steals
  }
  if (set_result_item(out.get(), rows_key, "rows", row_list.get()) != 0) return nullptr;
  // The memo's reference is replaced before the old dictionary is let go:
  // freeing it may run code that calls again. A result of many rows is not
  // kept: its values would stay alive until the next call.
  PyRef previous(std::move(kept));
  if (rows <= kRefilledRows) kept = PyRef::borrow(out.get());
  return out.release();
}

// Whether every row of `rows` is laid out as `layout` says: the first row
// has no other filled slot (its columns are the layout's), and every row
// has each column's value at the layout's slot under the same name.
bool laid_out(const std::vector<executor::Row>& rows, const RowLayout& layout) {
  if (rows.empty() || rows.front().count() != layout.slots.size()) return false;
  for (const executor::Row& row : rows) {
    for (std::size_t c = 0; c < layout.slots.size(); ++c) {
      const std::size_t at = layout.slots[c];
      if (at >= row.slot_count() || !row.filled(at) ||
          row.slot(at).column_name().get() != layout.texts[c]) {
        return false;
      }
    }
  }
  return true;
}

}  // namespace

PyObject* rows_to_py(database::StatementRows& result) {
  return refuse_memory_error(rows_to_py_seen(result, nullptr));
}

// A checkpoint that failed after a committed write is reported beside the
// write, which succeeded: as a RuntimeWarning. False when the warning was
// turned into an exception.
bool warn_checkpoint_failure(Database& db) { return warn_checkpoint_failure(db.take_checkpoint_failure()); }

bool warn_checkpoint_failure(const std::optional<database::ZelkError>& failure) {
  if (!failure) return true;
  const std::string text = "checkpoint after a committed write failed (the write is durable in the "
                           "log): " + std::string(database::code_string(failure->code())) + ": " +
                           failure->public_message();
  return PyErr_WarnEx(PyExc_RuntimeWarning, text.c_str(), 1) == 0;
}

namespace {

// The short road of execute(): the result of a call whose text has a cached
// read-only plan starting from one key probe, or nothing when the call
// takes the statement road (the result may be nullptr with an exception
// set, as the statement road would have answered). `query` is the text of
// the str `query_object`; `param_values` is how many values the call's
// parameters held.
//
// Such a plan runs in about a microsecond and waits for no lock (the engine
// tries each once and declines when one is held elsewhere: the statement
// road then waits, without the interpreter lock): letting other threads in
// first would cost more than the run. It only reads, so it needs no check
// of this thread's writing streams.
std::optional<PyObject*> short_road(HandleCell& cell, std::string_view query,
                                    PyObject* query_object, const database::ParamMap& params,
                                    std::size_t param_values) {
  // The cell changes only with the interpreter lock held (opening and
  // close()), as this reads it; the database is used only until the first
  // Python code below (which could close it) runs.
  database::Database* db = cell.poisoned ? nullptr : cell.db.get();
  if (db == nullptr) return std::nullopt;
  ShortRoadMemo& memo = cell.short_road;
  if (memo.text.get() != query_object) {
    // Plan serials keep rising across texts, so that a serial names one
    // plan for the life of this object (a layout is kept for its serial).
    const std::uint64_t serial = memo.engine.plan_serial;
    memo.engine = {};
    memo.engine.plan_serial = serial;
    memo.layout_serial = 0;
    memo.layout = {};
    memo.text = PyRef::borrow(query_object);
    memo.text_view = query;
  }
  const std::uint64_t layout_serial = memo.layout_serial;
  database::KeyProbeAnswer answer;
  // The values go into the room an earlier call left (empty, see below).
  answer.values = std::move(memo.value_room);
  if (!db->execute_cached_key_probe(query, params, memo.engine, layout_serial, answer)) {
    return std::nullopt;
  }
  const std::uint64_t serial = memo.engine.plan_serial;
  std::optional<database::ZelkError> failure = db->take_checkpoint_failure();
  // Python code may run from here on (a warning, a collection started by an
  // allocation): it may use this object again and change its memo, so what
  // is needed of the memo is copied first: the names, and the slots when
  // the answer holds rows.
  ast::SmallVec<PyRef, kInlineColumns> names;
  ast::SmallVec<std::size_t, kInlineColumns> slots;
  const bool known = layout_serial == serial && layout_serial != 0;
  if (known && (answer.values_only || laid_out(answer.rows.rows, memo.layout))) {
    for (const PyRef& name : memo.layout.names) names.push_back(PyRef::borrow(name.get()));
    if (!answer.values_only) {
      for (std::size_t at : memo.layout.slots) slots.push_back(at);
    }
  }
  if (failure && !warn_checkpoint_failure(failure)) return nullptr;
  PyObject* out = nullptr;
  if (answer.count) {
    const std::int64_t count = *answer.count;
    out = laid_out_to_py(names, 1, memo.result, [&](std::size_t, std::size_t) {
      return PyLong_FromLongLong(static_cast<long long>(count));
    });
  } else if (answer.values_only) {
    // Each row's values in the order of its slots: the layout's columns.
    const std::vector<executor::ZelkValue>& values = answer.values;
    const std::size_t n = names.size();
    if (n == 0 || values.size() != answer.value_rows * n) {
      return raise_internal("short road values do not match the layout of their rows");
    }
    out = laid_out_to_py(names, answer.value_rows, memo.result, [&](std::size_t r, std::size_t c) {
      return zelk_value_to_py(values[r * n + c]);
    });
  } else if (!names.empty()) {
    const std::vector<executor::Row>& rows = answer.rows.rows;
    out = laid_out_to_py(names, rows.size(), memo.result, [&](std::size_t r, std::size_t c) {
      return zelk_value_to_py(rows[r].slot(slots[c]).value());
    });
  } else {
    release_kept_result(memo);
    RowLayout seen;
    out = rows_to_py_seen(answer.rows, known ? nullptr : &seen);
    // Kept when the memo still holds the plan these rows came from.
    if (out != nullptr && !seen.names.empty() && memo.text.get() == query_object &&
        memo.engine.plan_serial == serial) {
      memo.layout = std::move(seen);
      memo.layout_serial = serial;
    }
  }
  answer.rows.rows.clear();
  // The room of a few rows' values is kept for the next call (a program
  // reading one key after another would otherwise allocate and free it on
  // every call); the values themselves go now.
  if (answer.values.capacity() <= ShortRoadMemo::kKeptValueRoom) {
    answer.values.clear();
    memo.value_room = std::move(answer.values);
  }
  // Only a bulk statement, or the first statement after a run of them, has
  // memory to hand back.
  if (param_values >= kBulkParamValues || bulk_memory_kept) release_bulk_memory(param_values);
  return refuse_memory_error(out);
}

// The one key and its int value when `params` is an exact dict holding
// just that (a str of the exact type, an int of the exact type): reading
// them runs no Python code. Null key otherwise.
std::pair<PyObject*, PyObject*> single_int_param(PyObject* params) {
  Py_ssize_t pos = 0;
  PyObject* key = nullptr;
  PyObject* value = nullptr;
  if (params == nullptr || !PyDict_CheckExact(params) || PyDict_Size(params) != 1 ||
      !PyDict_Next(params, &pos, &key, &value) || !PyUnicode_CheckExact(key) ||
      Py_TYPE(value) != &PyLong_Type) {
    return {nullptr, nullptr};
  }
  return {key, value};
}

// The short road of a call by position of the memo's text with a dict of
// the memo's kept parameter key (that very string, or an equal one) and an
// int that fits in 64 bits: the int
// goes into the kept map, which is then the map converting the dict would
// make, and the dict is not converted. Nothing when the call is not such a
// call or the short road does not answer it: the caller then converts the
// arguments and goes on as for any call (nothing observable was done).
std::optional<PyObject*> kept_params_road(HandleCell& cell, PyObject* const* args,
                                          Py_ssize_t nargs, PyObject* kwnames) {
  ShortRoadMemo& memo = cell.short_road;
  // A text whose last call did not run on the short road (its memo holds no
  // plan: a write, a longer read) takes the usual way at once.
  if (kwnames != nullptr || nargs != 2 || !memo.param_key || args[0] != memo.text.get() ||
      !memo.engine.plan) {
    return std::nullopt;
  }
  auto [key, value] = single_int_param(args[1]);
  if (key == nullptr) return std::nullopt;
  if (key != memo.param_key.get()) {
    // An equal key in another string object (a dict made from decoded text)
    // names the same parameter.
    Py_ssize_t size = 0;
    const char* name = PyUnicode_AsUTF8AndSize(key, &size);
    if (name == nullptr) {
      PyErr_Clear();  // the conversion reports it
      return std::nullopt;
    }
    if (std::string_view(name, static_cast<std::size_t>(size)) != memo.params.begin()->first) {
      return std::nullopt;
    }
  }
  int overflow = 0;
  const long long x = PyLong_AsLongLongAndOverflow(value, &overflow);
  if (overflow != 0 || (x == -1 && PyErr_Occurred() != nullptr)) {
    PyErr_Clear();  // the conversion reports it
    return std::nullopt;
  }
  memo.params.begin()->second = executor::ZelkValue(static_cast<std::int64_t>(x));
  return short_road(cell, memo.text_view, args[0], memo.params, 1);
}

// Whether the steps of execute() from the conversion of its parameters to
// its engine work run no Python code, which could change a row of a list
// the conversion found plain (the releasing thread would have checked it
// after that change): those steps make no object the collector tracks (so
// start no collection) once the collection callback is registered, and let
// go of no object whose freeing could run code. They let go of the short
// road's memo of another text (its str, which an exact str's freeing never
// runs code for; its layout's names, strs of this module) and of its kept
// result (whose values may be anything). Read before those steps.
bool nothing_runs_before_engine(const ShortRoadMemo& memo, PyObject* query_object) {
  PyObject* text = memo.text.get();
  const bool text_stays = text == nullptr || text == query_object || Py_REFCNT(text) > 1 ||
                          PyUnicode_CheckExact(text);
  PyObject* result = memo.result.get();
  return trim_callback_installed == 1 && text_stays && (result == nullptr || Py_REFCNT(result) > 1);
}

// Called the vectorcall way: a call builds no argument tuple.
PyObject* database_execute(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                           PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    HandleCell& cell = *cell_of(self);
    if (auto out = kept_params_road(cell, args, nargs, kwnames)) return *out;
    auto call = fast_query_args("execute", args, nargs, kwnames, &cell.short_road);
    if (!call) return nullptr;
    // Read before the short road, which may run Python code (a warning, a
    // collection) that changes the dict; kept only when the key is the name
    // the converted map holds.
    PyRef one_int_key;
    if (kwnames == nullptr && nargs == 2 && call->params.size() == 1) {
      if (PyObject* key = single_int_param(args[1]).first) {
        Py_ssize_t size = 0;
        const char* name = PyUnicode_AsUTF8AndSize(key, &size);
        if (name == nullptr) {
          PyErr_Clear();
        } else if (std::string_view(name, static_cast<std::size_t>(size)) ==
                   call->params.begin()->first) {
          one_int_key = PyRef::borrow(key);
        }
      }
    }
    // The lists read plain stand as checked only when nothing could have
    // changed their rows before the hold takes them.
    if (!call->read_plain.empty() && !nothing_runs_before_engine(cell.short_road, call->query_object)) {
      call->read_plain.clear();
    }
    if (auto out = short_road(cell, call->query, call->query_object, call->params,
                              call->param_values)) {
      ShortRoadMemo& memo = cell.short_road;
      if (*out != nullptr && one_int_key && memo.text.get() == call->query_object &&
          call->params.begin()->second.is_int()) {
        memo.param_key = std::move(one_int_key);
        memo.params = std::move(call->params);
      }
      return *out;
    }
    release_kept_result(cell.short_road);
    auto db = inner(self);
    if (!db) return nullptr;
    WriterLockWait wait(db.get(), "this writing statement");
    if (wait.may_refuse()) {
      // Taking the version may let other threads run first, which may
      // change the rows of the lists the conversion read.
      call->read_plain.clear();
      // Whether the statement writes is asked before the search for the
      // streams' holders, so that a read beside an open writing stream
      // does not pay for that search.
      if (database::statement_takes_writer_lock(*db, call->query, current_version(*db)) &&
          wait.must_refuse()) {
        return wait.refuse();
      }
    }
    // A long list among the parameters is kept past the call, to be freed
    // during a later statement's engine work rather than by the caller.
    param_lists::CallHold hold(
        call->param_values > param_lists::kLongList ? call->params_object : nullptr,
        call->read_plain);
    // A full collection drops it.
    if (hold.holds()) trim_on_full_collection();
    // A writing statement's result is made before it commits
    // (result_hand_over.hpp); a reading one's once the road returns.
    ResultHandOver hand_over(cell.empty_result);
    auto result = wait.run([&] {
      param_lists::EngineWork work;
      return db->execute_rows_with_params_deadline(call->query, std::move(call->params),
                                                   std::nullopt, &hand_over);
    });
    if (wait.ended()) return wait.raise();
    if (hand_over.failed()) return hand_over.raise();
    if (!result) return raise_zelk_error(database::ZelkError::from_anyhow(result.error()));
    if (!warn_checkpoint_failure(*db)) return nullptr;
    PyObject* out = hand_over.converted() ? hand_over.release() : rows_to_py(*result);
    if (out != nullptr) hand_over.keep_next();
    result->rows.clear();
    release_bulk_memory(*call);
    return out;
  });
}

PyObject* database_explain(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    auto call = query_args("explain", args, kwargs);
    if (!call) return nullptr;
    auto db = inner(self);
    if (!db) return nullptr;
    auto plan = without_gil([&] { return db->explain(call->query); });
    if (!plan) return raise_zelk_error(database::ZelkError::from_anyhow(plan.error()));
    return query_plan_to_py(*plan);
  });
}

// The writer lock is known to be free: an in-memory database with no call
// running without the interpreter lock and no write stream active.
bool writer_lock_free(const Database& db) {
  return !db.has_wal_recorder() && GIL_RELEASED_CALLS.load(std::memory_order_acquire) == 0 &&
         ACTIVE_WRITE_STREAMS.load(std::memory_order_acquire) == 0;
}

PyObject* database_clear(PyObject* self, PyObject*) {
  return guarded([&]() -> PyObject* {
    auto db = inner(self);
    if (!db) return nullptr;
    WriterLockWait wait(db.get(), "clear()");
    if (wait.must_refuse()) return wait.refuse();
    auto cleared = writer_lock_free(*db) ? db->try_clear()
                                         : wait.run([&] { return db->try_clear(); });
    if (wait.ended()) return wait.raise();
    if (!cleared) return raise_zelk_error(cleared.error());
    if (!warn_checkpoint_failure(*db)) return nullptr;
    Py_RETURN_NONE;
  });
}

PyObject* database_close(PyObject* self, PyObject*) {
  return guarded([&]() -> PyObject* {
    HandleCell* cell = cell_of(self);
    std::shared_ptr<Database> db;
    {
      std::lock_guard lock(cell->mutex);
      if (cell->poisoned) return raise_query_error("database lock poisoned");
      db = std::move(cell->db);
    }
    release_kept_result(cell->short_road);
    // The last handle of a named database folds the graph back into its
    // container file now, so that a failure is reported here. A stream or
    // transaction still holding the database does it when it goes. Either
    // way the database shuts down without the interpreter lock.
    if (db && db.use_count() == 1 && db->has_container()) {
      auto closed = without_gil([&] {
        auto out = db->close_container();
        db.reset();
        return out;
      });
      if (!closed) return raise_zelk_error(closed.error());
    }
    release_database(std::move(db));
    Py_RETURN_NONE;
  });
}

PyObject* database_repr(PyObject* self) {
  return guarded([&]() -> PyObject* {
    std::shared_ptr<Database> db;
    {
      HandleCell* cell = cell_of(self);
      std::lock_guard lock(cell->mutex);
      if (!cell->poisoned) db = cell->db;
    }
    const DatabaseRef held(std::move(db));
    if (!held) return PyUnicode_FromString("<zelk_python.Database closed>");
    const database::GraphVersion graph = current_version(*held).graph;
    const std::string text = "<zelk_python.Database nodes=" + std::to_string(graph->node_count()) +
                             " relationships=" + std::to_string(graph->relationship_count()) + ">";
    return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
  });
}

// The counts are read off the current version, taken without waiting while
// no writer holds the store's lock (else with the interpreter lock
// released, as a statement waits).
PyObject* get_node_count(PyObject* self, void*) {
  return guarded([&]() -> PyObject* {
    auto db = inner(self);
    if (!db) return nullptr;
    return PyLong_FromUnsignedLongLong(current_version(*db).graph->node_count());
  });
}

PyObject* get_relationship_count(PyObject* self, void*) {
  return guarded([&]() -> PyObject* {
    auto db = inner(self);
    if (!db) return nullptr;
    return PyLong_FromUnsignedLongLong(current_version(*db).graph->relationship_count());
  });
}

#define ZELK_KW_METHOD(fn) reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(fn))

PyMethodDef g_methods[] = {
    {"create", ZELK_KW_METHOD(database_create), METH_VARARGS | METH_KEYWORDS | METH_STATIC,
     "create(database_name=None, options=None)\n--\n\n"
     "Factory with the constructor's arguments. Returns a new `Database`,\n"
     "the same as `Database(database_name, options)`."},
    {"open_wal", ZELK_KW_METHOD(database_open_wal), METH_VARARGS | METH_KEYWORDS | METH_STATIC,
     "open_wal(wal_dir, options=None)\n--\n\nOpen or create an explicit WAL-backed database."},
    {"execute", ZELK_KW_METHOD(database_execute), METH_FASTCALL | METH_KEYWORDS,
     "execute($self, query, params=None)\n--\n\nExecute a Zelk query.\n\n"
     "Returns `{\"columns\": [...], \"rows\": [...]}` where each row is a\n"
     "`dict[str, Any]`. Releases the GIL while the engine runs."},
    {"explain", ZELK_KW_METHOD(database_explain), METH_VARARGS | METH_KEYWORDS,
     "explain($self, query, params=None)\n--\n\n"
     "Compile a query and return its plan as a `dict` without\nexecuting it.\n\n"
     "Mutating queries (`CREATE`, `MERGE`, `SET`, `DELETE`, `REMOVE`)\n"
     "leave the graph untouched. Errors surface with the same\n"
     "`ZelkQueryError` shape as `execute()`."},
    {"profile", ZELK_KW_METHOD(database_profile), METH_VARARGS | METH_KEYWORDS,
     "profile($self, query, params=None)\n--\n\n"
     "Execute a query and return the plan plus runtime metrics as a\n`dict`.\n\n"
     "**PROFILE executes the query for real.** Mutating queries are\n"
     "persisted exactly as in `execute()`. Use `explain()` to inspect\n"
     "a mutating plan without running it."},
    {"transaction", ZELK_KW_METHOD(database_transaction), METH_VARARGS | METH_KEYWORDS,
     "transaction($self, statements, mode=\"read_write\")\n--\n\n"
     "Execute statement objects inside one native transaction.\n\n"
     "`statements` is an iterable of mappings with `query` and optional\n"
     "`params` keys. Results are returned in statement order; if any\n"
     "statement fails the transaction is dropped before commit."},
    {"stream", ZELK_KW_METHOD(database_stream), METH_VARARGS | METH_KEYWORDS,
     "stream($self, query, params=None)\n--\n\n"
     "Return an iterator that pulls result rows one at a time. A mutating\n"
     "query holds the writer lock until the stream is exhausted (commit)\n"
     "or closed (rollback)."},
    {"_stream_open_nowait", ZELK_KW_METHOD(database_stream_open_nowait),
     METH_VARARGS | METH_KEYWORDS,
     "_stream_open_nowait($self, query, params=None)\n--\n\n"
     "`stream(query)` for asynchronous callers: returns a `QueryStream`,\n"
     "or an `OpeningStream` when a mutating stream is still waiting for\n"
     "the writer lock after a brief spin (the caller then waits for it off\n"
     "the event loop). The spin runs with the GIL released."},
    {"clear", database_clear, METH_NOARGS,
     "clear($self)\n--\n\nDrop every node and relationship. Constant-time, but waits for the\n"
     "writer lock, so it runs with the GIL released, unless the lock is\n"
     "known to be free (an in-memory database with no call inside the\n"
     "engine and no mutating stream)."},
    {"close", database_close, METH_NOARGS,
     "close($self)\n--\n\nRelease the native database handle. Idempotent."},
    {"save_snapshot", ZELK_KW_METHOD(database_save_snapshot), METH_VARARGS | METH_KEYWORDS,
     "save_snapshot($self, target=None, format=None, options=None)\n--\n\n"
     "Save the graph to a snapshot file, byte string, base64 string, or\nfile-like writer."},
    {"load_snapshot", ZELK_KW_METHOD(database_load_snapshot), METH_VARARGS | METH_KEYWORDS,
     "load_snapshot($self, source, format=None, options=None)\n--\n\n"
     "Replace the current graph state from a path, bytes-like object,\n"
     "base64 string, or file-like reader."},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef g_getset[] = {
    {"node_count", get_node_count, nullptr, "Number of nodes currently in the graph.", nullptr},
    {"relationship_count", get_relationship_count, nullptr,
     "Number of relationships currently in the graph.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot g_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(database_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(database_dealloc)},
    {Py_tp_repr, reinterpret_cast<void*>(database_repr)},
    {Py_tp_methods, g_methods},
    {Py_tp_getset, g_getset},
    {Py_tp_doc, const_cast<char*>(kClassDoc)},
    {0, nullptr},
};

PyType_Spec g_spec = {
    "zelk_python._native.Database",
    sizeof(PyDatabaseObject),
    0,
    Py_TPFLAGS_DEFAULT,
    g_slots,
};

}  // namespace

PyObject* database_type() {
  if (g_database_type == nullptr) g_database_type = PyType_FromSpec(&g_spec);
  return g_database_type;
}

PyObject* raise_helper_unavailable(const util::HelperUnavailable& e) {
  return raise_zelk_error(database::ZelkError::from_io(util::IoError::make(
      util::IoErrorKind::OutOfMemory, std::string("this call needs a helper thread, but ") + e.what())));
}

DatabaseRef inner(PyObject* self) {
  HandleCell* cell = cell_of(self);
  std::shared_ptr<Database> db;
  {
    std::lock_guard lock(cell->mutex);
    if (cell->poisoned) {
      raise_query_error("database lock poisoned");
      return DatabaseRef();
    }
    db = cell->db;
  }
  if (!db) raise_query_error("database is closed");
  return DatabaseRef(std::move(db));
}

}  // namespace zelk::bindings::python
