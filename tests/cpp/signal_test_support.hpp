// Signals for tests of waits a signal interrupts: a handler that does
// nothing, installed as an interpreter installs its own (without
// SA_RESTART, so a blocking call it interrupts fails with EINTR), and a
// sender that signals a thread until what the signal should bring about is
// seen (a signal that arrives just before the thread sleeps is missed).
#pragma once

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>

namespace zelk::signal_test {

inline constexpr int kTestSignal = SIGUSR1;

// A handler that does nothing for kTestSignal while it lives.
class QuietSignal {
 public:
  QuietSignal() {
    struct sigaction action {};
    action.sa_handler = [](int) {};
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    sigaction(kTestSignal, &action, &previous_);
  }
  ~QuietSignal() { sigaction(kTestSignal, &previous_, nullptr); }
  QuietSignal(const QuietSignal&) = delete;
  QuietSignal& operator=(const QuietSignal&) = delete;

 private:
  struct sigaction previous_ {};
};

// Sends kTestSignal to `thread` every few milliseconds until `seen`.
inline void signal_until(pthread_t thread, const std::atomic<bool>& seen) {
  while (!seen.load()) {
    pthread_kill(thread, kTestSignal);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace zelk::signal_test
