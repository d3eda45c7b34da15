#include "bindings/python/stream_owner.hpp"

#include <string>
#include <vector>

#include "bindings/python/errors.hpp"

namespace zelk::bindings::python {

namespace {

struct OwnedStream {
  const database::Database* db = nullptr;
  std::weak_ptr<ActorLockState> state;
};

thread_local std::vector<OwnedStream> g_owned;

// The lock state of a live entry, or null when the entry can go.
std::shared_ptr<ActorLockState> live_state(const OwnedStream& entry) {
  auto state = entry.state.lock();
  if (state && state->value.load(std::memory_order_acquire) == ActorLockState::Released) {
    return nullptr;
  }
  return state;
}

}  // namespace

void note_write_stream(const database::Database* db, const std::shared_ptr<ActorLockState>& state) {
  std::erase_if(g_owned, [](const OwnedStream& e) { return live_state(e) == nullptr; });
  for (const OwnedStream& e : g_owned) {
    if (e.db == db && e.state.lock() == state) return;
  }
  g_owned.push_back(OwnedStream{db, state});
}

bool own_stream_holds_writer(const database::Database* db, const ActorLockState* except) {
  if (g_owned.empty()) return false;
  bool holds = false;
  std::erase_if(g_owned, [&](const OwnedStream& e) {
    auto state = live_state(e);
    if (!state) return true;
    holds = holds || (e.db == db && state.get() != except);
    return false;
  });
  return holds;
}

PyObject* raise_own_stream_lock(std::string_view what) {
  std::string text = "ZELK_LOCKED: ";
  text += what;
  text += " would wait forever for the writer lock held by a writing query stream that this "
          "thread opened on the same database; exhaust or close that stream first";
  return raise_query_error(text);
}

}  // namespace zelk::bindings::python
