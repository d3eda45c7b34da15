// Counting a list's accepted entries from their headers against iterating
// the list with the same filter.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "store/cow/adjacency.hpp"

namespace zelk::store {
namespace {

std::size_t iterated_count(const AdjList& list, const TypeFilter& filter) {
  std::size_t n = 0;
  for (const AdjEntry& e : list) n += filter.matches(e.type_id) ? 1 : 0;
  return n;
}

// Values of every byte width from 1 to 8, and type ids of every width the
// entries use (none for 0, 1, 2 and 4 bytes).
const std::uint64_t kIds[] = {0, 1, 255, 256, 70000, 1ull << 24, 1ull << 33, 1ull << 47, UINT64_MAX};
const std::uint32_t kTypes[] = {0, 1, 7, 255, 256, 300, 65535, 65536, UINT32_MAX};

TEST(AdjacencyCount, MatchesIterationOverEveryWidthAndFilter) {
  std::mt19937_64 rng(7);
  const std::vector<std::uint32_t> set_small = {0, 300};
  const std::vector<std::uint32_t> set_large = {1, 7, 256, 65536, UINT32_MAX};  // past the inline ids
  const TypeFilter filters[] = {TypeFilter::any(),        TypeFilter::nothing(),
                                TypeFilter::one(0),       TypeFilter::one(300),
                                TypeFilter::one(9),       TypeFilter::of_ids(set_small),
                                TypeFilter::of_ids(set_large)};
  // Empty, inline (a few bytes) and heap lists of many sizes.
  for (const std::size_t size : {0u, 1u, 2u, 3u, 5u, 17u, 64u, 300u, 2000u}) {
    AdjList list;
    for (std::size_t i = 0; i < size; ++i) {
      list.push(kIds[rng() % std::size(kIds)], kIds[rng() % std::size(kIds)],
                kTypes[rng() % std::size(kTypes)]);
    }
    for (const TypeFilter& f : filters) {
      EXPECT_EQ(count_matching_entries(list, f), iterated_count(list, f)) << "size " << size;
    }
    EXPECT_EQ(count_matching_entries(list, TypeFilter::any()), size);
    EXPECT_EQ(count_matching_entries(list, TypeFilter::nothing()), 0u);
  }
}

TEST(AdjacencyCount, AfterRemovalsAndOnSharedCopies) {
  AdjList list;
  for (std::uint64_t i = 0; i < 100; ++i) list.push(i * 1000, i, static_cast<std::uint32_t>(i % 3));
  AdjList copy = list;  // shares the buffer until one of them writes
  for (std::uint64_t i = 0; i < 100; i += 4) ASSERT_TRUE(list.remove(i));
  copy.push(5, 1000, 2);
  for (const std::uint32_t type : {0u, 1u, 2u}) {
    EXPECT_EQ(count_matching_entries(list, TypeFilter::one(type)),
              iterated_count(list, TypeFilter::one(type)));
    EXPECT_EQ(count_matching_entries(copy, TypeFilter::one(type)),
              iterated_count(copy, TypeFilter::one(type)));
  }
  EXPECT_EQ(count_matching_entries(list, TypeFilter::any()), 75u);
  EXPECT_EQ(count_matching_entries(copy, TypeFilter::any()), 101u);
}

// Lists in the fixed form (one type width each): the count reads the
// entries' type bytes at a fixed stride, or none for type id 0.
TEST(AdjacencyCount, FixedFormMatchesIteration) {
  std::mt19937_64 rng(9);
  const std::vector<std::uint32_t> set_small = {0, 300};
  const std::vector<std::uint32_t> set_large = {1, 7, 256, 65536, UINT32_MAX};
  const TypeFilter filters[] = {TypeFilter::any(),  TypeFilter::nothing(),        TypeFilter::one(0),
                                TypeFilter::one(7), TypeFilter::one(300),         TypeFilter::one(65536),
                                TypeFilter::of_ids(set_small), TypeFilter::of_ids(set_large)};
  // Types of one width in each list: none, 1, 2 and 4 bytes.
  const std::vector<std::vector<std::uint32_t>> widths = {{0}, {1, 7, 255}, {256, 300, 65535}, {65536, UINT32_MAX}};
  for (const auto& types : widths) {
    for (const std::size_t size : {3u, 17u, 300u}) {
      AdjList list;
      for (std::size_t i = 0; i < size; ++i) list.push(rng() % 70000, i, types[rng() % types.size()]);
      ASSERT_TRUE(list.fixed_header()) << size;
      for (const TypeFilter& f : filters) {
        EXPECT_EQ(count_matching_entries(list, f), iterated_count(list, f)) << "size " << size;
      }
    }
  }
}

}  // namespace
}  // namespace zelk::store
