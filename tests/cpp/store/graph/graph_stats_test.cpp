// Planner statistics of a graph.
#include <gtest/gtest.h>

#include "store/graph/graph_test_util.hpp"

namespace zelk::store {
namespace {

using testing::props;

// Checks the statistics that graph_stats() returns, first for an empty graph and then for one
// where nodes and relationships were deleted again. The result is a separate value, so it can be
// compared with a later one from the same graph. Estimates are optional: with no nodes under the
// label there is none.
TEST(GraphStats, EmptyGraph) {
  GraphStats stats = InMemoryGraph().graph_stats();
  EXPECT_EQ(stats.node_count, 0u);
  EXPECT_EQ(stats.relationship_count, 0u);
  EXPECT_TRUE(stats.label_counts.empty());
  EXPECT_TRUE(stats.type_counts.empty());
  EXPECT_TRUE(stats.node_distinct_values.all().empty());
  EXPECT_TRUE(stats.relationship_distinct_values.all().empty());
  EXPECT_TRUE(stats.node_range_indexed.empty());
  EXPECT_FALSE(stats.estimate_node_property_equality("A", "k"));
  EXPECT_FALSE(stats.has_node_range_index("A", "k"));
}

TEST(GraphStats, CountsAndEqualityEstimates) {
  InMemoryGraph g;
  for (int i = 0; i < 10; ++i) {
    g.try_create_node({"P", i < 2 ? "Gone" : "Q"}, props({{"three", i % 3}, {"all", i}}));
  }
  g.create_relationship(0, 1, "T", props({{"w", 1}}));
  g.create_relationship(1, 2, "T", props({{"w", 1}}));
  // Detaching nodes 0 and 1 also removes both T relationships, so the type and its property values
  // must vanish from the statistics.
  g.detach_delete_node(0);
  g.detach_delete_node(1);
  g.try_create_node({"P"}, props({{"three", 0}, {"all", 10}}));
  g.try_create_node({"P"}, props({{"three", 1}, {"all", 11}}));

  GraphStats stats = g.graph_stats();
  EXPECT_EQ(stats.node_count, 10u);
  EXPECT_EQ(stats.relationship_count, 0u);
  EXPECT_EQ(stats.label_counts, (std::map<std::string, std::uint64_t, std::less<>>{{"P", 10}, {"Q", 8}}));
  EXPECT_TRUE(stats.type_counts.empty());
  EXPECT_TRUE(stats.relationship_distinct_values.all().empty());
  // Only nodes 0 and 1 carried Gone, so the label has no estimate, whereas a missing key on a
  // populated label yields the whole label count.
  EXPECT_FALSE(stats.estimate_node_property_equality("Gone", "three"));
  EXPECT_EQ(stats.node_distinct_values.find("P", "three"), 3u);
  EXPECT_EQ(stats.estimate_node_property_equality("P", "three"), 4u);    // 10 / 3 rounded up
  EXPECT_EQ(stats.estimate_node_property_equality("P", "all"), 1u);      // 10 distinct
  EXPECT_EQ(stats.estimate_node_property_equality("P", "missing"), 10u);  // no entry
  // The statistics stay as they were after the graph changes.
  g.detach_delete_node(5);
  EXPECT_EQ(stats.label_counts.at("P"), 10u);
  // Node 5 carried P, so a fresh call counts 9.
  EXPECT_EQ(g.graph_stats().label_counts.at("P"), 9u);
}

}  // namespace
}  // namespace zelk::store
