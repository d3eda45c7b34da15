// ZelkBinary: a byte string held as a list of segments. Two byte strings are
// equal when their concatenated bytes are, wherever the segment boundaries
// lie.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zelk::store {

struct ZelkBinary {
  std::vector<std::vector<std::uint8_t>> segments;
  std::size_t len = 0;  // total bytes over all segments

  // One segment holding `bytes`, or none when it is empty.
  static ZelkBinary from_bytes(std::vector<std::uint8_t> bytes);

  // Appends `bytes` as a further segment (nothing when it is empty).
  void append_segment(std::vector<std::uint8_t> bytes);

  // All segments joined in order.
  std::vector<std::uint8_t> to_vec() const;

  friend bool operator==(const ZelkBinary& a, const ZelkBinary& b) noexcept;

  // "ZelkBinary { segments: [[97, 98], [99]], len: 3 }"
  std::string debug() const;
};

}  // namespace zelk::store
