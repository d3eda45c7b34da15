// Waits that a signal ends, and the stop request that work done for a
// waiting thread reads.
//
// A thread that waits for work another thread does for it (a helper that
// pulls a batch of a stream's rows) sleeps on a Bell. A signal handler
// that runs on the sleeping thread ends the sleep and says so (the C
// handler of an interpreter's Ctrl-C, which sets a flag the interpreter
// acts on once the thread returns to it). The thread then raises the
// work's StopFlag and waits on; the work, which reads the flag after each
// row (watched_stop()), ends its batch after the row it computes and hands
// over what it has. So a thread pulling rows through such work is back
// with its caller after the current row, as when it pulls the rows itself;
// no row is lost, as the batch hands out the rest in order at the next
// pulls. What decides is the fact that a signal arrived on the waiting
// thread, never a clock.
//
// A signal that arrives just before the thread goes to sleep runs its
// handler without ending the sleep: the batch then runs to its end, as it
// would without the signal.
#pragma once

#include <atomic>
#include <cstdint>

namespace zelk::util {

// A word one thread rings and others sleep on until it changes. Read the
// ticket, check what the ringer changes (under the lock it changes it
// under), then sleep on the ticket: a ring after the ticket was read is
// never missed.
class Bell {
 public:
  enum class Woke : std::uint8_t { Rung, Signal };

  std::uint32_t ticket() const noexcept { return word_.load(std::memory_order_acquire); }
  // Wakes every sleeper.
  void ring() noexcept;
  // Sleeps while nothing has rung since `ticket` was read: Rung when it
  // rang (or the sleep ended for no reason: check again), Signal when a
  // signal handler ran on this thread.
  Woke sleep(std::uint32_t ticket) noexcept;

 private:
  std::atomic<std::uint32_t> word_{0};
  std::atomic<std::uint32_t> sleepers_{0};
};

// Raised by a waiting thread that a signal interrupted, for the work done
// for it meanwhile; cleared before each new piece of that work.
class StopFlag {
 public:
  void raise() noexcept { raised_.store(true, std::memory_order_relaxed); }
  void clear() noexcept { raised_.store(false, std::memory_order_relaxed); }
  bool raised() const noexcept { return raised_.load(std::memory_order_relaxed); }

 private:
  std::atomic<bool> raised_{false};
};

// Sets the stop flag the work on the calling thread watches, while it
// lives: a helper's, for the job it runs. Work that a helper moves on to a
// further helper (`from`, the scope in force on the thread it came from)
// watches the flag the first helper's does: the thread that waits for the
// first helper, which is no helper, is the only one of the chain that takes
// signals (helpers block them), so its flag is the one raised.
class StopScope {
 public:
  StopScope(const StopFlag& flag, const StopScope* from) noexcept;
  ~StopScope();
  StopScope(const StopScope&) = delete;
  StopScope& operator=(const StopScope&) = delete;

  const StopFlag& watched() const noexcept { return watched_; }

 private:
  const StopFlag& watched_;
  const StopScope* previous_;
};

// The scope in force on the calling thread; null where none is.
const StopScope* current_stop_scope() noexcept;

// The flag the work on the calling thread watches (one never raised where
// no scope is in force): taken once for a batch of work, and read after
// each row, which costs a load.
const StopFlag& watched_stop() noexcept;

// Blocks on the calling thread every signal not raised by a fault of its
// own (a thread of the engine's), so that a signal sent to the process
// goes to a thread of its host, which waits for the engine on a Bell.
void block_async_signals() noexcept;

}  // namespace zelk::util
