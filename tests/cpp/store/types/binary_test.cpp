/*
 * Checks that a `ZelkBinary` built from several segments behaves as one byte string: equality goes
 * by the joined bytes, wherever the segments split. The `segmented` helper appends each part in
 * turn, so a test chooses the boundaries.
 */
#include "store/types/binary.hpp"

#include <gtest/gtest.h>

namespace zelk::store {
namespace {

std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

ZelkBinary segmented(std::initializer_list<std::string_view> parts) {
  ZelkBinary b;
  for (auto p : parts) b.append_segment(bytes(p));
  return b;
}

TEST(ZelkBinary, EqualityIgnoresSegmentBoundaries) {
  EXPECT_EQ(segmented({"ab", "c"}), ZelkBinary::from_bytes(bytes("abc")));
  EXPECT_EQ(segmented({"a", "bcd", "", "ef"}), segmented({"abc", "def"}));
  EXPECT_NE(segmented({"ab", "c"}), segmented({"ab", "d"}));
  EXPECT_NE(segmented({"ab"}), segmented({"ab", "c"}));  // a prefix is not equal
  EXPECT_NE(segmented({"ab", "c"}), segmented({"a", "bd"}));
  EXPECT_EQ(ZelkBinary{}, ZelkBinary::from_bytes({}));
}

TEST(ZelkBinary, SegmentsLengthAndJoin) {
  ZelkBinary empty = ZelkBinary::from_bytes({});
  EXPECT_TRUE(empty.segments.empty());
  EXPECT_EQ(empty.len, 0u);
  EXPECT_TRUE(empty.to_vec().empty());

  ZelkBinary b = segmented({"ab", "", "c"});
  // Three parts go in but two segments remain, because appending an empty one stores nothing;
  // `len` counts bytes, 2 + 1 = 3.
  EXPECT_EQ(b.segments.size(), 2u);
  EXPECT_EQ(b.len, 3u);
  EXPECT_EQ(b.to_vec(), bytes("abc"));
  EXPECT_EQ(b.debug(), "ZelkBinary { segments: [[97, 98], [99]], len: 3 }");
}

}  // namespace
}  // namespace zelk::store
