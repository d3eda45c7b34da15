// Crash recovery of a database kept in a container: a child process commits
// numbered statements to a named database (checkpoints fold the graph into
// the container every third commit, and every fifth statement the child
// closes the database, which folds and rewrites it, and opens it again),
// reporting each statement it saw succeed. The parent kills it with SIGKILL
// at a random moment, or the child kills itself right before a chosen file
// operation (every step of a checkpoint, a close and a rewrite included).
// The parent then reopens: every reported statement must be there, in
// order, and nothing else but possibly the one in flight.
//
// The child is this test binary run again with --gtest_filter on
// ContainerCrashChild.Run and the ZELK_CONTAINER_CRASH_* variables; without
// them that test does nothing. ZELK_CONTAINER_CRASH_ITERATIONS raises the
// number of random kills.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>

#include "wal/container/container_test_util.hpp"
#include "wal/fault_injector.hpp"
#include "sanitized.hpp"

extern char** environ;

namespace zelk::wal {
namespace {

using namespace testing;

ContainerOptions crash_options() {
  ContainerOptions o = codec_options();
  o.segment_target_bytes = 512;  // rotations are frequent
  o.checkpoint_every_commits = 3;
  return o;
}

fs::path crash_container(const fs::path& root) { return container_path_for(root, "db"); }

[[noreturn]] void child_fail(const std::string& what) {
  std::fprintf(stderr, "container crash child: %s\n", what.c_str());
  std::fflush(stderr);
  std::_Exit(3);
}

ContainerGraph child_open(const fs::path& root) {
  auto db = open_container_graph(crash_container(root), crash_options());
  if (!db) child_fail("open: " + db.error().chain());
  return std::move(*db);
}

// The child: opens, then commits n = next, next + 1, ... reporting each
// success as 8 bytes on the pipe; with ZELK_CONTAINER_CRASH_AT_OP it kills
// itself before that file operation and otherwise stops after a few
// statements.
TEST(ContainerCrashChild, Run) {
  const char* root = std::getenv("ZELK_CONTAINER_CRASH_DIR");
  if (root == nullptr) GTEST_SKIP() << "run by the crash tests only";
  const int fd = std::atoi(std::getenv("ZELK_CONTAINER_CRASH_FD"));
  const char* at = std::getenv("ZELK_CONTAINER_CRASH_AT_OP");
  const std::size_t crash_at = at ? std::strtoull(at, nullptr, 10) : 0;

  std::unique_ptr<ScriptedFaults> killer;
  if (crash_at != 0) {
    killer = std::make_unique<ScriptedFaults>(
        [crash_at](io::Op, std::string_view, std::size_t, std::size_t seen) {
          if (seen == crash_at) ::raise(SIGKILL);
          return io::Fault{};
        });
  }
  ContainerGraph db = child_open(root);
  std::int64_t next = 1;
  for (std::int64_t n : numbers_in(db.graph)) next = std::max(next, n + 1);
  const std::int64_t limit = crash_at != 0 ? next + 7 : std::numeric_limits<std::int64_t>::max();
  for (; next < limit; ++next) {
    if (!db.recorder->arm()) child_fail("arm");
    if (!db.graph.try_create_node({"T"}, store::testing::props({{"n", next}}))) child_fail("create");
    auto lsn = db.recorder->commit_lsn();
    if (!lsn) child_fail("commit: " + lsn.error().display());
    auto checkpoint = db.container->observe_commit(db.graph, *db.recorder);
    if (!checkpoint) child_fail("checkpoint: " + checkpoint.error().chain());
    if (::write(fd, &next, sizeof next) != sizeof next) child_fail("report");
    if (next % 5 == 0) {
      auto closed = db.container->close(db.graph, *db.recorder);
      if (!closed) child_fail("close: " + closed.error().chain());
      db = ContainerGraph();
      db = child_open(root);
    }
  }
  std::_Exit(0);
}

struct ChildResult {
  std::vector<std::int64_t> reported;
  int status = 0;
};

// Runs the child on `root`; kills it after `kill_after` unless it is zero.
ChildResult run_child(const fs::path& root, std::chrono::microseconds kill_after, std::size_t crash_at = 0) {
  int fds[2];
  if (::pipe(fds) != 0) throw std::runtime_error("pipe");
  std::vector<std::string> env_strings;
  for (char** e = environ; *e != nullptr; ++e) env_strings.emplace_back(*e);
  env_strings.push_back("ZELK_CONTAINER_CRASH_DIR=" + root.string());
  env_strings.push_back("ZELK_CONTAINER_CRASH_FD=" + std::to_string(fds[1]));
  if (crash_at != 0) env_strings.push_back("ZELK_CONTAINER_CRASH_AT_OP=" + std::to_string(crash_at));
  std::vector<char*> env;
  for (auto& s : env_strings) env.push_back(s.data());
  env.push_back(nullptr);
  std::string exe = fs::read_symlink("/proc/self/exe").string();
  std::string filter = "--gtest_filter=ContainerCrashChild.Run";
  char* argv[] = {exe.data(), filter.data(), nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  const int spawned = ::posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, env.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (spawned != 0) {
    ::close(fds[0]);
    throw std::runtime_error("posix_spawn");
  }
  if (kill_after.count() != 0) {
    std::this_thread::sleep_for(kill_after);
    ::kill(pid, SIGKILL);
  }
  ChildResult out;
  ::waitpid(pid, &out.status, 0);
  std::int64_t n;
  while (::read(fds[0], &n, sizeof n) == sizeof n) out.reported.push_back(n);
  ::close(fds[0]);
  return out;
}

// The reopened numbers must be 1..k with every reported number in them and
// at most one statement more (the one in flight). Every other reopen is
// closed cleanly (folding), the others dropped, so both kinds of container
// meet the next child.
void check_reopened(const fs::path& root, const ChildResult& child, std::int64_t& committed,
                    const std::string& what, bool close_cleanly) {
  ASSERT_FALSE(WIFEXITED(child.status) && WEXITSTATUS(child.status) != 0)
      << what << ": the child failed with status " << WEXITSTATUS(child.status);
  for (std::int64_t n : child.reported) {
    ASSERT_EQ(n, committed + 1) << what << ": reports out of order";
    committed = n;
  }
  auto db = open_container_graph(crash_container(root), crash_options());
  ASSERT_TRUE(db) << what << ": " << db.error().chain();
  auto numbers = numbers_in(db->graph);
  const auto k = static_cast<std::int64_t>(numbers.size());
  ASSERT_GE(k, committed) << what << ": a reported commit is missing";
  ASSERT_LE(k, committed + 1) << what << ": more than the statement in flight appeared";
  for (std::int64_t i = 0; i < k; ++i) {
    ASSERT_EQ(numbers[static_cast<std::size_t>(i)], i + 1) << what;
  }
  committed = k;  // the one in flight, if it made it, is now committed
  if (close_cleanly) {
    auto closed = db->container->close(db->graph, *db->recorder);
    ASSERT_TRUE(closed) << what << ": " << closed.error().chain();
  }
}

std::size_t iterations(std::size_t fallback) {
  const char* v = std::getenv("ZELK_CONTAINER_CRASH_ITERATIONS");
  return v ? std::strtoull(v, nullptr, 10) : fallback;
}

TEST(ContainerCrash, KilledAtRandomMomentsLosesNoReportedCommit) {
  if (zelk::build_info::kAddressSanitized || zelk::build_info::kThreadSanitized) {
    GTEST_SKIP() << "a sanitized child starts slower than the kill window";
  }
  TempDir dir(true);
  std::mt19937_64 rng(20240612);
  std::int64_t committed = 0;
  const std::size_t n = iterations(60);
  for (std::size_t i = 0; i < n; ++i) {
    const auto delay = std::chrono::microseconds(5000 + rng() % 40000);
    ChildResult child = run_child(dir.path(), delay);
    check_reopened(dir.path(), child, committed, "iteration " + std::to_string(i), i % 2 == 0);
    if (HasFatalFailure()) return;
  }
  // Enough work got through for the kills to have hit commits, checkpoints
  // and closes alike.
  EXPECT_GT(committed, static_cast<std::int64_t>(n));
  std::printf("%zu kills, %lld statements committed\n", n, static_cast<long long>(committed));
}

TEST(ContainerCrash, KilledBeforeEachFileOperation) {
  // Every file operation of the open and seven statements (two
  // checkpoints and a close and reopen among them) in turn; past the last
  // one the child ends by itself.
  for (std::size_t op = 1;; ++op) {
    TempDir dir(true);
    std::int64_t committed = 0;
    ChildResult child = run_child(dir.path(), std::chrono::microseconds(0), op);
    check_reopened(dir.path(), child, committed, "operation " + std::to_string(op), op % 2 == 0);
    if (HasFatalFailure()) return;
    if (WIFEXITED(child.status)) {
      std::printf("killed before each of %zu file operations\n", op - 1);
      EXPECT_EQ(committed, 7);
      EXPECT_GT(op, 40u);
      return;
    }
    ASSERT_TRUE(WIFSIGNALED(child.status) && WTERMSIG(child.status) == SIGKILL);
  }
}

}  // namespace
}  // namespace zelk::wal
