/*
 * Checks the equality index on node and relationship properties against a model that keeps the
 * plain data beside it. The tests send changes through the model, which updates data and index
 * together, and compare the index with what the data alone implies. A property has to be activated
 * before lookups on it are answered; activation fills the tables from existing entities and later
 * changes keep them current. Scopes are labels or relationship types, and nodes without a usable
 * label share the empty scope name. An answer is a definite id list, possibly empty, or
 * unanswered, which leaves the caller to scan.
 */
#include "store/index/property_index.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "index_model.hpp"
#include "store/intern.hpp"

namespace zelk::store {
namespace {

using testing::IndexModel;
using testing::Ids;

const Name kA = intern("A");
const Name kB = intern("B");
const Name kEmpty = intern("");
const Name kX = intern("x");
const Name kY = intern("y");
const Name kKnows = intern("KNOWS");

// The graph hands a node's stored label list straight to the upkeep calls.
static_assert(std::is_convertible_v<const Labels&, std::span<const Name>>);

PropertyMap props(std::initializer_list<std::pair<Name, PropertyValue>> entries) {
  PropertyMap m;
  for (const auto& [k, v] : entries) m.insert(k, v);
  return m;
}

// Only for lookups the index must answer: an unanswered one is recorded as a failure, though the
// helper still goes on to to_vec. A test that wants a refusal calls find_in_scope itself.
Ids find(const PropertyIndexState& s, std::string_view scope, std::string_view p, const PropertyValue& v) {
  EqualityAnswer a = s.find_in_scope(scope, p, v);
  EXPECT_TRUE(a.answered()) << scope << " " << p << " " << v;
  return a.to_vec();
}

// Compares whole dumps with what the model derives from its data, so stale entries and leftover
// empty tables show up as well as missing ids. The checks are non-fatal, so one call reports a
// mismatch in each of the three parts.
void expect_consistent(const IndexModel& m) {
  EXPECT_EQ(testing::dump_scopes(m.node_index), m.expected_node_scopes());
  EXPECT_EQ(testing::dump_any(m.node_index), m.expected_node_any());
  EXPECT_EQ(testing::dump_scopes(m.rel_index), m.expected_rel_scopes());
}

TEST(EqualityIndex, ActivationIndexesEveryScopeOnce) {
  IndexModel m;
  m.create_node(1, {kA, kB}, props({{kX, PropertyValue(1)}}));
  m.create_node(2, {}, props({{kX, PropertyValue(1)}}));
  m.create_node(3, {kA}, props({{kX, PropertyValue(1.0)}}));
  // A duration has no index key, so node 4 must leave no trace under x; the point and vector of
  // node 6 are there for the same reason.
  m.create_node(4, {kA}, props({{kX, PropertyValue(ZelkDuration{0, 1, 0, 0})}}));
  m.create_node(5, {kA}, props({{kY, PropertyValue(1)}}));
  m.create_node(6, {kA}, props({{kX, PropertyValue(ZelkPoint{})}, {kY, PropertyValue(ZelkVector{})}}));
  EXPECT_TRUE(m.node_index.scopes().empty());  // nothing is indexed before activation

  EXPECT_TRUE(m.activate_node_property(kX));
  EXPECT_EQ(m.scans, 2);  // one walk to shape, one to fill
  expect_consistent(m);
  EXPECT_EQ(find(m.node_index, "A", "x", PropertyValue(1)), (Ids{1}));
  EXPECT_EQ(find(m.node_index, "B", "x", PropertyValue(1)), (Ids{1}));
  EXPECT_EQ(find(m.node_index, "A", "x", PropertyValue(1.0)), (Ids{3}));
  EXPECT_EQ(find(m.node_index, "A", "x", PropertyValue(2)), (Ids{}));
  EXPECT_EQ(m.node_index.scope("")->at(kX).len(), 1u);  // the unlabelled node

  // A second activation neither scans nor reports a new property.
  EXPECT_FALSE(m.activate_node_property(kX));
  // The count is still the 2 from the first activation, which shows that the repeat returned
  // before walking the data.
  EXPECT_EQ(m.scans, 2);
  EXPECT_FALSE(m.node_index.activate(kX));
}

TEST(EqualityIndex, LookupsTellUnansweredFromEmpty) {
  IndexModel m;
  m.create_node(1, {kA}, props({{kX, PropertyValue(0.0)}}));
  m.create_node(2, {kA}, props({{kX, PropertyValue(1)}}));
  m.create_node(3, {}, props({{kX, PropertyValue(1)}}));
  m.create_node(4, {kA}, props({{kX, PropertyValue(PropertyValue::List{PropertyValue(1), PropertyValue(2)})}}));
  const PropertyIndexState& s = m.node_index;
  EXPECT_FALSE(s.find_in_scope("A", "x", PropertyValue(1)).answered());  // not active yet
  m.activate_node_property(kX);

  // Node 1 stores 0.0 and is found by -0.0, so both zeros have to map to one key.
  EXPECT_EQ(find(s, "A", "x", PropertyValue(-0.0)), (Ids{1}));
  EXPECT_EQ(find(s, "A", "x", PropertyValue(1)), (Ids{2}));
  EXPECT_EQ(find(s, "A", "x", PropertyValue(1.0)), (Ids{}));  // Int 1 and Float 1.0 are two keys
  EXPECT_EQ(find(s, "A", "x", PropertyValue(PropertyValue::List{PropertyValue(1), PropertyValue(2)})), (Ids{4}));
  // A list is matched as a whole: [1] is a different key from the stored [1, 2], not a partial
  // match.
  EXPECT_EQ(find(s, "A", "x", PropertyValue(PropertyValue::List{PropertyValue(1)})), (Ids{}));
  EXPECT_EQ(find(s, "B", "x", PropertyValue(1)), (Ids{}));  // no such scope: answered, none
  // NaN and durations have no key. An empty answer here would claim that nothing matches, so the
  // index has to decline instead.
  EXPECT_FALSE(s.find_in_scope("A", "x", PropertyValue(std::nan(""))).answered());
  EXPECT_FALSE(s.find_in_scope("A", "x", PropertyValue(ZelkDuration{})).answered());
  EXPECT_FALSE(s.find_in_scope("A", "y", PropertyValue(1)).answered());
  // The unlabelled scope cannot be named: such a lookup is left to a scan.
  EXPECT_FALSE(s.find_in_scope("", "x", PropertyValue(1)).answered());
  // Node 3 does sit in the unlabelled scope with x = 1, yet asking by the empty name yields null
  // rather than its ids.
  EXPECT_EQ(s.scoped_ids_for("", "x", PropertyValue(1)), nullptr);
  EXPECT_NE(s.scoped_ids_for("A", "x", PropertyValue(1)), nullptr);
}

TEST(EqualityIndex, EmptiedKeysPropertiesAndScopesVanish) {
  IndexModel m;
  // Both properties are activated while the model is empty, so everything below reaches the index
  // through upkeep and not through the activation scan.
  m.activate_node_property(kX);
  m.activate_node_property(kY);
  m.create_node(1, {kA}, props({{kX, PropertyValue(7)}}));
  m.create_node(2, {kA}, props({{kX, PropertyValue(7)}, {kY, PropertyValue("a")}}));
  m.create_node(3, {kB}, props({{kX, PropertyValue(7)}}));
  expect_consistent(m);

  m.set_node_property(1, kX, PropertyValue(8));
  EXPECT_EQ(find(m.node_index, "A", "x", PropertyValue(7)), (Ids{2}));
  // Node 2 was the last holder of 7 in A, so that key goes. Node 1 still holds 8 there, which
  // keeps the x table and the scope alive.
  m.remove_node_property(2, kX);
  const PropertyTable* a = m.node_index.scope("A");
  ASSERT_NE(a, nullptr);
  EXPECT_FALSE(PropertyIndexState::holds(*a, "x", *PropertyIndexKey::from_value(PropertyValue(7))));
  m.delete_node(1);  // the last x of A goes: x leaves A's table
  ASSERT_NE(m.node_index.scope("A"), nullptr);
  EXPECT_FALSE(m.node_index.scope("A")->contains(kX));
  m.remove_node_property(2, kY);  // the last property of A goes: A leaves the scopes
  EXPECT_EQ(m.node_index.scope("A"), nullptr);
  // Node 3 still has x = 7 under B, so emptying A must not disturb its neighbour.
  EXPECT_NE(m.node_index.scope("B"), nullptr);
  expect_consistent(m);

  // The property stays active: a later node is indexed again.
  EXPECT_TRUE(m.node_index.is_active("x"));
  // A was dropped completely above, so this insert has to build the scope and its x table anew.
  m.create_node(4, {kA}, props({{kX, PropertyValue(7)}}));
  EXPECT_EQ(find(m.node_index, "A", "x", PropertyValue(7)), (Ids{4}));
  expect_consistent(m);
}

TEST(EqualityIndex, LabelChangesMoveNodesBetweenScopes) {
  IndexModel m;
  m.activate_node_property(kX);
  m.create_node(1, {}, props({{kX, PropertyValue(1)}}));
  EXPECT_NE(m.node_index.scope(""), nullptr);

  m.add_label(1, kA);  // leaves the unlabelled scope
  EXPECT_EQ(m.node_index.scope(""), nullptr);
  EXPECT_EQ(find(m.node_index, "A", "x", PropertyValue(1)), (Ids{1}));
  m.add_label(1, kB);
  // B was added first, so the node still has a label when A goes and must not fall back into the
  // unlabelled scope in between.
  m.remove_label(1, kA);
  EXPECT_EQ(m.node_index.scope("A"), nullptr);
  EXPECT_EQ(m.node_index.scope(""), nullptr);
  m.remove_label(1, kB);  // back to the unlabelled scope
  EXPECT_EQ(m.node_index.scope("B"), nullptr);
  EXPECT_NE(m.node_index.scope(""), nullptr);
  expect_consistent(m);
}

// An empty label never becomes a scope: it would mix with unlabelled nodes.
TEST(EqualityIndex, EmptyLabelIsNoScope) {
  IndexModel m;
  m.activate_node_property(kX);
  // Node 1 has only the empty label and counts as unlabelled; node 2 also has A and is listed
  // under A alone.
  m.create_node(1, {kEmpty}, props({{kX, PropertyValue(1)}}));
  m.create_node(2, {kEmpty, kA}, props({{kX, PropertyValue(1)}}));
  m.create_node(3, {}, props({{kX, PropertyValue(1)}}));
  expect_consistent(m);
  EXPECT_EQ(m.node_index.scopes().size(), 2u);  // "" (nodes 1 and 3) and A (node 2)
  EXPECT_EQ(m.node_index.scope("")->at(kX).lookup(*PropertyIndexKey::from_value(PropertyValue(1)))->to_vec(),
            (Ids{1, 3}));

  m.add_label(3, kEmpty);  // still unlabelled as far as scopes go
  m.remove_label(2, kA);   // only "" left: joins the unlabelled scope
  expect_consistent(m);
  EXPECT_EQ(m.node_index.scope("A"), nullptr);
  // Node 1 now has "" and A, which moves it from the unlabelled scope to A. Dropping "" afterwards
  // changes no scope, and since node 2 left A earlier, the lookup finds only node 1.
  m.add_label(1, kA);
  m.remove_label(1, kEmpty);
  expect_consistent(m);
  EXPECT_EQ(find(m.node_index, "A", "x", PropertyValue(1)), (Ids{1}));
}

TEST(EqualityIndex, AllScopesPart) {
  IndexModel m;
  m.activate_node_property(kX);
  m.node_index.activate_any_scope(kX);  // no node has x yet: no entry
  EXPECT_TRUE(m.node_index.is_any_scope_active("x"));
  EXPECT_TRUE(m.node_index.any_scope().empty());
  // y has not been activated for the all-scopes part, so it is unanswered, while x is active
  // without entries and gives a definite empty answer.
  EXPECT_FALSE(m.node_index.find_in_any_scope("y", PropertyValue(1)).answered());
  EXPECT_TRUE(m.node_index.find_in_any_scope("x", PropertyValue(1)).answered());

  m.create_node(1, {kA}, props({{kX, PropertyValue(1)}}));
  m.create_node(2, {}, props({{kX, PropertyValue(1)}}));
  m.create_node(3, {kA, kB}, props({{kX, PropertyValue(1)}}));  // listed once though in two scopes
  EXPECT_EQ(m.node_index.find_in_any_scope("x", PropertyValue(1)).to_vec(), (Ids{1, 2, 3}));
  // Label changes move nodes between scopes, but the all-scopes part must keep listing them, even
  // node 1, which loses its only label.
  m.add_label(2, kB);
  m.remove_label(1, kA);
  expect_consistent(m);

  // Built from the scopes when activated later.
  m.activate_node_property(kY);
  m.set_node_property(1, kY, PropertyValue("a"));
  m.set_node_property(3, kY, PropertyValue("a"));
  // Node 1 contributes from the unlabelled scope and node 3 from both A and B, so the merge has to
  // drop the repeated id to give {1, 3}.
  m.node_index.activate_any_scope(kY);
  EXPECT_EQ(m.node_index.find_in_any_scope("y", PropertyValue("a")).to_vec(), (Ids{1, 3}));
  EXPECT_FALSE(m.node_index.find_in_any_scope("y", PropertyValue(std::nan(""))).answered());
  // These two are the only holders of y, so its entry must disappear from the all-scopes part
  // along with them.
  m.delete_node(3);
  m.delete_node(1);
  EXPECT_FALSE(m.node_index.any_scope().contains(kY));
  expect_consistent(m);
}

TEST(EqualityIndex, RelationshipsByType) {
  IndexModel m;
  m.create_rel(1, kKnows, props({{kX, PropertyValue(1)}}));
  // Unlike an unlabelled node, a relationship with an empty type gets no scope at all: the scope
  // count stays at 1, and it is 0 at the end although this relationship still exists.
  m.create_rel(2, kEmpty, props({{kX, PropertyValue(1)}}));
  // Activated after the relationships exist, so this covers the initial fill; the changes further
  // down cover upkeep.
  EXPECT_TRUE(m.activate_rel_property(kX));
  expect_consistent(m);
  EXPECT_EQ(find(m.rel_index, "KNOWS", "x", PropertyValue(1)), (Ids{1}));
  EXPECT_FALSE(m.rel_index.find_in_scope("", "x", PropertyValue(1)).answered());
  EXPECT_EQ(m.rel_index.scopes().size(), 1u);
  m.set_rel_property(1, kX, PropertyValue(2));
  m.create_rel(3, kKnows, props({{kX, PropertyValue(2)}}));
  EXPECT_EQ(find(m.rel_index, "KNOWS", "x", PropertyValue(2)), (Ids{1, 3}));
  m.delete_rel(1);
  m.delete_rel(3);
  EXPECT_TRUE(m.rel_index.scopes().empty());
  expect_consistent(m);
}

TEST(EqualityIndex, CopiesShareUntilWritten) {
  IndexModel m;
  m.activate_node_property(kX);
  for (std::uint64_t id = 0; id < 2000; ++id) {
    // Odd ids go to A and even ids to B, with values repeating every 700. That is why x = 1 in A
    // is held by 1, 701 and 1401; the next id with that value, 2101, is past the end.
    m.create_node(id, {id % 2 ? kA : kB}, props({{kX, PropertyValue(static_cast<std::int64_t>(id % 700))}}));
  }
  IndexModel copy = m;
  // Equal addresses prove that the copy shares the scope map itself and not merely equal contents.
  EXPECT_EQ(&copy.node_index.scopes(), &m.node_index.scopes());

  // All three writes touch only A: nodes 1 and 3 are odd, and node 4 keeps B while gaining A. This
  // lets the check on B's table below expect it to be still shared.
  m.set_node_property(1, kX, PropertyValue("moved"));
  m.delete_node(3);
  m.add_label(4, kA);
  EXPECT_NE(&copy.node_index.scopes(), &m.node_index.scopes());
  // The untouched scope's table is still shared.
  EXPECT_EQ(copy.node_index.scopes().at(kB).get(), m.node_index.scopes().at(kB).get());
  expect_consistent(m);
  expect_consistent(copy);
  EXPECT_EQ(find(copy.node_index, "A", "x", PropertyValue(1)), (Ids{1, 701, 1401}));
  EXPECT_EQ(find(m.node_index, "A", "x", PropertyValue(1)), (Ids{701, 1401}));
}

// The model's data changes here, but with no active property the index has nothing to record.
// Upkeep must notice this before it detaches the shared maps, which the address comparisons would
// reveal.
TEST(EqualityIndex, UpkeepWithNothingActiveCopiesNothing) {
  IndexModel m;
  IndexModel copy = m;
  m.create_node(1, {kA}, props({{kX, PropertyValue(1)}}));
  m.add_label(1, kB);
  m.set_node_property(1, kY, PropertyValue(2));
  m.delete_node(1);
  EXPECT_EQ(&copy.node_index.scopes(), &m.node_index.scopes());
  EXPECT_EQ(&copy.node_index.active(), &m.node_index.active());
}

// Thousands of random mutations of nodes and relationships, with properties
// activated along the way and copies taken and then changed on their own:
// every index always holds exactly what a scan of the data says.
TEST(EqualityIndex, RandomMutationsMatchAScan) {
  std::mt19937_64 rng(424242);
  // Takes a remainder, so n must not be zero. The seed is fixed and each choice draws from this
  // one generator, so a failing step can be reached again.
  auto below = [&](std::uint64_t n) { return rng() % n; };
  const Name labels[] = {kA, kB, intern("C"), kEmpty};
  const Name keys[] = {kX, kY, intern("z")};
  // Mixes small pools, so that nodes often share a key, with awkward values: -0.0 next to 0.0,
  // equal numbers as Int and Float, and NaN and durations, which have no key.
  auto value = [&]() -> PropertyValue {
    switch (below(10)) {
      case 0: return PropertyValue(static_cast<double>(below(3)));
      case 1: return PropertyValue(-0.0);
      case 2: return PropertyValue(std::nan(""));
      case 3: return PropertyValue(std::string(1 + below(2), static_cast<char>('a' + below(3))));
      case 4: return PropertyValue(ZelkDuration{0, 1, 0, 0});
      case 5: return PropertyValue(ZelkDate{2000, 1, static_cast<std::uint32_t>(1 + below(3))});
      case 6: return PropertyValue(PropertyValue::List{PropertyValue(static_cast<std::int64_t>(below(2)))});
      case 7: return PropertyValue(static_cast<std::int64_t>(below(1500)));  // many distinct keys: trie splits
      default: return PropertyValue(static_cast<std::int64_t>(below(4)));
    }
  };
  // Takes each label with a chance of one in three, so a node may have no label, only the empty
  // one, or several, but never the same one twice.
  auto random_labels = [&] {
    std::vector<Name> out;
    for (Name l : labels) {
      if (below(3) == 0) out.push_back(l);
    }
    return out;
  };
  auto step = [&](IndexModel& m, std::uint64_t& next_id) {
    std::uint64_t op = below(100);
    auto pick_node = [&]() -> std::optional<std::uint64_t> {
      if (m.nodes.empty()) return std::nullopt;
      // Deleted ids leave gaps, so take the first live node at or after a random id and wrap to
      // the first node when there is none.
      auto it = m.nodes.lower_bound(below(next_id));
      if (it == m.nodes.end()) it = m.nodes.begin();
      return it->first;
    };
    // Forcing a create below 20 nodes keeps the model from running empty, which is what lets the
    // other branches dereference pick_node without a test.
    if (op < 30 || m.nodes.size() < 20) {
      PropertyMap p;
      for (Name k : keys) {
        if (below(2)) p.insert(k, value());
      }
      // Nodes and relationships draw ids from the same counter, and an id is not reused within one
      // model.
      m.create_node(next_id++, random_labels(), std::move(p));
    } else if (op < 55) {
      m.set_node_property(*pick_node(), keys[below(3)], value());
    } else if (op < 63) {
      m.remove_node_property(*pick_node(), keys[below(3)]);
    } else if (op < 73) {
      m.add_label(*pick_node(), labels[below(4)]);
    } else if (op < 83) {
      m.remove_label(*pick_node(), labels[below(4)]);
    } else if (op < 90) {
      m.delete_node(*pick_node());
    } else if (op < 96) {
      PropertyMap p;
      if (below(3)) p.insert(kX, value());
      m.create_rel(next_id++, below(5) ? kKnows : kEmpty, std::move(p));
    } else if (!m.rels.empty()) {
      auto it = m.rels.lower_bound(below(next_id));
      if (it == m.rels.end()) it = m.rels.begin();
      if (below(2)) {
        m.delete_rel(it->first);
      } else {
        m.set_rel_property(it->first, kX, value());
      }
    }
  };
  auto check_lookups = [&](const IndexModel& m) {
    for (int i = 0; i < 20; ++i) {
      PropertyValue v = value();
      Name p = keys[below(2)];
      std::string label = labels[below(4)].str();
      EqualityAnswer a = m.node_index.find_in_scope(label, p.view(), v);
      // The index must answer exactly when the label is not empty, the property is active and the
      // value has a key; any other lookup has to be declined.
      bool answerable = !label.empty() && m.node_index.is_active(p.view()) && PropertyIndexKey::from_value(v);
      ASSERT_EQ(a.answered(), answerable);
      if (a.answered()) {
        EXPECT_EQ(a.to_vec(), m.scan_nodes(label, p.str(), v));
      }
      EqualityAnswer any = m.node_index.find_in_any_scope(p.view(), v);
      // The all-scopes part is activated later than the scopes, so an unanswered lookup is
      // accepted here and only given answers are compared.
      if (any.answered()) {
        EXPECT_EQ(any.to_vec(), m.scan_nodes(std::nullopt, p.str(), v));
      }
    }
  };

  IndexModel m;
  std::uint64_t next_id = 0;
  std::vector<std::pair<IndexModel, std::uint64_t>> copies;
  for (int i = 1; i <= 6000; ++i) {
    step(m, next_id);
    // Activations are spread out so that each has existing data to build from. Copies are taken
    // between them and so differ in what is active: the one from step 1000 never gets y, and the
    // one from 2000 has y but not its all-scopes part.
    if (i == 300) m.activate_node_property(kX);
    if (i == 900) m.node_index.activate_any_scope(kX);
    if (i == 1500) m.activate_node_property(kY), m.activate_rel_property(kX);
    if (i == 2500) m.node_index.activate_any_scope(kY);
    if (i % 1000 == 0) copies.emplace_back(m, next_id);
    for (auto& [copy, copy_next] : copies) {
      // Copies are changed at a third of the pace with their own id counters, so a write leaking
      // between shared tables would make one side disagree with its own data.
      if (i % 3 == 0) step(copy, copy_next);
    }
    if (i % 250 == 0) {
      ASSERT_NO_FATAL_FAILURE(expect_consistent(m)) << "after step " << i;
      check_lookups(m);
      for (auto& [copy, copy_next] : copies) {
        ASSERT_NO_FATAL_FAILURE(expect_consistent(copy)) << "copy after step " << i;
        check_lookups(copy);
      }
    }
  }
  // Nodes carry z throughout, but it was never activated, and writing it must not activate it.
  EXPECT_FALSE(m.node_index.is_active("z"));
  EXPECT_GT(m.node_index.scope("A")->at(kX).len(), 20u);
}

// Enough distinct keys in one scope for the value maps to split their leaves
// as they grow and merge them back as keys go; a copy diverges meanwhile.
TEST(EqualityIndex, RandomMutationsAtScale) {
  std::mt19937_64 rng(99);
  auto below = [&](std::uint64_t n) { return rng() % n; };
  IndexModel m;
  m.activate_node_property(kX);
  for (std::uint64_t id = 0; id < 6000; ++id) {
    // About three quarters of the nodes land in A, with values spread over 20000, which gives that
    // scope thousands of distinct keys.
    m.create_node(id, {below(4) ? kA : kB}, props({{kX, PropertyValue(static_cast<std::int64_t>(below(20000)))}}));
  }
  IndexModel copy = m;
  std::size_t peak = m.node_index.scope("A")->at(kX).len();
  EXPECT_GT(peak, 3000u);
  for (int i = 0; i < 40000; ++i) {
    // Every fourth round works on the copy, so both sides shrink their tables while they may still
    // share parts.
    IndexModel& target = i % 4 == 3 ? copy : m;
    std::uint64_t id = below(6000);
    if (!target.nodes.contains(id)) continue;
    // Deletions stop after round 24000 so that nodes survive. Rewrites draw from 50 values only,
    // so the many keys of the load collapse to those 50 plus whatever untouched nodes still hold.
    if (i < 24000 && below(2)) {
      target.delete_node(id);
    } else {
      target.set_node_property(id, kX, PropertyValue(static_cast<std::int64_t>(below(50))));
    }
  }
  expect_consistent(m);
  expect_consistent(copy);
  EXPECT_LT(m.node_index.scope("A")->at(kX).len(), 200u);  // shrunk from thousands of keys
}

}  // namespace
}  // namespace zelk::store
