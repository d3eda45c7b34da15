// Unsigned LEB128 variable-length integers and zigzag signed integers, the
// integer forms of the in-memory record encoding.
//
// A value is cut into 7-bit groups, lowest first; every byte but the last has
// its high bit set. Writers emit the shortest form (a value below 128 is one
// byte, a 64-bit value at most kMaxVarintBytes). Zigzag maps 0, -1, 1, -2, ...
// to 0, 1, 2, 3, ... so small negative numbers stay short.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace zelk::store {

inline constexpr std::size_t kMaxVarintBytes = 10;

// Number of bytes the shortest encoding of `value` takes (1 to 10).
constexpr std::size_t varint_size(std::uint64_t value) noexcept {
  return (static_cast<std::size_t>(std::bit_width(value | 1)) + 6) / 7;
}

// Writes the encoding of `value` at `out`, which must have room for
// varint_size(value) bytes; returns the number of bytes written.
constexpr std::size_t encode_varint(std::uint64_t value, std::uint8_t* out) noexcept {
  std::size_t n = 0;
  while (value >= 0x80) {
    out[n++] = static_cast<std::uint8_t>(value | 0x80);
    value >>= 7;
  }
  out[n++] = static_cast<std::uint8_t>(value);
  return n;
}

// Appends the encoding of `value` to a byte container (push_back of uint8_t).
template <class Bytes>
void append_varint(Bytes& out, std::uint64_t value) {
  std::uint8_t buf[kMaxVarintBytes];
  std::size_t n = encode_varint(value, buf);
  for (std::size_t i = 0; i < n; ++i) out.push_back(buf[i]);
}

struct DecodedVarint {
  std::uint64_t value;
  std::size_t length;  // bytes consumed
};

// Checked decoding for bytes of unknown origin: none when the input ends
// before the last byte, or the encoding runs past 10 bytes or 64 bits.
// Non-shortest encodings that fit are accepted.
constexpr std::optional<DecodedVarint> decode_varint(std::span<const std::uint8_t> in) noexcept {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < in.size() && i < kMaxVarintBytes; ++i) {
    std::uint8_t b = in[i];
    std::uint64_t group = b & 0x7F;
    if (i == kMaxVarintBytes - 1 && group > 1) return std::nullopt;  // past bit 63
    value |= group << (7 * i);
    if ((b & 0x80) == 0) return DecodedVarint{value, i + 1};
  }
  return std::nullopt;
}

// Trusting decoding for bytes this process encoded itself: reads from `p`
// and advances it past the varint. The caller guarantees a terminated,
// in-bounds encoding.
constexpr std::uint64_t read_varint_unchecked(const std::uint8_t*& p) noexcept {
  std::uint64_t value = 0;
  unsigned shift = 0;
  while (true) {
    std::uint8_t b = *p++;
    value |= static_cast<std::uint64_t>(b & 0x7F) << (shift & 63);
    if ((b & 0x80) == 0) return value;
    shift += 7;
  }
}

constexpr std::uint64_t zigzag_encode(std::int64_t n) noexcept {
  return (static_cast<std::uint64_t>(n) << 1) ^ static_cast<std::uint64_t>(n >> 63);
}

constexpr std::int64_t zigzag_decode(std::uint64_t u) noexcept {
  return static_cast<std::int64_t>((u >> 1) ^ (~(u & 1) + 1));
}

}  // namespace zelk::store
