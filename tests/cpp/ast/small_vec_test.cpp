// The inline-first vector behind label groups and relationship type lists.
#include "ast/small_vec.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace zelk::ast {
namespace {

using Names = SmallVec<std::string, 2>;

// The names are meant to be too long for a string's own internal buffer, so a wrong copy, move or
// destruction of an element would involve real heap memory.
Names names(int count) {
  Names out;
  for (int i = 0; i < count; ++i) out.push_back("label-name-long-enough-to-allocate-" + std::to_string(i));
  return out;
}

TEST(SmallVec, KeepsTwoInlineAndGrowsOnTheHeap) {
  Names two = names(2);
  // Two is the inline capacity given in Names, so this checks the fullest vector that still needs
  // no heap storage.
  EXPECT_TRUE(two.is_inline());
  Names five = names(5);
  EXPECT_FALSE(five.is_inline());
  ASSERT_EQ(five.size(), 5u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(five[i], "label-name-long-enough-to-allocate-" + std::to_string(i));
  five.pop_back();
  EXPECT_EQ(five.back(), "label-name-long-enough-to-allocate-3");
}

TEST(SmallVec, CopyAndMoveKeepContentsForBothStorages) {
  // Counts 0 to 2 stay inline, while 3 and 9 are on the heap.
  for (int count : {0, 1, 2, 3, 9}) {
    const Names original = names(count);
    Names copy = original;
    EXPECT_EQ(copy, original);
    copy.push_back("extra");  // the copy is independent
    EXPECT_EQ(original.size(), static_cast<std::size_t>(count));

    Names source = original;
    Names moved = std::move(source);
    EXPECT_EQ(moved, original) << count;
    EXPECT_TRUE(source.empty());  // NOLINT: moved-from is specified empty
    source.push_back("reused");
    EXPECT_EQ(source.size(), 1u);

    // The target already holds four heap elements, so assignment must replace old contents,
    // including with fewer or none.
    Names target = names(4);
    target = std::move(moved);
    EXPECT_EQ(target, original) << count;
    target = original;
    EXPECT_EQ(target, original);
  }
}

TEST(SmallVec, NestedGroupsAndSelfReferencingPush) {
  SmallVec<Names, 2> groups = {{"A", "B"}, {"C"}};
  // Two groups fill the inline storage, so this push has to grow while its argument still refers
  // to the old storage. The element must be copied before that storage is released.
  groups.push_back(groups[0]);  // grows while copying one of its own elements
  ASSERT_EQ(groups.size(), 3u);
  EXPECT_EQ(groups[2], (Names{"A", "B"}));
  SmallVec<Names, 2> copy = groups;
  copy[0][0] = "Z";
  EXPECT_EQ(groups[0][0], "A");
}

}  // namespace
}  // namespace zelk::ast
