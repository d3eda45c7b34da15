// Index upkeep on every write: the equality index, the TEXT, RANGE, POINT,
// vector and full-text families, their locks, and copies of the graph.
#include <gtest/gtest.h>

#include <chrono>
#include <future>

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

// The ids the node equality index holds under (scope, property, value).
Ids scoped(const InMemoryGraph& g, std::string_view scope, std::string_view property,
           const PropertyValue& value) {
  // The guard lives until the function returns, because the table and id set found below point
  // into the guarded index. The ids are copied out with to_vec before it goes.
  auto states = g.property_indexes().read();
  const PropertyTable* table = states->first.scope(scope);
  if (table == nullptr) return {};
  auto it = table->find(property);
  if (it == table->end()) return {};
  // The key is dereferenced at once, so callers pass values that have one, such as 1. A missing
  // scope, property or key gives the same empty list, so a test that must tell them apart also
  // checks scope() for nullptr.
  const IdSet* ids = it->second.lookup(*PropertyIndexKey::from_value(value));
  return ids ? ids->to_vec() : Ids{};
}

// A node without labels is filed under the empty scope name, a labelled one under its labels. One
// node goes from no label to L, to L and M, to M, and back to none; the empty scope must hold it
// at both ends and not in between.
TEST(IndexUpkeep, FirstLabelLeavesTheUnlabelledScopeAndLastLabelReturnsToIt) {
  InMemoryGraph g;
  auto n = g.try_create_node({}, props({{"v", 1}}));
  ASSERT_TRUE(n);
  EXPECT_EQ(g.find_node_ids_by_property(std::nullopt, "v", PropertyValue(1)), Ids{n->id});
  EXPECT_EQ(scoped(g, "", "v", PropertyValue(1)), Ids{n->id});

  ASSERT_TRUE(g.add_node_label(n->id, "L"));
  EXPECT_EQ(scoped(g, "", "v", PropertyValue(1)), Ids{});
  // Stronger than the empty list above: the unlabelled table itself must be gone once its last
  // node has left.
  EXPECT_EQ(g.property_indexes().read()->first.scope(""), nullptr);
  EXPECT_EQ(g.find_node_ids_by_property("L", "v", PropertyValue(1)), Ids{n->id});
  ASSERT_TRUE(g.add_node_label(n->id, "M"));
  ASSERT_TRUE(g.remove_node_label(n->id, "L"));
  EXPECT_EQ(scoped(g, "", "v", PropertyValue(1)), Ids{});
  EXPECT_EQ(g.find_node_ids_by_property("M", "v", PropertyValue(1)), Ids{n->id});
  EXPECT_EQ(g.find_node_ids_by_property("L", "v", PropertyValue(1)), Ids{});

  ASSERT_TRUE(g.remove_node_label(n->id, "M"));
  EXPECT_EQ(scoped(g, "", "v", PropertyValue(1)), Ids{n->id});
  EXPECT_EQ(g.property_indexes().read()->first.scope("M"), nullptr);
  EXPECT_EQ(g.find_node_ids_by_property(std::nullopt, "v", PropertyValue(1)), Ids{n->id});
}

// The forms are searched in the order given and the results joined in that order, so ids come back
// grouped by form rather than by age. Integer 1 and float 1.0 are separate keys here.
TEST(IndexUpkeep, SeveralFormsOfOneNumberAreLookedUpTogether) {
  InMemoryGraph g;
  const auto i = g.try_create_node({"L"}, props({{"v", 1}}))->id;
  const PropertyValue forms[] = {PropertyValue(1.0), PropertyValue(1)};
  // No Float key filed yet: the float form is passed over.
  EXPECT_EQ(g.find_node_ids_by_property_forms("L", "v", forms), Ids{i});
  EXPECT_FALSE(g.property_indexes().read()->first.may_hold_float_keys());
  // One filed on a copy is looked up there, and the source stays as it was.
  InMemoryGraph copy = g.clone();
  const auto copied = copy.try_create_node({"L"}, props({{"v", 1.0}}))->id;
  EXPECT_EQ(copy.find_node_ids_by_property_forms("L", "v", forms), (Ids{copied, i}));
  EXPECT_EQ(g.find_node_ids_by_property_forms("L", "v", forms), Ids{i});
  const auto f = g.try_create_node({"L"}, props({{"v", 1.0}}))->id;
  const auto other = g.try_create_node({"M"}, props({{"v", 1}}))->id;
  // Each form's ids in turn, through the index and without a label alike.
  EXPECT_EQ(g.find_node_ids_by_property_forms("L", "v", forms), (Ids{f, i}));
  EXPECT_EQ(g.find_node_ids_by_property_forms(std::nullopt, "v", forms), (Ids{f, i, other}));
  // The span starts at the second form and has length one, so f, filed as 1.0, must not turn up
  // for the integer alone.
  EXPECT_EQ(g.find_node_ids_by_property_forms("L", "v", std::span(forms + 1, 1)), Ids{i});
  EXPECT_EQ(g.find_node_ids_by_property_forms("Unknown", "v", forms), Ids{});
  EXPECT_EQ(g.find_node_ids_by_property_forms("L", "w", forms), Ids{});
}

TEST(IndexUpkeep, LastHolderOfAValueTakesItsEntriesAlong) {
  InMemoryGraph g;
  auto a = g.try_create_node({"L"}, props({{"v", 1}}));
  auto b = g.try_create_node({"L"}, props({{"v", 1}}));
  ASSERT_TRUE(a && b);
  create_index(g, index_request(K::Range, "L", {"v"}));
  const PropertyValue one(1);
  ASSERT_TRUE(g.remove_node_property(a->id, "v"));
  EXPECT_EQ(scoped(g, "L", "v", one), Ids{b->id});
  // The same value as lower and upper bound selects that value alone, both ends included. An
  // OptIds holding an empty list means the index answered and found nothing; nullopt is a
  // different outcome, as the text lookups in the next test show.
  EXPECT_EQ(g.node_range_candidates("L", "v", &one, &one), OptIds(Ids{b->id}));

  ASSERT_EQ(g.set_node_property(b->id, "v", PropertyValue(2)), true);
  EXPECT_EQ(scoped(g, "L", "v", one), Ids{});
  EXPECT_EQ(g.node_range_candidates("L", "v", &one, &one), OptIds(Ids{}));
  EXPECT_EQ(g.range_indexes(E::Node).read()->scope("L", "v")->entries.len(), 1u);

  ASSERT_TRUE(g.remove_node_property(b->id, "v"));
  // The key, then the property's map, then the scope's table go.
  EXPECT_EQ(g.property_indexes().read()->first.scope("L"), nullptr);
  EXPECT_TRUE(g.property_indexes().read()->first.is_active("v"));
  // scope() is dereferenced here, so the RANGE scope for (L, v) has to stay in place with no
  // entries, unlike the equality table, which is dropped.
  EXPECT_EQ(g.range_indexes(E::Node).read()->scope("L", "v")->entries.len(), 0u);
  // Still active: a new holder is indexed again.
  ASSERT_EQ(g.set_node_property(a->id, "v", PropertyValue(1)), true);
  EXPECT_EQ(scoped(g, "L", "v", one), Ids{a->id});
  EXPECT_EQ(g.node_range_candidates("L", "v", &one, &one), OptIds(Ids{a->id}));
}

// One property goes from integer to string to point. Each write must drop the old value and file
// the new one where the index takes that kind: RANGE files both 5 and "abc", TEXT files "abc" but
// not 5.
TEST(IndexUpkeep, ChangingAValueKindMovesItInEveryFamily) {
  InMemoryGraph g;
  auto n = g.try_create_node({"L"}, props({{"p", 5}}));
  ASSERT_TRUE(n);
  create_index(g, index_request(K::Range, "L", {"p"}));
  create_index(g, index_request(K::Text, "L", {"p"}));
  const PropertyValue five(5);
  const PropertyValue abc("abc");
  EXPECT_EQ(g.node_range_candidates("L", "p", &five, &five), OptIds(Ids{n->id}));
  EXPECT_EQ(g.node_text_candidates("L", "p", "abc"), std::nullopt);

  ASSERT_EQ(g.set_node_property(n->id, "p", PropertyValue("abc")), true);
  EXPECT_EQ(g.node_range_candidates("L", "p", &five, &five), OptIds(Ids{}));
  EXPECT_EQ(g.node_range_candidates("L", "p", &abc, &abc), OptIds(Ids{n->id}));
  EXPECT_EQ(g.node_text_candidates("L", "p", "abc"), OptIds(Ids{n->id}));

  ASSERT_EQ(g.set_node_property(n->id, "p", PropertyValue(ZelkPoint{1, 1, {}, kSridCartesian})), true);
  EXPECT_EQ(g.node_text_candidates("L", "p", "abc"), std::nullopt);  // no string holds it now
  EXPECT_EQ(g.node_range_candidates("L", "p", &abc, &abc), OptIds(Ids{}));
}

TEST(IndexUpkeep, VectorValuesFollowTheirProperty) {
  InMemoryGraph g;
  auto n = g.try_create_node({"Doc"}, props({{"v", f32v({1, 0})}}));
  ASSERT_TRUE(n);
  create_index(g, index_request(K::Vector, "Doc", {"v"}, "one"));
  // A second index on the same pair (the catalogue would call it
  // equivalent), with the other backend.
  g.activate_vector_index(E::Node, "two", "Doc", "v", VectorSimilarity::Cosine, true, HnswParams{}, false);
  // Returns -1.0 unless exactly one hit comes back, so a stale duplicate fails just as a missing
  // entry does. The scores seen here fit (1 + cosine) / 2, which stays within 0 to 1 and so cannot
  // collide with -1.0.
  auto score = [&](std::string_view name) {
    std::vector<VectorHit> hits = g.vector_search(name, f32v({1, 0}), 5, nullptr);
    return hits.size() == 1 ? hits[0].score : -1.0;
  };
  EXPECT_DOUBLE_EQ(score("one"), 1.0);
  EXPECT_DOUBLE_EQ(score("two"), 1.0);
  ASSERT_EQ(g.set_node_property(n->id, "v", PropertyValue(f32v({-1, 0}))), true);  // replaced
  // {1, 0} against {-1, 0} has cosine -1, hence (1 - 1) / 2 = 0. The entry is still found; a
  // missing one would give -1.0.
  EXPECT_DOUBLE_EQ(score("one"), 0.0);
  EXPECT_DOUBLE_EQ(score("two"), 0.0);
  ASSERT_EQ(g.set_node_property(n->id, "v", PropertyValue(7)), true);  // removed from both
  EXPECT_TRUE(g.vector_search("one", f32v({1, 0}), 5, nullptr).empty());
  EXPECT_TRUE(g.vector_search("two", f32v({1, 0}), 5, nullptr).empty());
  ASSERT_EQ(g.set_node_property(n->id, "v", PropertyValue(f32v({1, 0}))), true);
  ASSERT_TRUE(g.remove_node_label(n->id, "Doc"));
  EXPECT_TRUE(g.vector_search("one", f32v({1, 0}), 5, nullptr).empty());
  // The vector stayed on the node while the label was gone, so adding Doc must index it again from
  // the stored property, without a new property write.
  ASSERT_TRUE(g.add_node_label(n->id, "Doc"));
  EXPECT_DOUBLE_EQ(score("two"), 1.0);
  ASSERT_TRUE(g.delete_node(n->id));
  EXPECT_TRUE(g.vector_search("two", f32v({1, 0}), 5, nullptr).empty());
}

TEST(IndexUpkeep, FulltextEntriesFollowLabelsPropertiesAndDeletes) {
  InMemoryGraph g;
  auto n = g.try_create_node({"B", "C"}, props({{"title", "red fox"}, {"tags", PropertyValue::List{"sky", 5}}}));
  ASSERT_TRUE(n);
  // One of the listed labels is enough for an entry in bc, and both its properties feed that
  // entry. c_only has one label and one property, so the same write can change one index and spare
  // the other.
  create_index(g, fulltext_request("bc", "B", {"C"}, {"title", "tags"}));
  create_index(g, fulltext_request("c_only", "C", {}, {"title"}));
  create_index(g, fulltext_request("other", "Z", {}, {"title"}));
  EXPECT_EQ(hit_ids(g.fulltext_search("bc", "sky")), Ids{n->id});
  // A text without terms, or one the query syntax refuses, finds nothing
  // and reports no error (fulltext_index_test.cpp has the whole table).
  for (const char* text : {"", "*", "!!!", " ", "()", "-sky", "\"red fox\""}) {
    EXPECT_TRUE(g.fulltext_search("bc", text).empty()) << text;
  }

  // Losing B keeps the entry of the index that also lists C.
  ASSERT_TRUE(g.remove_node_label(n->id, "B"));
  EXPECT_EQ(hit_ids(g.fulltext_search("bc", "red fox")), Ids{n->id});
  ASSERT_TRUE(g.remove_node_label(n->id, "C"));
  EXPECT_TRUE(g.fulltext_search("bc", "red").empty());
  EXPECT_TRUE(g.fulltext_search("c_only", "red").empty());
  ASSERT_TRUE(g.add_node_label(n->id, "C"));
  EXPECT_EQ(hit_ids(g.fulltext_search("bc", "sky")), Ids{n->id});
  EXPECT_EQ(hit_ids(g.fulltext_search("c_only", "fox")), Ids{n->id});

  // Removing a listed property re-indexes from what remains.
  ASSERT_TRUE(g.remove_node_property(n->id, "title"));
  EXPECT_TRUE(g.fulltext_search("bc", "red").empty());
  EXPECT_EQ(hit_ids(g.fulltext_search("bc", "sky")), Ids{n->id});
  EXPECT_TRUE(g.fulltext_search("c_only", "red").empty());
  ASSERT_EQ(g.set_node_property(n->id, "title", PropertyValue("blue whale")), true);
  EXPECT_EQ(hit_ids(g.fulltext_search("c_only", "whale")), Ids{n->id});
  ASSERT_EQ(g.set_node_property(n->id, "title", PropertyValue(3)), true);
  EXPECT_TRUE(g.fulltext_search("c_only", "whale").empty());
  ASSERT_EQ(g.set_node_property(n->id, "title", PropertyValue("blue whale")), true);

  // Deleting removes the node from every full-text index holding it.
  ASSERT_TRUE(g.delete_node(n->id));
  EXPECT_TRUE(g.fulltext_search("bc", "sky").empty());
  EXPECT_TRUE(g.fulltext_search("c_only", "whale").empty());
  // A search can miss an entry whose terms were not asked for, so the indexes are also asked
  // directly whether they hold the id.
  g.fulltext_indexes(E::Node).read()->for_each(
      [&](std::string_view name, const FulltextIndex& index) { EXPECT_FALSE(index.holds(n->id)) << name; });
}

TEST(IndexUpkeep, RelationshipWritesKeepEveryFamily) {
  InMemoryGraph g;
  auto a = g.try_create_node({"P"}, {});
  ASSERT_TRUE(a);
  // The indexes exist before the relationship does, so the first checks cover filing at creation,
  // not an initial fill. The type R plays the part that a label plays for nodes.
  create_index(g, index_request(K::Range, "R", {"n"}, std::nullopt, E::Relationship));
  create_index(g, index_request(K::Text, "R", {"s"}, std::nullopt, E::Relationship));
  create_index(g, fulltext_request("ft", "R", {}, {"s"}, E::Relationship));
  auto r = g.create_relationship(a->id, a->id, "R", props({{"n", 1}, {"s", "hello world"}}));
  ASSERT_TRUE(r);
  const PropertyValue one(1);
  const PropertyValue two(2);
  EXPECT_EQ(g.relationship_range_candidates("R", "n", &one, &one), OptIds(Ids{r->id}));
  EXPECT_EQ(g.relationship_text_candidates("R", "s", "wor"), OptIds(Ids{r->id}));
  EXPECT_EQ(hit_ids(g.fulltext_search("ft", "world")), Ids{r->id});
  {
    // The guard has a block of its own so that it is released before the writes below, which must
    // change this same index.
    auto states = g.property_indexes().read();
    EXPECT_EQ(states->second.scoped_ids_for("R", "n", one)->to_vec(), Ids{r->id});
  }
  ASSERT_EQ(g.set_relationship_property(r->id, "n", PropertyValue(2)), true);
  ASSERT_EQ(g.set_relationship_property(r->id, "s", PropertyValue("goodbye")), true);
  EXPECT_EQ(g.relationship_range_candidates("R", "n", &one, &one), OptIds(Ids{}));
  EXPECT_EQ(g.relationship_range_candidates("R", "n", &two, &two), OptIds(Ids{r->id}));
  // "goodbye" lacks the trigram "wor", and no other string is filed, so the answer is nullopt, not
  // an empty list.
  EXPECT_EQ(g.relationship_text_candidates("R", "s", "wor"), std::nullopt);
  EXPECT_TRUE(g.fulltext_search("ft", "world").empty());
  EXPECT_EQ(hit_ids(g.fulltext_search("ft", "goodbye")), Ids{r->id});
  ASSERT_TRUE(g.remove_relationship_property(r->id, "s"));
  EXPECT_TRUE(g.fulltext_search("ft", "goodbye").empty());
  ASSERT_TRUE(g.delete_relationship(r->id));
  EXPECT_EQ(g.relationship_range_candidates("R", "n", &two, &two), OptIds(Ids{}));
  EXPECT_EQ(g.property_indexes().read()->second.scope("R"), nullptr);
}

TEST(IndexUpkeep, WritesWithoutFulltextOrVectorIndexesTakeNoneOfTheirExclusiveLocks) {
  InMemoryGraph g;
  create_index(g, index_request(K::Range, "Doc", {"n"}));
  // Covers creation, property, label and delete writes, with text and vector values that full-text
  // and vector indexes would take if there were any. It captures g by reference, so g must outlive
  // the thread running it.
  auto run_writes = [&g] {
    auto n = g.try_create_node({"Doc"}, props({{"t", "some text"}, {"v", f32v({1, 2})}, {"n", 1}}));
    g.set_node_property(n->id, "t", PropertyValue("other text"));
    g.set_node_property(n->id, "v", PropertyValue(f32v({3, 4})));
    g.set_node_property(n->id, "v", PropertyValue(5));
    g.remove_node_property(n->id, "t");
    g.add_node_label(n->id, "More");
    g.remove_node_label(n->id, "More");
    auto r = g.create_relationship(n->id, n->id, "R", props({{"t", "x y z"}, {"v", f32v({1})}}));
    g.set_relationship_property(r->id, "t", PropertyValue("w"));
    g.delete_relationship(r->id);
    g.delete_node(n->id);
  };
  {
    // Another thread holds the read side of all four locks; an exclusive
    // acquisition would wait for it.
    auto node_ft = g.fulltext_indexes(E::Node).read();
    auto rel_ft = g.fulltext_indexes(E::Relationship).read();
    auto node_vec = g.vector_indexes(E::Node).read();
    auto rel_vec = g.vector_indexes(E::Relationship).read();
    auto writes = std::async(std::launch::async, run_writes);
    ASSERT_EQ(writes.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    writes.get();
  }

  // The control: with a vector index on Doc.v, writing a vector does wait.
  create_index(g, index_request(K::Vector, "Doc", {"v"}, "vec"));
  // Declared outside the block because the destructor of a future from std::async waits for its
  // task. Inside the block it would run before node_vec is released, while the task was waiting
  // for that very lock.
  std::future<void> blocked;
  {
    auto node_vec = g.vector_indexes(E::Node).read();
    blocked = std::async(std::launch::async, run_writes);
    // The timeout is the expected result: it shows that a write needing the exclusive lock really
    // is held up by a reader, which gives the pass above its meaning.
    EXPECT_EQ(blocked.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  }
  blocked.get();
}

TEST(IndexUpkeep, UnlabelledNodesTouchNoSecondaryFamily) {
  InMemoryGraph g;
  create_index(g, index_request(K::Range, "L", {"p"}));
  create_index(g, index_request(K::Text, "L", {"p"}));
  create_index(g, fulltext_request("ft", "L", {}, {"p"}));
  auto n = g.try_create_node({}, props({{"p", "abcdef"}}));
  ASSERT_TRUE(n);
  ASSERT_EQ(g.set_node_property(n->id, "p", PropertyValue("ghijkl")), true);
  EXPECT_EQ(g.range_indexes(E::Node).read()->scope("L", "p")->entries.len(), 0u);
  EXPECT_EQ(g.text_indexes(E::Node).read()->scope("L", "p")->trigram_count(), 0u);
  EXPECT_EQ(g.fulltext_indexes(E::Node).read()->get("ft")->entity_count(), 0u);
  ASSERT_TRUE(g.add_node_label(n->id, "L"));
  // "hij" occurs in the current value "ghijkl" but not in the first one, "abcdef", so the label
  // change must index what the node holds now.
  EXPECT_EQ(g.node_text_candidates("L", "p", "hij"), OptIds(Ids{n->id}));
  EXPECT_EQ(hit_ids(g.fulltext_search("ft", "ghijkl")), Ids{n->id});
}

TEST(IndexUpkeep, CopiesKeepTheirOwnIndexes) {
  InMemoryGraph g;
  auto n = g.try_create_node({"L"}, props({{"p", "abcdef"}, {"v", f32v({1, 0})}}));
  ASSERT_TRUE(n);
  create_index(g, index_request(K::Range, "L", {"p"}));
  create_index(g, index_request(K::Text, "L", {"p"}));
  create_index(g, index_request(K::Vector, "L", {"v"}, "vec"));
  create_index(g, fulltext_request("ft", "L", {}, {"p"}));
  EXPECT_EQ(g.find_node_ids_by_property("L", "p", PropertyValue("abcdef")), Ids{n->id});

  // From here the two graphs are written apart. The same node id exists in both, so the values
  // found below show which graph's index answered.
  InMemoryGraph copy = g.clone();
  ASSERT_EQ(copy.set_node_property(n->id, "p", PropertyValue("uvwxyz")), true);
  ASSERT_EQ(copy.set_node_property(n->id, "v", PropertyValue(f32v({0, 1}))), true);
  ASSERT_TRUE(copy.drop_named_index_inner("ft", false, false));
  EXPECT_EQ(copy.active_fulltext_indexes().load(), 0u);

  EXPECT_EQ(g.find_node_ids_by_property("L", "p", PropertyValue("abcdef")), Ids{n->id});
  EXPECT_EQ(g.node_text_candidates("L", "p", "bcd"), OptIds(Ids{n->id}));
  EXPECT_EQ(g.vector_search("vec", f32v({1, 0}), 1, nullptr).at(0).score, 1.0);
  EXPECT_EQ(hit_ids(g.fulltext_search("ft", "abcdef")), Ids{n->id});
  EXPECT_EQ(g.active_fulltext_indexes().load(), 1u);
  EXPECT_EQ(g.list_indexes().size(), 4u);

  EXPECT_EQ(copy.find_node_ids_by_property("L", "p", PropertyValue("abcdef")), Ids{});
  EXPECT_EQ(copy.node_text_candidates("L", "p", "vwx"), OptIds(Ids{n->id}));
  // {1, 0} and {0, 1} are at right angles: cosine 0, score (1 + 0) / 2 = 0.5. The source graph
  // still gives 1.0 for the same query.
  EXPECT_EQ(copy.vector_search("vec", f32v({1, 0}), 1, nullptr).at(0).score, 0.5);
  EXPECT_EQ(copy.list_indexes().size(), 3u);
}

}  // namespace
}  // namespace zelk::store
