// The database's writer lock, and how a thread waits for it while another
// thread holds it.
//
// Without more, a writer waits as long as it takes. A caller that must stay
// able to give the wait up installs a WriterWait on its thread for the
// length of a call (WriterWaitScope): the wait then goes in slices of
// WriterWait::kSlice, and after each slice in which the lock stayed taken
// the WriterWait says whether to go on. An error from it ends the wait, and
// the write fails with that error before it has changed anything. The
// Python binding uses this so that a write waiting for a writing stream
// that no other thread can end any more is refused, and so that Ctrl-C
// reaches a thread that waits.
//
// An uncontended lock is taken at once, and the WriterWait is never asked.
#pragma once

#include <chrono>
#include <expected>
#include <mutex>

#include "database/error.hpp"

namespace zelk::database {

using WriterMutex = std::timed_mutex;
using WriterLock = std::unique_lock<WriterMutex>;

class WriterWait {
 public:
  static constexpr std::chrono::milliseconds kSlice{50};

  // Asked on the waiting thread after each slice, while it holds no lock of
  // the engine; an error ends the wait.
  virtual std::expected<void, ZelkError> keep_waiting() = 0;

 protected:
  ~WriterWait() = default;
};

// Installs `wait` on the calling thread until the scope ends (scopes nest:
// the previous one comes back).
class WriterWaitScope {
 public:
  explicit WriterWaitScope(WriterWait& wait) noexcept;
  ~WriterWaitScope();
  WriterWaitScope(const WriterWaitScope&) = delete;
  WriterWaitScope& operator=(const WriterWaitScope&) = delete;

  // The wait installed on the calling thread, or null.
  static WriterWait* current() noexcept;

 private:
  WriterWait* previous_;
};

// Locks `writer` for the calling thread, waiting as its WriterWait says (as
// long as it takes without one).
std::expected<WriterLock, ZelkError> lock_writer(WriterMutex& writer);

}  // namespace zelk::database
