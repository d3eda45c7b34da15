// The byte format of a database container: one file holding a named
// database at rest, a 32-byte header followed by frames back to back, each
// frame a named, checksummed and optionally gzip-compressed copy of one
// file (the snapshot file, or one log segment file).
//
// Container header (little-endian):
//   0  8   magic "ZELKDB2" and NUL
//   8  4   version, 1
//   12 4   flags, 0 (a reader refuses any other value)
//   16 16  reserved, written zero, not checked
// Frame header (48 bytes), then the name, then the stored body:
//   0  8   magic "ZELKFRM" and NUL
//   8  1   kind: 1 log segment, 2 snapshot
//   9  1   flags: 1 compressed, 2 encrypted (never written; refused)
//   10 1   codec: 1 gzip exactly when compressed, else 0
//   11 1   cipher: 0 unless encrypted
//   12 2   name length
//   14 2   reserved, 0 (a reader refuses any other value)
//   16 8   stored length
//   24 8   uncompressed length
//   32 4   CRC-32 of the name bytes followed by the stored bytes
//   36 12  nonce, zero
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "wal/errors.hpp"

namespace zelk::util {
class Inflater;
}
namespace zelk::wal::io {
class File;
}

namespace zelk::wal {

inline constexpr std::size_t kContainerHeaderSize = 32;
inline constexpr std::size_t kFrameHeaderSize = 48;
inline constexpr std::uint32_t kContainerVersion = 1;
inline constexpr std::uint8_t kFrameKindWal = 1;
inline constexpr std::uint8_t kFrameKindSnapshot = 2;
inline constexpr std::uint8_t kFrameFlagCompressed = 1;
inline constexpr std::uint8_t kFrameFlagEncrypted = 2;
inline constexpr std::uint8_t kFrameCodecNone = 0;
inline constexpr std::uint8_t kFrameCodecGzip = 1;
inline constexpr const char* kSnapshotFrameName = "snapshot.lsnap";
inline constexpr const char* kContainerExtension = ".zelkdb";
// What a named database's container may grow to.
inline constexpr std::uint64_t kDefaultContainerSizeLimit = 4294967296;

std::array<std::uint8_t, kContainerHeaderSize> encode_container_header();

struct FrameHeader {
  std::uint8_t kind = 0;
  std::uint8_t flags = 0;
  std::uint8_t codec = 0;
  std::uint8_t cipher = 0;
  std::uint16_t name_length = 0;
  std::uint16_t reserved = 0;
  std::uint64_t stored_length = 0;
  std::uint64_t uncompressed_length = 0;
  std::uint32_t checksum = 0;
  bool magic_ok = false;
};

FrameHeader decode_frame_header(std::span<const std::uint8_t, kFrameHeaderSize> bytes);

// One frame, header, name and stored body, as it is written: the body
// gzip-compressed at level 1 when that makes it strictly smaller, stored
// unchanged otherwise. A name of 65536 bytes or more is refused ("database
// container frame name too long: {}").
WalResult<std::vector<std::uint8_t>> encode_frame(std::uint8_t kind, std::string_view name,
                                                  std::span<const std::uint8_t> body);

// The body of a frame from its stored bytes: checks the encryption fields,
// the codec and the decoded length, in that order (the checksum is the
// caller's). A gzip decoding failure is Io. A compressed frame whose gzip
// trailer states another length (modulo 2^32) than its header is refused
// before inflating ("database container frame {} does not match its
// header: its gzip trailer states {} bytes modulo 2^32, its header {}");
// otherwise it inflates in steps into room that grows with what arrives,
// and stops as soon as its output passes the declared length ("database
// container frame {} decoded to more than {} bytes, expected {}").
WalResult<std::vector<std::uint8_t>> decode_frame_body(const FrameHeader& header,
                                                       std::string_view name,
                                                       std::vector<std::uint8_t> stored);

// decode_frame_body's checks, with the same refusals, keeping nothing of
// the body (a compressed one is inflated a piece at a time).
WalResult<void> check_frame_body(const FrameHeader& header, std::string_view name,
                                 std::span<const std::uint8_t> stored);

// The body of a frame checked by check_frame_body, read from the container
// where it lies (its stored body at `stored_at`) and inflated as it is read,
// so that it never stands whole in memory.
class StoredFrameBody {
 public:
  StoredFrameBody(std::filesystem::path container, const FrameHeader& header, std::uint64_t stored_at);
  ~StoredFrameBody();
  StoredFrameBody(const StoredFrameBody&) = delete;
  StoredFrameBody& operator=(const StoredFrameBody&) = delete;

  std::uint64_t size() const noexcept { return header_.uncompressed_length; }
  // Exactly out.size() bytes of the body from `at` (within size()).
  // Reading in order is cheapest; a read before the last one inflates again
  // from the start.
  WalResult<void> read(std::uint64_t at, std::span<std::uint8_t> out);

 private:
  WalResult<void> read_stored(std::span<std::uint8_t> into, std::uint64_t from);

  std::filesystem::path container_;
  FrameHeader header_;
  std::uint64_t stored_at_;
  std::unique_ptr<io::File> file_;
  std::unique_ptr<util::Inflater> inflater_;
  std::vector<std::uint8_t> input_;
  std::uint64_t fed_ = 0;       // stored bytes handed to the inflater
  std::uint64_t position_ = 0;  // body bytes inflated
  bool input_failed_ = false;
};

// Whether the name is one or more ASCII digits followed by ".wal": the only
// log frame names a container holds or unpacks.
bool is_safe_wal_frame_name(std::string_view name) noexcept;
bool is_valid_utf8(std::string_view text) noexcept;

// A file name made safe for the temporary names beside it: ASCII letters,
// digits, '+', '-', '_' and '.' are kept, every other byte becomes '_'.
std::string sanitize_for_temp(std::string_view name);

// The process-wide counter that keeps temporary names unique; each call
// answers the next value (from 0).
std::uint64_t next_archive_tmp_counter() noexcept;
// "{pid}.{wall-clock nanoseconds}.{counter}": the unique tail of temporary
// names.
std::string unique_temp_suffix();

// The sanitized file name of `path`, or `fallback` when it has none.
std::string sanitized_file_name(const std::filesystem::path& path, std::string_view fallback);

}  // namespace zelk::wal
