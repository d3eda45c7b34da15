#include "bindings/python/row_tape.hpp"

#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
#include <mutex>
#include <thread>
#include <new>
#include <tuple>
#include <utility>

#include "util/scoped_arena.hpp"


namespace zelk::bindings::python {

using executor::ValueMap;
using executor::ZelkValue;

RowTape::~RowTape() { drop_buffers(); }

void RowTape::drop_buffers() noexcept {
  if (scalars != nullptr) util::ArenaAllocator<TapeScalar>().deallocate(scalars, capacity);
  scalars = nullptr;
  size = 0;
  capacity = 0;
  std::vector<Row, util::ArenaAllocator<Row>>().swap(rows);
}

void RowTape::grow(std::size_t needed) {
  // A tape of four-value rows takes 64 KiB: the most one arena buffer holds.
  std::size_t room = capacity == 0 ? RowBuilders::kTapeRows * 4 : capacity * 2;
  if (room < needed) room = needed;
  util::ArenaAllocator<TapeScalar> alloc;
  TapeScalar* made = alloc.allocate(room);
  if (size > 0) std::memcpy(made, scalars, size * sizeof(TapeScalar));
  if (scalars != nullptr) alloc.deallocate(scalars, capacity);
  scalars = made;
  capacity = room;
}

void build_tape_rows(const RowTape& tape, ZelkValue* items) { build_tape_rows(tape, items, 0, tape.rows.size(), 0); }

void build_tape_rows(const RowTape& tape, ZelkValue* items, std::size_t begin, std::size_t end, std::size_t at) {
  const TapeScalar* scalar = tape.scalars + at;
  for (std::size_t r = begin; r < end; ++r) {
    const RowTape::Row& row = tape.rows[r];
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

namespace {

// The states of a tape slot.
enum SlotState : std::uint32_t {
  kFree = 0,      // no list's
  kOwned = 1,     // a list's, being filled or built already
  kHandedOver = 2,  // a list's, waiting for a builder (or its owner) to take it
  kBuilding = 3,  // a builder's until built; then kOwned again
};

// Slots for two lists' tapes at once: a list whose conversion is paused
// (while Python code runs, every tape of it built) may have another list
// converted meanwhile.
constexpr std::size_t kSlots = 2 * RowBuilders::kMaxTapes;

// The builders: a few threads of their own, started on first use and kept
// for the process, and the slots of the tapes they build. A slot's tape and
// its target are the owner's to write until handed over; a builder that
// takes a slot reads them, builds, and hands the slot back, touching
// nothing of the owner but the rows' slots. Slots and tapes are never
// destroyed, so a builder's last touch (the state stored and waiters woken)
// can follow the owner's end. Between tapes the builders sleep, so an idle
// one takes no processor from the reading thread (threads of a
// work-stealing pool spin a while looking for work before they sleep, and
// woken for every tape they would). A forked child hands no tape over (its
// lists are built on the calling thread), so the threads it lacks are never
// waited for there.
struct Pool {
  std::atomic<std::uint32_t> state[kSlots] = {};
  // The owner sleeps until the slot's tape is built: whoever finishes it
  // wakes it.
  std::atomic<std::uint32_t> waited[kSlots] = {};
  RowTape tape[kSlots];
  executor::ZelkValue* target[kSlots] = {};
  // The build ran out of memory; the owner's to reset.
  std::atomic<bool> failed[kSlots] = {};
  // A handed-over tape's pieces: how many, where each one's rows and
  // scalars start (piece k's rows end where piece k + 1's start), the next
  // one to claim, and how many are done. The builder that took the tape
  // adds one to `done` when it stops claiming, so the count reaches
  // pieces + 1 only once no builder touches the slot's tape any more;
  // whoever brings it there hands the slot back to its owner.
  std::uint32_t pieces[kSlots] = {};
  std::uint32_t piece_row[kSlots][RowBuilders::kMaxPieces + 1] = {};
  std::uint32_t piece_scalar[kSlots][RowBuilders::kMaxPieces + 1] = {};
  std::atomic<std::uint32_t> next_piece[kSlots] = {};
  std::atomic<std::uint32_t> done[kSlots] = {};
  // Counts hand-overs: an idle builder sleeps on it.
  std::atomic<std::uint32_t> handed{0};
  std::atomic<std::uint32_t> sleeping{0};  // builders asleep on `handed`
  std::mutex start_mu;  // taken only by the threads starting builders
  std::size_t started = 0;
};

// An idle builder looks at the slots again every kPoll, up to kPolls times
// after its last tape, before it sleeps until woken: while a list is being
// read, the reading thread then seldom wakes one (a wake-up is a system
// call, and the woken thread is often placed on the waker's processor).
constexpr auto kPoll = std::chrono::microseconds(200);
constexpr int kPolls = 25;
// How many times a thread waiting for a tape looks at its state before it
// sleeps.
constexpr int kSpins = 2000;
// A builder that finishes no piece for this long is taken to be held up.
constexpr auto kStalled = std::chrono::microseconds(150);

inline void cpu_relax() noexcept {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}


// Sleeps once, unless `word` no longer holds `value`; may return early.
void futex_wait(std::atomic<std::uint32_t>& word, std::uint32_t value) noexcept {
  static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));
  (void)syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAIT_PRIVATE, value, nullptr, nullptr,
                0);
}

// Sleeps while `word` holds `value`. std::atomic's own wait spins and
// yields the processor first: on a busy machine a yield can hand the
// reading thread's processor to another program for a whole time slice.
void sleep_while(std::atomic<std::uint32_t>& word, std::uint32_t value) noexcept {
  while (word.load() == value) futex_wait(word, value);
}

// Wakes up to `count` threads sleeping on `word`.
void wake(std::atomic<std::uint32_t>& word, int count) noexcept {
  (void)syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAKE_PRIVATE, count, nullptr,
                nullptr, 0);
}

Pool& pool() {
  // Never destroyed: the threads wait on it until the process ends.
  static Pool* const made = new Pool;
  return *made;
}

std::atomic<RowBuilders::PieceOrder> piece_order{RowBuilders::PieceOrder::kAny};

// Builds piece k of the tape of `slot` into `items`; false when
// allocation failed.
bool build_piece(Pool& p, std::size_t slot, std::uint32_t k, ZelkValue* items) noexcept {
  try {
    build_tape_rows(p.tape[slot], items, p.piece_row[slot][k], p.piece_row[slot][k + 1], p.piece_scalar[slot][k]);
    return true;
  } catch (...) {
    return false;
  }
}

// Counts one more of the `pieces` + 1 steps of the tape of `slot` done;
// the last one hands the slot back to its owner, woken if it sleeps.
void count_done(Pool& p, std::size_t slot, std::uint32_t pieces) noexcept {
  if (p.done[slot].fetch_add(1, std::memory_order_acq_rel) != pieces) return;
  p.state[slot].store(kOwned);
  // The owner marks the slot waited on before it looks at the state again:
  // either it sees the tape built or it is woken here.
  if (p.waited[slot].exchange(0) != 0) wake(p.state[slot], INT_MAX);
}

// Takes a handed-over slot for this builder; kSlots when none is.
std::size_t take_handed_over(Pool& p) noexcept {
  for (std::size_t i = 0; i < kSlots; ++i) {
    std::uint32_t expected = kHandedOver;
    if (p.state[i].load(std::memory_order_relaxed) == kHandedOver &&
        p.state[i].compare_exchange_strong(expected, kBuilding, std::memory_order_acquire)) {
      return i;
    }
  }
  return kSlots;
}

}  // namespace

void RowBuilders::builder_loop() noexcept {
  // Throughput work: marked as batch work, so that a woken builder does
  // not preempt the reading thread (a woken thread is often placed where
  // its waker runs). Its priority stays the reading thread's: on a busy
  // machine a lower one leaves a builder without a processor for tens of
  // milliseconds in the middle of a piece, which the reading thread then
  // waits for. Where the policy cannot be set, the thread runs as it is.
  const sched_param batch{};
  (void)pthread_setschedparam(pthread_self(), SCHED_BATCH, &batch);
  Pool& p = pool();
  for (;;) {
    const std::uint32_t seen = p.handed.load();
    std::size_t slot = take_handed_over(p);
    if (slot < kSlots) {
      // One scope for every tape taken while they keep coming: their maps
      // fill its regions one after another.
      const util::ArenaScope arena;
      do {
        const std::uint32_t pieces = p.pieces[slot];
        if (piece_order.load(std::memory_order_relaxed) == PieceOrder::kOwnerBuilds) {
          while (p.next_piece[slot].load() < pieces) std::this_thread::sleep_for(kPoll);
        }
        for (std::uint32_t k; (k = p.next_piece[slot].fetch_add(1, std::memory_order_acq_rel)) < pieces;) {
          if (!build_piece(p, slot, k, p.target[slot])) p.failed[slot].store(true, std::memory_order_relaxed);
          p.done[slot].fetch_add(1, std::memory_order_release);
        }
        // From here the owner may refill the tape, or be gone.
        count_done(p, slot, pieces);
        slot = take_handed_over(p);
      } while (slot < kSlots);
      continue;
    }
    bool found = false;
    for (int polls = 0; polls < kPolls && !found; ++polls) {
      std::this_thread::sleep_for(kPoll);
      found = p.handed.load(std::memory_order_relaxed) != seen;
    }
    if (found) continue;
    // Counted as asleep before the count of hand-overs is looked at again:
    // a hand-over after that look sees the count and wakes a sleeper.
    p.sleeping.fetch_add(1);
    sleep_while(p.handed, seen);
    p.sleeping.fetch_sub(1);
  }
}

void RowBuilders::start() noexcept {
  Pool& p = pool();
  std::lock_guard lock(p.start_mu);
  while (p.started < kMaxBuilders) {
    try {
      std::thread(builder_loop).detach();
    } catch (...) {
      // No thread to be had: the tapes handed over are built by their
      // owners instead.
      break;
    }
    ++p.started;
  }
}

RowBuilders::RowBuilders(ZelkValue* items) noexcept : items_(items) {}

RowBuilders::~RowBuilders() {
  Pool& p = pool();
  for (std::size_t k = 0; k < owned_; ++k) {
    const std::size_t slot = slots_[k];
    if (!take_back(slot)) (void)wait_built(slot, false);
    p.failed[slot].store(false, std::memory_order_relaxed);
    p.tape[slot].drop_buffers();
    p.target[slot] = nullptr;
    p.state[slot].store(kFree, std::memory_order_release);
  }
}

bool RowBuilders::take_back(std::size_t slot) noexcept {
  std::uint32_t expected = kHandedOver;
  return pool().state[slot].compare_exchange_strong(expected, kOwned, std::memory_order_acquire);
}

bool RowBuilders::wait_built(std::size_t slot, bool build) noexcept {
  Pool& p = pool();
  bool built_here = true;
  const PieceOrder order = piece_order.load(std::memory_order_relaxed);
  if (build && order == PieceOrder::kAny) {
    // While the builder gets on (a piece done every few tens of
    // microseconds) it is left to finish: the pieces it builds fault in
    // its own arena regions, not this thread's.
    std::uint32_t seen = p.done[slot].load(std::memory_order_relaxed);
    auto since = std::chrono::steady_clock::now();
    while (p.state[slot].load(std::memory_order_acquire) == kBuilding) {
      cpu_relax();
      const std::uint32_t now_done = p.done[slot].load(std::memory_order_relaxed);
      const auto now = std::chrono::steady_clock::now();
      if (now_done != seen) {
        seen = now_done;
        since = now;
      } else if (now - since > kStalled) {
        break;
      }
    }
  }
  if (p.state[slot].load(std::memory_order_acquire) == kBuilding && order != PieceOrder::kBuilderBuilds) {
    // The builder is held up (a busy machine gives it no processor for
    // milliseconds): the pieces it has not claimed yet are built here.
    const std::uint32_t pieces = p.pieces[slot];
    for (std::uint32_t k; (k = p.next_piece[slot].fetch_add(1, std::memory_order_acq_rel)) < pieces;) {
      if (build && !build_piece(p, slot, k, items_)) built_here = false;
      count_done(p, slot, pieces);
    }
  }
  // A piece runs for tens of microseconds: a short spin often sees it
  // done without a sleep and a wake-up.
  for (int spins = 0; spins < kSpins && p.state[slot].load(std::memory_order_acquire) == kBuilding; ++spins) {
    cpu_relax();
  }
  // The mark is set again before every sleep: a builder that finished an
  // earlier tape of this slot (of a list since ended) may clear it and wake
  // this thread late, after which only a fresh mark gets the wake-up of the
  // build being waited for.
  while (p.state[slot].load(std::memory_order_acquire) == kBuilding) {
    p.waited[slot].store(1);
    futex_wait(p.state[slot], kBuilding);
  }
  const bool built = !p.failed[slot].load(std::memory_order_relaxed) && built_here;
  p.failed[slot].store(false, std::memory_order_relaxed);
  return built;
}

void RowBuilders::set_piece_order_for_tests(PieceOrder order) noexcept { piece_order.store(order); }

bool RowBuilders::build_here(RowTape& tape) noexcept {
  try {
    build_tape_rows(tape, items_);
    return true;
  } catch (...) {
    return false;
  }
}

RowTape* RowBuilders::take() {
  Pool& p = pool();
  // Tapes are tried in the order they were taken, so a list whose builders
  // keep up reuses the first few, warm in the cache.
  for (std::size_t k = 0; k < owned_; ++k) {
    const std::size_t slot = slots_[k];
    if (p.state[slot].load(std::memory_order_acquire) == kOwned) {
      if (p.failed[slot].load(std::memory_order_relaxed)) {
        p.failed[slot].store(false, std::memory_order_relaxed);
        failed_ = true;
      }
      open_slot_ = slot;
      p.tape[slot].clear();
      return &p.tape[slot];
    }
  }
  if (owned_ < kMaxTapes) {
    for (std::size_t slot = 0; slot < kSlots; ++slot) {
      std::uint32_t expected = kFree;
      if (p.state[slot].load(std::memory_order_relaxed) == kFree &&
          p.state[slot].compare_exchange_strong(expected, kOwned, std::memory_order_acquire)) {
        slots_[owned_++] = slot;
        p.target[slot] = items_;
        p.tape[slot].rows.reserve(kTapeRows);
        open_slot_ = slot;
        return &p.tape[slot];
      }
    }
  }
  if (owned_ == 0) {
    // No slot to be had: the rows are built here as each tape fills.
    own_.clear();
    return &own_;
  }
  // The builders are behind: this thread builds a tape none took yet, or,
  // with all being built, waits for the first.
  for (std::size_t k = 0; k < owned_; ++k) {
    const std::size_t slot = slots_[k];
    if (take_back(slot)) {
      if (!build_here(p.tape[slot])) failed_ = true;
      open_slot_ = slot;
      p.tape[slot].clear();
      return &p.tape[slot];
    }
  }
  if (!wait_built(slots_[0])) failed_ = true;
  return take();
}

void RowBuilders::hand_over() {
  RowTape* tape = open_;
  open_ = nullptr;
  if (tape == &own_) {
    if (!build_here(own_)) failed_ = true;
    own_.clear();
    return;
  }
  Pool& p = pool();
  // The pieces: kPieceRows rows each, the last one what is left.
  const std::size_t slot = open_slot_;
  std::uint32_t pieces = 0;
  std::size_t at = 0;
  for (std::size_t row = 0; row < tape->rows.size(); ++row) {
    if (row % kPieceRows == 0) {
      p.piece_row[slot][pieces] = static_cast<std::uint32_t>(row);
      p.piece_scalar[slot][pieces] = static_cast<std::uint32_t>(at);
      ++pieces;
    }
    at += tape->rows[row].keys->size();
  }
  p.piece_row[slot][pieces] = static_cast<std::uint32_t>(tape->rows.size());
  p.pieces[slot] = pieces;
  p.next_piece[slot].store(0, std::memory_order_relaxed);
  p.done[slot].store(0, std::memory_order_relaxed);
  p.state[slot].store(kHandedOver, std::memory_order_release);
  p.handed.fetch_add(1);
  // Idle builders that look again soon find the tape by themselves;
  // sleeping ones are woken.
  if (p.sleeping.load() != 0) wake(p.handed, 1);
}

void RowBuilders::finish() {
  // The open tape is built here rather than handed over and waited for.
  if (open_ != nullptr && !open_->rows.empty()) {
    if (!build_here(*open_)) failed_ = true;
    open_->clear();
  }
  // Tapes no builder took yet are built here; the others waited for.
  Pool& p = pool();
  if (piece_order.load(std::memory_order_relaxed) == PieceOrder::kOwnerBuilds) {
    // Every tape handed over is left for a builder to take, and its pieces
    // built here once taken.
    for (bool handed_over = true; handed_over;) {
      handed_over = false;
      for (std::size_t k = 0; k < owned_; ++k) {
        const std::uint32_t state = p.state[slots_[k]].load();
        if (state == kBuilding && !wait_built(slots_[k])) failed_ = true;
        handed_over = handed_over || state == kHandedOver;
      }
      if (handed_over) std::this_thread::sleep_for(kPoll);
    }
  }
  for (std::size_t k = 0; k < owned_; ++k) {
    const std::size_t slot = slots_[k];
    if (take_back(slot)) {
      if (!build_here(p.tape[slot])) failed_ = true;
      p.tape[slot].clear();
    } else if (!wait_built(slot)) {
      failed_ = true;
    }
  }
  if (failed_) {
    failed_ = false;
    throw std::bad_alloc();
  }
}

}  // namespace zelk::bindings::python
