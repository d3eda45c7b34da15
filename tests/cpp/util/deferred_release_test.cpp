#include "util/deferred_release.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace zelk::util {
namespace {

// Releases run once each, in the order they were handed over, off the
// thread that handed them over; wait_released returns only after all of
// them, from one thread or from several handing over at once.
TEST(DeferredRelease, RunsEachOnceInOrderAndWaitsForAll) {
  struct Case {
    const char* what;
    int threads;
    int per_thread;
  };
  const Case cases[] = {{"one", 1, 1}, {"a run of them", 1, 200}, {"four threads at once", 4, 100}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::mutex mu;
    std::vector<std::vector<int>> ran(static_cast<std::size_t>(c.threads));
    std::atomic<int> on_caller{0};
    std::vector<std::thread> handing;
    for (int t = 0; t < c.threads; ++t) {
      handing.emplace_back([&, t] {
        const auto me = std::this_thread::get_id();
        for (int i = 0; i < c.per_thread; ++i) {
          auto held = std::make_unique<int>(i);
          release_later([&, t, me, held = std::move(held)]() mutable noexcept {
            if (std::this_thread::get_id() == me) on_caller.fetch_add(1);
            std::lock_guard lock(mu);
            ran[static_cast<std::size_t>(t)].push_back(*held);
            held.reset();
          });
        }
      });
    }
    for (std::thread& t : handing) t.join();
    wait_released();
    EXPECT_EQ(releases_pending(), 0u);
    EXPECT_EQ(on_caller.load(), 0);
    for (const auto& seq : ran) {
      ASSERT_EQ(seq.size(), static_cast<std::size_t>(c.per_thread));
      for (int i = 0; i < c.per_thread; ++i) EXPECT_EQ(seq[static_cast<std::size_t>(i)], i);
    }
  }
}

// A forked child has no releasing thread: what it hands over runs at once,
// and releases queued in the parent at the fork run in its wait_released.
TEST(DeferredRelease, AForkedChildReleasesOnItsOwnThread) {
  std::atomic<bool> go{false};
  std::atomic<bool> busy{false};
  // Keeps the releasing thread busy so that later ones are queued at the fork.
  release_later([&go, &busy] noexcept {
    busy.store(true);
    while (!go.load()) std::this_thread::yield();
  });
  while (!busy.load()) std::this_thread::yield();
  std::atomic<int> queued_ran{0};
  release_later([&queued_ran] noexcept { queued_ran.fetch_add(1); });
  const pid_t child = ::fork();
  if (child == 0) {
    // The busy release was taken by the parent's thread: never finished here.
    const auto me = std::this_thread::get_id();
    bool here = false;
    release_later([&here, me] noexcept { here = std::this_thread::get_id() == me; });
    if (!here) std::_Exit(3);
    wait_released();
    std::_Exit(queued_ran.load() == 1 ? 0 : 4);
  }
  ASSERT_GT(child, 0);
  go.store(true);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  wait_released();
  EXPECT_EQ(queued_ran.load(), 1);
}

}  // namespace
}  // namespace zelk::util
