// How the equality index's tries place Int keys (routes by blocks of
// consecutive values): the trie stays balanced and exact for every pattern
// of keys, a leaf's tag scan stays as selective as with one route per key,
// Int and Float keys stay apart, and a batch of consecutive ids written into
// a copy of an index copies a bounded part of it and changes nothing of the
// version it was copied from.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "store/index/property_index.hpp"
#include "store/intern.hpp"

namespace zelk::store {
namespace {

using Node = ValueIdMap::Node;
using Table = ValueIdMap::Table;

struct Shape {
  std::uint64_t keys = 0;
  std::uint64_t leaves = 0;
  unsigned max_depth = 0;
  // Over all keys: tag matches in the key's leaf other than the key itself,
  // and what keys of random hashes would expect in leaves of the same sizes.
  double false_tag_matches = 0;
  double expected_false_tag_matches = 0;
};

// Walks the trie, checking every rule of its structure: each entry lies
// where its route leads and is found by its hash; leaves above the deepest
// level hold at most kLeafMax keys; no Branch below it.
void walk(const Node& node, unsigned depth, std::uint64_t prefix, Shape& out) {
  if (node.is_empty()) return;
  if (node.is_branch()) {
    ASSERT_LE(depth, ValueIdMap::kMaxBranchDepth);
    for (unsigned i = 0; i < ValueIdMap::kFanout; ++i) walk(node.branch().children[i], depth + 1, (prefix << 5) | i, out);
    return;
  }
  const Table& t = node.table();
  if (depth <= ValueIdMap::kMaxBranchDepth) {
    ASSERT_LE(t.size(), ValueIdMap::kLeafMax);
  }
  ++out.leaves;
  out.max_depth = std::max(out.max_depth, depth);
  std::size_t held = 0;
  t.for_each_slot([&](std::size_t i, const Table::Entry& e) {
    ++held;
    const std::uint64_t route = key_route(e.key);
    for (unsigned d = 0; d < depth; ++d) {
      ASSERT_EQ(ValueIdMap::digit(route, d), (prefix >> (5 * (depth - 1 - d))) & 31) << e.key;
    }
    const std::uint64_t hash = map_hash(e.key);
    ASSERT_EQ(hash, hash_of_route(route));
    ASSERT_EQ(t.find(hash, e.key), i);
    // Tags matched on the way to the key besides its own.
    std::size_t matches = 0;
    (void)t.first_tag_match(hash, [&](std::size_t at) {
      ++matches;
      return at == i;
    });
    out.false_tag_matches += static_cast<double>(matches - 1);
  });
  ASSERT_EQ(held, t.size());
  out.keys += held;
  out.expected_false_tag_matches += static_cast<double>(held) * static_cast<double>(held - 1) / 256.0;
}

Shape shape_of(const ValueIdMap& map) {
  Shape s;
  walk(map.root(), 0, 0, s);
  EXPECT_EQ(s.keys, map.len());
  return s;
}

TEST(IntKeyRoutes, RouteIsTheKeysOwnForEveryRoad) {
  for (std::int64_t i : {std::int64_t{0}, std::int64_t{1}, std::int64_t{15}, std::int64_t{16}, std::int64_t{-1},
                         std::int64_t{-16}, std::int64_t{-17}, std::numeric_limits<std::int64_t>::min(),
                         std::numeric_limits<std::int64_t>::max()}) {
    const PropertyIndexKey key = PropertyIndexKey::of_int(i);
    EXPECT_EQ(key_route(key), int_key_route(i)) << i;
    // Keys of one block share the top half of the route, and the tag bytes
    // of its 16 keys all differ.
    const std::int64_t first = i & ~(kIntRouteBlock - 1);
    std::set<std::uint8_t> tags;
    for (std::int64_t place = 0; place < kIntRouteBlock; ++place) {
      const std::int64_t k = first + place;  // a block start is at most the greatest int less 15
      EXPECT_EQ(int_key_route(k) >> 32, int_key_route(first) >> 32) << k;
      tags.insert(static_cast<std::uint8_t>(hash_of_route(int_key_route(k))));
    }
    EXPECT_EQ(tags.size(), static_cast<std::size_t>(kIntRouteBlock)) << i;
    // Neighbouring blocks do not.
    if (first != std::numeric_limits<std::int64_t>::min()) {
      EXPECT_NE(int_key_route(first - 1) >> 32, int_key_route(first) >> 32) << i;
    }
  }
  // Other kinds route by their hash, as every key of another map does.
  for (const PropertyIndexKey& key : {PropertyIndexKey::of_float(1.0), PropertyIndexKey::of_string("1"),
                                      PropertyIndexKey::of_bool(true), PropertyIndexKey()}) {
    EXPECT_EQ(key_route(key), route_of_hash(key_hash(key))) << key;
  }
}

// Every pattern of 100,000 distinct keys (Int keys in blocks, dense or
// sparse; other kinds mixed in) makes a balanced, exact trie whose leaf
// scans are about as selective as for keys of random hashes, and every key
// and none of its absent neighbours is found.
TEST(IntKeyRoutes, EveryPatternMakesABalancedSelectiveTrie) {
  constexpr std::int64_t kN = 100'000;
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  struct Pattern {
    const char* name;
    std::function<PropertyIndexKey(std::int64_t)> key;
    std::function<PropertyIndexKey(std::int64_t)> absent;  // a key never inserted
  };
  const auto ints = [](auto f) { return [f](std::int64_t n) { return PropertyIndexKey::of_int(f(n)); }; };
  const std::vector<Pattern> patterns = {
      {"ascending", ints([](std::int64_t n) { return n; }), ints([](std::int64_t n) { return kN + n; })},
      {"descending negatives", ints([](std::int64_t n) { return -1 - n; }), ints([](std::int64_t n) { return n; })},
      {"multiples of 16", ints([](std::int64_t n) { return 16 * n; }), ints([](std::int64_t n) { return 16 * n + 1; })},
      {"multiples of 256", ints([](std::int64_t n) { return 256 * n; }),
       ints([](std::int64_t n) { return 256 * n + 128; })},
      {"multiples of 2^40", ints([](std::int64_t n) { return n << 40; }),
       ints([](std::int64_t n) { return (n << 40) + 1; })},
      {"every 17th", ints([](std::int64_t n) { return 17 * n; }), ints([](std::int64_t n) { return 17 * n + 3; })},
      {"near the ends", ints([](std::int64_t n) { return n % 2 ? kMax - n / 2 : kMin + n / 2; }),
       ints([](std::int64_t n) { return kMax / 2 - n; })},
      {"mixed kinds",
       [](std::int64_t n) {
         switch (n % 4) {
           case 0: return PropertyIndexKey::of_int(n);
           case 1: return PropertyIndexKey::of_float(static_cast<double>(n - 1));  // equal in value to an Int key
           case 2: return PropertyIndexKey::of_string(std::to_string(n));
           default: return PropertyIndexKey::of_float(static_cast<double>(n) + 0.5);
         }
       },
       [](std::int64_t n) {
         return n % 2 ? PropertyIndexKey::of_string(std::to_string(n) + "x") : PropertyIndexKey::of_int(-1 - n);
       }},
  };
  for (const Pattern& p : patterns) {
    SCOPED_TRACE(p.name);
    ValueIdMap map;
    for (std::int64_t n = 0; n < kN; ++n) ASSERT_TRUE(map.insert(p.key(n), IdSet(static_cast<std::uint64_t>(n))));
    const Shape s = shape_of(map);
    // 100,000 keys fill at least 224 leaves of at most 448: a balanced
    // trie has them all within three levels of branches.
    EXPECT_LE(s.max_depth, 3u);
    EXPECT_GE(s.leaves, 224u);
    EXPECT_LE(s.false_tag_matches, 1.5 * s.expected_false_tag_matches + 0.05 * kN)
        << "expected about " << s.expected_false_tag_matches;
    for (std::int64_t n = 0; n < kN; ++n) {
      const IdSet* ids = map.lookup(p.key(n));
      ASSERT_NE(ids, nullptr) << p.key(n);
      ASSERT_EQ(ids->to_vec(), std::vector<std::uint64_t>{static_cast<std::uint64_t>(n)});
      ASSERT_EQ(map.lookup(p.absent(n)), nullptr) << p.absent(n);
    }
  }
}

// Int 1 and Float 1.0 are two keys: each holds its own ids, whichever is
// filed first and whatever road files it.
TEST(IntKeyRoutes, IntAndEqualFloatKeysStayApart) {
  const Name label = intern("L");
  const Name prop = intern("p");
  const std::span<const Name> labels(&label, 1);
  std::vector<PropertyValue> values;
  for (std::int64_t i = 0; i < 40'000; ++i) {
    values.emplace_back(i % 2 ? PropertyValue(static_cast<double>(i / 2)) : PropertyValue(i / 2));
  }
  PropertyIndexState batched;
  PropertyIndexState one_by_one;
  for (PropertyIndexState* s : {&batched, &one_by_one}) s->activate(prop);
  std::vector<PropertyIndexState::NodeValue> batch;
  for (std::size_t i = 0; i < values.size(); ++i) {
    batch.push_back({i, labels, prop, &values[i]});
    one_by_one.insert_with_scopes(i, labels, prop, values[i]);
  }
  batched.insert_nodes(batch);
  for (const PropertyIndexState* s : {&batched, &one_by_one}) {
    for (std::int64_t v = 0; v < 20'000; ++v) {
      const IdSet* as_int = s->scoped_ids_for_key("L", "p", PropertyIndexKey::of_int(v));
      const IdSet* as_float = s->scoped_ids_for_key("L", "p", PropertyIndexKey::of_float(static_cast<double>(v)));
      ASSERT_NE(as_int, nullptr);
      ASSERT_NE(as_float, nullptr);
      ASSERT_EQ(as_int->to_vec(), std::vector<std::uint64_t>{static_cast<std::uint64_t>(2 * v)});
      ASSERT_EQ(as_float->to_vec(), std::vector<std::uint64_t>{static_cast<std::uint64_t>(2 * v + 1)});
    }
  }
}

// Removals that collapse leaves and branches, interleaved with inserts of
// clustered Int keys, on copies held along the way: each copy keeps
// exactly its own contents and a valid trie.
TEST(IntKeyRoutes, SplitsCollapsesAndCopiesKeepEveryVersionExact) {
  std::mt19937_64 rng(7);
  ValueIdMap map;
  std::map<std::int64_t, std::uint64_t> model;
  std::vector<std::pair<ValueIdMap, std::map<std::int64_t, std::uint64_t>>> held;
  // Keys come in runs of consecutive values, from a few scattered bases.
  auto next_key = [&] {
    const std::int64_t base = static_cast<std::int64_t>(rng() % 64) * 1'000'003 - 30'000'000;
    return base + static_cast<std::int64_t>(rng() % 4096);
  };
  for (int round = 0; round < 12; ++round) {
    for (int i = 0; i < 6000; ++i) {
      const std::int64_t k = next_key();
      const std::uint64_t id = rng();
      ValueIdMap::EntryRef e = map.entry(PropertyIndexKey::of_int(k));
      ASSERT_EQ(e.occupied(), model.contains(k));
      if (e.occupied()) {
        e.value().insert(id);
      } else {
        e.insert(IdSet(id));
      }
      model[k] = model.contains(k) ? model[k] : id;
    }
    // Removes most keys of a few bases, which empties and collapses leaves.
    for (auto it = model.begin(); it != model.end();) {
      if (rng() % 4 != 0) {
        std::optional<IdSet> gone = map.remove(PropertyIndexKey::of_int(it->first));
        ASSERT_TRUE(gone.has_value());
        it = model.erase(it);
      } else {
        ++it;
      }
    }
    held.emplace_back(map, model);
  }
  for (const auto& [version, contents] : held) {
    ASSERT_EQ(version.len(), contents.size());
    shape_of(version);
    for (const auto& [k, id] : contents) {
      const IdSet* ids = version.lookup(PropertyIndexKey::of_int(k));
      ASSERT_NE(ids, nullptr) << k;
      ASSERT_TRUE(ids->contains(id));
    }
    std::uint64_t walked = 0;
    for (const auto& e : version) {
      ASSERT_TRUE(contents.contains(e.key.as_int()));
      ++walked;
    }
    ASSERT_EQ(walked, contents.size());
  }
}

// A load of a million consecutive ids in batches of 100,000, each into a
// copy of the index while the version before it stays held: every held
// version is left exactly as it was, and once the index holds about a
// million keys (in some 30,000 leaves) the last batch copies a bounded part
// of them: a leaf per block of 16 ids at most, where one route per key
// would copy nearly every leaf.
TEST(IntKeyRoutes, ABatchOfConsecutiveIdsCopiesABoundedPartOfTheHeldIndex) {
  constexpr std::uint64_t kBatch = 100'000;
  constexpr std::uint64_t kBatches = 10;
  const Name label = intern("Person");
  const Name prop = intern("id");
  const std::span<const Name> labels(&label, 1);
  std::vector<PropertyValue> values;
  for (std::uint64_t i = 0; i < kBatch * kBatches; ++i) values.emplace_back(static_cast<std::int64_t>(i));
  std::vector<PropertyIndexState> versions(1);
  versions[0].activate(prop);
  versions.reserve(kBatches + 1);
  std::vector<PropertyIndexState::NodeValue> batch;
  for (std::uint64_t b = 0; b < kBatches; ++b) {
    batch.clear();
    for (std::uint64_t i = b * kBatch; i < (b + 1) * kBatch; ++i) batch.push_back({i, labels, prop, &values[i]});
    const PropertyIndexState& before = versions.back();
    const ValueIdMap* held = before.scoped_value_map("Person", "id");
    const ValueIdMap held_copy = held != nullptr ? *held : ValueIdMap();
    versions.push_back(before);
    versions.back().insert_nodes(batch);
    const ValueIdMap* after = versions.back().scoped_value_map("Person", "id");
    ASSERT_NE(after, nullptr);
    ASSERT_EQ(after->len(), (b + 1) * kBatch);
    if (held == nullptr) continue;
    SCOPED_TRACE(b);
    // The held version: the same nodes, the same length, none of the new keys.
    const ValueIdMap* held_now = versions[versions.size() - 2].scoped_value_map("Person", "id");
    ASSERT_EQ(held_now, held);
    EXPECT_EQ(held->unshared_with(held_copy).leaves, 0u);
    EXPECT_EQ(held->unshared_with(held_copy).branches, 0u);
    EXPECT_EQ(held->len(), b * kBatch);
    EXPECT_EQ(held->lookup(PropertyIndexKey::of_int(static_cast<std::int64_t>(b * kBatch))), nullptr);
    if (b + 1 < kBatches) continue;
    // What the last batch made or copied: its 6,250 blocks land in at most
    // as many leaves, and the entries those hold are the batch's own and
    // what the leaves held before, about as many again (a leaf holds two
    // blocks on average).
    const ValueIdMap::Unshared copied = after->unshared_with(*held);
    EXPECT_LE(copied.leaves, kBatch / kIntRouteBlock);
    EXPECT_LE(copied.entries, 3 * kBatch);
    EXPECT_LE(copied.branches, 1u + 32u + 1024u);
    EXPECT_GE(held->unshared_with(ValueIdMap()).leaves, 25'000u);
  }
  for (std::uint64_t b = 0; b <= kBatches; ++b) {
    const ValueIdMap* map = versions[b].scoped_value_map("Person", "id");
    const std::uint64_t n = b * kBatch;
    ASSERT_EQ(map != nullptr ? map->len() : 0, n);
    for (std::uint64_t i = 0; i < kBatch * kBatches; i += 997) {
      const IdSet* ids = versions[b].scoped_ids_for_key("Person", "id", PropertyIndexKey::of_int(static_cast<std::int64_t>(i)));
      ASSERT_EQ(ids != nullptr, i < n) << b << " " << i;
      if (ids) {
        ASSERT_EQ(ids->to_vec(), std::vector<std::uint64_t>{i});
      }
    }
  }
}

}  // namespace
}  // namespace zelk::store
