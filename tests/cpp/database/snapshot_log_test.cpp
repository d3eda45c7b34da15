// Loading a snapshot into a database with a plain log, which writes the
// loaded graph into the log as one transaction of events: an entity too
// long for one record (lowered here) is written as its creation and then
// one property write per property that does not fit, and reopens whole; a
// single value longer than the log's largest record is refused, naming
// the limit, before anything is written or replaced; the database goes on
// reading and writing, and a reopen shows exactly what was acknowledged. A
// crash between the records of a load leaves the graph before it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "database/database.hpp"
#include "snapshot/codec.hpp"
#include "store/graph/graph.hpp"
#include "store/intern.hpp"
#include "tx_support.hpp"
#include "../wal/fault_injector.hpp"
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
  // The loaded node is made, then given its value, whose write the log
  // sizes as a statement's SET of it.
  std::size_t event = 0;
  ASSERT_TRUE(wal::codec::size_event(
      store::MutationEvent::SetNodeProperty{0, store::intern("v"), store::PropertyValue(std::string(500, 'x'))},
      event));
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

// A graph whose node and relationship each hold two values that fit a
// record of kLimit bytes one at a time, not together, beside small ones;
// an existence constraint and an index name a long property.
std::vector<std::uint8_t> snapshot_of_long_entities() {
  auto db = Database::in_memory();
  ok(*db, "CREATE CONSTRAINT needs_a FOR (n:Long) REQUIRE n.a IS NOT NULL");
  ok(*db, "CREATE INDEX by_b FOR (n:Long) ON (n.b)");
  ParamMap params;
  params.insert_or_assign("a", executor::ZelkValue(std::string(300, 'a')));
  params.insert_or_assign("b", executor::ZelkValue(std::string(250, 'b')));
  auto made = exec(*db,
                   "CREATE (:Short {k: 1})-[:R {w: 2}]->"
                   "(:Long:Wide {a: $a, b: $b, c: 3, z: 'z'})-[:L {p: $a, q: $b, r: 4}]->(:Short {k: 2})",
                   std::move(params));
  EXPECT_TRUE(made);
  auto encoded = db->save_snapshot_to_vec({});
  EXPECT_TRUE(encoded);
  return std::move(encoded->bytes);
}

void expect_same_graph(Database& a, Database& b) {
  const auto left = a.live_store().graph()->snapshot_payload();
  const auto right = b.live_store().graph()->snapshot_payload();
  EXPECT_EQ(left.nodes, right.nodes);
  EXPECT_EQ(left.relationships, right.relationships);
  EXPECT_EQ(left.indexes, right.indexes);
  EXPECT_EQ(left.constraints, right.constraints);
}

TEST(SnapshotLoadIntoALog, AnEntityLongerThanARecordIsLoggedInPartsAndReopensWhole) {
  TempDir dir;
  wal::WalConfig config = wal_config(dir / "wal");
  config.batch_record_limit = kLimit;
  const auto bytes = snapshot_of_long_entities();
  auto expected = Database::in_memory();
  ASSERT_TRUE(expected->load_snapshot_from_bytes_with_credentials(bytes, std::nullopt));
  {
    auto db = Database::open_with_wal(config).value();
    ok(*db, "CREATE (:Before)");
    auto loaded = db->load_snapshot_from_bytes_with_credentials(bytes, std::nullopt);
    ASSERT_TRUE(loaded) << loaded.error().message();
    expect_same_graph(*db, *expected);
    ok(*db, "CREATE (:After)");
  }
  auto reopened = Database::open_with_wal(config).value();
  ok(*reopened, "MATCH (n:After) DELETE n");
  expect_same_graph(*reopened, *expected);
  EXPECT_EQ(labels(*reopened), (std::vector<std::string>{"Long", "Short", "Short"}));
}

// Copies the log directory as it stands before each write into its
// segments: the files a crash right then would leave.
class CrashImages final : public wal::testing::ScriptedFaults {
 public:
  CrashImages(std::filesystem::path log, std::filesystem::path images)
      : ScriptedFaults([this](wal::io::Op op, std::string_view path, std::size_t, std::size_t) {
          if (op == wal::io::Op::Write && path.ends_with(".wal")) {
            const auto image = images_ / std::to_string(taken_++);
            std::filesystem::copy(log_, image, std::filesystem::copy_options::recursive);
          }
          return wal::io::Fault{};
        }),
        log_(std::move(log)),
        images_(std::move(images)) {
    std::filesystem::create_directories(images_);
  }
  std::size_t taken() const { return taken_; }

 private:
  std::filesystem::path log_;
  std::filesystem::path images_;
  std::size_t taken_ = 0;
};

std::uintmax_t log_size(const std::filesystem::path& dir) {
  std::uintmax_t total = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() == ".wal") total += entry.file_size();
  }
  return total;
}

TEST(SnapshotLoadIntoALog, ACrashBetweenTheRecordsOfALoadLeavesTheGraphBeforeIt) {
  TempDir dir;
  wal::WalConfig config = wal_config(dir / "wal");
  config.batch_record_limit = kLimit;
  // Written to the segment a little at a time while it is encoded.
  config.encode_window_bytes = 64;
  config.group_commit_interval_ms = 3600 * 1000;
  const auto bytes = snapshot_of_long_entities();
  auto expected = Database::in_memory();
  ASSERT_TRUE(expected->load_snapshot_from_bytes_with_credentials(bytes, std::nullopt));
  std::uintmax_t before_load = 0;
  std::size_t images = 0;
  {
    auto db = Database::open_with_wal(config).value();
    ok(*db, "CREATE (:Before)");
    ASSERT_TRUE(db->wal_recorder()->flush());
    before_load = log_size(dir / "wal");
    CrashImages crash(dir / "wal", dir / "images");
    ASSERT_TRUE(db->load_snapshot_from_bytes_with_credentials(bytes, std::nullopt));
    images = crash.taken();
  }
  ASSERT_GT(images, 4u) << "the load is written in many pieces";
  std::size_t between = 0;
  for (std::size_t i = 0; i < images; ++i) {
    SCOPED_TRACE(i);
    wal::WalConfig image = config;
    image.dir = dir / "images" / std::to_string(i);
    const std::uintmax_t size = log_size(image.dir);
    auto db = Database::open_with_wal(image).value();
    if (labels(*db) == std::vector<std::string>{"Before"}) {
      if (size > before_load) ++between;
    } else {
      expect_same_graph(*db, *expected);
    }
  }
  EXPECT_GT(between, 2u) << "crashes fell between the load's records";
  auto reopened = Database::open_with_wal(config).value();
  expect_same_graph(*reopened, *expected);
}

}  // namespace
}  // namespace zelk::database
