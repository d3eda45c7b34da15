#include "bindings/python/row_tape.hpp"

#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <tuple>
#include <utility>

#include "util/scoped_arena.hpp"

#include <oneapi/tbb/task_arena.h>
#include <oneapi/tbb/task_group.h>

namespace zelk::bindings::python {

using executor::ValueMap;
using executor::ZelkValue;

void RowTape::grow(std::size_t needed) {
  std::size_t room = capacity == 0 ? RowBuilders::kTapeRows * 4 : capacity * 2;
  if (room < needed) room = needed;
  auto made = std::make_unique_for_overwrite<TapeScalar[]>(room);
  if (size > 0) std::memcpy(made.get(), scalars.get(), size * sizeof(TapeScalar));
  scalars = std::move(made);
  capacity = room;
}

void build_tape_rows(const RowTape& tape, ZelkValue* items) {
  const TapeScalar* scalar = tape.scalars.get();
  for (const RowTape::Row& row : tape.rows) {
    ValueMap::Entries& entries = items[row.slot].emplace_map().sorted_entries();
    entries.reserve(row.keys->size());
    // Each entry is made with an empty key and text in place, then given
    // its texts: short ones are copied inline rather than moved in.
    for (const std::string& key : *row.keys) {
      const TapeScalar& s = *scalar++;
      switch (s.kind()) {
        case TapeScalar::Int:
          entries.emplace_back(std::piecewise_construct, std::forward_as_tuple(),
                               std::forward_as_tuple(static_cast<std::int64_t>(s.i)));
          break;
        case TapeScalar::String:
          entries.emplace_back(std::piecewise_construct, std::forward_as_tuple(), std::forward_as_tuple());
          set_text(entries.back().second.emplace_string(), s.as_text());
          break;
        case TapeScalar::Float:
          entries.emplace_back(std::piecewise_construct, std::forward_as_tuple(), std::forward_as_tuple(s.f));
          break;
        case TapeScalar::Bool:
          entries.emplace_back(std::piecewise_construct, std::forward_as_tuple(),
                               std::forward_as_tuple(s.i != 0));
          break;
        case TapeScalar::Null:
          entries.emplace_back(std::piecewise_construct, std::forward_as_tuple(), std::forward_as_tuple());
          break;
      }
      set_text(entries.back().first, key);
    }
  }
}

struct RowBuilders::Shared {
  std::mutex mu;
  std::deque<RowTape*> queue;  // handed over, not yet taken by a builder
  std::size_t builders = 0;    // tasks draining the queue
  std::atomic<bool> failed{false};
  tbb::task_group tasks;
  bool started = false;  // tasks run and not yet waited for

  // The oldest queued tape, taken off the queue; null when none.
  RowTape* pop() {
    std::lock_guard lock(mu);
    if (queue.empty()) return nullptr;
    RowTape* tape = queue.front();
    queue.pop_front();
    return tape;
  }
};

namespace {

// The builders' own arena: at most kMaxBuilders of the pool's threads join
// it, and the calling thread waits in it on a slot kept for it, so that
// while it waits it runs builders' work only, and no more of the pool's
// threads wake (and look for work) than can take part. Made on first use
// and never destroyed: a pool thread may still be leaving it at exit.
tbb::task_arena& builders_arena() {
  static tbb::task_arena* const arena =
      new tbb::task_arena(static_cast<int>(RowBuilders::kMaxBuilders) + 1, 1);
  return *arena;
}

// Tapes kept from one long list to the next (at most kMaxTapes, of
// ordinary widths): their memory is then in place and warm, rather than
// faulted in by the reading thread while the builders fault in the rows'
// maps. The interpreter lock already keeps conversions apart; the mutex
// keeps the cache sound without relying on it.
struct TapeCache {
  std::mutex mu;
  std::vector<std::unique_ptr<RowTape>> idle;
};

TapeCache& tape_cache() {
  static TapeCache* const cache = new TapeCache;
  return *cache;
}

// Builds `tape`, noting a failure instead of throwing it, and lets the
// calling thread have the tape back.
void build_noting(RowTape& tape, ZelkValue* items, std::atomic<bool>& failed) noexcept {
  try {
    build_tape_rows(tape, items);
  } catch (...) {
    failed.store(true, std::memory_order_relaxed);
  }
  tape.building.store(false, std::memory_order_release);
}

}  // namespace

RowBuilders::RowBuilders(ZelkValue* items) noexcept : items_(items) {
  TapeCache& cache = tape_cache();
  std::lock_guard lock(cache.mu);
  tapes_.swap(cache.idle);
}

RowBuilders::~RowBuilders() {
  wait();
  // Every tape is idle now; the ones of ordinary widths are kept.
  std::erase_if(tapes_, [](const std::unique_ptr<RowTape>& tape) { return tape->capacity > kKeptScalars; });
  for (auto& tape : tapes_) tape->clear();
  TapeCache& cache = tape_cache();
  std::lock_guard lock(cache.mu);
  if (cache.idle.empty()) cache.idle.swap(tapes_);
}

RowTape* RowBuilders::take() {
  // Tapes are tried in the order they were made, so a list whose builders
  // keep up reuses the first few, warm in the cache.
  for (const auto& tape : tapes_) {
    if (!tape->building.load(std::memory_order_acquire)) {
      tape->clear();
      return tape.get();
    }
  }
  if (tapes_.size() < kMaxTapes) {
    auto& made = tapes_.emplace_back(std::make_unique<RowTape>());
    made->rows.reserve(kTapeRows);
    return made.get();
  }
  // The builders are behind: this thread builds one of the queued tapes,
  // or, with none queued, waits for the builders to finish theirs.
  RowTape* tape = shared_->pop();
  if (tape != nullptr) {
    build_noting(*tape, items_, shared_->failed);
  } else {
    wait();
    tape = tapes_.front().get();
  }
  tape->clear();
  return tape;
}

void RowBuilders::hand_over() {
  RowTape* tape = open_;
  open_ = nullptr;
  if (!shared_) shared_ = std::make_unique<Shared>();
  Shared& shared = *shared_;
  tape->building.store(true, std::memory_order_relaxed);
  bool spawn = false;
  {
    std::lock_guard lock(shared.mu);
    shared.queue.push_back(tape);
    // One more builder while tapes wait beyond one for each builder.
    spawn = shared.builders < kMaxBuilders && shared.queue.size() > shared.builders;
    if (spawn) ++shared.builders;
  }
  if (!spawn) return;
  shared.started = true;
  ZelkValue* items = items_;
  // One scope for every tape this builder takes: their maps fill its
  // regions one after another.
  auto drain = [&shared, items] {
    const util::ArenaScope arena;
    for (;;) {
      RowTape* next = nullptr;
      {
        std::lock_guard lock(shared.mu);
        if (shared.queue.empty()) {
          --shared.builders;
          return;
        }
        next = shared.queue.front();
        shared.queue.pop_front();
      }
      build_noting(*next, items, shared.failed);
    }
  };
  builders_arena().execute([&] { shared.tasks.run(drain); });
}

void RowBuilders::wait() noexcept {
  if (!shared_ || !shared_->started) return;
  // The tasks catch everything they could throw.
  builders_arena().execute([&] { shared_->tasks.wait(); });
  shared_->started = false;
}

void RowBuilders::finish() {
  // The open tape, and the queued ones no builder took yet, are built here
  // rather than handed over and waited for.
  if (open_ != nullptr && !open_->rows.empty()) {
    build_tape_rows(*open_, items_);
    open_->clear();
  }
  if (shared_) {
    while (RowTape* tape = shared_->pop()) build_noting(*tape, items_, shared_->failed);
  }
  wait();
  if (shared_ && shared_->failed.exchange(false, std::memory_order_relaxed)) throw std::bad_alloc();
}

}  // namespace zelk::bindings::python
