#include "bindings/python/stream_owner.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "bindings/python/errors.hpp"
#include "util/fork_guard.hpp"

namespace zelk::bindings::python {

namespace {

// One Python thread, from its first stream call to its end. The mark lives
// in the thread's state dictionary (held by a capsule), which the
// interpreter clears when the thread ends, before join() on it returns: the
// capsule's destructor then marks it ended, while the streams it advanced
// may still name it.
struct ThreadMark {
  std::atomic<bool> alive{true};
};

using MarkPtr = std::shared_ptr<ThreadMark>;

constexpr const char* kCapsuleName = "zelk_python.stream_thread";

void mark_ended(PyObject* capsule) {
  auto* held = static_cast<MarkPtr*>(PyCapsule_GetPointer(capsule, kCapsuleName));
  if (held == nullptr) {
    PyErr_Clear();
    return;
  }
  (*held)->alive.store(false, std::memory_order_release);
  delete held;
}

// The calling thread's mark; made on first use when `make` (null when
// there is none yet, or it could not be made).
MarkPtr this_thread(bool make) {
  static PyObject* key = PyUnicode_InternFromString(kCapsuleName);
  PyObject* dict = PyThreadState_GetDict();
  if (key == nullptr || dict == nullptr) return nullptr;
  if (PyObject* found = PyDict_GetItemWithError(dict, key)) {
    auto* held = static_cast<MarkPtr*>(PyCapsule_GetPointer(found, kCapsuleName));
    if (held != nullptr) return *held;
  }
  PyErr_Clear();
  if (!make) return nullptr;
  auto* held = new MarkPtr(std::make_shared<ThreadMark>());
  MarkPtr mark = *held;
  PyRef capsule(PyCapsule_New(held, kCapsuleName, mark_ended));
  if (!capsule) {
    delete held;
    PyErr_Clear();
    return nullptr;
  }
  if (PyDict_SetItem(dict, key, capsule.get()) != 0) {
    PyErr_Clear();
    return nullptr;
  }
  return mark;
}

struct TrackedStream {
  const database::Database* db = nullptr;
  std::weak_ptr<StreamClaim> claim;
  MarkPtr advancer;  // null: its mark could not be made
  // The fork generation of the process the advancer ran in: in a forked
  // child the parent's other threads are gone without having ended the
  // stream, and the child's writer lock is its own.
  std::uint64_t advanced_in = 0;
  // Told apart from later entries at the same claim address.
  std::uint64_t serial = 0;
  // Calls of note_advancing so far.
  std::uint64_t advances = 0;
  // The stream's Python object, looked at only (note_python_side).
  PyObject* object = nullptr;
};

// The writing streams whose Python side exists, few at a time. Guarded by
// the interpreter lock; never destroyed (threads may still call in while
// the process exits).
std::vector<TrackedStream>& tracked() {
  static auto* streams = new std::vector<TrackedStream>();
  return *streams;
}

std::uint64_t g_next_serial = 0;

// Whether the entry's stream still counts: its Python side exists and its
// actor has not let the writer lock go.
bool counts(const TrackedStream& entry) {
  auto claim = entry.claim.lock();
  return claim && claim->lock->value.load(std::memory_order_acquire) != ActorLockState::Released;
}

void drop_ended_streams() {
  std::erase_if(tracked(), [](const TrackedStream& e) { return !counts(e); });
}

TrackedStream* find(const std::shared_ptr<StreamClaim>& claim) {
  for (TrackedStream& e : tracked()) {
    if (!e.claim.owner_before(claim) && !claim.owner_before(e.claim)) return &e;
  }
  return nullptr;
}

// The module namespaces of the functions running on the calling thread.
std::vector<PyRef> running_namespaces() {
  std::vector<PyRef> namespaces;
  PyRef frame = PyRef::borrow(reinterpret_cast<PyObject*>(PyEval_GetFrame()));
  while (frame && frame.get() != Py_None) {
    if (PyRef globals(PyObject_GetAttrString(frame.get(), "f_globals")); globals) {
      namespaces.push_back(std::move(globals));
    }
    frame = PyRef(PyObject_GetAttrString(frame.get(), "f_back"));
  }
  PyErr_Clear();
  return namespaces;
}

// Whether nothing but the caller's running code refers to `object`: the
// collector knows of no holder of it but the module namespace of a
// function running on this thread. (The variables of running functions and
// the values they work on are unknown to the collector; a list, a queue, an
// object, a closure cell, a suspended coroutine, the arguments of a thread
// or of a pool's work item are known.) A stream without a Python object is
// inside a call on the caller's thread.
bool held_by_caller_alone(PyObject* object) {
  if (object == nullptr) return true;
  static PyObject* get_referrers = [] {
    PyRef gc(PyImport_ImportModule("gc"));
    PyObject* found = gc ? PyObject_GetAttrString(gc.get(), "get_referrers") : nullptr;
    return found;  // kept for the process
  }();
  if (get_referrers == nullptr) {
    PyErr_Clear();
    return false;
  }
  PyRef holders(PyObject_CallFunctionObjArgs(get_referrers, object, nullptr));
  if (!holders || !PyList_Check(holders.get())) {
    PyErr_Clear();
    return false;
  }
  const std::vector<PyRef> namespaces = running_namespaces();
  const Py_ssize_t n = PyList_Size(holders.get());
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* holder = PyList_GetItem(holders.get(), i);
    const bool own_namespace =
        std::ranges::any_of(namespaces, [&](const PyRef& ns) { return ns.get() == holder; });
    if (!own_namespace) return false;
  }
  return true;
}

}  // namespace

void note_advancing(const database::Database* db, const std::shared_ptr<StreamClaim>& claim) {
  drop_ended_streams();
  TrackedStream* entry = find(claim);
  if (entry == nullptr) {
    entry = &tracked().emplace_back(TrackedStream{db, claim, nullptr, 0, ++g_next_serial, 0, nullptr});
  }
  entry->advancer = this_thread(true);
  entry->advanced_in = util::fork_guard::generation();
  ++entry->advances;
}

void note_python_side(const std::shared_ptr<StreamClaim>& claim, PyObject* object) {
  if (TrackedStream* entry = find(claim)) entry->object = object;
}

bool OwnStreamCheck::must_refuse() {
  std::vector<TrackedStream>& streams = tracked();
  if (streams.empty()) return false;
  drop_ended_streams();
  const MarkPtr me = this_thread(false);
  const std::uint64_t generation = util::fork_guard::generation();
  const auto now = std::chrono::steady_clock::now();
  std::vector<HandedOn> still;
  bool refuse = false;
  for (const TrackedStream& e : streams) {
    if (e.db != db_ || e.claim.lock().get() == except_) continue;
    const bool ended = e.advancer == nullptr || !e.advancer->alive.load(std::memory_order_acquire);
    const bool on_my_side = (me != nullptr && e.advancer == me) || (ended && e.advanced_in == generation);
    if (!on_my_side) continue;
    auto seen = std::ranges::find(handed_on_, e.serial, &HandedOn::stream);
    if (seen != handed_on_.end() && seen->advances == e.advances) {
      // Waited for since `since`, and no other thread has taken it up.
      if (now - seen->since >= kHandOffGrace) refuse = true;
      still.push_back(*seen);
    } else if (held_by_caller_alone(e.object)) {
      refuse = true;
    } else {
      still.push_back(HandedOn{e.serial, e.advances, now});
    }
    if (refuse) break;
  }
  handed_on_ = std::move(still);
  return refuse;
}

PyObject* raise_own_stream_lock(std::string_view what) {
  std::string text = "ZELK_LOCKED: ";
  text += what;
  text += " would wait forever for the writer lock held by a writing query stream on the same "
          "database that no other thread is advancing; exhaust or close that stream first";
  return raise_query_error(text);
}

}  // namespace zelk::bindings::python
