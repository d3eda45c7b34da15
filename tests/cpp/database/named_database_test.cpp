// Named databases: a database kept in one container file.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include "database/database.hpp"
#include "snapshot/codec.hpp"
#include "wal/io/fault.hpp"

namespace zelk::database {
namespace {

// A fresh directory for one test, removed with everything in it when the object goes. The tests
// declare it before their database handles, so the handles are destroyed first and close while
// their files still exist.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zelk-named-XXXXXX").string();
    // mkdtemp overwrites the trailing XXXXXX in place, so the pattern must be a writable string;
    // path_ takes its own copy of the name.
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    // A filesystem error lands in ec and is dropped; thrown out of a destructor it would end the
    // process.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }
  std::string operator/(const char* name) const { return (path_ / name).string(); }

  // Lists direct entries without descending, so a leftover subdirectory counts as one name.
  // Comparing with {"g.zelkdb"} thus shows that nothing at all lies beside the container.
  std::set<std::string> files() const {
    std::set<std::string> out;
    for (const auto& entry : std::filesystem::directory_iterator(path_)) {
      out.insert(entry.path().filename().string());
    }
    return out;
  }

 private:
  std::filesystem::path path_;
};

Result<StatementRows> exec(Database& db, std::string_view text) {
  return db.execute_rows_with_params_deadline(text, {}, std::nullopt);
}

// ASSERT_TRUE returns from this helper alone: the calling test is marked as failed but runs on.
void ok(Database& db, std::string_view text) {
  auto result = exec(db, text);
  ASSERT_TRUE(result) << text << ": " << result.error().chain();
}

// Counts result rows, so a query has to return one row per match. A failed statement gives -1,
// which no expected count equals.
std::int64_t count(Database& db, std::string_view text) {
  auto result = exec(db, text);
  EXPECT_TRUE(result) << text;
  return result ? static_cast<std::int64_t>(result->rows.size()) : -1;
}

// Returns null after recording the failure, so callers assert the handle before using it.
std::shared_ptr<Database> open(const std::string& path, NamedDatabaseConfig config = {}) {
  auto db = Database::open_named(path, config);
  EXPECT_TRUE(db) << (db ? "" : db.error().message());
  return db ? *db : nullptr;
}

TEST(NamedDatabase, ClosingFoldsEverythingIntoTheContainer) {
  TempDir tmp;
  const std::string path = tmp / "g.zelkdb";
  {
    auto db = open(path);
    ASSERT_TRUE(db);
    ok(*db, "CREATE (:P {v: 1})-[:R]->(:P {v: 2})");
    // 1 / 1 works for the first x and 1 / 0 fails for the second, which puts a statement that
    // fails midway among the work to be folded in.
    EXPECT_FALSE(exec(*db, "UNWIND [1, 0] AS x CREATE (:T {v: 1 / x})"));
    // Empties the graph of both nodes and their relationship, so the single node found after
    // reopening can only be the one with v = 3.
    ASSERT_TRUE(db->try_clear());
    ok(*db, "CREATE (:P {v: 3})");
    ok(*db, "CREATE CONSTRAINT u FOR (n:P) REQUIRE n.v IS UNIQUE");

    // The first handle is still open, and the lock refuses a second one even within the same
    // process.
    auto second = Database::open_named(path, {});
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().code(), ZelkErrorCode::Locked);
    EXPECT_EQ(second.error().message(),
              "database directory is locked by another process or live handle: " + path);

    ASSERT_TRUE(db->close_container());
    EXPECT_EQ(tmp.files(), std::set<std::string>{"g.zelkdb"});
    EXPECT_TRUE(db->close_container()) << "a second close does nothing";
    // A statement after the close fails instead of writing anywhere.
    EXPECT_FALSE(exec(*db, "CREATE (:Late)"));
  }
  EXPECT_EQ(tmp.files(), std::set<std::string>{"g.zelkdb"});
  {
    auto db = open(path);
    ASSERT_TRUE(db);
    EXPECT_EQ(db->node_count(), 1u);
    EXPECT_EQ(count(*db, "MATCH (n:P {v: 3}) RETURN n"), 1);
    EXPECT_FALSE(exec(*db, "CREATE (:P {v: 3})")) << "the constraint came back";
    // No explicit close follows this write: the handle's destructor has to fold it in.
    ok(*db, "CREATE (:Q)");
    // Dropping the last handle closes it the same way.
  }
  EXPECT_EQ(tmp.files(), std::set<std::string>{"g.zelkdb"});
  auto db = open(path);
  ASSERT_TRUE(db);
  // The :P with v = 3 and the :Q make 2; neither the refused duplicate nor the late statement left
  // a node.
  EXPECT_EQ(db->node_count(), 2u);
}

TEST(NamedDatabase, ALoadedSnapshotIsFoldedInBeforeItIsPublished) {
  auto source = Database::in_memory();
  ok(*source, "CREATE (:S {v: 1})-[:R]->(:S {v: 2})");
  auto bytes = source->save_snapshot_to_vec({}).value().bytes;
  TempDir tmp;
  const std::string path = tmp / "g.zelkdb";
  const std::string copy = tmp / "copy.zelkdb";
  {
    auto db = open(path);
    ASSERT_TRUE(db);
    ok(*db, "CREATE (:Old)");
    // Loading replaces the graph instead of adding to it, so :Old is gone from both files checked
    // below.
    ASSERT_TRUE(db->load_snapshot_from_bytes_with_credentials(bytes, std::nullopt));
    // The container itself holds the loaded graph now, before any close.
    std::filesystem::copy_file(path, copy);
    ok(*db, "CREATE (:After)");
  }
  // The copy was taken without the work directory, so what it shows comes from the container
  // alone. :After was written once the copy existed: 1 in the original, 0 in the copy.
  for (const std::string& p : {path, copy}) {
    auto db = open(p);
    ASSERT_TRUE(db);
    EXPECT_EQ(count(*db, "MATCH (n:S) RETURN n"), 2) << p;
    EXPECT_EQ(count(*db, "MATCH (n:Old) RETURN n"), 0) << p;
    EXPECT_EQ(count(*db, "MATCH (n:After) RETURN n"), p == path ? 1 : 0) << p;
    EXPECT_EQ(db->relationship_count(), 1u) << p;
  }
}

TEST(NamedDatabase, CommitsTakeCheckpointsWhenAsked) {
  TempDir tmp;
  const std::string path = tmp / "g.zelkdb";
  const std::string copy = tmp / "copy.zelkdb";
  NamedDatabaseConfig config;
  config.checkpoint_every_commits = 2;
  auto db = open(path, config);
  ASSERT_TRUE(db);
  ok(*db, "CREATE (:P)");
  ok(*db, "CREATE (:P)");  // the second commit folds the graph in
  EXPECT_FALSE(db->take_checkpoint_failure());
  // The database is still open and its work directory is not copied, so the 2 nodes can only come
  // from the checkpoint at the second commit.
  std::filesystem::copy_file(path, copy);
  auto copied = open(copy);
  ASSERT_TRUE(copied);
  EXPECT_EQ(copied->node_count(), 2u);
}

// Fails the creation of container temporary files on one thread: the
// checkpoints of the writing thread fail, the container's own writer
// thread is left alone.
class FailContainerWrites final : public wal::io::FaultInjector {
 public:
  wal::io::Fault before(wal::io::Op op, std::string_view path, std::size_t) override {
    if (op == wal::io::Op::Create && path.ends_with(".tmp") && std::this_thread::get_id() == thread_) {
      return {EIO};
    }
    return {};
  }

 private:
  // Taken when the object is built, so it must be constructed on the thread whose checkpoints are
  // to fail.
  std::thread::id thread_ = std::this_thread::get_id();
};

TEST(NamedDatabase, AFailedCheckpointStillPublishesTheCommittedWrite) {
  TempDir tmp;
  const std::string path = tmp / "g.zelkdb";
  NamedDatabaseConfig config;
  config.checkpoint_every_commits = 1;
  {
    auto db = open(path, config);
    ASSERT_TRUE(db);
    FailContainerWrites failing;
    // The injector is installed by address and has to be taken out before the object's scope ends.
    wal::io::set_fault_injector(&failing);
    ok(*db, "CREATE (:P)-[:R]->(:P)");
    ASSERT_TRUE(db->try_clear());
    ok(*db, "CREATE (:Z)");
    wal::io::set_fault_injector(nullptr);
    // Taking the failure also empties it: several writes ran under the injector, yet the next take
    // finds nothing.
    auto failure = db->take_checkpoint_failure();
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->code(), ZelkErrorCode::Io);
    EXPECT_FALSE(db->take_checkpoint_failure()) << "reported once";
    // The clear removed the two :P nodes, which leaves the one :Z.
    EXPECT_EQ(db->node_count(), 1u) << "every write was published";
    // Loading a snapshot fails as a whole when its checkpoint fails.
    auto source = Database::in_memory();
    ok(*source, "CREATE (:S), (:S), (:S)");
    auto bytes = source->save_snapshot_to_vec({}).value().bytes;
    wal::io::set_fault_injector(&failing);
    // A published load would show the 3 :S nodes. Unlike a committed write, a load is given up
    // when its checkpoint fails.
    EXPECT_FALSE(db->load_snapshot_from_bytes_with_credentials(bytes, std::nullopt));
    wal::io::set_fault_injector(nullptr);
    EXPECT_EQ(db->node_count(), 1u) << "the failed load changed nothing";
    ok(*db, "CREATE (:Z)");
    EXPECT_FALSE(db->take_checkpoint_failure()) << "the next checkpoint succeeds";
  }
  EXPECT_EQ(tmp.files(), std::set<std::string>{"g.zelkdb"});
  auto db = open(path);
  ASSERT_TRUE(db);
  EXPECT_EQ(db->node_count(), 2u);
  EXPECT_EQ(count(*db, "MATCH (n:Z) RETURN n"), 2);
}

TEST(NamedDatabase, AFailedCloseLeavesTheLogForTheNextOpen) {
  TempDir tmp;
  const std::string path = tmp / "g.zelkdb";
  {
    auto db = open(path);
    ASSERT_TRUE(db);
    ok(*db, "CREATE (:P), (:P)");
    FailContainerWrites failing;
    wal::io::set_fault_injector(&failing);
    // The close runs on the thread that built the injector, so its temporary file cannot be
    // created and the error comes back to the caller.
    auto closed = db->close_container();
    wal::io::set_fault_injector(nullptr);
    ASSERT_FALSE(closed);
    EXPECT_EQ(closed.error().code(), ZelkErrorCode::Io);
  }
  // The injector was already out when the handle was dropped, yet the directory is still there:
  // the next open needs its log to restore both nodes.
  EXPECT_TRUE(tmp.files().contains("g.zelkdb.wal")) << "the work directory stays";
  auto db = open(path);
  ASSERT_TRUE(db);
  EXPECT_EQ(db->node_count(), 2u);
  ASSERT_TRUE(db->close_container());
  EXPECT_EQ(tmp.files(), std::set<std::string>{"g.zelkdb"});
}

}  // namespace
}  // namespace zelk::database
