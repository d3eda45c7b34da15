#include "store/cow/cow_ord_map.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <vector>

namespace zelk::store {
namespace {

using Map = CowOrdMap<std::uint64_t, std::uint64_t>;
using B = Bound<std::uint64_t>;

std::vector<std::size_t> part_sizes(const Map& m) {
  std::vector<std::size_t> out;
  if (!m.groups()) return out;
  for (const auto& g : *m.groups()) {
    for (const auto& p : *g.group) out.push_back(p.part->entries.size());
  }
  return out;
}
std::vector<std::size_t> group_sizes(const Map& m) {
  std::vector<std::size_t> out;
  if (!m.groups()) return out;
  for (const auto& g : *m.groups()) out.push_back(g.group->size());
  return out;
}

// Every structural rule: directory keys are first keys, sizes in bounds, no
// empty part or group, keys strictly ascending throughout.
void check_map(const Map& m) {
  std::uint64_t n = 0;
  std::optional<std::uint64_t> prev;
  if (!m.groups()) {
    EXPECT_EQ(m.len(), 0u);
    return;
  }
  for (const auto& g : *m.groups()) {
    ASSERT_FALSE(g.group->empty());
    EXPECT_LE(g.group->size(), Map::kGroupMax);
    EXPECT_EQ(g.key, g.group->front().key);
    for (const auto& p : *g.group) {
      ASSERT_FALSE(p.part->entries.empty());
      EXPECT_LE(p.part->entries.size(), Map::kPartMax);
      EXPECT_EQ(p.key, p.part->entries.front().first);
      for (const auto& e : p.part->entries) {
        if (prev) {
          ASSERT_LT(*prev, e.first);
        }
        prev = e.first;
        ++n;
      }
    }
  }
  EXPECT_EQ(n, m.len());
}

std::vector<std::uint64_t> keys_in(const Map::Range& r) {
  std::vector<std::uint64_t> out;
  for (const auto& e : r) out.push_back(e.first);
  return out;
}

TEST(CowOrdMap, AscendingLoadFillsPartsAndGroups) {
  Map m;
  const std::uint64_t n = 256 * 128 + 256 * 3 + 1;
  for (std::uint64_t k = 0; k < n; ++k) m.insert(k, k);
  std::vector<std::size_t> parts = part_sizes(m);
  ASSERT_EQ(parts.size(), 128u + 4);
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) ASSERT_EQ(parts[i], 256u);
  EXPECT_EQ(parts.back(), 1u);
  EXPECT_EQ(group_sizes(m), (std::vector<std::size_t>{128, 4}));
  check_map(m);
}

TEST(CowOrdMap, PartSplitsAtThe257thEntry) {
  Map asc, desc, mid;
  for (std::uint64_t k = 0; k < 256; ++k) asc.insert(k, 0);
  EXPECT_EQ(part_sizes(asc), std::vector<std::size_t>{256});
  asc.insert(256, 0);
  EXPECT_EQ(part_sizes(asc), (std::vector<std::size_t>{256, 1}));
  for (std::uint64_t k = 257; k-- > 0;) desc.insert(k, 0);
  EXPECT_EQ(part_sizes(desc), (std::vector<std::size_t>{128, 129}));
  // Above every key: the append split. Into the middle of a full part: the
  // entry at position 128 becomes the new part's key.
  for (std::uint64_t k = 0; k < 512; k += 2) mid.insert(k, 0);
  mid.insert(511, 0);
  EXPECT_EQ(part_sizes(mid), (std::vector<std::size_t>{256, 1}));
  mid.insert(101, 0);
  check_map(mid);
  EXPECT_EQ(part_sizes(mid), (std::vector<std::size_t>{128, 129, 1}));
  EXPECT_EQ((*(*mid.groups())[0].group)[1].key, 254u);
  check_map(asc);
  check_map(desc);
}

TEST(CowOrdMap, GroupSplitsAtThe129thPart) {
  // Random-order inserts split groups 64/65; an append split keeps 128 parts.
  Map m;
  std::vector<std::uint64_t> keys;
  for (std::uint64_t k = 0; k < 40000; ++k) keys.push_back(k * 3);
  std::shuffle(keys.begin(), keys.end(), std::mt19937_64(3));
  for (std::uint64_t k : keys) m.insert(k, 0);
  check_map(m);
  for (std::size_t g : group_sizes(m)) EXPECT_GE(g, 64u);
  EXPECT_GE(group_sizes(m).size(), 2u);
  for (std::size_t p : part_sizes(m)) EXPECT_GE(p, 128u);
}

TEST(CowOrdMap, MiddleSplitOfAFullGroupAndGroupMerge) {
  // One group of 128 full parts (even keys); one odd key into part 0 splits
  // it 128 / 129, and the group, now 129 parts, splits 64 / 65.
  Map m;
  for (std::uint64_t k = 0; k < 256 * 128; ++k) m.insert(k * 2, k);
  ASSERT_EQ(group_sizes(m), std::vector<std::size_t>{128});
  m.insert(1, 0);
  EXPECT_EQ(group_sizes(m), (std::vector<std::size_t>{64, 65}));
  EXPECT_EQ(part_sizes(m)[0], 128u);
  EXPECT_EQ(part_sizes(m)[1], 129u);
  check_map(m);
  // Emptying the first 33 parts leaves group 0 with 31 parts: 31 + 65 <= 96,
  // so it merges with its right neighbour.
  std::vector<std::uint64_t> doomed;
  std::size_t part = 0;
  for (const auto& g : *m.groups()) {
    for (const auto& p : *g.group) {
      if (part++ < 33) {
        for (const auto& e : p.part->entries) doomed.push_back(e.first);
      }
    }
  }
  for (std::uint64_t k : doomed) {
    ASSERT_TRUE(m.remove(k));
    if (group_sizes(m).size() == 1) {
      ASSERT_EQ(k, doomed.back());  // the merge comes with the 33rd emptied part
    }
  }
  EXPECT_EQ(group_sizes(m), std::vector<std::size_t>{96});
  check_map(m);
}

TEST(CowOrdMap, KeyBelowEveryKeyLowersTheDirectory) {
  Map m;
  for (std::uint64_t k = 100; k < 700; ++k) m.insert(k, k);
  m.insert(5, 5);
  EXPECT_EQ((*m.groups())[0].key, 5u);
  EXPECT_EQ((*(*m.groups())[0].group)[0].key, 5u);
  EXPECT_EQ(keys_in(m.range(B::included(5), B::included(101))), (std::vector<std::uint64_t>{5, 100, 101}));
  check_map(m);
}

TEST(CowOrdMap, RangeBounds) {
  Map m;
  for (std::uint64_t k = 0; k < 2000; k += 5) m.insert(k, k);  // 0, 5, ..., 1995 over two parts
  const std::uint64_t k0 = 0, k3 = 3, k5 = 5, k10 = 10, k1280 = 1280, k1285 = 1285, k9999 = 9999;
  using V = std::vector<std::uint64_t>;
  struct Case {
    B lo, hi;
    V want;
  };
  const Case cases[] = {
      {B::included(k5), B::excluded(k5), {}},
      {B::excluded(k5), B::included(k5), {}},
      {B::excluded(k5), B::excluded(k5), {}},
      {B::included(k10), B::included(k5), {}},
      {B::included(k5), B::included(k5), {5}},
      {B::included(k3), B::included(k3), {}},
      {B::included(k0), B::included(k10), {0, 5, 10}},
      {B::excluded(k0), B::excluded(k10), {5}},
      {B::included(k3), B::excluded(k10), {5}},
      {B::unbounded(), B::excluded(k10), {0, 5}},
      {B::included(k1280), B::included(k1285), {1280, 1285}},  // across the part boundary
      {B::excluded(k1280), B::unbounded(), {}},                // filled below
      {B::included(k9999), B::unbounded(), {}},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    V got = keys_in(m.range(cases[i].lo, cases[i].hi));
    if (i == 11) {
      EXPECT_EQ(got.size(), (1995 - 1280) / 5);
      EXPECT_EQ(got.front(), 1285u);
    } else {
      EXPECT_EQ(got, cases[i].want) << i;
    }
  }
  EXPECT_EQ(keys_in(m.range(B::unbounded(), B::unbounded())).size(), 400u);
  EXPECT_TRUE(keys_in(Map().all()).empty());
}

TEST(CowOrdMap, RangePinsItsVersion) {
  Map m;
  for (std::uint64_t k = 0; k < 1000; ++k) m.insert(k, k);
  Map::Range r = m.all();
  for (std::uint64_t k = 0; k < 1000; k += 2) m.remove(k);
  m.insert(5000, 0);
  EXPECT_EQ(keys_in(r).size(), 1000u);
}

TEST(CowOrdMap, PartMergesRightThenLeft) {
  // Parts [256, 100]: part 0 down to 63 merges with its right neighbour.
  Map right;
  for (std::uint64_t k = 0; k < 356; ++k) right.insert(k, k);
  ASSERT_EQ(part_sizes(right), (std::vector<std::size_t>{256, 100}));
  for (std::uint64_t k = 0; k < 192; ++k) right.remove(k);
  EXPECT_EQ(part_sizes(right), (std::vector<std::size_t>{64, 100}));
  right.remove(192);  // 63 + 100 <= 192
  EXPECT_EQ(part_sizes(right), std::vector<std::size_t>{163});
  check_map(right);

  // Parts [128, 129]: part 1 down to 63 has no right neighbour; merges left.
  Map left;
  for (std::uint64_t k = 257; k-- > 0;) left.insert(k, k);
  for (std::uint64_t k = 256; k > 256 - 66; --k) left.remove(k);
  EXPECT_EQ(part_sizes(left), std::vector<std::size_t>{128 + 63});
  check_map(left);

  // [256, 256]: part 1 down to 63 stays (256 + 63 > 192).
  Map none;
  for (std::uint64_t k = 0; k < 512; ++k) none.insert(k, k);
  for (std::uint64_t k = 256; k < 256 + 193; ++k) none.remove(k);
  EXPECT_EQ(part_sizes(none), (std::vector<std::size_t>{256, 63}));
  check_map(none);
}

TEST(CowOrdMap, RemovingAFirstKeyUpdatesTheDirectory) {
  Map m;
  for (std::uint64_t k = 0; k < 600; ++k) m.insert(k, k);  // parts [256, 256, 88]
  m.remove(256);
  m.remove(0);
  check_map(m);
  EXPECT_EQ((*m.groups())[0].key, 1u);
  for (std::uint64_t k = 0; k < 600; ++k) m.remove(k);
  EXPECT_EQ(m.len(), 0u);
  EXPECT_TRUE(m.groups()->empty());
  m.insert(9, 9);
  EXPECT_EQ(keys_in(m.all()), std::vector<std::uint64_t>{9});
}

TEST(CowOrdMap, CloneWriteCopiesOnePath) {
  Map a;
  for (std::uint64_t k = 0; k < 256 * 128 * 2; ++k) a.insert(k, k);
  Map b = a;
  *b.get_mut(300) = 7;
  EXPECT_EQ(*a.get(300), 300u);
  EXPECT_EQ(*b.get(300), 7u);
  const auto& ga = *a.groups();
  const auto& gb = *b.groups();
  EXPECT_NE(&ga, &gb);
  EXPECT_TRUE(same_box(ga[1].group, gb[1].group));
  EXPECT_FALSE(same_box(ga[0].group, gb[0].group));
  EXPECT_FALSE(same_box((*ga[0].group)[1].part, (*gb[0].group)[1].part));
  EXPECT_TRUE(same_box((*ga[0].group)[0].part, (*gb[0].group)[0].part));
  // Misses copy nothing.
  Map c = a;
  EXPECT_EQ(c.get_mut(1u << 30), nullptr);
  EXPECT_EQ(c.remove(1u << 30), std::nullopt);
  EXPECT_EQ(c.groups(), a.groups());
}

// Random inserts, removes and updates against std::map, with clones taken
// along the way; then a mass removal that exercises part and group merges.
TEST(CowOrdMap, ModelWithClones) {
  std::mt19937_64 rng(5);
  Map m;
  std::map<std::uint64_t, std::uint64_t> model;
  std::vector<std::pair<Map, std::map<std::uint64_t, std::uint64_t>>> clones;
  auto step = [&](std::uint64_t space, unsigned insert_weight) {
    std::uint64_t k = rng() % space;
    unsigned op = rng() % 10;
    if (op < insert_weight) {
      std::uint64_t v = rng();
      ASSERT_EQ(m.insert(k, v), !model.contains(k));
      model[k] = v;
    } else if (op < 9) {
      std::optional<std::uint64_t> got = m.remove(k);
      auto it = model.find(k);
      ASSERT_EQ(got.has_value(), it != model.end());
      if (got) {
        ASSERT_EQ(*got, it->second);
        model.erase(it);
      }
    } else {
      std::uint64_t* v = m.get_mut(k);
      ASSERT_EQ(v != nullptr, model.contains(k));
      if (v) *v = model[k] = rng();
    }
    if (rng() % 10000 == 0) clones.emplace_back(m, model);
  };
  for (int i = 0; i < 150000; ++i) step(100000, 7);
  check_map(m);
  std::size_t grown_groups = group_sizes(m).size();
  ASSERT_GE(grown_groups, 2u);
  for (int i = 0; i < 150000; ++i) step(100000, 2);
  for (int i = 0; i < 150000; ++i) step(100000, 0);
  check_map(m);
  EXPECT_LT(group_sizes(m).size(), grown_groups);
  auto same = [](const Map& map, const std::map<std::uint64_t, std::uint64_t>& mod) {
    ASSERT_EQ(map.len(), mod.size());
    auto it = mod.begin();
    for (const auto& e : map.all()) {
      ASSERT_EQ(e.first, it->first);
      ASSERT_EQ(e.second, it->second);
      ++it;
    }
    check_map(map);
  };
  same(m, model);
  // Random ranges against the model.
  for (int i = 0; i < 300; ++i) {
    std::uint64_t a = rng() % 100000, b = rng() % 100000;
    BoundKind ka = static_cast<BoundKind>(rng() % 3), kb = static_cast<BoundKind>(rng() % 3);
    B lo{ka, ka == BoundKind::Unbounded ? nullptr : &a};
    B hi{kb, kb == BoundKind::Unbounded ? nullptr : &b};
    auto first = ka == BoundKind::Unbounded  ? model.begin()
                 : ka == BoundKind::Included ? model.lower_bound(a)
                                             : model.upper_bound(a);
    auto last = kb == BoundKind::Unbounded  ? model.end()
                : kb == BoundKind::Included ? model.upper_bound(b)
                                            : model.lower_bound(b);
    std::vector<std::uint64_t> want;
    for (auto it = first; it != model.end() && it != last && (kb == BoundKind::Unbounded || it->first <= b); ++it) {
      want.push_back(it->first);
    }
    ASSERT_EQ(keys_in(m.range(lo, hi)), want) << a << " " << b;
  }
  ASSERT_GT(clones.size(), 20u);
  for (auto& [c, mod] : clones) same(c, mod);
}

}  // namespace
}  // namespace zelk::store

namespace zelk::store {
namespace {

void same_as(const Map& map, const std::map<std::uint64_t, std::uint64_t>& model) {
  ASSERT_EQ(map.len(), model.size());
  auto it = model.begin();
  for (const auto& e : map.all()) {
    ASSERT_EQ(e.first, it->first);
    ASSERT_EQ(e.second, it->second);
    ++it;
  }
  for (const auto& [k, v] : model) ASSERT_EQ(*map.get(k), v) << k;
  check_map(map);
}

// Keys above every key take the append road; keys at or below the last key
// the searched one. Copies share their parts until one of them appends, then
// each keeps its own entries, and the structure stays what ascending inserts
// make (full parts), across part and group boundaries.
TEST(CowOrdMap, AppendPastTheEndWithSharedCopies) {
  Map a;
  std::map<std::uint64_t, std::uint64_t> ma;
  auto put = [](Map& m, std::map<std::uint64_t, std::uint64_t>& model, std::uint64_t k, std::uint64_t v) {
    bool made = false;
    std::uint64_t& slot = m.find_or_insert_with(k, [&] {
      made = true;
      return v;
    });
    ASSERT_EQ(made, !model.contains(k)) << k;
    ASSERT_EQ(slot, made ? v : model.at(k)) << k;
    if (made) model[k] = v;
  };
  // Even keys ascending up to a full group plus a part, less one entry.
  const std::uint64_t n = 256 * 128 + 255;
  for (std::uint64_t i = 0; i < n; ++i) put(a, ma, 2 * i, i);
  same_as(a, ma);
  Map b = a;
  auto mb = ma;
  // b appends across a part and a group boundary; a appends other values.
  for (std::uint64_t i = n; i < n + 300; ++i) put(b, mb, 2 * i, i + 1);
  for (std::uint64_t i = n; i < n + 10; ++i) put(a, ma, 2 * i, i + 2);
  same_as(a, ma);
  same_as(b, mb);
  std::vector<std::size_t> parts = part_sizes(b);
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) ASSERT_EQ(parts[i], 256u) << i;
  EXPECT_EQ(group_sizes(b).front(), 128u);
  // Hits at the last key, below it, and odd keys between (searched misses)
  // on a copy, then appends again.
  Map c = b;
  auto mc = mb;
  for (std::uint64_t k : {2 * (n + 299), std::uint64_t{0}, std::uint64_t{512}, std::uint64_t{1}, 2 * n + 1,
                          2 * (n + 299) - 1, 2 * (n + 299) + 1, 2 * (n + 299) + 3}) {
    put(c, mc, k, k + 5);
  }
  same_as(b, mb);
  same_as(c, mc);
  // The last keys removed: a key above the new last key but below the
  // removed ones appends at the new end.
  for (std::uint64_t i = n + 250; i < n + 300; ++i) ASSERT_TRUE(b.remove(2 * i).has_value());
  for (std::uint64_t i = n + 250; i < n + 300; ++i) mb.erase(2 * i);
  put(b, mb, 2 * (n + 249) + 1, 9);
  put(b, mb, 2 * (n + 260), 10);
  same_as(b, mb);
  // Emptied by removal, then filled again.
  Map d = b;
  for (const auto& [k, v] : mb) ASSERT_TRUE(d.remove(k).has_value());
  std::map<std::uint64_t, std::uint64_t> md;
  same_as(d, md);
  for (std::uint64_t k : {7u, 9u, 8u, 3u, 100u}) put(d, md, k, k);
  same_as(d, md);
  same_as(b, mb);
  same_as(a, ma);
}

}  // namespace
}  // namespace zelk::store

namespace zelk::store {
namespace {

// Every part's keys, part by part and group by group: the map's whole shape.
std::vector<std::vector<std::vector<std::uint64_t>>> shape_of(const Map& m) {
  std::vector<std::vector<std::vector<std::uint64_t>>> out;
  if (!m.groups()) return out;
  for (const auto& g : *m.groups()) {
    auto& group = out.emplace_back();
    for (const auto& p : *g.group) {
      auto& part = group.emplace_back();
      for (const auto& e : p.part->entries) part.push_back(e.first);
    }
  }
  return out;
}

// Appends keys [lo, hi) with values key * 3, in fills of at most `step`.
void append_range(Map& m, std::uint64_t lo, std::uint64_t hi) {
  std::uint64_t next = lo;
  m.append_ascending(static_cast<std::size_t>(hi - lo), [&](std::vector<Map::value_type>& out, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i, ++next) out.emplace_back(next, next * 3);
  });
  ASSERT_EQ(next, hi);
}

// The bulk append ends exactly as inserting the same keys one by one does,
// from every starting shape: empty, a part partly or wholly full, a group
// one part short of full or full, a last part left small by a middle split,
// a map emptied by removal. Older copies keep their contents and share
// every piece the append did not change.
TEST(CowOrdMap, AppendAscendingMatchesOneByOne) {
  constexpr std::uint64_t kPart = Map::kPartMax;
  constexpr std::uint64_t kGroup = Map::kPartMax * Map::kGroupMax;
  struct Case {
    const char* name;
    std::uint64_t held;   // keys 0, 2, 4, ... held before (doubled so odd keys fit between)
    std::uint64_t added;  // keys appended above them
    bool middle_split;    // an odd key into the first part first
    bool emptied;         // every key removed before the append
  };
  const Case cases[] = {
      {"empty, one key", 0, 1, false, false},
      {"empty, one part", 0, kPart, false, false},
      {"empty, part plus one", 0, kPart + 1, false, false},
      {"empty, across groups", 0, 2 * kGroup + 3 * kPart + 7, false, false},
      {"partial part", 100, 50, false, false},
      {"partial part overflows", 100, 3 * kPart, false, false},
      {"full part", kPart, 1, false, false},
      {"group one part short", kGroup - kPart, kPart + 1, false, false},
      {"full group", kGroup, kGroup + 1, false, false},
      {"full group less one", kGroup - 1, 2, false, false},
      {"after a middle split", 2 * kPart, kPart * 2 + 5, true, false},
      {"emptied by removal", 3 * kPart, kPart + 9, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Map base;
    std::map<std::uint64_t, std::uint64_t> model;
    for (std::uint64_t i = 0; i < c.held; ++i) {
      base.insert(2 * i, i);
      model[2 * i] = i;
    }
    if (c.middle_split) {
      base.insert(1, 1);
      model[1] = 1;
    }
    if (c.emptied) {
      for (std::uint64_t i = 0; i < c.held; ++i) base.remove(2 * i);
      model.clear();
    }
    const std::uint64_t lo = 2 * c.held;
    const std::uint64_t hi = lo + c.added;
    Map one_by_one = base;
    for (std::uint64_t k = lo; k < hi; ++k) one_by_one.insert(k, k * 3);
    Map bulk = base;
    const Map older = bulk;  // a reader's version, held across the append
    append_range(bulk, lo, hi);
    EXPECT_EQ(shape_of(bulk), shape_of(one_by_one));
    auto grown = model;
    for (std::uint64_t k = lo; k < hi; ++k) grown[k] = k * 3;
    same_as(bulk, grown);
    same_as(older, model);
    same_as(base, model);
    // Every part the append left alone is still shared with the older copy.
    if (older.groups() != nullptr && !older.groups()->empty() && c.held != 0 && !c.emptied) {
      const auto& old_groups = *older.groups();
      const auto& new_groups = *bulk.groups();
      for (std::size_t g = 0; g + 1 < old_groups.size(); ++g) {
        EXPECT_TRUE(same_box(old_groups[g].group, new_groups[g].group)) << g;
      }
      const auto& old_last = *old_groups.back().group;
      const auto& new_last = *new_groups[old_groups.size() - 1].group;
      for (std::size_t p = 0; p + 1 < old_last.size(); ++p) {
        EXPECT_TRUE(same_box(old_last[p].part, new_last[p].part)) << p;
      }
    }
    // The appended map goes on as any other: searched inserts between its
    // keys, appends past its end, and removals.
    for (Map* m : {&bulk, &one_by_one}) {
      m->insert(hi + 10, 0);
      m->insert(lo + 1, 0);
      m->remove(lo);
      append_range(*m, hi + 11, hi + 11 + kPart + 2);
    }
    EXPECT_EQ(shape_of(bulk), shape_of(one_by_one));
    check_map(bulk);
  }
}

TEST(CowOrdMap, LastKeyAndEmptyAppend) {
  Map m;
  EXPECT_EQ(m.last_key(), nullptr);
  m.append_ascending(0, [](std::vector<Map::value_type>&, std::size_t) { FAIL() << "nothing to fill"; });
  EXPECT_EQ(m.groups(), nullptr);
  for (std::uint64_t k = 0; k < 600; ++k) m.insert(k, k);
  ASSERT_NE(m.last_key(), nullptr);
  EXPECT_EQ(*m.last_key(), 599u);
  const Map copy = m;
  m.append_ascending(0, [](std::vector<Map::value_type>&, std::size_t) { FAIL() << "nothing to fill"; });
  EXPECT_EQ(m.groups(), copy.groups());  // nothing made unique
  m.remove(599);
  EXPECT_EQ(*m.last_key(), 598u);
  EXPECT_EQ(*copy.last_key(), 599u);
}

}  // namespace
}  // namespace zelk::store
