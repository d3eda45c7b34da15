// The live container: its lock, the sweep of leftovers, which copy of the
// log an open trusts, the writer thread, the mirror calls and the close.
#include <gtest/gtest.h>

#include <atomic>
#include <map>

#include "wal/container/archive_reader.hpp"
#include "wal/container/archive_writer.hpp"
#include "wal/container/container_test_util.hpp"
#include "wal/container/wal_archive.hpp"
#include "wal/io/fault.hpp"
#include "wal/log_harness.hpp"

namespace zelk::wal {
namespace {

using namespace testing;

// A log in `dir` with one transaction per number, numbered from past
// `bound`; closed again.
void make_log(const fs::path& dir, std::uint64_t transactions, Lsn bound = Lsn(0),
              std::uint64_t target = 8388608) {
  // The default target keeps a small log in one segment; with a target of 100 each transaction of
  // these tests gets a segment of its own, and each takes three lsns, so segment 2 starts at lsn
  // 4.
  auto opened = open_ok(quiet_config(dir, target), bound);
  for (std::uint64_t i = 1; i <= transactions; ++i) commit_ok(*opened.wal, numbered(i));
  ASSERT_TRUE(opened.wal->close());
}

// The numbers committed in a log directory, as recovery sees them.
std::vector<std::uint64_t> log_numbers(const fs::path& dir, Lsn bound = Lsn(0)) {
  // Opening runs recovery with the caller's bound, and that bound has to fit the directory: a log
  // that follows a snapshot is opened with the snapshot's bound.
  auto opened = open_ok(quiet_config(dir), bound);
  return numbers_of(opened.outcome.events);
}

std::vector<std::uint64_t> seq(std::uint64_t from, std::uint64_t to) {
  std::vector<std::uint64_t> out;
  // Both ends are included: seq(3, 6) gives 3, 4, 5, 6, and a start above the end gives an empty
  // list.
  for (std::uint64_t i = from; i <= to; ++i) out.push_back(i);
  return out;
}

std::shared_ptr<WalArchive> open_archive_ok(const fs::path& container,
                                            std::uint64_t limit = kDefaultContainerSizeLimit) {
  auto opened = WalArchive::open(container, limit);
  if (!opened) {
    ADD_FAILURE() << opened.error().display();
    // ADD_FAILURE does not leave the function and there is no archive to return, so the throw ends
    // the test here.
    throw std::runtime_error(opened.error().display());
  }
  return *opened;
}

// Writes a container from the log files of `work` and an optional snapshot.
void pack(const fs::path& container, const fs::path& work, std::optional<Bytes> snapshot = std::nullopt) {
  std::optional<std::span<const std::uint8_t>> span;
  if (snapshot) span = *snapshot;
  auto written = write_archive_atomic(container, work, kDefaultContainerSizeLimit, span);
  ASSERT_TRUE(written) << written.error().display();
}

struct Layout {
  fs::path container;
  fs::path work;
  fs::path lock;
};

Layout layout(const TempDir& dir) {
  // Only paths are worked out; nothing is created. The two checks tie the names used by the tests
  // to those the container code derives from the container's path.
  Layout l{dir / "g.zelkdb", dir / "g.zelkdb.wal", dir / "g.zelkdb.lock"};
  EXPECT_EQ(container_work_dir(l.container), l.work);
  EXPECT_EQ(container_lock_path(l.container), l.lock);
  return l;
}

// The snapshot body found at open, read whole from where it lies; nothing
// for none.
std::optional<Bytes> opened_body(WalArchive& archive) {
  // The body can be taken once per archive, so a second call for the same archive gives nothing
  // even if the container has a snapshot.
  auto body = archive.take_opened_snapshot();
  if (!body) return std::nullopt;
  Bytes out(static_cast<std::size_t>(body->size()));
  if (auto r = body->read(0, out); !r) ADD_FAILURE() << r.error().display();
  return out;
}

TEST(ContainerArchive, ASnapshotBodyIsReadWhereItLiesInAnyOrder) {
  TempDir dir;
  const Layout l = layout(dir);
  // Compressible, and longer than one piece of stored input.
  Bytes snapshot(5u << 20);
  // The value depends on the index, so a read from a nearby wrong place shows, and the pattern
  // repeats after 524288 bytes, so there is something to compress.
  for (std::size_t i = 0; i < snapshot.size(); ++i) snapshot[i] = static_cast<std::uint8_t>((i * 7919) >> 11);
  const Bytes frame = frame_bytes(kFrameKindSnapshot, kSnapshotFrameName, snapshot);
  // Makes sure the frame really is stored compressed; otherwise the reads below would not show
  // that places in the body are found through decompression.
  ASSERT_LT(frame.size(), snapshot.size());
  write_file(l.container, concat_bytes({container_header_bytes(), frame}));
  auto archive = open_archive_ok(l.container);
  auto body = archive->take_opened_snapshot();
  ASSERT_TRUE(body);
  ASSERT_EQ(body->size(), snapshot.size());
  EXPECT_FALSE(archive->take_opened_snapshot());
  // In order, skipping forward, and back to an earlier place.
  for (const auto& [at, n] : std::vector<std::pair<std::size_t, std::size_t>>{
           {0, 100}, {100, 3u << 20}, {(4u << 20) + 5, 1000}, {17, 70000}, {snapshot.size() - 1, 1}}) {
    // The second read goes on where the first ended, the third skips ahead from about 3 MiB to
    // just past 4 MiB, and the fourth goes back to byte 17, which a reader that can only move
    // forward could not serve.
    Bytes piece(n);
    ASSERT_TRUE(body->read(at, piece)) << at;
    EXPECT_TRUE(std::equal(piece.begin(), piece.end(), snapshot.begin() + static_cast<std::ptrdiff_t>(at))) << at;
  }
  Bytes past(2);
  // One byte is left at that place and two are asked for: the read is refused, not cut short.
  EXPECT_FALSE(body->read(snapshot.size() - 1, past));
}

TEST(ContainerArchive, ANewContainerAppearsAfterTheFirstFlushAndCloseLeavesOnlyIt) {
  TempDir dir;
  const Layout l = layout(dir);
  auto archive = open_archive_ok(l.container);
  EXPECT_FALSE(archive->container_existed());
  EXPECT_FALSE(archive->take_opened_snapshot());
  // value() takes out a successful result whose content is an empty optional: having no snapshot
  // is not an error.
  EXPECT_FALSE(archive->snapshot_bytes().value());
  EXPECT_TRUE(fs::exists(l.lock));
  // The calls have an order: open the archive, prepare the work directory, open the log in it, and
  // hand the log to start. Preparing comes before the log because it decides which files the log
  // finds there.
  ASSERT_TRUE(archive->prepare_work_dir(Lsn(0)));
  EXPECT_TRUE(fs::is_directory(l.work));
  EXPECT_FALSE(archive->work_dir_kept());

  auto log = open_ok(quiet_config(l.work));
  archive->start(log.wal);
  commit_ok(*log.wal, numbered(1));
  // persist only asks for a rewrite and returns; the file appears later from the writer, which is
  // why the next check is negative and the one after it polls.
  ASSERT_TRUE(archive->persist(l.work));
  EXPECT_FALSE(fs::exists(l.container));  // the writer waits about a second
  EXPECT_TRUE(eventually([&] { return fs::exists(l.container); }));

  // A second open of the same container fails at once.
  auto second = WalArchive::open(l.container, kDefaultContainerSizeLimit);
  // The first handle is still open and holds the lock; the error names the container rather than
  // the lock file.
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().display(),
            "database directory is locked by another process or live handle: " + l.container.string());

  commit_ok(*log.wal, numbered(2));
  // The log is closed before the archive so that the last rewrite copies segment files that hold
  // commit 2 and no longer change.
  ASSERT_TRUE(log.wal->close());
  ASSERT_TRUE(archive->close(std::nullopt, true));
  // The work directory and the lock file are gone: after a good close the container is the whole
  // database.
  EXPECT_EQ(entries_of(dir.path()), std::vector<std::string>{"g.zelkdb"});
  // Closed: the mirror refuses, and a second close does nothing.
  EXPECT_FALSE(archive->persist(l.work));
  EXPECT_TRUE(archive->close(std::nullopt, true));

  // The container holds every segment; unpacked, it is the whole log.
  archive = open_archive_ok(l.container);
  ASSERT_TRUE(archive->prepare_work_dir(Lsn(0)));
  EXPECT_EQ(log_numbers(l.work), (std::vector<std::uint64_t>{1, 2}));
}

TEST(ContainerArchive, AForcedRewriteHappensBeforeItReturns) {
  TempDir dir;
  const Layout l = layout(dir);
  auto archive = open_archive_ok(l.container);
  ASSERT_TRUE(archive->prepare_work_dir(Lsn(0)));
  auto log = open_ok(quiet_config(l.work));
  archive->start(log.wal);
  commit_ok(*log.wal, numbered(1));
  ASSERT_TRUE(log.wal->flush_inner(true));
  ASSERT_TRUE(archive->persist_force(l.work));
  // Read at once, with no polling as after persist: the forced call has to have written the file
  // already. The one frame is the log's single segment, as there is no snapshot.
  auto read = read_archive_frames(l.container);
  ASSERT_TRUE(read) << read.error().display();
  EXPECT_EQ(read->frames.size(), 1u);

  auto wrong = archive->persist(dir / "elsewhere");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().display(),
            "WAL structure is malformed: container mirror received unexpected WAL dir: " +
                (dir / "elsewhere").string());
  EXPECT_FALSE(archive->persist_force(dir / "elsewhere"));
}

TEST(ContainerArchive, ACrashedRunsWorkDirectoryIsUsedAsItStands) {
  TempDir dir;
  const Layout l = layout(dir);
  // The container holds an older state of the log than the work directory.
  make_log(l.work, 2);
  pack(l.container, l.work);
  make_log(l.work, 3);  // appends 3 more (numbers 1..3 again, lsns 7..15)
  const Bytes container = read_file(l.container);
  const auto files = entries_of(l.work);

  auto archive = open_archive_ok(l.container);
  ASSERT_TRUE(archive->prepare_work_dir(Lsn(0)));
  EXPECT_TRUE(archive->work_dir_kept());
  EXPECT_EQ(entries_of(l.work), files);
  // Unpacking the container would have given only 1 and 2. The repeated numbers show that the
  // later run continued the same log.
  EXPECT_EQ(log_numbers(l.work), (std::vector<std::uint64_t>{1, 2, 1, 2, 3}));
  archive.reset();  // never started: nothing is written, the log stays
  EXPECT_EQ(read_file(l.container), container);
  EXPECT_TRUE(fs::exists(l.work));

  // Without a container, the work directory alone is the database when it
  // starts at the beginning of the log.
  fs::remove(l.container);
  archive = open_archive_ok(l.container);
  ASSERT_TRUE(archive->prepare_work_dir(Lsn(0)));
  EXPECT_TRUE(archive->work_dir_kept());
}

TEST(ContainerArchive, AnUnreadableContainerBesideACrashedLogRefusesTheOpen) {
  // The crashed run's log may continue the container's snapshot: the open
  // fails, naming the container, and changes nothing.
  TempDir dir;
  const Layout l = layout(dir);
  make_log(l.work, 2);
  pack(l.container, l.work, bytes_of({1, 2, 3}));
  Bytes damaged = read_file(l.container);
  // The header begins with the magic, so one changed byte there makes the container unreadable
  // while the rest stays whole.
  damaged[0] = 'X';
  write_file(l.container, damaged);
  const auto files = entries_of(l.work);

  auto opened = WalArchive::open(l.container, kDefaultContainerSizeLimit);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().display(), "WAL structure is malformed: database container " + l.container.string() +
                                          " cannot be read: database container has invalid magic");
  EXPECT_EQ(read_file(l.container), damaged);
  EXPECT_EQ(entries_of(l.work), files);
  // Not even the lock file stays behind after a refused open.
  EXPECT_FALSE(fs::exists(l.lock));

  // Without a crashed log the container's own error is returned as it is.
  fs::remove_all(l.work);
  opened = WalArchive::open(l.container, kDefaultContainerSizeLimit);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().display(), "WAL structure is malformed: database container has invalid magic");
  EXPECT_EQ(entries_of(dir.path()), std::vector<std::string>{"g.zelkdb"});
}

// The bytes of every file in a directory tree, by path relative to it.
std::map<std::string, Bytes> tree_of(const fs::path& dir) {
  std::map<std::string, Bytes> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    // Directories themselves are not recorded, so an empty one added or removed does not show
    // here; the test below checks the top level with entries_of as well.
    if (e.is_regular_file()) out[fs::relative(e.path(), dir).string()] = read_file(e.path());
  }
  return out;
}

TEST(ContainerArchive, AWorkDirectoryWithSegmentsButNotAWholeLogRefusesTheOpen) {
  // A work directory holding log segments is the newest state of the log:
  // one that cannot be read whole refuses the open, naming why, and neither
  // it nor the container changes (the container's older log never takes
  // its place).
  struct Case {
    std::string what;
    std::function<void(const fs::path& work)> damage;
    // Serves twice: the log is made to start after it, and prepare_work_dir gets it as the
    // snapshot's bound. The log has to reach back to bound + 1.
    Lsn bound;
    std::string reason;
    // True where the segment files alone give the gap away. The cases about the first lsn need the
    // bound, which is handed over only in prepare_work_dir, so there open succeeds and the second
    // step refuses.
    bool at_open;  // refused before the snapshot is loaded
  };
  const auto flip_header = [](SegmentId id) {
    return [id](const fs::path& work) {
      Bytes b = read_file(work / segment_file_name(id));
      b[3] ^= 1;
      write_file(work / segment_file_name(id), b);
    };
  };
  // With one transaction per segment and three lsns per transaction, the loss of segment 1 leaves
  // segment 2 as the first, which starts at lsn 4 where bound 0 needs lsn 1.
  const std::vector<Case> cases = {
      {"first segment gone", [](const fs::path& work) { fs::remove(work / segment_file_name(1)); }, Lsn(0),
       "its first segment starts at lsn 4", false},
      {"a middle segment gone", [](const fs::path& work) { fs::remove(work / segment_file_name(2)); }, Lsn(0),
       "segment 0000000003.wal does not follow 0000000001.wal: segment 0000000002.wal is missing", true},
      {"the first header damaged", flip_header(1), Lsn(0), "segment 0000000001.wal has no valid header", true},
      {"a middle header damaged", flip_header(3), Lsn(0), "segment 0000000003.wal has no valid header", true},
      {"starts after the snapshot's bound + 1",
       [](const fs::path& work) {
         // The new log follows bound 20 and starts at lsn 21, while the snapshot's bound is 10:
         // lsns 11 to 20 are in neither of the two.
         fs::remove_all(work);
         make_log(work, 2, Lsn(20));
       },
       Lsn(10), "its first segment starts at lsn 21", false},
      {"only a header-less segment after the first",
       [](const fs::path& work) {
         fs::remove_all(work);
         fs::create_directories(work);
         // A header-less segment numbered 1 is taken for a log that was just being born, as the
         // next test shows; numbered 5 it means that earlier segments existed.
         write_file(work / segment_file_name(5), {});
       },
       Lsn(0), "segment 0000000005.wal has no valid header", true},
  };
  for (const bool with_container : {true, false}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what + (with_container ? "" : ", no container"));
      TempDir dir(true);
      const Layout l = layout(dir);
      make_log(l.work, 12, c.bound, 100);  // several segments
      ASSERT_GE(entries_of(l.work).size(), 4u);
      // The container is packed before the damage and so holds a whole log; the open has to be
      // refused even with a complete older copy at hand.
      if (with_container) pack(l.container, l.work, bytes_of({9}));
      c.damage(l.work);
      const auto before = tree_of(dir.path());
      const std::string expected =
          "WAL structure is malformed: database container " + l.container.string() +
          (with_container ? " cannot be opened: its work directory " + l.work.string() +
                                " holds the newest state of its log and is incomplete: "
                          : " does not exist and its work directory " + l.work.string() + " is incomplete: ") +
          c.reason;
      for (int attempt = 0; attempt < 2; ++attempt) {
        auto opened = WalArchive::open(l.container, kDefaultContainerSizeLimit);
        if (c.at_open) {
          ASSERT_FALSE(opened);
          EXPECT_EQ(opened.error().display(), expected);
        } else {
          ASSERT_TRUE(opened) << opened.error().display();
          auto prepared = (*opened)->prepare_work_dir(c.bound);
          ASSERT_FALSE(prepared);
          EXPECT_EQ(prepared.error().display(), expected);
          // Letting go of the handle removes its lock file, which the directory listing below does
          // not expect.
          opened->reset();
        }
        EXPECT_EQ(tree_of(dir.path()), before);
        EXPECT_EQ(entries_of(dir.path()),
                  with_container ? (std::vector<std::string>{"g.zelkdb", "g.zelkdb.wal"})
                                 : (std::vector<std::string>{"g.zelkdb.wal"}));
      }
    }
  }
}

TEST(ContainerArchive, AWorkDirectoryWithoutSegmentsGivesWayToTheContainer) {
  // Empty, or holding only the header-less first segment of a fresh log a
  // crash left: the container is the source.
  for (const bool unborn : {false, true}) {
    SCOPED_TRACE(unborn);
    TempDir dir(true);
    const Layout l = layout(dir);
    make_log(l.work, 12, Lsn(0), 100);
    pack(l.container, l.work, bytes_of({9}));
    const Bytes container = read_file(l.container);
    fs::remove_all(l.work);
    // The directory exists again but has no segment, or only a first one without a valid header:
    // in neither case is there a log newer than the container's.
    fs::create_directories(l.work);
    if (unborn) write_file(l.work / segment_file_name(1), Bytes(10, 0));

    auto archive = open_archive_ok(l.container);
    EXPECT_EQ(opened_body(*archive), bytes_of({9}));
    ASSERT_TRUE(archive->prepare_work_dir(Lsn(0)));
    EXPECT_FALSE(archive->work_dir_kept());
    EXPECT_EQ(log_numbers(l.work), seq(1, 12));
    EXPECT_EQ(read_file(l.container), container);
    // Nothing is left beside the container but the lock and the new log.
    EXPECT_EQ(entries_of(dir.path()), (std::vector<std::string>{"g.zelkdb", "g.zelkdb.lock", "g.zelkdb.wal"}));
  }
}

TEST(ContainerArchive, ALogFrameMissingBetweenTheFirstAndTheLastRefusesTheOpen) {
  TempDir source(true);
  make_log(source.path(), 6, Lsn(0), 100);  // a segment per transaction
  ASSERT_EQ(entries_of(source.path()).size(), 7u);  // and the lock file
  const auto name = [](SegmentId id) { return segment_file_name(id); };
  // A container holding the snapshot and the segments of `ids`.
  const auto container_of = [&](const std::vector<SegmentId>& ids) {
    // Put together by hand from header, snapshot and chosen frames, so that gaps can be made at
    // will.
    Bytes out = concat_bytes({container_header_bytes(), frame_bytes(kFrameKindSnapshot, kSnapshotFrameName, bytes_of({9}))});
    for (SegmentId id : ids) {
      const Bytes frame = frame_bytes(kFrameKindWal, name(id), read_file(source / name(id)));
      out.insert(out.end(), frame.begin(), frame.end());
    }
    return out;
  };
  // Neither 1 nor 6 is left out: a missing oldest frame is allowed, as the end of this test shows,
  // and a missing newest one has its own message in the next test.
  for (SegmentId missing = 2; missing <= 5; ++missing) {
    SCOPED_TRACE(missing);
    std::vector<SegmentId> ids;
    for (SegmentId id = 1; id <= 6; ++id) {
      if (id != missing) ids.push_back(id);
    }
    TempDir dir;
    const Layout l = layout(dir);
    const Bytes container = container_of(ids);
    write_file(l.container, container);
    for (int attempt = 0; attempt < 2; ++attempt) {
      auto opened = WalArchive::open(l.container, kDefaultContainerSizeLimit);
      ASSERT_FALSE(opened);
      EXPECT_EQ(opened.error().display(), "WAL structure is malformed: database container " + l.container.string() +
                                              " is incomplete: log frame " + name(missing + 1) +
                                              " does not follow " + name(missing - 1) + ": log frame " +
                                              name(missing) + " is missing");
      EXPECT_EQ(read_file(l.container), container);
      EXPECT_EQ(entries_of(dir.path()), (std::vector<std::string>{"g.zelkdb"}));
    }
  }
  // The oldest frames left out (covered by the snapshot): the container
  // unpacks into a log that opens.
  TempDir dir;
  const Layout l = layout(dir);
  write_file(l.container, container_of({3, 4, 5, 6}));
  auto archive = open_archive_ok(l.container);
  // Two transactions of three lsns each are covered by bound 6, so segment 3 starts at lsn 7, just
  // where the snapshot ends.
  ASSERT_TRUE(archive->prepare_work_dir(Lsn(6)));
  EXPECT_EQ(log_numbers(l.work, Lsn(6)), seq(3, 6));
}

TEST(ContainerArchive, ALostNewestOrARepeatedLogFrameRefusesTheOpen) {
  TempDir source(true);
  make_log(source.path(), 6, Lsn(0), 100);  // a segment per transaction
  const auto name = [](SegmentId id) { return segment_file_name(id); };
  // A container holding the snapshot and log frames named `names`, each
  // with the body of the segment of `ids`.
  const auto container_of = [&](const std::vector<std::pair<std::string, SegmentId>>& frames) {
    Bytes out = concat_bytes({container_header_bytes(), frame_bytes(kFrameKindSnapshot, kSnapshotFrameName, bytes_of({9}))});
    // Name and body are chosen apart, which lets two frames with different names hold the same
    // segment.
    for (const auto& [frame_name, id] : frames) {
      const Bytes frame = frame_bytes(kFrameKindWal, frame_name, read_file(source / name(id)));
      out.insert(out.end(), frame.begin(), frame.end());
    }
    return out;
  };
  struct Case {
    std::string what;
    std::vector<std::pair<std::string, SegmentId>> frames;
    std::string error;
  };
  const std::string incomplete = "WAL structure is malformed: database container ";
  // When segment 6 was made, segment 5 was sealed, and that mark is in its bytes. A last frame
  // that is sealed therefore proves that a newer one is missing, although the frames left have no
  // gap between them.
  const std::vector<Case> cases = {
      {"the newest frame lost",
       {{name(1), 1}, {name(2), 2}, {name(3), 3}, {name(4), 4}, {name(5), 5}},
       " is incomplete: log frame 0000000006.wal is missing: log frame 0000000005.wal is sealed, and a segment is "
       "sealed only once the next one exists"},
      {"the three newest lost, the oldest left out",
       {{name(2), 2}, {name(3), 3}},
       " is incomplete: log frame 0000000004.wal is missing: log frame 0000000003.wal is sealed, and a segment is "
       "sealed only once the next one exists"},
      {"a frame twice", {{name(1), 1}, {name(2), 2}, {name(2), 2}, {name(3), 3}}, "log frame 0000000002.wal appears twice"},
      {"a frame twice, apart", {{name(2), 2}, {name(3), 3}, {name(2), 2}}, "log frame 0000000002.wal appears twice"},
      {"the newest frame twice", {{name(5), 5}, {name(6), 6}, {name(6), 6}}, "log frame 0000000006.wal appears twice"},
      {"one segment under two names", {{name(1), 1}, {"2.wal", 2}, {name(2), 2}},
       "log frames 2.wal and 0000000002.wal hold the same segment"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const Layout l = layout(dir);
    const Bytes container = container_of(c.frames);
    write_file(l.container, container);
    for (int attempt = 0; attempt < 2; ++attempt) {
      auto opened = WalArchive::open(l.container, kDefaultContainerSizeLimit);
      ASSERT_FALSE(opened);
      // Errors starting with " is" speak of the container by its path; the others come without it,
      // so only the first kind gets the longer prefix.
      EXPECT_EQ(opened.error().display(), c.error.starts_with(" is")
                                              ? incomplete + l.container.string() + c.error
                                              : "WAL structure is malformed: " + c.error);
      EXPECT_EQ(read_file(l.container), container);
      EXPECT_EQ(entries_of(dir.path()), (std::vector<std::string>{"g.zelkdb"}));
    }
  }
  // Beside a crashed run's work directory the container is read for its
  // snapshot only: a repeated frame refuses the open all the same.
  TempDir dir;
  const Layout l = layout(dir);
  make_log(l.work, 2);
  const Bytes container = container_of({{name(1), 1}, {name(1), 1}});
  write_file(l.container, container);
  const auto work = tree_of(l.work);
  auto opened = WalArchive::open(l.container, kDefaultContainerSizeLimit);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().display(), "WAL structure is malformed: database container " + l.container.string() +
                                          " cannot be read: log frame 0000000001.wal appears twice");
  EXPECT_EQ(read_file(l.container), container);
  EXPECT_EQ(tree_of(l.work), work);
}

// Commits once to `wal` (which rotates it) the first time a rewrite opens
// the segment `name`: after it has listed the segments, before it copies
// that one, which rotation then has sealed.
class RotateWhileCopying final : public io::FaultInjector {
 public:
  RotateWhileCopying(Wal& wal, std::string name) : wal_(wal), name_(std::move(name)) {
    // There is one injector slot: the destructor sets it to null and does not bring back an
    // earlier injector, so objects of this class must not be nested.
    io::set_fault_injector(this);
  }
  ~RotateWhileCopying() override { io::set_fault_injector(nullptr); }

  io::Fault before(io::Op op, std::string_view path, std::size_t) override {
    // The exchange comes last, so opens of other files do not use up the one shot. It sets the
    // flag before the commit, whose own file opens may come back into this method and must not
    // commit again.
    if (op == io::Op::Open && path.ends_with(name_) && !fired_.exchange(true)) commit_ok(wal_, numbered(3));
    return {};
  }

 private:
  Wal& wal_;
  std::string name_;
  // Atomic because the rewrite may open files on the writer thread while a commit opens its own on
  // another.
  std::atomic<bool> fired_ = false;
};

TEST(ContainerArchive, ARewriteRacingARotationNeverLeavesASealedNewestFrame) {
  TempDir dir;
  const Layout l = layout(dir);
  auto archive = open_archive_ok(l.container);
  ASSERT_TRUE(archive->prepare_work_dir(Lsn(0)));
  auto log = open_ok(quiet_config(l.work, 100));  // a segment per transaction
  archive->start(log.wal);
  commit_ok(*log.wal, numbered(1));
  commit_ok(*log.wal, numbered(2));
  {
    // At this point segment 2 is the newest and still open. The commit made while it is about to
    // be copied seals it and starts segment 3; copying the first listing alone would end in a
    // sealed frame, which an open refuses.
    RotateWhileCopying rotate(*log.wal, segment_file_name(2));
    ASSERT_TRUE(archive->persist_force(l.work));
  }
  auto read = read_archive_frames(l.container);
  ASSERT_TRUE(read) << read.error().display();
  ASSERT_EQ(read->frames.size(), 3u);
  EXPECT_EQ(read->frames.back().name, segment_file_name(3));
  // The container alone is the whole log.
  TempDir copy;
  // The copy goes to an empty directory, since beside the original lies a work directory that an
  // open would use instead of the container's frames.
  fs::copy_file(l.container, copy / "g.zelkdb");
  auto alone = open_archive_ok(copy / "g.zelkdb");
  ASSERT_TRUE(alone->prepare_work_dir(Lsn(0)));
  EXPECT_EQ(log_numbers(copy / "g.zelkdb.wal"), seq(1, 3));
}

TEST(ContainerArchive, AContainerWithOnlyASnapshotGetsAnEmptyWorkDirectory) {
  TempDir dir;
  const Layout l = layout(dir);
  const Bytes snapshot(3000, 5);
  write_file(l.container, concat_bytes({container_header_bytes(),
                                        frame_bytes(kFrameKindSnapshot, kSnapshotFrameName, snapshot)}));
  auto archive = open_archive_ok(l.container);
  EXPECT_TRUE(archive->container_existed());
  EXPECT_FALSE(archive->container_had_wal_frames());
  EXPECT_EQ(archive->snapshot_bytes().value(), snapshot);
  EXPECT_EQ(opened_body(*archive), snapshot);
  // Nothing is unpacked, but the directory must exist for the log to be opened in it; the log then
  // goes on after lsn 40.
  ASSERT_TRUE(archive->prepare_work_dir(Lsn(40)));
  EXPECT_TRUE(fs::is_directory(l.work));
  EXPECT_TRUE(entries_of(l.work).empty());

  // The snapshot frame is carried into every rewrite unchanged.
  auto log = open_ok(quiet_config(l.work), Lsn(40));
  archive->start(log.wal);
  commit_ok(*log.wal, numbered(1));
  ASSERT_TRUE(log.wal->close());
  ASSERT_TRUE(archive->close(std::nullopt, true));
  auto read = read_archive_frames(l.container);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->snapshot, snapshot);
  ASSERT_EQ(read->frames.size(), 2u);
  // The frames include the snapshot, so the log's segment is at index 1. Its number starts at 1
  // although its first lsn is 41.
  EXPECT_EQ(read->frames[1].name, "0000000001.wal");
}

TEST(ContainerArchive, LeftoversOfCrashedRunsAreSwept) {
  TempDir dir;
  const Layout l = layout(dir);
  make_log(dir / "src", 1);
  pack(l.container, dir / "src");
  fs::remove_all(dir / "src");
  // These names carry three numbers after the container's name. The kept ones miss that pattern: a
  // letter in place of a number, two numbers only, another container's name, or nothing in common.
  const std::vector<std::string> doomed = {"g.zelkdb.12.34.56.tmp", "g.zelkdb.wal.extract.1.2.3",
                                           "g.zelkdb.wal.remove.4.5.6"};
  const std::vector<std::string> kept = {"g.zelkdb.1.x.3.tmp", "g.zelkdb.1.2.tmp", "h.zelkdb.1.2.3.tmp",
                                         "g.zelkdb.wal.extract.1.2", "other"};
  write_file(dir / doomed[0], bytes_of({1}));
  fs::create_directories(dir / doomed[1]);
  write_file(dir / doomed[1] / "0000000001.wal", bytes_of({1}));
  // One leftover is a file, one a directory with a file, one a directory with a subdirectory: the
  // sweep has to remove whole trees.
  fs::create_directories(dir / doomed[2] / "sub");
  for (const auto& name : kept) write_file(dir / name, bytes_of({2}));

  auto archive = open_archive_ok(l.container);
  for (const auto& name : doomed) EXPECT_FALSE(fs::exists(dir / name)) << name;
  for (const auto& name : kept) EXPECT_TRUE(fs::exists(dir / name)) << name;
}

TEST(ContainerArchive, AFailedRewriteFailsTheMirrorAndKeepsTheWorkDirectory) {
  TempDir dir;
  const Layout l = layout(dir);
  auto archive = open_archive_ok(l.container);
  ASSERT_TRUE(archive->prepare_work_dir(Lsn(0)));
  auto log = open_ok(quiet_config(l.work));
  archive->start(log.wal);
  commit_ok(*log.wal, numbered(1));
  // A name the container refuses to store; it makes the next rewrite fail without touching the log
  // itself.
  write_file(l.work / "x.wal", bytes_of({1}));
  auto forced = archive->persist_force(l.work);
  ASSERT_FALSE(forced);
  EXPECT_EQ(forced.error().display(), "WAL structure is malformed: unsafe WAL container entry name: x.wal");
  // After the first failure the writer's error is kept and wrapped into each later answer, so
  // persist, persist_force and fold fail alike.
  const std::string failed =
      "WAL structure is malformed: database container writer failed: WAL structure is malformed: "
      "unsafe WAL container entry name: x.wal";
  EXPECT_EQ(archive->persist(l.work).error().display(), failed);
  EXPECT_EQ(archive->persist_force(l.work).error().display(), failed);
  EXPECT_EQ(archive->fold(bytes_of({1}), Lsn(3)).error().display(), failed);
  ASSERT_TRUE(log.wal->close());
  // close fails too and leaves the work directory, which holds the only copy of the commit, as no
  // container was written.
  EXPECT_FALSE(archive->close(std::nullopt, true));
  EXPECT_TRUE(fs::exists(l.work / "0000000001.wal"));
  EXPECT_FALSE(fs::exists(l.container));
}

TEST(ContainerArchive, ABackgroundRewriteFailureSurfacesAtTheNextMirrorCall) {
  TempDir dir;
  const Layout l = layout(dir);
  auto archive = open_archive_ok(l.container, 40);  // no container fits
  ASSERT_TRUE(archive->prepare_work_dir(Lsn(0)));
  auto log = open_ok(quiet_config(l.work));
  archive->start(log.wal);
  // Succeeds because the rewrite has not been tried yet; its failure can only show later, through
  // last_error and the next call.
  ASSERT_TRUE(archive->persist(l.work));
  ASSERT_TRUE(eventually([&] { return archive->last_error().has_value(); }));
  EXPECT_TRUE(archive->last_error()->ends_with("above configured limit 40"));
  auto next = archive->persist(l.work);
  ASSERT_FALSE(next);
  EXPECT_TRUE(next.error().display().starts_with(
      "WAL structure is malformed: database container writer failed: WAL structure is malformed: "
      "database container " + l.container.string() + " would be "));
}

TEST(ContainerArchive, AnOpenThatNeverStartsWritesNothing) {
  TempDir dir;
  const Layout l = layout(dir);
  make_log(dir / "src", 3);
  pack(l.container, dir / "src", bytes_of({4, 4}));
  const Bytes container = read_file(l.container);
  {
    auto archive = open_archive_ok(l.container);
    ASSERT_TRUE(archive->prepare_work_dir(Lsn(0)));
    // prepare_work_dir has unpacked the log, and as start is not called, leaving this block must
    // undo just that.
    EXPECT_TRUE(fs::exists(l.work / "0000000001.wal"));
  }
  // The unpacked copy is removed again; the container is as it was.
  EXPECT_EQ(read_file(l.container), container);
  EXPECT_EQ(entries_of(dir.path()), (std::vector<std::string>{"g.zelkdb", "src"}));
}

TEST(ContainerArchive, OpeningRefusals) {
  TempDir dir;
  const Layout l = layout(dir);
  fs::create_directories(dir / "d.zelkdb");
  auto is_dir = WalArchive::open(dir / "d.zelkdb", kDefaultContainerSizeLimit);
  ASSERT_FALSE(is_dir);
  EXPECT_EQ(is_dir.error().display(),
            "WAL structure is malformed: database container path is a directory: " + (dir / "d.zelkdb").string());

  make_log(dir / "src", 3);
  pack(l.container, dir / "src");
  const auto size = fs::file_size(l.container);
  // The limit itself is allowed: a container of this size is refused at size - 1 and opens at
  // size.
  auto too_big = WalArchive::open(l.container, size - 1);
  ASSERT_FALSE(too_big);
  EXPECT_EQ(too_big.error().display(), "WAL structure is malformed: database container " + l.container.string() +
                                           " is " + std::to_string(size) + " bytes, above configured limit " +
                                           std::to_string(size - 1));
  EXPECT_FALSE(fs::exists(l.work));
  EXPECT_TRUE(WalArchive::open(l.container, size));

  // Parent directories are made.
  auto nested = WalArchive::open(dir / "a/b/c.zelkdb", kDefaultContainerSizeLimit);
  ASSERT_TRUE(nested);
  EXPECT_TRUE(fs::is_directory(dir / "a/b"));
}

TEST(ContainerArchive, DroppingAStartedHandleWritesTheContainerOnceMore) {
  TempDir dir;
  const Layout l = layout(dir);
  auto archive = open_archive_ok(l.container);
  ASSERT_TRUE(archive->prepare_work_dir(Lsn(0)));
  {
    auto log = open_ok(quiet_config(l.work));
    archive->start(log.wal);
    commit_ok(*log.wal, numbered(1));
  }  // the log is released (and forced)
  // No close is called: dropping a started archive does the final rewrite and the clean-up itself.
  // The log has to be released first, so that its last bytes are in the files.
  archive.reset();
  EXPECT_EQ(entries_of(dir.path()), std::vector<std::string>{"g.zelkdb"});
  archive = open_archive_ok(l.container);
  ASSERT_TRUE(archive->prepare_work_dir(Lsn(0)));
  EXPECT_EQ(log_numbers(l.work), std::vector<std::uint64_t>{1});
}

TEST(ContainerArchive, AFoldReplacesTheSnapshotAndDropsTheSegmentsItCovers) {
  TempDir dir(true);
  const Layout l = layout(dir);
  auto archive = open_archive_ok(l.container);
  ASSERT_TRUE(archive->prepare_work_dir(Lsn(0)));
  auto log = open_ok(quiet_config(l.work, 100));  // a segment per transaction
  archive->start(log.wal);
  // Six transactions of three lsns each end at lsn 18, the bound given to fold.
  for (std::uint64_t i = 1; i <= 6; ++i) commit_ok(*log.wal, numbered(i));
  ASSERT_TRUE(log.wal->flush_inner(true));
  ASSERT_GE(entries_of(l.work).size(), 4u);
  // A snapshot of the whole log (lsn 18): the container is that frame alone.
  ASSERT_TRUE(archive->fold(bytes_of({8, 8}), Lsn(18)));
  EXPECT_EQ(archive->snapshot_bound(), Lsn(18));
  EXPECT_EQ(archive->snapshot_bytes().value(), bytes_of({8, 8}));
  auto read = read_archive_frames(l.container);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->snapshot, bytes_of({8, 8}));
  // The snapshot counts as a frame, so one frame means that no segment was carried over.
  EXPECT_EQ(read->frames.size(), 1u);

  // Later rewrites add only the segments holding records past the bound,
  // although the covered ones are still in the work directory.
  commit_ok(*log.wal, numbered(7));
  commit_ok(*log.wal, numbered(8));
  ASSERT_TRUE(log.wal->close());
  ASSERT_TRUE(archive->close(std::nullopt, true));
  read = read_archive_frames(l.container);
  ASSERT_TRUE(read);
  // The snapshot and the segments of transactions 7 and 8 make three, and the limit leaves room
  // for one more. Carrying all eight segments along would give nine.
  EXPECT_LE(read->frames.size(), 4u);
  archive = open_archive_ok(l.container);
  EXPECT_EQ(opened_body(*archive), bytes_of({8, 8}));
  ASSERT_TRUE(archive->prepare_work_dir(Lsn(18)));
  EXPECT_EQ(log_numbers(l.work, Lsn(18)), (std::vector<std::uint64_t>{7, 8}));
}

}  // namespace
}  // namespace zelk::wal
