// Work started from a thread with a small stack runs where there is room
// for it: its result and its exception come back to the caller; a thread
// with room runs it itself.
#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "sanitized.hpp"
#include "signal_test_support.hpp"
#include "util/signal_wait.hpp"
#include "util/stack_room.hpp"

namespace zelk::util {
namespace {

// Recurses `levels` times with a frame of about 1 KiB each.
[[gnu::noinline]] int deep(int levels) {
  volatile char frame[1024];
  frame[0] = static_cast<char>(levels);
  if (levels == 0) return frame[0];
  return deep(levels - 1) + 1 + frame[0] * 0;
}

// Runs `body` on a new thread with a stack of `bytes`.
template <class F>
void on_stack_of(std::size_t bytes, F body) {
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, bytes), 0);
  pthread_t thread;
  auto run = [](void* f) -> void* {
    (*static_cast<F*>(f))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, run, &body), 0);
  pthread_attr_destroy(&attr);
  pthread_join(thread, nullptr);
}

// Waits for a forked child, which must exit with 0.
void expect_child_exits_zero(pid_t child) {
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(StackRoom, SmallStackWorkRunsOnAHelperWithRoom) {
  on_stack_of(256 * 1024, [] {
    const std::size_t room = stack_room();
    EXPECT_LT(room, std::size_t{256} * 1024);
    const auto caller = std::this_thread::get_id();
    std::thread::id ran_on;
    // Some 3 MiB of frames: more than this thread has.
    const int got = with_stack_room([&] {
      ran_on = std::this_thread::get_id();
      EXPECT_GE(stack_room(), kWorkRoom);
      return deep(3000);
    });
    EXPECT_EQ(got, 3000);
    EXPECT_NE(ran_on, caller);
    EXPECT_THROW(with_stack_room([]() -> int { throw std::runtime_error("refused"); }), std::runtime_error);
    bool ran = false;
    with_stack_room([&] { ran = true; });
    EXPECT_TRUE(ran);
  });
}

// Work asking for more room than any thread can have (no stack of 64 TiB
// can be mapped): no helper starts, nothing runs, and the refusal names the
// stack asked for and the system's reason.
TEST(StackRoom, WorkWhoseHelperCannotStartIsRefusedUnrun) {
  constexpr std::size_t kUnmappable = std::size_t{1} << 46;
  bool ran = false;
  try {
    with_stack_room(kUnmappable, [&] { ran = true; });
    ADD_FAILURE() << "a helper with an unmappable stack started";
  } catch (const HelperUnavailable& e) {
    EXPECT_GE(e.refusal().stack, kUnmappable);
    EXPECT_NE(e.refusal().error, 0);
    const std::string text = e.what();
    EXPECT_EQ(text.rfind("no helper thread with a stack of " +
                             std::to_string((e.refusal().stack + (1u << 20) - 1) >> 20) +
                             " MiB could be started (out of memory, address space or threads: ",
                         0),
              0u)
        << text;
  }
  EXPECT_FALSE(ran);
  // A std::bad_alloc: roads that report running out of memory catch it.
  EXPECT_THROW(with_stack_room(kUnmappable, [] { return 1; }), std::bad_alloc);
  HelperRefusal refused;
  int calls = 0;
  auto body = [&] { return ++calls; };
  EXPECT_FALSE(run_on_helper_thread(kUnmappable, body, refused));
  EXPECT_EQ(calls, 0);
  EXPECT_GE(refused.stack, kUnmappable);
  // The same work with room it can have runs, on a helper.
  EXPECT_EQ(run_on_helper_thread(kHelperStack, body, refused), std::optional<int>(1));
}

TEST(StackRoom, RoomyThreadRunsWorkItself) {
  on_stack_of(16 * 1024 * 1024, [] {
    EXPECT_GE(stack_room(), kWorkRoom);
    const auto caller = std::this_thread::get_id();
    EXPECT_EQ(with_stack_room([] { return std::this_thread::get_id(); }), caller);
    const std::string moved = with_stack_room([] { return std::string(100, 'x'); });
    EXPECT_EQ(moved.size(), 100u);
  });
}

// Work moved to a helper hands steps back to the thread that started it,
// which runs them while it waits, one at a time and in order; work moved on
// from a helper to a further helper hands them back to that same first
// thread. A thread with room runs such steps itself.
TEST(StackRoom, StepsHandedBackRunOnTheCallingThread) {
  on_stack_of(256 * 1024, [] {
    const auto caller = std::this_thread::get_id();
    std::vector<std::thread::id> ran_on;
    std::vector<int> order;
    const std::thread::id worked_on = with_stack_room([&] {
      for (int i = 0; i < 3; ++i) {
        on_calling_thread([&]() noexcept {
          ran_on.push_back(std::this_thread::get_id());
          order.push_back(i);
        });
      }
      return std::this_thread::get_id();
    });
    EXPECT_NE(worked_on, caller);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(ran_on, (std::vector<std::thread::id>(3, caller)));
    // Nested: the first helper's stack is used up until a second one runs
    // the work; the step still runs on the caller.
    std::thread::id nested_on;
    std::thread::id nested_step_on;
    with_stack_room([&] {
      [[maybe_unused]] volatile char used[kHelperStack - kWorkRoom / 2];
      used[0] = 1;
      with_stack_room([&] {
        nested_on = std::this_thread::get_id();
        on_calling_thread([&]() noexcept { nested_step_on = std::this_thread::get_id(); });
      });
    });
    EXPECT_NE(nested_on, caller);
    EXPECT_EQ(nested_step_on, caller);
  });
  on_stack_of(16 * 1024 * 1024, [] {
    std::thread::id step_on;
    on_calling_thread([&]() noexcept { step_on = std::this_thread::get_id(); });
    EXPECT_EQ(step_on, std::this_thread::get_id());
  });
}

// Work that asks for more room than a usual helper has gets a helper with
// that much stack; asking for less than the caller has runs it in place.
TEST(StackRoom, WorkGetsTheRoomItAsksFor) {
  static constexpr std::size_t kLarge = 3 * kHelperStack;
  on_stack_of(16 * 1024 * 1024, [] {
    const auto caller = std::this_thread::get_id();
    std::size_t room = 0;
    int levels = 0;
    const std::thread::id ran_on = with_stack_room(kLarge, [&] {
      room = stack_room();
      // Some 20 MiB of frames.
      levels = deep(20000);
      return std::this_thread::get_id();
    });
    EXPECT_NE(ran_on, caller);
    EXPECT_GE(room, kLarge);
    EXPECT_EQ(levels, 20000);
    EXPECT_EQ(with_stack_room(kWorkRoom, [] { return std::this_thread::get_id(); }), caller);
  });
}

// A helper made larger for work that asked for more room ends after it:
// the ordinary work that follows runs on a helper of the ordinary stack,
// as it would had the large work never run.
TEST(StackRoom, ALargeHelperServesOnlyTheWorkItWasMadeFor) {
  static constexpr std::size_t kLarge = 3 * kHelperStack;
  on_stack_of(256 * 1024, [] {
    const std::size_t ordinary = with_stack_room([] { return thread_stack().size; });
    EXPECT_GE(ordinary, kHelperStack);
    EXPECT_LT(ordinary, kLarge);
    for (int i = 0; i < 2; ++i) {
      EXPECT_GE(with_stack_room(kLarge, [] { return thread_stack().size; }), kLarge);
      EXPECT_EQ(with_stack_room([] { return thread_stack().size; }), ordinary);
      EXPECT_EQ(with_stack_room(kWorkRoom, [] { return thread_stack().size; }), ordinary);
    }
  });
}

TEST(StackRoom, HelpersAreKeptForTheNextWorkAndNotInheritedByAFork) {
  std::thread::id first;
  std::thread::id second;
  on_stack_of(256 * 1024, [&] {
    first = with_stack_room([] { return std::this_thread::get_id(); });
    second = with_stack_room([] { return std::this_thread::get_id(); });
  });
  EXPECT_EQ(first, second);
  // The child's helper is a thread started after a fork of a threaded
  // process, which ThreadSanitizer stops.
  if (build_info::kThreadSanitized) GTEST_SKIP() << build_info::kForkBeyondThreadSanitizer;
  // The child has none of the idle helpers: it starts its own.
  const pid_t child = ::fork();
  if (child == 0) {
    int got = -1;
    on_stack_of(256 * 1024, [&] { got = with_stack_room([] { return deep(3000); }); });
    std::_Exit(got == 3000 ? 0 : 3);
  }
  expect_child_exits_zero(child);
}

// A held helper runs a series of jobs on one thread, whatever room they
// ask for, until it is dropped (on any thread): then a large one ends and
// the ordinary work that follows runs where it would have otherwise.
// Jobs that fit the caller's stack run in place.
TEST(StackRoom, AHeldHelperRunsEveryJobOfItsSeries) {
  static constexpr std::size_t kLarge = 3 * kHelperStack;
  on_stack_of(256 * 1024, [] {
    const auto caller = std::this_thread::get_id();
    const std::size_t ordinary = with_stack_room([] { return thread_stack().size; });
    std::optional<HeldHelper> held;
    held.emplace();
    std::vector<std::thread::id> ran_on;
    for (int i = 0; i < 5; ++i) {
      ran_on.push_back(held->with_stack_room(kLarge, [] {
        EXPECT_GE(stack_room(), kLarge);
        return std::this_thread::get_id();
      }));
    }
    EXPECT_NE(ran_on[0], caller);
    EXPECT_EQ(ran_on, std::vector<std::thread::id>(5, ran_on[0]));
    EXPECT_THROW(held->with_stack_room(kLarge, []() -> int { throw std::runtime_error("x"); }),
                 std::runtime_error);
    EXPECT_EQ(held->with_stack_room(kLarge, [] { return std::this_thread::get_id(); }), ran_on[0]);
    // Dropped on another thread.
    std::thread([&] { held.reset(); }).join();
    EXPECT_EQ(with_stack_room([] { return thread_stack().size; }), ordinary);
    HeldHelper small;
    EXPECT_EQ(small.with_stack_room(kWorkRoom, [] { return thread_stack().size; }), ordinary);
  });
  on_stack_of(16 * 1024 * 1024, [] {
    HeldHelper held;
    EXPECT_EQ(held.with_stack_room(kWorkRoom, [] { return std::this_thread::get_id(); }),
              std::this_thread::get_id());
  });
}

// A forked child does not have its parent's held helper: the child's next
// job takes a helper of its own, and dropping the holder there leaves the
// parent's alone, which goes on serving the parent.
TEST(StackRoom, AHeldHelperIsNotInheritedByAFork) {
  if (build_info::kThreadSanitized) GTEST_SKIP() << build_info::kForkBeyondThreadSanitizer;
  static constexpr std::size_t kLarge = 3 * kHelperStack;
  HeldHelper held;
  const auto first = held.with_stack_room(kLarge, [] { return std::this_thread::get_id(); });
  const pid_t child = ::fork();
  if (child == 0) {
    const int got = held.with_stack_room(kLarge, [] { return deep(3000); });
    {
      HeldHelper dropped_here;
      dropped_here.with_stack_room(kLarge, [] {});
    }
    std::_Exit(got == 3000 ? 0 : 3);
  }
  expect_child_exits_zero(child);
  EXPECT_EQ(held.with_stack_room(kLarge, [] { return std::this_thread::get_id(); }), first);
}

// The thread's HelperWait is told of each wait for a helper, in pairs: a
// wait, then a wake before anything else runs on the thread, the steps
// the work hands back included; work run in place waits for nothing.
TEST(StackRoom, AWaitForAHelperIsToldToTheThreadsHelperWait) {
  struct Recorder final : HelperWait {
    std::vector<std::string> seen;
    void waiting() noexcept override { seen.emplace_back("waiting"); }
    void woken() noexcept override { seen.emplace_back("woken"); }
  };
  on_stack_of(256 * 1024, [] {
    Recorder recorder;
    {
      const HelperWaitScope scope(recorder);
      with_stack_room([&] {
        on_calling_thread([&]() noexcept { recorder.seen.emplace_back("step"); });
      });
      HeldHelper held;
      held.with_stack_room(kWorkRoom, [] {});
    }
    with_stack_room([] {});
    EXPECT_EQ(recorder.seen, (std::vector<std::string>{"waiting", "woken", "step", "waiting", "woken",
                                                        "waiting", "woken"}));
  });
  on_stack_of(16 * 1024 * 1024, [] {
    Recorder recorder;
    const HelperWaitScope scope(recorder);
    with_stack_room([] {});
    EXPECT_TRUE(recorder.seen.empty());
  });
}

// Work on a helper until the thread waiting for it is asked to stop; true
// once it was.
bool work_until_stopped(pthread_t waiting, std::thread& sender) {
  static std::atomic<bool> seen;
  seen = false;
  sender = std::thread([waiting] { signal_test::signal_until(waiting, seen); });
  while (!watched_stop().raised()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  seen = true;
  return true;
}

// A signal handled on a thread that waits for its work on a helper asks
// the work to stop (the work may end early; the wait lasts until it ends),
// and so does one for work moved on to a further helper; the next job
// starts unasked. The helper itself blocks signals sent to the process, so
// they reach the threads that wait.
TEST(StackRoom, ASignalToTheWaitingThreadAsksItsWorkToStop) {
  const signal_test::QuietSignal quiet;
  on_stack_of(256 * 1024, [] {
    const pthread_t caller = pthread_self();
    std::thread sender;
    EXPECT_TRUE(with_stack_room([&] { return work_until_stopped(caller, sender); }));
    sender.join();
    EXPECT_FALSE(with_stack_room([] { return watched_stop().raised(); }));
    HeldHelper held;
    EXPECT_TRUE(held.with_stack_room(kWorkRoom, [&] { return work_until_stopped(caller, sender); }));
    sender.join();
    EXPECT_FALSE(held.with_stack_room(kWorkRoom, [] { return watched_stop().raised(); }));
    const bool nested = with_stack_room([&] {
      [[maybe_unused]] volatile char used[kHelperStack - kWorkRoom / 2];
      used[0] = 1;
      return with_stack_room([&] { return work_until_stopped(caller, sender); });
    });
    EXPECT_TRUE(nested);
    sender.join();
    const bool blocked = with_stack_room([] {
      sigset_t mask;
      pthread_sigmask(SIG_BLOCK, nullptr, &mask);
      return sigismember(&mask, SIGINT) == 1;
    });
    EXPECT_TRUE(blocked);
  });
}

}  // namespace
}  // namespace zelk::util
