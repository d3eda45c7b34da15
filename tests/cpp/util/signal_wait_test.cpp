// A Bell wakes its sleepers when it rings, or when a signal handler runs on
// the sleeping thread, which it then says; work watches the stop flag of
// the thread that waits for it first.
#include "util/signal_wait.hpp"

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>

#include "signal_test_support.hpp"

namespace zelk::util {
namespace {

using namespace std::chrono_literals;

TEST(SignalWait, ABellWakesItsSleeperWhenItRings) {
  Bell bell;
  // Rung since the ticket was read: no sleep at all.
  std::uint32_t ticket = bell.ticket();
  bell.ring();
  EXPECT_EQ(bell.sleep(ticket), Bell::Woke::Rung);
  ticket = bell.ticket();
  std::atomic<bool> woke{false};
  std::thread sleeper([&] {
    while (bell.sleep(ticket) != Bell::Woke::Rung) {
    }
    woke = true;
  });
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(woke.load());
  bell.ring();
  sleeper.join();
  EXPECT_TRUE(woke.load());
}

// A handler that runs on the sleeping thread (installed without
// SA_RESTART, as an interpreter installs its own) ends the sleep, which
// says so; the bell never rang.
TEST(SignalWait, ASignalHandledOnTheSleepingThreadEndsItsSleep) {
  const signal_test::QuietSignal quiet;
  Bell bell;
  std::atomic<bool> done{false};
  Bell::Woke woke = Bell::Woke::Rung;
  std::thread sleeper([&] {
    woke = bell.sleep(bell.ticket());
    done = true;
  });
  signal_test::signal_until(sleeper.native_handle(), done);
  sleeper.join();
  EXPECT_EQ(woke, Bell::Woke::Signal);
}

// A helper's job watches the helper's flag; a job moved on from it to a
// further helper watches that same flag. Elsewhere the flag watched is
// never raised.
TEST(SignalWait, WorkWatchesTheFlagOfTheFirstWaitingThread) {
  EXPECT_EQ(current_stop_scope(), nullptr);
  EXPECT_FALSE(watched_stop().raised());
  StopFlag first;
  StopFlag further;
  {
    const StopScope scope(first, nullptr);
    EXPECT_EQ(current_stop_scope(), &scope);
    EXPECT_EQ(&watched_stop(), &first);
    std::thread([&] {
      EXPECT_EQ(current_stop_scope(), nullptr);
      const StopScope moved_on(further, &scope);
      EXPECT_FALSE(watched_stop().raised());
      first.raise();
      EXPECT_TRUE(watched_stop().raised());
      first.clear();
    }).join();
  }
  EXPECT_EQ(current_stop_scope(), nullptr);
  first.raise();
  EXPECT_FALSE(watched_stop().raised());
}

TEST(SignalWait, AnEngineThreadBlocksSignalsSentToTheProcess) {
  std::thread([] {
    block_async_signals();
    sigset_t mask;
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    EXPECT_EQ(sigismember(&mask, SIGINT), 1);
    EXPECT_EQ(sigismember(&mask, SIGTERM), 1);
    EXPECT_EQ(sigismember(&mask, SIGUSR1), 1);
    EXPECT_EQ(sigismember(&mask, SIGSEGV), 0);
    EXPECT_EQ(sigismember(&mask, SIGBUS), 0);
  }).join();
}

}  // namespace
}  // namespace zelk::util
