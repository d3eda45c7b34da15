// The index-backed lookups and searches of the store's read interface.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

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
using K = StoredIndexKind;
using E = StoredIndexEntity;

// Ids follow creation order from 0. Label A gets ids 0, 2 and 4 with values 0, 2 and 1; label B
// gets ids 1, 3 and 5 with values 1, 0 and 2.
TEST(IndexLookup, EqualityLookupBuildsTheIndexOnceAndAnswersAscending) {
  InMemoryGraph g;
  for (int i = 0; i < 6; ++i) {
    ASSERT_TRUE(g.try_create_node({i % 2 == 0 ? "A" : "B"}, props({{"v", i % 3}})));
  }
  // A node without labels can be found only by a lookup without a label, so it shows that the
  // all-scope answer is more than the labelled ones put together.
  ASSERT_TRUE(g.try_create_node({}, props({{"v", 0}})));  // id 6, unlabelled
  EXPECT_EQ(g.active_node_property_indexes().load(), 0u);
  EXPECT_EQ(g.find_node_ids_by_property("A", "v", PropertyValue(0)), (Ids{0}));
  EXPECT_EQ(g.active_node_property_indexes().load(), 1u);
  EXPECT_EQ(g.find_node_ids_by_property("A", "v", PropertyValue(1)), (Ids{4}));
  EXPECT_EQ(g.active_node_property_indexes().load(), 1u);  // not rebuilt
  // Labelled lookups build the labelled part alone. The all-scope part waits for the first lookup
  // without a label, which is the next line.
  EXPECT_FALSE(g.property_indexes().read()->first.is_any_scope_active("v"));
  EXPECT_EQ(g.find_node_ids_by_property(std::nullopt, "v", PropertyValue(0)), (Ids{0, 3, 6}));
  EXPECT_TRUE(g.property_indexes().read()->first.is_any_scope_active("v"));
  // An unused value, an unknown label and an unknown property each give an empty list, not an
  // error.
  EXPECT_EQ(g.find_node_ids_by_property("A", "v", PropertyValue(7)), Ids{});
  EXPECT_EQ(g.find_node_ids_by_property("Nobody", "v", PropertyValue(0)), Ids{});
  EXPECT_EQ(g.find_node_ids_by_property("A", "missing", PropertyValue(0)), Ids{});
  // Kept current afterwards, the all-scope part included.
  ASSERT_EQ(g.set_node_property(2, "v", PropertyValue(0)), true);
  // Node 2 held 2 and now holds 0, so it enters both lists at its ascending place, between 0 and
  // 3, rather than at the end.
  EXPECT_EQ(g.find_node_ids_by_property(std::nullopt, "v", PropertyValue(0)), (Ids{0, 2, 3, 6}));
  EXPECT_EQ(g.find_node_ids_by_property("A", "v", PropertyValue(0)), (Ids{0, 2}));
}

// An integer and a float of the same numeric value are different here, while the two float zeros
// are the same. Each node gets one value, and the trailing numbers are the ids the cases refer to.
TEST(IndexLookup, EqualityKeysFollowStoredEquality) {
  InMemoryGraph g;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  ASSERT_TRUE(g.try_create_node({"N"}, props({{"v", 1}})));                      // 0
  ASSERT_TRUE(g.try_create_node({"N"}, props({{"v", 1.0}})));                    // 1
  ASSERT_TRUE(g.try_create_node({"N"}, props({{"v", -0.0}})));                   // 2
  ASSERT_TRUE(g.try_create_node({"N"}, props({{"v", nan}})));                    // 3
  ASSERT_TRUE(g.try_create_node({"N"}, props({{"v", ZelkDuration{1, 2, 3, 4}}})));  // 4
  ASSERT_TRUE(g.try_create_node({"N"}, props({{"v", ZelkPoint{1, 2, {}, kSridCartesian}}})));  // 5
  ASSERT_TRUE(g.try_create_node({"N"}, props({{"v", f32v({1, 2})}})));           // 6
  ASSERT_TRUE(g.try_create_node({"N"}, props({{"v", PropertyValue::List{1, 2}}})));  // 7
  struct Case {
    PropertyValue value;
    Ids ids;
  };
  // The last case misses on purpose: the stored list begins with the integer 1, and the strict
  // split between integer and float applies inside lists as well.
  const std::vector<Case> cases = {
      {PropertyValue(1), {0}},
      {PropertyValue(1.0), {1}},
      {PropertyValue(0.0), {2}},
      {PropertyValue(nan), {}},  // no key: scanned, NaN equals nothing
      {PropertyValue(ZelkDuration{1, 2, 3, 4}), {4}},
      {PropertyValue(ZelkPoint{1, 2, {}, kSridCartesian}), {5}},
      {PropertyValue(f32v({1, 2})), {6}},
      {PropertyValue(PropertyValue::List{1, 2}), {7}},
      {PropertyValue(PropertyValue::List{1.0, 2}), {}},
  };
  // Each node carries N, so the labelled and the unlabelled lookup must give the same ids for each
  // case.
  for (const Case& c : cases) {
    EXPECT_EQ(g.find_node_ids_by_property("N", "v", c.value), c.ids) << c.value.debug();
    EXPECT_EQ(g.find_node_ids_by_property(std::nullopt, "v", c.value), c.ids) << c.value.debug();
  }
  // Values without a key: a label of no node answers nothing.
  EXPECT_EQ(g.find_node_ids_by_property("Nobody", "v", PropertyValue(ZelkDuration{1, 2, 3, 4})), Ids{});
}

// Two kinds of empty result are kept apart: nullopt means that no index can answer, an empty list
// that the index was asked and holds no candidate.
TEST(IndexLookup, RangeTextAndPointCandidates) {
  InMemoryGraph g;
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(g.try_create_node(
        {"P"}, props({{"n", i}, {"s", "item" + std::to_string(i)}, {"at", ZelkPoint{i * 10.0, 0, {}, kSridCartesian}}})));
  }
  // Nothing indexed yet: every candidate lookup is absent.
  const PropertyValue five(5);
  const PropertyValue ten(10);
  EXPECT_EQ(g.node_range_candidates("P", "n", &five, &ten), std::nullopt);
  EXPECT_EQ(g.node_text_candidates("P", "s", "item"), std::nullopt);
  EXPECT_EQ(g.node_point_within_bbox("P", "at", 0, 0, 50, 50), std::nullopt);
  // Even with a limit of 0 a missing index is reported as absent; the same call after the index
  // exists gives an empty list.
  EXPECT_EQ(g.node_range_ordered_chunk("P", "n", nullptr, nullptr, false, nullptr, 0, 0), std::nullopt);

  create_index(g, index_request(K::Range, "P", {"n"}));
  create_index(g, index_request(K::Text, "P", {"s"}));
  create_index(g, index_request(K::Point, "P", {"at"}));
  EXPECT_EQ(g.node_range_candidates("P", "n", &five, &ten), OptIds(Ids{5, 6, 7, 8, 9, 10}));
  // Bounds in reverse order, 10 down to 5, are an empty range and not an unanswerable one.
  EXPECT_EQ(g.node_range_candidates("P", "n", &ten, &five), OptIds(Ids{}));
  const PropertyValue duration(ZelkDuration{0, 1, 0, 0});
  // A duration is no usable bound, so the answer is absent although the index exists.
  EXPECT_EQ(g.node_range_candidates("P", "n", &duration, nullptr), std::nullopt);
  // em1 occurs in item1 and in item10 to item19, which makes eleven ids.
  EXPECT_EQ(g.node_text_candidates("P", "s", "em1"), OptIds(Ids{1, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19}));
  // Two characters are too few for the text index, so it declines to answer even though each
  // stored string contains the pattern.
  EXPECT_EQ(g.node_text_candidates("P", "s", "it"), std::nullopt);
  // Cells of 100: x 0..90 in cell 0, 100..190 in cell 1.
  EXPECT_EQ(g.node_point_within_bbox("P", "at", 150, 0, 120, 1), OptIds(Ids{10, 11, 12, 13, 14, 15, 16, 17, 18, 19}));
  // A negative distance does not empty the answer. Ten units around x 50 cover 40 to 60, which
  // lies in cell 0, and the whole cell comes back as candidates without a check of the exact
  // distance.
  EXPECT_EQ(g.node_point_within_distance("P", "at", 50, 0, -10), OptIds(Ids{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_EQ(g.node_range_ordered_chunk("P", "n", nullptr, nullptr, false, nullptr, 0, 0), OptIds(Ids{}));
  // An integer has no other temporal kinds to look for, so the indexed pair answers an empty list;
  // the next line asks for a label without an index and gets nullopt.
  EXPECT_EQ(g.node_range_other_temporal_kind_ids("P", "n", PropertyValue(1)), OptIds(Ids{}));
  EXPECT_EQ(g.node_range_other_temporal_kind_ids("Q", "n", PropertyValue(1)), std::nullopt);
}

TEST(IndexLookup, OrderedChunksResumeWhereTheyStopped) {
  // Keys k1 < k2: k1 holds ids 5 and 9, k2 holds id 2.
  InMemoryGraph g;
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(g.try_create_node({"L"}, {}));
  ASSERT_EQ(g.set_node_property(5, "p", PropertyValue(1)), true);
  ASSERT_EQ(g.set_node_property(9, "p", PropertyValue(1)), true);
  ASSERT_EQ(g.set_node_property(2, "p", PropertyValue(2)), true);
  create_index(g, index_request(K::Range, "L", {"p"}));
  const PropertyValue k1(1);
  const PropertyValue low(0);
  // The lower bound 0, the open upper end and the limit of 2 are fixed. What varies is the
  // direction and the resume position, a pair of value and id.
  auto chunk = [&](bool descending, const PropertyValue* resume, std::uint64_t id) {
    return g.node_range_ordered_chunk("L", "p", &low, nullptr, descending, resume, id, 2);
  };
  // Ascending order is by value and then by id: (1, 5), (1, 9), (2, 2). The first two entries make
  // up this chunk.
  EXPECT_EQ(chunk(false, nullptr, 0), OptIds(Ids{5, 9}));
  // The resume position is exclusive: continuing after (1, 9) leaves just (2, 2).
  EXPECT_EQ(chunk(false, &k1, 9), OptIds(Ids{2}));
  // Descending order is the full reverse, ids within one value included, so node 9 comes before
  // node 5.
  EXPECT_EQ(chunk(true, nullptr, 0), OptIds(Ids{2, 9}));
  // The chunk before ended in the middle of value 1. The id is needed to go on there; the value
  // alone would either repeat node 9 or skip node 5.
  EXPECT_EQ(chunk(true, &k1, 9), OptIds(Ids{5}));
  // A resume value without a key counts as none.
  const PropertyValue nan(std::numeric_limits<double>::quiet_NaN());
  // With the resume value ignored the id 9 is ignored too, and the walk starts over.
  EXPECT_EQ(chunk(false, &nan, 9), OptIds(Ids{5, 9}));
}

TEST(IndexLookup, SearchesByNameAndListings) {
  InMemoryGraph g;
  auto a = g.try_create_node({"Doc"}, props({{"t", "red fox"}, {"v", f32v({1, 0})}}));
  auto b = g.try_create_node({"Doc"}, props({{"t", "red red dog"}, {"v", f32v({0, 1})}}));
  ASSERT_TRUE(a && b);
  create_index(g, fulltext_request("ft", "Doc", {}, {"t"}));
  create_index(g, index_request(K::Vector, "Doc", {"v"}, "vec"));
  const std::vector<FulltextHit> red = g.fulltext_search("ft", "red");
  // The score is the number of occurrences, so the node with red twice comes first although it was
  // created second.
  EXPECT_EQ(red, (std::vector<FulltextHit>{{b->id, 2.0}, {a->id, 1.0}}));
  EXPECT_TRUE(g.fulltext_search("nope", "red").empty());
  EXPECT_TRUE(g.fulltext_search("ft", "cat").empty());
  // The limit of 1 does not shorten a flat index's answer: both nodes come back in id order.
  EXPECT_EQ(hit_ids(g.vector_search("vec", f32v({1, 0}), 1, nullptr)), (Ids{a->id, b->id}));  // flat: unranked
  EXPECT_TRUE(g.vector_search("nope", f32v({1, 0}), 1, nullptr).empty());
  const EntityIdSet only_b{b->id};
  // The id set restricts the search itself: b is the answer although a's vector equals the query.
  EXPECT_EQ(hit_ids(g.vector_search("vec", f32v({1, 0}), 1, &only_b)), (Ids{b->id}));

  // Created out of order so that the listing has to sort. The order is by character code: the
  // capital B comes before a, and ab falls between a and b.
  for (const char* name : {"b", "B", "a", "ab"}) create_index(g, index_request(K::Text, name, {"x"}, name));
  std::vector<std::string> names;
  for (const IndexDefinition& d : g.list_indexes()) names.push_back(d.name);
  EXPECT_EQ(names, (std::vector<std::string>{"B", "a", "ab", "b", "ft", "vec"}));
  EXPECT_TRUE(g.get_index("ft"));
  // Names are matched with their case.
  EXPECT_FALSE(g.get_index("FT"));
}

TEST(IndexLookup, RelationshipLookups) {
  InMemoryGraph g;
  auto a = g.try_create_node({"P"}, {});
  ASSERT_TRUE(a);
  // Relationships get ids 0 to 3 on one node that points to itself. The last one has type S and
  // must stay out of the answers for R.
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(g.create_relationship(a->id, a->id, i < 3 ? "R" : "S",
                                      props({{"n", i}, {"s", "word" + std::to_string(i)},
                                             {"at", ZelkPoint{i * 100.0, 0, {}, kSridCartesian}},
                                             {"v", f32v({1, static_cast<float>(i)})}})));
  }
  create_index(g, index_request(K::Range, "R", {"n"}, std::nullopt, E::Relationship));
  create_index(g, index_request(K::Text, "R", {"s"}, std::nullopt, E::Relationship));
  create_index(g, index_request(K::Point, "R", {"at"}, std::nullopt, E::Relationship));
  create_index(g, index_request(K::Vector, "R", {"v"}, "rv", E::Relationship));
  const PropertyValue one(1);
  // The upper end is open, yet id 3 with n = 3 is missing because of its type.
  EXPECT_EQ(g.relationship_range_candidates("R", "n", &one, nullptr), OptIds(Ids{1, 2}));
  EXPECT_EQ(g.relationship_range_other_temporal_kind_ids("R", "n", PropertyValue(ZelkDate{})), OptIds(Ids{}));
  EXPECT_EQ(g.relationship_text_candidates("R", "s", "ord"), OptIds(Ids{0, 1, 2}));
  // With cells of 100, x 100 to 199 is exactly cell 1. Id 1 lies on its lower edge and belongs to
  // it, while id 2 at 200 falls in the next cell.
  EXPECT_EQ(g.relationship_point_within_bbox("R", "at", 100, 0, 199, 0), OptIds(Ids{1}));
  EXPECT_EQ(g.relationship_point_within_distance("R", "at", 0, 0, 0), OptIds(Ids{0}));
  EXPECT_EQ(hit_ids(g.vector_search("rv", f32v({1, 0}), 5, nullptr)), (Ids{0, 1, 2}));
  // Node and relationship indexes are separate, so a node lookup under the same name and property
  // finds no index.
  EXPECT_EQ(g.node_text_candidates("R", "s", "ord"), std::nullopt);
  const GraphStats stats = g.graph_stats();
  EXPECT_EQ(stats.relationship_range_indexed, (GraphStats::PairSet{{"R", "n"}}));
  EXPECT_EQ(stats.relationship_text_indexed, (GraphStats::PairSet{{"R", "s"}}));
  EXPECT_EQ(stats.relationship_point_indexed, (GraphStats::PairSet{{"R", "at"}}));
  EXPECT_EQ(stats.relationship_vector_indexed, (GraphStats::PairSet{{"R", "v"}}));
  EXPECT_TRUE(stats.node_range_indexed.empty());
}

}  // namespace
}  // namespace zelk::store
