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

// The places a stream's rows were taken from, kept per stream.
constexpr std::size_t kMaxPullSites = 8;
// Slices a wait lets pass with a stream's reference count unchanged before
// it searches for the stream's holders again, at most.
constexpr int kMaxPatience = 64;
// Characters of the statement text a refusal names the stream by.
constexpr std::size_t kStatementShown = 60;

struct TrackedStream {
  const database::Database* db = nullptr;
  std::weak_ptr<StreamClaim> claim;
  // Told apart from later entries at the same claim address.
  std::uint64_t serial = 0;
  std::string statement;
  // The stream's Python object, looked at only (note_python_side).
  PyObject* object = nullptr;
  // Where rows were taken, the latest last.
  std::vector<PullSite> pulled_at;
  // The fork generation of the process that opened it: in a forked child
  // the parent's stream holds none of the child's locks, and the threads
  // that held it are gone without having let it go.
  std::uint64_t opened_in = util::fork_guard::generation();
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

// The start of a statement text on one line: runs of white space become one
// space, and a text cut short ends in "...", never inside a character.
std::string statement_start(std::string_view text) {
  std::string out;
  std::size_t characters = 0;
  bool space = false;
  for (const char byte : text) {
    const auto c = static_cast<unsigned char>(byte);
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      space = !out.empty();
      continue;
    }
    if ((c & 0xC0) != 0x80) {  // starts a character
      if (characters + (space ? 1 : 0) >= kStatementShown) return out + "...";
      if (space) {
        out += ' ';
        ++characters;
      }
      space = false;
      ++characters;
    }
    out += byte;
  }
  return out;
}

}  // namespace

void note_stream(const database::Database* db, const std::shared_ptr<StreamClaim>& claim,
                 std::string_view statement) {
  drop_ended_streams();
  if (find(claim) != nullptr) return;
  tracked().push_back(TrackedStream{db, claim, ++g_next_serial, statement_start(statement), nullptr, {},
                                    util::fork_guard::generation()});
}

void note_python_side(const std::shared_ptr<StreamClaim>& claim, PyObject* object) {
  if (TrackedStream* entry = find(claim)) entry->object = object;
}

void note_pull(const std::shared_ptr<StreamClaim>& claim) {
  TrackedStream* entry = find(claim);
  if (entry == nullptr) return;
  const PullSite site = current_pull_site();
  std::vector<PullSite>& sites = entry->pulled_at;
  if (site.frame == nullptr || (!sites.empty() && sites.back() == site)) return;
  // A loop's iterator reaches one stream: the one it took a row of last.
  for (TrackedStream& e : tracked()) std::erase(e.pulled_at, site);
  if (sites.size() == kMaxPullSites) sites.erase(sites.begin());
  sites.push_back(site);
}

bool OwnStreamCheck::may_refuse() const {
  return std::ranges::any_of(tracked(), [this](const TrackedStream& e) { return e.db == db_; });
}

bool OwnStreamCheck::must_refuse() {
  std::vector<TrackedStream>& streams = tracked();
  if (streams.empty()) return false;
  drop_ended_streams();
  struct Candidate {
    PyRef object;
    std::vector<PullSite> pulled_at;
    std::uint64_t serial = 0;
    Py_ssize_t references = 0;
    bool inherited = false;
    OwnStreamRefusal refusal;
  };
  std::vector<Candidate> candidates;
  for (const TrackedStream& e : streams) {
    const std::shared_ptr<StreamClaim> claim = e.claim.lock();
    // A stream without a Python object is inside its opening on another
    // thread, which holds it.
    if (e.db != db_ || !claim || claim.get() == except_ || e.object == nullptr) continue;
    const Py_ssize_t references = Py_REFCNT(e.object);
    auto seen = std::ranges::find(held_elsewhere_, e.serial, &HeldElsewhere::stream);
    if (seen != held_elsewhere_.end() && seen->references == references &&
        ++seen->waited < seen->patience) {
      continue;
    }
    const bool opening = claim->lock->value.load(std::memory_order_acquire) == ActorLockState::Waiting;
    candidates.push_back(Candidate{PyRef::borrow(e.object), e.pulled_at, e.serial, references,
                                   e.opened_in != util::fork_guard::generation(),
                                   OwnStreamRefusal{e.statement, opening, Holders::CallerAlone}});
  }
  // Searched once the table is left: a search may let a stream go (its last
  // reference was the one a frame's copy of its variables held).
  for (Candidate& c : candidates) {
    Holders holders = holders_of(c.object.get(), c.pulled_at);
    if (holders == Holders::Others && !c.inherited && only_thread_running_python()) {
      holders = Holders::OnlyThread;
    }
    if (holders == Holders::CallerAlone || holders == Holders::Cycle || holders == Holders::OnlyThread) {
      refusal_ = std::move(c.refusal);
      refusal_.why = holders;
      return true;
    }
    if (holders != Holders::Others) continue;
    auto seen = std::ranges::find(held_elsewhere_, c.serial, &HeldElsewhere::stream);
    if (seen == held_elsewhere_.end()) {
      held_elsewhere_.push_back(HeldElsewhere{c.serial, c.references, 1, 0});
    } else {
      seen->patience = seen->references == c.references ? std::min(seen->patience * 2, kMaxPatience) : 1;
      seen->references = c.references;
      seen->waited = 0;
    }
  }
  return false;
}

PyObject* raise_own_stream_lock(std::string_view what, const OwnStreamRefusal& why) {
  const bool cycle = why.why == Holders::Cycle;
  std::string text = "ZELK_LOCKED: ";
  text += what;
  text += why.opening ? " could wait" : " would wait";
  text += cycle ? "" : " forever";
  text += why.opening ? " for the writer lock, which the writing stream of \""
                      : " for the writer lock, held by the writing stream of \"";
  text += why.statement;
  text += why.opening ? "\" is waiting to take" : "\"";
  if (cycle) {
    text += ", until the collector frees that stream: nothing refers to it but a reference cycle, so "
            "no thread can advance it; collect it first (gc.collect()), which rolls it back";
    return raise_query_error(text);
  }
  text += why.why == Holders::OnlyThread
              ? ": no other thread is running Python code, so none can advance that stream"
              : ": nothing but this thread's own running code refers to that stream, so no other "
                "thread can advance it";
  text += why.opening ? " once it opens; wait for it and exhaust or close it first"
                      : "; exhaust or close the stream first";
  text += ", or hand it to another thread";
  return raise_query_error(text);
}

}  // namespace zelk::bindings::python
