#include "util/signal_wait.hpp"

#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>

namespace zelk::util {

namespace {

thread_local const StopScope* t_stop_scope = nullptr;

long futex(std::atomic<std::uint32_t>& word, int op, std::uint32_t value) noexcept {
  static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));
  return ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), op, value, nullptr, nullptr, 0);
}

}  // namespace

void Bell::ring() noexcept {
  word_.fetch_add(1, std::memory_order_seq_cst);
  if (sleepers_.load(std::memory_order_seq_cst) != 0) {
    futex(word_, FUTEX_WAKE_PRIVATE, INT_MAX);
  }
}

Bell::Woke Bell::sleep(std::uint32_t ticket) noexcept {
  // Counted before the word is compared, so that a ring after the
  // comparison sees a sleeper and wakes it.
  sleepers_.fetch_add(1, std::memory_order_seq_cst);
  Woke woke = Woke::Rung;
  const int saved_errno = errno;
  // EAGAIN: it rang before the sleep began. A stop of the process (and its
  // continuation) restarts the sleep; only a handler that ran ends it with
  // EINTR, unless it was installed to restart what it interrupts
  // (SA_RESTART, which an interpreter's handlers are not).
  if (word_.load(std::memory_order_seq_cst) == ticket &&
      futex(word_, FUTEX_WAIT_PRIVATE, ticket) != 0 && errno == EINTR) {
    woke = Woke::Signal;
  }
  errno = saved_errno;
  sleepers_.fetch_sub(1, std::memory_order_relaxed);
  return woke;
}

StopScope::StopScope(const StopFlag& flag, const StopScope* from) noexcept
    : watched_(from != nullptr ? from->watched_ : flag), previous_(t_stop_scope) {
  t_stop_scope = this;
}

StopScope::~StopScope() { t_stop_scope = previous_; }

const StopScope* current_stop_scope() noexcept { return t_stop_scope; }

const StopFlag& watched_stop() noexcept {
  static const StopFlag never;
  const StopScope* scope = t_stop_scope;
  return scope != nullptr ? scope->watched() : never;
}

void block_async_signals() noexcept {
  sigset_t set;
  sigfillset(&set);
  // A fault is raised on the thread that made it, which must take it.
  for (const int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT}) {
    sigdelset(&set, fault);
  }
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

}  // namespace zelk::util
