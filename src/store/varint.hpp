// Variable-length integers: unsigned LEB128 and zigzag.
//
// LEB128 cuts a value into 7-bit groups, lowest first; every byte but the
// last has its high bit set. Writers emit the shortest form (a value below
// 128 is one byte, a 64-bit value at most 10). Zigzag maps signed to
// unsigned so that small magnitudes stay small: 0 -> 0, -1 -> 1, 1 -> 2.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace zelk::store {

inline constexpr std::size_t kMaxUleb128Bytes = 10;

// Writes `value` at `out` (room for kMaxUleb128Bytes) and returns the
// number of bytes written.
inline std::size_t encode_uleb128(std::uint8_t* out, std::uint64_t value) noexcept {
  std::size_t n = 0;
  while (value >= 0x80) {
    out[n++] = static_cast<std::uint8_t>(value | 0x80);
    value >>= 7;
  }
  out[n++] = static_cast<std::uint8_t>(value);
  return n;
}

inline void encode_uleb128(std::vector<std::uint8_t>& out, std::uint64_t value) {
  if (value < 0x80) {
    out.push_back(static_cast<std::uint8_t>(value));
    return;
  }
  std::uint8_t buf[kMaxUleb128Bytes];
  std::size_t n = encode_uleb128(buf, value);
  out.insert(out.end(), buf, buf + n);
}

// The number of bytes encode_uleb128 writes for `value`.
constexpr std::size_t uleb128_size(std::uint64_t value) noexcept {
  std::size_t n = 1;
  while (value >= 0x80) {
    value >>= 7;
    ++n;
  }
  return n;
}

// Reads one value at `pos` and advances `pos` past it. Absent when the bytes
// end inside the value or the value does not fit 64 bits; `pos` is then left
// unchanged.
inline std::optional<std::uint64_t> decode_uleb128(std::span<const std::uint8_t> bytes,
                                                   std::size_t& pos) noexcept {
  if (pos < bytes.size() && bytes[pos] < 0x80) return bytes[pos++];
  std::uint64_t value = 0;
  unsigned shift = 0;
  for (std::size_t i = pos; i < bytes.size(); ++i) {
    std::uint64_t group = bytes[i] & 0x7F;
    // The tenth byte may carry only the top bit of a 64-bit value.
    if (shift == 63 && group > 1) return std::nullopt;
    value |= group << shift;
    if (bytes[i] < 0x80) {
      pos = i + 1;
      return value;
    }
    shift += 7;
    if (shift > 63) return std::nullopt;
  }
  return std::nullopt;
}

constexpr std::uint64_t zigzag_encode(std::int64_t n) noexcept {
  return (static_cast<std::uint64_t>(n) << 1) ^ static_cast<std::uint64_t>(n >> 63);
}

constexpr std::int64_t zigzag_decode(std::uint64_t u) noexcept {
  return static_cast<std::int64_t>((u >> 1) ^ (~(u & 1) + 1));
}

}  // namespace zelk::store
