/*
 * Checks the ULEB128 and zigzag codecs against tables of known values: each number is encoded,
 * sized and decoded back, and malformed input must be refused.
 */
#include "store/varint.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace zelk::store {
namespace {

TEST(Varint, ShortestFormsRoundTrip) {
  struct Case {
    std::uint64_t value;
    std::vector<std::uint8_t> bytes;
  };
  // 300 is 2 * 128 + 44: the low seven bits (0x2C) go first with the continuation bit set, giving
  // 0xAC, then 0x02.
  const Case cases[] = {
      {0, {0x00}},
      {127, {0x7F}},
      {128, {0x80, 0x01}},
      {300, {0xAC, 0x02}},
      {UINT32_MAX, {0xFF, 0xFF, 0xFF, 0xFF, 0x0F}},
      {UINT64_MAX, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> out;
    encode_uleb128(out, c.value);
    EXPECT_EQ(out, c.bytes) << c.value;
    EXPECT_EQ(uleb128_size(c.value), c.bytes.size());
    std::size_t pos = 0;
    auto d = decode_uleb128(out, pos);
    ASSERT_TRUE(d);
    EXPECT_EQ(*d, c.value);
    EXPECT_EQ(pos, c.bytes.size());
    std::uint8_t raw[kMaxUleb128Bytes];
    EXPECT_EQ(encode_uleb128(raw, c.value), c.bytes.size());
  }
}

TEST(Varint, CheckedDecodingRejectsTruncationAndOverflow) {
  const std::vector<std::vector<std::uint8_t>> bad = {
      {},
      {0x80},
      {0xFF, 0xFF},
      {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02},        // bit 64
      {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00},  // 11 bytes
  };
  for (const auto& b : bad) {
    std::size_t pos = 0;
    EXPECT_FALSE(decode_uleb128(b, pos)) << b.size();
    // A refused input must leave pos where it was, even if its leading bytes look valid.
    EXPECT_EQ(pos, 0u);
  }
  // A trailing byte after a complete varint is not consumed.
  const std::uint8_t two[] = {0x05, 0x06};
  std::size_t pos = 0;
  EXPECT_EQ(decode_uleb128(two, pos), 5u);
  EXPECT_EQ(pos, 1u);
}

TEST(Varint, Zigzag) {
  // Zero and up map to 2n, negatives to -2n - 1: -2 becomes 3, and INT64_MIN takes the last code,
  // UINT64_MAX.
  const std::pair<std::int64_t, std::uint64_t> cases[] = {
      {0, 0}, {-1, 1}, {1, 2}, {-2, 3}, {INT64_MAX, UINT64_MAX - 1}, {INT64_MIN, UINT64_MAX}};
  for (auto [n, u] : cases) {
    EXPECT_EQ(zigzag_encode(n), u);
    EXPECT_EQ(zigzag_decode(u), n);
  }
}

}  // namespace
}  // namespace zelk::store
