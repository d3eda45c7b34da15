#include "store/dict.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "store/intern.hpp"
#include "store/lock_table.hpp"
#include "util/internal_error.hpp"

namespace zelk::store {
namespace {

TEST(NameHasher, IsFnv1aWithTrailingFF) {
  EXPECT_EQ(NameHasher::hash(""), 0xaf64724c8602eb6eULL);
  // FNV-1a of the bytes 'a', 0xFF, worked by hand.
  std::uint64_t h = 0xcbf29ce484222325ULL;
  h = (h ^ 'a') * 0x100000001b3ULL;
  h = (h ^ 0xFF) * 0x100000001b3ULL;
  EXPECT_EQ(NameHasher::hash("a"), h);
  EXPECT_EQ(NameHasher{}(intern("a")), h);
}

TEST(NameDict, IdsStayFixedWhenGrowingPastTheLinearScan) {
  NameDict dict;
  EXPECT_FALSE(dict.id_of("n0"));
  for (std::uint32_t i = 0; i < 8; ++i) {
    EXPECT_EQ(dict.id_or_insert(intern("n" + std::to_string(i))), i);
  }
  auto check_all = [&](std::uint32_t count) {
    for (std::uint32_t i = 0; i < count; ++i) {
      std::string text = "n" + std::to_string(i);
      EXPECT_EQ(dict.id_of(intern(text)), i) << text;
      EXPECT_EQ(dict.id_of(std::string_view(text)), i) << text;
      EXPECT_EQ(dict.name_of(i), intern(text));
    }
    EXPECT_FALSE(dict.id_of(std::string_view("missing")));
    EXPECT_FALSE(dict.id_of(intern("missing")));
  };
  check_all(8);
  EXPECT_EQ(dict.id_or_insert(intern("n8")), 8u);
  EXPECT_EQ(dict.size(), 9u);
  check_all(9);
  // An existing name keeps its id.
  EXPECT_EQ(dict.id_or_insert(intern("n3")), 3u);
  EXPECT_EQ(dict.size(), 9u);
}

TEST(NameDict, EmptyNameGetsAnId) {
  NameDict dict;
  dict.id_or_insert(intern("x"));
  EXPECT_EQ(dict.id_or_insert(intern("")), 1u);
  EXPECT_EQ(dict.id_of(std::string_view()), 1u);
  EXPECT_TRUE(dict.name_of(1).empty());
}

TEST(NameDict, CopyDivergesOnWrite) {
  NameDict source;
  source.id_or_insert(intern("A"));
  source.id_or_insert(intern("B"));
  NameDict copy = source;
  EXPECT_TRUE(copy.shares_contents_with(source));
  // Looking up and re-adding a known name leaves the contents shared.
  EXPECT_EQ(copy.id_or_insert(intern("B")), 1u);
  EXPECT_TRUE(copy.shares_contents_with(source));

  EXPECT_EQ(copy.id_or_insert(intern("C")), 2u);
  EXPECT_FALSE(copy.shares_contents_with(source));
  EXPECT_EQ(source.size(), 2u);
  EXPECT_FALSE(source.id_of("C"));
  EXPECT_EQ(source.id_or_insert(intern("D")), 2u);
  EXPECT_EQ(copy.name_of(2), intern("C"));
  EXPECT_EQ(source.name_of(2), intern("D"));
}

TEST(NameDict, IdOutsideTheDictionaryIsABrokenInvariant) {
  NameDict dict;
  EXPECT_THROW(dict.name_of(0), InternalError);
  dict.id_or_insert(intern("A"));
  EXPECT_THROW(dict.name_of(1), InternalError);
}

// Past a chunk of names and a page of the index, many times over: every
// id stays fixed, and copies taken along the way keep exactly what they
// had while both sides go on adding.
TEST(NameDict, ManyNamesAndCopiesTakenAlongTheWay) {
  constexpr std::uint32_t kCount = 20'000;
  const auto text = [](std::uint32_t i) { return "name" + std::to_string(i); };
  NameDict dict;
  std::vector<std::pair<NameDict, std::uint32_t>> copies;
  for (std::uint32_t i = 0; i < kCount; ++i) {
    ASSERT_EQ(dict.id_or_insert(intern(text(i))), i);
    if (i % 3001 == 0 || i == NameDict::kLinearScanLimit || i == NameDict::kChunkNames) {
      copies.emplace_back(dict, i + 1);
    }
  }
  ASSERT_EQ(dict.size(), kCount);
  for (std::uint32_t i = 0; i < kCount; ++i) {
    EXPECT_EQ(dict.id_of(intern(text(i))), i);
    EXPECT_EQ(dict.id_of(std::string_view(text(i))), i);
    EXPECT_EQ(dict.name_of(i), intern(text(i)));
    EXPECT_EQ(dict.id_or_insert(intern(text(i))), i);
  }
  EXPECT_EQ(dict.size(), kCount);
  EXPECT_FALSE(dict.id_of(std::string_view("name20000")));
  const std::vector<Name> all = dict.names();
  ASSERT_EQ(all.size(), kCount);
  for (std::uint32_t i = 0; i < kCount; ++i) EXPECT_EQ(all[i], intern(text(i)));
  // Each copy grows on its own: its next id is its own size, and the
  // others never see its names.
  for (auto& [copy, size] : copies) {
    ASSERT_EQ(copy.size(), size);
    EXPECT_EQ(copy.id_or_insert(intern("only in a copy " + std::to_string(size))), size);
    for (std::uint32_t i = 0; i < size; ++i) ASSERT_EQ(copy.id_of(intern(text(i))), i);
    EXPECT_FALSE(copy.id_of(std::string_view(text(size))));
  }
  for (const auto& [copy, size] : copies) EXPECT_EQ(copy.size(), size + 1);
  EXPECT_EQ(dict.size(), kCount);
  EXPECT_FALSE(dict.id_of(std::string_view("only in a copy 1")));
}

TEST(LockTable, BuildsEmptyStripes) {
  LockTable table;
  EXPECT_EQ(table.stripe_count(), 512u);
  EXPECT_EQ(table.entry_count(), 0u);
  LockTable moved = std::move(table);
  EXPECT_EQ(moved.entry_count(), 0u);
}

}  // namespace
}  // namespace zelk::store
