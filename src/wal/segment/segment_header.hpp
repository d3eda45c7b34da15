// The 32-byte header at the start of every segment file:
//   0  8  magic "ZELKWAL" and NUL
//   8  4  version, always 1
//   12 8  base_lsn: the lsn the log was to give this segment's first record
//   20 4  flags: bit 0 sealed (no further appends), other bits ignored
//   24 4  reserved, written 0, not checked
//   28 4  CRC-32 of bytes 0..28
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "wal/errors.hpp"
#include "wal/lsn.hpp"

namespace zelk::wal {

inline constexpr std::size_t kSegmentHeaderSize = 32;
inline constexpr std::uint32_t kSegmentVersion = 1;
// The text of the BadSegmentHeader for a header of another version.
inline constexpr std::string_view kUnsupportedVersionText = "unsupported format version";

struct SegmentHeader {
  Lsn base_lsn;
  std::uint32_t version = kSegmentVersion;
  bool sealed = false;
};

std::array<std::uint8_t, kSegmentHeaderSize> encode_segment_header(Lsn base_lsn, bool sealed);

// Checks, in this order, the magic ("bad magic"), the CRC ("header crc
// mismatch") and the version ("unsupported format version"), each a
// BadSegmentHeader.
WalResult<SegmentHeader> check_segment_header(std::span<const std::uint8_t, kSegmentHeaderSize> bytes);

}  // namespace zelk::wal
