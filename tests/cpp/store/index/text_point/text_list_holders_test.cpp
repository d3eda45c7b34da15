// The list holders of a TEXT index: the entities whose indexed property is a
// List, which CONTAINS (membership on a list) must see as candidates. Kept
// by the registry's upkeep and fill, by every graph write, node and
// relationship, through relabels, drops, copies of the graph and snapshots.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "store/index/graph_index/graph_index_util.hpp"
#include "store/index/text_index.hpp"
#include "store/snapshot.hpp"

namespace zelk::store {
namespace {

using testing::create_index;
using testing::Ids;
using testing::index_request;
using testing::OptIds;
using testing::props;
using K = StoredIndexKind;
using E = StoredIndexEntity;

PropertyValue list(std::vector<PropertyValue> items) { return PropertyValue(PropertyValue::List(std::move(items))); }

TextIndexValue text(std::string_view s) { return TextIndexValue{s, false}; }
TextIndexValue a_list() { return TextIndexValue{std::nullopt, true}; }

TEST(TextIndexValue, KeepsStringsAndMarksListsOnly) {
  const PropertyValue s("abc");
  const PropertyValue l = list({"abc"});
  const PropertyValue i(1);
  const PropertyValue m(PropertyValue::Map{});
  EXPECT_EQ(TextIndexValue::of(&s).text, std::optional<std::string_view>("abc"));
  EXPECT_FALSE(TextIndexValue::of(&s).list);
  EXPECT_TRUE(TextIndexValue::of(&l).list);
  EXPECT_FALSE(TextIndexValue::of(&l).text);
  for (const PropertyValue* v : {&i, &m, static_cast<const PropertyValue*>(nullptr)}) {
    EXPECT_FALSE(TextIndexValue::of(v).indexed());
  }
}

TEST(TrigramRegistryLists, UpdateMovesIdsBetweenStringsAndListHolders) {
  TrigramRegistry r;
  ASSERT_EQ(r.activate_scope("L", "p"), ScopeActivation::Created);
  const std::vector<TextEntry> strings = {{1, "abcd"}, {4, "xabc"}};
  const std::vector<std::uint64_t> lists = {2, 3};
  r.fill("L", "p", strings, lists);
  EXPECT_EQ(r.scope("L", "p")->list_holders().ids(), (Ids{2, 3}));
  // STARTS WITH / ENDS WITH candidates stay the trigram answer alone.
  EXPECT_EQ(r.candidates("L", "p", "abc"), OptIds(Ids{1, 4}));
  EXPECT_EQ(r.contains_candidates("L", "p", "abc"), OptIds(Ids{1, 2, 3, 4}));
  EXPECT_EQ(r.contains_candidates("L", "p", std::nullopt), OptIds(Ids{2, 3}));

  // A string becoming a list leaves the postings and joins the holders; a
  // list becoming a string the other way; a list staying a list stays.
  r.update("L", "p", 1, text("abcd"), a_list());
  r.update("L", "p", 2, a_list(), text("zzzz"));
  r.update("L", "p", 3, a_list(), a_list());
  EXPECT_EQ(r.scope("L", "p")->list_holders().ids(), (Ids{1, 3}));
  EXPECT_EQ(r.candidates("L", "p", "abc"), OptIds(Ids{4}));
  EXPECT_EQ(r.contains_candidates("L", "p", "zzz"), OptIds(Ids{1, 2, 3}));
  // A list becoming another kind (none) leaves the holders.
  r.update("L", "p", 3, a_list(), TextIndexValue{});
  r.update("L", "p", 1, a_list(), TextIndexValue{});
  EXPECT_TRUE(r.scope("L", "p")->list_holders().empty());
  EXPECT_EQ(r.contains_candidates("L", "p", std::nullopt), OptIds(Ids{}));
  // Another scope, or no scope, is left alone.
  r.update("M", "p", 9, TextIndexValue{}, a_list());
  EXPECT_EQ(r.contains_candidates("M", "p", std::nullopt), std::nullopt);
}

TEST(TrigramRegistryLists, ContainsCandidatesTable) {
  TrigramRegistry r;
  ASSERT_EQ(r.activate_scope("L", "p"), ScopeActivation::Created);
  const std::vector<TextEntry> strings = {{1, "abcd"}, {5, "bcde"}};
  const std::vector<std::uint64_t> lists = {3, 7};
  r.fill("L", "p", strings, lists);
  struct Case {
    std::optional<std::string_view> pattern;
    OptIds want;
  };
  const std::vector<Case> cases = {
      {"bcd", Ids{1, 3, 5, 7}},     // both sets, merged ascending
      {"abcd", Ids{1, 3, 7}},
      {"qqq", Ids{3, 7}},           // no string holds the trigram: holders alone
      {"ab", std::nullopt},         // too short for the index: the caller scans
      {"", std::nullopt},
      {std::nullopt, Ids{3, 7}},    // a searched value that is not a string
  };
  for (const Case& c : cases) {
    EXPECT_EQ(r.contains_candidates("L", "p", c.pattern), c.want) << c.pattern.value_or("<none>");
  }
  EXPECT_EQ(r.contains_candidates("L", "q", "bcd"), std::nullopt);
  EXPECT_EQ(r.candidates("L", "p", "qqq"), std::nullopt);  // the trigram answer is unchanged
}

TEST(TrigramRegistryLists, CopiesShareHoldersUntilOneSideWrites) {
  TrigramRegistry r;
  ASSERT_EQ(r.activate_scope("L", "p"), ScopeActivation::Created);
  const std::vector<std::uint64_t> lists = {1, 2};
  r.fill("L", "p", {}, lists);
  TrigramRegistry copy = r;
  copy.update("L", "p", 1, a_list(), TextIndexValue{});
  copy.update("L", "p", 9, TextIndexValue{}, a_list());
  EXPECT_EQ(r.contains_candidates("L", "p", std::nullopt), OptIds(Ids{1, 2}));
  EXPECT_EQ(copy.contains_candidates("L", "p", std::nullopt), OptIds(Ids{2, 9}));
}

// The list holders of the node scope, as a CONTAINS lookup of a non-string
// value answers them.
OptIds node_holders(const InMemoryGraph& g, std::string_view label = "L") {
  return g.node_text_contains_candidates(label, "w", std::nullopt);
}

TEST(TextListHolders, FillAndNodeWritesKeepThem) {
  InMemoryGraph g;
  auto a = g.try_create_node({"L"}, props({{"w", list({"abc", "x"})}}));
  auto b = g.try_create_node({"L"}, props({{"w", "abcd"}}));
  auto c = g.try_create_node({"L"}, props({{"w", list({1, 2})}}));
  auto d = g.try_create_node({"M"}, props({{"w", list({})}}));
  ASSERT_TRUE(a && b && c && d);
  EXPECT_EQ(node_holders(g), std::nullopt);  // no index yet
  create_index(g, index_request(K::Text, "L", {"w"}));
  // Filled from the stored data; another label's lists are not its.
  EXPECT_EQ(node_holders(g), OptIds(Ids{a->id, c->id}));
  EXPECT_EQ(g.node_text_contains_candidates("L", "w", "abc"), OptIds(Ids{a->id, b->id, c->id}));
  EXPECT_EQ(g.node_text_candidates("L", "w", "abc"), OptIds(Ids{b->id}));

  // Created with a list; a list set to a string, a string set to a list; a
  // list replaced by a list; a list replaced by an Int.
  auto e = g.try_create_node({"L", "M"}, props({{"w", list({"q"})}}));
  ASSERT_TRUE(e);
  EXPECT_EQ(node_holders(g), OptIds(Ids{a->id, c->id, e->id}));
  ASSERT_EQ(g.set_node_property(a->id, "w", PropertyValue("zzz")), true);
  ASSERT_EQ(g.set_node_property(b->id, "w", list({"abcd"})), true);
  ASSERT_EQ(g.set_node_property(c->id, "w", list({3})), true);
  EXPECT_EQ(node_holders(g), OptIds(Ids{b->id, c->id, e->id}));
  EXPECT_EQ(g.node_text_candidates("L", "w", "abc"), std::nullopt);  // no string holds it now
  ASSERT_EQ(g.set_node_property(c->id, "w", PropertyValue(7)), true);
  EXPECT_EQ(node_holders(g), OptIds(Ids{b->id, e->id}));

  // Removing the property, removing the label, deleting the node.
  ASSERT_TRUE(g.remove_node_property(b->id, "w"));
  EXPECT_EQ(node_holders(g), OptIds(Ids{e->id}));
  ASSERT_TRUE(g.remove_node_label(e->id, "L"));
  EXPECT_EQ(node_holders(g), OptIds(Ids{}));
  ASSERT_TRUE(g.add_node_label(e->id, "L"));
  ASSERT_TRUE(g.add_node_label(d->id, "L"));
  EXPECT_EQ(node_holders(g), OptIds(Ids{d->id, e->id}));
  ASSERT_TRUE(g.delete_node(d->id));
  g.detach_delete_node(e->id);
  EXPECT_EQ(node_holders(g), OptIds(Ids{}));
  EXPECT_EQ(g.node_text_contains_candidates("L", "w", "zzz"), OptIds(Ids{a->id}));
}

TEST(TextListHolders, RelationshipWritesKeepThem) {
  InMemoryGraph g;
  auto n = g.try_create_node({"N"}, {});
  ASSERT_TRUE(n);
  create_index(g, index_request(K::Text, "R", {"w"}, std::nullopt, E::Relationship));
  auto r1 = g.create_relationship(n->id, n->id, "R", props({{"w", list({"a"})}}));
  auto r2 = g.create_relationship(n->id, n->id, "R", props({{"w", "abcd"}}));
  auto r3 = g.create_relationship(n->id, n->id, "S", props({{"w", list({"a"})}}));
  ASSERT_TRUE(r1 && r2 && r3);
  auto holders = [&] { return g.relationship_text_contains_candidates("R", "w", std::nullopt); };
  EXPECT_EQ(holders(), OptIds(Ids{r1->id}));
  EXPECT_EQ(g.relationship_text_contains_candidates("R", "w", "bcd"), OptIds(Ids{r1->id, r2->id}));
  ASSERT_EQ(g.set_relationship_property(r2->id, "w", list({1})), true);
  ASSERT_EQ(g.set_relationship_property(r1->id, "w", PropertyValue("x")), true);
  EXPECT_EQ(holders(), OptIds(Ids{r2->id}));
  ASSERT_TRUE(g.remove_relationship_property(r2->id, "w"));
  EXPECT_EQ(holders(), OptIds(Ids{}));
  ASSERT_EQ(g.set_relationship_property(r1->id, "w", list({})), true);
  EXPECT_EQ(holders(), OptIds(Ids{r1->id}));
  ASSERT_TRUE(g.delete_relationship(r1->id));
  EXPECT_EQ(holders(), OptIds(Ids{}));
}

TEST(TextListHolders, DropAndRecreateRefillsFromTheData) {
  InMemoryGraph g;
  auto a = g.try_create_node({"L"}, props({{"w", list({"abc"})}}));
  ASSERT_TRUE(a);
  create_index(g, index_request(K::Text, "L", {"w"}, std::string("t")));
  ASSERT_TRUE(g.drop_named_index_inner("t", false, false));
  EXPECT_EQ(node_holders(g), std::nullopt);
  auto b = g.try_create_node({"L"}, props({{"w", list({"x"})}}));  // written while no index exists
  ASSERT_TRUE(b);
  create_index(g, index_request(K::Text, "L", {"w"}, std::string("t")));
  EXPECT_EQ(node_holders(g), OptIds(Ids{a->id, b->id}));
}

TEST(TextListHolders, CopiesOfTheGraphKeepTheirOwn) {
  InMemoryGraph g;
  auto a = g.try_create_node({"L"}, props({{"w", list({"abc"})}}));
  auto b = g.try_create_node({"L"}, props({{"w", "abc"}}));
  ASSERT_TRUE(a && b);
  create_index(g, index_request(K::Text, "L", {"w"}));
  InMemoryGraph copy = g.clone();
  ASSERT_EQ(copy.set_node_property(a->id, "w", PropertyValue("abc")), true);
  ASSERT_EQ(copy.set_node_property(b->id, "w", list({})), true);
  EXPECT_EQ(node_holders(g), OptIds(Ids{a->id}));
  EXPECT_EQ(node_holders(copy), OptIds(Ids{b->id}));
  // And the other way: a write to the original leaves the copy.
  ASSERT_TRUE(g.remove_node_property(a->id, "w"));
  EXPECT_EQ(node_holders(g), OptIds(Ids{}));
  EXPECT_EQ(node_holders(copy), OptIds(Ids{b->id}));
}

TEST(TextListHolders, ASnapshotRebuildsThemFromTheData) {
  InMemoryGraph g;
  auto a = g.try_create_node({"L"}, props({{"w", list({"abc"})}}));
  auto b = g.try_create_node({"L"}, props({{"w", "abcd"}}));
  ASSERT_TRUE(a && b);
  create_index(g, index_request(K::Text, "L", {"w"}));
  InMemoryGraph loaded;
  auto meta = loaded.load_snapshot_payload(g.snapshot_payload());
  ASSERT_TRUE(meta.has_value()) << meta.error().display();
  EXPECT_EQ(node_holders(loaded), OptIds(Ids{a->id}));
  EXPECT_EQ(loaded.node_text_contains_candidates("L", "w", "abc"), OptIds(Ids{a->id, b->id}));
}

}  // namespace
}  // namespace zelk::store
