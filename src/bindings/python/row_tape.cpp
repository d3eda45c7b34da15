#include "bindings/python/row_tape.hpp"

#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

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

void build_tape_rows(const RowTape& tape, ZelkValue* items) {
  const TapeScalar* scalar = tape.scalars;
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
  // The owner sleeps until the slot's tape is built: the builder wakes it.
  std::atomic<std::uint32_t> waited[kSlots] = {};
  RowTape tape[kSlots];
  executor::ZelkValue* target[kSlots] = {};
  bool failed[kSlots] = {};  // the build ran out of memory; the owner's to reset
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
// How much lower the builders' priority is than the reading thread's.
constexpr int kBuilderNice = 5;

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
  // Throughput work, for processors the reading thread leaves idle: marked
  // as batch work at a lower priority, so that a builder neither preempts
  // the reading thread when woken (a woken thread is often placed where its
  // waker runs) nor takes its processor on a busy machine, where the
  // reading thread then builds more of the tapes itself. Where either
  // cannot be set, the thread runs as it is.
  const sched_param batch{};
  (void)pthread_setschedparam(pthread_self(), SCHED_BATCH, &batch);
  errno = 0;
  const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
  if (errno == 0) (void)setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), nice + kBuilderNice);
  Pool& p = pool();
  for (;;) {
    const std::uint32_t seen = p.handed.load();
    std::size_t slot = take_handed_over(p);
    if (slot < kSlots) {
      // One scope for every tape taken while they keep coming: their maps
      // fill its regions one after another.
      const util::ArenaScope arena;
      do {
        bool built = true;
        try {
          build_tape_rows(p.tape[slot], p.target[slot]);
        } catch (...) {
          built = false;
        }
        p.failed[slot] = !built;
        // From here the owner may refill the tape, or be gone.
        p.state[slot].store(kOwned);
        // The owner marks the slot waited on before it looks at the state
        // again: either it sees the tape built or it is woken here.
        if (p.waited[slot].exchange(0) != 0) wake(p.state[slot], INT_MAX);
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
    if (!take_back(slot)) (void)wait_built(slot);
    p.failed[slot] = false;
    p.tape[slot].drop_buffers();
    p.target[slot] = nullptr;
    p.state[slot].store(kFree, std::memory_order_release);
  }
}

bool RowBuilders::take_back(std::size_t slot) noexcept {
  std::uint32_t expected = kHandedOver;
  return pool().state[slot].compare_exchange_strong(expected, kOwned, std::memory_order_acquire);
}

bool RowBuilders::wait_built(std::size_t slot) noexcept {
  Pool& p = pool();
  // The mark is set again before every sleep: a builder that finished an
  // earlier tape of this slot (of a list since ended) may clear it and wake
  // this thread late, after which only a fresh mark gets the wake-up of the
  // build being waited for.
  while (p.state[slot].load(std::memory_order_acquire) == kBuilding) {
    p.waited[slot].store(1);
    futex_wait(p.state[slot], kBuilding);
  }
  const bool built = !p.failed[slot];
  p.failed[slot] = false;
  return built;
}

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
      if (p.failed[slot]) {
        p.failed[slot] = false;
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
  p.state[open_slot_].store(kHandedOver, std::memory_order_release);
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
