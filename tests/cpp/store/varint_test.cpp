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
    append_varint(out, c.value);
    EXPECT_EQ(out, c.bytes) << c.value;
    EXPECT_EQ(varint_size(c.value), c.bytes.size());
    auto d = decode_varint(out);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->value, c.value);
    EXPECT_EQ(d->length, c.bytes.size());
    const std::uint8_t* p = out.data();
    EXPECT_EQ(read_varint_unchecked(p), c.value);
    EXPECT_EQ(p, out.data() + out.size());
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
  for (const auto& b : bad) EXPECT_FALSE(decode_varint(b)) << b.size();
  // A trailing byte after a complete varint is not consumed.
  const std::uint8_t two[] = {0x05, 0x06};
  EXPECT_EQ(decode_varint(two)->length, 1u);
}

TEST(Varint, Zigzag) {
  const std::pair<std::int64_t, std::uint64_t> cases[] = {
      {0, 0}, {-1, 1}, {1, 2}, {-2, 3}, {INT64_MAX, UINT64_MAX - 1}, {INT64_MIN, UINT64_MAX}};
  for (auto [n, u] : cases) {
    EXPECT_EQ(zigzag_encode(n), u);
    EXPECT_EQ(zigzag_decode(u), n);
  }
}

}  // namespace
}  // namespace zelk::store
