// The batch roads of the equality and range indexes (insert_nodes,
// insert_all) against the same entries filed one at a time: equal contents,
// lookups and ordered scans, with repeated keys, Int and Float keys side by
// side, keys with no key form, later removals, and copies that share the
// batch's pieces and then change on their own.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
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
