// The count a list's word keeps of entries all of type id 0: set exactly
// when the list is on the heap in the fixed form of type id 0, equal to the
// entries there, through appends, removals, copies sharing a buffer,
// assignments and moves.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "store/cow/adjacency.hpp"

namespace zelk::store {
namespace {

// What the word must say of `list`, found from its entries and form.
std::optional<std::size_t> expected_known_count(const AdjList& list) {
  if (!list.on_heap()) return std::nullopt;
  const std::optional<std::uint8_t> h = list.fixed_header();
  if (!h || (*h >> 6) != 3) return std::nullopt;
  std::size_t n = 0;
  for (const AdjEntry& e : list) {
    if (e.type_id != 0) return std::nullopt;
    ++n;
  }
  if (n > AdjList::kMaxKnownCount) return std::nullopt;
  return n;
}

// (Lists here hold types 0 and 1 only.)
void expect_consistent(const AdjList& list, const char* what) {
  EXPECT_EQ(list.known_first_type_count(), expected_known_count(list)) << what;
  std::size_t all = 0;
  std::size_t first = 0;
  for (const AdjEntry& e : list) {
    ++all;
    first += e.type_id == 0 ? 1 : 0;
  }
  EXPECT_EQ(count_matching_entries(list, TypeFilter::any()), all) << what;
  EXPECT_EQ(count_matching_entries(list, TypeFilter::one(0)), first) << what;
  EXPECT_EQ(count_matching_entries(list, TypeFilter::one(1)), all - first) << what;
  EXPECT_EQ(count_matching_entries(list, TypeFilter::nothing()), 0u) << what;
}

// Random steps on a few lists: appends of type 0 (mostly) and of other
// types, removals, copies (sharing buffers), copy and move assignments.
// Each case names how often another type comes and how wide ids grow.
TEST(AdjacencyKnownCount, KeptExactThroughEveryChange) {
  struct Case {
    unsigned other_type_one_in;  // 0: only type 0
    unsigned id_bits;
  };
  const Case cases[] = {{0, 8}, {0, 20}, {0, 40}, {50, 20}, {5, 12}, {2, 30}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "other one in " << c.other_type_one_in << ", bits " << c.id_bits);
    std::mt19937_64 rng(c.other_type_one_in * 131 + c.id_bits);
    std::vector<AdjList> lists(4);
    std::uint64_t next_rel = 1;
    for (int step = 0; step < 6000; ++step) {
      AdjList& l = lists[rng() % lists.size()];
      const unsigned op = rng() % 20;
      if (op < 13) {
        const std::uint32_t type = c.other_type_one_in != 0 && rng() % c.other_type_one_in == 0 ? 1 : 0;
        l.push(rng() % (std::uint64_t{1} << c.id_bits), next_rel++, type);
        expect_consistent(l, "push");
      } else if (op < 17) {
        std::vector<std::uint64_t> rels;
        for (const AdjEntry& e : l) rels.push_back(e.relationship);
        if (!rels.empty()) {
          ASSERT_TRUE(l.remove(rels[rng() % rels.size()]));
        }
        expect_consistent(l, "remove");
      } else if (op == 17) {
        AdjList copy = l;  // shares the buffer
        expect_consistent(copy, "copy");
        copy.push(3, next_rel++, 0);
        expect_consistent(copy, "copy pushed");
        expect_consistent(l, "copied from");
      } else if (op == 18) {
        lists[rng() % lists.size()] = l;
        for (const AdjList& each : lists) expect_consistent(each, "assigned");
      } else {
        AdjList moved = std::move(lists[rng() % lists.size()]);
        expect_consistent(moved, "moved");
        lists[rng() % lists.size()] = std::move(moved);
        for (const AdjList& each : lists) expect_consistent(each, "move assigned");
      }
      if (::testing::Test::HasFailure()) return;
    }
  }
}

// A list of type 0 only keeps its count up to kMaxKnownCount entries, not
// past it, and keeps it again once removals bring it back; copies taken at
// the edge keep what they held.
TEST(AdjacencyKnownCount, UpToTheLargestCountTheWordHolds) {
  AdjList l;
  std::uint64_t rel = 0;
  for (; rel < AdjList::kMaxKnownCount; ++rel) l.push(rel % 1000, rel, 0);
  ASSERT_EQ(l.known_first_type_count(), AdjList::kMaxKnownCount);
  const AdjList at_edge = l;
  l.push(1, rel, 0);
  EXPECT_EQ(l.known_first_type_count(), std::nullopt);
  EXPECT_EQ(count_matching_entries(l, TypeFilter::one(0)), AdjList::kMaxKnownCount + 1);
  l.push(2, rel + 1, 0);
  EXPECT_EQ(count_matching_entries(l, TypeFilter::any()), AdjList::kMaxKnownCount + 2);
  ASSERT_TRUE(l.remove(0));
  ASSERT_TRUE(l.remove(1));
  EXPECT_EQ(l.known_first_type_count(), AdjList::kMaxKnownCount);
  EXPECT_EQ(at_edge.known_first_type_count(), AdjList::kMaxKnownCount);
  expect_consistent(at_edge, "copy at the edge");
}

// An entry of another type rewrites the list without the count; removing
// it does not make the list fixed again (it stays in the per-entry form),
// and the count is then read from the entries.
TEST(AdjacencyKnownCount, AnotherTypeDropsIt) {
  AdjList l;
  for (std::uint64_t i = 0; i < 20; ++i) l.push(1000 + i, i, 0);
  ASSERT_EQ(l.known_first_type_count(), 20u);
  l.push(7, 99, 1);
  expect_consistent(l, "other type");
  EXPECT_EQ(count_matching_entries(l, TypeFilter::one(0)), 20u);
  EXPECT_EQ(count_matching_entries(l, TypeFilter::one(1)), 1u);
  ASSERT_TRUE(l.remove(99));
  expect_consistent(l, "other type removed");
  EXPECT_EQ(count_matching_entries(l, TypeFilter::one(0)), 20u);
}

}  // namespace
}  // namespace zelk::store
