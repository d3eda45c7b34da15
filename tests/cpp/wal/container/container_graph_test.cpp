// A named database in a container: open, write, close, reopen; folding the
// graph into the container; checkpoints; recovery of a crashed run; and the
// refusals of an open.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "wal/container/archive_reader.hpp"
#include "wal/container/archive_writer.hpp"
#include "wal/container/container_test_util.hpp"
#include "sanitized.hpp"

namespace zelk::wal {
namespace {

using namespace testing;

// Runs `body` in a child process that ends without closing anything, as a
// crash would (the page cache survives, as it does when a process is
// killed).
void in_crashing_child(const std::function<void()>& body) {
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    body();
    std::_Exit(::testing::Test::HasFailure() ? 3 : 0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
}

std::vector<ArchiveFrameInfo> frames_of(const fs::path& container) {
  auto read = read_archive_frames(container);
  if (!read) {
    ADD_FAILURE() << read.error().display();
    return {};
  }
  return read->frames;
}

TEST(ContainerGraph, ANamedDatabaseKeepsItsWritesInOneFile) {
  TempDir dir;
  const fs::path path = container_path_for(dir.path(), "g");
  EXPECT_EQ(path, dir / "g.zelkdb");
  EXPECT_EQ(container_path_for(dir.path(), "a/b.zelkdb"), dir / "a/b.zelkdb");
  {
    auto db = open_graph_ok(path);
    EXPECT_FALSE(db.had_snapshot);
    EXPECT_FALSE(db.recovered_work_dir);
    // The first flush, at open, has the writer create the container.
    EXPECT_TRUE(eventually([&] { return fs::exists(path); }));
    for (std::int64_t i = 1; i <= 3; ++i) create_numbered(db, i);
    close_ok(db);
    EXPECT_TRUE(db.container->closed());
    // Later writes fail: the log is closed.
    ASSERT_TRUE(db.recorder->arm());
    ASSERT_TRUE(db.graph.try_create_node({"T"}, store::testing::props({{"n", 4}})));
    EXPECT_FALSE(db.recorder->commit_lsn());
  }
  EXPECT_EQ(entries_of(dir.path()), std::vector<std::string>{"g.zelkdb"});
  // The close folded the graph into a snapshot frame at the log's end; no
  // log frame is needed beside it.
  auto frames = frames_of(path);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].kind, kFrameKindSnapshot);

  auto db = open_graph_ok(path);
  EXPECT_TRUE(db.had_snapshot);
  EXPECT_EQ(db.snapshot_lsn, Lsn(9));
  EXPECT_EQ(numbers_in(db.graph), iota_numbers(1, 3));
  for (std::int64_t i = 4; i <= 5; ++i) create_numbered(db, i);
  close_ok(db);
  db = open_graph_ok(path);
  EXPECT_EQ(db.snapshot_lsn, Lsn(15));
  EXPECT_EQ(numbers_in(db.graph), iota_numbers(1, 5));
  close_ok(db);
}

TEST(ContainerGraph, AReopenWithoutWritesKeepsTheSnapshotFrameAsItIs) {
  TempDir dir;
  const fs::path path = dir / "g.zelkdb";
  auto db = open_graph_ok(path);
  create_numbered(db, 1);
  close_ok(db);
  const auto frames = frames_of(path);
  db = open_graph_ok(path);
  close_ok(db);
  // The same snapshot frame, and the fresh log's empty segment.
  auto after = frames_of(path);
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[0], frames[0]);
  EXPECT_EQ(after[1].name, "0000000001.wal");
  EXPECT_EQ(after[1].body_length, kSegmentHeaderSize);
  db = open_graph_ok(path);
  EXPECT_EQ(numbers_in(db.graph), iota_numbers(1, 1));
}

TEST(ContainerGraph, WithoutFoldingTheContainerCarriesTheLog) {
  TempDir dir;
  const fs::path path = dir / "g.zelkdb";
  ContainerOptions options = codec_options();
  options.fold_on_close = false;
  options.encoder = nullptr;
  auto db = open_graph_ok(path, options);
  for (std::int64_t i = 1; i <= 4; ++i) create_numbered(db, i);
  close_ok(db);
  auto frames = frames_of(path);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].kind, kFrameKindWal);
  EXPECT_TRUE(frames[0].compressed);
  db = open_graph_ok(path, options);
  EXPECT_FALSE(db.had_snapshot);
  EXPECT_EQ(numbers_in(db.graph), iota_numbers(1, 4));
}

// A checkpoint every third commit and a segment per transaction.
ContainerOptions checkpointing_options() {
  ContainerOptions options = codec_options();
  options.checkpoint_every_commits = 3;
  options.segment_target_bytes = 100;
  return options;
}

TEST(ContainerGraph, CheckpointsFoldTheGraphAndCutTheLog) {
  TempDir dir(true);
  const fs::path path = dir / "g.zelkdb";
  const ContainerOptions options = checkpointing_options();
  auto db = open_graph_ok(path, options);
  for (std::int64_t i = 1; i <= 7; ++i) {
    create_numbered(db, i);
    auto checkpoint = db.container->observe_commit(db.graph, *db.recorder);
    ASSERT_TRUE(checkpoint) << checkpoint.error().chain();
    EXPECT_EQ(checkpoint->has_value(), i % 3 == 0) << i;
    if (*checkpoint) {
      EXPECT_EQ(**checkpoint, Lsn(static_cast<std::uint64_t>(3 * i)));
    }
  }
  EXPECT_EQ(db.container->commits_since_checkpoint(), 1u);
  EXPECT_EQ(db.container->archive()->snapshot_bound(), Lsn(18));
  // The log keeps only the segments after the snapshot (and the one before
  // the active segment).
  EXPECT_LE(entries_of(db.container->archive()->work_dir()).size(), 4u);
  auto frames = frames_of(path);
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames[0].kind, kFrameKindSnapshot);
  EXPECT_LE(frames.size(), 3u);

  // Dropped without a close: the writer writes the container once more,
  // with the log after the folded snapshot.
  db = ContainerGraph();
  auto reopened = open_graph_ok(path, options);
  EXPECT_EQ(numbers_in(reopened.graph), iota_numbers(1, 7));
  EXPECT_EQ(reopened.snapshot_lsn, Lsn(18));
}

// A container whose log was cut by checkpoints but that lost its snapshot
// frame is refused, naming the gap, instead of opening with part of it.
TEST(ContainerGraph, ALogCutByCheckpointsWithoutItsSnapshotFrameIsRefused) {
  TempDir dir(true);
  const fs::path path = dir / "g.zelkdb";
  const ContainerOptions options = checkpointing_options();
  {
    auto db = open_graph_ok(path, options);
    for (std::int64_t i = 1; i <= 7; ++i) {
      create_numbered(db, i);
      ASSERT_TRUE(db.container->observe_commit(db.graph, *db.recorder));
    }
    // Dropped without a close: the container keeps the log after the
    // folded snapshot.
  }
  // The same container with its log frames alone.
  const fs::path frames = dir / "frames";
  fs::create_directories(frames);
  ASSERT_TRUE(read_archive_frames(path, frames));
  ASSERT_TRUE(write_archive_atomic(path, frames, kDefaultContainerSizeLimit, std::nullopt));
  // The work directory the dropped handle left is the newest state of the
  // log: it does not reach back to the start either, and is named.
  const fs::path work = dir / "g.zelkdb.wal";
  ASSERT_TRUE(fs::is_directory(work));
  auto refused = open_container_graph(path, options);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display().rfind("WAL structure is malformed: database container " + path.string() +
                                                " cannot be opened: its work directory " + work.string() +
                                                " holds the newest state of its log and is incomplete: its first "
                                                "segment starts at lsn ",
                                            0),
            0u)
      << refused.error().display();
  ASSERT_TRUE(fs::is_directory(work));
  // Without it, the container's log frames are the log.
  fs::remove_all(work);
  refused = open_container_graph(path, options);
  ASSERT_FALSE(refused);
  const std::string text = refused.error().display();
  EXPECT_TRUE(text.starts_with("WAL structure is malformed: database container " + path.string() +
                               ": its log starts at lsn "))
      << text;
  EXPECT_TRUE(text.ends_with(" are in no snapshot frame")) << text;
  EXPECT_NE(text.find(", and lsn 1 to "), std::string::npos) << text;
}

TEST(ContainerGraph, ACrashedRunIsRecoveredFromItsWorkDirectory) {
  if (zelk::build_info::kThreadSanitized) GTEST_SKIP() << zelk::build_info::kForkBeyondThreadSanitizer;
  TempDir dir;
  const fs::path path = dir / "g.zelkdb";
  {
    auto db = open_graph_ok(path);
    create_numbered(db, 1);
    close_ok(db);
  }
  in_crashing_child([&] {
    auto db = open_graph_ok(path);
    for (std::int64_t i = 2; i <= 5; ++i) create_numbered(db, i);
  });
  EXPECT_TRUE(fs::exists(dir / "g.zelkdb.wal"));
  auto db = open_graph_ok(path);
  EXPECT_TRUE(db.recovered_work_dir);
  EXPECT_EQ(numbers_in(db.graph), iota_numbers(1, 5));
  create_numbered(db, 6);
  close_ok(db);
  EXPECT_EQ(entries_of(dir.path()), std::vector<std::string>{"g.zelkdb"});
  db = open_graph_ok(path);
  EXPECT_FALSE(db.recovered_work_dir);
  EXPECT_EQ(numbers_in(db.graph), iota_numbers(1, 6));
}

TEST(ContainerGraph, ASecondOpenIsRefusedAtOnce) {
  TempDir dir;
  const fs::path path = dir / "g.zelkdb";
  auto db = open_graph_ok(path);
  create_numbered(db, 1);
  const WalError second = open_graph_error(path);
  EXPECT_EQ(second.kind(), WalError::Kind::AlreadyOpen);
  EXPECT_EQ(second.text(), path.string());
  // The refused open disturbed nothing.
  create_numbered(db, 2);
  close_ok(db);
  db = open_graph_ok(path);
  EXPECT_EQ(numbers_in(db.graph), iota_numbers(1, 2));
}

TEST(ContainerGraph, ASnapshotFrameThatDoesNotLoadRefusesTheOpenForGood) {
  // Going on without the snapshot would lose it at the next rewrite: the
  // open is refused, naming the container, and the container is never
  // rewritten.
  TempDir dir;
  const fs::path path = dir / "g.zelkdb";
  Bytes snapshot;
  {
    auto db = open_graph_ok(path);
    create_numbered(db, 1);
    close_ok(db);
    auto read = read_archive_frames(path);
    ASSERT_TRUE(read);
    snapshot = *read->snapshot;
  }
  snapshot[snapshot.size() / 2] ^= 0x55;  // its checksum no longer matches
  write_file(path, concat_bytes({container_header_bytes(), frame_bytes(kFrameKindSnapshot, kSnapshotFrameName, snapshot)}));
  const Bytes damaged = read_file(path);
  for (int attempt = 0; attempt < 2; ++attempt) {
    const WalError e = open_graph_error(path);
    EXPECT_TRUE(e.display().starts_with("WAL structure is malformed: database container " + path.string() +
                                        " holds a snapshot frame that could not be loaded: "))
        << e.display();
    EXPECT_EQ(read_file(path), damaged);
    EXPECT_EQ(entries_of(dir.path()), std::vector<std::string>{"g.zelkdb"});
  }
  // Beside a crashed run's log as well; the log stays for a later open.
  fs::create_directories(dir / "g.zelkdb.wal");
  {
    auto log = Wal::open(WalConfig{dir / "g.zelkdb.wal", 8388608, 3600000}, Lsn(3));
    ASSERT_TRUE(log);
  }
  EXPECT_FALSE(open_container_graph(path, codec_options()));
  EXPECT_EQ(read_file(path), damaged);
  EXPECT_TRUE(fs::exists(dir / "g.zelkdb.wal/0000000001.wal"));

  ContainerOptions no_loader = codec_options();
  no_loader.loader = nullptr;
  fs::remove_all(dir / "g.zelkdb.wal");
  EXPECT_TRUE(open_graph_error(path, no_loader).display().ends_with("no snapshot loader was given"));
}

TEST(ContainerGraph, AHeaderOnlyContainerIsRefusedWithTheExactMessage) {
  TempDir dir;
  const fs::path path = dir / "g.zelkdb";
  write_file(path, container_header_bytes());
  EXPECT_EQ(open_graph_error(path).display(),
            "WAL structure is malformed: database container does not contain snapshot or WAL frames");
  EXPECT_EQ(entries_of(dir.path()), std::vector<std::string>{"g.zelkdb"});
  EXPECT_EQ(read_file(path), container_header_bytes());
}

TEST(ContainerGraph, APoisonedDatabaseClosesWithoutFoldingItsGraph) {
  // After a failure left the graph ahead of the log, the log is the truth:
  // the close writes the log's frames, not the graph.
  TempDir dir;
  const fs::path path = dir / "g.zelkdb";
  auto db = open_graph_ok(path);
  create_numbered(db, 1);
  // A statement changes the live graph, then the database gives up on it.
  ASSERT_TRUE(db.recorder->arm());
  ASSERT_TRUE(db.graph.try_create_node({"T"}, store::testing::props({{"n", 99}})));
  db.recorder->state_lock()->poison = "statement failed after changing the live graph";
  close_ok(db);
  auto frames = frames_of(path);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].kind, kFrameKindWal);
  db = open_graph_ok(path);
  EXPECT_EQ(numbers_in(db.graph), iota_numbers(1, 1));
}

TEST(ContainerGraph, AFailedFoldAtCloseStillWritesTheLog) {
  TempDir dir;
  const fs::path path = dir / "g.zelkdb";
  ContainerOptions options = codec_options();
  options.encoder = [](const store::InMemoryGraph&, Lsn) -> std::expected<std::vector<std::uint8_t>, util::AnyError> {
    return std::unexpected(util::AnyError::msg("encoder refused"));
  };
  auto db = open_graph_ok(path, options);
  create_numbered(db, 1);
  auto checkpoint = db.container->checkpoint(db.graph, *db.recorder);
  ASSERT_FALSE(checkpoint);
  EXPECT_EQ(checkpoint.error().chain(), "encode database container snapshot failed: encoder refused");
  create_numbered(db, 2);  // the log is still healthy
  auto closed = db.container->close(db.graph, *db.recorder);
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().chain(),
            "the database container was written without a new snapshot: encode database container snapshot "
            "failed: encoder refused");
  EXPECT_EQ(entries_of(dir.path()), std::vector<std::string>{"g.zelkdb"});
  db = open_graph_ok(path);
  EXPECT_EQ(numbers_in(db.graph), iota_numbers(1, 2));
}

}  // namespace
}  // namespace zelk::wal
