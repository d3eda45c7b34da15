// The Python class Database: its instance layout (the handle cell), the
// handle access every method goes through, and the class object.
#pragma once

#include <cxxabi.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bindings/python/engine_waits.hpp"
#include "bindings/python/errors.hpp"
#include "bindings/python/py.hpp"
#include "database/database.hpp"
#include "database/road/key_probe_memo.hpp"
#include "util/stack_room.hpp"

namespace zelk::bindings::python {

class ShapeCache;

// The columns of the rows a cached key-probe plan gives, as the result
// dictionary names them: per column its name, and the slot and the name
// object (the plan's) of its value in every row.
struct RowLayout {
  std::vector<PyRef> names;
  std::vector<std::size_t> slots;
  std::vector<const std::string*> texts;
};

// What a Database object keeps between its calls of one text on the short
// road of cached key-probe plans: the text (held, so that no other string
// takes its address), the engine's memo of the text's plan, and the layout
// of that plan's rows once seen. Used only with the interpreter lock held.
struct ShortRoadMemo {
  PyRef text;
  std::string_view text_view;  // its UTF-8 bytes, kept by the string
  database::KeyProbeMemo engine;
  // The plan serial the layout was seen with; 0: none.
  std::uint64_t layout_serial = 0;
  RowLayout layout;
  // The parameters of the last call answered here whose dict held one str
  // key and an int: the key (held, so that no other string takes its
  // address) and the map it was converted into. A later call of the kept
  // text with a dict of that key (the same object, or an equal str) and an
  // int has the int put into this map instead of its dict converted: the
  // map is the one converting would make. Null key: none kept.
  PyRef param_key;
  database::ParamMap params;
  // The last result dictionary made here from a known layout, refilled by
  // a later call when no one else holds it (see laid_out_to_py); null:
  // none.
  PyRef result;
  // Empty room for the values of the next call's rows, kept while it holds
  // at most kKeptValueRoom values.
  std::vector<executor::ZelkValue> value_room;
  static constexpr std::size_t kKeptValueRoom = 64;
};

// A mutex over the optional engine handle. Filled at creation, emptied by
// close(); held only while the reference is cloned or taken out. Poisoned
// when an internal error ends a call while it is held. It is taken only with
// the interpreter lock held and never held across a release of it, so no
// other thread is inside it when a thread (which holds the interpreter lock)
// forks: the child always finds it free.
struct HandleCell {
  std::mutex mutex;
  std::shared_ptr<database::Database> db;
  bool poisoned = false;
  // The stream shapes of this Python object, made on first use
  // (stream_shape_cache.hpp); kept after close().
  std::shared_ptr<ShapeCache> shapes;
  ShortRoadMemo short_road;
  // A result without rows or columns, made ahead: execute hands it over
  // for a writing statement without rows without taking the interpreter
  // lock in the middle of the statement (result_hand_over.hpp).
  PyRef empty_result;
};

struct PyDatabaseObject {
  PyObject_HEAD
  HandleCell* cell;
};

// The class object, created on first use and kept for the process; a
// borrowed reference, or nullptr with an exception set.
PyObject* database_type();

// A new reference to the engine handle; null with ZelkQueryError set for a
// closed ("database is closed") or poisoned ("database lock poisoned")
// handle. The call lets go of it with the interpreter lock held: should it
// be the last one (another thread closed the handle meanwhile), the
// database shuts down without the interpreter lock (release_database).
DatabaseRef inner(PyObject* self);

// Raises ZelkQueryError "ZELK_IO: this call needs a helper thread, but no
// helper thread with a stack of N MiB could be started (...)"; returns
// nullptr.
PyObject* raise_helper_unavailable(const util::HelperUnavailable& e);

// Runs a method body, turning a C++ exception that escapes it into the
// internal-error exception (a broken invariant) or MemoryError; a thread
// too small for the call's engine work whose helper could not be started
// raises raise_helper_unavailable's error (nothing ran). The unwind by
// which the interpreter ends a thread at its exit is let through (see
// reacquire_gil): it must reach the interpreter's own frames.
template <class F>
PyObject* guarded(F&& body) {
  try {
    return std::forward<F>(body)();
  } catch (const abi::__forced_unwind&) {
    throw;
  } catch (const util::HelperUnavailable& e) {
    return raise_helper_unavailable(e);
  } catch (const std::bad_alloc&) {
    return PyErr_NoMemory();
  } catch (const std::exception& e) {
    return raise_internal(e.what());
  } catch (...) {
    return raise_internal("unknown internal failure");
  }
}

// The arguments (query, params=None) of a statement method: the query text
// (borrowed from the argument, alive for the call) and the converted
// parameters; nullopt with an exception set on failure.
struct QueryArgs {
  std::string_view query;
  PyObject* query_object = nullptr;  // borrowed: the str the text was read from
  database::ParamMap params;
  // How many values the parameters held, at any depth.
  std::size_t param_values = 0;
  PyObject* params_object = nullptr;  // borrowed: the params argument, if given
  // Borrowed: the exact lists among the params argument's values whose every
  // row the conversion read as a plain one (see py_object_to_params).
  std::vector<PyObject*> read_plain;
};
// A statement whose parameters held at least this many values is a bulk
// load. The memory its parameters and intermediate rows freed is kept for
// the next bulk statement, and handed back to the system after the first
// statement that is not one or at the next full garbage collection, so that
// it does not stay resident beside the graph once the load is over.
inline constexpr std::size_t kBulkParamValues = 65536;
void release_bulk_memory(const QueryArgs& call);
std::optional<QueryArgs> query_args(const char* function, PyObject* args, PyObject* kwargs);
// The same for a method called the vectorcall way (see bind_fast_args);
// `known`, when given, is a memo whose text is taken as read when the
// query is that very string.
std::optional<QueryArgs> fast_query_args(const char* function, PyObject* const* args,
                                         Py_ssize_t nargs, PyObject* kwnames,
                                         const ShortRoadMemo* known = nullptr);

// The result dictionary {"columns": [...], "rows": [...]} of a statement.
PyObject* rows_to_py(database::StatementRows& result);

// Reports a checkpoint that failed after a committed write as a
// RuntimeWarning; false when the warning was turned into an exception.
bool warn_checkpoint_failure(const std::optional<database::ZelkError>& failure);
bool warn_checkpoint_failure(database::Database& db);

// The statement methods of transaction_methods.cpp and the stream methods
// of stream_types.cpp.
PyObject* database_transaction(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* database_profile(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* database_stream(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* database_stream_open_nowait(PyObject* self, PyObject* args, PyObject* kwargs);

// The snapshot methods (snapshot_methods.cpp).
PyObject* database_save_snapshot(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* database_load_snapshot(PyObject* self, PyObject* args, PyObject* kwargs);

// The two stream classes, registered with the module (stream_types.cpp).
PyObject* query_stream_type();
PyObject* opening_stream_type();

}  // namespace zelk::bindings::python
