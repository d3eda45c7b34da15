/*
 * Exercises a copy-on-write map from integer ids to values that goes from Empty to Flat to Tree as
 * it grows, and whose copies share nodes until one side writes. The small tests pin exact chunk
 * and group sizes at the points where nodes split or merge. The model tests run random inserts and
 * removes beside a std::map and compare the two. check_map holds the structural rules that both
 * kinds of test lean on, while chunk_sizes and group_sizes read the layout out as plain numbers.
 */
#include "store/cow/id_map.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <vector>

namespace zelk::store {
namespace {

// Stands in for the point value: the budget of the point-grid cells.
struct Pt {
  double x = 0, y = 0;
  // run_model compares stored values with ASSERT_EQ, so a value type used there needs equality.
  bool operator==(const Pt&) const = default;
};
using PointMap = CowIdMap<Pt, 85>;
using SetMap = CowIdMap<NoValue>;
using CountMap = CowIdMap<std::uint32_t>;

static_assert(sizeof(SetMap::IdEntry) == 8, "a set of ids stores ids only");

// Walks the structure itself rather than trusting len(): it adds up the entries it meets and
// compares the total at the end. The ASSERT macros return from this function only, so a caller
// carries on after a failure.
template <class M>
void check_map(const M& m) {
  if (m.len() == 0) {
    EXPECT_EQ(m.shape(), M::Shape::Empty);
    return;
  }
  std::uint64_t n = 0;
  if (m.shape() == M::Shape::Flat) {
    m.for_each_chunk([&](auto es) {
      EXPECT_LE(es.size(), M::kBudget);
      n += es.size();
    });
  } else {
    ASSERT_EQ(m.shape(), M::Shape::Tree);
    for (const auto& g : *m.root()) {
      ASSERT_FALSE(g.group->empty());
      EXPECT_LE(g.group->size(), M::kGroupMax);
      // max_id must equal the last id below it exactly, not merely bound it, so an insert or
      // remove at the end of a chunk has to update both the chunk's entry and the group's.
      EXPECT_EQ(g.max_id, g.group->back().max_id);
      for (const auto& c : *g.group) {
        ASSERT_FALSE(c.chunk->empty());
        EXPECT_LE(c.chunk->size(), M::kChunkMax);
        EXPECT_EQ(c.max_id, c.chunk->back().id);
        n += c.chunk->size();
      }
    }
  }
  EXPECT_EQ(n, m.len());
  std::vector<std::uint64_t> ids = m.ids();
  // Strict order also rules out an id stored twice, for instance on both sides of a split.
  for (std::size_t i = 1; i < ids.size(); ++i) ASSERT_LT(ids[i - 1], ids[i]);
}

template <class M>
std::vector<std::size_t> chunk_sizes(const M& m) {
  std::vector<std::size_t> out;
  m.for_each_chunk([&](auto es) { out.push_back(es.size()); });
  return out;
}
// A map without a root, as when it is not a Tree, gives an empty list.
template <class M>
std::vector<std::size_t> group_sizes(const M& m) {
  std::vector<std::size_t> out;
  if (m.root()) {
    for (const auto& g : *m.root()) out.push_back(g.group->size());
  }
  return out;
}

// Fills the map with even ids only, which leaves 4 present and 1 absent. For a budget of 85 the
// ids run from 0 to 168, replacing 4 keeps it Flat, and inserting 1 makes the 86th entry and the
// Tree. Removing the even ids then leaves 1 as the last id.
template <class M, class V>
void flat_turns_tree_after_budget(V value) {
  M m;
  for (std::uint64_t i = 0; i < M::kBudget; ++i) m.insert(i * 2, value);
  EXPECT_EQ(m.shape(), M::Shape::Flat);
  EXPECT_FALSE(m.insert(4, value));  // present: replaced, no growth
  EXPECT_EQ(m.len(), M::kBudget);
  EXPECT_EQ(m.shape(), M::Shape::Flat);
  EXPECT_TRUE(m.insert(1, value));
  EXPECT_EQ(m.shape(), M::Shape::Tree);
  EXPECT_EQ(m.len(), M::kBudget + 1);
  check_map(m);
  // A Tree never turns back into a Flat; it is Empty after its last id.
  for (std::uint64_t i = 0; i < M::kBudget; ++i) m.remove(i * 2);
  EXPECT_EQ(m.shape(), M::Shape::Tree);
  m.remove(1);
  EXPECT_EQ(m.shape(), M::Shape::Empty);
}

TEST(CowIdMap, BudgetsByValueType) {
  EXPECT_EQ(SetMap::kBudget, 512u);
  EXPECT_EQ(CountMap::kBudget, 256u);
  // The expected merge thresholds are the budget divided by eight, rounded down: 512 gives 64, 256
  // gives 32 and 85 gives 10.
  EXPECT_EQ(SetMap::kChunkMergeBelow, 64u);
  EXPECT_EQ(CountMap::kChunkMergeBelow, 32u);
  EXPECT_EQ(PointMap::kChunkMergeBelow, 10u);
  flat_turns_tree_after_budget<SetMap>(NoValue{});
  flat_turns_tree_after_budget<CountMap>(std::uint32_t{3});
  flat_turns_tree_after_budget<PointMap>(Pt{1, 2});
}

TEST(CowIdMap, ReplacingAValueKeepsLen) {
  CountMap m;
  m.insert(7, 1);
  EXPECT_FALSE(m.insert(7, 2));
  EXPECT_EQ(m.len(), 1u);
  EXPECT_EQ(*m.get(7), 2u);
  EXPECT_EQ(m.get(8), nullptr);
  // Id 7 is already present, so a thousand inserts end at len 1000, not 1001. That is past the
  // budget of 256, so the replacement of 500 below runs on a Tree, where the first one ran on a
  // Flat.
  for (std::uint64_t i = 0; i < 1000; ++i) m.insert(i, static_cast<std::uint32_t>(i));
  EXPECT_FALSE(m.insert(500, 9));
  EXPECT_EQ(*m.get(500), 9u);
  EXPECT_EQ(m.len(), 1000u);
}

TEST(CowIdMap, AppendsFillChunksToBAndGroupsTo64) {
  PointMap m;
  // 10881 ids make 128 full chunks, which fill two groups, and one id over, which opens a third
  // group. Appending must start a new chunk at the end instead of splitting a full one in half.
  const std::uint64_t n = 85 * 64 * 2 + 1;
  for (std::uint64_t i = 0; i < n; ++i) m.insert(i, Pt{});
  std::vector<std::size_t> chunks = chunk_sizes(m);
  for (std::size_t i = 0; i + 1 < chunks.size(); ++i) ASSERT_EQ(chunks[i], 85u);
  EXPECT_EQ(chunks.back(), 1u);
  EXPECT_EQ(group_sizes(m), (std::vector<std::size_t>{64, 64, 1}));
  check_map(m);
}

TEST(CowIdMap, MiddleInsertsSplitChunksAndGroups) {
  PointMap m;
  for (std::uint64_t i = 0; i < 85; ++i) m.insert(i * 1000, Pt{});
  // These ids all fall between 0 and 1000, so they land in the first chunk, which may grow past 85
  // and splits only at 171.
  for (std::uint64_t j = 1; j <= 86; ++j) m.insert(j, Pt{});  // 85 + 86 = 171 = 2B + 1
  EXPECT_EQ(chunk_sizes(m), (std::vector<std::size_t>{85, 86}));
  check_map(m);

  // One group of 64 full chunks; splitting every chunk once gives 128; the
  // 129th chunk splits the group 64 / 65.
  PointMap g;
  for (std::uint64_t i = 0; i < 85 * 64; ++i) g.insert(i << 20, Pt{});
  ASSERT_EQ(group_sizes(g), std::vector<std::size_t>{64});
  for (std::uint64_t c = 0; c < 64; ++c) {
    // (c * 85) << 20 is the first id of original chunk c, and the next id is 2^20 higher, so all
    // 86 new ids go into that chunk and take it from 85 to 171.
    for (std::uint64_t j = 1; j <= 86; ++j) g.insert(((c * 85) << 20) + j, Pt{});
  }
  EXPECT_EQ(group_sizes(g), std::vector<std::size_t>{128});
  // Chunk 0 has split into 0..84 and a second half of 86 ids that begins at 85 and includes 1 <<
  // 20. The new ids go into that second half, and its split makes the 129th chunk.
  for (std::uint64_t j = 1; j <= 86; ++j) g.insert((std::uint64_t{1} << 20) + j, Pt{});
  EXPECT_EQ(group_sizes(g), (std::vector<std::size_t>{64, 65}));
  check_map(g);
}

TEST(CowIdMap, RemovalMergesSmallChunks) {
  PointMap m;
  for (std::uint64_t i = 0; i < 85 * 3; ++i) m.insert(i, Pt{});
  ASSERT_EQ(chunk_sizes(m), (std::vector<std::size_t>{85, 85, 85}));
  // The right neighbour is trimmed first to make room: 9 + 85 = 94 would not fit in a chunk of 85
  // on either side, and no merge would follow.
  for (std::uint64_t i = 170; i < 185; ++i) m.remove(i);  // chunk 2: 70
  for (std::uint64_t i = 85; i < 160; ++i) m.remove(i);   // chunk 1: 10, no merge yet
  EXPECT_EQ(chunk_sizes(m), (std::vector<std::size_t>{85, 10, 70}));
  m.remove(160);  // 9 < 10: merges right (9 + 70 <= 85)
  EXPECT_EQ(chunk_sizes(m), (std::vector<std::size_t>{85, 79}));
  // The merged chunk must carry the upper bound of the ids it took in, 254, not the old 169.
  EXPECT_EQ((*m.root())[0].group->back().max_id, 254u);
  check_map(m);
  EXPECT_FALSE(m.remove(160));
}

TEST(CowIdMap, CloneIsolationAndOnePathCopies) {
  SetMap a;
  for (std::uint64_t i = 0; i < 512 * 200; ++i) a.insert(i * 3, NoValue{});
  SetMap b = a;
  EXPECT_EQ(a.root(), b.root());
  // The ids are multiples of 3, so 301 is new and lies in the first chunk, as does 0. Both writes
  // therefore copy the root, group 0 and its chunk 0, and leave group 1 and the other chunks
  // shared.
  b.insert(301, NoValue{});
  b.remove(0);
  EXPECT_TRUE(a.contains(0));
  EXPECT_FALSE(a.contains(301));
  EXPECT_NE(a.root(), b.root());
  EXPECT_TRUE(same_box((*a.root())[1].group, (*b.root())[1].group));
  EXPECT_FALSE(same_box((*(*a.root())[0].group)[0].chunk, (*(*b.root())[0].group)[0].chunk));
  EXPECT_TRUE(same_box((*(*a.root())[0].group)[1].chunk, (*(*b.root())[0].group)[1].chunk));
  SetMap c = a;
  // 1 is not in the map, and a remove that finds nothing must not copy the path: the root pointer
  // stays the same.
  EXPECT_FALSE(c.remove(1));
  EXPECT_EQ(c.root(), a.root());
}

// Ids are drawn from 0 to space - 1, so repeats are common and both replacing and failed removes
// get covered. The space must be large enough for the growth phase to reach two groups.
template <class M, class MakeValue>
void run_model(std::uint64_t seed, std::uint64_t space, MakeValue make_value) {
  using V = std::remove_cvref_t<decltype(make_value(std::uint64_t{0}))>;
  std::mt19937_64 rng(seed);
  M m;
  std::map<std::uint64_t, V> model;
  std::vector<std::pair<M, std::map<std::uint64_t, V>>> clones;
  auto step = [&](unsigned insert_weight) {
    std::uint64_t id = rng() % space;
    // insert_weight is the number of inserts in ten steps. With 7 the size drifts toward seven
    // tenths of the space, 42000 of 60000 ids for example; with 3 it falls back toward three
    // tenths.
    if (rng() % 10 < insert_weight) {
      V v = make_value(rng());
      ASSERT_EQ(m.insert(id, v), !model.contains(id));
      model[id] = v;
    } else {
      ASSERT_EQ(m.remove(id), model.erase(id) == 1);
    }
    ASSERT_EQ(m.len(), model.size());
    if (rng() % 15000 == 0) clones.emplace_back(m, model);
  };
  for (int i = 0; i < 120000; ++i) step(7);
  check_map(m);
  std::size_t grown_groups = group_sizes(m).size();
  EXPECT_GE(grown_groups, 2u);
  for (int i = 0; i < 120000; ++i) step(3);
  // Thin out to one id in a hundred, in random order: chunks and groups merge.
  std::vector<std::uint64_t> ids;
  for (const auto& [id, v] : model) ids.push_back(id);
  std::shuffle(ids.begin(), ids.end(), rng);
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i % 100 == 0) continue;
    ASSERT_TRUE(m.remove(ids[i]));
    model.erase(ids[i]);
    if (i % 20000 == 0) clones.emplace_back(m, model);
  }
  check_map(m);
  EXPECT_LT(group_sizes(m).size(), grown_groups);
  // Lengths are compared first so that stepping the model's iterator along with the walk stays
  // inside the model. The lookups afterwards test the search path, which the walk does not use.
  auto same = [](const M& map, const std::map<std::uint64_t, V>& mod) {
    ASSERT_EQ(map.len(), mod.size());
    auto it = mod.begin();
    for (const auto& e : map) {
      ASSERT_EQ(e.id, it->first);
      ASSERT_EQ(e.value, it->second);
      ++it;
    }
    for (auto [id, v] : mod) ASSERT_EQ(*map.get(id), v);
    check_map(map);
  };
  same(m, model);
  ASSERT_GT(clones.size(), 10u);
  // Clones are compared only after all later writes to m, so a write that reached a shared node
  // would show here.
  for (auto& [c, mod] : clones) same(c, mod);
}

TEST(CowIdMap, ModelPoints) {
  run_model<PointMap>(21, 60000, [](std::uint64_t r) { return Pt{double(r % 100), 1}; });
}
TEST(CowIdMap, ModelCounts) {
  run_model<CountMap>(22, 100000, [](std::uint64_t r) { return static_cast<std::uint32_t>(r); });
}

}  // namespace
}  // namespace zelk::store
