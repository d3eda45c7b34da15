#include "store/cow/cow_map.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace zelk::store {
namespace {

// ---- Keys with chosen routes ------------------------------------------

constexpr std::uint64_t inverse(std::uint64_t a) {
  std::uint64_t x = a;
  for (int i = 0; i < 6; ++i) x *= 2 - a * x;
  return x;
}

// The integer whose KeyHasher route (written alone) is `route`.
std::uint64_t preimage_of_route(std::uint64_t route) {
  std::uint64_t h = hash_of_route(route);
  h ^= h >> 33;
  h *= inverse(0xc4ceb9fe1a85ec53ULL);
  h ^= h >> 33;
  h *= inverse(0xff51afd7ed558ccdULL);
  h ^= h >> 33;
  return h * inverse(KeyHasher::kIntMultiplier);
}

// A key whose route is given outright; `id` tells apart keys of one route.
struct RoutedKey {
  std::uint64_t route;
  std::uint64_t id;
  bool operator==(const RoutedKey&) const = default;
};
void hash_append(KeyHasher& h, const RoutedKey& k) { h.write_u64(preimage_of_route(k.route)); }

// A route whose depth-0 digit is d; the rest spread by n.
std::uint64_t route_with_digit0(unsigned d, std::uint64_t n) {
  return (std::uint64_t{d} << 59) | ((n * 0x9E3779B97F4A7C15ULL) >> 5);
}

using Map = CowMap<std::uint64_t, std::uint64_t>;
using RMap = CowMap<RoutedKey, int>;

// Checks every structural rule of the trie; returns the number of keys.
template <class K, class V>
std::uint64_t check_node(const typename CowMap<K, V>::Node& node, unsigned depth, std::uint64_t prefix) {
  using M = CowMap<K, V>;
  if (node.is_empty()) return 0;
  if (node.is_leaf()) {
    if (depth <= M::kMaxBranchDepth) {
      EXPECT_LE(node.table().size(), M::kLeafMax);
    }
    std::uint64_t held = 0;
    node.table().for_each_slot([&](std::size_t pos, const auto& e) {
      ++held;
      EXPECT_EQ(node.table().find(key_hash(e.key), e.key), pos);
      std::uint64_t route = route_of_hash(key_hash(e.key));
      for (unsigned d = 0; d < depth; ++d) EXPECT_EQ(M::digit(route, d), (prefix >> (5 * (depth - 1 - d))) & 31);
    });
    EXPECT_EQ(held, node.table().size());
    EXPECT_LE(node.table().size(), node.table().capacity());
    return node.table().size();
  }
  EXPECT_LE(depth, M::kMaxBranchDepth);
  std::uint64_t n = 0;
  for (unsigned i = 0; i < 32; ++i) n += check_node<K, V>(node.branch().children[i], depth + 1, (prefix << 5) | i);
  return n;
}
template <class K, class V>
void check_map(const CowMap<K, V>& m) {
  EXPECT_EQ((check_node<K, V>(m.root(), 0, 0)), m.len());
  if (m.len() == 0) {
    EXPECT_TRUE(m.root().is_empty());
  }
}

// ---- Hasher -------------------------------------------------------------

TEST(KeyHasher, FixedStates) {
  KeyHasher three;
  three.write_u64(3);
  EXPECT_EQ(three.state(), 0xf476452575661fbfULL);  // where every trigram starts
  KeyHasher a;
  a.write_bytes(std::string_view("a"));
  EXPECT_EQ(a.state(), 0xaf63dc4c8601ec8cULL);  // FNV-1a of "a" from a zero state
  KeyHasher empty;
  empty.write_bytes(std::string_view(""));
  EXPECT_EQ(empty.state(), KeyHasher::kFnvOffset);
  // Signed integers hash by their bit pattern, zero-extended.
  KeyHasher neg, pos;
  neg.write_int(std::int32_t{-1});
  pos.write_u64(0xFFFFFFFFULL);
  EXPECT_EQ(neg.state(), pos.state());
  EXPECT_EQ(KeyHasher().finish(), 0u);
  // A text and its bytes as a byte array differ (0xff terminator, length prefix).
  EXPECT_NE(key_hash(std::string("abc")), key_hash(std::array<std::uint8_t, 3>{'a', 'b', 'c'}));
  EXPECT_EQ(key_route(std::uint64_t{42}), key_hash(std::uint64_t{42}) * kRouteMultiplier);
  EXPECT_EQ(key_route(RoutedKey{0x1234567890ABCDEFULL, 0}), 0x1234567890ABCDEFULL);
}

// ---- Splits -------------------------------------------------------------

TEST(CowMap, LeafSplitsAtThe449thDistinctKey) {
  Map m;
  for (std::uint64_t k = 0; k < 448; ++k) m.insert(k, k);
  ASSERT_TRUE(m.root().is_leaf());
  EXPECT_EQ(m.root().table().size(), 448u);
  EXPECT_FALSE(m.insert(17, 170));  // present: replaced, no split
  ASSERT_TRUE(m.root().is_leaf());
  EXPECT_EQ(*m.lookup(17), 170u);
  m.insert(448, 448);
  ASSERT_TRUE(m.root().is_branch());
  EXPECT_EQ(m.len(), 449u);
  check_map(m);
  for (std::uint64_t k = 0; k < 449; ++k) ASSERT_TRUE(m.contains(k));
}

TEST(CowMap, SameRouteKeysSinkToOneUnboundedDepth12Leaf) {
  RMap m;
  const std::uint64_t route = 0xABCDEF0123456780ULL;
  for (std::uint64_t i = 0; i < 1000; ++i) m.insert(RoutedKey{route | (i & 15), i}, 1);
  const RMap::Node* node = &m.root();
  unsigned depth = 0;
  while (node->is_branch()) node = &node->branch().children[RMap::digit(route, depth++)];
  EXPECT_EQ(depth, 12u);
  ASSERT_TRUE(node->is_leaf());
  EXPECT_EQ(node->table().size(), 1000u);
  check_map(m);
  for (std::uint64_t i = 0; i < 1000; i += 37) EXPECT_TRUE(m.contains(RoutedKey{route | (i & 15), i}));
  EXPECT_FALSE(m.contains(RoutedKey{route, 1}));
}

// A root Branch whose child 0 gets `first` keys and children 1..31 `others`
// keys in all.
RMap branch_with(std::size_t first, std::size_t others) {
  RMap m;
  std::uint64_t id = 0;
  for (std::size_t i = 0; i < first; ++i, ++id) m.insert(RoutedKey{route_with_digit0(0, id), id}, 0);
  for (std::size_t i = 0; i < others; ++i, ++id) m.insert(RoutedKey{route_with_digit0(1 + i % 31, id), id}, 0);
  return m;
}

TEST(CowMap, CollapseWhenSiblingsHoldAtMost111) {
  struct Case {
    std::size_t others;
    bool collapses;
  };
  for (Case c : {Case{100, true}, Case{108, true}, Case{109, false}}) {
    RMap m = branch_with(449 - c.others, c.others);
    ASSERT_TRUE(m.root().is_branch());
    for (std::uint64_t id = 0; id + 3 < 449 - c.others; ++id) {
      ASSERT_TRUE(m.remove(RoutedKey{route_with_digit0(0, id), id}));
      if (id + 4 < 449 - c.others) {  // 4 or more left: no collapse check
        ASSERT_TRUE(m.root().is_branch());
      }
    }
    EXPECT_EQ(m.len(), 3 + c.others);
    EXPECT_EQ(m.root().is_leaf(), c.collapses) << c.others;
    if (c.collapses) {
      EXPECT_EQ(m.root().table().size(), 3 + c.others);
    }
    check_map(m);
  }
}

TEST(CowMap, CollapseIsTriedOnlyAtTheParentOfTheLeaf) {
  // Root Branch; its child 0 a Branch with one big leaf (digit 0 at depth 1)
  // and nine one-key leaves; one key under root child 5.
  RMap m;
  auto key = [](std::uint64_t d1, std::uint64_t id) { return RoutedKey{d1 << 54, id}; };
  for (std::uint64_t id = 0; id < 440; ++id) m.insert(key(0, id), 0);
  for (std::uint64_t d1 = 1; d1 <= 9; ++d1) m.insert(key(d1, 1000 + d1), 0);
  m.insert(RoutedKey{std::uint64_t{5} << 59, 2000}, 0);
  ASSERT_TRUE(m.root().branch().children[0].is_branch());
  for (std::uint64_t id = 0; id < 340; ++id) ASSERT_TRUE(m.remove(key(0, id)));
  ASSERT_TRUE(m.root().branch().children[0].is_branch());  // its big leaf keeps 100
  // Emptying a one-key leaf: child 0 (108 keys) collapses into a Leaf; the
  // root, whose children now hold 109 keys, is not tried.
  ASSERT_TRUE(m.remove(key(1, 1001)));
  EXPECT_TRUE(m.root().is_branch());
  ASSERT_TRUE(m.root().branch().children[0].is_leaf());
  EXPECT_EQ(m.root().branch().children[0].table().size(), 108u);
  check_map(m);
  // Once that leaf drops to 3 keys the root is its parent and collapses.
  for (std::uint64_t id = 340; id < 440; ++id) ASSERT_TRUE(m.remove(key(0, id)));
  for (std::uint64_t d1 = 2; d1 <= 6; ++d1) ASSERT_TRUE(m.remove(key(d1, 1000 + d1)));
  EXPECT_TRUE(m.root().is_leaf());
  EXPECT_EQ(m.len(), 4u);
  check_map(m);
}

TEST(CowMap, RemovingTheOnlyKeyLeavesAnEmptyRoot) {
  Map m;
  m.insert(1, 10);
  EXPECT_EQ(m.remove(2), std::nullopt);
  EXPECT_EQ(m.remove(1), std::optional<std::uint64_t>(10));
  EXPECT_EQ(m.len(), 0u);
  EXPECT_TRUE(m.root().is_empty());
  EXPECT_EQ(m.remove(1), std::nullopt);
}

// ---- Sharing ------------------------------------------------------------

TEST(CowMap, CloneIsIsolatedAndSharesUntouchedNodes) {
  Map a;
  for (std::uint64_t k = 0; k < 5000; ++k) a.insert(k, k);
  Map b = a;
  EXPECT_EQ(a.root().identity(), b.root().identity());
  std::uint64_t fresh = 1'000'000;
  a.insert(fresh, 1);
  EXPECT_FALSE(b.contains(fresh));
  EXPECT_EQ(b.len(), 5000u);
  EXPECT_NE(a.root().identity(), b.root().identity());
  unsigned d0 = Map::digit(key_route(fresh), 0);
  for (unsigned i = 0; i < 32; ++i) {
    if (i == d0) {
      EXPECT_NE(a.root().branch().children[i].identity(), b.root().branch().children[i].identity());
    } else {
      EXPECT_EQ(a.root().branch().children[i].identity(), b.root().branch().children[i].identity());
    }
  }
  // No-op writes copy nothing.
  const void* before = b.root().identity();
  EXPECT_EQ(b.remove(fresh), std::nullopt);
  EXPECT_EQ(b.get_mut(fresh), nullptr);
  EXPECT_EQ(b.root().identity(), before);
}

TEST(CowMap, WithShapePreparesLeavesThatFillInPlace) {
  std::vector<std::uint64_t> keys;
  std::vector<std::uint64_t> routes;
  for (std::uint64_t k = 0; k < 3000; ++k) {
    keys.push_back(k * 7);
    routes.push_back(key_route(k * 7));
    routes.push_back(key_route(k * 7));  // duplicates are dropped
  }
  Map m = Map::with_shape(routes);
  EXPECT_EQ(m.len(), 0u);
  ASSERT_TRUE(m.root().is_branch());
  std::vector<const void*> before;
  for (const auto& c : m.root().branch().children) before.push_back(c.identity());
  for (std::uint64_t k : keys) m.insert(k, k);
  EXPECT_EQ(m.len(), 3000u);
  for (unsigned i = 0; i < 32; ++i) EXPECT_EQ(m.root().branch().children[i].identity(), before[i]);
  check_map(m);
  // Few routes: one leaf; none: empty.
  EXPECT_TRUE(Map::with_shape({5, 3, 5, 1}).root().is_leaf());
  EXPECT_TRUE(Map::with_shape({}).root().is_empty());
}

// Entries in trie order, with each leaf's own order.
std::vector<std::pair<std::uint64_t, std::uint64_t>> trie_order(const Map& m) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
  m.for_each([&](std::uint64_t k, std::uint64_t v) { out.emplace_back(k, v); });
  return out;
}

// The entries, by key: what two maps hold when their leaves may have been
// sized differently (the order within a leaf follows its slots).
std::vector<std::pair<std::uint64_t, std::uint64_t>> sorted_entries(const Map& m) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> out = trie_order(m);
  std::sort(out.begin(), out.end());
  return out;
}

void add_or_sum(Map::EntryRef e, std::uint64_t v) {
  if (e.occupied()) {
    e.value() += v;
  } else {
    e.insert(v);
  }
}

TEST(CowMap, PartsFilledOnThreadsMakeWhatOneThreadMakes) {
  // Keys 0..n-1 then again (occupied entries), written through the root's
  // parts, each part on its own thread, against the same writes in order
  // on the whole map. A copy taken first keeps what it had.
  struct Case {
    const char* name;
    std::uint64_t before;  // keys held first (0 .. before-1)
    std::uint64_t n;       // keys written (from before / 2 on, so some are held)
    bool shaped;           // the map starts empty and is shaped for the keys first
  };
  const Case cases[] = {
      {"filled root branch", 5000, 20'000, false},
      {"shaped from empty", 0, 20'000, true},
      {"shaped, few keys per part", 0, 600, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Map whole;
    for (std::uint64_t k = 0; k < c.before; ++k) whole.insert(k, k);
    Map copy = whole;
    Map split = whole;
    std::vector<std::uint64_t> keys;
    for (std::uint64_t k = c.before / 2; k < c.before / 2 + c.n; ++k) keys.push_back(k);
    for (std::uint64_t k = c.before / 2; k < c.before / 2 + c.n; k += 3) keys.push_back(k);
    std::vector<std::vector<std::uint64_t>> part_routes(32);
    if (c.shaped) {
      std::vector<std::uint64_t> routes;
      for (std::uint64_t k : keys) routes.push_back(key_route(k));
      whole = Map::with_shape(routes);
      std::ranges::sort(routes);
      routes.erase(std::unique(routes.begin(), routes.end()), routes.end());
      for (std::uint64_t r : routes) part_routes[Map::digit(r, 0)].push_back(r);
      split.shape_into_parts();
    } else {
      ASSERT_TRUE(split.split_into_parts());
    }
    for (std::uint64_t k : keys) add_or_sum(whole.entry(k), k + 1);
    std::vector<Map::Part> parts;
    for (unsigned d = 0; d < 32; ++d) parts.push_back(split.part(d));
    std::vector<std::thread> threads;
    for (unsigned d = 0; d < 32; ++d) {
      threads.emplace_back([&, d] {
        if (c.shaped) parts[d].shape(part_routes[d]);
        for (std::uint64_t k : keys) {
          if (Map::digit(key_route(k), 0) == d) add_or_sum(parts[d].entry_routed(key_route(k), k), k + 1);
        }
      });
    }
    for (std::thread& t : threads) t.join();
    for (const Map::Part& p : parts) split.add_part(p);
    EXPECT_EQ(split.len(), whole.len());
    EXPECT_EQ(trie_order(split), trie_order(whole));
    check_map(split);
    EXPECT_EQ(copy.len(), c.before);
    for (std::uint64_t k = 0; k < c.before; ++k) ASSERT_EQ(*copy.lookup(k), k);
  }
  // A leaf root does not split.
  Map small;
  small.insert(1, 1);
  EXPECT_FALSE(small.split_into_parts());
  EXPECT_FALSE(Map().split_into_parts());
}

// A part told how many keys it is about to get copies each shared leaf it
// writes once, with room for the keys the leaf can expect, instead of
// copying it with room for one and moving it again as it grows; the map
// ends the same as with nothing told.
TEST(CowMap, PartsToldWhatToExpectCopyEachSharedLeafOnce) {
  constexpr std::uint64_t kHeld = 50'000;
  constexpr std::uint64_t kNew = 25'000;
  Map base;
  for (std::uint64_t k = 0; k < kHeld; ++k) base.insert(k, k);
  // The leaf a route reaches, and its block.
  auto leaf_of = [](const Map& m, std::uint64_t route) {
    const Map::Node* node = &m.root();
    for (unsigned depth = 0; node->is_branch(); ++depth) node = &node->branch().children[Map::digit(route, depth)];
    return node;
  };
  std::vector<std::vector<std::uint64_t>> by_part(32);
  for (std::uint64_t k = kHeld; k < kHeld + kNew; ++k) by_part[Map::digit(key_route(k), 0)].push_back(k);
  std::vector<std::pair<std::uint64_t, std::uint64_t>> orders[2];
  std::size_t kept_block[2] = {0, 0};
  std::size_t leaves_written[2] = {0, 0};
  for (int told = 0; told < 2; ++told) {
    Map shared = base;
    Map map = base;
    ASSERT_TRUE(map.split_into_parts());
    for (unsigned d = 0; d < 32; ++d) {
      Map::Part part = map.part(d);
      if (told) part.expect(by_part[d].size(), kHeld / 32);
      // Each written leaf's block right after its first new key.
      std::map<const void*, const void*> first_block;  // leaf node -> block
      for (std::uint64_t k : by_part[d]) {
        part.entry_routed(key_route(k), k).insert(k);
        const Map::Node* leaf = leaf_of(map, key_route(k));
        first_block.emplace(leaf, leaf->table().block());
      }
      for (const auto& [leaf, block] : first_block) {
        ++leaves_written[told];
        if (static_cast<const Map::Node*>(leaf)->table().block() == block) ++kept_block[told];
      }
      map.add_part(part);
    }
    EXPECT_EQ(map.len(), kHeld + kNew);
    check_map(map);
    orders[told] = sorted_entries(map);
    EXPECT_EQ(trie_order(shared), trie_order(base));
  }
  EXPECT_EQ(orders[0], orders[1]);
  // Leaves of about 49 keys expect about 24 more each: most fit the room
  // they were copied with; with nothing told, a leaf that gets a second
  // key has to grow.
  EXPECT_GT(kept_block[1] * 4, leaves_written[1] * 3) << kept_block[1] << " of " << leaves_written[1];
  EXPECT_LT(kept_block[0] * 4, leaves_written[0]) << kept_block[0] << " of " << leaves_written[0];
}

// A run of keys sharing the top of their routes, entered with the run's
// length at its first key: a shared leaf is copied once with room for the
// whole run, a held leaf that is full grows once, and the room never goes
// past what a leaf holds before it splits. The entries are those of
// entering the keys with no hint.
TEST(CowMap, RunsToldAtTheirFirstKeyGrowTheirLeafOnce) {
  // Run r: 16 keys whose routes share their top 40 bits.
  auto route_of = [](std::uint64_t run, std::uint64_t i) {
    return (((run * 0x9E3779B97F4A7C15ULL) >> 24) << 24) | (i * 0x10001 + 1);
  };
  auto make_base = [&] {
    RMap m;
    for (std::uint64_t r = 0; r < 2000; ++r) {
      for (std::uint64_t i = 0; i < 4; ++i) m.insert(RoutedKey{route_of(r, i), r * 64 + i}, 1);
    }
    return m;
  };
  auto max_capacity = [](const RMap& m) {
    std::size_t most = 0;
    auto walk = [&](auto& self, const RMap::Node& node) -> void {
      if (node.is_leaf()) most = std::max(most, node.table().capacity());
      if (node.is_branch()) {
        for (const RMap::Node& c : node.branch().children) self(self, c);
      }
    };
    walk(walk, m.root());
    return most;
  };
  struct Case {
    const char* name;
    std::size_t run;    // keys in each run
    std::size_t told;   // hint at the run's first key (0: none)
    bool shared;        // a copy of the map is held meanwhile
  };
  const Case cases[] = {
      {"shared, told", 16, 16, true},
      {"own, told", 16, 16, false},
      {"shared, not told", 16, 0, true},
      {"longer than a leaf takes", 600, 600, true},
  };
  std::vector<std::pair<RoutedKey, int>> reference;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RMap map = make_base();
    std::optional<RMap> held;
    if (c.shared) held.emplace(map);
    std::size_t moves = 0;
    for (std::uint64_t r = 0; r < 40; ++r) {
      const void* block = nullptr;
      for (std::uint64_t i = 4; i < 4 + c.run; ++i) {
        const RoutedKey key{route_of(r, i), r * 64 + i};
        RMap::EntryRef e = map.entry_routed(route_of(r, i), key, i == 4 ? c.told : 0);
        ASSERT_FALSE(e.occupied());
        e.insert(2);
        const RMap::Node* node = &map.root();
        for (unsigned depth = 0; node->is_branch(); ++depth) node = &node->branch().children[RMap::digit(route_of(r, i), depth)];
        if (node->table().block() != block && i != 4) ++moves;
        block = node->table().block();
      }
    }
    check_map(map);
    if (held) {
      EXPECT_EQ(held->len(), 8000u);
      check_map(*held);
    }
    if (c.run > RMap::kLeafMax) {
      EXPECT_LT(max_capacity(map), c.run);
    }
    if (c.run == 16 && c.told != 0) {
      EXPECT_EQ(moves, 0u);  // no leaf moved after the run's first key
    } else if (c.run == 16) {
      EXPECT_GT(moves, 0u);  // a copy with room for one key grows again
    }
    if (c.run == 16) {
      std::vector<std::pair<RoutedKey, int>> order;
      for (const auto& e : map) order.emplace_back(e.key, e.value);
      std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first.id < b.first.id; });
      if (reference.empty()) {
        reference = order;
      } else {
        EXPECT_TRUE(order == reference);
      }
    }
  }
}

// What a caller filing keys in route order can tell a leaf that has to
// grow: the distinct routes, counted up to `most`, of the keys from i on
// in a row whose routes share keys[i]'s top 5 * depth bits.
template <class Routes>
std::size_t leaf_run_from(const Routes& routes, std::size_t i, unsigned depth, std::size_t most) {
  const unsigned bits = std::min(5 * depth, 64u);
  const std::uint64_t mask = bits == 0 ? 0 : ~std::uint64_t{0} << (64 - bits);
  std::size_t distinct = 1;
  for (std::size_t j = i + 1; j < routes.size() && distinct < most; ++j) {
    if (((routes[j] ^ routes[i]) & mask) != 0) break;
    if (routes[j] != routes[j - 1]) ++distinct;
  }
  return distinct;
}

// The leaf a route reaches (null when the path ends at an empty node).
template <class M>
const typename M::Node* leaf_reached(const M& m, std::uint64_t route) {
  const typename M::Node* node = &m.root();
  for (unsigned depth = 0; node->is_branch(); ++depth) node = &node->branch().children[M::digit(route, depth)];
  return node->is_leaf() ? node : nullptr;
}

// Statements of new keys, each entered in route order into a map held
// alone (or beside a held copy), every key told the leaf run it starts:
// a leaf asked for its run grows (or is copied) once in the statement for
// all the keys it gets, even one split on the way (its children get their
// own runs), where told at most 16 keys at a time (a block of Int keys) it grows
// again for each group. The question is asked only when the leaf has to
// grow or be copied (or is made). The map holds what entering the keys with no hint
// holds, no leaf keeps more room than a quarter of its keys and 4, and a
// copy held meanwhile keeps what it had.
TEST(CowMap, LeavesToldTheirWholeRunGrowOncePerStatement) {
  struct Case {
    const char* name;
    bool whole_run;  // the leaf run; else at most 16 keys of it
    bool held_copy;  // the version before each statement stays held
  };
  const Case cases[] = {
      {"held alone, leaf runs", true, false},
      {"held alone, groups of 16", false, false},
      {"beside a held copy, leaf runs", true, true},
  };
  std::vector<std::pair<std::uint64_t, std::uint64_t>> reference;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Map map;
    Map plain;
    std::mt19937_64 rng(7);
    std::size_t regrown_again = 0;  // a leaf grown a second time in one statement
    std::size_t grown = 0;
    std::size_t asked = 0;
    std::size_t changed = 0;  // a leaf made, split or grown (or copied) for the key
    std::uint64_t next = 0;
    // Six statements of 6,000 keys after a first of 6,000: leaves at depth
    // 1 fill up to 448 and split into depth-2 leaves.
    for (int statement = 0; statement < 7; ++statement) {
      std::optional<Map> held;
      if (c.held_copy) held.emplace(map);
      const auto held_entries = held ? sorted_entries(*held) : decltype(sorted_entries(map)){};
      std::vector<std::uint64_t> keys;
      for (int i = 0; i < 6000; ++i) keys.push_back(next++ * 3 + rng() % 3);
      std::ranges::sort(keys, {}, [](std::uint64_t k) { return key_route(k); });
      std::vector<std::uint64_t> routes;
      for (std::uint64_t k : keys) routes.push_back(key_route(k));
      std::map<const Map::Node*, int> growths;  // this statement's, by leaf
      for (std::size_t i = 0; i < keys.size(); ++i) {
        const Map::Node* before = leaf_reached(map, routes[i]);
        const void* block = before ? before->table().block() : nullptr;
        auto told = [&](unsigned depth, std::size_t most) {
          ++asked;
          return leaf_run_from(routes, i, depth, most);
        };
        auto told_16 = [&](unsigned depth, std::size_t most) {
          ++asked;
          return std::min(leaf_run_from(routes, i, depth, most), std::size_t{16});
        };
        Map::EntryRef e = c.whole_run ? map.entry_routed(routes[i], keys[i], told)
                                      : map.entry_routed(routes[i], keys[i], told_16);
        ASSERT_FALSE(e.occupied());
        e.insert(keys[i] + 1);
        plain.insert(keys[i], keys[i] + 1);
        const Map::Node* after = leaf_reached(map, routes[i]);
        if (before != nullptr && after == before && after->table().block() != block) {
          ++grown;
          if (++growths[after] > 1) ++regrown_again;
        }
        if (before == nullptr || after != before || after->table().block() != block) ++changed;
      }
      check_map(map);
      EXPECT_EQ(sorted_entries(map), sorted_entries(plain));
      if (held) {
        EXPECT_EQ(sorted_entries(*held), held_entries);
      }
      // The room left in each leaf stays bounded.
      auto walk = [&](auto& self, const Map::Node& node) -> void {
        if (node.is_leaf()) {
          const std::size_t n = node.table().size();
          EXPECT_LE(node.table().capacity(), Map::Table(n + n / 4 + 4).capacity());
        } else if (node.is_branch()) {
          for (const Map::Node& child : node.branch().children) self(self, child);
        }
      };
      walk(walk, map.root());
    }
    EXPECT_TRUE(map.root().is_branch());
    // Asked for every leaf grown, and only when a leaf changed.
    EXPECT_GE(asked, grown);
    EXPECT_LE(asked, changed);
    if (c.whole_run) {
      EXPECT_EQ(regrown_again, 0u);
    } else {
      EXPECT_GT(regrown_again, 100u);
    }
    if (reference.empty()) {
      reference = sorted_entries(map);
    } else {
      EXPECT_EQ(sorted_entries(map), reference);
    }
  }
}

// A root leaf of every size up to a full one, told its run: made with the
// room for exactly its keys (the smallest slot class that takes them), and
// a second statement of 1, 7 or as many keys as it still takes grows it at
// most once, to the class that takes them all, beside a copy that keeps
// what it held.
TEST(CowMap, ALeafOfEverySizeGrowsOnceForItsRun) {
  // The room of a leaf with `room` for its `held` keys once told a run of
  // `run` new keys: unchanged when they fit, else the smallest class that
  // takes them all (a run of one into a leaf held alone grows as any single
  // insert does: by a quarter and 4; a shared leaf is copied with room for
  // one more).
  auto room_after = [](std::size_t room, std::size_t held, std::size_t run, bool shared) {
    if (held + run <= room) return room;
    return Map::Table(run > 1 || shared ? held + run : held + held / 4 + 4).capacity();
  };
  std::set<std::size_t> slot_counts;
  std::uint64_t next = 1;
  auto enter = [&](Map& map, std::size_t count, std::size_t* blocks) {
    std::vector<std::uint64_t> keys;
    for (std::size_t i = 0; i < count; ++i) keys.push_back(next++);
    std::ranges::sort(keys, {}, [](std::uint64_t k) { return key_route(k); });
    std::vector<std::uint64_t> routes;
    for (std::uint64_t k : keys) routes.push_back(key_route(k));
    const void* block = map.root().is_leaf() ? map.root().table().block() : nullptr;
    for (std::size_t i = 0; i < keys.size(); ++i) {
      map.entry_routed(routes[i], keys[i], [&](unsigned depth, std::size_t most) {
           return leaf_run_from(routes, i, depth, most);
         }).insert(keys[i] * 2);
      if (map.root().table().block() != block) ++*blocks;
      block = map.root().table().block();
    }
  };
  for (std::size_t n = 1; n <= Map::kLeafMax; ++n) {
    for (std::size_t m : {std::size_t{1}, std::size_t{7}, Map::kLeafMax - n}) {
      if (m == 0 || n + m > Map::kLeafMax) continue;
      Map map;
      std::size_t blocks = 0;
      enter(map, n, &blocks);
      ASSERT_TRUE(map.root().is_leaf());
      EXPECT_EQ(blocks, 1u);
      EXPECT_EQ(map.root().table().capacity(), room_after(0, 0, n, false));
      slot_counts.insert(map.root().table().slot_count());
      const Map copy = map;
      const auto copied = sorted_entries(copy);
      blocks = 0;
      enter(map, m, &blocks);
      ASSERT_TRUE(map.root().is_leaf());
      EXPECT_LE(blocks, 1u) << n << " + " << m;
      EXPECT_EQ(map.root().table().capacity(), room_after(room_after(0, 0, n, false), n, m, true)) << n << " + " << m;
      EXPECT_EQ(map.len(), n + m);
      check_map(map);
      for (const auto& [k, v] : sorted_entries(map)) ASSERT_EQ(v, k * 2);
      EXPECT_EQ(sorted_entries(copy), copied);
    }
  }
  // Every slot class from 2 slots to the one of a full leaf.
  for (std::size_t n = 2; n <= Map::kLeafMax; ++n) {
    EXPECT_TRUE(slot_counts.contains(Map::Table(n).slot_count())) << n;
  }
  EXPECT_GE(slot_counts.size(), 30u);
}

// Statements of random inserts and removals, the inserts entered in route
// order through the root's parts, each statement beside a copy of the
// version before it, with every kind of hint (the true leaf run, too many,
// one, a count): the map always holds what a model holds, every copy keeps
// what it held, and the leaves pass through many slot classes.
TEST(CowMap, HintedStatementsMatchAModel) {
  std::mt19937_64 rng(11);
  Map map;
  std::map<std::uint64_t, std::uint64_t> model;
  std::vector<std::pair<Map, std::map<std::uint64_t, std::uint64_t>>> versions;
  std::set<std::size_t> slot_counts;
  auto note_classes = [&](const Map& m) {
    auto walk = [&](auto& self, const Map::Node& node) -> void {
      if (node.is_leaf()) slot_counts.insert(node.table().slot_count());
      if (node.is_branch()) {
        for (const Map::Node& child : node.branch().children) self(self, child);
      }
    };
    walk(walk, m.root());
  };
  for (int statement = 0; statement < 24; ++statement) {
    versions.emplace_back(map, model);
    const int hint = statement % 4;  // 0: leaf run, 1: too many, 2: one, 3: a count of 16
    // A few big statements fill the map; the others are smaller and also
    // remove keys (collapses, leaves shrinking back).
    const std::size_t n = statement % 6 == 0 ? 12'000 : 1'500;
    std::vector<std::uint64_t> keys;
    for (std::size_t i = 0; i < n; ++i) keys.push_back(rng() % 40'000);
    std::ranges::stable_sort(keys, {}, [](std::uint64_t k) { return key_route(k); });
    std::vector<std::uint64_t> routes;
    for (std::uint64_t k : keys) routes.push_back(key_route(k));
    if (map.split_into_parts()) {
      std::vector<Map::Part> parts;
      for (unsigned d = 0; d < 32; ++d) parts.push_back(map.part(d));
      for (std::size_t i = 0; i < keys.size(); ++i) {
        Map::Part& part = parts[Map::digit(routes[i], 0)];
        auto told = [&](unsigned depth, std::size_t most) {
          switch (hint) {
            case 0: return leaf_run_from(routes, i, depth, most);
            case 1: return most;
            default: return std::size_t{1};
          }
        };
        Map::EntryRef e = hint == 3 ? part.entry_routed(routes[i], keys[i], std::size_t{16})
                                    : part.entry_routed(routes[i], keys[i], told);
        const std::uint64_t v = rng();
        ASSERT_EQ(e.occupied(), model.contains(keys[i]));
        if (e.occupied()) {
          e.value() = v;
        } else {
          e.insert(v);
        }
        model[keys[i]] = v;
      }
      for (const Map::Part& part : parts) map.add_part(part);
    } else {
      for (std::size_t i = 0; i < keys.size(); ++i) {
        Map::EntryRef e = map.entry_routed(routes[i], keys[i], [&](unsigned depth, std::size_t most) {
          return leaf_run_from(routes, i, depth, most);
        });
        if (!e.occupied()) e.insert(0);
        e.value() = keys[i];
        model[keys[i]] = keys[i];
      }
    }
    note_classes(map);
    if (statement % 6 != 0) {
      for (int r = 0; r < 4000; ++r) {
        const std::uint64_t k = rng() % 40'000;
        ASSERT_EQ(map.remove(k).has_value(), model.erase(k) == 1);
      }
      note_classes(map);
    }
    ASSERT_EQ(map.len(), model.size());
    check_map(map);
    for (std::uint64_t k = 0; k < 40'000; k += 7) {
      const std::uint64_t* v = map.lookup(k);
      auto it = model.find(k);
      ASSERT_EQ(v != nullptr, it != model.end()) << k;
      if (v) {
        ASSERT_EQ(*v, it->second);
      }
    }
  }
  for (const auto& [version, held] : versions) {
    ASSERT_EQ(version.len(), held.size());
    const std::vector<std::pair<std::uint64_t, std::uint64_t>> want(held.begin(), held.end());
    EXPECT_EQ(sorted_entries(version), want);
  }
  EXPECT_GE(slot_counts.size(), 15u);
}

TEST(CowMap, DrainIntoCollectsEveryEntry) {
  Map m;
  for (std::uint64_t k = 0; k < 2000; ++k) m.insert(k, k + 1);
  Map keep = m;
  Map::Table t;
  Map::drain_into(keep.root(), t);  // shared: cloned, `keep` stays whole
  EXPECT_EQ(t.size(), 2000u);
  for (std::uint64_t k = 0; k < 2000; ++k) ASSERT_EQ(*t.get(key_hash(k), k), k + 1);
  EXPECT_EQ(keep.len(), 2000u);
  check_map(keep);
}

// A leaf table is open-addressed at every size, removals shifting the
// entries after a gap back towards their homes. Fill to each size (a block
// of a few full slots, blocks grown many times), remove at random, insert
// again into the holes, and every key left is found at its position while
// removed ones are not.
TEST(CowMap, LeafTableFindsAndRemovesAtEverySize) {
  for (std::uint64_t n : {5ull, 40ull, 300ull, 700ull, 30'000ull}) {
    Map::Table t;
    std::mt19937_64 rng(n);
    std::set<std::uint64_t> present;
    for (std::uint64_t i = 0; i < n; ++i) {
      const std::uint64_t k = rng();
      if (!present.insert(k).second) continue;
      t.insert_new(key_hash(k), k, k ^ 1);
    }
    std::vector<std::uint64_t> keys(present.begin(), present.end());
    std::shuffle(keys.begin(), keys.end(), rng);
    for (std::size_t i = 0; i < keys.size() / 2; ++i) {
      ASSERT_EQ(t.remove(key_hash(keys[i]), keys[i]), keys[i] ^ 1);
      present.erase(keys[i]);
      ASSERT_FALSE(t.remove(key_hash(keys[i]), keys[i]));
    }
    if (n == 700 || n == 5) {
      // New keys land in the holes removals left.
      for (int i = 0; i < 20; ++i) {
        const std::uint64_t k = rng();
        if (!present.insert(k).second) continue;
        t.insert_new(key_hash(k), k, k ^ 1);
      }
    }
    ASSERT_EQ(t.size(), present.size());
    for (std::uint64_t k : present) {
      const std::size_t pos = t.find(key_hash(k), k);
      ASSERT_NE(pos, Map::Table::npos);
      ASSERT_TRUE(t.occupied(pos));
      ASSERT_EQ(t.entry_at(pos).key, k);
      ASSERT_EQ(t.entry_at(pos).value, k ^ 1);
    }
    for (std::size_t i = 0; i < keys.size() / 2; ++i) ASSERT_EQ(t.find(key_hash(keys[i]), keys[i]), Map::Table::npos);
  }
}

// The lookup in steps (candidate, then get_at or get_at_if) answers what
// get answers, and get finds every key present, in tables of every size,
// after removals moved entries, for present keys and absent ones; a table
// of a few hundred keys has many keys sharing a tag byte, so candidates
// holding another key (the fallback search) are met as well, and "no
// candidate" is only ever said of absent keys.
TEST(CowMap, LeafTableLookupInStepsAgreesWithGet) {
  for (std::uint64_t n : {0ull, 1ull, 17ull, 24ull, 40ull, 49ull, 300ull, 511ull, 513ull, 700ull, 30'000ull}) {
    Map::Table t;
    std::mt19937_64 rng(n + 99);
    std::set<std::uint64_t> present;
    for (std::uint64_t i = 0; i < n; ++i) {
      const std::uint64_t k = rng();
      if (present.insert(k).second) t.insert_new(key_hash(k), k, k ^ 5);
    }
    std::vector<std::uint64_t> removed(present.begin(), present.end());
    std::shuffle(removed.begin(), removed.end(), rng);
    removed.resize(removed.size() / 3);
    for (std::uint64_t k : removed) {
      ASSERT_TRUE(t.remove(key_hash(k), k));
      present.erase(k);
    }
    std::vector<std::uint64_t> probes(present.begin(), present.end());
    probes.insert(probes.end(), removed.begin(), removed.end());
    for (int i = 0; i < 20'000; ++i) probes.push_back(rng());
    std::size_t other_key = 0;
    for (std::uint64_t k : probes) {
      const std::uint64_t h = key_hash(k);
      t.prefetch_probe(h);
      const std::size_t pos = t.candidate(h);
      if (pos != Map::Table::npos) {
        ASSERT_LT(pos, t.slot_count());
        ASSERT_TRUE(t.occupied(pos));
        t.prefetch_entry(pos);
        if (t.entry_at(pos).key != k) ++other_key;
      }
      const std::uint64_t* want = t.get(h, k);
      const std::uint64_t* got = t.get_at(pos, h, k);
      ASSERT_EQ(got, want) << "table of " << t.size() << ", key " << k;
      ASSERT_EQ(t.get_at_if(pos, h, [&](std::uint64_t held) { return held == k; }), want);
      if (want != nullptr) {
        ASSERT_NE(pos, Map::Table::npos);
      }
      ASSERT_EQ(want != nullptr, present.contains(k));
    }
    if (n >= 300 && n <= 700) {
      EXPECT_GT(other_key, 0u) << "table of " << t.size();
    }
  }
}

// Keys of chosen hashes in one leaf table: a handful of homes (the hash's
// top half: the first slot, the last, the middle) so that probe runs are
// long and wrap around the end of the block, low bytes 0, 1 and 2 (tags;
// 0 and 1 share one), and several keys of one hash told apart by id alone.
// Inserts and removals at random against a model, with copies taken along
// the way (some with room to spare, some without), from full blocks of a
// few slots to grown ones: every key held is found at an occupied slot
// holding it, every other key is not, the stepped lookup agrees, iteration
// visits each entry once, and every copy keeps exactly what it held.
TEST(CowMap, LeafTableCollidingHomesAndTagsThroughShiftedRemovals) {
  using Table = RMap::Table;
  struct Case {
    const char* name;
    std::uint64_t universe;  // distinct keys drawn from
    int steps;
  };
  const Case cases[] = {
      {"a few keys, full small blocks", 5, 400},
      {"dozens", 40, 3000},
      {"hundreds", 600, 20000},
  };
  const std::uint64_t homes[] = {0, 0xFFFFFFFFull, 0x80000000ull, 0xFFFFFFF0ull, 0x10ull};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::mt19937_64 rng(c.universe);
    // Key i's hash: a chosen home and low byte, the middle random.
    std::vector<std::uint64_t> hashes(c.universe);
    for (std::uint64_t i = 0; i < c.universe; ++i) {
      const std::uint64_t middle = i % 3 == 0 ? 0 : (rng() & 0xFFFFFF00ull);
      hashes[i] = (homes[i % 5] << 32) | (middle & 0xFFFFFF00ull) | (i / 5 % 3);
    }
    auto key_of = [&](std::uint64_t i) { return RoutedKey{route_of_hash(hashes[i]), i}; };
    auto check = [&](const Table& t, const std::map<std::uint64_t, int>& model) {
      ASSERT_EQ(t.size(), model.size());
      ASSERT_LE(t.size(), t.capacity());
      ASSERT_LE(t.capacity(), t.slot_count());
      std::size_t visited = 0;
      t.for_each_slot([&](std::size_t pos, const Table::Entry& e) {
        ++visited;
        ASSERT_TRUE(model.contains(e.key.id));
        ASSERT_EQ(t.find(hashes[e.key.id], e.key), pos);
      });
      ASSERT_EQ(visited, model.size());
      for (std::uint64_t i = 0; i < c.universe; ++i) {
        const RoutedKey k = key_of(i);
        ASSERT_EQ(map_hash(k), hashes[i]);
        const std::size_t pos = t.find(hashes[i], k);
        const auto it = model.find(i);
        if (it == model.end()) {
          ASSERT_EQ(pos, Table::npos) << i;
        } else {
          ASSERT_NE(pos, Table::npos) << i;
          ASSERT_TRUE(t.occupied(pos));
          ASSERT_EQ(t.entry_at(pos).key, k);
          ASSERT_EQ(t.entry_at(pos).value, it->second);
        }
        t.prefetch_probe(hashes[i]);
        const std::size_t cand = t.candidate(hashes[i]);
        ASSERT_EQ(t.get_at(cand, hashes[i], k), t.get(hashes[i], k));
      }
    };
    Table t;
    std::map<std::uint64_t, int> model;
    std::vector<std::pair<Table, std::map<std::uint64_t, int>>> copies;
    for (int step = 0; step < c.steps; ++step) {
      const std::uint64_t i = rng() % c.universe;
      const int value = static_cast<int>(rng() % 1000);
      if (rng() % 3 != 0) {
        if (!model.contains(i)) {
          const std::size_t pos = t.insert_new(hashes[i], key_of(i), value);
          ASSERT_EQ(t.entry_at(pos).key, key_of(i));
          model[i] = value;
        }
      } else {
        const std::optional<int> gone = t.remove(hashes[i], key_of(i));
        const auto it = model.find(i);
        ASSERT_EQ(gone.has_value(), it != model.end());
        if (gone) {
          ASSERT_EQ(*gone, it->second);
          model.erase(it);
        }
      }
      if (step % 97 == 0) {
        ASSERT_NO_FATAL_FAILURE(check(t, model));
        copies.emplace_back(Table(t, rng() % 3 == 0 ? 0 : rng() % 6), model);
        ASSERT_NO_FATAL_FAILURE(check(copies.back().first, model));
      }
    }
    ASSERT_NO_FATAL_FAILURE(check(t, model));
    for (const auto& [copy, held] : copies) ASSERT_NO_FATAL_FAILURE(check(copy, held));
  }
}

// ---- Leaf table blocks ------------------------------------------------------
// A table is one block holding its header, tags and entries, its entries
// constructed in place: every entry made is destroyed once, through growth,
// copies, moves, removals and splits, and the block is replaced only when it
// runs out of room.

// A value that counts its live instances.
struct Counted {
  static inline long live = 0;
  std::string text;
  explicit Counted(std::string t) : text(std::move(t)) { ++live; }
  Counted(const Counted& o) : text(o.text) { ++live; }
  Counted(Counted&& o) noexcept : text(std::move(o.text)) { ++live; }
  Counted& operator=(const Counted&) = default;
  Counted& operator=(Counted&&) noexcept = default;
  ~Counted() { --live; }
};
using SMap = CowMap<std::string, Counted>;

std::string text_key(std::uint64_t n) {
  // Long enough that the keys live on the heap.
  return "key-" + std::to_string(n) + std::string(24, static_cast<char>('a' + n % 26));
}

// Every key of `keys` found at an occupied slot holding it and its value,
// and the table's entries exactly those.
void expect_table_holds(const SMap::Table& t, const std::vector<std::uint64_t>& keys) {
  ASSERT_EQ(t.size(), keys.size());
  std::set<std::size_t> positions;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const std::string k = text_key(keys[i]);
    const std::size_t pos = t.find(key_hash(k), k);
    ASSERT_NE(pos, SMap::Table::npos) << k;
    ASSERT_TRUE(t.occupied(pos));
    ASSERT_EQ(t.entry_at(pos).key, k);
    ASSERT_EQ(t.entry_at(pos).value.text, "v" + k);
    ASSERT_EQ(t.get(key_hash(k), k), &t.entry_at(pos).value);
    positions.insert(pos);
  }
  std::set<std::size_t> occupied;
  t.for_each_slot([&](std::size_t pos, const SMap::Entry&) { occupied.insert(pos); });
  ASSERT_EQ(occupied, positions);
}

TEST(CowMapLeafBlock, GrowsByAQuarterAndKeepsEntriesAcrossCopiesMovesAndRemovals) {
  const long live_before = Counted::live;
  // A block of a few slots that fill up, one line of tags, and blocks grown
  // many times.
  for (const std::size_t n : {std::size_t{1}, std::size_t{4}, std::size_t{30}, std::size_t{40}, std::size_t{300},
                              std::size_t{600}, std::size_t{2000}}) {
    SCOPED_TRACE(n);
    SMap::Table t;
    EXPECT_EQ(t.block(), nullptr);
    EXPECT_EQ(t.find(key_hash(text_key(0)), text_key(0)), SMap::Table::npos);
    std::vector<std::uint64_t> keys;
    for (std::uint64_t i = 0; i < n; ++i) {
      const void* block = t.block();
      const std::size_t before = t.capacity();
      const bool full = t.size() == before;
      const std::string k = text_key(i);
      const std::size_t pos = t.insert_new(key_hash(k), k, Counted("v" + k));
      ASSERT_EQ(t.entry_at(pos).key, k);
      keys.push_back(i);
      if (full) {
        // Room for a quarter more and four, and not much beyond that: the
        // next slot class up at most.
        const std::size_t want = i + i / 4 + 4;
        ASSERT_GE(t.capacity(), want);
        ASSERT_LE(t.capacity(), want + want / 4 + 4);
      } else {
        ASSERT_EQ(t.block(), block);  // filled in place
        ASSERT_EQ(t.capacity(), before);
      }
      ASSERT_LE(t.size(), t.capacity());
      ASSERT_LE(t.capacity(), t.slot_count());
    }
    expect_table_holds(t, keys);

    // A copy with room for more holds the same entries, in a block of its
    // own, and the two diverge; when the block had that room, the copy has
    // as many slots and every entry where it was.
    SMap::Table copy(t, 3);
    EXPECT_GE(copy.capacity(), n + 3);
    EXPECT_NE(copy.block(), t.block());
    expect_table_holds(copy, keys);
    if (n + 3 <= t.capacity()) {
      EXPECT_EQ(copy.slot_count(), t.slot_count());
      for (std::uint64_t k : keys) {
        EXPECT_EQ(copy.find(key_hash(text_key(k)), text_key(k)), t.find(key_hash(text_key(k)), text_key(k)));
      }
    }
    const std::string extra = text_key(1'000'000);
    const void* copy_block = copy.block();
    copy.insert_new(key_hash(extra), extra, Counted("v" + extra));
    EXPECT_EQ(copy.block(), copy_block);
    EXPECT_EQ(t.find(key_hash(extra), extra), SMap::Table::npos);
    ASSERT_TRUE(t.remove(key_hash(text_key(0)), text_key(0)));
    EXPECT_NE(copy.find(key_hash(text_key(0)), text_key(0)), SMap::Table::npos);
    ASSERT_TRUE(copy.remove(key_hash(text_key(0)), text_key(0)));
    ASSERT_TRUE(copy.remove(key_hash(extra), extra));
    // Both hold the rest.
    std::vector<std::uint64_t> after(keys.begin() + 1, keys.end());
    expect_table_holds(t, after);
    expect_table_holds(copy, after);

    // Plain copies and assignments: the same slots, each entry where it was.
    SMap::Table same(t);
    EXPECT_EQ(same.slot_count(), after.empty() ? 0u : t.slot_count());
    expect_table_holds(same, after);
    for (std::uint64_t k : after) {
      EXPECT_EQ(same.find(key_hash(text_key(k)), text_key(k)), t.find(key_hash(text_key(k)), text_key(k)));
    }
    SMap::Table assigned;
    assigned = copy;
    expect_table_holds(assigned, after);
    const SMap::Table& itself = assigned;
    assigned = itself;  // self-assignment keeps it
    expect_table_holds(assigned, after);

    // A moved-from table is empty, finds nothing, and takes entries again.
    SMap::Table moved(std::move(same));
    expect_table_holds(moved, after);
    EXPECT_EQ(same.block(), nullptr);
    EXPECT_TRUE(same.empty());
    EXPECT_EQ(same.slot_count(), 0u);
    EXPECT_EQ(same.find(key_hash(text_key(1)), text_key(1)), SMap::Table::npos);
    EXPECT_EQ(same.get(key_hash(text_key(1)), text_key(1)), nullptr);
    EXPECT_EQ(same.candidate(key_hash(text_key(1))), SMap::Table::npos);
    same.prefetch_block();
    same.prefetch_probe(key_hash(text_key(1)));
    same.insert_new(key_hash(extra), extra, Counted("v" + extra));
    expect_table_holds(same, {1'000'000});
    SMap::Table& self = moved;
    moved = std::move(self);  // self-move keeps it
    expect_table_holds(moved, after);
    assigned = std::move(moved);
    expect_table_holds(assigned, after);
    EXPECT_EQ(moved.block(), nullptr);

    // Removal down to empty, then filled again in the same block.
    for (std::uint64_t k : after) ASSERT_TRUE(assigned.remove(key_hash(text_key(k)), text_key(k)));
    EXPECT_TRUE(assigned.empty());
    EXPECT_EQ(assigned.block() != nullptr, !after.empty());
    for (std::uint64_t k : after) EXPECT_EQ(assigned.find(key_hash(text_key(k)), text_key(k)), SMap::Table::npos);
    const void* emptied = assigned.block();
    assigned.insert_new(key_hash(extra), extra, Counted("v" + extra));
    if (emptied != nullptr) {
      EXPECT_EQ(assigned.block(), emptied);
    }
    expect_table_holds(assigned, {1'000'000});

    // Entries taken out leave the table empty.
    std::vector<SMap::Entry> taken = t.take_entries();
    EXPECT_EQ(taken.size(), after.size());
    EXPECT_TRUE(t.empty());
    EXPECT_EQ(t.find(key_hash(text_key(1)), text_key(1)), SMap::Table::npos);
  }
  EXPECT_EQ(Counted::live, live_before);
}

TEST(CowMapLeafBlock, HeaderAndTagsOfASmallLeafShareOneLine) {
  // The header is two words; a leaf of up to 48 slots has its tags in the
  // block's first 64 bytes, and the entries follow, aligned.
  EXPECT_EQ(Map::Table::block_bytes(48), 64 + 48 * sizeof(Map::Entry));
  EXPECT_EQ(Map::Table::block_bytes(0), 16u);
  EXPECT_EQ(Map::Table::block_bytes(1), 24 + sizeof(Map::Entry));
  EXPECT_EQ(SMap::Table::block_bytes(30), 48 + 30 * sizeof(SMap::Entry));
}

// Maps of heap-holding keys and values through shared copies, splits,
// collapses and removal to empty: each copy keeps what it held, in its
// order, and no entry is leaked or destroyed twice.
TEST(CowMapLeafBlock, SharedMapsDivergeThroughSplitsAndCollapses) {
  const long live_before = Counted::live;
  {
    auto order = [](const SMap& m) {
      std::vector<std::string> out;
      for (const auto& e : m) out.push_back(e.key + "=" + e.value.text);
      return out;
    };
    SMap a;
    std::vector<SMap> versions;
    std::vector<std::vector<std::string>> orders;
    for (std::uint64_t k = 0; k < 3000; ++k) {
      a.insert(text_key(k), Counted("v" + text_key(k)));
      if (k % 500 == 0 || k == 447 || k == 448) {  // around the first split too
        versions.push_back(a);
        orders.push_back(order(a));
      }
    }
    check_map(a);
    // Updates in place on one side only.
    for (std::uint64_t k = 0; k < 3000; k += 7) a.get_mut(text_key(k))->text += "!";
    // Removal of most keys collapses leaves back; then all of them.
    for (std::uint64_t k = 0; k < 3000; ++k) {
      if (k % 50 != 0) {
        ASSERT_TRUE(a.remove(text_key(k)));
      }
    }
    check_map(a);
    EXPECT_EQ(a.len(), 60u);
    EXPECT_TRUE(a.root().is_leaf());
    for (std::uint64_t k = 0; k < 3000; k += 50) {
      ASSERT_EQ(a.lookup(text_key(k))->text, "v" + text_key(k) + (k % 7 == 0 ? "!" : ""));
    }
    SMap b = a;
    for (std::uint64_t k = 0; k < 3000; k += 50) ASSERT_TRUE(a.remove(text_key(k)));
    EXPECT_TRUE(a.root().is_empty());
    EXPECT_EQ(b.len(), 60u);
    for (std::size_t i = 0; i < versions.size(); ++i) {
      EXPECT_EQ(order(versions[i]), orders[i]);
      check_map(versions[i]);
    }
    // A version filled further on its own gets leaves of its own.
    SMap& last = versions.back();
    for (std::uint64_t k = 3000; k < 3100; ++k) last.insert(text_key(k), Counted("w"));
    EXPECT_EQ(last.len(), 2501u + 100u);
    EXPECT_EQ(order(versions[versions.size() - 2]), orders[orders.size() - 2]);
  }
  EXPECT_EQ(Counted::live, live_before);
}

// ---- Model test -----------------------------------------------------------

template <class K, class MakeKey>
void run_model(std::uint64_t seed, int steps, MakeKey make_key) {
  std::mt19937_64 rng(seed);
  CowMap<K, std::uint64_t> m;
  std::map<std::uint64_t, std::uint64_t> model;  // by key number
  std::vector<std::pair<CowMap<K, std::uint64_t>, std::map<std::uint64_t, std::uint64_t>>> clones;
  for (int step = 0; step < steps; ++step) {
    std::uint64_t n = rng() % 6000;
    unsigned op = rng() % 10;
    if (op < 5) {
      std::uint64_t v = rng();
      EXPECT_EQ(m.insert(make_key(n), v), !model.contains(n));
      model[n] = v;
    } else if (op < 8) {
      std::optional<std::uint64_t> got = m.remove(make_key(n));
      auto it = model.find(n);
      ASSERT_EQ(got.has_value(), it != model.end());
      if (got) {
        ASSERT_EQ(*got, it->second);
        model.erase(it);
      }
    } else if (op == 8) {
      std::uint64_t* v = m.get_mut(make_key(n));
      ASSERT_EQ(v != nullptr, model.contains(n));
      if (v) *v = model[n] = rng();
    } else {
      auto e = m.entry(make_key(n));
      ASSERT_EQ(e.occupied(), model.contains(n));
      std::uint64_t& v = e.or_insert_with([] { return 77; });
      if (!model.contains(n)) model[n] = 77;
      ASSERT_EQ(v, model[n]);
    }
    ASSERT_EQ(m.len(), model.size());
    if (rng() % 3000 == 0) clones.emplace_back(m, model);
    if (step % 20000 == 0) check_map(m);
    // Phases of mass removal exercise the collapses.
    if (step % 25000 == 24999) {
      for (auto it = model.begin(); it != model.end();) {
        if (rng() % 10 != 0) {
          ASSERT_TRUE(m.remove(make_key(it->first)));
          it = model.erase(it);
        } else {
          ++it;
        }
      }
      check_map(m);
    }
  }
  auto same = [&](const CowMap<K, std::uint64_t>& map, const std::map<std::uint64_t, std::uint64_t>& mod) {
    ASSERT_EQ(map.len(), mod.size());
    std::uint64_t walked = 0;
    for (const auto& e : map) {
      (void)e;
      ++walked;
    }
    ASSERT_EQ(walked, mod.size());
    for (auto [n, v] : mod) ASSERT_EQ(*map.lookup(make_key(n)), v);
    check_map(map);
  };
  same(m, model);
  ASSERT_GT(clones.size(), 5u);
  for (auto& [c, mod] : clones) same(c, mod);
}

TEST(CowMap, ModelSpreadKeys) {
  run_model<std::uint64_t>(1, 100000, [](std::uint64_t n) { return n; });
}

TEST(CowMap, ModelClusteredRoutes) {
  // Routes share their top 40 bits in runs, so the trie grows deep chains.
  run_model<RoutedKey>(2, 100000, [](std::uint64_t n) {
    return RoutedKey{((n % 97) << 20) | ((n % 5) << 44), n};
  });
}

}  // namespace
}  // namespace zelk::store
