// A Bell wakes its sleepers when it rings, or when a signal handler runs on
// the sleeping thread, which it then says; a stop raised
// for a thread's work is seen along the chain of scopes it came through.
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

TEST(SignalWait, AStopIsSeenAlongTheChainOfScopes) {
  EXPECT_EQ(current_stop_scope(), nullptr);
  EXPECT_FALSE(stop_requested(current_stop_scope()));
  StopFlag outer_flag;
  StopFlag inner_flag;
  {
    const StopScope outer(outer_flag);
    EXPECT_EQ(current_stop_scope(), &outer);
    // On another thread, chained to this one's.
    std::thread([&] {
      EXPECT_EQ(current_stop_scope(), nullptr);
      const StopScope inner(inner_flag, &outer);
      EXPECT_FALSE(stop_requested(current_stop_scope()));
      outer_flag.raise();
      EXPECT_TRUE(stop_requested(current_stop_scope()));
      outer_flag.clear();
      inner_flag.raise();
      EXPECT_TRUE(stop_requested(current_stop_scope()));
    }).join();
    EXPECT_FALSE(stop_requested(current_stop_scope()));
    {
      const StopScope nested(inner_flag);
      EXPECT_TRUE(stop_requested(current_stop_scope()));
    }
    EXPECT_EQ(current_stop_scope(), &outer);
  }
  EXPECT_EQ(current_stop_scope(), nullptr);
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
