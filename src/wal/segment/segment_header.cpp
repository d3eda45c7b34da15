/*
 * Builds and verifies the fixed-size segment header, keeping its integers little-endian on any
 * host. Encoding ends with the checksum because it covers the fields before it, and checking goes
 * through magic, checksum and version before base_lsn and the flag are handed out.
 */
#include "wal/segment/segment_header.hpp"

#include <bit>
#include <cstring>

#include "store/byte_order.hpp"
#include "wal/segment/record.hpp"

namespace zelk::wal {

using store::load_le;

namespace {

constexpr std::uint8_t kMagic[8] = {'Z', 'E', 'L', 'K', 'W', 'A', 'L', 0};

template <class T>
void store_le(std::uint8_t* p, T value) noexcept {
  if constexpr (std::endian::native == std::endian::big) value = std::byteswap(value);
  std::memcpy(p, &value, sizeof value);
}

}  // namespace

std::array<std::uint8_t, kSegmentHeaderSize> encode_segment_header(Lsn base_lsn, bool sealed) {
  std::array<std::uint8_t, kSegmentHeaderSize> h{};
  std::memcpy(h.data(), kMagic, 8);
  store_le(h.data() + 8, kSegmentVersion);
  store_le(h.data() + 12, base_lsn.value());
  store_le(h.data() + 20, std::uint32_t{sealed ? 1u : 0u});
  store_le(h.data() + 24, std::uint32_t{0});
  // Must stay the last store: it covers bytes 0 to 27, the sealed flag among them, so changing the
  // flag means encoding the header anew.
  store_le(h.data() + 28, crc32(std::span<const std::uint8_t>(h.data(), 28)));
  return h;
}

WalResult<SegmentHeader> check_segment_header(std::span<const std::uint8_t, kSegmentHeaderSize> b) {
  if (std::memcmp(b.data(), kMagic, 8) != 0) {
    return std::unexpected(WalError::bad_segment_header("bad magic"));
  }
  // Tested before the version is read, so a damaged version field is reported as a checksum
  // mismatch, not as an unsupported format.
  if (load_le<std::uint32_t>(b.data() + 28) != crc32(b.first(28))) {
    return std::unexpected(WalError::bad_segment_header("header crc mismatch"));
  }
  SegmentHeader header;
  header.version = load_le<std::uint32_t>(b.data() + 8);
  if (header.version != kSegmentVersion) {
    return std::unexpected(WalError::bad_segment_header(std::string(kUnsupportedVersionText)));
  }
  header.base_lsn = Lsn(load_le<std::uint64_t>(b.data() + 12));
  // Only bit 0 counts: flags of 3 read as sealed, flags of 2 as not sealed.
  header.sealed = (load_le<std::uint32_t>(b.data() + 20) & 1u) != 0;
  return header;
}

}  // namespace zelk::wal
