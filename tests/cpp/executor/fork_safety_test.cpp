// fork() while another thread holds one of the process-wide locks: the fork
// waits for the lock, so the child finds it free and the next use of what it
// guards runs instead of hanging. Each case holds the real lock on another
// thread (through the hooks the fork itself uses), forks, and has the child
// use the lock; the parent waits for the child with a limit and kills it
// past that, so a hang fails the test instead of hanging the run.
#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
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
#include "store/cow/shared_cell.hpp"
#include "store/graph/catalog_cell.hpp"
#include "store/index/vector_index.hpp"
#include "store/chunk_pool.hpp"
#include "store/huge_region.hpp"
#include "store/intern.hpp"
#include "store/types/temporal_zone.hpp"
#include "fork_child.hpp"
#include "sanitized.hpp"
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
  if (build_info::kThreadSanitized) GTEST_SKIP() << build_info::kForkBeyondThreadSanitizer;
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

// Forks while another thread holds something: `hold(forked)` takes it, then
// calls forked(), which returns once the fork is made, and lets it go. The
// child's outcome of `use` (0 when it answers true; -1: it hung).
int fork_while_holding(const std::function<void(const std::function<void()>&)>& hold,
                       const std::function<bool()>& use) {
  std::atomic<bool> held{false};
  std::atomic<bool> forked{false};
  std::thread holder([&] {
    hold([&] {
      held.store(true);
      while (!forked.load()) std::this_thread::yield();
    });
  });
  while (!held.load()) std::this_thread::yield();
  const pid_t pid = fork();
  if (pid == 0) _exit(use() ? 0 : 2);
  forked.store(true);
  holder.join();
  return pid < 0 ? -2 : wait_child(pid);
}

using Hold = std::function<void(const std::function<void()>&)>;

// The reader-writer locks of the structures graph versions share (the
// catalogues, the index registries, the vector index registry): a thread
// the child does not have held one at the fork, for reading (a query on the
// published graph) or for writing; the child's first use on either side
// renews it instead of waiting for good, and finds the structure whole.
TEST(ForkSafety, ChildTakesASharedCellsLockAnotherThreadHeldAtTheFork) {
  struct Case {
    const char* name;
    Hold hold;
    std::function<bool()> use;
  };
  store::CatalogCell<int> catalog(5);
  store::SharedCell<int> shared;
  store::VectorRegistryCell vectors;
  *shared.write() = 5;
  vectors.write()->activate("v", "L", "p", store::VectorSimilarity::Cosine, false, {});
  const auto vectors_whole = [&] {
    const auto registry = vectors.read();
    return registry->size() == 1 && registry->get("v") != nullptr;
  };
  const std::vector<Case> cases = {
      {"catalogue read at the fork, written in the child",
       [&](const auto& forked) { auto guard = catalog.read(); forked(); },
       [&] { *catalog.write() += 1; return *catalog.read() == 6 && *catalog.share() == 6; }},
      {"catalogue written at the fork, read in the child",
       [&](const auto& forked) { auto guard = catalog.write(); forked(); },
       [&] {
         const bool before = *catalog.read() == 5;
         *catalog.write() = 7;
         return before && *catalog.read() == 7;
       }},
      {"index registry read at the fork, written in the child",
       [&](const auto& forked) { auto guard = shared.read(); forked(); },
       [&] { *shared.write() += 1; return *shared.read() == 6 && *shared.load() == 6; }},
      {"index registry written at the fork, read in the child",
       [&](const auto& forked) { auto guard = shared.write(); forked(); },
       [&] { store::SharedCell<int> copy = shared; return *copy.read() == 5 && *shared.read() == 5; }},
      {"vector registry read at the fork, written in the child",
       [&](const auto& forked) { auto guard = vectors.read(); forked(); },
       [&] {
         vectors.write()->activate("w", "L", "q", store::VectorSimilarity::Cosine, false, {});
         return vectors.read()->size() == 2;
       }},
      {"vector registry written at the fork, read in the child",
       [&](const auto& forked) { auto guard = vectors.write(); forked(); },
       [&] { store::VectorRegistryCell copy = vectors; return vectors_whole() && copy.read()->size() == 1; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fork_while_holding(c.hold, c.use), 0) << "-1: the child hung";
  }
  // The parent's locks are as they were.
  EXPECT_EQ(*catalog.write(), 5);
  EXPECT_EQ(*shared.write(), 5);
  EXPECT_TRUE(vectors_whole());
}

// A vector index filled on its first search: a thread the child does not
// have was collecting the vectors at the fork (holding the fill mutex). The
// child's own first search fills the index instead of waiting for good.
TEST(ForkSafety, ChildFillsAVectorIndexAnotherThreadWasFillingAtTheFork) {
  store::VectorRegistryCell vectors;
  vectors.write()->activate("v", "L", "p", store::VectorSimilarity::Cosine, false, {});
  const auto vec = [](double a, double b) {
    const std::vector<store::RawCoordinate> raw = {store::RawCoordinate::of_float(a),
                                                   store::RawCoordinate::of_float(b)};
    return store::ZelkVector::try_new(raw, 2, store::VectorCoordinateType::Float32).value();
  };
  const auto pairs = [&](double x) {
    return std::vector<store::EntityVector>{{1, vec(x, 1.0)}, {2, vec(1.0, x)}};
  };
  std::vector<store::VectorFillOutcome> parent;
  const int outcome = fork_while_holding(
      [&](const auto& forked) {
        parent.push_back(vectors.fill_pending("v", [&](std::string_view, std::string_view) {
          forked();
          return pairs(2.0);
        }));
      },
      [&] {
        const auto filled = vectors.fill_pending("v", [&](std::string_view, std::string_view) { return pairs(3.0); });
        const auto again = vectors.fill_pending("v", [&](std::string_view, std::string_view) { return pairs(4.0); });
        // The child's own vectors are the ones filled.
        const auto registry = vectors.read();
        const store::VectorIndexEntry* entry = registry->get("v");
        const auto* flat = entry == nullptr ? nullptr : std::get_if<store::FlatBackend>(&entry->backend);
        const store::ZelkVector* one = flat == nullptr ? nullptr : flat->get(1);
        return filled == store::VectorFillOutcome::Filled && again == store::VectorFillOutcome::AlreadyFilled &&
               one != nullptr && one->as_f64_vec() == std::vector<double>{3.0, 1.0} && flat->size() == 2;
      });
  EXPECT_EQ(outcome, 0) << "-1: the child hung";
  EXPECT_EQ(parent, std::vector<store::VectorFillOutcome>{store::VectorFillOutcome::Filled});
}

// A lock file's descriptor withheld from children: in the child it no
// longer names the lock file, and the parent's lock holds until the parent
// lets it go, however long the child lives.
TEST(ForkSafety, ChildDoesNotKeepAWithheldLockFile) {
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("zelk-withheld-" + std::to_string(getpid()) + ".lock");
  fg::Withheld withheld;
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  const std::size_t before = fg::withheld_count();
  {
    struct Fd {
      int value;
      bool is_open() const { return value >= 0; }
      int fd() const { return value; }
    };
    const Fd same = fg::Withheld::open_withheld(withheld, [&] { return Fd{fd}; });
    ASSERT_EQ(same.value, fd);
  }
  EXPECT_EQ(fg::withheld_count(), before + 1);
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  struct stat lock_file;
  ASSERT_EQ(::fstat(fd, &lock_file), 0);
  int go[2];
  int ready[2];
  ASSERT_EQ(::pipe(go), 0);
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    struct stat seen;
    const bool replaced = ::fstat(fd, &seen) == 0 && seen.st_ino != lock_file.st_ino;
    // The parent still holds the lock: another open of the file is refused.
    const int other = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    const bool refused = other >= 0 && ::flock(other, LOCK_EX | LOCK_NB) != 0;
    // Once the parent closed its copy, nothing holds it.
    char byte = 0;
    const bool told = ::write(ready[1], "r", 1) == 1 && ::read(go[0], &byte, 1) == 1;
    const bool free_now = ::flock(other, LOCK_EX | LOCK_NB) == 0;
    _exit(replaced && refused && told && free_now ? 0 : 2);
  }
  // The child is under way (its copy of the descriptor was replaced as it
  // started); the lock holds in the parent while it lives.
  char byte = 0;
  EXPECT_EQ(::read(ready[0], &byte, 1), 1);
  const int again = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  EXPECT_NE(::flock(again, LOCK_EX | LOCK_NB), 0);
  withheld.reset();
  ::close(fd);
  EXPECT_EQ(fg::withheld_count(), before);
  EXPECT_EQ(::flock(again, LOCK_EX | LOCK_NB), 0);
  ::close(again);
  ASSERT_EQ(::write(go[1], "x", 1), 1);
  EXPECT_EQ(pid < 0 ? -2 : wait_child(pid), 0) << "-1: the child hung";
  for (const int end : {go[0], go[1], ready[0], ready[1]}) ::close(end);
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace zelk
