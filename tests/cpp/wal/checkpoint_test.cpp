// Managed snapshots: checkpoints every N commits, CURRENT, the Checkpoint
// record, truncation and pruning, failures and their retry, and reopening
// from the newest snapshot.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <functional>

#include <unistd.h>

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
using snapshot::SnapshotCompression;
using snapshot::SnapshotCredentials;
using snapshot::SnapshotOptions;

struct Db {
  WalConfig wal;
  SnapshotConfig snapshots;
  DurableGraph open;

  static std::optional<Db> make(const fs::path& root, std::optional<std::uint64_t> every,
                                std::uint64_t keep_old = 1, std::uint64_t target = 8388608,
                                SnapshotFileWriter writer = codec_file_writer(),
                                SnapshotFileLoader loader = codec_file_loader()) {
    Db db;
    db.wal = quiet_config(root / "wal", target);
    db.snapshots = SnapshotConfig{root / "snapshots", every, keep_old};
    auto opened = open_durable_graph(db.wal, db.snapshots, std::move(writer), std::move(loader));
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

std::vector<std::string> temporary_files(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().extension() == ".tmp") out.push_back(entry.path().filename().string());
  }
  return out;
}

// A checkpoint that fails at any step before its snapshot is in place
// leaves no temporary file behind (a partial snapshot would keep a full
// disk full), keeps the commit and the recorder healthy, and is tried again
// only after the configured number of commits.
TEST(WalCheckpoint, AFailedCheckpointRemovesItsFileAndWaitsBeforeRetrying) {
  struct Case {
    const char* what;
    io::Op op;
    int error;
  };
  const Case cases[] = {
      {"unwritable directory", io::Op::Create, EACCES},
      {"full disk", io::Op::Write, ENOSPC},
      {"failed force", io::Op::Sync, EIO},
      {"failed rename", io::Op::Rename, EIO},
  };
  for (const Case& c : cases) {
    TempDir dir;
    auto db = Db::make(dir.path(), 2);
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->create(1));
    {
      ScriptedFaults faults([&](io::Op op, std::string_view path, std::size_t, std::size_t) {
        return io::Fault{op == c.op && path.ends_with(".tmp") ? c.error : 0};
      });
      auto failed = db->create(2);
      ASSERT_FALSE(failed) << c.what;
      if (c.op == io::Op::Create) {
        EXPECT_EQ(failed.error().display(),
                  "open temp snapshot " + (dir / "snapshots/snapshot-00000000000000000006.lsnap.tmp").string());
        EXPECT_NE(failed.error().chain().find("Permission denied"), std::string::npos);
      }
    }
    EXPECT_EQ(temporary_files(dir / "snapshots"), std::vector<std::string>{}) << c.what;
    // The commit itself is in the log and the recorder is healthy; the
    // checkpoint waits two more commits.
    EXPECT_FALSE(db->open.recorder->poisoned_reason()) << c.what;
    EXPECT_EQ(db->open.snapshots->commits_since_checkpoint(), 0u) << c.what;
    auto waiting = db->create(3);
    ASSERT_TRUE(waiting) << c.what;
    EXPECT_FALSE(*waiting) << c.what;
    auto retried = db->create(4);
    ASSERT_TRUE(retried) << c.what;
    ASSERT_TRUE(*retried) << c.what;
    EXPECT_EQ((*retried)->lsn, Lsn(12)) << c.what;
    db.reset();
    auto again = Db::make(dir.path(), 2);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->open.graph.node_count(), 4u) << c.what;
  }
}

// Checkpoint files are written as they are encoded, straight into the
// file: plain and gzip files hold exactly the bytes encoding the graph in
// memory gives (an encrypted one differs by its fresh nonce), each loads
// back as the graph it was taken of, and reopening loads it from the file.
// The graph's body passes 1 MiB, so the file is written and read back in
// several pieces.
TEST(WalCheckpoint, CheckpointFilesHoldTheCodecsBytesAndLoadBack) {
  snapshot::SnapshotKey key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 7 + 1);
  const snapshot::PasswordParams fast{8, 1, 1};
  struct Case {
    const char* what;
    SnapshotOptions options;
  };
  const Case cases[] = {
      {"plain", {}},
      {"gzip", {SnapshotCompression::gzip(6), std::nullopt}},
      {"raw key", {SnapshotCompression::none(), SnapshotCredentials::raw_key("k1", key)}},
      {"password, gzip", {SnapshotCompression::gzip(1), SnapshotCredentials::with_password("pw", "secret", fast)}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::optional<SnapshotCredentials>& credentials = c.options.encryption;
    auto open = [&] {
      return Db::make(dir.path(), 2, 1, 8388608, codec_file_writer(c.options), codec_file_loader(credentials));
    };
    auto db = open();
    ASSERT_TRUE(db) << c.what;
    {
      // One statement of 4,000 nodes with varied values and relationships.
      ASSERT_TRUE(db->open.recorder->arm()) << c.what;
      std::vector<std::uint64_t> ids;
      for (int i = 0; i < 4000; ++i) {
        auto n = db->open.graph.try_create_node(
            {"Item", i % 3 == 0 ? "Odd" : "Even"},
            store::testing::props({{"i", i},
                                   {"name", "item " + std::to_string(i * 7919) + std::string(300, 'a' + i % 26)},
                                   {"w", i / 7.0},
                                   {"on", i % 2 == 0}}));
        ASSERT_TRUE(n) << c.what;
        ids.push_back(n->id);
      }
      for (std::size_t i = 0; i + 1 < ids.size(); i += 3) {
        ASSERT_TRUE(db->open.graph.create_relationship(ids[i], ids[i + 1], "NEXT",
                                                       store::testing::props({{"d", std::int64_t(i)}})))
            << c.what;
      }
      auto lsn = db->open.recorder->commit_lsn();
      ASSERT_TRUE(lsn && *lsn) << c.what;
      ASSERT_FALSE(db->open.snapshots->observe_commit(db->open.graph, *db->open.recorder).value()) << c.what;
    }
    auto taken = db->create(-1);
    ASSERT_TRUE(taken) << c.what << ": " << taken.error().chain();
    ASSERT_TRUE(*taken) << c.what;
    const CheckpointResult& result = **taken;
    const Bytes file = read_file(result.path);
    EXPECT_EQ(result.bytes, file.size()) << c.what;
    if (!c.options.encryption) {
      auto encoded = snapshot::encode_graph_snapshot(db->open.graph, result.lsn.value(), c.options);
      ASSERT_TRUE(encoded) << c.what;
      EXPECT_TRUE(file == encoded->bytes) << c.what;
      if (c.options.compression.kind == SnapshotCompression::Kind::None) {
        EXPECT_GT(file.size(), std::size_t{1} << 20) << c.what;
      }
    }
    const std::string before = store::testing::dump(db->open.graph);
    store::InMemoryGraph loaded;
    auto info = snapshot::load_snapshot_into(loaded, file, credentials);
    ASSERT_TRUE(info) << c.what << ": " << info.error().display();
    EXPECT_EQ(info->wal_lsn, result.lsn.value()) << c.what;
    EXPECT_EQ(info->encrypted, credentials.has_value()) << c.what;
    EXPECT_EQ(info->compression, c.options.compression) << c.what;
    EXPECT_EQ(store::testing::dump(loaded), before) << c.what;
    db.reset();

    auto again = open();
    ASSERT_TRUE(again) << c.what;
    EXPECT_EQ(again->open.snapshot_path, result.path) << c.what;
    EXPECT_EQ(again->open.snapshot_lsn, result.lsn) << c.what;
    EXPECT_EQ(store::testing::dump(again->open.graph), before) << c.what;
  }
}

// A checkpoint that fails after its file was begun removes the temporary
// file and leaves the previous snapshot, and CURRENT naming it, as they
// were; the database reopens from that snapshot and the log with every
// commit. The full disk is a real one under the codec's writes: the
// temporary name leads to /dev/full.
TEST(WalCheckpoint, ACheckpointFailingPartWayKeepsThePreviousSnapshot) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& tmp)> before;  // given the coming temporary file
    std::optional<io::Op> seam_op;                     // failed with EIO on the file `seam_suffix` ends
    const char* seam_suffix;
    bool writer_gives_up;  // the writer writes a little, then fails
    bool new_file_stays;   // the snapshot got its final name before the failure
  };
  const Case cases[] = {
      {"full disk under the encoder", [](const fs::path& tmp) { fs::create_symlink("/dev/full", tmp); },
       std::nullopt, "", false, false},
      {"encoder fails", nullptr, std::nullopt, "", true, false},
      {"failed force", nullptr, io::Op::Sync, ".lsnap.tmp", false, false},
      {"failed rename", nullptr, io::Op::Rename, ".lsnap.tmp", false, false},
      {"CURRENT not written", nullptr, io::Op::Write, "CURRENT.tmp", false, true},
  };
  for (const Case& c : cases) {
    TempDir dir;
    bool give_up = false;
    SnapshotFileWriter writer = [&, inner = codec_file_writer()](const store::InMemoryGraph& graph, Lsn lsn,
                                                                int fd) -> std::expected<void, util::AnyError> {
      if (!give_up) return inner(graph, lsn, fd);
      EXPECT_EQ(::write(fd, "partial", 7), 7);
      return std::unexpected(util::AnyError::msg("the encoder gave up"));
    };
    auto db = Db::make(dir.path(), 2, 1, 8388608, writer);
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->create(1));
    auto first = db->create(2);
    ASSERT_TRUE(first && *first) << c.what;
    const fs::path previous = (*first)->path;
    const Bytes previous_bytes = read_file(previous);
    const fs::path snaps = dir / "snapshots";
    const std::string current = read_text(snaps / "CURRENT");
    ASSERT_TRUE(db->create(3));
    // The checkpoint after the next commit covers up to its last lsn: the
    // marker took one after the first, and each commit takes as many as
    // the first ones did.
    const Lsn next(2 * (*first)->lsn.value() + 1);
    const fs::path tmp = snapshot_tmp_path(snaps / snapshot_file_name(next));
    if (c.before) c.before(tmp);
    give_up = c.writer_gives_up;
    std::expected<std::optional<CheckpointResult>, util::AnyError> failed;
    {
      ScriptedFaults faults([&](io::Op op, std::string_view path, std::size_t, std::size_t) {
        return io::Fault{c.seam_op && op == *c.seam_op && path.ends_with(c.seam_suffix) ? EIO : 0};
      });
      failed = db->create(4);
    }
    ASSERT_FALSE(failed) << c.what;
    if (c.before) {
      EXPECT_EQ(failed.error().display(),
                "WAL I/O error: write " + tmp.string() + ": No space left on device (os error 28)");
      EXPECT_NE(failed.error().downcast<WalError>(), nullptr);
    }
    if (c.writer_gives_up) {
      EXPECT_EQ(failed.error().display(), "encode managed snapshot failed");
      EXPECT_EQ(failed.error().chain(), "encode managed snapshot failed: the encoder gave up");
    }
    give_up = false;
    EXPECT_EQ(temporary_files(snaps), std::vector<std::string>{}) << c.what;
    EXPECT_FALSE(fs::is_symlink(tmp)) << c.what;
    EXPECT_EQ(read_text(snaps / "CURRENT"), current) << c.what;
    EXPECT_TRUE(read_file(previous) == previous_bytes) << c.what;
    EXPECT_EQ(fs::exists(snaps / snapshot_file_name(next)), c.new_file_stays) << c.what;
    EXPECT_FALSE(db->open.recorder->poisoned_reason()) << c.what;
    db.reset();
    auto again = Db::make(dir.path(), 2);
    ASSERT_TRUE(again) << c.what;
    EXPECT_EQ(again->open.snapshot_path, previous) << c.what;
    EXPECT_EQ(again->open.graph.node_count(), 4u) << c.what;
  }
}

// Opening reads the chosen snapshot from its file: a file that cannot be
// read is refused as the file's failure, one that holds no snapshot as the
// snapshot's; neither opens the log.
TEST(WalCheckpoint, ASnapshotFileThatDoesNotLoadRefusesTheOpen) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& file)> make;
    const char* context;  // the step named
    const char* cause;    // found in the chain
  };
  const Case cases[] = {
      {"a directory", [](const fs::path& f) { fs::create_directories(f / "inside"); }, "open snapshot ",
       "Is a directory"},
      {"an empty file", [](const fs::path& f) { write_file(f, {}); }, "load snapshot ", ""},
      {"no snapshot", [](const fs::path& f) { write_file(f, Bytes(4096, 'x')); }, "load snapshot ", ""},
  };
  for (const Case& c : cases) {
    TempDir dir;
    fs::create_directories(dir / "snapshots");
    const fs::path file = dir / "snapshots" / snapshot_file_name(Lsn(99));
    c.make(file);
    auto opened = open_durable_graph(quiet_config(dir / "wal"), SnapshotConfig{dir / "snapshots", 2, 1},
                                     codec_file_writer(), codec_file_loader());
    ASSERT_FALSE(opened) << c.what;
    EXPECT_EQ(opened.error().display(), c.context + file.string()) << c.what;
    if (std::string(c.context) == "open snapshot ") {
      ASSERT_NE(opened.error().downcast<WalError>(), nullptr) << c.what;
      EXPECT_NE(opened.error().chain().find("read " + file.string() + ": " + c.cause), std::string::npos)
          << opened.error().chain();
    } else {
      EXPECT_NE(opened.error().downcast<snapshot::SnapshotLoadError>(), nullptr) << c.what;
    }
    EXPECT_FALSE(fs::exists(dir / "wal")) << c.what;
  }
}

TEST(WalCheckpoint, LeftoverTemporaryFilesAreSweptAtOpen) {
  TempDir dir;
  fs::create_directories(dir / "snapshots");
  for (const char* name : {"snapshot-00000000000000000006.lsnap.tmp", "snapshot-7.lsnap.tmp", "CURRENT.tmp",
                           "notes.tmp", "snapshot-x.lsnap.tmp"}) {
    write_file(dir / "snapshots" / name, Bytes(1000, 7));
  }
  auto db = Db::make(dir.path(), 2);
  ASSERT_TRUE(db);
  auto left = temporary_files(dir / "snapshots");
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"notes.tmp", "snapshot-x.lsnap.tmp"}));
}

// A log whose start was removed by checkpoints opens only with a snapshot
// that covers everything before it; otherwise the open names the gap and
// the snapshot directory instead of serving part of the database.
TEST(WalCheckpoint, ALogWithoutTheSnapshotsThatCoverItsStartIsRefused) {
  TempDir dir;
  {
    // Segments of about one commit each; a checkpoint every second commit
    // removes the ones it covers.
    auto db = Db::make(dir.path(), 2, 5, 100);
    ASSERT_TRUE(db);
    for (int i = 1; i <= 8; ++i) ASSERT_TRUE(db->create(i)) << i;
  }
  ASSERT_FALSE(fs::exists(dir / "wal/0000000001.wal"));
  const std::string wal_dir = (dir / "wal").string();
  const std::string snaps = (dir / "snapshots").string();
  auto refused = [&](const std::optional<SnapshotConfig>& snapshots) {
    auto opened = open_durable_graph(quiet_config(dir / "wal", 100), snapshots, codec_file_writer(), codec_file_loader());
    if (opened) {
      ADD_FAILURE() << "opened with " << opened->graph.node_count() << " nodes";
      return std::string();
    }
    EXPECT_NE(opened.error().downcast<WalError>(), nullptr);
    return opened.error().display();
  };
  // Without the snapshot directory.
  const std::string without = refused(std::nullopt);
  EXPECT_TRUE(without.starts_with("WAL structure is malformed: the log in " + wal_dir + " starts at lsn "))
      << without;
  EXPECT_NE(without.find(" are in no loaded snapshot"), std::string::npos) << without;
  EXPECT_TRUE(without.ends_with("open it with the snapshot directory its checkpoints wrote (`snapshot_dir`)"))
      << without;
  // With it, but only the oldest snapshot left.
  auto files = snapshot_files(dir / "snapshots").value();
  std::sort(files.begin(), files.end());
  ASSERT_GE(files.size(), 2u);
  for (std::size_t i = 1; i < files.size(); ++i) fs::remove(files[i].second);
  fs::remove(dir / "snapshots/CURRENT");
  const std::string stale = refused(SnapshotConfig{dir / "snapshots", 2, 5});
  EXPECT_NE(stale.find("the snapshot " + files[0].second.string() + " covers lsn 1 to " +
                       files[0].first.display() + " only"),
            std::string::npos)
      << stale;
  EXPECT_TRUE(stale.ends_with("restore the newer snapshot files of the snapshot directory " + snaps)) << stale;
  // With it, emptied.
  fs::remove(files[0].second);
  const std::string none = refused(SnapshotConfig{dir / "snapshots", 2, 5});
  EXPECT_NE(none.find("the snapshot directory " + snaps + " holds no snapshot"), std::string::npos) << none;
  // The refusals changed nothing on disk: nothing was replayed or cut.
  EXPECT_FALSE(fs::exists(dir / "wal/0000000001.wal"));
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
