// The change feed fed by the database's writes once capture is on: what
// writes, clears, snapshot loads and schema commands publish.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>

#include "database/change_feed/change_hub.hpp"
#include "schema_test_support.hpp"
#include "snapshot/codec.hpp"
#include "store/graph/graph.hpp"
#include "wal/log/wal.hpp"
#include "wal/recorder/wal_recorder.hpp"

namespace zelk::database::change_feed {
namespace {

using testing::run_ok;

// Takes whatever is queued without waiting. The loop ends on an error result as well as on an
// empty queue, so callers check the number of batches to notice a shortfall.
std::vector<SharedBatch> drain(Subscriber& s) {
  std::vector<SharedBatch> out;
  while (auto next = s.try_next()) {
    if (!*next) break;
    out.push_back(*next);
  }
  return out;
}

TEST(ChangeFeedWrites, NothingIsPublishedWhileCaptureIsOff) {
  auto db = Database::in_memory();
  // Subscribing does not switch capture on by itself, so the write below leaves both the hub and
  // the queue untouched.
  auto subscriber = db->change_hub().subscribe(16);
  run_ok(*db, "CREATE (:P {a: 1})");
  EXPECT_EQ(db->change_hub().last_sequence(), 0u);
  EXPECT_EQ(subscriber->queued(), 0u);
}

TEST(ChangeFeedWrites, WritesPublishTheirChanges) {
  auto db = Database::in_memory();
  db->change_hub().set_capture_enabled(true);
  // Subscribed before the first write, and with more room than the test has batches, so the queue
  // receives them all without being disconnected.
  auto subscriber = db->change_hub().subscribe(16);

  run_ok(*db, "CREATE (:P {a: 1})");
  // The property b ends up absent, as it was before, but the statement still publishes an update
  // that lists it as removed.
  run_ok(*db, "MATCH (n:P) SET n.b = 2 REMOVE n.b");
  run_ok(*db, "CREATE (n:T) WITH n DELETE n");
  run_ok(*db, "CREATE INDEX i FOR (n:P) ON (n.a)");
  // One statement makes one batch, here with two changes: the new node first, then the
  // relationship that refers to it.
  run_ok(*db, "MATCH (n:P) CREATE (n)-[:R {w: 1}]->(:Q)");
  run_ok(*db, "MATCH (n:P) DETACH DELETE n");
  // The :Q node is still there at this point. The clear reports a single Cleared and no
  // NodeDeleted for it.
  ASSERT_TRUE(db->try_clear());

  auto batches = drain(*subscriber);
  ASSERT_EQ(batches.size(), 5u) << "created-and-deleted and schema-only writes publish nothing";
  // The numbers run from 1 to 5 without a gap, so the two silent statements used none.
  EXPECT_EQ(batches[0]->sequence, 1u);
  EXPECT_EQ(batches[4]->sequence, 5u);
  const auto& created = std::get<NodeCreated>(batches[0]->changes.at(0));
  EXPECT_EQ(created.labels, (std::vector<std::string>{"P"}));
  const auto& updated = std::get<NodeUpdated>(batches[1]->changes.at(0));
  EXPECT_TRUE(updated.properties_set.empty());
  EXPECT_EQ(updated.properties_removed, (std::vector<std::string>{"b"}));
  ASSERT_EQ(batches[2]->changes.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<NodeCreated>(batches[2]->changes[0]));
  EXPECT_EQ(std::get<RelationshipCreated>(batches[2]->changes[1]).rel_type, "R");
  ASSERT_EQ(batches[3]->changes.size(), 2u);
  const auto& rel = std::get<RelationshipDeleted>(batches[3]->changes[0]);
  EXPECT_EQ(rel.rel_type, "R") << "pre-images read off the version before the write";
  EXPECT_EQ(std::get<NodeDeleted>(batches[3]->changes[1]).labels, (std::vector<std::string>{"P"}));
  ASSERT_EQ(batches[4]->changes.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<Cleared>(batches[4]->changes[0]));
}

TEST(ChangeFeedWrites, AFailedWritePublishesNothing) {
  auto db = Database::in_memory();
  db->change_hub().set_capture_enabled(true);
  // The first row succeeds with 10 / 1 and the second fails on 10 / 0. The node from the first row
  // must not be published, because the statement fails as a whole.
  auto failed = db->execute_rows_with_params_deadline("UNWIND [1, 0] AS v CREATE (:T {v: 10 / v})", {},
                                                      std::nullopt);
  EXPECT_FALSE(failed);
  EXPECT_EQ(db->change_hub().last_sequence(), 0u);
}

TEST(ChangeFeedWrites, LoadingASnapshotPublishesCleared) {
  auto source = Database::in_memory();
  run_ok(*source, "CREATE (:P)");
  auto bytes = source->save_snapshot_to_vec({});
  ASSERT_TRUE(bytes);
  auto db = Database::in_memory();
  db->change_hub().set_capture_enabled(true);
  ASSERT_TRUE(db->load_snapshot_from_bytes_with_credentials(bytes->bytes, std::nullopt));
  auto batches = db->change_hub().batches_after(0).value();
  // The loaded :P node is not announced with a NodeCreated. A consumer learns only that its
  // earlier state is void and has to read the graph again.
  ASSERT_EQ(batches.size(), 1u);
  ASSERT_EQ(batches[0]->changes.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<Cleared>(batches[0]->changes[0]));
}

// With a log, the Cleared batch of a load is numbered in the log's
// sequence: max(next lsn, last + 1); a hub already ahead of the log gets
// nothing.
TEST(ChangeFeedWrites, ALoadIntoALoggedDatabaseIsNumberedByTheLog) {
  auto source = Database::in_memory();
  run_ok(*source, "CREATE (:P)");
  auto bytes = source->save_snapshot_to_vec({});
  ASSERT_TRUE(bytes);
  std::string pattern = (std::filesystem::temp_directory_path() / "zelk-feed-XXXXXX").string();
  // mkdtemp overwrites the X characters in place, so it needs the string's mutable buffer.
  const std::filesystem::path dir = ::mkdtemp(pattern.data());
  {
    auto db = Database::open_with_wal(wal::WalConfig{dir / "wal", 8388608, 50}).value();
    db->change_hub().set_capture_enabled(true);
    run_ok(*db, "CREATE (:P {a: 1})");
    // The first batch is numbered 3 and not 1, because a logged write takes its number from the
    // log and not from the hub's own count.
    EXPECT_EQ(db->change_hub().last_sequence(), 3u);
    ASSERT_TRUE(db->load_snapshot_from_bytes_with_credentials(bytes->bytes, std::nullopt));
    const std::uint64_t next = db->wal_recorder()->wal()->next_lsn().value();
    // Last + 1 would be 4. Requiring a larger next lsn ensures that the equality check below can
    // tell the two candidates apart.
    ASSERT_GT(next, 4u);
    auto batches = db->change_hub().batches_after(3).value();
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(batches[0]->sequence, next) << "the log's next lsn, not last + 1";
    EXPECT_TRUE(std::holds_alternative<Cleared>(batches[0]->changes.at(0)));
    // A hub ahead of the log.
    db->change_hub().publish(next + 100, {Change(Cleared{})});
    // The hub now stands 100 past the lsn read earlier, so this second load succeeds without
    // publishing a batch or moving the sequence.
    ASSERT_TRUE(db->load_snapshot_from_bytes_with_credentials(bytes->bytes, std::nullopt));
    EXPECT_EQ(db->change_hub().last_sequence(), next + 100);
    EXPECT_EQ(db->change_hub().batches_after(next + 100).value().size(), 0u);
  }
  // The block above has closed the database before its directory is removed. The error_code
  // overload keeps a failed cleanup from throwing.
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

TEST(ChangeFeedWrites, LoggedWritesAreNumberedByTheirLogPosition) {
  std::string pattern = (std::filesystem::temp_directory_path() / "zelk-feed-XXXXXX").string();
  const std::filesystem::path dir = ::mkdtemp(pattern.data());
  {
    auto db = Database::open_with_wal(wal::WalConfig{dir / "wal", 8388608, 50}).value();
    db->change_hub().set_capture_enabled(true);
    run_ok(*db, "CREATE (:P {a: 1})");
    // The index command publishes no batch but does take up space in the log, so consumers must
    // accept gaps between the numbers of neighbouring batches.
    run_ok(*db, "CREATE INDEX i FOR (n:P) ON (n.a)");
    run_ok(*db, "CREATE (:P {a: 2})");
    auto batches = db->change_hub().batches_after(0).value();
    ASSERT_EQ(batches.size(), 2u);
    EXPECT_GT(batches[1]->sequence, batches[0]->sequence + 1) << "the index's log record lies between";
    // The second batch carries only its own statement's node with its single property; nothing
    // from the index command is mixed in.
    EXPECT_EQ(std::get<NodeCreated>(batches[1]->changes.at(0)).properties.size(), 1u);
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

}  // namespace
}  // namespace zelk::database::change_feed
