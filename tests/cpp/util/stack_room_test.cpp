// Work started from a thread with a small stack runs where there is room
// for it: its result and its exception come back to the caller; a thread
// with room runs it itself.
#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <thread>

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

TEST(StackRoom, RoomyThreadRunsWorkItself) {
  on_stack_of(16 * 1024 * 1024, [] {
    EXPECT_GE(stack_room(), kWorkRoom);
    const auto caller = std::this_thread::get_id();
    EXPECT_EQ(with_stack_room([] { return std::this_thread::get_id(); }), caller);
    const std::string moved = with_stack_room([] { return std::string(100, 'x'); });
    EXPECT_EQ(moved.size(), 100u);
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
  // The child has none of the idle helpers: it starts its own.
  const pid_t child = ::fork();
  if (child == 0) {
    int got = -1;
    on_stack_of(256 * 1024, [&] { got = with_stack_room([] { return deep(3000); }); });
    std::_Exit(got == 3000 ? 0 : 3);
  }
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace zelk::util
