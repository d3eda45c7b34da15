#include "bindings/python/row_tape.hpp"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <new>
#include <tuple>
#include <utility>

#include "util/scoped_arena.hpp"


namespace zelk::bindings::python {

using executor::ValueMap;
using executor::ZelkValue;

RowTape::~RowTape() {
  if (scalars != nullptr) util::ArenaAllocator<TapeScalar>().deallocate(scalars, capacity);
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

// The builders: a few threads of their own, started on first use and kept
// for the process. Between tapes they block on a condition variable, so an
// idle one takes no processor from the reading thread (threads of a
// work-stealing pool spin a while looking for work before they sleep, and
// woken for every tape they would). Tapes wait in one queue; with the
// interpreter lock held through a conversion, they are one list's. A forked
// child hands no tape over (its lists are built on the calling thread), so
// the threads it lacks are never waited for there.
struct Pool {
  std::mutex mu;
  std::condition_variable work;  // tapes were queued
  std::condition_variable done;  // a list's last tape was built
  std::deque<std::pair<RowTape*, RowBuilders*>> queue;
  std::size_t started = 0;  // threads running
  std::size_t idle = 0;     // threads waiting for tapes
  std::size_t polling = 0;  // idle threads that look at the queue again soon by themselves
};

// An idle builder looks at the queue again every kPoll, up to kPolls times
// after its last tape, before it sleeps until woken: while a list is being
// read, the reading thread then seldom wakes one (a wake-up is a system
// call, and the woken thread is often placed on the waker's processor).
constexpr auto kPoll = std::chrono::microseconds(200);
constexpr int kPolls = 25;
// How much lower the builders' priority is than the reading thread's.
constexpr int kBuilderNice = 5;

Pool& pool() {
  // Never destroyed: the threads wait on it until the process ends.
  static Pool* const made = new Pool;
  return *made;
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
  std::unique_lock lock(p.mu);
  for (;;) {
    ++p.idle;
    for (int polls = 0; p.queue.empty();) {
      if (polls < kPolls) {
        ++p.polling;
        p.work.wait_for(lock, kPoll);
        --p.polling;
        ++polls;
      } else {
        p.work.wait(lock);
      }
    }
    --p.idle;
    lock.unlock();
    {
      // One scope for every tape taken while they keep coming: their maps
      // fill its regions one after another.
      const util::ArenaScope arena;
      lock.lock();
      while (!p.queue.empty()) {
        auto [tape, owner] = p.queue.front();
        p.queue.pop_front();
        lock.unlock();
        const bool built = owner->build(*tape);
        lock.lock();
        owner->settle(built);
      }
      lock.unlock();
    }
    lock.lock();
  }
}

bool RowBuilders::build(RowTape& tape) noexcept {
  bool built = true;
  try {
    build_tape_rows(tape, items_);
  } catch (...) {
    built = false;
  }
  // From here the calling thread may refill the tape.
  tape.building.store(false, std::memory_order_release);
  return built;
}

void RowBuilders::settle(bool built) noexcept {
  // With the pool's lock held.
  if (!built) failed_ = true;
  if (--outstanding_ == 0) pool().done.notify_all();
}

RowBuilders::RowBuilders(ZelkValue* items) noexcept : items_(items) {}

RowBuilders::~RowBuilders() { wait(); }

bool RowBuilders::build_one_queued() noexcept {
  Pool& p = pool();
  RowTape* tape = nullptr;
  {
    std::lock_guard lock(p.mu);
    for (auto it = p.queue.begin(); it != p.queue.end(); ++it) {
      if (it->second == this) {
        tape = it->first;
        p.queue.erase(it);
        break;
      }
    }
  }
  if (tape == nullptr) return false;
  const bool built = build(*tape);
  std::lock_guard lock(p.mu);
  settle(built);
  return true;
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
  // The builders are behind: this thread builds a queued tape, or, with
  // none queued, waits until the builders are done with theirs.
  if (!build_one_queued()) wait();
  return take();
}

void RowBuilders::hand_over() {
  RowTape* tape = open_;
  open_ = nullptr;
  tape->building.store(true, std::memory_order_relaxed);
  held_.push_back(tape);
  Pool& p = pool();
  // A builder may hold the lock a moment: rather than wait for it, the
  // reading thread keeps the tape and queues it with the next one.
  std::unique_lock lock(p.mu, std::try_to_lock);
  if (!lock.owns_lock()) return;
  queue_held(lock);
}

void RowBuilders::queue_held(std::unique_lock<std::mutex>& lock) {
  Pool& p = pool();
  while (p.started < kMaxBuilders) {
    try {
      std::thread(builder_loop).detach();
    } catch (...) {
      // No thread to be had: the tapes are built on this thread instead.
      break;
    }
    ++p.started;
  }
  // Each tape is counted as it is queued, so a failing queue leaves the
  // count and the held tapes right.
  while (!held_.empty()) {
    p.queue.emplace_back(held_.back(), this);
    ++outstanding_;
    held_.pop_back();
  }
  // Idle builders that look again soon find the tapes by themselves;
  // others are woken.
  const bool wake = p.idle > p.polling;
  lock.unlock();
  if (wake) p.work.notify_one();
}

void RowBuilders::wait() noexcept {
  Pool& p = pool();
  // Tapes kept back, and queued ones no builder took yet, are built here: a
  // builder may be slow to come, or absent.
  for (RowTape* tape : held_) {
    if (!build(*tape)) {
      std::lock_guard lock(p.mu);
      failed_ = true;
    }
  }
  held_.clear();
  while (build_one_queued()) {
  }
  std::unique_lock lock(p.mu);
  p.done.wait(lock, [&] { return outstanding_ == 0; });
}

void RowBuilders::finish() {
  // The open tape is built here rather than handed over and waited for.
  if (open_ != nullptr && !open_->rows.empty()) {
    build_tape_rows(*open_, items_);
    open_->clear();
  }
  wait();
  if (failed_) {
    failed_ = false;
    throw std::bad_alloc();
  }
}

}  // namespace zelk::bindings::python
