// The walk tree of the variable-length expansions: whether a walk uses a
// relationship agrees with a scan of the walk on trees of every shape (deep
// lines, branches off them at every depth), and a walk's path is its ids
// from the source, sharing its parent's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "executor/read/match/walk_tree.hpp"

namespace zelk::executor {
namespace {

struct Naive {
  std::vector<std::size_t> parent{0};
  std::vector<std::uint64_t> rel{0};
  std::vector<std::uint64_t> node{100};
  std::vector<std::uint64_t> rels(std::size_t at) const {
    std::vector<std::uint64_t> out;
    for (std::size_t p = at; p != 0; p = parent[p]) out.push_back(rel[p]);
    std::reverse(out.begin(), out.end());
    return out;
  }
};

TEST(WalkTree, UsesAgreesWithAScanOnTreesOfEveryShape) {
  std::mt19937_64 rng(11);
  for (int shape = 0; shape < 6; ++shape) {
    WalkTree tree;
    tree.reset(100);
    Naive naive;
    // Mostly the newest step goes on (long lines through many lanes); now
    // and then a step branches off an older one, deep or shallow.
    for (std::size_t k = 1; k < 3000; ++k) {
      const std::size_t from = rng() % 8 < static_cast<unsigned>(shape) ? k - 1 : rng() % k;
      const std::uint64_t rel = rng() % 5000;
      ASSERT_EQ(tree.add(from, rel, 1000 + k), k);
      naive.parent.push_back(from);
      naive.rel.push_back(rel);
      naive.node.push_back(1000 + k);
    }
    for (std::size_t at = 0; at < naive.parent.size(); at += 7) {
      const std::vector<std::uint64_t> on = naive.rels(at);
      for (std::uint64_t rel : on) ASSERT_TRUE(tree.uses(at, rel)) << shape << " " << at;
      for (int probe = 0; probe < 20; ++probe) {
        const std::uint64_t rel = rng() % 5000;
        const bool want = std::find(on.begin(), on.end(), rel) != on.end();
        ASSERT_EQ(tree.uses(at, rel), want) << shape << " " << at << " " << rel;
      }
      std::vector<std::uint64_t> listed;
      tree.rels(at, listed);
      ASSERT_EQ(listed, on);
      const ZelkPath path = tree.walk_path(at, std::nullopt, 0);
      ASSERT_EQ(path.rels.to_vector(), on);
      ASSERT_EQ(path.nodes.size(), on.size() + 1);
      ASSERT_EQ(path.nodes.front(), 100u);
      ASSERT_EQ(path.nodes.back(), naive.node[at]);
    }
  }
}

TEST(WalkTree, PathsShareTheLineOfTheWalk) {
  // A comb: every step of the line has a dead end as its first child. The
  // line is still written once, in place, and the rows' paths share it.
  WalkTree tree;
  tree.reset(7);
  std::size_t at = WalkTree::kRoot;
  std::vector<std::size_t> line{at};
  std::vector<ZelkPath> branches;
  for (std::uint64_t i = 0; i < 200; ++i) {
    tree.add(at, 1000 + i, 5000 + i);
    EXPECT_EQ(tree.walk_path(at, 1000 + i, 5000 + i).rels.back(), 1000 + i);
    if (i == 100) {
      branches.push_back(tree.walk_path(at, 9000, 1));
      branches.push_back(tree.walk_path(at, 9001, 2));
    }
    at = tree.add(at, i, 10 + i);
    line.push_back(at);
  }
  const ZelkPath whole = tree.walk_path(line.back(), std::nullopt, 0);
  ASSERT_EQ(whole.rels.size(), 200u);
  EXPECT_EQ(whole.rels.id_address(150), whole.rels.id_address(149) + 1);
  EXPECT_EQ(whole.nodes.front(), 7u);
  EXPECT_EQ(whole.nodes.back(), 209u);
  EXPECT_TRUE(whole.rels.contains(150));
  EXPECT_FALSE(whole.rels.contains(1150));
  for (const ZelkPath& branch : branches) {
    EXPECT_EQ(branch.rels.size(), 101u);
    EXPECT_EQ(branch.rels.id_address(99), whole.rels.id_address(99));
  }
  EXPECT_EQ(branches[0].rels.back(), 9000u);
  EXPECT_EQ(branches[1].nodes.back(), 2u);
  EXPECT_FALSE(branches[1].rels.contains(9000));
  for (std::size_t k = 1; k < line.size(); ++k) {
    EXPECT_TRUE(tree.uses(line.back(), k - 1));
    EXPECT_FALSE(tree.uses(line.back(), 1000 + k - 1));
  }
  EXPECT_EQ(tree.walk_path(WalkTree::kRoot, std::nullopt, 0), (ZelkPath{{7}, {}}));
}

}  // namespace
}  // namespace zelk::executor
