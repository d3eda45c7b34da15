/*
 * Checks BLAKE3 digests against stored ones, then checks that hashing in pieces, or as text,
 * matches hashing the same bytes at once.
 */
#include "util/blake3.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace zelk::util {
namespace {

std::vector<std::uint8_t> pattern(std::size_t n) {
  std::vector<std::uint8_t> out(n);
  // 251 shares no factor with the 1024-byte chunk, so neighbouring chunks differ and swapping them
  // would change the digest.
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(i % 251);
  return out;
}

struct Fixture {
  std::size_t length;
  const char* digest;
};

// Digests printed by b3sum for the byte pattern i % 251 at each length.
const Fixture kFixtures[] = {
#include "util/blake3_fixtures.inc"
};

TEST(Blake3, MatchesReferenceDigests) {
  for (const auto& f : kFixtures) {
    auto data = pattern(f.length);
    EXPECT_EQ(to_hex(blake3(data)), f.digest) << "length " << f.length;
  }
}

TEST(Blake3, IncrementalEqualsOneShot) {
  auto data = pattern(102400);
  Blake3Hasher h;
  std::span<const std::uint8_t> all(data);
  // The cuts at 1, 1024 and 61024 cover a partial chunk, one completed exactly, and a stop 608
  // bytes into a later one.
  h.update(all.subspan(0, 1));
  h.update(all.subspan(1, 1023));
  h.update(all.subspan(1024, 60000));
  h.update(all.subspan(61024));
  EXPECT_EQ(h.finalize(), blake3(data));
}

TEST(Blake3, StringAndBytesAgree) {
  std::string text = "straße";
  std::vector<std::uint8_t> bytes(text.begin(), text.end());
  EXPECT_EQ(blake3(text), blake3(bytes));
  EXPECT_EQ(to_hex(blake3(std::string_view())),
            "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262");
}

}  // namespace
}  // namespace zelk::util
