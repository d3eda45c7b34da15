// Query streams in Python: Database.stream, Database._stream_open_nowait and
// the classes QueryStream and OpeningStream.
//
// A reading statement becomes a stream that lives on the calling Python
// thread: its facade stream is opened and advanced with the interpreter
// lock held. A writing statement runs on a stream thread (stream_actor.hpp)
// that owns the writer lock; the Python object only exchanges messages with
// it, so next(), close() and the deallocation may happen on any Python
// thread, also after the Database was closed. Every method runs with the
// interpreter lock held, which serializes them, except while it waits: for
// a writing stream to open (stream, _stream_open_nowait, wait), for the
// store's lock as a reading one opens, for the actor's next chunk or its
// end, for a database it lets go of last to shut down, and for a helper
// thread that opens or pulls a reading stream (ReadWaitWithoutGil). Those waits
// release the interpreter lock, and the other calls on the same stream
// wait for such a call to end (wait_turn), so they still follow one
// another.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bindings/python/args.hpp"
#include "bindings/python/database_type.hpp"
#include "bindings/python/engine_waits.hpp"
#include "bindings/python/errors.hpp"
#include "bindings/python/gil.hpp"
#include "bindings/python/stream_actor.hpp"
#include "bindings/python/stream_owner.hpp"
#include "bindings/python/stream_shape_cache.hpp"
#include "bindings/python/to_python.hpp"
#include "bindings/python/writer_lock_wait.hpp"
#include "database/stream/query_stream.hpp"
#include "util/fork_guard.hpp"
#include "util/signal_wait.hpp"
#include "util/stack_room.hpp"

namespace zelk::bindings::python {

namespace {

using database::ZelkError;

using Pulled = std::expected<std::optional<executor::Row>, ZelkError>;

// Rows of a reading stream pulled ahead, in one hop to a helper thread, for
// a thread whose stack cannot hold a pull: then what ended the pulling (the
// stream's end or failure), if it ended. The first hop pulls the one row
// asked for, and each next hop twice the rows of the one before, up to
// kMaxRows: the first rows come as soon as they are computed, and a stream
// drained whole pays a hop every kMaxRows rows. A signal that interrupts
// the wait for a hop ends it after the row being computed.
struct PulledAhead {
  std::vector<executor::Row> rows;
  std::size_t at = 0;
  std::optional<Pulled> last;
  // Rows the next hop may pull.
  std::size_t batch = 1;

  bool nothing_ahead() const noexcept { return at == rows.size() && !last; }

  static constexpr std::size_t kMaxRows = 64;
};

// The native side of a Python QueryStream: a reading facade stream with its
// own reference to the database, or the Python end of a writing stream.
struct NativeStream {
  std::optional<database::QueryStream> read;
  std::shared_ptr<database::Database> db;  // Read: keeps the database alive
  PulledAhead ahead;                       // Read
  std::optional<WriteStream> write;
  // The fork generation of the process that opened the stream.
  std::uint64_t opened_in = util::fork_guard::generation();
};

// A writing stream a forked child inherited: its actor thread is the
// parent's, so the child can neither advance it nor wait for its end.
bool inherited_write(const NativeStream& native) {
  return native.write && native.opened_in != util::fork_guard::generation();
}

struct PyQueryStream {
  PyObject_HEAD
  NativeStream* native;
  // Set while a call on the stream waits for its actor with the interpreter
  // lock released (Turn); changed with the interpreter lock held. The fork
  // generation it was set in: a forked child does not have the thread that
  // set it.
  std::atomic<bool> busy;
  std::uint64_t busy_in;
};

struct PyOpeningStream {
  PyObject_HEAD
  PendingOpening* pending;
  const database::Database* db;  // compared only, for the own-lock check
  bool busy;
  std::uint64_t opened_in;  // the fork generation of the opening process
};

PyObject* g_query_stream_type = nullptr;
PyObject* g_opening_stream_type = nullptr;

PyQueryStream* as_stream(PyObject* self) { return reinterpret_cast<PyQueryStream*>(self); }
PyOpeningStream* as_opening(PyObject* self) { return reinterpret_cast<PyOpeningStream*>(self); }

PyObject* raise_in_use() {
  PyErr_SetString(PyExc_RuntimeError, "stream object is in use by another thread");
  return nullptr;
}

// A call's hold on a stream while it waits for the stream's actor without
// the interpreter lock.
class Turn {
 public:
  explicit Turn(PyQueryStream* stream) : stream_(stream) {
    stream_->busy_in = util::fork_guard::generation();
    stream_->busy.store(true, std::memory_order_release);
  }
  ~Turn() {
    stream_->busy.store(false, std::memory_order_release);
    stream_->busy.notify_all();
  }
  Turn(const Turn&) = delete;
  Turn& operator=(const Turn&) = delete;

 private:
  PyQueryStream* stream_;
};

// Before a call on `stream` uses it: waits, with the interpreter lock
// released, while another thread's call holds its Turn. False, with
// RuntimeError set, when that call can never end it: the interpreter
// finalizes, and the other thread never gets the interpreter lock back.
bool wait_turn(PyQueryStream* stream) {
  while (stream->busy.load(std::memory_order_acquire) &&
         stream->busy_in == util::fork_guard::generation()) {
    if (interpreter_finalizing()) {
      raise_in_use();
      return false;
    }
    without_gil_here([stream] { stream->busy.wait(true, std::memory_order_acquire); });
  }
  return true;
}

// Releases a native stream: a writing one waits until its actor has
// committed or rolled back and let the writer lock go (the wait spins with
// the interpreter lock held, then goes on without it); the database a
// reading one held shuts down without the interpreter lock when this was
// its last reference. In a forked child, an inherited writing stream is
// dropped without waiting: there its actor never runs again, the child
// made the writer lock anew, and the stream no longer counts as holding
// it. What it holds is left as it is (the parent's stream goes on in the
// parent).
void release(NativeStream* native) {
  if (native == nullptr) return;
  if (inherited_write(*native)) {
    native->write->claim()->lock->value.store(ActorLockState::Released, std::memory_order_release);
    return;
  }
  std::unique_ptr<NativeStream> owned(native);
  if (owned->write && !owned->write->let_go(WaitMode::SpinOnly)) {
    without_gil_here([&] { owned->write->let_go(WaitMode::Block); });
  }
  std::shared_ptr<database::Database> db = std::move(owned->db);
  owned.reset();
  release_database(std::move(db));
}

PyObject* new_query_stream(NativeStream native) {
  PyObject* type = query_stream_type();
  if (type == nullptr) return nullptr;
  auto* tp = reinterpret_cast<PyTypeObject*>(type);
  auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(tp, Py_tp_alloc));
  PyObject* self = alloc(tp, 0);
  if (self == nullptr) return nullptr;
  as_stream(self)->native = new NativeStream(std::move(native));
  new (&as_stream(self)->busy) std::atomic<bool>(false);
  as_stream(self)->busy_in = 0;
  return self;
}

PyObject* new_opening_stream(PendingOpening pending, const database::Database* db) {
  PyObject* type = opening_stream_type();
  if (type == nullptr) return nullptr;
  auto* tp = reinterpret_cast<PyTypeObject*>(type);
  auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(tp, Py_tp_alloc));
  PyObject* self = alloc(tp, 0);
  if (self == nullptr) return nullptr;
  as_opening(self)->pending = new PendingOpening(std::move(pending));
  as_opening(self)->db = db;
  as_opening(self)->busy = false;
  as_opening(self)->opened_in = util::fork_guard::generation();
  note_python_side(as_opening(self)->pending->claim(), self);
  return self;
}

// The Python object of an opened writing stream of the text `statement`
// (empty: tracked since its opening began).
PyObject* write_stream_object(std::expected<WriteStream, ZelkError> opened,
                              const database::Database* db, std::string_view statement) {
  if (!opened) return raise_zelk_error(opened.error());
  const std::shared_ptr<StreamClaim> claim = opened->claim();
  note_stream(db, claim, statement);
  NativeStream native;
  native.write.emplace(std::move(*opened));
  PyObject* object = new_query_stream(std::move(native));
  note_python_side(claim, object);
  return object;
}

// Lets the interpreter lock go while a reading stream's opening or pull
// waits for a helper thread to run it (a chain longer than the thread's
// stack holds, or a thread with a small stack), and takes it back after:
// the thread only waits meanwhile. A pull holds the stream's turn while
// the lock is let go, so the stream's other calls wait for it.
class ReadWaitWithoutGil final : public util::HelperWait {
 public:
  explicit ReadWaitWithoutGil(PyQueryStream* stream) noexcept : stream_(stream) {}
  void waiting() noexcept override {
    if (stream_ != nullptr) turn_.emplace(stream_);
    GIL_RELEASED_CALLS.fetch_add(1, std::memory_order_acq_rel);
    saved_ = PyEval_SaveThread();
  }
  void woken() noexcept override {
    GIL_RELEASED_CALLS.fetch_sub(1, std::memory_order_acq_rel);
    reacquire_gil(saved_);
    turn_.reset();
  }

 private:
  PyQueryStream* stream_;
  std::optional<Turn> turn_;
  PyThreadState* saved_ = nullptr;
};

// The facade stream's next row, into `row`.
[[gnu::always_inline]] inline void pull_read_row(database::QueryStream& stream, Pulled& row) {
  auto advanced = stream.advance(true);
  if (advanced) {
    row = std::move(*advanced);
  } else {
    row = std::unexpected(ZelkError::from_anyhow(advanced.error()));
  }
}

// The next row of a reading stream, into `row`, from a thread whose stack
// cannot hold a pull or with rows pulled ahead: rows are pulled ahead on a
// helper in batches (one hop for many rows), each batch ending at the
// stream's end or failure, which then follow the rows before them.
void next_row_pulled_ahead(NativeStream& native, Pulled& row) {
  PulledAhead& ahead = native.ahead;
  if (ahead.at < ahead.rows.size()) {
    row = std::optional<executor::Row>(std::move(ahead.rows[ahead.at++]));
    return;
  }
  if (ahead.last) {
    row = std::move(*ahead.last);
    ahead.last.reset();
    return;
  }
  ahead.rows.clear();
  ahead.at = 0;
  util::with_stack_room([&] {
    // Ended after the current row by a signal that interrupts this
    // thread's wait (util/signal_wait.hpp), as a pull in place would be.
    const util::StopFlag& stop = util::watched_stop();
    while (ahead.rows.size() < ahead.batch) {
      auto advanced = native.read->advance(true);
      if (!advanced || !*advanced) {
        // The end or the failure, after the rows before it.
        Pulled& last = ahead.last.emplace(std::optional<executor::Row>());
        if (!advanced) last = std::unexpected(ZelkError::from_anyhow(advanced.error()));
        return;
      }
      ahead.rows.push_back(std::move(**advanced));
      if (stop.raised()) return;
    }
  });
  ahead.batch = std::min(ahead.batch * 2, PulledAhead::kMaxRows);
  next_row_pulled_ahead(native, row);
}

// The shape cache of the Python Database object.
std::shared_ptr<ShapeCache> shape_cache(PyObject* self) {
  HandleCell* cell = reinterpret_cast<PyDatabaseObject*>(self)->cell;
  std::lock_guard lock(cell->mutex);
  if (!cell->shapes) cell->shapes = std::make_shared<ShapeCache>();
  return cell->shapes;
}

// A streamed row: one entry per filled slot in slot order, keyed by the
// slot's column name ("_{VarId}" without one); a later slot of the same
// name overwrites an earlier one.
PyObject* row_to_dict(const executor::Row& row) {
  PyRef dict(PyDict_New());
  if (!dict) return nullptr;
  for (std::size_t i = row.first_slot(); i < row.slot_count(); ++i) {
    if (!row.filled(i)) continue;
    const executor::RowEntry& entry = row.slot(i);
    const std::string made = entry.column_name() ? std::string() : executor::unnamed_column(entry.var());
    const std::string& name = entry.column_name() ? *entry.column_name() : made;
    PyRef key(PyUnicode_FromStringAndSize(name.data(), static_cast<Py_ssize_t>(name.size())));
    PyRef value(zelk_value_to_py(entry.value()));
    if (!key || !value || PyDict_SetItem(dict.get(), key.get(), value.get()) != 0) return nullptr;
  }
  return dict.release();
}

// Opens a reading statement on the calling thread, on the graph version
// `at`.
PyObject* open_read(std::shared_ptr<database::Database> db, std::string_view query,
                    database::ParamMap params, database::VersionedGraph at) {
  ReadWaitWithoutGil wait(nullptr);
  const util::HelperWaitScope waits(wait);
  auto opened = util::with_stack_room([&] {
    return database::QueryStream::open(db, query, std::move(params), std::move(at));
  });
  if (!opened) return raise_zelk_error(ZelkError::from_anyhow(opened.error()));
  NativeStream native;
  native.read.emplace(std::move(*opened));
  native.db = std::move(db);
  return new_query_stream(std::move(native));
}

// ---- Database.stream and Database._stream_open_nowait ----

PyObject* open_stream(PyObject* self, PyObject* args, PyObject* kwargs, const char* function,
                      bool nowait) {
  auto call = query_args(function, args, kwargs);
  if (!call) return nullptr;
  auto db = inner(self);
  if (!db) return nullptr;
  const std::shared_ptr<ShapeCache> shapes = shape_cache(self);
  // The graph version a reading statement is compiled against and reads,
  // taken without waiting for a writer or else waited for without the
  // interpreter lock (an in-place write holds the store's lock throughout).
  std::optional<database::VersionedGraph> at;
  std::optional<StreamShape> shape = shapes->find(call->query);
  if (!shape) {
    at = current_version(*db);
    auto made = util::with_stack_room([&] { return shapes->classify(*db, call->query, *at); });
    if (!made) return raise_zelk_error(made.error());
    shape = std::move(*made);
  }
  if (!shape->mutating) {
    if (!at) at = current_version(*db);
    return open_read(std::move(db), call->query, std::move(call->params), std::move(*at));
  }
  at.reset();
  const database::Database* key = db.get();
  if (nowait) {
    auto started = PendingOpening::start(std::move(db), std::string(call->query),
                                         std::move(call->params));
    if (!started) return raise_zelk_error(started.error());
    note_stream(key, started->claim(), call->query);
    auto opened = without_gil([&] { return started->wait(WaitMode::SpinOnly); });
    if (!opened) return new_opening_stream(std::move(*started), key);
    return write_stream_object(std::move(*opened), key, call->query);
  }
  WriterLockWait wait(key, "opening another writing stream");
  if (wait.must_refuse()) return wait.refuse();
  auto opened = wait.run([&]() -> std::expected<WriteStream, ZelkError> {
    auto started = PendingOpening::start(std::move(db), std::string(call->query),
                                         std::move(call->params));
    if (!started) return std::unexpected(std::move(started.error()));
    return std::move(*started->wait(WaitMode::Block));
  });
  if (wait.ended()) return wait.raise();
  return write_stream_object(std::move(opened), key, call->query);
}

// ---- QueryStream ----

PyObject* stream_next(PyObject* self) {
  return guarded([&]() -> PyObject* {
    PyQueryStream* stream = as_stream(self);
    if (!wait_turn(stream)) return nullptr;
    NativeStream* native = stream->native;
    if (native == nullptr) return nullptr;  // StopIteration
    if (inherited_write(*native)) {
      release(std::exchange(stream->native, nullptr));
      return raise_query_error("query stream is closed");
    }
    Pulled row = std::optional<executor::Row>();
    if (native->read) {
      ReadWaitWithoutGil wait(stream);
      const util::HelperWaitScope waits(wait);
      // Pulled here when the stack holds a pull (and nothing was pulled
      // ahead on a helper before).
      if (native->ahead.nothing_ahead() && util::stack_room() >= util::kWorkRoom) {
        pull_read_row(*native->read, row);
      } else {
        next_row_pulled_ahead(*native, row);
      }
    } else {
      note_pull(native->write->claim());
      std::optional<Pulled> got = native->write->next(WaitMode::SpinOnly);
      if (!got) {
        // The actor is still computing the chunk (or committing): the wait
        // goes on without the interpreter lock, the stream held meanwhile.
        const Turn turn(stream);
        const InsideStream inside(native->write->claim());
        got = without_gil_here([&] { return native->write->next(WaitMode::Block); });
      }
      row = std::move(*got);
    }
    if (row && *row) {
      if (PyObject* dict = refuse_memory_error(row_to_dict(**row))) return dict;
      // A row that cannot reach Python ends the stream with its error: a
      // writing one rolls back (it commits only when asked for more after
      // its last row was handed out).
      PyObject* type = nullptr;
      PyObject* value = nullptr;
      PyObject* traceback = nullptr;
      PyErr_Fetch(&type, &value, &traceback);
      stream->native = nullptr;
      release(native);
      PyErr_Restore(type, value, traceback);
      return nullptr;
    }
    std::optional<ZelkError> checkpoint;
    if (native->write) checkpoint = native->write->take_checkpoint_failure();
    stream->native = nullptr;
    release(native);
    if (!row) return raise_zelk_error(row.error());
    if (!warn_checkpoint_failure(checkpoint)) return nullptr;
    return nullptr;  // StopIteration
  });
}

PyObject* stream_iter(PyObject* self) {
  Py_INCREF(self);
  return self;
}

PyObject* stream_columns(PyObject* self, PyObject*) {
  return guarded([&]() -> PyObject* {
    PyQueryStream* stream = as_stream(self);
    if (!wait_turn(stream)) return nullptr;
    if (stream->native == nullptr) return raise_query_error("query stream is closed");
    const std::vector<std::string>& columns =
        stream->native->read ? stream->native->read->columns() : stream->native->write->columns();
    PyRef list(PyList_New(static_cast<Py_ssize_t>(columns.size())));
    if (!list) return nullptr;
    for (std::size_t i = 0; i < columns.size(); ++i) {
      PyObject* name =
          PyUnicode_FromStringAndSize(columns[i].data(), static_cast<Py_ssize_t>(columns[i].size()));
      if (name == nullptr) return nullptr;
      PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), name);  // steals
    }
    return list.release();
  });
}

PyObject* stream_close(PyObject* self, PyObject*) {
  return guarded([&]() -> PyObject* {
    PyQueryStream* stream = as_stream(self);
    if (!wait_turn(stream)) return nullptr;
    release(std::exchange(stream->native, nullptr));
    Py_RETURN_NONE;
  });
}

// Both classes are collected types, although they refer to no Python
// object: so the collector tracks every container that holds one, which is
// how the holders of a writing stream are found (stream_owner.hpp).
int traverse_type(PyObject* self, visitproc visit, void* arg) {
  Py_VISIT(Py_TYPE(self));
  return 0;
}

void stream_dealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  PyObject_GC_UnTrack(self);
  if (NativeStream* native = as_stream(self)->native; native != nullptr && native->write) {
    note_python_side(native->write->claim(), nullptr);
  }
  try {
    release(std::exchange(as_stream(self)->native, nullptr));
  } catch (...) {
    // A release that fails leaves nothing to report to: the object goes.
  }
  auto free = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
  free(self);
  Py_DECREF(type);
}

// ---- OpeningStream ----

PyObject* opening_wait(PyObject* self, PyObject*) {
  return guarded([&]() -> PyObject* {
    PyOpeningStream* opening = as_opening(self);
    if (opening->busy) return raise_in_use();
    if (opening->pending == nullptr) return raise_query_error("query stream is closed");
    if (opening->opened_in != util::fork_guard::generation()) {
      // Inherited from the parent, whose actor opens it there.
      PendingOpening* pending = std::exchange(opening->pending, nullptr);
      pending->claim()->lock->value.store(ActorLockState::Released, std::memory_order_release);
      return raise_query_error("query stream is closed");
    }
    WriterLockWait wait(opening->db, "waiting for this writing stream",
                        opening->pending->claim().get());
    if (wait.must_refuse()) return wait.refuse();
    std::unique_ptr<PendingOpening> pending(std::exchange(opening->pending, nullptr));
    opening->busy = true;
    note_taken(pending->claim());
    std::optional<InsideStream> inside(std::in_place, pending->claim());
    auto opened = wait.run([&] { return std::move(*pending->wait(WaitMode::Block)); });
    inside.reset();
    opening->busy = false;
    if (wait.ended()) {
      // Still pending: a later wait() takes it up again.
      opening->pending = pending.release();
      return wait.raise();
    }
    return write_stream_object(std::move(opened), opening->db, {});
  });
}

void opening_dealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  PyObject_GC_UnTrack(self);
  PendingOpening* pending = std::exchange(as_opening(self)->pending, nullptr);
  if (pending != nullptr) note_python_side(pending->claim(), nullptr);
  // In a forked child the opening is the parent's: left as it is.
  if (as_opening(self)->opened_in == util::fork_guard::generation()) {
    delete pending;
  } else if (pending != nullptr) {
    pending->claim()->lock->value.store(ActorLockState::Released, std::memory_order_release);
  }
  auto free = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
  free(self);
  Py_DECREF(type);
}

// ---- the classes ----

PyMethodDef g_stream_methods[] = {
    {"columns", stream_columns, METH_NOARGS, "columns($self)\n--\n\n"},
    {"close", stream_close, METH_NOARGS,
     "close($self)\n--\n\nClose the stream. An unfinished mutating stream rolls back and\n"
     "releases the writer lock before this returns."},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot g_query_stream_slots[] = {
    {Py_tp_doc,
     const_cast<char*>(
         "A row stream. A mutating stream runs on its own thread (see\n"
         "`stream`), so `next()`, `close()` and the final drop may happen on\n"
         "any Python thread, before or after the `Database` is closed. Every\n"
         "method runs with the GIL held throughout, which serializes them.")},
    {Py_tp_methods, g_stream_methods},
    {Py_tp_iter, reinterpret_cast<void*>(stream_iter)},
    {Py_tp_iternext, reinterpret_cast<void*>(stream_next)},
    {Py_tp_dealloc, reinterpret_cast<void*>(stream_dealloc)},
    {Py_tp_traverse, reinterpret_cast<void*>(traverse_type)},
    {0, nullptr},
};
PyType_Spec g_query_stream_spec = {"zelk_python._native.QueryStream", sizeof(PyQueryStream), 0,
                                   Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION |
                                       Py_TPFLAGS_HAVE_GC,
                                   g_query_stream_slots};

PyMethodDef g_opening_methods[] = {
    {"wait", opening_wait, METH_NOARGS,
     "wait($self)\n--\n\nWait (GIL released) until the stream is open and return it."},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot g_opening_stream_slots[] = {
    {Py_tp_doc,
     const_cast<char*>(
         "A mutating stream whose actor still waits for the writer lock (see\n"
         "`Database._stream_open_nowait`). Dropping it unwaited rolls the stream\n"
         "back once it opens, without waiting for that.")},
    {Py_tp_methods, g_opening_methods},
    {Py_tp_dealloc, reinterpret_cast<void*>(opening_dealloc)},
    {Py_tp_traverse, reinterpret_cast<void*>(traverse_type)},
    {0, nullptr},
};
PyType_Spec g_opening_stream_spec = {"zelk_python._native.OpeningStream", sizeof(PyOpeningStream),
                                     0,
                                     Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION |
                                         Py_TPFLAGS_HAVE_GC,
                                     g_opening_stream_slots};

}  // namespace

PyObject* query_stream_type() {
  if (g_query_stream_type == nullptr) g_query_stream_type = PyType_FromSpec(&g_query_stream_spec);
  return g_query_stream_type;
}

PyObject* opening_stream_type() {
  if (g_opening_stream_type == nullptr) {
    g_opening_stream_type = PyType_FromSpec(&g_opening_stream_spec);
  }
  return g_opening_stream_type;
}

PyObject* database_stream(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guarded([&] { return open_stream(self, args, kwargs, "stream", false); });
}

PyObject* database_stream_open_nowait(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guarded([&] { return open_stream(self, args, kwargs, "_stream_open_nowait", true); });
}

}  // namespace zelk::bindings::python
