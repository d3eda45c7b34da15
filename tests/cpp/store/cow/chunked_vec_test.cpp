#include "store/cow/chunked_vec.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <vector>

#include "store/chunk_pool.hpp"
#include "store/cow/adjacency.hpp"
#include "store/huge_region.hpp"

namespace zelk::store {
namespace {

using Vec = ChunkedVec<std::uint64_t>;

Vec filled(std::uint64_t n) {
  Vec v;
  for (std::uint64_t i = 0; i < n; ++i) v.push(i);
  return v;
}

// Every element read through get(): the value the model holds, at its
// place in the chunk that holds it (a read goes straight from the group to
// the elements, so an address left behind by a write would read freed or
// stale bytes), and nothing past the end.
void expect_reads(const Vec& v, const std::vector<std::uint64_t>& model) {
  ASSERT_EQ(v.len(), model.size());
  for (std::uint64_t i = 0; i < model.size(); ++i) {
    const std::uint64_t* at = v.get(i);
    ASSERT_EQ(at, v.chunk_identity(i)->data() + (i & (Vec::kChunkLen - 1))) << i;
    ASSERT_EQ(*at, model[i]) << i;
  }
  ASSERT_EQ(v.get(model.size()), nullptr);
}

TEST(ChunkedVec, ChunkAndGroupBoundaries) {
  Vec v = filled(65536 + 1);
  EXPECT_EQ(v.len(), 65537u);
  EXPECT_EQ(v.group_count(), 2u);
  for (std::uint64_t i : {0ull, 511ull, 512ull, 65535ull, 65536ull}) ASSERT_EQ(*v.get(i), i);
  EXPECT_EQ(v.get(65537), nullptr);
  EXPECT_EQ(v.chunk_identity(0), v.chunk_identity(511));
  EXPECT_NE(v.chunk_identity(511), v.chunk_identity(512));
  std::vector<std::span<const std::uint64_t>> leaves = v.leaves();
  ASSERT_EQ(leaves.size(), 129u);
  EXPECT_EQ(leaves[0].size(), 512u);
  EXPECT_EQ(leaves[127].back(), 65535u);
  EXPECT_EQ(leaves[128].size(), 1u);
  EXPECT_EQ(leaves[128][0], 65536u);
}

TEST(ChunkedVec, MovedFromIsEmptyAndUsable) {
  Vec a = filled(600);
  Vec b = std::move(a);
  EXPECT_EQ(b.len(), 600u);
  EXPECT_EQ(a.len(), 0u);  // NOLINT(bugprone-use-after-move): the moved-from state is the contract
  EXPECT_EQ(a.get(0), nullptr);
  EXPECT_EQ(a.begin(), a.end());
  a.push(7);
  EXPECT_EQ(*a.get(0), 7u);
  Vec c;
  c = std::move(b);
  EXPECT_EQ(c.len(), 600u);
  EXPECT_EQ(b.len(), 0u);
}

TEST(ChunkedVec, PopToEmptyLeavesNoChunkOrGroupBehind) {
  Vec v = filled(513);
  for (std::uint64_t i = 513; i-- > 0;) ASSERT_EQ(v.pop(), i);
  EXPECT_EQ(v.pop(), std::nullopt);
  EXPECT_EQ(v.group_count(), 0u);
  EXPECT_TRUE(v.leaves().empty());
  EXPECT_EQ(v.begin(), v.end());
  v.push(7);
  EXPECT_EQ(v.to_vec(), std::vector<std::uint64_t>{7});
  EXPECT_EQ(v.leaves().size(), 1u);
}

TEST(ChunkedVec, PopAcrossGroupBoundaryDropsTheGroup) {
  Vec v = filled(65537);
  EXPECT_EQ(v.pop(), 65536u);
  EXPECT_EQ(v.group_count(), 1u);
  EXPECT_EQ(v.leaves().size(), 128u);
  v.push(99);
  EXPECT_EQ(v.group_count(), 2u);
  EXPECT_EQ(*v.get(65536), 99u);
}

TEST(ChunkedVec, CopySharesUntilWrittenAndWriteCopiesOnePath) {
  Vec a = filled(65536 + 1000);
  Vec b = a;
  for (std::uint64_t i = 0; i < b.len(); i += 512) ASSERT_EQ(a.chunk_identity(i), b.chunk_identity(i));
  b.get_mut(b.len() - 1) = 42;
  EXPECT_EQ(*a.get(a.len() - 1), a.len() - 1);
  EXPECT_EQ(*b.get(b.len() - 1), 42u);
  // Group 0 still shared chunk by chunk; only the written chunk diverged.
  for (std::uint64_t i = 0; i < 65536; i += 512) ASSERT_EQ(a.chunk_identity(i), b.chunk_identity(i));
  EXPECT_NE(a.chunk_identity(a.len() - 1), b.chunk_identity(b.len() - 1));
  EXPECT_EQ(a.chunk_identity(65536), b.chunk_identity(65536));
  // Pushing onto the copy leaves the source's length and chunks alone.
  b.push(5);
  EXPECT_EQ(a.len(), 65536u + 1000);
  EXPECT_EQ(a.get(a.len()), nullptr);
}

// Growing by runs ends as pushing default elements one by one: the same
// length, elements, chunk and group layout, and a copy taken before keeps
// its chunks shared where nothing was written and unchanged where the run
// wrote.
TEST(ChunkedVec, GrowDefaultEndsAsPushingOneByOne) {
  struct Case {
    std::uint64_t from, to;
  };
  const Case cases[] = {{0, 0},   {0, 1},     {0, 511},        {0, 512},         {0, 513},
                        {1, 512}, {511, 513}, {512, 1024},     {700, 700},       {700, 300},
                        {3, 65536}, {65535, 65537}, {100, 65536 * 2 + 5}, {65536 + 7, 65536 + 4096}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.from) + " -> " + std::to_string(c.to));
    Vec grown = filled(c.from);
    Vec pushed = filled(c.from);
    const Vec before = grown;
    grown.grow_default(c.to);
    while (pushed.len() < c.to) pushed.push(0);
    ASSERT_EQ(grown.len(), pushed.len());
    EXPECT_EQ(grown.group_count(), pushed.group_count());
    EXPECT_EQ(grown.to_vec(), pushed.to_vec());
    std::vector<std::size_t> grown_leaves, pushed_leaves;
    for (auto leaf : grown.leaves()) grown_leaves.push_back(leaf.size());
    for (auto leaf : pushed.leaves()) pushed_leaves.push_back(leaf.size());
    EXPECT_EQ(grown_leaves, pushed_leaves);
    // The copy taken before: unchanged, and sharing every full chunk it had.
    ASSERT_EQ(before.len(), c.from);
    for (std::uint64_t i = 0; i < c.from; ++i) ASSERT_EQ(*before.get(i), i);
    for (std::uint64_t i = 0; i + 512 <= c.from; i += 512) {
      ASSERT_EQ(before.chunk_identity(i), grown.chunk_identity(i));
    }
    // Still usable: a push after the run lands at the end.
    grown.push(77);
    EXPECT_EQ(*grown.get(grown.len() - 1), 77u);
    EXPECT_EQ(grown.len(), std::max(c.from, c.to) + 1);
  }
}

TEST(ChunkedVec, SwapRemove) {
  Vec v = filled(3);
  EXPECT_EQ(v.swap_remove(2), 2u);  // the last: nothing moves
  EXPECT_EQ(v.to_vec(), (std::vector<std::uint64_t>{0, 1}));
  v.push(2);
  EXPECT_EQ(v.swap_remove(0), 0u);
  EXPECT_EQ(v.to_vec(), (std::vector<std::uint64_t>{2, 1}));
  try {
    v.swap_remove(2);
    FAIL();
  } catch (const InternalError& e) {
    EXPECT_STREQ(e.what(), "swap_remove index 2 out of bounds");
  }
  EXPECT_EQ(v.len(), 2u);
  try {
    v.get_mut(2);
    FAIL();
  } catch (const InternalError& e) {
    EXPECT_STREQ(e.what(), "ChunkedVec index out of bounds");
  }
}

TEST(ChunkedVec, ResizeWithAndIteration) {
  Vec v;
  std::uint64_t next = 0;
  v.resize_with(1500, [&] { return next++; });
  EXPECT_EQ(v.len(), 1500u);
  std::uint64_t expect = 0;
  for (std::uint64_t x : v) ASSERT_EQ(x, expect++);
  EXPECT_EQ(expect, 1500u);
  v.resize_with(512, [] { return 0; });
  EXPECT_EQ(v.leaves().size(), 1u);
  EXPECT_EQ(v.to_vec().back(), 511u);
}

TEST(ChunkedVec, AdjacencyChunksCopyTheirBytes) {
  ChunkedVec<AdjList> lists;
  lists.resize_with(3, [] { return AdjList(); });
  lists.get_mut(1).push(5, 6, 7);
  ChunkedVec<AdjList> copy = lists;
  copy.get_mut(1).push(8, 9, 1);
  EXPECT_EQ(lists.get(1)->count(), 1u);
  EXPECT_EQ(copy.get(1)->count(), 2u);
}

// Random pushes, pops, writes and swap_removes against std::vector, with
// copies taken along the way that must read as they did when taken.
TEST(ChunkedVec, ModelWithClones) {
  std::mt19937_64 rng(7);
  Vec v;
  std::vector<std::uint64_t> model;
  std::vector<std::pair<Vec, std::vector<std::uint64_t>>> clones;
  for (int step = 0; step < 60000; ++step) {
    unsigned op = rng() % 10;
    if (op < 6 || model.empty()) {
      std::uint64_t x = rng();
      v.push(x);
      model.push_back(x);
    } else if (op == 6) {
      ASSERT_EQ(v.pop(), model.back());
      model.pop_back();
    } else if (op == 7) {
      std::uint64_t i = rng() % model.size();
      ASSERT_EQ(v.swap_remove(i), model[i]);
      model[i] = model.back();
      model.pop_back();
    } else {
      std::uint64_t i = rng() % model.size();
      std::uint64_t x = rng();
      v.get_mut(i) = x;
      model[i] = x;
    }
    if (rng() % 5000 == 0) {
      clones.emplace_back(v, model);
      expect_reads(v, model);
    }
  }
  EXPECT_EQ(v.to_vec(), model);
  expect_reads(v, model);
  ASSERT_FALSE(clones.empty());
  for (auto& [c, m] : clones) {
    ASSERT_EQ(c.to_vec(), m);
    expect_reads(c, m);
  }
}

// Each kind of write, on a vector held alone and on one a copy shares, is
// followed by reads of every element of both: the writes that move a
// chunk's elements (the first chunk growing by doubling, a shared chunk
// cloned before a write, a run added by grow_default, a pop or swap_remove
// that first copies the chunk) leave no read at the old place.
TEST(ChunkedVec, ReadsFollowEveryWriteThatMovesAChunk) {
  using Write = void (*)(Vec&, std::vector<std::uint64_t>&);
  const std::pair<const char*, Write> writes[] = {
      {"push", [](Vec& v, std::vector<std::uint64_t>& m) {
         v.push(m.size() * 3);
         m.push_back(m.size() * 3);
       }},
      {"push 600", [](Vec& v, std::vector<std::uint64_t>& m) {
         for (int k = 0; k < 600; ++k) {
           v.push(m.size() + 7);
           m.push_back(m.size() + 7);
         }
       }},
      {"get_mut first", [](Vec& v, std::vector<std::uint64_t>& m) {
         if (m.empty()) return;
         v.get_mut(0) = 41;
         m[0] = 41;
       }},
      {"get_mut last", [](Vec& v, std::vector<std::uint64_t>& m) {
         if (m.empty()) return;
         v.get_mut(m.size() - 1) = 42;
         m.back() = 42;
       }},
      {"grow_default", [](Vec& v, std::vector<std::uint64_t>& m) {
         v.grow_default(m.size() + 700);
         m.resize(m.size() + 700);
       }},
      {"pop", [](Vec& v, std::vector<std::uint64_t>& m) {
         if (m.empty()) return;
         ASSERT_EQ(v.pop(), m.back());
         m.pop_back();
       }},
      {"swap_remove", [](Vec& v, std::vector<std::uint64_t>& m) {
         if (m.empty()) return;
         const std::uint64_t i = m.size() / 3;
         ASSERT_EQ(v.swap_remove(i), m[i]);
         m[i] = m.back();
         m.pop_back();
       }},
  };
  // Lengths inside the first chunk (still growing by doubling), at a chunk
  // boundary and past a group boundary.
  for (const std::uint64_t len : {0ull, 1ull, 3ull, 100ull, 511ull, 512ull, 1500ull, 65536ull, 65600ull}) {
    for (const bool shared : {false, true}) {
      for (const auto& [name, write] : writes) {
        SCOPED_TRACE(::testing::Message() << name << " at " << len << (shared ? " shared" : " alone"));
        Vec v = filled(len);
        std::vector<std::uint64_t> model = v.to_vec();
        std::optional<Vec> copy;
        const std::vector<std::uint64_t> before = model;
        if (shared) copy.emplace(v);
        for (int round = 0; round < 3; ++round) {
          write(v, model);
          expect_reads(v, model);
          if (copy) expect_reads(*copy, before);
        }
      }
    }
  }
}

}  // namespace
}  // namespace zelk::store

namespace zelk::store {
namespace {

// Chunk memory comes from the chunk pool: after a copy, a write makes one
// new chunk block while the copy keeps the old one; when the copy goes, the
// old block returns to the pool and serves the next full chunk made. The
// copy's elements never change. (With pooling off, in sanitized builds,
// the general allocator serves and the pool holds nothing.)
TEST(ChunkedVec, ChunksComeFromThePoolAndReturnToIt) {
  constexpr std::uint64_t kLen = Vec::kChunkLen;
  ChunkPool& pool = ChunkPool::process();
  const bool pooling = HugeRegions::enabled_in_build();
  Vec v = filled(3 * kLen);
  for (std::uint64_t i : {std::uint64_t{0}, kLen, 2 * kLen}) {
    EXPECT_EQ(HugeRegions::process().contains(v.get(i)), pooling) << i;
  }
  std::optional<Vec> copy = v;
  v.get_mut(kLen + 5) = 99;
  const std::size_t idle = pool.idle_bytes();
  EXPECT_NE(v.chunk_identity(kLen), copy->chunk_identity(kLen));
  EXPECT_EQ(v.chunk_identity(2 * kLen), copy->chunk_identity(2 * kLen));
  EXPECT_EQ(*copy->get(kLen + 5), kLen + 5);
  EXPECT_EQ(*v.get(kLen + 5), 99u);
  const std::uint64_t* old_chunk = copy->get(kLen);
  copy.reset();  // the old chunk 1 block goes back
  EXPECT_EQ(pool.idle_bytes(), idle + (pooling ? kLen * sizeof(std::uint64_t) : 0));
  Vec w = filled(kLen);  // its chunk ends with room for a full chunk
  if (pooling) {
    EXPECT_EQ(w.get(0), old_chunk);
  }
  EXPECT_EQ(pool.idle_bytes(), idle);
  EXPECT_EQ(v.to_vec()[kLen + 5], 99u);
  EXPECT_EQ(w.to_vec(), filled(kLen).to_vec());
}

}  // namespace
}  // namespace zelk::store
