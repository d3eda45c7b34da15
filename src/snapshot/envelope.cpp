// The snapshot envelope: writing the header and manifest, and reading them
// back with every check in its fixed order.
#include "snapshot/envelope.hpp"

#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

#include "util/blake3.hpp"

namespace zelk::snapshot {

namespace {

SnapshotCodecError decode_error(std::string message) {
  return SnapshotCodecError::decode(std::move(message));
}

// Reads little-endian whatever the machine's byte order, and needs no alignment: 01 02 00 00 gives
// 513. The casts come before the shifts because a promoted int shifted by 24 could run into its
// sign bit. The caller guarantees 4 readable bytes.
std::uint32_t load_u32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// The low half comes first, so 8 readable bytes are needed.
std::uint64_t load_u64(const std::uint8_t* p) {
  return static_cast<std::uint64_t>(load_u32(p)) | static_cast<std::uint64_t>(load_u32(p + 4)) << 32;
}

// One digest over the manifest followed directly by the body. Writer and reader must feed them in
// this order. The header cannot be included, as it carries the digest itself.
util::Blake3Digest checksum(std::span<const std::uint8_t> manifest,
                            std::span<const std::uint8_t> body) {
  util::Blake3Hasher hasher;
  hasher.update(manifest);
  hasher.update(body);
  return hasher.finalize();
}

}  // namespace

// The field order is the stored format and has to match parse_manifest step by step; there are no
// field names or offsets to recover from a difference. Optional parts follow a tag byte that says
// whether they are there. With no LSN, compression or encryption the result is 4 + 1 + 8 + 8 + 1 +
// 1 + 8 = 31 bytes.
std::vector<std::uint8_t> encode_manifest(const Manifest& manifest) {
  std::vector<std::uint8_t> out;
  write_u32(out, manifest.format_version);
  if (manifest.wal_lsn) {
    write_u8(out, 1);
    write_u64(out, *manifest.wal_lsn);
  } else {
    write_u8(out, 0);
  }
  write_u64(out, manifest.node_count);
  write_u64(out, manifest.relationship_count);
  write_u8(out, static_cast<std::uint8_t>(manifest.compression.kind));
  // The level is written only for gzip; read_compression reads it only after that tag.
  if (manifest.compression.kind == SnapshotCompression::Kind::Gzip) {
    write_u32(out, manifest.compression.level);
  }
  const EncryptionManifest& e = manifest.encryption;
  write_u8(out, static_cast<std::uint8_t>(e.kind));
  if (e.kind != EncryptionManifest::Kind::None) {
    // Key id, nonce and salt go through write_bytes and are read back with their length, which
    // read_fixed_bytes checks for the nonce and salt.
    write_bytes(out, std::string_view(e.key_id));
    write_bytes(out, std::span<const std::uint8_t>(e.nonce));
  }
  if (e.kind == EncryptionManifest::Kind::Password) {
    write_bytes(out, std::span<const std::uint8_t>(e.salt));
    // Same order as the field list in read_password_params; swapping two would go unnoticed when
    // parsing, as they are all 32-bit numbers.
    write_u32(out, e.params.memory_cost_kib);
    write_u32(out, e.params.time_cost);
    write_u32(out, e.params.parallelism);
  }
  write_u64(out, manifest.body_len);
  return out;
}

// Lays out the magic at offset 0, version at 8, manifest length at 12, body length at 16 and
// checksum at 24, 56 bytes in all. check_envelope_header reads from these fixed offsets.
std::vector<std::uint8_t> envelope_header(std::uint64_t manifest_len, std::uint64_t body_len,
                                          const std::array<std::uint8_t, 32>& checksum) {
  std::vector<std::uint8_t> out;
  out.reserve(kEnvelopeHeaderBytes);
  out.insert(out.end(), kSnapshotMagic.begin(), kSnapshotMagic.end());
  write_u32(out, kEnvelopeVersion);
  // The caller must make sure that the manifest length fits 32 bits; encode_envelope checks it
  // before calling.
  write_u32(out, static_cast<std::uint32_t>(manifest_len));
  write_u64(out, body_len);
  out.insert(out.end(), checksum.begin(), checksum.end());
  return out;
}

// Builds the whole envelope in one new buffer, so manifest and body are copied and the inputs stay
// as they were. The body is taken as it will be stored, and the checksum covers those bytes.
CodecResult<std::vector<std::uint8_t>> encode_envelope(std::span<const std::uint8_t> manifest,
                                                       std::span<const std::uint8_t> body) {
  if (manifest.size() > std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected(SnapshotCodecError::encode("manifest too large"));
  }
  const util::Blake3Digest digest = checksum(manifest, body);
  std::vector<std::uint8_t> out;
  try {
    // Reserving the full size up front confines allocation failure for the big buffer to this try
    // block; the inserts below then never reallocate.
    out.reserve(kEnvelopeHeaderBytes + manifest.size() + body.size());
  } catch (const std::bad_alloc&) {
    return std::unexpected(SnapshotCodecError::encode("snapshot too large to allocate"));
  } catch (const std::length_error&) {
    // Thrown by reserve when the size is beyond what a vector can hold, as opposed to memory
    // running out.
    return std::unexpected(SnapshotCodecError::encode("snapshot too large to allocate"));
  }
  const std::vector<std::uint8_t> header = envelope_header(manifest.size(), body.size(), digest);
  out.insert(out.end(), header.begin(), header.end());
  out.insert(out.end(), manifest.begin(), manifest.end());
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// Reads the tag and, for gzip, the level behind it. The level is returned as stored, without a
// range check.
CodecResult<SnapshotCompression> read_compression(BodyReader& reader) {
  auto tag = reader.read_u8();
  if (!tag) return std::unexpected(tag.error());
  if (*tag == 0) return SnapshotCompression::none();
  if (*tag == 1) {
    auto level = reader.read_u32();
    if (!level) return std::unexpected(level.error());
    return SnapshotCompression::gzip(*level);
  }
  return std::unexpected(decode_error("invalid compression tag " + std::to_string(*tag)));
}

// Reads a length-prefixed field whose length must be exactly N. The name is used only in the error
// text, as in "invalid nonce length: expected 12, got 8" for an N of 12.
template <std::size_t N>
CodecResult<std::array<std::uint8_t, N>> read_fixed_bytes(BodyReader& reader,
                                                          std::string_view field) {
  auto bytes = reader.read_bytes();
  if (!bytes) return std::unexpected(bytes.error());
  // Has to come before the copy, which takes N bytes without looking at the source's size.
  if (bytes->size() != N) {
    return std::unexpected(decode_error("invalid " + std::string(field) + " length: expected " +
                                        std::to_string(N) + ", got " +
                                        std::to_string(bytes->size())));
  }
  std::array<std::uint8_t, N> out;
  std::memcpy(out.data(), bytes->data(), N);
  return out;
}

// The template's body is in this source file, so other source files can link only to the sizes
// instantiated here. Use with another length from elsewhere needs its own line.
template CodecResult<SnapshotNonce> read_fixed_bytes<kNonceBytes>(BodyReader&, std::string_view);
template CodecResult<SnapshotSalt> read_fixed_bytes<kSaltBytes>(BodyReader&, std::string_view);

// Takes the three numbers as they are; derive_password_key checks their ranges before using them.
CodecResult<PasswordParams> read_password_params(BodyReader& reader) {
  PasswordParams out;
  for (std::uint32_t* field : {&out.memory_cost_kib, &out.time_cost, &out.parallelism}) {
    auto v = reader.read_u32();
    if (!v) return std::unexpected(v.error());
    *field = *v;
  }
  return out;
}

CodecResult<EncryptionManifest> read_encryption(BodyReader& reader) {
  auto tag = reader.read_u8();
  if (!tag) return std::unexpected(tag.error());
  EncryptionManifest out;
  // The default manifest stands for no encryption, and nothing more is stored after this tag.
  if (*tag == 0) return out;
  // Must precede the cast below, so that only tags 1 and 2 become a kind.
  if (*tag > 2) return std::unexpected(decode_error("invalid encryption tag " + std::to_string(*tag)));
  out.kind = static_cast<EncryptionManifest::Kind>(*tag);
  auto key_id = reader.read_string();
  if (!key_id) return std::unexpected(key_id.error());
  out.key_id = std::move(*key_id);
  auto nonce = read_fixed_bytes<kNonceBytes>(reader, "nonce");
  if (!nonce) return std::unexpected(nonce.error());
  out.nonce = *nonce;
  // Salt and parameters are stored only for passwords, so reading them for a raw key would consume
  // the body length that follows.
  if (out.kind == EncryptionManifest::Kind::Password) {
    auto salt = read_fixed_bytes<kSaltBytes>(reader, "salt");
    if (!salt) return std::unexpected(salt.error());
    out.salt = *salt;
    auto params = read_password_params(reader);
    if (!params) return std::unexpected(params.error());
    out.params = *params;
  }
  return out;
}

// Needs only the header bytes and the total size, so it can run before the rest is at hand. Once
// it succeeds, header, manifest and body fill `total` exactly, which decode_envelope_borrowed
// relies on for its slicing.
CodecResult<EnvelopeLengths> check_envelope_header(std::span<const std::uint8_t> header,
                                                   std::uint64_t total) {
  if (total < kEnvelopeHeaderBytes || header.size() < kEnvelopeHeaderBytes) {
    return std::unexpected(decode_error("truncated snapshot header"));
  }
  // Magic and version are judged before the lengths, so foreign data is reported as such and not
  // as a length mismatch.
  if (std::memcmp(header.data(), kSnapshotMagic.data(), kSnapshotMagic.size()) != 0) {
    return std::unexpected(SnapshotCodecError::bad_magic());
  }
  const std::uint32_t version = load_u32(header.data() + 8);
  if (version != kEnvelopeVersion) return std::unexpected(SnapshotCodecError::unsupported_version(version));
  EnvelopeLengths out;
  out.manifest_len = load_u32(header.data() + 12);
  out.body_len = load_u64(header.data() + 16);
  // Cannot overflow: the manifest length comes from a 32-bit field. Only adding the 64-bit body
  // length can.
  std::uint64_t expected = kEnvelopeHeaderBytes + out.manifest_len;
  // Without this check a body length of 2^64 - 1 with a 31-byte manifest would wrap to 86 and
  // match an input of 86 bytes. For an ordinary body of 100 bytes the sum is 56 + 31 + 100 = 187.
  if (__builtin_add_overflow(expected, out.body_len, &expected)) {
    return std::unexpected(decode_error("snapshot length overflow"));
  }
  if (expected != total) {
    return std::unexpected(decode_error("snapshot length mismatch: expected " +
                                        std::to_string(expected) + ", got " + std::to_string(total)));
  }
  std::memcpy(out.checksum.data(), header.data() + 24, out.checksum.size());
  return out;
}

// Reads the fields in the order encode_manifest writes them and stops at the first that fails.
// `body_len` is the length from the envelope header, which the manifest has to repeat.
CodecResult<Manifest> parse_manifest(std::span<const std::uint8_t> manifest_bytes, std::uint64_t body_len) {
  BodyReader reader(manifest_bytes);
  Manifest manifest;
  auto format = reader.read_u32();
  if (!format) return std::unexpected(format.error());
  manifest.format_version = *format;
  auto presence = reader.read_u8();
  if (!presence) return std::unexpected(presence.error());
  if (*presence == 1) {
    auto lsn = reader.read_u64();
    if (!lsn) return std::unexpected(lsn.error());
    manifest.wal_lsn = *lsn;
  } else if (*presence != 0) {
    // Only 0 and 1 are accepted, so each manifest has one valid encoding of a missing LSN.
    return std::unexpected(decode_error("invalid wal_lsn presence tag " + std::to_string(*presence)));
  }
  auto nodes = reader.read_u64();
  if (!nodes) return std::unexpected(nodes.error());
  manifest.node_count = *nodes;
  auto rels = reader.read_u64();
  if (!rels) return std::unexpected(rels.error());
  manifest.relationship_count = *rels;
  auto compression = read_compression(reader);
  if (!compression) return std::unexpected(compression.error());
  manifest.compression = *compression;
  auto encryption = read_encryption(reader);
  if (!encryption) return std::unexpected(encryption.error());
  manifest.encryption = std::move(*encryption);
  auto stated = reader.read_u64();
  if (!stated) return std::unexpected(stated.error());
  manifest.body_len = *stated;
  // Ends the reading before the values are compared, so an error from the reader takes precedence
  // over the two checks below.
  if (auto ok = reader.finish(); !ok) return std::unexpected(ok.error());
  if (manifest.body_len != body_len) {
    return std::unexpected(decode_error("snapshot manifest body length mismatch: manifest says " +
                                        std::to_string(manifest.body_len) + ", header says " +
                                        std::to_string(body_len)));
  }
  // Checked last: a manifest with another version number is still read in this layout, and an
  // error in its fields is reported before the version.
  if (manifest.format_version != kManifestVersion) {
    return std::unexpected(SnapshotCodecError::unsupported_version(manifest.format_version));
  }
  return manifest;
}

// Copies no body bytes: the returned view's body points into `bytes`, which must stay alive and
// unchanged while the view is used. The body is still in its stored form, compressed or encrypted
// as the manifest says.
CodecResult<EnvelopeView> decode_envelope_borrowed(std::span<const std::uint8_t> bytes) {
  auto lengths = check_envelope_header(bytes, bytes.size());
  if (!lengths) return std::unexpected(lengths.error());
  // Both slices are within bounds because the header check has matched the lengths against the
  // input's size.
  const std::span<const std::uint8_t> manifest_bytes =
      bytes.subspan(kEnvelopeHeaderBytes, static_cast<std::size_t>(lengths->manifest_len));
  const std::span<const std::uint8_t> body = bytes.subspan(kEnvelopeHeaderBytes + lengths->manifest_len);
  // Verified before parsing, so a damaged manifest is reported as a checksum mismatch and not as
  // some misleading field error.
  if (checksum(manifest_bytes, body) != lengths->checksum) {
    return std::unexpected(SnapshotCodecError::checksum_mismatch());
  }
  auto manifest = parse_manifest(manifest_bytes, lengths->body_len);
  if (!manifest) return std::unexpected(manifest.error());
  return EnvelopeView{std::move(*manifest), body};
}

}  // namespace zelk::snapshot
