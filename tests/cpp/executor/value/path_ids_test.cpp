// The ids of path values: a list one id longer than another shares the
// other's ids (written once, in place while nobody went further, in a run of
// its own after them otherwise), whatever the order lists are extended in
// and on whatever threads; a sealed copy never appends in place; an indexing
// list answers membership within its own length; a chain of a million runs
// is released on a small stack.
#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "analyzer/small_stack.hpp"
#include "executor/value/path_ids.hpp"
#include "executor/value/zelk_value.hpp"

namespace zelk::executor {
namespace {

using Ids = std::vector<std::uint64_t>;

PathIdList extended(PathIdList list, std::uint64_t id) {
  list.push_back(id);
  return list;
}

TEST(PathIds, ListsExtendedFromOnePrefixShareIt) {
  const PathIdList base{1, 2, 3};
  const PathIdList a = extended(base, 4);
  const PathIdList b = extended(base, 5);
  const PathIdList c = extended(extended(base, 5), 6);
  EXPECT_EQ(base.to_vector(), (Ids{1, 2, 3}));
  EXPECT_EQ(a.to_vector(), (Ids{1, 2, 3, 4}));
  EXPECT_EQ(b.to_vector(), (Ids{1, 2, 3, 5}));
  EXPECT_EQ(c.to_vector(), (Ids{1, 2, 3, 5, 6}));
  for (const PathIdList* l : {&a, &b, &c}) {
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(l->id_address(i), base.id_address(i));
  }
  // The first to go on wrote in place, right after the prefix.
  EXPECT_EQ(a.id_address(3), base.id_address(2) + 1);
  EXPECT_EQ(a.front(), 1u);
  EXPECT_EQ(c.back(), 6u);
  EXPECT_EQ(c[3], 5u);
  EXPECT_EQ(base.prefix(2).to_vector(), (Ids{1, 2}));
  EXPECT_TRUE(PathIdList().prefix(0).empty());
}

TEST(PathIds, AWalkOfAMillionIdsWritesEachOnce) {
  // Each step copies the walk so far and extends the copy, as a walk tree
  // does; every thousandth step a row takes a sealed copy and its own step
  // first.
  PathIdList walk = PathIdList::indexing();
  std::vector<PathIdList> branches;
  constexpr std::uint64_t kSteps = 1000000;
  for (std::uint64_t i = 0; i < kSteps; ++i) {
    if (i % 1000 == 999) branches.push_back(extended(walk.sealed(), kSteps + i));
    walk = extended(walk, i);
  }
  ASSERT_EQ(walk.size(), kSteps);
  EXPECT_EQ(walk.id_address(kSteps - 1), walk.id_address(kSteps - 2) + 1);
  std::uint64_t expected = 0;
  bool in_order = true;
  walk.for_each([&](std::uint64_t id) { in_order = in_order && id == expected++; });
  EXPECT_TRUE(in_order);
  for (std::uint64_t probe : {std::uint64_t{0}, std::uint64_t{31}, std::uint64_t{500000}, kSteps - 1}) {
    EXPECT_TRUE(walk.contains(probe)) << probe;
  }
  EXPECT_FALSE(walk.contains(kSteps + 999));
  // A branch holds the walk as it was, and its own last id, not the
  // walk's later ones.
  const PathIdList& branch = branches[499];
  ASSERT_EQ(branch.size(), 500000u);
  EXPECT_TRUE(branch.contains(kSteps + 499999));
  EXPECT_TRUE(branch.contains(499998));
  EXPECT_FALSE(branch.contains(499999));
  EXPECT_FALSE(walk.prefix(1000).contains(1000));
  EXPECT_TRUE(walk.prefix(1000).contains(999));
}

TEST(PathIds, MembershipCountsEveryPositionOfARepeatedId) {
  // Nodes repeat on a walk: an indexed run keeps each position.
  PathIdList nodes = PathIdList::indexing();
  for (std::uint64_t i = 0; i < 100; ++i) nodes.push_back(i % 7);
  EXPECT_TRUE(nodes.contains(6));
  EXPECT_FALSE(nodes.prefix(6).contains(6));
  EXPECT_TRUE(nodes.prefix(7).contains(6));
  EXPECT_FALSE(nodes.contains(7));
}

TEST(PathIds, ASealedCopyLeavesTheOriginalItsPlace) {
  PathIdList walk{1, 2};
  walk.reserve(8);
  PathIdList handed = walk.sealed();
  handed.push_back(9);
  walk.push_back(3);
  EXPECT_EQ(handed.to_vector(), (Ids{1, 2, 9}));
  EXPECT_EQ(walk.to_vector(), (Ids{1, 2, 3}));
  EXPECT_EQ(walk.id_address(2), walk.id_address(1) + 1);
  EXPECT_EQ(handed.id_address(1), walk.id_address(1));
  // The sealed copy's own run takes its later ids in place.
  handed.push_back(10);
  EXPECT_EQ(handed.id_address(3), handed.id_address(2) + 1);
}

TEST(PathIds, AppendingRangesAndLists) {
  PathIdList a{1, 2, 3};
  const PathIdList b = extended(extended(PathIdList{7}, 8), 9);
  a.append(b, 1);
  EXPECT_EQ(a.to_vector(), (Ids{1, 2, 3, 8, 9}));
  const Ids many(100, 5);
  a.append(many.data(), many.size());
  EXPECT_EQ(a.size(), 105u);
  EXPECT_EQ(a.back(), 5u);
  EXPECT_EQ(PathIdList(a.to_vector()), a);
}

TEST(PathIds, ThreadsExtendingOneListEachGetTheirOwn) {
  const PathIdList base = PathIdList::indexing();
  PathIdList start = extended(base, 0);
  std::vector<PathIdList> out(4);
  std::vector<std::thread> threads;
  for (std::uint64_t t = 0; t < out.size(); ++t) {
    threads.emplace_back([&, t] {
      PathIdList mine = start;
      for (std::uint64_t i = 1; i <= 5000; ++i) mine = extended(mine, t * 100000 + i);
      out[t] = mine;
    });
  }
  for (std::thread& t : threads) t.join();
  for (std::uint64_t t = 0; t < out.size(); ++t) {
    ASSERT_EQ(out[t].size(), 5001u);
    EXPECT_EQ(out[t].front(), 0u);
    EXPECT_EQ(out[t].back(), t * 100000 + 5000);
    EXPECT_TRUE(out[t].contains(t * 100000 + 2500));
    EXPECT_FALSE(out[t].contains(((t + 1) % 4) * 100000 + 2500));
  }
}

TEST(PathIds, AMillionRunsAreReleasedOnASmallStack) {
  analyzer::testing::run_on_small_stack(256 * 1024, [] {
    PathIdList list;
    for (std::uint64_t i = 0; i < 1000000; ++i) {
      list = list.sealed();
      list.push_back(i);
    }
    EXPECT_EQ(list.size(), 1000000u);
    EXPECT_EQ(list.front(), 0u);
    EXPECT_EQ(list.to_vector().back(), 999999u);
    std::uint64_t sum = 0;
    list.for_each([&](std::uint64_t id) { sum += id; });
    EXPECT_EQ(sum, 999999ULL * 1000000 / 2);
  });
}

TEST(PathIds, PathsCompareByTheirIds) {
  const ZelkPath a{{1, 2}, {7}};
  ZelkPath b{{1}, {}};
  b.rels.push_back(7);
  b.nodes.push_back(2);
  EXPECT_EQ(ZelkValue(a), ZelkValue(b));
  EXPECT_EQ(ZelkValue(a).debug(), "Path(ZelkPath { nodes: [1, 2], rels: [7] })");
  b.rels.push_back(8);
  EXPECT_NE(ZelkValue(a), ZelkValue(b));
}

}  // namespace
}  // namespace zelk::executor
