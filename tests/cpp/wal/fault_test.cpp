// Fault injection through the file-system seam: every file operation of a
// workload of commits, rotations, forces and checkpoints fails in turn (EIO,
// ENOSPC), or writes short. Each leaves a log that reopens with every
// acknowledged commit, whole, in order, and nothing that was not attempted;
// both after the handle is closed and as the disk stood at the failure (a
// crash right then).
#include <gtest/gtest.h>

#include <cerrno>

#include "fault_injector.hpp"
#include "log_harness.hpp"
#include "snapshot_adapter.hpp"
#include "store/graph/graph_test_util.hpp"
#include "wal/checkpoint/durable_open.hpp"

namespace zelk::wal {
namespace {

using namespace testing;

constexpr int kStatements = 8;

WalConfig wal_config(const fs::path& root) { return quiet_config(root / "wal", 200); }
SnapshotConfig snapshot_config(const fs::path& root) {
  return SnapshotConfig{root / "snapshots", 3, 1};
}

struct Outcome {
  int acked = 0;      // statements that fully succeeded
  int attempted = 0;  // statements started
};

// The workload: statements creating nodes n = 1, 2, ..., a force after
// every other one, a checkpoint every third; stops at the first failure.
// `at_failure` is called right after it, with the log still open.
template <class AtFailure>
Outcome workload(const fs::path& root, AtFailure at_failure) {
  Outcome run;
  auto db = open_durable_graph(wal_config(root), snapshot_config(root), codec_file_writer(), codec_file_loader());
  if (!db) {
    at_failure();
    return run;
  }
  for (int i = 1; i <= kStatements; ++i) {
    run.attempted = i;
    bool ok = db->recorder->arm().has_value();
    ok = ok && db->graph.try_create_node({"T"}, store::testing::props({{"n", i}})).has_value();
    ok = ok && db->recorder->commit_lsn().has_value();
    ok = ok && db->snapshots->observe_commit(db->graph, *db->recorder).has_value();
    ok = ok && (i % 2 != 0 || db->recorder->force_fsync().has_value());
    if (!ok) {
      at_failure();
      return run;
    }
    run.acked = i;
  }
  return run;
}

// The n values of a reopened database, in id order.
std::vector<std::int64_t> reopened_numbers(const fs::path& root) {
  auto db = open_durable_graph(wal_config(root), snapshot_config(root), codec_file_writer(), codec_file_loader());
  if (!db) {
    ADD_FAILURE() << "reopen failed: " << db.error().chain();
    return {};
  }
  std::vector<std::int64_t> out;
  for (auto [id, node] : db->graph.iter_nodes()) {
    const store::NodeRecord record = node.to_record();
    const auto* n = record.properties.get("n");
    out.push_back(n ? std::get<std::int64_t>(n->storage()) : -1);
  }
  return out;
}

void expect_acknowledged(const std::vector<std::int64_t>& numbers, const Outcome& run,
                         const std::string& what) {
  const int k = static_cast<int>(numbers.size());
  EXPECT_GE(k, run.acked) << what;
  EXPECT_LE(k, run.attempted) << what;
  for (int i = 0; i < k; ++i) EXPECT_EQ(numbers[static_cast<std::size_t>(i)], i + 1) << what;
}

void copy_tree(const fs::path& from, const fs::path& to) {
  fs::create_directories(to);
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
}

std::size_t clean_run_operations() {
  TempDir dir(true);
  ScriptedFaults count([](io::Op, std::string_view, std::size_t, std::size_t) { return io::Fault{}; });
  Outcome run = workload(dir.path(), [] {});
  EXPECT_EQ(run.acked, kStatements);
  return count.seen();
}

void fail_each_operation(int error, bool short_first) {
  const std::size_t total = clean_run_operations();
  ASSERT_GT(total, 50u);
  std::size_t failed_runs = 0;
  for (std::size_t k = 1; k <= total; ++k) {
    TempDir dir(true);
    TempDir crash(true);
    const std::string what = "operation " + std::to_string(k) + " errno " + std::to_string(error);
    Outcome run;
    {
      ScriptedFaults faults([&](io::Op op, std::string_view, std::size_t bytes, std::size_t seen) {
        if (short_first && seen == k && op == io::Op::Write && bytes > 1) {
          return io::Fault{0, bytes / 2};  // half reaches the file ...
        }
        if (seen == k + (short_first ? 1 : 0)) return io::Fault{error};  // ... then the failure
        return io::Fault{};
      });
      run = workload(dir.path(), [&] { copy_tree(dir.path(), crash.path()); });
    }
    if (run.acked == kStatements) continue;  // the fault hit nothing that mattered
    ++failed_runs;
    expect_acknowledged(reopened_numbers(dir.path()), run, what + " (closed)");
    expect_acknowledged(reopened_numbers(crash.path()), run, what + " (crashed)");
  }
  // Most operations are ones whose failure fails a statement.
  EXPECT_GT(failed_runs, total / 2);
  std::printf("%zu operations, %zu failed a statement\n", total, failed_runs);
}

TEST(WalFaults, EioAtEveryOperation) { fail_each_operation(EIO, false); }
TEST(WalFaults, EnospcAtEveryOperation) { fail_each_operation(ENOSPC, false); }
TEST(WalFaults, AShortWriteThenAFailureDuplicatesNothing) { fail_each_operation(ENOSPC, true); }

TEST(WalFaults, ShortWritesAreCompleted) {
  TempDir dir(true);
  Outcome run;
  {
    ScriptedFaults faults([](io::Op op, std::string_view, std::size_t, std::size_t) {
      return io::Fault{0, op == io::Op::Write ? std::size_t{7} : ~std::size_t{0}};
    });
    run = workload(dir.path(), [] { ADD_FAILURE() << "short writes failed a statement"; });
    EXPECT_GT(faults.injected(), 10u);
  }
  EXPECT_EQ(run.acked, kStatements);
  expect_acknowledged(reopened_numbers(dir.path()), run, "short writes");
}

// A commit whose write fails (a full disk) is reported failed and never
// becomes durable afterwards: not through the group flusher, not through
// the closing flush, not once the disk has room again. Whatever part of it
// reached the file is cut off, so the next commit leaves no stale tail.
// The same whether its events came as a list or from a source, when they
// were split over several batch records (all of which go), and when those
// were written to the file as they were encoded (the pieces written before
// the failure go too).
TEST(WalFaults, ACommitReportedAsFailedNeverBecomesDurable) {
  struct Case {
    const char* what;
    bool half_first;  // half of the write reaches the file before it fails
    bool commit_after;  // a later commit, once there is room again
    std::size_t written_first = 0;  // writes that succeed first (written as encoded)
  };
  const Case cases[] = {
      {"nothing written, closed", false, false},
      {"half written, closed", true, false},
      {"nothing written, then a commit", false, true},
      {"half written, then a commit", true, true},
      {"pieces written, closed", false, false, 3},
      {"pieces and a half written, then a commit", true, true, 3},
  };
  for (const Case& c : cases) {
    for (int road = 0; road < 6; ++road) {
      const bool from_source = road % 2 == 1;
      const bool split = road >= 2;
      const bool as_encoded = road >= 4;
      if (c.written_first > 0 && !as_encoded) continue;
      TempDir dir;
      WalConfig config = quiet_config(dir / "wal");
      std::vector<store::MutationEvent> failing = numbered(2);
      if (split) {
        config.batch_record_limit = 100;
        for (std::uint64_t i = 20; i < 40; ++i) failing.push_back(numbered(i).front());
        ASSERT_GT(batch_record_sizes(ListSource(failing), 100).value().size(), 3u);
      }
      if (as_encoded) config.encode_window_bytes = 64;
      std::uint64_t size_before = 0;
      {
        auto opened = open_ok(config);
        commit_ok(*opened.wal, numbered(1));
        size_before = fs::file_size(dir / "wal/0000000001.wal");
        {
          bool cut = false;
          std::size_t writes = 0;
          ScriptedFaults full([&](io::Op op, std::string_view path, std::size_t bytes, std::size_t) {
            if (op != io::Op::Write || !path.ends_with(".wal")) return io::Fault{};
            if (++writes <= c.written_first) return io::Fault{};
            if (c.half_first && !cut && bytes > 1) {
              cut = true;
              return io::Fault{0, bytes / 2};
            }
            return io::Fault{ENOSPC};
          });
          auto failed = from_source ? opened.wal->commit_tx_lsn_streamed(ListSource(failing))
                                    : opened.wal->commit_tx_lsn(failing);
          ASSERT_FALSE(failed) << c.what << road;
          EXPECT_EQ(failed.error().kind(), WalError::Kind::Io) << c.what << road;
          // The flusher's write of the same moment finds nothing to write.
          EXPECT_TRUE(opened.wal->flush_inner(true)) << c.what << road;
        }
        EXPECT_EQ(fs::file_size(dir / "wal/0000000001.wal"), size_before) << c.what << road;
        if (c.commit_after) commit_ok(*opened.wal, numbered(3));
        ASSERT_TRUE(opened.wal->close()) << c.what << road;
      }
      auto reopened = open_ok(config);
      const std::vector<std::uint64_t> expected =
          c.commit_after ? std::vector<std::uint64_t>{1, 3} : std::vector<std::uint64_t>{1};
      EXPECT_EQ(numbers_of(reopened.outcome.events), expected) << c.what << road;
      EXPECT_FALSE(reopened.outcome.torn_tail) << c.what << road;
    }
  }
}

}  // namespace
}  // namespace zelk::wal
