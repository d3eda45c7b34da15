#include "bindings/python/stream_owner.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "bindings/python/errors.hpp"
#include "bindings/python/thread_marks.hpp"
#include "util/fork_guard.hpp"

namespace zelk::bindings::python {

namespace {

// The places a stream's rows were taken from, kept per stream.
constexpr std::size_t kMaxPullSites = 8;
// The threads that took a stream up, kept per stream (the latest ones).
constexpr std::size_t kMaxTakers = 8;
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
  // The threads that took it up (opened it, waited for its opening, took
  // its rows), each once, the latest (its taker) last.
  std::vector<std::shared_ptr<ThreadMark>> takers;
  // A thread inside a call on it that waits without the interpreter lock.
  const ThreadMark* inside = nullptr;
  // Counts the changes of the two above.
  std::uint64_t changes = 0;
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

// The calling thread takes the stream up: its taker from now on.
void taken(TrackedStream& entry) {
  const std::shared_ptr<ThreadMark>& me = this_thread_mark();
  if (!entry.takers.empty() && entry.takers.back() == me) return;
  std::erase(entry.takers, me);
  if (entry.takers.size() == kMaxTakers) entry.takers.erase(entry.takers.begin());
  entry.takers.push_back(me);
  ++entry.changes;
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
  TrackedStream entry;
  entry.db = db;
  entry.claim = claim;
  entry.serial = ++g_next_serial;
  entry.statement = statement_start(statement);
  taken(entry);
  tracked().push_back(std::move(entry));
}

void note_python_side(const std::shared_ptr<StreamClaim>& claim, PyObject* object) {
  if (TrackedStream* entry = find(claim)) entry->object = object;
}

void note_pull(const std::shared_ptr<StreamClaim>& claim) {
  TrackedStream* entry = find(claim);
  if (entry == nullptr) return;
  taken(*entry);
  const PullSite site = current_pull_site();
  std::vector<PullSite>& sites = entry->pulled_at;
  if (site.frame == nullptr || (!sites.empty() && sites.back() == site)) return;
  // A loop's iterator reaches one stream: the one it took a row of last.
  for (TrackedStream& e : tracked()) std::erase(e.pulled_at, site);
  if (sites.size() == kMaxPullSites) sites.erase(sites.begin());
  sites.push_back(site);
}

void note_taken(const std::shared_ptr<StreamClaim>& claim) {
  if (TrackedStream* entry = find(claim)) taken(*entry);
}

InsideStream::InsideStream(const std::shared_ptr<StreamClaim>& claim) : claim_(claim) {
  if (TrackedStream* entry = find(claim_)) {
    entry->inside = this_thread_mark().get();
    ++entry->changes;
  }
}

InsideStream::~InsideStream() {
  if (TrackedStream* entry = find(claim_); entry != nullptr && entry->inside == this_thread_mark().get()) {
    entry->inside = nullptr;
    ++entry->changes;
  }
}

bool OwnStreamCheck::may_refuse() const {
  return std::ranges::any_of(tracked(), [this](const TrackedStream& e) { return e.db == db_; });
}

namespace {

// Which of a stream's takers live, a bit each.
std::uint64_t alive_takers(const TrackedStream& e) {
  std::uint64_t bits = 0;
  for (std::size_t i = 0; i < e.takers.size(); ++i) {
    if (e.takers[i]->alive.load(std::memory_order_acquire)) bits |= std::uint64_t{1} << i;
  }
  return bits;
}

// What a stream's records say of who may end it.
struct Records {
  // A thread inside a call on it now, not the calling one.
  bool another_inside = false;
  // Its taker is another thread still alive.
  bool taker_elsewhere = false;
  // The calling thread never took it up while a thread that did lives.
  bool others_took_it = false;
};

Records records_of(const TrackedStream& e) {
  const ThreadMark* me = this_thread_mark().get();
  Records out;
  out.another_inside = e.inside != nullptr && e.inside != me;
  if (e.takers.empty()) return out;
  out.taker_elsewhere = e.takers.back().get() != me && e.takers.back()->alive.load(std::memory_order_acquire);
  const bool took = std::ranges::any_of(e.takers, [&](const auto& t) { return t.get() == me; });
  out.others_took_it = !took && std::ranges::any_of(e.takers, [](const auto& t) {
    return t->alive.load(std::memory_order_acquire);
  });
  return out;
}

}  // namespace

bool OwnStreamCheck::must_refuse() {
  std::vector<TrackedStream>& streams = tracked();
  if (streams.empty()) return false;
  drop_ended_streams();
  struct Candidate {
    PyRef object;
    std::vector<PullSite> pulled_at;
    Decided facts;
    Records records;
    bool inherited = false;
    OwnStreamRefusal refusal;
  };
  // The facts are copied out of the table first: reading the calling
  // thread's frames, and a search, may run Python code, which may change
  // the table.
  std::vector<Candidate> candidates;
  bool other_threads_read = false;
  bool other_threads = false;
  for (const TrackedStream& e : streams) {
    const std::shared_ptr<StreamClaim> claim = e.claim.lock();
    // A stream without a Python object is inside its opening on another
    // thread, which holds it.
    if (e.db != db_ || !claim || claim.get() == except_ || e.object == nullptr) continue;
    if (!other_threads_read) {
      other_threads = other_python_threads();
      other_threads_read = true;
    }
    Decided facts{e.serial, Py_REFCNT(e.object), e.changes, alive_takers(e), other_threads};
    auto seen = std::ranges::find(decided_, e.serial, &Decided::stream);
    if (seen != decided_.end() && seen->changes == facts.changes && seen->alive == facts.alive &&
        seen->other_threads == facts.other_threads) {
      // Unchanged, or only its reference count changed since a search that
      // found others holding it, within the search's patience.
      if (seen->references == facts.references) continue;
      if (seen->searched && ++seen->waited < seen->patience) continue;
    }
    const bool opening = claim->lock->value.load(std::memory_order_acquire) == ActorLockState::Waiting;
    candidates.push_back(Candidate{PyRef::borrow(e.object), e.pulled_at, facts, records_of(e),
                                   e.opened_in != util::fork_guard::generation(),
                                   OwnStreamRefusal{e.statement, opening, false}});
  }
  // Whether the calling thread's running code binds a name to a stream its
  // records leave to another thread: read once per call (the thread's
  // frames stay as they are while it waits), for the streams that need it.
  std::vector<PyObject*> unknown;
  for (const Candidate& c : candidates) {
    const bool asked = std::ranges::any_of(bound_, [&](const auto& b) { return b.first == c.facts.stream; });
    if (!asked && !c.inherited && !c.records.another_inside &&
        (c.records.taker_elsewhere || c.records.others_took_it)) {
      unknown.push_back(c.object.get());
    }
  }
  if (!unknown.empty()) {
    const std::vector<bool> bound = bound_by_running_code(unknown);
    for (const Candidate& c : candidates) {
      auto at = std::ranges::find(unknown, c.object.get());
      if (at != unknown.end()) bound_.emplace_back(c.facts.stream, bound[at - unknown.begin()]);
    }
  }
  for (Candidate& c : candidates) {
    auto seen = std::ranges::find(decided_, c.facts.stream, &Decided::stream);
    const auto remember = [&](bool searched) {
      c.facts.searched = searched;
      if (seen == decided_.end()) {
        decided_.push_back(c.facts);
        return;
      }
      // Searched again on the same facts but its reference count: wait
      // twice as long before the next.
      const bool same = searched && seen->searched && seen->changes == c.facts.changes &&
                        seen->alive == c.facts.alive && seen->other_threads == c.facts.other_threads;
      c.facts.patience = same ? std::min(seen->patience * 2, kMaxPatience) : 1;
      *seen = c.facts;
    };
    if (!c.inherited) {
      auto bound = std::ranges::find_if(bound_, [&](const auto& b) { return b.first == c.facts.stream; });
      const bool bound_here = bound != bound_.end() && bound->second;
      if (c.records.another_inside ||
          (!bound_here && (c.records.taker_elsewhere || c.records.others_took_it))) {
        remember(false);
        continue;
      }
    }
    // Searched once the table is left: a search may let a stream go (its
    // last reference was the one a frame's copy of its variables held).
    const Holders holders = holders_of(c.object.get(), c.pulled_at);
    if (holders == Holders::CallerAlone || (holders == Holders::Others && !c.inherited && !other_threads)) {
      refusal_ = std::move(c.refusal);
      refusal_.only_thread = holders != Holders::CallerAlone;
      return true;
    }
    if (holders == Holders::Others) remember(true);
  }
  return false;
}

PyObject* raise_own_stream_lock(std::string_view what, const OwnStreamRefusal& why) {
  std::string text = "ZELK_LOCKED: ";
  text += what;
  text += why.opening ? " could wait forever for the writer lock, which the writing stream of \""
                      : " would wait forever for the writer lock, held by the writing stream of \"";
  text += why.statement;
  text += why.opening ? "\" is waiting to take" : "\"";
  text += why.only_thread
              ? ": no other thread is running Python code, so none can advance that stream"
              : ": nothing but this thread's own running code refers to that stream, so no other "
                "thread can advance it";
  text += why.opening ? " once it opens; wait for it and exhaust or close it first"
                      : "; exhaust or close the stream first";
  text += ", or hand it to another thread";
  return raise_query_error(text);
}

}  // namespace zelk::bindings::python
