// A writing statement hands its rows over between its run and its commit:
// the hand-over sees the rows the call returns (the same values, shared,
// never copied) while nothing is committed yet, and its error fails the
// statement with nothing written, in memory and in the log, on every write
// path. Reading statements never hand over.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "database/database.hpp"
#include "database/profile.hpp"
#include "database/rows_hand_over.hpp"
#include "tx_support.hpp"

namespace zelk::database {
namespace {

using executor::ZelkValue;

// Records what it was handed and what the database held then; answers
// `refusal` when given.
class Recorder final : public RowsHandOver {
 public:
  Recorder(Database& db, std::optional<ZelkError> refusal = std::nullopt, bool early = true)
      : db_(db), refusal_(std::move(refusal)), early_(early) {}

  std::expected<void, ZelkError> take(StatementRows& rows) override {
    ++calls;
    rows_seen = rows.rows.size();
    columns = rows.columns;
    nodes_then = db_.node_count();
    version_then = db_.live_store().version();
    for (const auto& row : rows.rows) {
      row.for_each_entry([&](const executor::RowEntry& e) {
        if (e.value().is_list()) lists.push_back(&e.value().as_list());
      });
    }
    if (refusal_) return std::unexpected(*refusal_);
    return {};
  }
  bool early_rowless() const noexcept override { return early_; }

  int calls = 0;
  std::size_t rows_seen = 0;
  std::vector<std::string> columns;
  std::uint64_t nodes_then = 0;
  std::uint64_t version_then = 0;
  // The payloads of the list values handed over.
  std::vector<const ZelkValue::List*> lists;

 private:
  Database& db_;
  std::optional<ZelkError> refusal_;
  bool early_;
};

ZelkError refusal() { return ZelkError::out_of_memory("statement"); }

Result<StatementRows> exec_handing(Database& db, std::string_view text, RowsHandOver& hand_over,
                                   ParamMap params = {}) {
  return db.execute_rows_with_params_deadline(text, std::move(params), std::nullopt, &hand_over);
}

struct Form {
  const char* text;
  std::size_t rows;
  std::vector<std::string> columns;  // of an empty result
  std::uint64_t nodes;               // nodes written
};

// Every write path: in place (rowless, settled rows, a node returned),
// on a copy, a UNION, a schema command, a result without rows but with
// columns.
const Form kForms[] = {
    {"CREATE (n:P {a: 1})", 0, {}, 1},
    {"UNWIND range(1, 3) AS i CREATE (:P {i: i})", 0, {}, 3},
    {"CREATE (n:P {a: 1}) RETURN n", 1, {}, 1},
    {"UNWIND range(1, 3) AS i CREATE (p:P {i: i}) RETURN p.i AS i", 3, {}, 3},
    {"CREATE (a:P)-[:R]->(b:P) RETURN a, b", 1, {}, 2},
    {"CREATE (n:P) WITH n WHERE false RETURN n", 0, {"n"}, 1},
    {"CREATE (a:P) RETURN 1 AS x UNION ALL CREATE (b:P) RETURN 2 AS x", 2, {}, 2},
    {"CREATE INDEX FOR (n:P) ON (n.a)", 0, {}, 0},
};

void check_forms(const std::function<std::shared_ptr<Database>()>& open) {
  for (const Form& form : kForms) {
    for (const bool early : {true, false}) {
      SCOPED_TRACE(std::string(form.text) + (early ? " (early)" : " (late)"));
      {
        auto db = open();
        const std::uint64_t version = db->live_store().version();
        Recorder refused(*db, refusal(), early);
        auto out = exec_handing(*db, form.text, refused);
        ASSERT_FALSE(out);
        EXPECT_EQ(ZelkError::from_anyhow(out.error()).public_message(), refusal().public_message());
        EXPECT_EQ(refused.calls, 1);
        EXPECT_EQ(db->node_count(), 0u);
        EXPECT_EQ(db->live_store().version(), version);
        // The next statement runs as if nothing had happened.
        EXPECT_EQ(test::count(*db, "MATCH (n) RETURN n"), 0);
      }
      auto db = open();
      Recorder taken(*db, std::nullopt, early);
      auto out = exec_handing(*db, form.text, taken);
      ASSERT_TRUE(out) << out.error().chain();
      EXPECT_EQ(taken.calls, 1);
      EXPECT_EQ(taken.rows_seen, form.rows);
      EXPECT_EQ(out->rows.size(), form.rows);
      if (form.rows == 0) {
        EXPECT_EQ(taken.columns, form.columns);
      }
      // Handed over before anything was committed.
      EXPECT_EQ(taken.nodes_then, 0u);
      EXPECT_EQ(db->node_count(), form.nodes);
    }
  }
}

TEST(RowsHandOver, ARefusedHandOverCommitsNothingOnEveryWritePath) {
  check_forms([] { return Database::in_memory(); });
}

TEST(RowsHandOver, ARefusedHandOverLeavesNothingInTheLog) {
  test::TempDir dir;
  int opened = 0;
  check_forms([&] {
    // A log of its own for each database, so that reopening it shows what
    // it holds.
    const std::string name = "wal" + std::to_string(opened++);
    return Database::open_with_wal(test::wal_config(dir / name.c_str())).value();
  });
  for (int i = 0; i < opened; i += 2) {
    // The refused statements' logs replay to nothing.
    const std::string name = "wal" + std::to_string(i);
    auto db = Database::open_with_wal(test::wal_config(dir / name.c_str())).value();
    EXPECT_EQ(db->node_count(), 0u) << name;
  }
}

TEST(RowsHandOver, ReadsNeverHandOver) {
  auto db = Database::in_memory();
  test::ok(*db, "CREATE (:P {a: 1})");
  for (const char* text : {"MATCH (n) RETURN n", "RETURN [1, 2] AS l", "SHOW INDEXES",
                           "MATCH (n) RETURN n LIMIT 1"}) {
    Recorder never(*db, refusal());
    auto out = exec_handing(*db, text, never);
    ASSERT_TRUE(out) << text << ": " << out.error().chain();
    EXPECT_EQ(never.calls, 0) << text;
  }
}

TEST(RowsHandOver, TheRowsHandedOverAreTheRowsReturnedSharingTheirValues) {
  auto db = Database::in_memory();
  ZelkValue::List big;
  for (int i = 0; i < 10000; ++i) big.emplace_back(i);
  ParamMap params;
  params.insert_or_assign("big", ZelkValue(std::move(big)));
  Recorder taken(*db);
  auto out = exec_handing(*db, "UNWIND range(1, 50) AS i CREATE (:W) RETURN $big AS v, [i] AS w",
                          taken, std::move(params));
  ASSERT_TRUE(out) << out.error().chain();
  ASSERT_EQ(out->rows.size(), 50u);
  ASSERT_EQ(taken.lists.size(), 100u);
  std::vector<const ZelkValue::List*> returned;
  for (const auto& row : out->rows) {
    row.for_each_entry([&](const executor::RowEntry& e) { returned.push_back(&e.value().as_list()); });
  }
  // Lent to the hand-over and given back: the very values, not copies.
  EXPECT_EQ(returned, taken.lists);
  // The value read by every row is one list, shared.
  for (std::size_t i = 0; i < returned.size(); i += 2) EXPECT_EQ(returned[i], returned[0]);
}

class ProfileRecorder final : public ProfileHandOver {
 public:
  explicit ProfileRecorder(Database& db, bool refuse) : db_(db), refuse_(refuse) {}
  std::expected<void, ZelkError> take(const ProfileResult& profile) override {
    ++calls;
    rows = profile.total_rows;
    elapsed = profile.total_elapsed_ns;
    operators = profile.per_operator.size();
    nodes_then = db_.node_count();
    if (refuse_) return std::unexpected(refusal());
    return {};
  }
  int calls = 0;
  std::uint64_t rows = 0;
  std::uint64_t elapsed = 0;
  std::size_t operators = 0;
  std::uint64_t nodes_then = 0;

 private:
  Database& db_;
  bool refuse_;
};

TEST(RowsHandOver, AWritingProfileIsHandedOverBeforeItCommits) {
  for (const char* text : {"UNWIND range(1, 3) AS i CREATE (p:P {i: i}) RETURN p.i AS i",
                           "UNWIND range(1, 3) AS i CREATE (:P {i: i})"}) {
    SCOPED_TRACE(text);
    auto db = Database::in_memory();
    ProfileRecorder refused(*db, true);
    auto out = profile_statement(*db, text, {}, &refused);
    ASSERT_FALSE(out);
    EXPECT_EQ(refused.calls, 1);
    EXPECT_EQ(db->node_count(), 0u);
    ProfileRecorder taken(*db, false);
    out = profile_statement(*db, text, {}, &taken);
    ASSERT_TRUE(out) << out.error().chain();
    EXPECT_EQ(taken.calls, 1);
    EXPECT_EQ(taken.nodes_then, 0u);
    EXPECT_EQ(db->node_count(), 3u);
    EXPECT_EQ(taken.rows, out->total_rows);
    EXPECT_EQ(taken.operators, out->per_operator.size());
    EXPECT_GT(taken.operators, 0u);
    // The answer's time counts the commit too.
    EXPECT_GE(out->total_elapsed_ns, taken.elapsed);
    // A reading profile hands nothing over.
    ProfileRecorder never(*db, true);
    ASSERT_TRUE(profile_statement(*db, "MATCH (n) RETURN n", {}, &never));
    EXPECT_EQ(never.calls, 0);
  }
}

}  // namespace
}  // namespace zelk::database
