#include "bindings/python/param_list_release.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <optional>
#include <thread>
#include <vector>

#include "bindings/python/gil.hpp"
#include "bindings/python/thread_marks.hpp"
#include "util/fork_guard.hpp"

namespace zelk::bindings::python::param_lists {

namespace {

using Clock = std::chrono::steady_clock;

// How long a kept list waits for a statement to be freed under before the
// thread frees it anyway.
constexpr auto kKeptAtMost = std::chrono::seconds(1);
// Rows freed, and rows checked, per hold of the interpreter lock: about a
// fifth of a millisecond each, the longest a caller waits for the lock.
constexpr Py_ssize_t kFreeSlice = 2048;
constexpr Py_ssize_t kCheckSlice = 4096;
// Without a statement to free under, the thread leaves the lock to others
// this long between slices.
constexpr auto kPauseBetweenSlices = std::chrono::milliseconds(1);

// Whether items [from, to) of `list` are all plain rows.
bool plain_rows(PyObject* list, Py_ssize_t from, Py_ssize_t to) noexcept {
  for (Py_ssize_t i = from; i < to; ++i) {
    PyObject* row = PyList_GetItem(list, i);  // borrowed
    if (row == nullptr) {
      PyErr_Clear();
      return false;
    }
    if (!plain_row(row)) return false;
  }
  return true;
}

// A list held by a running call (`call` != 0) or kept after its call ended.
struct Entry {
  PyObject* list = nullptr;  // an owned reference
  std::uint64_t call = 0;
  std::uint64_t kept = 0;  // the keeping number once kept (rising with each list kept)
  Clock::time_point kept_at{};
  // While held: the rows found plain so far, from the front, and whether a
  // row that is not plain was found.
  Py_ssize_t checked = 0;
  bool plain = true;
  // Taken off the collector's lists (only when this module alone holds it).
  bool untracked = false;
  // Found changed after its call (a row that is not plain): dropped by a
  // calling thread, never by the releasing one.
  bool here_only = false;

  bool held() const noexcept { return call != 0; }
};

struct State {
  // Guarded by the interpreter lock.
  std::vector<Entry> entries;
  std::uint64_t calls = 0;
  std::uint64_t keepings = 0;
  bool exit_hook = false;

  // Guarded by `mu` (changed with the interpreter lock held as well, except
  // `engine_work`). `mu` is never held while the interpreter lock is taken.
  std::mutex mu;
  std::condition_variable changed;
  std::size_t todo = 0;  // entries the thread has work on
  std::size_t engine_work = 0;
  std::optional<Clock::time_point> due;  // when the oldest kept list is freed regardless
  std::thread* thread = nullptr;  // never destroyed in a child, which lacks the thread
  bool forked = false;

  // Read without a lock between slices and by EngineWork.
  std::atomic<bool> stopping{false};
  std::atomic<std::size_t> working{0};
  std::atomic<std::size_t> todo_hint{0};
};

State& state() noexcept {
  static State* const s = [] {
    auto* made = new State();  // never destroyed: its thread may outlive static objects
    // The child has no releasing thread and keeps no list: the lists it
    // inherited are dropped by its calling threads.
    util::fork_guard::hold_across_fork(
        util::fork_guard::Order::ParamLists, "parameter lists",
        util::fork_guard::Hooks{
            .prepare = [](void* o) noexcept { static_cast<State*>(o)->mu.lock(); },
            .parent = [](void* o) noexcept { static_cast<State*>(o)->mu.unlock(); },
            .child =
                [](void* o) noexcept {
                  auto* st = static_cast<State*>(o);
                  new (&st->mu) std::mutex();
                  new (&st->changed) std::condition_variable();
                  st->thread = nullptr;
                  st->forked = true;
                  st->engine_work = 0;
                  st->working.store(0, std::memory_order_relaxed);
                },
            .object = made});
    return made;
  }();
  return *s;
}

// Whether the thread has work on `e`. With the interpreter lock held.
bool thread_work(const Entry& e) noexcept {
  if (!e.held()) return !e.here_only;
  return e.plain && e.checked < PyList_Size(e.list);
}

// Brings the thread's view of the entries up to date and wakes it. With the
// interpreter lock held.
void refresh(State& s) noexcept {
  std::size_t todo = 0;
  std::optional<Clock::time_point> due;
  for (const Entry& e : s.entries) {
    if (!thread_work(e)) continue;
    ++todo;
    if (!e.held() && (!due || e.kept_at + kKeptAtMost < *due)) due = e.kept_at + kKeptAtMost;
  }
  std::lock_guard lock(s.mu);
  s.todo = todo;
  s.due = due;
  s.todo_hint.store(todo, std::memory_order_relaxed);
  s.changed.notify_all();
}

// Takes entry `at` out; the caller drops its list.
PyObject* take_out(State& s, std::size_t at) noexcept {
  PyObject* list = s.entries[at].list;
  s.entries.erase(s.entries.begin() + static_cast<std::ptrdiff_t>(at));
  return list;
}

// Frees one slice of the kept entry `at`, from the end, when this module
// alone holds its list (after checking the slice's rows are still plain);
// otherwise drops the reference, which frees nothing. With the interpreter
// lock held, on the releasing thread.
void free_slice(State& s, std::size_t at) noexcept {
  Entry& e = s.entries[at];
  PyObject* list = e.list;
  if (Py_REFCNT(list) > 1) {
    Py_DECREF(take_out(s, at));
    return;
  }
  // Nobody else can reach it: not even the collector's walks of all objects.
  if (!e.untracked) {
    PyObject_GC_UnTrack(list);
    e.untracked = true;
  }
  const Py_ssize_t n = PyList_Size(list);
  const Py_ssize_t lo = n > kFreeSlice ? n - kFreeSlice : 0;
  if (!plain_rows(list, lo, n)) {
    e.here_only = true;
    return;
  }
  if (lo == 0) {
    Py_DECREF(take_out(s, at));
    return;
  }
  if (PyList_SetSlice(list, lo, n, nullptr) != 0) {
    // No room for the slice's bookkeeping: the whole list goes at once.
    PyErr_Clear();
    Py_DECREF(take_out(s, at));
  }
}

// One slice of the thread's work: kept lists first (oldest first), then,
// while a statement's engine work runs, the check of held lists. False when
// there was none. With the interpreter lock held, on the releasing thread.
bool work_one_slice(State& s, bool engine) noexcept {
  for (std::size_t i = 0; i < s.entries.size(); ++i) {
    if (!s.entries[i].held() && !s.entries[i].here_only) {
      free_slice(s, i);
      refresh(s);
      return true;
    }
  }
  if (!engine) return false;
  for (Entry& e : s.entries) {
    if (!thread_work(e)) continue;
    const Py_ssize_t n = PyList_Size(e.list);
    const Py_ssize_t to = n - e.checked > kCheckSlice ? e.checked + kCheckSlice : n;
    if (plain_rows(e.list, e.checked, to)) {
      e.checked = to;
    } else {
      e.plain = false;
    }
    refresh(s);
    return true;
  }
  return false;
}

// Whether a kept list waited too long for a statement to be freed under.
bool overdue(State& s) noexcept {
  std::lock_guard lock(s.mu);
  return s.due && Clock::now() >= *s.due;
}

void release_loop(State& s) noexcept {
  const PyGILState_STATE gil = PyGILState_Ensure();
  // Runs none of the program's code, so it is no thread that could take up
  // a writing stream.
  note_own_thread_state(PyThreadState_Get());
  PyThreadState* self = PyEval_SaveThread();
  std::unique_lock lock(s.mu);
  for (;;) {
    const auto ready = [&] {
      return s.stopping.load(std::memory_order_relaxed) || (s.engine_work > 0 && s.todo > 0) ||
             (s.due && Clock::now() >= *s.due);
    };
    while (!ready()) {
      if (s.due) {
        s.changed.wait_until(lock, *s.due);
      } else {
        s.changed.wait(lock);
      }
    }
    lock.unlock();
    // Slices while a statement's engine work runs (its caller, back from
    // the engine, waits for the interpreter lock at most one slice), or
    // while a kept list is overdue (then the others get the lock for a
    // while between slices).
    for (;;) {
      if (s.stopping.load(std::memory_order_relaxed)) break;
      if (s.working.load(std::memory_order_acquire) == 0) {
        if (!overdue(s)) break;
        std::this_thread::sleep_for(kPauseBetweenSlices);
      }
      reacquire_gil(self);
      const bool done = !work_one_slice(s, s.working.load(std::memory_order_acquire) > 0);
      self = PyEval_SaveThread();
      if (done) break;
    }
    lock.lock();
    if (s.stopping.load(std::memory_order_relaxed)) break;
  }
  lock.unlock();
  reacquire_gil(self);
  note_own_thread_state(nullptr);
  PyGILState_Release(gil);
}

// Starts the releasing thread when there is none; whether one runs. With
// the interpreter lock held.
bool thread_runs(State& s) noexcept {
  std::lock_guard lock(s.mu);
  if (s.thread == nullptr && !s.forked && s.exit_hook && !s.stopping.load(std::memory_order_relaxed)) {
    try {
      s.thread = new std::thread([&s] { release_loop(s); });
    } catch (...) {
      s.thread = nullptr;
    }
  }
  return s.thread != nullptr;
}

void drop_all(std::vector<PyObject*>& lists) noexcept {
  for (PyObject* list : lists) Py_DECREF(list);
  lists.clear();
}

PyObject* stop_at_exit(PyObject*, PyObject*) {
  State& s = state();
  std::thread* thread = nullptr;
  {
    std::lock_guard lock(s.mu);
    s.stopping.store(true, std::memory_order_relaxed);
    thread = std::exchange(s.thread, nullptr);
    s.changed.notify_all();
  }
  if (thread != nullptr) {
    // The thread may be waiting for the interpreter lock to finish a slice.
    Py_BEGIN_ALLOW_THREADS
    thread->join();
    Py_END_ALLOW_THREADS
    delete thread;
  }
  drop_kept();
  Py_RETURN_NONE;
}

PyMethodDef stop_at_exit_def = {"_stop_param_list_release", stop_at_exit, METH_NOARGS, nullptr};

}  // namespace

bool plain_row(PyObject* row) noexcept {
  if (!Py_IS_TYPE(row, &PyDict_Type)) return false;
  Py_ssize_t pos = 0;
  PyObject* key = nullptr;
  PyObject* value = nullptr;
  while (PyDict_Next(row, &pos, &key, &value)) {
    if (!Py_IS_TYPE(key, &PyUnicode_Type)) return false;
    PyTypeObject* type = Py_TYPE(value);
    if (type != &PyLong_Type && type != &PyUnicode_Type && type != &PyFloat_Type &&
        type != &PyBool_Type && value != Py_None) {
      return false;
    }
  }
  return true;
}

void drop_kept() noexcept {
  State& s = state();
  // Lists held by calls still running are dropped by those calls. The
  // entries are settled before any list goes: a list changed after its call
  // may run Python code as it goes, which may call in here again.
  std::vector<PyObject*> drop;
  try {
    drop.reserve(s.entries.size());
  } catch (...) {
    return;
  }
  for (std::size_t i = s.entries.size(); i-- > 0;) {
    if (!s.entries[i].held()) drop.push_back(take_out(s, i));
  }
  if (drop.empty()) return;
  refresh(s);
  drop_all(drop);
}

CallHold::CallHold(PyObject* params, std::span<PyObject* const> read_plain) noexcept {
  if (params == nullptr || !PyDict_CheckExact(params)) return;
  State& s = state();
  Py_ssize_t pos = 0;
  PyObject* key = nullptr;
  PyObject* value = nullptr;
  while (PyDict_Next(params, &pos, &key, &value)) {
    if (!PyList_CheckExact(value) || PyList_Size(value) < kLongList) continue;
    if (call_ == 0) {
      call_ = ++s.calls;
      began_ = s.keepings;
      // In a child, or once the interpreter exits, nothing is kept: the call
      // only drops what earlier ones kept.
      if (!thread_runs(s)) return;
    }
    // Rows the conversion read plain are not read again, neither by the
    // releasing thread nor at the end of the call; rows added since are.
    const bool read = std::ranges::find(read_plain, value) != read_plain.end();
    try {
      s.entries.push_back(
          Entry{.list = value, .call = call_, .checked = read ? PyList_Size(value) : 0});
    } catch (...) {
      continue;
    }
    Py_INCREF(value);
    ++held_;
  }
  if (held_ != 0) refresh(s);
}

CallHold::~CallHold() {
  if (call_ == 0) return;
  State& s = state();
  // The call's exception, if it failed, stays as it is.
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  const bool keep = [&] {
    std::lock_guard lock(s.mu);
    return s.thread != nullptr && !s.stopping.load(std::memory_order_relaxed);
  }();
  std::vector<PyObject*> drop;
  bool room = true;
  try {
    drop.reserve(s.entries.size());
  } catch (...) {
    room = false;
  }
  const auto now = Clock::now();
  for (std::size_t i = s.entries.size(); i-- > 0;) {
    Entry& e = s.entries[i];
    if (e.call == call_) {
      // The rows the thread did not get to are checked here.
      const bool plain = e.plain && plain_rows(e.list, e.checked, PyList_Size(e.list));
      if ((keep && plain) || !room) {
        e.call = 0;
        e.kept = ++s.keepings;
        e.kept_at = now;
        // Without room to drop it after the others, a later call drops it.
        e.here_only = !(keep && plain);
        continue;
      }
    } else if (e.held() || e.kept > began_ || !room) {
      continue;
    }
    // Not plain, or kept before this call began and not freed during it.
    drop.push_back(take_out(s, i));
  }
  refresh(s);
  // After the entries are settled: a list changed after its call may run
  // Python code as it goes, which may call in here again.
  drop_all(drop);
  PyErr_Restore(type, value, traceback);
}

EngineWork::EngineWork() noexcept {
  State& s = state();
  if (s.todo_hint.load(std::memory_order_relaxed) == 0) return;
  std::lock_guard lock(s.mu);
  ++s.engine_work;
  s.working.store(s.engine_work, std::memory_order_release);
  s.changed.notify_all();
  counted_ = true;
}

EngineWork::~EngineWork() {
  if (!counted_) return;
  State& s = state();
  std::lock_guard lock(s.mu);
  if (s.engine_work > 0) --s.engine_work;
  s.working.store(s.engine_work, std::memory_order_release);
}

bool install_exit_hook() {
  PyRef atexit(PyImport_ImportModule("atexit"));
  if (!atexit) return false;
  PyRef hook(PyCFunction_New(&stop_at_exit_def, nullptr));
  if (!hook) return false;
  PyRef registered(PyObject_CallMethod(atexit.get(), "register", "O", hook.get()));
  if (!registered) return false;
  state().exit_hook = true;
  return true;
}

}  // namespace zelk::bindings::python::param_lists
