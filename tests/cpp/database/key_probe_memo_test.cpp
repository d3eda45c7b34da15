// The short road of cached key-probe plans with a caller's memo: the plan
// kept between calls of one text, the checks kept per graph version, and
// answers made of values alone, which must equal the rows' values.
#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "database/database.hpp"
#include "database/road/key_probe_memo.hpp"

namespace zelk::database {
namespace {

using executor::ZelkValue;

void run(Database& db, std::string_view text, ParamMap params = {}) {
  auto result = db.execute_rows_with_params_deadline(text, std::move(params), std::nullopt);
  if (!result) ADD_FAILURE() << text << ": " << result.error().chain();
}

ParamMap key(ZelkValue value) {
  ParamMap params;
  params.insert_or_assign("id", std::move(value));
  return params;
}

// The short road's answer, or none when it declined.
std::optional<KeyProbeAnswer> short_probe(Database& db, std::string_view text,
                                          const ParamMap& params, KeyProbeMemo& memo,
                                          std::uint64_t values_serial) {
  KeyProbeAnswer out;
  if (!db.execute_cached_key_probe(text, params, memo, values_serial, out)) return std::nullopt;
  return out;
}

// Each row's values in slot order, row after row.
std::vector<ZelkValue> slot_values(const std::vector<executor::Row>& rows) {
  std::vector<ZelkValue> out;
  for (const executor::Row& row : rows) {
    row.for_each_entry([&](const executor::RowEntry& e) { out.push_back(e.value()); });
  }
  return out;
}

// The rows' values from the statement road, from the short road with rows,
// and from the short road with values alone, for one key: all three equal
// (the statement road first, so that the plan of the version is cached).
// Counts in `answered` the calls the short road answered: a plan may start
// otherwise (a type no relationship has yet), and then none does.
void expect_same_values(Database& db, const std::string& text, KeyProbeMemo& memo,
                        const ZelkValue& id, int& answered) {
  auto general = db.execute_rows_with_params_deadline(text, key(id), std::nullopt);
  ASSERT_TRUE(general) << text;
  auto rows = short_probe(db, text, key(id), memo, 0);
  if (!rows) {
    EXPECT_FALSE(short_probe(db, text, key(id), memo, memo.plan_serial)) << text;
    return;
  }
  ++answered;
  ASSERT_FALSE(rows->values_only);
  const std::vector<ZelkValue> want = slot_values(general->rows);
  EXPECT_EQ(slot_values(rows->rows.rows), want) << text;
  auto values = short_probe(db, text, key(id), memo, memo.plan_serial);
  ASSERT_TRUE(values) << text;
  if (want.empty()) {
    EXPECT_FALSE(values->values_only);
    EXPECT_EQ(values->rows.columns, general->columns) << text;
    return;
  }
  ASSERT_TRUE(values->values_only) << text;
  if (values->count) {
    EXPECT_EQ(values->value_rows, 1u);
    for (const ZelkValue& v : want) EXPECT_EQ(v, ZelkValue(*values->count)) << text;
  } else {
    EXPECT_EQ(values->value_rows, general->rows.size()) << text;
    EXPECT_EQ(values->values, want) << text;
  }
}

TEST(KeyProbeMemo, ValuesAloneEqualTheRowsAcrossGraphChanges) {
  auto db = Database::in_memory();
  run(*db, "CREATE INDEX FOR (p:Person) ON (p.id)");
  run(*db, "UNWIND range(0, 5) AS i CREATE (:Person {id: i, name: 'p' + toString(i), age: i})");
  run(*db, "CREATE (:Person {id: 2, name: 'twin'})");
  run(*db, "MATCH (a:Person {id: 0}), (b:Person) WHERE b.id > 2 CREATE (a)-[:KNOWS]->(b)");
  const std::vector<std::string> texts = {
      "MATCH (:Person {id: $id})-[:KNOWS]->(b:Person) RETURN count(b) AS c",
      "MATCH (:Person {id: $id})-[:NOPE|KNOWS]->(b:Person) RETURN count(b) AS c, count(*) AS d",
      "MATCH (:Person {id: $id})-[:NOPE]->(b:Person) RETURN count(b) AS c",
      "MATCH (p:Person {id: $id}) RETURN p.age AS a, p.name AS n, p.later AS l",
      "MATCH (p:Person {id: $id}) RETURN p.later AS l, p.name AS n",
  };
  // Each step changes what a version decides: labels of the targets, a type
  // and a key first stored, the index.
  const std::vector<std::string> steps = {
      "RETURN 1",
      "MATCH (a:Person {id: 0}) CREATE (a)-[:KNOWS]->(:Robot {id: 9})",
      "MATCH (r:Robot) DETACH DELETE r",
      "MATCH (a:Person {id: 0}), (b:Person {id: 1}) CREATE (a)-[:NOPE]->(b)",
      "MATCH (p:Person {id: 2}) SET p.later = 'now'",
      "DROP INDEX index_range_node_Person_id",
      "CREATE INDEX FOR (p:Person) ON (p.id)",
  };
  std::vector<KeyProbeMemo> memos(texts.size());
  int answered = 0;
  for (const std::string& step : steps) {
    run(*db, step);
    for (std::size_t t = 0; t < texts.size(); ++t) {
      for (const ZelkValue& id : {ZelkValue(std::int64_t{0}), ZelkValue(std::int64_t{2}),
                                  ZelkValue(std::int64_t{7})}) {
        if (step.starts_with("MATCH (a:Person {id: 0}) CREATE (a)-[:KNOWS]->(:Robot")) {
          // The target's label test fails on this version: no short road.
          run(*db, texts[t], key(id));
          if (t < 2) {
            EXPECT_FALSE(short_probe(*db, texts[t], key(id), memos[t], 0));
            continue;
          }
        }
        expect_same_values(*db, texts[t], memos[t], id, answered);
      }
    }
  }
  EXPECT_GT(answered, 90);  // of 105 calls: all but the declined ones
}

TEST(KeyProbeMemo, KeepsThePlanWhileTheVersionStaysAndTakesTheNextOne) {
  auto db = Database::in_memory();
  const std::string text = "MATCH (p:Person {id: $id}) RETURN p.name AS n";
  run(*db, "CREATE INDEX FOR (p:Person) ON (p.id)");
  run(*db, "CREATE (:Person {id: 1, name: 'a'})");
  KeyProbeMemo memo;
  // Nothing cached yet: the statement road must answer, the memo stays empty.
  EXPECT_FALSE(short_probe(*db, text, key(ZelkValue(std::int64_t{1})), memo, 0));
  EXPECT_FALSE(memo.plan);
  run(*db, text, key(ZelkValue(std::int64_t{1})));
  ASSERT_TRUE(short_probe(*db, text, key(ZelkValue(std::int64_t{1})), memo, 0));
  const SharedPlan kept = memo.plan;
  const std::uint64_t serial = memo.plan_serial;
  ASSERT_TRUE(kept);
  ASSERT_TRUE(short_probe(*db, text, key(ZelkValue(std::int64_t{1})), memo, serial));
  EXPECT_EQ(memo.plan, kept);
  EXPECT_EQ(memo.plan_serial, serial);
  run(*db, "CREATE (:Person {id: 2, name: 'b'})");
  // The new version's plan is not cached yet: declined, the old plan dropped.
  EXPECT_FALSE(short_probe(*db, text, key(ZelkValue(std::int64_t{2})), memo, serial));
  EXPECT_FALSE(memo.plan);
  run(*db, text, key(ZelkValue(std::int64_t{2})));
  auto answer = short_probe(*db, text, key(ZelkValue(std::int64_t{2})), memo, serial);
  ASSERT_TRUE(answer);
  EXPECT_GT(memo.plan_serial, serial);
  EXPECT_FALSE(answer->values_only);  // a layout seen for another plan is not used
  ASSERT_EQ(answer->rows.rows.size(), 1u);
}

// The short road never waits for the store's lock: while a writer holds it
// (an in-place write holds it for its whole run) a call is declined at
// once, and once the writer lets go the same call answers as before.
TEST(KeyProbeMemo, DeclinedAtOnceWhileAWriterHoldsTheStoresLock) {
  auto db = Database::in_memory();
  const std::string text = "MATCH (p:Person {id: $id}) RETURN p.name AS n";
  run(*db, "CREATE INDEX FOR (p:Person) ON (p.id)");
  run(*db, "CREATE (:Person {id: 1, name: 'a'})");
  run(*db, text, key(ZelkValue(std::int64_t{1})));
  KeyProbeMemo memo;
  auto before = short_probe(*db, text, key(ZelkValue(std::int64_t{1})), memo, 0);
  ASSERT_TRUE(before);
  std::atomic<bool> holding{false};
  std::atomic<bool> done{false};
  std::thread writer([&] {
    auto access = db->live_store().write();
    holding = true;
    while (!done) std::this_thread::yield();
  });
  while (!holding) std::this_thread::yield();
  EXPECT_FALSE(short_probe(*db, text, key(ZelkValue(std::int64_t{1})), memo, 0));
  EXPECT_FALSE(short_probe(*db, text, key(ZelkValue(std::int64_t{1})), memo, memo.plan_serial));
  done = true;
  writer.join();
  auto after = short_probe(*db, text, key(ZelkValue(std::int64_t{1})), memo, 0);
  ASSERT_TRUE(after);
  EXPECT_EQ(slot_values(after->rows.rows), slot_values(before->rows.rows));
}

TEST(KeyProbeMemo, APlanNotForTheShortRoadIsDeclinedPerVersion) {
  auto db = Database::in_memory();
  // The start node from a label scan and a Filter: no key probe.
  const std::string text =
      "MATCH (a:Person) WHERE a.id = $id MATCH (a)-[:KNOWS]->(b:Person) RETURN count(b) AS c";
  const ParamMap id = key(ZelkValue(std::int64_t{1}));
  run(*db, "CREATE INDEX FOR (p:Person) ON (p.id)");
  run(*db, "CREATE (:Person {id: 1})-[:KNOWS]->(:Person {id: 2})");
  KeyProbeMemo memo;
  // Not cached yet: nothing is remembered.
  EXPECT_FALSE(short_probe(*db, text, id, memo, 0));
  EXPECT_EQ(memo.other_plan_version, 0u);
  std::uint64_t declined = 0;
  for (int version = 0; version < 3; ++version) {
    run(*db, text, id);
    for (int i = 0; i < 2; ++i) {
      EXPECT_FALSE(short_probe(*db, text, id, memo, 0));
      EXPECT_FALSE(memo.plan);
    }
    EXPECT_GT(memo.other_plan_version, declined);  // remembered for this version
    declined = memo.other_plan_version;
    run(*db, "CREATE (:Person {id: 3})");
  }
  // The same memo handed a text of the short road's shape would be another
  // caller's error; a fresh memo for it answers.
  const std::string probe = "MATCH (:Person {id: $id})-[:KNOWS]->(b:Person) RETURN count(b) AS c";
  run(*db, probe, id);
  KeyProbeMemo other;
  auto answer = short_probe(*db, probe, id, other, 0);
  ASSERT_TRUE(answer);
  EXPECT_EQ(slot_values(answer->rows.rows), std::vector<ZelkValue>{ZelkValue(std::int64_t{1})});
}

// A count over an expansion from a key, and a lookup of a key's nodes'
// properties, called in turn with keys whose nodes stand at one distance
// from them (created in key order after other nodes), at another distance,
// held by two nodes, by none, or out of the id range: every answer equals
// the statement road's, and the memo learns the distance only from two
// probes that agree on it.
TEST(KeyProbeMemo, CountsFromKeysOfNodesCreatedInKeyOrderAndOutOfIt) {
  auto db = Database::in_memory();
  run(*db, "CREATE INDEX FOR (p:Person) ON (p.id)");
  // Node ids 0..2 hold keys 100..102; keys 0..9 are node ids 3..12.
  run(*db, "UNWIND range(100, 102) AS i CREATE (:Person {id: i})");
  run(*db, "UNWIND range(0, 9) AS i CREATE (:Person {id: i})");
  run(*db, "CREATE (:Person {id: 20}), (:Person {id: 5})");  // node ids 13 and 14
  // Each key's node has a different number of outgoing and incoming lists:
  // i -> i+1 .. i+(i mod 4), a self loop on 4, two parallel ones 2 -> 3,
  // and 20 -> 0, 1, 2 (whose node the distance of keys 0..9 would miss).
  run(*db,
      "MATCH (a:Person), (b:Person) WHERE a.id < 10 AND b.id > a.id AND b.id <= a.id + a.id % 4 "
      "CREATE (a)-[:KNOWS]->(b)");
  run(*db, "MATCH (a:Person {id: 4}) CREATE (a)-[:KNOWS]->(a)");
  run(*db, "MATCH (a:Person {id: 2}), (b:Person {id: 3}) CREATE (a)-[:KNOWS]->(b), (a)-[:KNOWS]->(b)");
  run(*db, "MATCH (a:Person {id: 20}), (b:Person) WHERE b.id < 3 CREATE (a)-[:KNOWS]->(b)");
  const std::vector<std::string> texts = {
      "MATCH (:Person {id: $id})-[:KNOWS]->(b:Person) RETURN count(b) AS c",
      "MATCH (:Person {id: $id})<-[:KNOWS]-(b) RETURN count(*) AS c",
      "MATCH (p:Person {id: $id}) RETURN p.id AS k",
  };
  // (key, the distance the memo holds after it, or none)
  struct Call {
    std::int64_t key;
    std::optional<std::int64_t> held;
  };
  const std::vector<Call> calls = {
      {0, std::nullopt},  // the first probe alone says nothing
      {1, 3},  {2, 3},  {3, 3},
      {20, std::nullopt},  // another distance
      {4, std::nullopt},  {6, 3},
      {5, std::nullopt},  // two nodes
      {7, std::nullopt},  {8, 3},
      {42, 3},  {-1, 3},  // no node: the distance stays
      {101, std::nullopt},  {102, -100},  // another distance, held in turn
      {9, std::nullopt},  {9, 3},  {4, 3},
      {std::numeric_limits<std::int64_t>::max(), 3},  // the likely node is past every id
  };
  for (std::size_t t = 0; t < texts.size(); ++t) {
    KeyProbeMemo memo;
    int answered = 0;
    for (const Call& call : calls) {
      expect_same_values(*db, texts[t], memo, ZelkValue(call.key), answered);
      EXPECT_EQ(memo.facts.id_distance_held, call.held.has_value()) << call.key;
      if (call.held) {
        EXPECT_EQ(memo.facts.id_distance, static_cast<std::uint64_t>(*call.held)) << call.key;
      }
    }
    EXPECT_EQ(answered, static_cast<int>(calls.size())) << texts[t];
  }
}

}  // namespace
}  // namespace zelk::database
