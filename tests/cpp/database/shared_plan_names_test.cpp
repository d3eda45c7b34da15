// Runs of one cached plan name their rows with names of their own: a row
// counts a reference on every column name it carries, and two threads
// running the same statement text at once must not count on one shared
// name row after row. Two runs of one text on each road (the statement
// road, a transaction, a stream) give equal rows under equal names, and
// at most the first few rows of a run (RowNames::kPlanNameRows) carry a
// name object that the other run's rows carry too.
#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "database/database.hpp"
#include "database/stream/query_stream.hpp"
#include "database/transaction.hpp"
#include "database/tx_support.hpp"
#include "executor/read/row_ops.hpp"
#include "executor/value/row.hpp"

namespace zelk::database::test {
namespace {

using executor::Row;
using executor::RowEntry;

std::vector<Row> by_statement(const std::shared_ptr<Database>& db, std::string_view text) {
  auto result = exec(*db, text);
  if (!result) ADD_FAILURE() << text << ": " << result.error().chain();
  return result ? std::move(result->rows) : std::vector<Row>();
}

std::vector<Row> by_transaction(const std::shared_ptr<Database>& db, std::string_view text) {
  auto tx = Transaction::begin(db, TransactionMode::ReadOnly);
  auto result = tx.execute_with_params(text, {});
  if (!result) ADD_FAILURE() << text << ": " << result.error().chain();
  return result ? std::move(result->rows) : std::vector<Row>();
}

std::vector<Row> by_stream(const std::shared_ptr<Database>& db, std::string_view text) {
  std::vector<Row> rows;
  auto stream = QueryStream::open(db, text, {});
  if (!stream) {
    ADD_FAILURE() << text << ": " << stream.error().chain();
    return rows;
  }
  for (;;) {
    auto row = stream->advance(true);
    if (!row) {
      ADD_FAILURE() << text << ": " << row.error().chain();
      return rows;
    }
    if (!*row) return rows;
    rows.push_back(std::move(**row));
  }
}

// Each row's (name, value text) pairs in slot order.
std::vector<std::vector<std::pair<std::string, std::string>>> named_values(const std::vector<Row>& rows) {
  std::vector<std::vector<std::pair<std::string, std::string>>> out;
  for (const Row& row : rows) {
    auto& entries = out.emplace_back();
    row.for_each_entry([&](const RowEntry& e) {
      entries.emplace_back(e.column_name() ? *e.column_name() : "", e.value().debug());
    });
  }
  return out;
}

// The number of rows of `rows` that carry a name object found in `other`.
std::size_t rows_sharing_names(const std::vector<Row>& rows, const std::vector<Row>& other) {
  std::set<const std::string*> theirs;
  for (const Row& row : other) {
    row.for_each_entry([&](const RowEntry& e) { theirs.insert(e.column_name().get()); });
  }
  theirs.erase(nullptr);
  std::size_t sharing = 0;
  for (const Row& row : rows) {
    bool shares = false;
    row.for_each_entry([&](const RowEntry& e) { shares = shares || theirs.contains(e.column_name().get()); });
    sharing += shares ? 1 : 0;
  }
  return sharing;
}

TEST(SharedPlanNames, RunsOfOneTextNameTheirRowsWithNamesOfTheirOwn) {
  auto db = Database::in_memory();
  ok(*db, "UNWIND range(1, 100) AS i CREATE (:A {v: i, k: i % 2})-[:R]->(:B {v: 101 - i})");
  ok(*db, "CREATE INDEX a_k FOR (a:A) ON (a.k)");
  const char* const statements[] = {
      "UNWIND range(1, 60) AS i WITH i, i * 2 AS j WHERE j > 4 RETURN i, j",
      "MATCH (a:A)-[:R]->(b) WITH a, b WHERE a.v <= b.v RETURN a.v AS x, b.v AS y",
      "MATCH (a:A)-[:R]->(b) WITH a, b WHERE a.v > 10 RETURN a, b",
      "MATCH (a:A) RETURN a.v % 40 AS g, count(*) AS c, collect(a.v)[0] AS first",
      "MATCH (a:A) RETURN DISTINCT a.v % 50 AS v",
      "MATCH (a:A {k: 1}) RETURN a.v AS v, a.k AS k",
      "MATCH (a:A) RETURN a.v AS v ORDER BY v DESC LIMIT 40",
      "MATCH (a:A) WITH a.v AS v ORDER BY v SKIP 5 RETURN v, v + 1 AS w",
  };
  const std::function<std::vector<Row>(const std::shared_ptr<Database>&, std::string_view)> roads[] = {
      by_statement, by_transaction, by_stream};
  for (const char* text : statements) {
    for (std::size_t road = 0; road < std::size(roads); ++road) {
      SCOPED_TRACE(std::string(text) + " road " + std::to_string(road));
      std::vector<Row> first = roads[road](db, text);
      std::vector<Row> second = roads[road](db, text);
      ASSERT_GE(first.size(), 20u);
      EXPECT_EQ(named_values(first), named_values(second));
      EXPECT_LE(rows_sharing_names(second, first), executor::RowNames::kPlanNameRows);
    }
  }
}

}  // namespace
}  // namespace zelk::database::test
