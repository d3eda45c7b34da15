// Many keys probed at once give what one probe per key gives: the batch
// lookup of the equality index and the graph's lookup of key runs.
#include <gtest/gtest.h>

#include <cstddef>
#include <climits>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "store/index/graph_index/graph_index_util.hpp"

namespace zelk::store {
namespace {

using testing::Ids;
using testing::props;
using Key = PropertyIndexKey;

// The ids of each key probed on its own, in key order.
Ids one_by_one(const PropertyIndexState& s, std::string_view scope, std::string_view p, const std::vector<Key>& keys) {
  Ids out;
  for (const Key& k : keys) {
    if (const IdSet* ids = s.scoped_ids_for_key(scope, p, k)) {
      for (std::uint64_t id : ids->to_vec()) out.push_back(id);
    }
  }
  return out;
}

Ids batched(const PropertyIndexState& s, std::string_view scope, std::string_view p, const std::vector<Key>& keys) {
  std::vector<const IdSet*> found(keys.size(), reinterpret_cast<const IdSet*>(&s));  // overwritten
  s.scoped_ids_for_keys(scope, p, keys, found);
  Ids out;
  for (const IdSet* ids : found) {
    if (ids) {
      for (std::uint64_t id : ids->to_vec()) out.push_back(id);
    }
  }
  return out;
}

// Every key the fixture may hold, some twice, and keys it does not hold.
std::vector<Key> probe_keys(int n) {
  std::vector<Key> keys;
  for (int i = n + 5; i >= -3; --i) keys.push_back(Key::of_int(i));
  for (int i = 0; i < n; i += 7) keys.push_back(Key::of_int(i));  // duplicates
  keys.push_back(Key::of_string("s1"));
  keys.push_back(Key::of_string("absent"));
  keys.push_back(Key::of_bool(true));
  keys.push_back(Key::of_bool(false));
  keys.push_back(Key::of_float(3.0));
  keys.push_back(Key::of_float(2.5));
  keys.push_back(Key::of_int(3));
  return keys;
}

void expect_same(const InMemoryGraph& g, std::string_view scope, const std::vector<Key>& keys, Ids expected_head) {
  auto states = g.property_indexes().read();
  const PropertyIndexState& s = states->first;
  const Ids one = one_by_one(s, scope, "v", keys);
  EXPECT_EQ(batched(s, scope, "v", keys), one) << scope;
  // The order is the keys' order: the first ids are those of the first keys.
  ASSERT_GE(one.size(), expected_head.size()) << scope;
  EXPECT_EQ(Ids(one.begin(), one.begin() + static_cast<std::ptrdiff_t>(expected_head.size())), expected_head)
      << scope;
}

TEST(BatchProbe, GivesTheIdsOfOneProbePerKeyInKeyOrder) {
  // Enough distinct keys to split the value map into a trie of many leaves.
  constexpr int kN = 3000;
  InMemoryGraph g;
  for (int i = 0; i < kN; ++i) ASSERT_TRUE(g.try_create_node({"P"}, props({{"v", i}})));  // ids 0..kN-1
  ASSERT_TRUE(g.try_create_node({"P"}, props({{"v", 5}})));        // kN: a second id of 5
  ASSERT_TRUE(g.try_create_node({"P"}, props({{"v", "s1"}})));     // kN+1
  ASSERT_TRUE(g.try_create_node({"P"}, props({{"v", true}})));     // kN+2
  for (int i = 0; i < 40; ++i) ASSERT_TRUE(g.try_create_node({"P"}, props({{"v", 7}})));  // many ids
  ASSERT_TRUE(g.try_create_node({"Q"}, props({{"v", 1}})));  // another scope
  EXPECT_EQ(g.find_node_ids_by_property("P", "v", PropertyValue(0)), (Ids{0}));  // builds the index

  const std::vector<Key> keys = probe_keys(kN);
  // Highest keys first; kN+5 .. kN are missing.
  expect_same(g, "P", keys, Ids{kN - 1, kN - 2});
  expect_same(g, "Q", keys, Ids{kN + 43});
  expect_same(g, "Nobody", keys, Ids{});
  expect_same(g, "", keys, Ids{});
  {
    auto states = g.property_indexes().read();
    EXPECT_FALSE(states->first.may_hold_float_keys());
    EXPECT_EQ(batched(states->first, "P", "missing", keys), Ids{});
    EXPECT_EQ(batched(states->first, "P", "v", {}), Ids{});
    EXPECT_EQ(batched(states->first, "P", "v", {Key::of_int(7)}).size(), 41u);
  }

  // An Int with an equal Float filed: the Float key finds only the Float.
  auto fl = g.try_create_node({"P"}, props({{"v", 3.0}}));
  ASSERT_TRUE(fl);
  expect_same(g, "P", keys, Ids{kN - 1});
  {
    auto states = g.property_indexes().read();
    EXPECT_TRUE(states->first.may_hold_float_keys());
    EXPECT_EQ(batched(states->first, "P", "v", {Key::of_float(3.0), Key::of_int(3)}), (Ids{fl->id, 3}));
  }

  // Copies share the index, then diverge on either side.
  InMemoryGraph copy = g.clone();
  expect_same(copy, "P", keys, Ids{kN - 1});
  ASSERT_TRUE(copy.set_node_property(3, "v", PropertyValue(kN + 2)));
  ASSERT_TRUE(g.delete_node(5));
  ASSERT_TRUE(g.try_create_node({"P"}, props({{"v", kN + 4}})));
  for (const InMemoryGraph* graph : {&g, &copy}) {
    expect_same(*graph, "P", keys, Ids{});
    expect_same(*graph, "Q", keys, Ids{kN + 43});
  }
  EXPECT_EQ(copy.find_node_ids_by_property("P", "v", PropertyValue(kN + 2)), (Ids{3}));
  EXPECT_EQ(g.find_node_ids_by_property("P", "v", PropertyValue(5)), (Ids{kN}));
}

TEST(BatchProbe, KeyRunsGiveEachValuesIdsAsOneLookupPerValue) {
  InMemoryGraph g;
  for (int i = 0; i < 2500; ++i) ASSERT_TRUE(g.try_create_node({"P"}, props({{"v", i % 2000}})));
  ASSERT_TRUE(g.try_create_node({"P"}, props({{"v", 2.5}})));
  std::vector<Key> no_keys;
  std::vector<std::uint64_t> ids;
  std::vector<std::uint32_t> ends;
  EXPECT_FALSE(g.append_node_ids_by_key_runs("P", "v", no_keys, {}, ids, ends));  // not active yet
  EXPECT_FALSE(g.append_node_ids_by_key_runs("", "v", no_keys, {}, ids, ends));
  EXPECT_EQ(g.find_node_ids_by_property("P", "v", PropertyValue(0)), (Ids{0, 2000}));

  // Values of one to three keys (an Int value probes its Float form too),
  // spanning several chunks of the batch lookup, some keys missing, some
  // values with no keys at all.
  std::vector<Key> keys;
  std::vector<std::uint32_t> key_ends;
  for (int v = 0; v < 3000; ++v) {
    const int n = v % 4;
    for (int k = 0; k < n; ++k) {
      keys.push_back(k == 1 ? Key::of_float(v % 5 == 0 ? 2.5 : v) : Key::of_int((v * 7 + k * 11) % 2600));
    }
    key_ends.push_back(static_cast<std::uint32_t>(keys.size()));
  }
  keys.push_back(Key::of_int(1));  // past the last run: not looked up
  ASSERT_TRUE(g.append_node_ids_by_key_runs("P", "v", keys, key_ends, ids, ends));

  std::vector<std::uint64_t> expect_ids;
  std::vector<std::uint32_t> expect_ends;
  std::uint32_t from = 0;
  for (std::uint32_t end : key_ends) {
    std::span<const Key> value_keys(keys.data() + from, end - from);
    ASSERT_TRUE(g.append_node_ids_by_keys("P", "v", value_keys, expect_ids));
    expect_ends.push_back(static_cast<std::uint32_t>(expect_ids.size()));
    from = end;
  }
  EXPECT_EQ(ids, expect_ids);
  EXPECT_EQ(ends, expect_ends);
  EXPECT_GT(ids.size(), 1000u);
}

// Integer keys probed as plain integers give what their Int keys give, in
// one answer per key, and are refused (nothing looked up) once a Float key
// is filed, whose lookups an integer's Float form must join.
TEST(BatchProbe, IntegerKeysGiveWhatTheirIntKeysGive) {
  for (std::int64_t v : {std::int64_t{0}, std::int64_t{-1}, std::int64_t{1} << 53, INT64_MIN, INT64_MAX}) {
    EXPECT_EQ(int_key_hash(v), key_hash(Key::of_int(v))) << v;
  }
  InMemoryGraph g;
  for (int i = 0; i < 5000; ++i) ASSERT_TRUE(g.try_create_node({"P"}, props({{"v", i % 4500}})));  // ids 0..4999
  for (int i = 0; i < 70; ++i) ASSERT_TRUE(g.try_create_node({"P"}, props({{"v", 9}})));  // a Large id set
  ASSERT_TRUE(g.try_create_node({"P"}, props({{"v", "9"}})));
  ASSERT_TRUE(g.try_create_node({"P"}, props({{"v", true}})));  // equal to no integer
  ASSERT_TRUE(g.try_create_node({"Q"}, props({{"v", 1}})));
  std::vector<std::int64_t> ints;
  std::vector<std::uint64_t> ids;
  std::vector<std::uint32_t> ends;
  EXPECT_FALSE(g.append_node_ids_by_int_keys("P", "v", ints, ids, ends));  // not active yet
  EXPECT_EQ(g.find_node_ids_by_property("P", "v", PropertyValue(0)), (Ids{0, 4500}));
  EXPECT_FALSE(g.append_node_ids_by_int_keys("", "v", ints, ids, ends));
  EXPECT_FALSE(g.append_node_ids_by_int_keys("P", "missing", ints, ids, ends));
  EXPECT_TRUE(ids.empty() && ends.empty());

  std::mt19937_64 rng(5);
  for (int i = 0; i < 6000; ++i) ints.push_back(static_cast<std::int64_t>(rng() % 5200) - 100);
  ints.insert(ints.end(), {9, 9, 1, INT64_MIN, INT64_MAX});
  const auto as_keys = [](const std::vector<std::int64_t>& values) {
    std::vector<Key> keys;
    for (std::int64_t v : values) keys.push_back(Key::of_int(v));
    return keys;
  };
  for (std::string_view scope : {"P", "Q", "Nobody"}) {
    auto states = g.property_indexes().read();
    const PropertyIndexState& s = states->first;
    std::vector<const IdSet*> by_int(ints.size()), by_key(ints.size());
    ASSERT_TRUE(s.scoped_ids_for_int_keys(scope, "v", ints, by_int));
    s.scoped_ids_for_keys(scope, "v", as_keys(ints), by_key);
    EXPECT_EQ(by_int, by_key) << scope;
  }
  std::vector<std::uint32_t> one_key_each(ints.size());
  for (std::size_t i = 0; i < ints.size(); ++i) one_key_each[i] = static_cast<std::uint32_t>(i + 1);
  std::vector<std::uint64_t> expect_ids;
  std::vector<std::uint32_t> expect_ends;
  ASSERT_TRUE(g.append_node_ids_by_int_keys("P", "v", ints, ids, ends));
  ASSERT_TRUE(g.append_node_ids_by_key_runs("P", "v", as_keys(ints), one_key_each, expect_ids, expect_ends));
  EXPECT_EQ(ids, expect_ids);
  EXPECT_EQ(ends, expect_ends);
  EXPECT_GT(ids.size(), 5000u);

  // A Float key filed (in another scope too): the integers alone no longer answer.
  ASSERT_TRUE(g.try_create_node({"Q"}, props({{"v", 2.5}})));
  ids.clear();
  ends.clear();
  EXPECT_FALSE(g.append_node_ids_by_int_keys("P", "v", ints, ids, ends));
  EXPECT_TRUE(ids.empty() && ends.empty());
  auto states = g.property_indexes().read();
  std::vector<const IdSet*> out(ints.size());
  EXPECT_FALSE(states->first.scoped_ids_for_int_keys("P", "v", ints, out));
}

}  // namespace
}  // namespace zelk::store
