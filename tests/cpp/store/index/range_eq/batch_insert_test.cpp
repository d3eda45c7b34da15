// The batch roads of the equality and range indexes (insert_nodes,
// insert_all) against the same entries filed one at a time: equal contents,
// lookups and ordered scans, with repeated keys, Int and Float keys side by
// side, keys with no key form, later removals, and copies that share the
// batch's pieces and then change on their own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <limits>
#include <random>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "index_model.hpp"
#include "store/index/property_index.hpp"
#include "store/index/sorted_property_index.hpp"
#include "store/intern.hpp"

namespace zelk::store {
namespace {

using testing::dump_any;
using testing::dump_scopes;
using testing::Ids;

const Name kA = intern("A");
const Name kB = intern("B");
const Name kEmpty = intern("");
const Name kX = intern("x");
const Name kY = intern("y");
const Name kZ = intern("z");

struct Node {
  std::uint64_t id;
  std::vector<Name> labels;
  PropertyMap properties;
};

// Values drawn from a small pool, so keys repeat: Ints, Floats equal to
// some of those Ints, strings, a NaN (no key), null and a list.
PropertyValue pooled_value(std::mt19937_64& rng) {
  const std::uint64_t r = rng() % 100;
  if (r < 45) return PropertyValue(static_cast<std::int64_t>(rng() % 400) - 50);
  if (r < 65) return PropertyValue(static_cast<double>(rng() % 60) * 0.5);
  if (r < 85) return PropertyValue("s" + std::to_string(rng() % 300));
  if (r < 90) return PropertyValue(std::numeric_limits<double>::quiet_NaN());
  if (r < 95) return PropertyValue();
  return PropertyValue(std::vector<PropertyValue>{PropertyValue(static_cast<std::int64_t>(rng() % 3))});
}

std::vector<Node> random_nodes(std::mt19937_64& rng, std::uint64_t first, std::size_t count) {
  const std::vector<Name> label_sets[] = {{kA}, {kA, kB}, {}, {kEmpty}, {kB, kA}, {kA, kA}};
  const Name keys[] = {kX, kY, kZ};
  std::vector<Node> out;
  for (std::size_t i = 0; i < count; ++i) {
    Node n{first + i, label_sets[rng() % std::size(label_sets)], {}};
    for (Name key : keys) {
      if (rng() % 4 != 0) n.properties.insert(key, pooled_value(rng));
    }
    out.push_back(std::move(n));
  }
  return out;
}

// The batch road: every active value of the nodes at once.
void file_batch(PropertyIndexState& state, const std::vector<Node>& nodes) {
  std::vector<PropertyIndexState::NodeValue> values;
  for (const Node& n : nodes) {
    for (const auto& [key, value] : n.properties) {
      if (state.is_active(key.view())) values.push_back({n.id, n.labels, key, &value});
    }
  }
  state.insert_nodes(values);
}

void file_one_by_one(PropertyIndexState& state, const std::vector<Node>& nodes) {
  for (const Node& n : nodes) state.node_created(n.id, n.labels, n.properties);
}

PropertyIndexState fresh_state(bool any_scope_x) {
  PropertyIndexState state;
  state.activate(kX);
  state.activate(kY);
  if (any_scope_x) state.activate_any_scope(kX);
  return state;
}

void expect_same(const PropertyIndexState& batch, const PropertyIndexState& single) {
  EXPECT_EQ(dump_scopes(batch), dump_scopes(single));
  EXPECT_EQ(dump_any(batch), dump_any(single));
  EXPECT_EQ(batch.may_hold_float_keys(), single.may_hold_float_keys());
}

TEST(EqualityBatch, MatchesOneByOneAcrossBatchSizes) {
  for (bool any_scope : {false, true}) {
    for (std::size_t size : {std::size_t{1}, std::size_t{2}, std::size_t{63}, std::size_t{65}, std::size_t{3000}}) {
      SCOPED_TRACE(::testing::Message() << "size " << size << " any " << any_scope);
      std::mt19937_64 rng(size * 7 + any_scope);
      PropertyIndexState batch = fresh_state(any_scope);
      PropertyIndexState single = fresh_state(any_scope);
      // Several batches, so later ones land in maps that already hold keys
      // (and leaves that split on the way).
      std::uint64_t next = 0;
      for (int round = 0; round < 3; ++round) {
        std::vector<Node> nodes = random_nodes(rng, next, size);
        next += size;
        file_batch(batch, nodes);
        file_one_by_one(single, nodes);
        expect_same(batch, single);
      }
      // Lookups agree, an Int and the equal Float apart.
      for (const PropertyValue& probe : {PropertyValue(std::int64_t{3}), PropertyValue(3.0), PropertyValue("s7"),
                                         PropertyValue(), PropertyValue(std::int64_t{-50})}) {
        EXPECT_EQ(batch.find_in_scope("A", "x", probe).to_vec(), single.find_in_scope("A", "x", probe).to_vec());
        EXPECT_EQ(batch.find_in_scope("B", "y", probe).to_vec(), single.find_in_scope("B", "y", probe).to_vec());
      }
    }
  }
}

TEST(EqualityBatch, ManyNodesOfOneKeyAndDistinctKeys) {
  // One key held by thousands of nodes (its id set grows past every small
  // form), beside thousands of distinct keys (leaves split).
  PropertyIndexState batch = fresh_state(false);
  PropertyIndexState single = fresh_state(false);
  std::vector<Node> nodes;
  for (std::uint64_t id = 0; id < 6000; ++id) {
    PropertyMap p;
    p.insert(kX, id % 2 ? PropertyValue(std::int64_t{7}) : PropertyValue(static_cast<std::int64_t>(id)));
    nodes.push_back({id, {kA}, std::move(p)});
  }
  file_batch(batch, nodes);
  file_one_by_one(single, nodes);
  expect_same(batch, single);
  EXPECT_EQ(batch.find_in_scope("A", "x", PropertyValue(std::int64_t{7})).to_vec().size(), 3000u);
}

TEST(EqualityBatch, RemovalsAndCopiesAfterABatch) {
  std::mt19937_64 rng(99);
  PropertyIndexState batch = fresh_state(true);
  PropertyIndexState single = fresh_state(true);
  std::vector<Node> nodes = random_nodes(rng, 0, 2500);
  file_batch(batch, nodes);
  file_one_by_one(single, nodes);

  // A copy shares the batch's tables until one side writes.
  PropertyIndexState copy = batch;
  EXPECT_EQ(&copy.scopes(), &batch.scopes());

  // Removals of every third node on the batch side and the one-by-one side.
  for (const Node& n : nodes) {
    if (n.id % 3 != 0) continue;
    batch.node_deleted(n.id, n.labels, n.properties);
    single.node_deleted(n.id, n.labels, n.properties);
  }
  expect_same(batch, single);
  EXPECT_NE(&copy.scopes(), &batch.scopes());

  // The copy still holds every node; a second batch on it leaves the
  // original alone.
  PropertyIndexState untouched = fresh_state(true);
  file_one_by_one(untouched, nodes);
  expect_same(copy, untouched);
  const auto before = dump_scopes(batch);
  std::vector<Node> more = random_nodes(rng, 2500, 500);
  file_batch(copy, more);
  file_one_by_one(untouched, more);
  expect_same(copy, untouched);
  EXPECT_EQ(dump_scopes(batch), before);
}

// ---- long batches ----------------------------------------------------------------
// Long batches are filed map by map on several threads. Each map must end
// exactly as the grouped road leaves it on one thread: the same entries,
// the same trie and the same order within every leaf. The model files one
// map's values the way that road does: an empty map is shaped for all its
// routes first, then the values go in grouped by the top 12 bits of their
// routes, those of one group in the given order.

using Ordered = std::vector<std::pair<PropertyIndexKey, Ids>>;

Ordered in_trie_order(const ValueIdMap& map) {
  Ordered out;
  map.for_each([&](const PropertyIndexKey& k, const IdSet& ids) { out.emplace_back(k, ids.to_vec()); });
  return out;
}

// The entries by key: a leaf's own order follows its slots, which depend on
// how the leaf was sized on the way.
Ordered by_key(const ValueIdMap& map) {
  Ordered out = in_trie_order(map);
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return out;
}

// A batch filing at most 64 entries in all files them as given.
ValueIdMap grouped_model(const ValueIdMap* before, const std::vector<std::pair<std::uint64_t, PropertyIndexKey>>& in,
                         bool grouped = true) {
  ValueIdMap map = before ? *before : ValueIdMap();
  if (map.empty()) {
    std::vector<std::uint64_t> routes;
    for (const auto& [id, key] : in) routes.push_back(key_route(key));
    map = ValueIdMap::with_shape(std::move(routes));
  }
  std::vector<std::pair<std::uint64_t, PropertyIndexKey>> order = in;
  if (grouped) std::ranges::stable_sort(order, {}, [](const auto& e) { return key_route(e.second) >> 52; });
  for (auto& [id, key] : order) {
    ValueIdMap::EntryRef entry = map.entry(key);
    if (entry.occupied()) {
      entry.value().insert(id);
    } else {
      entry.insert(IdSet(id));
    }
  }
  return map;
}

// Every (scope or "*" for all scopes, property) map's values, in the order
// the batch gives them.
using ModelInput = std::map<std::pair<std::string, std::string>, std::vector<std::pair<std::uint64_t, PropertyIndexKey>>>;

ModelInput model_input(const PropertyIndexState& state, const std::vector<Node>& nodes) {
  ModelInput out;
  for (const Node& n : nodes) {
    for (const auto& [key, value] : n.properties) {
      if (!state.is_active(key.view())) continue;
      std::optional<PropertyIndexKey> k = PropertyIndexKey::from_value(value);
      if (!k) continue;
      if (state.is_any_scope_active(key.view())) out[{"*", key.str()}].emplace_back(n.id, *k);
      for_each_node_scope(n.labels, [&](Name scope) { out[{scope.str(), key.str()}].emplace_back(n.id, *k); });
    }
  }
  return out;
}

const ValueIdMap* map_of(const PropertyIndexState& state, const std::string& scope, const std::string& property) {
  const PropertyTable* table = &state.any_scope();
  if (scope != "*") {
    auto found = state.scopes().find(std::string_view(scope));  // "" too
    if (found == state.scopes().end()) return nullptr;
    table = &*found->second;
  }
  auto it = table->find(std::string_view(property));
  return it == table->end() ? nullptr : &it->second;
}

PropertyValue distinct_int(std::uint64_t i) { return PropertyValue(static_cast<std::int64_t>(i * 7919 % 1'000'003)); }
PropertyValue few_ints(std::uint64_t i) { return PropertyValue(static_cast<std::int64_t>(i % 300)); }
PropertyValue mixed(std::uint64_t i) {
  switch (i % 7) {
    case 0: return PropertyValue("p" + std::to_string(i / 7));
    case 1: return PropertyValue(static_cast<double>(i % 5000) * 0.5);  // some equal Ints below
    case 2: return PropertyValue(std::numeric_limits<double>::quiet_NaN());  // no key
    case 3: return PropertyValue(std::vector<PropertyValue>{PropertyValue(static_cast<std::int64_t>(i % 11))});
    default: return PropertyValue(static_cast<std::int64_t>(i % 9000));  // repeats within the batch
  }
}

// Long batches are filed in parts of 8,192 values: values with no key
// before the first with one, and batches filing only a few entries.
PropertyValue keyless_then_distinct(std::uint64_t i) {
  if (i % 40'000 < 10'000) return PropertyValue(std::numeric_limits<double>::quiet_NaN());
  return distinct_int(i);
}
PropertyValue mostly_keyless(std::uint64_t i) {
  if (i % 1000 == 999) return PropertyValue(static_cast<std::int64_t>(i % 7));
  return PropertyValue(std::numeric_limits<double>::quiet_NaN());
}

std::vector<Node> long_batch(std::uint64_t first, std::size_t count, PropertyValue (*x)(std::uint64_t),
                             std::vector<std::vector<Name>> label_sets, bool with_y) {
  std::vector<Node> out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint64_t id = first + i;
    Node n{id, label_sets[i % label_sets.size()], {}};
    n.properties.insert(kX, x(id));
    if (with_y && i % 3 != 0) n.properties.insert(kY, PropertyValue(static_cast<std::int64_t>(id % 50)));
    out.push_back(std::move(n));
  }
  return out;
}

TEST(EqualityBatch, LongBatchesFileEachMapAsTheGroupedRoad) {
  struct Case {
    const char* name;
    std::size_t before;  // nodes filed first, in one batch
    std::size_t count;   // nodes of the long batch
    PropertyValue (*x)(std::uint64_t);
    std::vector<std::vector<Name>> labels;
    bool with_y;
    bool any_scope_x;
    bool copy_first;  // a copy of the state is taken before the long batch
  };
  const std::vector<Case> cases = {
      {"empty index, distinct ints", 0, 40'000, distinct_int, {{kA}}, false, false, false},
      {"empty index, 300 keys: one leaf", 0, 20'000, few_ints, {{kA}}, false, false, false},
      {"into a branch root, keys met before", 30'000, 20'000, few_ints, {{kA}}, false, false, false},
      {"into a branch root, distinct", 30'000, 20'000, distinct_int, {{kA}}, false, false, true},
      {"into a small leaf root", 100, 20'000, distinct_int, {{kA}}, false, false, false},
      {"mixed kinds, repeats, several scopes", 0, 30'000, mixed, {{kA}, {kA, kB}, {}, {kEmpty}, {kB, kA}, {kA, kA}}, true,
       true, false},
      {"mixed kinds after a batch, copy taken", 25'000, 30'000, mixed, {{kA, kB}, {kB}, {}}, true, true, true},
      {"no key before the 10,001st value", 0, 40'000, keyless_then_distinct, {{kA}, {kB}}, false, false, false},
      {"20 entries in 20,000 values", 0, 20'000, mostly_keyless, {{kA}, {kB}}, false, true, false},
      {"20 entries after a batch", 20'000, 20'000, mostly_keyless, {{kB}, {kA, kB}}, true, false, true},
      {"one value past the last part", 0, 24'577, distinct_int, {{kA}}, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PropertyIndexState state = fresh_state(c.any_scope_x);
    PropertyIndexState single = fresh_state(c.any_scope_x);
    std::vector<Node> first = long_batch(1'000'000, c.before, c.x, c.labels, c.with_y);
    // The earlier nodes hold every kind of value, so later keys meet them.
    if (!first.empty()) {
      file_batch(state, first);
      file_one_by_one(single, first);
    }
    std::vector<Node> nodes = long_batch(0, c.count, c.x, c.labels, c.with_y);
    const PropertyIndexState before = state;
    std::optional<PropertyIndexState> copy;
    if (c.copy_first) copy = state;
    const auto before_dump = dump_scopes(state);
    const ModelInput input = model_input(state, nodes);

    file_batch(state, nodes);
    file_one_by_one(single, nodes);
    expect_same(state, single);
    std::size_t entries = 0;
    for (const auto& [where, values] : input) entries += values.size();
    for (const auto& [where, values] : input) {
      SCOPED_TRACE(where.first + " " + where.second);
      const ValueIdMap* filed = map_of(state, where.first, where.second);
      ASSERT_NE(filed, nullptr);
      const ValueIdMap model = grouped_model(map_of(before, where.first, where.second), values, entries > 64);
      EXPECT_EQ(filed->len(), model.len());
      EXPECT_EQ(by_key(*filed), by_key(model));
    }
    // A map is made only for a scope and property that some value with a
    // key reaches.
    for (const char* scope : {"*", "A", "B", ""}) {
      for (const char* property : {"x", "y"}) {
        EXPECT_EQ(map_of(state, scope, property) == nullptr, map_of(single, scope, property) == nullptr)
            << scope << " " << property;
      }
    }
    if (copy) {
      EXPECT_EQ(dump_scopes(*copy), before_dump);
    }
  }
}

// A load in statements: batches of ascending ids (as a load by id gives
// them) into an index held alone, whose leaves then grow in place, and the
// same with the version before each batch held, whose leaves are copied.
// Lookups and contents equal filing one by one, every held version keeps
// what it had, and the leaves keep no more room than single inserts leave.
PropertyValue as_id(std::uint64_t i) { return PropertyValue(static_cast<std::int64_t>(i)); }

TEST(EqualityBatch, StatementsOfAscendingIdsMatchOneByOne) {
  for (bool hold : {false, true}) {
    SCOPED_TRACE(hold ? "versions held" : "held alone");
    PropertyIndexState state = fresh_state(true);
    PropertyIndexState single = fresh_state(true);
    std::vector<std::pair<PropertyIndexState, decltype(dump_scopes(state))>> versions;
    constexpr std::uint64_t kStatement = 20'000;
    for (std::uint64_t statement = 0; statement < 6; ++statement) {
      const std::vector<Node> nodes = long_batch(statement * kStatement, kStatement, as_id, {{kA}}, true);
      if (hold) versions.emplace_back(state, dump_scopes(state));
      file_batch(state, nodes);
      file_one_by_one(single, nodes);
      expect_same(state, single);
    }
    for (std::uint64_t id = 0; id < 6 * kStatement; id += 13) {
      const PropertyValue v = as_id(id);
      const IdSet* got = state.scoped_ids_for("A", "x", v);
      ASSERT_NE(got, nullptr) << id;
      EXPECT_EQ(got->to_vec(), std::vector<std::uint64_t>{id});
      EXPECT_EQ(state.find_in_any_scope("x", v).to_vec(), single.find_in_any_scope("x", v).to_vec());
    }
    EXPECT_EQ(state.scoped_ids_for("A", "x", as_id(6 * kStatement)), nullptr);
    for (const auto& [version, dumped] : versions) {
      EXPECT_EQ(dump_scopes(version), dumped);
    }
    // The room the leaves keep, against the room filing one by one leaves.
    auto room = [](const ValueIdMap& map) {
      std::size_t slots = 0;
      auto walk = [&](auto& self, const ValueIdMap::Node& node) -> void {
        if (node.is_leaf()) slots += node.table().capacity();
        if (node.is_branch()) {
          for (const ValueIdMap::Node& child : node.branch().children) self(self, child);
        }
      };
      walk(walk, map.root());
      return slots;
    };
    const ValueIdMap* filed = state.scoped_value_map("A", "x");
    const ValueIdMap* one_by_one = single.scoped_value_map("A", "x");
    ASSERT_NE(filed, nullptr);
    ASSERT_NE(one_by_one, nullptr);
    EXPECT_LE(room(*filed), room(*one_by_one));
    EXPECT_LT(room(*filed), filed->len() * 5 / 4);
  }
}

// ---- the range index ------------------------------------------------------------

using Entries = std::vector<std::pair<std::uint64_t, PropertyValue>>;

std::map<PropertyIndexKey, Ids> dump_range(const SortedPropertyIndex& idx) {
  std::map<PropertyIndexKey, Ids> out;
  for (const auto& [key, ids] : idx.scope("L", "x")->entries.all()) out.emplace(key, ids.to_vec());
  return out;
}

SortedPropertyIndex range_index() {
  SortedPropertyIndex idx;
  EXPECT_EQ(idx.activate_scope("L", "x"), ScopeActivation::Created);
  return idx;
}

void range_batch(SortedPropertyIndex& idx, const Entries& entries) {
  std::vector<std::pair<std::uint64_t, const PropertyValue*>> view;
  for (const auto& [id, v] : entries) view.emplace_back(id, &v);
  idx.insert_all("L", "x", view);
}

void range_one_by_one(SortedPropertyIndex& idx, const Entries& entries) {
  for (const auto& [id, v] : entries) idx.update("L", "x", id, nullptr, &v);
}

Ids ordered(const SortedPropertyIndex& idx, bool descending) {
  const PropertyValue lo(std::int64_t{-1000});
  return idx.ordered_chunk("L", "x", &lo, nullptr, descending, nullptr, 1u << 20).value_or(Ids{});
}

TEST(RangeBatch, MatchesOneByOneInAnyKeyOrder) {
  std::mt19937_64 rng(5);
  for (int shape = 0; shape < 3; ++shape) {
    SCOPED_TRACE(shape);
    SortedPropertyIndex batch = range_index();
    SortedPropertyIndex single = range_index();
    std::uint64_t next = 0;
    for (int round = 0; round < 3; ++round) {
      Entries entries;
      for (int i = 0; i < 1500; ++i) {
        const std::uint64_t id = next++;
        // Ascending distinct Ints (a load by id), random repeated values,
        // descending Ints.
        PropertyValue v = shape == 0   ? PropertyValue(static_cast<std::int64_t>(id))
                          : shape == 1 ? pooled_value(rng)
                                       : PropertyValue(static_cast<std::int64_t>(100000 - id));
        entries.emplace_back(id, std::move(v));
      }
      range_batch(batch, entries);
      range_one_by_one(single, entries);
      EXPECT_EQ(dump_range(batch), dump_range(single));
    }
    EXPECT_EQ(ordered(batch, false), ordered(single, false));
    EXPECT_EQ(ordered(batch, true), ordered(single, true));
    const PropertyValue lo(2.5), hi(std::int64_t{40});
    EXPECT_EQ(batch.range_candidates("L", "x", &lo, &hi), single.range_candidates("L", "x", &lo, &hi));
  }
}

// The parts' sizes of the scope's map, group by group: its whole shape.
std::vector<std::vector<std::size_t>> range_shape(const SortedPropertyIndex& idx) {
  std::vector<std::vector<std::size_t>> out;
  const RangeEntries& entries = idx.scope("L", "x")->entries;
  if (entries.groups() == nullptr) return out;
  for (const auto& g : *entries.groups()) {
    auto& sizes = out.emplace_back();
    for (const auto& p : *g.group) sizes.push_back(p.part->entries.size());
  }
  return out;
}

// A batch after a first batch, for every way its keys can lie against the
// keys held: above them all (the append road), below, between, partly
// each, repeated, shuffled, of other kinds, into an emptied scope. The
// batch road holds what filing one by one holds, and its map has the shape
// filing one by one in key order gives it; a copy taken before the batch
// keeps what it held.
TEST(RangeBatch, BatchAgainstTheKeysHeld) {
  using Make = PropertyValue (*)(std::uint64_t);
  const Make ints = [](std::uint64_t i) { return PropertyValue(static_cast<std::int64_t>(i)); };
  const Make even = [](std::uint64_t i) { return PropertyValue(static_cast<std::int64_t>(2 * i)); };
  const Make odd = [](std::uint64_t i) { return PropertyValue(static_cast<std::int64_t>(2 * i + 1)); };
  const Make pairs = [](std::uint64_t i) { return PropertyValue(static_cast<std::int64_t>(i / 2)); };
  const Make floats = [](std::uint64_t i) { return PropertyValue(static_cast<double>(i) * 0.5); };
  const Make strings = [](std::uint64_t i) {
    std::string s = std::to_string(i);
    return PropertyValue("k" + std::string(8 - s.size(), '0') + s);
  };
  const Make dates = [](std::uint64_t i) {
    return PropertyValue(ZelkDate{static_cast<std::int32_t>(1900 + i / 365), static_cast<std::uint8_t>(1 + i % 12),
                                  static_cast<std::uint8_t>(1 + i % 28)});
  };
  const Make mixed_kinds = [](std::uint64_t i) {
    return i % 3 == 0 ? PropertyValue(static_cast<std::int64_t>(i)) : PropertyValue("s" + std::to_string(i));
  };
  struct Case {
    const char* name;
    Make held;            // values of the first batch, of ids [0, held_count)
    std::uint64_t held_count;
    Make batch;           // values of the batch, of ids [from, from + count)
    std::uint64_t from;
    std::uint64_t count;
    bool shuffle = false;  // the batch in random order
    bool emptied = false;  // every held id removed before the batch
  };
  const Case cases[] = {
      {"ints above every key", ints, 3000, ints, 3000, 70'000},
      {"ints above, into an empty scope", ints, 0, ints, 0, 70'000},
      {"ints above, shuffled", ints, 3000, ints, 3000, 20'000, true},
      {"repeated ints above, across parts", ints, 1000, pairs, 4000, 20'000},
      {"repeated ints above, shuffled", ints, 1000, pairs, 4000, 20'000, true},
      {"ints between the keys held", even, 20'000, odd, 0, 20'000},
      {"ints partly between, partly above", even, 20'000, odd, 10'000, 30'000},
      {"ints below every key", ints, 5000, ints, 0, 4000},
      {"ints at the keys held", ints, 5000, ints, 2000, 6000},
      {"ints under held strings", strings, 3000, ints, 0, 5000},
      {"strings above held ints", ints, 3000, strings, 0, 20'000},
      {"floats above held floats", floats, 3000, floats, 3000, 20'000},
      {"floats beside held ints", ints, 3000, floats, 0, 20'000},
      {"dates above held dates", dates, 2000, dates, 2000, 20'000},
      {"mixed kinds over mixed kinds", mixed_kinds, 3000, mixed_kinds, 1500, 20'000},
      {"ints into an emptied scope", ints, 3000, ints, 3000, 20'000, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Entries first;
    for (std::uint64_t i = 0; i < c.held_count; ++i) first.emplace_back(i, c.held(i));
    Entries entries;
    for (std::uint64_t i = c.from; i < c.from + c.count; ++i) entries.emplace_back(1'000'000 + i, c.batch(i));
    if (c.shuffle) std::shuffle(entries.begin(), entries.end(), std::mt19937_64(3));
    Entries in_key_order = entries;
    std::ranges::stable_sort(in_key_order, {}, [](const auto& e) {
      return PropertyIndexKey::from_value(e.second).value_or(PropertyIndexKey());
    });
    SortedPropertyIndex batch = range_index();
    SortedPropertyIndex single = range_index();
    SortedPropertyIndex sorted_single = range_index();
    for (SortedPropertyIndex* idx : {&batch, &single, &sorted_single}) {
      range_batch(*idx, first);
      if (c.emptied) {
        for (const auto& [id, v] : first) idx->update("L", "x", id, &v, nullptr);
      }
    }
    const SortedPropertyIndex older = batch;
    const auto held = dump_range(batch);
    range_batch(batch, entries);
    range_one_by_one(single, entries);
    range_one_by_one(sorted_single, in_key_order);
    EXPECT_EQ(dump_range(batch), dump_range(single));
    EXPECT_EQ(range_shape(batch), range_shape(sorted_single));
    EXPECT_EQ(batch.scope("L", "x")->entries.len(), single.scope("L", "x")->entries.len());
    EXPECT_EQ(ordered(batch, false), ordered(single, false));
    EXPECT_EQ(ordered(batch, true), ordered(single, true));
    EXPECT_EQ(dump_range(older), held);
  }
}

TEST(RangeBatch, RemovalsAndCopiesAfterABatch) {
  std::mt19937_64 rng(11);
  Entries entries;
  for (std::uint64_t id = 0; id < 3000; ++id) entries.emplace_back(id, pooled_value(rng));
  SortedPropertyIndex batch = range_index();
  SortedPropertyIndex single = range_index();
  range_batch(batch, entries);
  range_one_by_one(single, entries);
  SortedPropertyIndex copy = batch;
  const auto full = dump_range(batch);
  for (const auto& [id, v] : entries) {
    if (id % 2 == 0) continue;
    batch.update("L", "x", id, &v, nullptr);
    single.update("L", "x", id, &v, nullptr);
  }
  EXPECT_EQ(dump_range(batch), dump_range(single));
  EXPECT_EQ(dump_range(copy), full);
  EXPECT_EQ(ordered(batch, false), ordered(single, false));
}

}  // namespace
}  // namespace zelk::store
