/*
 * Checks IdSet against std::set as the model, then runs DISTINCT aggregates over nodes,
 * relationships and mixed values.
 */
#include "executor/read/aggregate/id_set.hpp"

#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "read_support.hpp"

namespace zelk::executor::test {
namespace {

TEST(IdSet, AnswersWhetherAnIdIsNewAcrossGrowth) {
  IdSet ids;
  std::set<std::uint64_t> model;
  std::vector<std::uint64_t> probe = {0, ~std::uint64_t{0}, 1, 16, 32, ~std::uint64_t{0} - 1};
  // 7919 and 1300 share no factor, so 1300 steps give every id below 1300 once and later steps
  // repeat them: 1302 distinct ids with the two largest.
  for (std::uint64_t i = 0; i < 5000; ++i) probe.push_back((i * 7919) % 1300);
  for (std::uint64_t id : probe) {
    EXPECT_EQ(ids.insert(id), model.insert(id).second) << id;
  }
  EXPECT_EQ(ids.size(), model.size());
}

TEST(IdSet, DistinctAggregatesTellEntitiesApartFromOtherValues) {
  ReadFixture f;
  const auto a = f.node({"A"});
  const auto b = f.node({"A"});
  f.rel(a, b, "R");
  f.rel(b, a, "R");
  EXPECT_EQ(f.lines("MATCH (x)-[r]->(y) RETURN count(DISTINCT x) AS n, count(DISTINCT r) AS e, "
                    "count(DISTINCT id(x)) AS i, collect(DISTINCT y) AS ys"),
            (std::vector<std::string>{"2 | 2 | 2 | [(#1:A), (#0:A)]"}));
  // Two nodes plus two ids make 4: the repeated x and null add nothing, and a node never equals
  // its own id.
  EXPECT_EQ(f.lines("MATCH (x) UNWIND [x, id(x), x, null] AS v RETURN count(DISTINCT v) AS c"),
            (std::vector<std::string>{"4"}));
}

}  // namespace
}  // namespace zelk::executor::test
