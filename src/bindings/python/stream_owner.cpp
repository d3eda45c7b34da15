#include "bindings/python/stream_owner.hpp"

#include <string>
#include <vector>

#include "bindings/python/errors.hpp"

namespace zelk::bindings::python {

namespace {

struct OwnedStream {
  const database::Database* db = nullptr;
  std::weak_ptr<StreamClaim> claim;
};

thread_local std::vector<OwnedStream> g_owned;

// The claim of a live entry, or null when the entry can go.
std::shared_ptr<StreamClaim> live_claim(const OwnedStream& entry) {
  auto claim = entry.claim.lock();
  if (claim && claim->lock->value.load(std::memory_order_acquire) == ActorLockState::Released) {
    return nullptr;
  }
  return claim;
}

}  // namespace

void note_write_stream(const database::Database* db, const std::shared_ptr<StreamClaim>& claim) {
  std::erase_if(g_owned, [](const OwnedStream& e) { return live_claim(e) == nullptr; });
  for (const OwnedStream& e : g_owned) {
    if (e.db == db && e.claim.lock() == claim) return;
  }
  g_owned.push_back(OwnedStream{db, claim});
}

bool own_stream_holds_writer(const database::Database* db, const StreamClaim* except) {
  if (g_owned.empty()) return false;
  bool holds = false;
  std::erase_if(g_owned, [&](const OwnedStream& e) {
    auto claim = live_claim(e);
    if (!claim) return true;
    holds = holds || (e.db == db && claim.get() != except);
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
