/*
 * Takes the writer lock at once when it is free, else blocks, or waits in timed slices when the
 * thread has a WriterWait installed.
 */
#include "database/writer_wait.hpp"

#include <utility>

namespace zelk::database {

namespace {

thread_local WriterWait* g_wait = nullptr;

}  // namespace

WriterWaitScope::WriterWaitScope(WriterWait& wait) noexcept : previous_(std::exchange(g_wait, &wait)) {}

// Scopes must end in reverse order on their own thread, or g_wait would keep pointing to a
// finished wait.
WriterWaitScope::~WriterWaitScope() { g_wait = previous_; }

WriterWait* WriterWaitScope::current() noexcept { return g_wait; }

std::expected<WriterLock, ZelkError> lock_writer(WriterMutex& writer) {
  WriterLock lock(writer, std::try_to_lock);
  if (lock.owns_lock()) return lock;
  WriterWait* wait = g_wait;
  if (wait == nullptr) {
    lock.lock();
    return lock;
  }
  while (!lock.try_lock_for(WriterWait::kSlice)) {
    if (auto go = wait->keep_waiting(); !go) return std::unexpected(std::move(go.error()));
  }
  return lock;
}

}  // namespace zelk::database
