// SHOW INDEXES, SHOW CONSTRAINTS and their pipeline.
#include <gtest/gtest.h>

#include "database/database.hpp"
#include "store/graph/graph.hpp"

namespace zelk::database {
namespace {

using executor::ZelkValue;

// A result whose cells are read by position: `rows[i][j]` belongs to `columns[j]`.
struct Table {
  std::vector<std::string> columns;
  std::vector<std::vector<ZelkValue>> rows;
};

// Runs a statement and flattens its rows into a Table. A failure is recorded against the test and
// gives an empty Table, so callers that index rows depend on the statement having succeeded.
Table run(Database& db, std::string_view text, ParamMap params = {}) {
  auto result = db.execute_rows_with_params_deadline(text, std::move(params), std::nullopt);
  if (!result) {
    ADD_FAILURE() << text << ": " << result.error().chain();
    return {};
  }
  // The rows are moved out of the result here, but its column list is untouched and can still be
  // read below.
  auto projected = executor::project_rows(std::move(result->rows));
  Table t{projected.arrays.columns, projected.arrays.rows};
  // Without rows the names come from the statement's own column list, so an empty listing can be
  // checked for its columns as well.
  if (t.rows.empty()) t.columns = result->columns;
  return t;
}

// Passes no parameters, so a `$name` in the text is unbound. An unexpected success returns an
// Internal error, which then fails the caller's check on the code.
ZelkError fail(Database& db, std::string_view text) {
  auto result = db.execute_rows_with_params_deadline(text, {}, std::nullopt);
  EXPECT_FALSE(result) << text;
  return result ? ZelkError(ZelkErrorCode::Internal, "") : ZelkError::from_anyhow(result.error());
}

// Reads column 0 of each row, so queries checked this way must return the wanted column first.
// Values other than strings appear in debug form.
std::vector<std::string> first_column(const Table& t) {
  std::vector<std::string> out;
  for (const auto& row : t.rows) out.push_back(row[0].is_string() ? row[0].as_string() : row[0].debug());
  return out;
}

// Creates four indexes and two constraints. The uniqueness constraint r brings an index of the
// same name and the type constraint p brings none, so SHOW INDEXES lists five rows: a, b, r, t, v.
std::shared_ptr<Database> with_schema() {
  auto db = Database::in_memory();
  for (const char* text : {
           "CREATE INDEX b FOR (n:Person) ON (n.name)",
           "CREATE INDEX a FOR (n:Person) ON (n.age)",
           "CREATE TEXT INDEX t FOR (n:Person) ON (n.bio)",
           "CREATE VECTOR INDEX v FOR (n:Doc) ON (n.emb) OPTIONS {`vector.dimensions`: 2, "
           "`vector.similarity_function`: 'cosine'}",
           "CREATE CONSTRAINT r FOR ()-[k:KNOWS]-() REQUIRE k.id IS UNIQUE",
           "CREATE CONSTRAINT p FOR (n:Person) REQUIRE n.code IS :: INTEGER | STRING",
       }) {
    auto r = db->execute_rows_with_params_deadline(text, {}, std::nullopt);
    EXPECT_TRUE(r) << text << ": " << (r ? "" : r.error().chain());
  }
  return db;
}

TEST(Show, IndexRowsAndFilters) {
  auto empty = Database::in_memory();
  Table none = run(*empty, "SHOW INDEXES");
  EXPECT_TRUE(none.rows.empty());
  EXPECT_EQ(none.columns, (std::vector<std::string>{"name", "type", "entityType", "labelsOrTypes",
                                                     "properties", "options", "state",
                                                     "populationPercent"}));
  auto db = with_schema();
  Table all = run(*db, "SHOW INDEXES");
  EXPECT_EQ(all.columns.size(), 8u);
  EXPECT_EQ(first_column(all), (std::vector<std::string>{"a", "b", "r", "t", "v"}));
  // Row 1 is b in name order, although b was created first. The numbers below are positions in the
  // column list checked above, such as 3 for `labelsOrTypes`.
  const auto& b = all.rows[1];
  EXPECT_EQ(b[1], ZelkValue("RANGE"));
  EXPECT_EQ(b[2], ZelkValue("NODE"));
  EXPECT_EQ(b[3], ZelkValue(ZelkValue::List{ZelkValue("Person")}));
  EXPECT_EQ(b[4], ZelkValue(ZelkValue::List{ZelkValue("name")}));
  EXPECT_EQ(b[6], ZelkValue("ONLINE"));
  EXPECT_EQ(b[7], ZelkValue(100.0));
  EXPECT_EQ(first_column(run(*db, "SHOW VECTOR INDEXES")), (std::vector<std::string>{"v"}));
  EXPECT_EQ(run(*db, "SHOW ALL INDEXES").rows.size(), 5u);
  EXPECT_EQ(run(*db, "show text index").rows.size(), 1u);
}

TEST(Show, ConstraintRows) {
  auto db = with_schema();
  Table t = run(*db, "SHOW CONSTRAINTS");
  ASSERT_EQ(t.rows.size(), 2u);
  EXPECT_EQ(t.columns, (std::vector<std::string>{"name", "type", "entityType", "labelsOrTypes",
                                                  "properties", "ownedIndex", "propertyType"}));
  // Rows are sorted by name, so row 0 is the type constraint p and row 1 the uniqueness constraint
  // r.
  EXPECT_EQ(t.rows[0][1], ZelkValue("NODE_PROPERTY_TYPE"));
  EXPECT_EQ(t.rows[0][6], ZelkValue("INTEGER | STRING"));
  EXPECT_EQ(t.rows[1][1], ZelkValue("RELATIONSHIP_PROPERTY_UNIQUENESS"));
  // Column 5 is `ownedIndex`, which for r holds the constraint's own name.
  EXPECT_EQ(t.rows[1][5], ZelkValue("r"));
  EXPECT_TRUE(t.rows[1][6].is_null());
}

TEST(Show, Pipeline) {
  auto db = with_schema();
  Table yield = run(*db, "SHOW INDEXES YIELD name AS n, type");
  EXPECT_EQ(yield.columns, (std::vector<std::string>{"n", "type"}));
  // The index behind constraint r is listed as RANGE, so it passes the filter beside a and b.
  EXPECT_EQ(first_column(run(*db, "SHOW INDEXES YIELD * WHERE type = 'RANGE'")),
            (std::vector<std::string>{"a", "b", "r"}));
  EXPECT_EQ(run(*db, "SHOW INDEXES YIELD * WHERE 3").rows.size(), 5u);
  EXPECT_TRUE(run(*db, "SHOW INDEXES YIELD * WHERE null").rows.empty());
  // Descending order is v, t, r, b, a; skipping one and keeping two leaves t, r.
  EXPECT_EQ(first_column(run(*db, "SHOW INDEXES YIELD name ORDER BY name DESC SKIP 1 LIMIT 2")),
            (std::vector<std::string>{"t", "r"}));
  EXPECT_TRUE(run(*db, "SHOW INDEXES YIELD name SKIP 10").rows.empty());
  EXPECT_TRUE(run(*db, "SHOW INDEXES YIELD name LIMIT 0").rows.empty());
  // ORDER BY and LIMIT after RETURN apply to the returned rows, so the one left is a. Its 100.0
  // doubled is the 200.0 checked below.
  Table ret = run(*db, "SHOW INDEXES YIELD name, populationPercent RETURN name, populationPercent * 2 "
                       "ORDER BY name LIMIT 1");
  EXPECT_EQ(ret.columns, (std::vector<std::string>{"name", "_expr"}));
  EXPECT_EQ(ret.rows[0][1], ZelkValue(200.0));
  // The aliased access takes its alias, while the unaliased one is named by its path, `options.x`,
  // even though that key is not in the map.
  Table nested = run(*db, "SHOW INDEXES YIELD name, options WHERE name = 'v' "
                          "RETURN options.`vector.dimensions` AS d, options.x");
  EXPECT_EQ(nested.columns, (std::vector<std::string>{"d", "options.x"}));
  EXPECT_EQ(nested.rows[0][0], ZelkValue(2));

  ZelkError unknown = fail(*db, "SHOW INDEXES YIELD NAME");
  EXPECT_EQ(unknown.code(), ZelkErrorCode::Validation);
  EXPECT_EQ(unknown.message(), "unknown column `NAME` in SHOW pipeline");
  // User mistakes are the user's errors, with their codes.
  EXPECT_EQ(fail(*db, "SHOW INDEXES YIELD name LIMIT -1").code(), ZelkErrorCode::Validation);
  // `fail` supplies no parameters, so `$missing` is unbound and gets its own code rather than
  // Validation.
  EXPECT_EQ(fail(*db, "SHOW INDEXES YIELD * WHERE name = $missing").code(), ZelkErrorCode::InvalidParams);
}

}  // namespace
}  // namespace zelk::database
