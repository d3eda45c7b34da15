// The snapshot envelope: a 56-byte header, the manifest, and the stored
// body (the columnar body after compression and encryption).
//
// Header, little-endian:
//    0  8  magic "ZIZAVUR1"
//    8  4  header format version, 2
//   12  4  manifest length M
//   16  8  body length B
//   24 32  BLAKE3 of the manifest bytes followed by the body bytes
//   56  M  manifest
//   56+M B body; the file ends there
//
// Manifest fields in order (strings and byte strings as a u64 length and
// the bytes):
//   u32 format_version (2); wal_lsn as a presence byte 0/1 and a u64;
//   u64 node_count; u64 relationship_count;
//   compression: tag 0 none, or tag 1 and a u32 level;
//   encryption: tag 0 none; tag 1 raw key: key id, nonce (length 12);
//               tag 2 password: key id, nonce, salt (length 16), and the
//               u32 memory cost (KiB), time cost and parallelism;
//   u64 body_len (equal to the header's B).
//
// The reader validates the header before it trusts any length, and the
// checksum before it interprets any manifest byte, so a damaged manifest
// reports a checksum mismatch rather than a parse error.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "snapshot/body.hpp"
#include "snapshot/errors.hpp"
#include "snapshot/options.hpp"

namespace zelk::snapshot {

inline constexpr std::array<std::uint8_t, 8> kSnapshotMagic = {'Z', 'I', 'Z', 'A',
                                                              'V', 'U', 'R', '1'};
inline constexpr std::size_t kEnvelopeHeaderBytes = 56;
inline constexpr std::uint32_t kEnvelopeVersion = 2;
inline constexpr std::uint32_t kManifestVersion = 2;
inline constexpr std::size_t kNonceBytes = 12;
inline constexpr std::size_t kSaltBytes = 16;

using SnapshotNonce = std::array<std::uint8_t, kNonceBytes>;
using SnapshotSalt = std::array<std::uint8_t, kSaltBytes>;

struct EncryptionManifest {
  enum class Kind : std::uint8_t { None = 0, RawKey = 1, Password = 2 };

  Kind kind = Kind::None;
  std::string key_id;    // RawKey, Password
  SnapshotNonce nonce{};  // RawKey, Password
  SnapshotSalt salt{};    // Password
  PasswordParams params;  // Password

  friend bool operator==(const EncryptionManifest&, const EncryptionManifest&) = default;
};

struct Manifest {
  std::uint32_t format_version = kManifestVersion;
  std::optional<std::uint64_t> wal_lsn;
  std::uint64_t node_count = 0;
  std::uint64_t relationship_count = 0;
  SnapshotCompression compression;
  EncryptionManifest encryption;
  std::uint64_t body_len = 0;

  friend bool operator==(const Manifest&, const Manifest&) = default;
};

// The manifest's bytes; cannot fail.
std::vector<std::uint8_t> encode_manifest(const Manifest& manifest);

// Header, manifest and body in one new array: "manifest too large" past
// 2^32 - 1 manifest bytes, "snapshot too large to allocate".
CodecResult<std::vector<std::uint8_t>> encode_envelope(std::span<const std::uint8_t> manifest,
                                                       std::span<const std::uint8_t> body);

// The 56 header bytes for a manifest and body of these lengths and this
// checksum (of the manifest bytes followed by the body bytes).
std::vector<std::uint8_t> envelope_header(std::uint64_t manifest_len, std::uint64_t body_len,
                                          const std::array<std::uint8_t, 32>& checksum);

struct EnvelopeView {
  Manifest manifest;
  std::span<const std::uint8_t> body;  // inside the bytes given to the reader
};

// The lengths and checksum of a header (its first 56 bytes given) of
// snapshot bytes `total` long, checked in order: "truncated snapshot
// header", bad magic, unsupported version, "snapshot length overflow",
// "snapshot length mismatch: expected {}, got {}".
struct EnvelopeLengths {
  std::uint64_t manifest_len = 0;
  std::uint64_t body_len = 0;
  std::array<std::uint8_t, 32> checksum{};
};
CodecResult<EnvelopeLengths> check_envelope_header(std::span<const std::uint8_t> header,
                                                   std::uint64_t total);
// The manifest's fields, checked against the header's body length; only
// for bytes whose checksum has been verified.
CodecResult<Manifest> parse_manifest(std::span<const std::uint8_t> manifest_bytes, std::uint64_t body_len);

// Every header, length, checksum and manifest check, in order; the body is
// not copied.
CodecResult<EnvelopeView> decode_envelope_borrowed(std::span<const std::uint8_t> bytes);

// ---- manifest field readers ------------------------------------------------

CodecResult<SnapshotCompression> read_compression(BodyReader& reader);
CodecResult<EncryptionManifest> read_encryption(BodyReader& reader);
// A byte string that must hold exactly N bytes: "invalid {field} length:
// expected N, got {n}" (checked after the bytes were read).
template <std::size_t N>
CodecResult<std::array<std::uint8_t, N>> read_fixed_bytes(BodyReader& reader,
                                                          std::string_view field);
CodecResult<PasswordParams> read_password_params(BodyReader& reader);

}  // namespace zelk::snapshot
