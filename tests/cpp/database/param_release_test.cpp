// Freeing bulk statements' parameters off the calling thread: which maps go
// to the worker, that every handed-over tree is freed by drain (no tree
// outlives the release object; ASan builds catch a leak or a late free),
// and that a forked child neither waits for the parent's worker nor hangs.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "database/database.hpp"
#include "database/params/param_release.hpp"

namespace zelk::database {
namespace {

using executor::ValueMap;
using executor::ZelkValue;

// A map holding `items` small maps under "rows" and, when given, a scalar.
ValueMap rows_param(std::size_t items) {
  std::vector<ZelkValue> rows;
  rows.reserve(items);
  for (std::size_t i = 0; i < items; ++i) {
    ValueMap row;
    row.insert_or_assign("id", ZelkValue(static_cast<std::int64_t>(i)));
    row.insert_or_assign("name", ZelkValue(std::string("person number ") + std::to_string(i)));
    rows.emplace_back(std::move(row));
  }
  ValueMap params;
  params.insert_or_assign("k", ZelkValue(std::int64_t{1}));
  params.insert_or_assign("rows", ZelkValue(ZelkValue::List(std::move(rows))));
  return params;
}

TEST(ParamRelease, OnlyMapsWithALargeListAreBulk) {
  EXPECT_FALSE(ParamRelease::is_bulk(ValueMap()));
  EXPECT_FALSE(ParamRelease::is_bulk(rows_param(0)));
  EXPECT_FALSE(ParamRelease::is_bulk(rows_param(ParamRelease::kBulkParamItems - 1)));
  EXPECT_TRUE(ParamRelease::is_bulk(rows_param(ParamRelease::kBulkParamItems)));
}

TEST(ParamRelease, EveryTreeIsFreedByDrainAndByTheDestructor) {
  {
    ParamRelease release;
    for (int i = 0; i < 4; ++i) release.release(rows_param(ParamRelease::kBulkParamItems));
    release.release(rows_param(3));
    release.drain();
    release.drain();  // nothing pending: returns at once
    release.release(rows_param(ParamRelease::kBulkParamItems));
  }  // the destructor waits for the last one
  SUCCEED();
}

TEST(ParamRelease, AForkedChildNeitherWaitsForTheParentsWorkerNorHangs) {
  ParamRelease release;
  release.release(rows_param(4 * ParamRelease::kBulkParamItems));
  const pid_t child = ::fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    // No worker runs in the child: the parent's pending tree is forgotten,
    // the child's own trees are freed through a worker of its own.
    release.release(rows_param(ParamRelease::kBulkParamItems));
    release.drain();
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  release.drain();
}

// Bulk statements through the database: each writes its rows while the
// previous tree may still be pending, a failing one changes nothing, and
// the database closes with a tree still pending.
TEST(ParamRelease, BulkWritesAnswerAndCloseWithAPendingFree) {
  auto db = Database::in_memory();
  const std::size_t n = ParamRelease::kBulkParamItems + 5;
  for (int round = 0; round < 2; ++round) {
    auto rows = db->execute_rows_with_params_deadline(
        "UNWIND $rows AS r CREATE (:P {id: r.id, name: r.name})", rows_param(n), std::nullopt);
    ASSERT_TRUE(rows);
    EXPECT_TRUE(rows->rows.empty());
  }
  EXPECT_EQ(db->node_count(), 2 * n);
  // A failing bulk statement: its error, and nothing changed.
  auto failed = db->execute_rows_with_params_deadline(
      "UNWIND $rows AS r CREATE (:Q {v: 10 / (r.id - 7)})", rows_param(n), std::nullopt);
  ASSERT_FALSE(failed);
  EXPECT_EQ(db->node_count(), 2 * n);
  // Dropped right after a bulk statement: the destructor drains.
  auto again = db->execute_rows_with_params_deadline(
      "UNWIND $rows AS r CREATE (:P {id: r.id})", rows_param(n), std::nullopt);
  ASSERT_TRUE(again);
  db.reset();
}

}  // namespace
}  // namespace zelk::database
