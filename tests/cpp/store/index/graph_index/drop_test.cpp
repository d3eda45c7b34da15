// Dropping indexes: errors, the recorded event, teardown per kind, and the
// active full-text count.
#include <gtest/gtest.h>

#include "store/index/graph_index/graph_index_util.hpp"

namespace zelk::store {
namespace {

using testing::create_index;
using testing::f32v;
using testing::fulltext_request;
using testing::hit_ids;
using testing::Ids;
using testing::index_request;
using testing::OptIds;
using testing::props;
using testing::RecordingRecorder;
using K = StoredIndexKind;
using E = StoredIndexEntity;

// The second argument turns a missing name from an error into a plain success, and the third
// decides whether the drop reaches the recorder. The result has two layers: the outer one
// separates error from success, the inner one holds the removed definition or is empty when there
// was nothing to drop.
TEST(IndexDrop, MissingNamesAndEvents) {
  InMemoryGraph g;
  auto recorder = std::make_shared<RecordingRecorder>();
  g.set_mutation_recorder(recorder);
  auto missing = g.drop_named_index_inner("nope", false, true);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "no index named `nope` exists in the catalog");
  auto quiet = g.drop_named_index_inner("nope", true, true);
  ASSERT_TRUE(quiet);
  EXPECT_FALSE(*quiet);
  EXPECT_TRUE(recorder->events.empty());

  create_index(g, index_request(K::Lookup, std::nullopt, {}, "lookup"));
  // create_index registers with recording on, so the list is emptied here to let the size check
  // below count the drop alone.
  recorder->events.clear();
  auto dropped = g.drop_named_index_inner("lookup", true, true);
  ASSERT_TRUE(dropped && *dropped);
  EXPECT_EQ((*dropped)->name, "lookup");
  ASSERT_EQ(recorder->events.size(), 1u);
  EXPECT_EQ(recorder->events[0], MutationEvent(MutationEvent::DropIndex{"lookup", true}));
  EXPECT_TRUE(g.list_indexes().empty());

  // Without the record flag (a constraint dropping its index) nothing is
  // recorded, and the name is free again at once.
  create_index(g, index_request(K::Range, "P", {"x"}, "r"));
  // Emptied again because creating r was recorded; what remains afterwards can come from the drop
  // alone.
  recorder->events.clear();
  ASSERT_TRUE(g.drop_named_index_inner("r", false, false));
  EXPECT_TRUE(recorder->events.empty());
  // create_index throws unless a new index was made, so this call is itself the check. The kind
  // differs from the dropped index on purpose of showing that the name carries nothing over.
  create_index(g, index_request(K::Text, "P", {"x"}, "r"));
}

// One node holds a value for all five indexes: p feeds the range, text and full-text ones, at the
// point index and v the vector index.
TEST(IndexDrop, EveryKindTearsDownItsData) {
  InMemoryGraph g;
  auto n = g.try_create_node({"L"}, props({{"p", "abcdef"}, {"at", ZelkPoint{1, 1, {}, kSridCartesian}}, {"v", f32v({1, 0})}}));
  ASSERT_TRUE(n);
  create_index(g, index_request(K::Range, "L", {"p"}, "range"));
  create_index(g, index_request(K::Text, "L", {"p"}, "text"));
  create_index(g, index_request(K::Point, "L", {"at"}, "point"));
  create_index(g, index_request(K::Vector, "L", {"v"}, "vector"));
  create_index(g, fulltext_request("fulltext", "L", {}, {"p"}));
  // The sizes before the drops show that the empty sets checked later are the result of dropping
  // and not of indexes that were missing from the start.
  const GraphStats before = g.graph_stats();
  EXPECT_EQ(before.node_range_indexed.size(), 1u);
  EXPECT_EQ(before.node_text_indexed.size(), 1u);
  EXPECT_EQ(before.node_point_indexed.size(), 1u);
  EXPECT_EQ(before.node_vector_indexed.size(), 1u);

  // The copy has to be taken before the loop, since it stands for a graph that still owns all five
  // indexes.
  InMemoryGraph earlier = g.clone();
  for (const char* name : {"range", "text", "point", "vector", "fulltext"}) {
    ASSERT_TRUE(g.drop_named_index_inner(name, false, true)) << name;
  }
  // Candidate lookups answer nullopt once their index is gone, which differs from an empty list.
  // The searches by name further down answer an empty list instead, so the containers are
  // inspected as well.
  EXPECT_EQ(g.node_range_candidates("L", "p", nullptr, nullptr), std::nullopt);
  EXPECT_EQ(g.node_text_candidates("L", "p", "abc"), std::nullopt);
  EXPECT_EQ(g.node_point_within_bbox("L", "at", 0, 0, 2, 2), std::nullopt);
  EXPECT_TRUE(g.vector_search("vector", f32v({1, 0}), 1, nullptr).empty());
  EXPECT_TRUE(g.fulltext_search("fulltext", "abcdef").empty());
  EXPECT_EQ(g.vector_indexes(E::Node).read()->size(), 0u);
  EXPECT_TRUE(g.fulltext_indexes(E::Node).read()->empty());
  EXPECT_EQ(g.active_fulltext_indexes().load(), 0u);
  const GraphStats after = g.graph_stats();
  EXPECT_TRUE(after.node_range_indexed.empty() && after.node_text_indexed.empty() &&
              after.node_point_indexed.empty() && after.node_vector_indexed.empty());
  // The equality index stays, and writes go on without the dropped indexes.
  EXPECT_TRUE(g.property_indexes().read()->first.is_active("p"));
  // This write comes before the checks on the copy, so they would also notice shared records: the
  // copy must still find abcdef after the original has moved on to ghijkl.
  ASSERT_EQ(g.set_node_property(n->id, "p", PropertyValue("ghijkl")), true);

  // A copy taken before keeps every index and its data.
  EXPECT_EQ(earlier.node_text_candidates("L", "p", "abc"), OptIds(Ids{n->id}));
  EXPECT_EQ(hit_ids(earlier.fulltext_search("fulltext", "abcdef")), Ids{n->id});
  EXPECT_EQ(hit_ids(earlier.vector_search("vector", f32v({1, 0}), 1, nullptr)), Ids{n->id});
  EXPECT_EQ(earlier.active_fulltext_indexes().load(), 1u);
  EXPECT_EQ(earlier.list_indexes().size(), 5u);
}

// Dropping an index already lowers the count, so a later deactivation of the same name must not
// lower it a second time.
TEST(IndexDrop, ActiveFulltextCountNeverFallsBelowItsIndexes) {
  InMemoryGraph g;
  auto n = g.try_create_node({"L"}, props({{"t", "red fox"}}));
  ASSERT_TRUE(n);
  create_index(g, fulltext_request("one", "L", {}, {"t"}));
  // Both indexes cover the node's t, so dropping one must leave the other's entries for the same
  // text untouched.
  create_index(g, fulltext_request("two", "L", {"M"}, {"t"}));
  EXPECT_EQ(g.active_fulltext_indexes().load(), 2u);
  // Deactivating names that are not there (or of the other entity kind)
  // leaves the count alone.
  g.deactivate_fulltext_index(E::Node, "absent");
  g.deactivate_fulltext_index(E::Relationship, "one");
  EXPECT_EQ(g.active_fulltext_indexes().load(), 2u);
  ASSERT_TRUE(g.drop_named_index_inner("one", false, true));
  // The drop took the count from 2 to 1. Subtracting again here would give 0 while index two is
  // still live.
  g.deactivate_fulltext_index(E::Node, "one");
  EXPECT_EQ(g.active_fulltext_indexes().load(), 1u);
  // The remaining index is still kept current.
  ASSERT_EQ(g.set_node_property(n->id, "t", PropertyValue("blue whale")), true);
  EXPECT_EQ(hit_ids(g.fulltext_search("two", "whale")), Ids{n->id});
  ASSERT_TRUE(g.drop_named_index_inner("two", false, true));
  // The same repeat at the lower end, where one more subtraction would take the count below zero.
  g.deactivate_fulltext_index(E::Node, "two");
  EXPECT_EQ(g.active_fulltext_indexes().load(), 0u);
}

TEST(IndexDrop, ClearEmptiesEveryIndexAndTheCatalogue) {
  InMemoryGraph g;
  ASSERT_TRUE(g.try_create_node({"L"}, props({{"t", "red fox"}})));
  create_index(g, fulltext_request("ft", "L", {}, {"t"}));
  create_index(g, index_request(K::Range, "L", {"t"}));
  g.clear();
  EXPECT_TRUE(g.list_indexes().empty());
  EXPECT_EQ(g.active_fulltext_indexes().load(), 0u);
  // Dropping indexes leaves the equality index in place, as the teardown test shows, but clear has
  // to switch it off too. Its counter and its table are checked separately because they are
  // separate state.
  EXPECT_EQ(g.active_node_property_indexes().load(), 0u);
  EXPECT_TRUE(g.range_indexes(E::Node).read()->empty());
  EXPECT_FALSE(g.property_indexes().read()->first.has_active());
}

}  // namespace
}  // namespace zelk::store
