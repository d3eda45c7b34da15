#include "bindings/python/stream_owner.hpp"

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
};

// The writing streams whose Python side exists, few at a time. Guarded by
// the interpreter lock; never destroyed (threads may still call in while
// the process exits).
std::vector<TrackedStream>& tracked() {
  static auto* streams = new std::vector<TrackedStream>();
  return *streams;
}

// Whether the entry's stream still counts: its Python side exists and its
// actor has not let the writer lock go.
bool counts(const TrackedStream& entry) {
  auto claim = entry.claim.lock();
  return claim && claim->lock->value.load(std::memory_order_acquire) != ActorLockState::Released;
}

}  // namespace

void note_advancing(const database::Database* db, const std::shared_ptr<StreamClaim>& claim) {
  std::vector<TrackedStream>& streams = tracked();
  std::erase_if(streams, [](const TrackedStream& e) { return !counts(e); });
  TrackedStream* entry = nullptr;
  for (TrackedStream& e : streams) {
    if (!e.claim.owner_before(claim) && !claim.owner_before(e.claim)) entry = &e;
  }
  if (entry == nullptr) entry = &streams.emplace_back(TrackedStream{db, claim, nullptr, 0});
  entry->advancer = this_thread(true);
  entry->advanced_in = util::fork_guard::generation();
}

bool own_stream_holds_writer(const database::Database* db, const StreamClaim* except) {
  std::vector<TrackedStream>& streams = tracked();
  if (streams.empty()) return false;
  std::erase_if(streams, [](const TrackedStream& e) { return !counts(e); });
  const MarkPtr me = this_thread(false);
  const std::uint64_t generation = util::fork_guard::generation();
  for (const TrackedStream& e : streams) {
    if (e.db != db || e.claim.lock().get() == except) continue;
    if (me != nullptr && e.advancer == me) return true;
    const bool ended = e.advancer == nullptr || !e.advancer->alive.load(std::memory_order_acquire);
    if (ended && e.advanced_in == generation) return true;
  }
  return false;
}

PyObject* raise_own_stream_lock(std::string_view what) {
  std::string text = "ZELK_LOCKED: ";
  text += what;
  text += " would wait forever for the writer lock held by a writing query stream on the same "
          "database that no other thread is advancing; exhaust or close that stream first";
  return raise_query_error(text);
}

}  // namespace zelk::bindings::python
