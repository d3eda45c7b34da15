// Loading a snapshot into a database with a plain log, which writes the
// loaded graph into the log as one transaction of events: an event longer
// than the log's largest record (lowered here) is refused, naming the
// limit, before anything is written or replaced; the database goes on
// reading and writing, and a reopen shows exactly what was acknowledged.
#include <gtest/gtest.h>

#include <string>

#include "database/database.hpp"
#include "snapshot/codec.hpp"
#include "store/graph/graph.hpp"
#include "store/intern.hpp"
#include "tx_support.hpp"
#include "wal/codec/encode.hpp"
#include "wal/recorder/wal_recorder.hpp"

namespace zelk::database {
namespace {

using namespace test;

constexpr std::uint32_t kLimit = 400;

// The labels of every node, sorted.
std::vector<std::string> labels(Database& db) {
  auto result = exec(db, "MATCH (n) RETURN head(labels(n)) AS l ORDER BY l");
  EXPECT_TRUE(result);
  std::vector<std::string> out;
  for (const auto& row : result->rows) {
    row.for_each_entry([&](const executor::RowEntry& e) { out.emplace_back(e.value().as_string()); });
  }
  return out;
}

std::vector<std::uint8_t> snapshot_of_a_node(std::string label, std::size_t bytes) {
  store::InMemoryGraph g;
  store::PropertyMap props;
  props.insert(store::intern("v"), store::PropertyValue(std::string(bytes, 'x')));
  EXPECT_TRUE(g.try_create_node({std::move(label)}, std::move(props)));
  auto encoded = Database::from_graph(std::move(g))->save_snapshot_to_vec({});
  EXPECT_TRUE(encoded);
  return std::move(encoded->bytes);
}

TEST(SnapshotLoadIntoALog, AnEventLongerThanTheLargestRecordIsRefusedAndChangesNothing) {
  TempDir dir;
  wal::WalConfig config = wal_config(dir / "wal");
  config.batch_record_limit = kLimit;
  // The loaded node's event, as the log sizes it.
  store::PropertyMap props;
  props.insert(store::intern("v"), store::PropertyValue(std::string(500, 'x')));
  std::size_t event = 0;
  ASSERT_TRUE(wal::codec::size_event(store::MutationEvent::CreateNode{0, {"Big"}, props}, event));
  {
    auto db = Database::open_with_wal(config).value();
    ok(*db, "CREATE (:Before)");
    const wal::Lsn next = db->wal_recorder()->wal()->next_lsn();
    auto refused = db->load_snapshot_from_bytes_with_credentials(snapshot_of_a_node("Big", 500), std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code(), ZelkErrorCode::Validation);
    EXPECT_EQ(refused.error().message(),
              "log record of " + std::to_string(event + 37) +
                  " bytes for this write exceeds the largest record the log can hold (400 bytes)");
    EXPECT_EQ(db->wal_recorder()->wal()->next_lsn(), next) << "nothing was written";
    EXPECT_FALSE(db->wal_recorder()->poisoned_reason());
    EXPECT_EQ(labels(*db), std::vector<std::string>{"Before"});
    ok(*db, "CREATE (:After)");
    // One that fits is loaded and logged.
    ASSERT_TRUE(db->load_snapshot_from_bytes_with_credentials(snapshot_of_a_node("Fits", 200), std::nullopt));
    ok(*db, "CREATE (:Last)");
    EXPECT_EQ(labels(*db), (std::vector<std::string>{"Fits", "Last"}));
  }
  auto reopened = Database::open_with_wal(config).value();
  EXPECT_EQ(labels(*reopened), (std::vector<std::string>{"Fits", "Last"}));
}

}  // namespace
}  // namespace zelk::database
