// Managed snapshots: checkpoints every N commits, CURRENT, the Checkpoint
// record, truncation and pruning, failures and their retry, and reopening
// from the newest snapshot.
#include <gtest/gtest.h>

#include <cerrno>

#include "fault_injector.hpp"
#include "log_harness.hpp"
#include "snapshot_adapter.hpp"
#include "store/graph/graph_test_util.hpp"
#include "wal/checkpoint/durable_open.hpp"
#include "wal/checkpoint/snapshot_files.hpp"

namespace zelk::wal {
namespace {

using namespace testing;
using store::PropertyValue;

struct Db {
  WalConfig wal;
  SnapshotConfig snapshots;
  DurableGraph open;

  static std::optional<Db> make(const fs::path& root, std::optional<std::uint64_t> every,
                                std::uint64_t keep_old = 1, std::uint64_t target = 8388608) {
    Db db;
    db.wal = quiet_config(root / "wal", target);
    db.snapshots = SnapshotConfig{root / "snapshots", every, keep_old};
    auto opened = open_durable_graph(db.wal, db.snapshots, codec_encoder(), codec_loader());
    if (!opened) {
      ADD_FAILURE() << opened.error().chain();
      return std::nullopt;
    }
    db.open = std::move(*opened);
    return db;
  }

  // One autocommitted statement creating a node with n = i; answers the
  // checkpoint's outcome.
  std::expected<std::optional<CheckpointResult>, util::AnyError> create(std::int64_t i) {
    if (!open.recorder->arm()) ADD_FAILURE() << "arm";
    auto n = open.graph.try_create_node({"T"}, store::testing::props({{"n", i}}));
    if (!n) ADD_FAILURE() << "create";
    auto lsn = open.recorder->commit_lsn();
    if (!lsn || !*lsn) ADD_FAILURE() << "commit";
    return open.snapshots->observe_commit(open.graph, *open.recorder);
  }
};

std::string read_text(const fs::path& p) {
  auto b = read_file(p);
  return std::string(b.begin(), b.end());
}

TEST(WalCheckpoint, EveryThirdCommitWritesASnapshot) {
  TempDir dir;
  auto db = Db::make(dir.path(), 3);
  ASSERT_TRUE(db);
  EXPECT_FALSE(db->create(1).value());
  EXPECT_FALSE(db->create(2).value());
  EXPECT_EQ(db->open.snapshots->commits_since_checkpoint(), 2u);
  auto third = db->create(3);
  ASSERT_TRUE(third) << third.error().chain();
  ASSERT_TRUE(*third);
  EXPECT_EQ((*third)->lsn, Lsn(9));
  const std::string name = "snapshot-00000000000000000009.lsnap";
  EXPECT_EQ((*third)->path, dir / "snapshots" / name);
  EXPECT_TRUE(fs::exists(dir / "snapshots" / name));
  EXPECT_EQ(read_text(dir / "snapshots/CURRENT"), name + "\n");
  EXPECT_FALSE(fs::exists(dir / "snapshots" / (name + ".tmp")));
  EXPECT_FALSE(fs::exists(dir / "snapshots/CURRENT.tmp"));
  EXPECT_EQ(db->open.snapshots->commits_since_checkpoint(), 0u);
  EXPECT_EQ(db->open.wal->next_lsn(), Lsn(11));  // the marker took 10
  db.reset();

  // The log holds the Checkpoint record (lsn 10, tx 9).
  auto log = open_ok(quiet_config(dir / "wal"));
  EXPECT_EQ(log.outcome.checkpoint, Lsn(9));
  EXPECT_EQ(log.outcome.highest_lsn, Lsn(10));
}

TEST(WalCheckpoint, ReopeningStartsFromTheNewestSnapshot) {
  TempDir dir;
  std::string before;
  {
    auto db = Db::make(dir.path(), 3, 1, 100);
    ASSERT_TRUE(db);
    for (int i = 1; i <= 7; ++i) ASSERT_TRUE(db->create(i)) << i;
    before = store::testing::dump(db->open.graph);
    // Truncated at the checkpoint of commit 6 (lsn 19, after the first
    // checkpoint's marker took 10): only the segments
    // from the one before the active segment are left.
    EXPECT_FALSE(fs::exists(dir / "wal/0000000001.wal"));
  }
  auto db = Db::make(dir.path(), 3, 1, 100);
  ASSERT_TRUE(db);
  EXPECT_EQ(db->open.snapshot_lsn, Lsn(19));
  EXPECT_EQ(store::testing::dump(db->open.graph), before);
  // Commits go on after the reopen with fresh ids and lsns.
  ASSERT_TRUE(db->create(8));
  EXPECT_EQ(db->open.graph.node_count(), 8u);
}

TEST(WalCheckpoint, KeepOldKeepsTheNewestEarlierSnapshots) {
  TempDir dir;
  fs::create_directories(dir / "snapshots");
  for (const char* old : {"snapshot-1.lsnap", "snapshot-2.lsnap"}) {
    write_file(dir / "snapshots" / old, {1});
  }
  write_file(dir / "snapshots/notes.txt", {1});
  // Three earlier snapshots (lsn 0, 1, 2); CURRENT names the real one.
  {
    store::InMemoryGraph empty;
    auto bytes = codec_encoder()(empty, Lsn(0));
    ASSERT_TRUE(bytes);
    write_file(dir / "snapshots/snapshot-00000000000000000000.lsnap", *bytes);
    write_file(dir / "snapshots/CURRENT", Bytes{'s', 'n', 'a', 'p', 's', 'h', 'o', 't', '-', '0', '0', '0', '0', '0', '0', '0', '0',
                                                 '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '.', 'l', 's', 'n', 'a', 'p', '\n'});
  }
  auto db = Db::make(dir.path(), 1, 1);
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->create(1).value());
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir / "snapshots")) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"CURRENT", "notes.txt", "snapshot-00000000000000000003.lsnap",
                                             "snapshot-2.lsnap"}));
}

TEST(WalCheckpoint, SnapshotFileNames) {
  EXPECT_EQ(snapshot_file_name(Lsn(123)), "snapshot-00000000000000000123.lsnap");
  EXPECT_EQ(parse_snapshot_file_name("snapshot-5.lsnap"), Lsn(5));
  EXPECT_EQ(parse_snapshot_file_name("snapshot-+5.lsnap"), Lsn(5));
  for (const char* bad : {"snapshot-.lsnap", "snapshot-x.lsnap", "snap-5.lsnap", "snapshot-5.lsnap.tmp",
                          "snapshot-99999999999999999999.lsnap"}) {
    EXPECT_EQ(parse_snapshot_file_name(bad), std::nullopt) << bad;
  }
  EXPECT_EQ(snapshot_tmp_path("/a/b.lsnap"), fs::path("/a/b.lsnap.tmp"));
}

TEST(WalCheckpoint, ChoosingTheSnapshotToLoad) {
  TempDir dir;
  EXPECT_EQ(choose_snapshot(dir.path()).value(), std::nullopt);
  for (const char* name : {"snapshot-7.lsnap", "snapshot-00000000000000000012.lsnap", "notes.txt"}) {
    write_file(dir / name, {1});
  }
  const auto newest = dir / "snapshot-00000000000000000012.lsnap";
  EXPECT_EQ(choose_snapshot(dir.path()).value(), newest);  // no CURRENT
  write_file(dir / "CURRENT", {'s', 'n', 'a', 'p', 's', 'h', 'o', 't', '-', '7', '.', 'l', 's', 'n', 'a', 'p', '\n'});
  EXPECT_EQ(choose_snapshot(dir.path()).value(), dir / "snapshot-7.lsnap");
  // A name that is not a snapshot file, or a file that is gone: the newest.
  write_file(dir / "CURRENT", {'n', 'o', 't', 'e', 's', '.', 't', 'x', 't'});
  EXPECT_EQ(choose_snapshot(dir.path()).value(), newest);
  fs::remove(dir / "snapshot-7.lsnap");
  write_file(dir / "CURRENT", {'s', 'n', 'a', 'p', 's', 'h', 'o', 't', '-', '7', '.', 'l', 's', 'n', 'a', 'p'});
  EXPECT_EQ(choose_snapshot(dir.path()).value(), newest);
}

TEST(WalCheckpoint, AFailedCheckpointIsReportedAndRetried) {
  TempDir dir;
  auto db = Db::make(dir.path(), 2);
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->create(1));
  {
    ScriptedFaults faults([](io::Op op, std::string_view path, std::size_t, std::size_t) {
      return io::Fault{op == io::Op::Create && path.ends_with(".tmp") ? EACCES : 0};
    });
    auto failed = db->create(2);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().display(),
              "open temp snapshot " + (dir / "snapshots/snapshot-00000000000000000006.lsnap.tmp").string());
    EXPECT_NE(failed.error().chain().find("Permission denied"), std::string::npos);
  }
  // The commit itself is in the log and the recorder is healthy; the next
  // commit tries the checkpoint again.
  EXPECT_FALSE(db->open.recorder->poisoned_reason());
  EXPECT_EQ(db->open.snapshots->commits_since_checkpoint(), 2u);
  auto retried = db->create(3);
  ASSERT_TRUE(retried);
  ASSERT_TRUE(*retried);
  EXPECT_EQ((*retried)->lsn, Lsn(9));
  db.reset();
  auto again = Db::make(dir.path(), 2);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->open.graph.node_count(), 3u);
}

TEST(WalCheckpoint, NoCountNoCheckpoint) {
  TempDir dir;
  auto db = Db::make(dir.path(), std::nullopt);
  ASSERT_TRUE(db);
  for (int i = 1; i <= 10; ++i) EXPECT_FALSE(db->create(i).value());
  EXPECT_TRUE(snapshot_files(dir / "snapshots").value().empty());
}

TEST(WalCheckpoint, ASnapshotWhoseLogWasLostKeepsNewCommits) {
  TempDir dir;
  {
    auto db = Db::make(dir.path(), 1);
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->create(1).value());
  }
  fs::remove_all(dir / "wal");
  {
    auto db = Db::make(dir.path(), std::nullopt);
    ASSERT_TRUE(db);
    EXPECT_EQ(db->open.graph.node_count(), 1u);
    ASSERT_TRUE(db->create(2));
  }
  auto db = Db::make(dir.path(), std::nullopt);
  ASSERT_TRUE(db);
  EXPECT_EQ(db->open.graph.node_count(), 2u);
}

}  // namespace
}  // namespace zelk::wal
