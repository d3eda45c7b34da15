// fork() while another thread holds one of the process-wide locks: the fork
// waits for the lock, so the child finds it free and the next use of what it
// guards runs instead of hanging. Each case holds the real lock on another
// thread (through the hooks the fork itself uses), forks, and has the child
// use the lock; the parent waits for the child with a limit and kills it
// past that, so a hang fails the test instead of hanging the run.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "executor/read/scan/node_column.hpp"
#include "executor/read/worker_pool.hpp"
#include "store/block_pool.hpp"
#include "store/chunk_pool.hpp"
#include "store/huge_region.hpp"
#include "store/intern.hpp"
#include "store/types/temporal_zone.hpp"
#include "fork_child.hpp"
#include "util/fork_guard.hpp"
#include "util/scoped_arena.hpp"

namespace zelk {
namespace {

namespace fg = util::fork_guard;
using test::wait_child;

// Forks while another thread holds the lock registered as `name`; the child
// runs `use` and exits 0 when it answers true. Returns the child's outcome.
int fork_while_held(const char* name, const std::function<bool()>& use) {
  return test::fork_while_held(fg::detail::hooks_for_test(name), use);
}

struct Case {
  const char* name;
  std::function<void()> make;  // makes the object (and so registers it)
  std::function<bool()> use;   // what takes its lock, in the child
};

std::vector<Case> cases() {
  return {
      {"arena",
       [] {
         util::ArenaScope scope;
         std::vector<int, util::ArenaAllocator<int>> v(100);
       },
       [] {
         util::ArenaScope scope;
         std::vector<int, util::ArenaAllocator<int>> v(1000, 7);
         return v[999] == 7;
       }},
      {"chunk pool", [] { (void)store::ChunkPool::process().idle_bytes(); },
       [] {
         auto& pool = store::ChunkPool::process();
         void* block = pool.allocate(8192);
         pool.deallocate(block, 8192);
         (void)pool.idle_bytes();
         return true;
       }},
      {"huge regions", [] { (void)store::HugeRegions::process().carved_bytes(); },
       [] {
         (void)store::HugeRegions::process().carved_bytes();
         return true;
       }},
      // The populating thread's queue: the child has no such thread, so it
      // asks for nothing more and never waits for one.
      {"huge region queue", [] { (void)store::HugeRegions::process().populated_bytes(); },
       [] {
         auto& regions = store::HugeRegions::process();
         for (int i = 0; i < 64; ++i) (void)regions.carve(std::size_t{1} << 20);
         regions.wait_populated();
         (void)regions.populated_bytes();
         return true;
       }},
      {"record blocks", [] { (void)store::block_pool::idle_bytes(); },
       [] {
         void* block = store::block_pool::allocate(24);
         store::block_pool::deallocate(block, 24);
         return store::block_pool::idle_bytes() > 0;
       }},
      {"names", [] { (void)store::intern("fork_safety_known"); },
       [] {
         const store::Name fresh = store::intern("fork_safety_new_in_child");
         return fresh.view() == "fork_safety_new_in_child" && store::interned_name_count() > 0;
       }},
      {"time zones", [] { (void)store::ZoneId::lookup("UTC"); },
       // A zone the parent never loaded: the child loads its rules.
       [] { return store::ZoneId::lookup("Pacific/Chatham").has_value(); }},
      {"node columns", [] { (void)executor::detail::cached_node_columns(); },
       [] {
         (void)executor::detail::cached_node_columns();
         return true;
       }},
  };
}

TEST(ForkSafety, ChildUsesEveryProcessWideLockHeldByAnotherThreadAtTheFork) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    c.make();
    const fg::Hooks hooks = fg::detail::hooks_for_test(c.name);
    // Not made in this build: the arena is off under AddressSanitizer.
    if (hooks.prepare == nullptr && std::string_view(c.name) == "arena") continue;
    ASSERT_NE(hooks.prepare, nullptr);
    ASSERT_NE(hooks.parent, nullptr);
    EXPECT_EQ(fork_while_held(c.name, c.use), 0) << "-1: the child hung";
  }
}

// Sets its flag when destroyed (a moved-from one does not).
struct Mark {
  explicit Mark(bool* f) : flag(f) {}
  Mark(Mark&& other) noexcept : flag(std::exchange(other.flag, nullptr)) {}
  Mark& operator=(Mark&&) = delete;
  ~Mark() {
    if (flag != nullptr) *flag = true;
  }
  bool* flag;
};

TEST(ForkSafety, ForkedChildRunsPoolWorkOnTheCallingThread) {
  // The pool's threads exist in the parent, and one of them is busy in the
  // pool while the main thread forks.
  std::atomic<bool> stop{false};
  std::thread busy([&] {
    while (!stop.load()) {
      std::vector<std::atomic<int>> hits(64);
      executor::parallel_chunks(hits.size(), [&](std::size_t c) { hits[c].fetch_add(1); });
    }
  });
  EXPECT_FALSE(fg::forked_child());
  std::vector<int> outcomes;
  for (int round = 0; round < 20; ++round) {
    const pid_t pid = fork();
    if (pid == 0) {
      const std::thread::id me = std::this_thread::get_id();
      std::vector<int> hits(64, 0);
      bool here = true;
      executor::parallel_chunks(hits.size(), [&](std::size_t c) {
        here = here && std::this_thread::get_id() == me;
        ++hits[c];
      });
      // A value handed off to be destroyed is destroyed before the call
      // returns.
      bool released = false;
      executor::release_async(Mark(&released));
      const std::vector<int> want(64, 1);
      _exit(fg::forked_child() && here && hits == want && released ? 0 : 2);
    }
    outcomes.push_back(wait_child(pid));
  }
  stop.store(true);
  busy.join();
  EXPECT_EQ(outcomes, std::vector<int>(20, 0)) << "-1: a child hung";
}

// A cache's mutex that a reader fills on first use, renewed by its first
// user in a child: kept with its value when it was free at the fork, made
// anew with a fresh value when a thread the child does not have held it.
struct FilledCache {
  std::mutex mutex;
  int value = 7;
  std::atomic<std::uint64_t> made_in{fg::generation()};
};

// Runs in a child: takes the cache's mutex the way its users do and
// answers the value found.
int use_cache(FilledCache& cache) {
  fg::renew_if_inherited(
      cache.made_in, cache.mutex, [](void* c) noexcept { static_cast<FilledCache*>(c)->value = 0; }, &cache);
  std::lock_guard lock(cache.mutex);
  return cache.value;
}

TEST(ForkSafety, ChildRenewsACacheMutexHeldByAnotherThreadAtTheFork) {
  for (const bool held_at_fork : {true, false}) {
    SCOPED_TRACE(held_at_fork ? "held" : "free");
    FilledCache cache;
    std::atomic<bool> held{false};
    std::atomic<bool> forked{false};
    std::thread holder([&] {
      if (held_at_fork) cache.mutex.lock();
      held.store(true);
      while (!forked.load()) std::this_thread::yield();
      if (held_at_fork) cache.mutex.unlock();
    });
    while (!held.load()) std::this_thread::yield();
    const pid_t pid = fork();
    if (pid == 0) {
      // Several threads of the child take it at once; one renews it.
      std::vector<int> seen(4, -1);
      std::vector<std::thread> users;
      for (int& s : seen) users.emplace_back([&] { s = use_cache(cache); });
      for (auto& t : users) t.join();
      // A grandchild renews it again.
      const pid_t grandchild = fork();
      if (grandchild == 0) _exit(use_cache(cache) == seen[0] ? 0 : 2);
      const int nested = wait_child(grandchild);
      const int want = held_at_fork ? 0 : 7;
      _exit(nested == 0 && seen == std::vector<int>(4, want) ? 0 : 2);
    }
    forked.store(true);
    holder.join();
    EXPECT_EQ(pid < 0 ? -2 : wait_child(pid), 0) << "-1: the child hung";
    EXPECT_EQ(use_cache(cache), 7);
  }
}

}  // namespace
}  // namespace zelk
