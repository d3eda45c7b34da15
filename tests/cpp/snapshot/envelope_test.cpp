// The envelope: header and manifest bytes, and every check of the reader in
// its order.
#include <gtest/gtest.h>

#include "snapshot/envelope.hpp"
#include "snapshot/snapshot_codec_util.hpp"
#include "util/blake3.hpp"

namespace zelk::snapshot {
namespace {

using testing::ByteBuilder;
using testing::Bytes;
using testing::error_text;

// Takes the manifest as ready bytes, so a malformed one can still be framed with matching lengths
// and a correct checksum.
Bytes envelope(const Bytes& manifest, const Bytes& body) {
  auto bytes = encode_envelope(manifest, body);
  EXPECT_TRUE(bytes);
  return *bytes;
}

// Leaves wal_lsn, compression and encryption at their defaults. body_len has to equal the size of
// the body framed with it, or decoding refuses the envelope.
Manifest plain_manifest(std::uint64_t body_len) {
  Manifest m;
  m.node_count = 3;
  m.relationship_count = 4;
  m.body_len = body_len;
  return m;
}

TEST(Envelope, HeaderAndPlainManifestBytes) {
  const Bytes body = {1, 2, 3};
  const Bytes manifest = encode_manifest(plain_manifest(body.size()));
  // 4 for the version, 1 for the absent wal_lsn, 8 + 8 for the counts, 1 + 1 for the compression
  // and encryption tags, 8 for the body length: 31.
  EXPECT_EQ(manifest.size(), 31u);
  EXPECT_EQ(manifest, ByteBuilder().u32(2).u8(0).u64(3).u64(4).u8(0).u8(0).u64(3).take());

  const Bytes bytes = envelope(manifest, body);
  // The digest covers the manifest followed by the body, in that order, and leaves out the header.
  util::Blake3Hasher hasher;
  hasher.update(manifest);
  hasher.update(body);
  const util::Blake3Digest digest = hasher.finalize();
  ByteBuilder header;
  // The header is 56 bytes: 8 of magic, 4 of version, 4 of manifest length, 8 of body length and
  // 32 of digest.
  header.raw("ZIZAVUR1").u32(2).u32(31).u64(3);
  for (std::uint8_t b : digest) header.u8(b);
  const Bytes expected = header.raw(manifest).raw(body).take();
  EXPECT_EQ(bytes, expected);

  // The body in the result points into these bytes, so they must outlive the view.
  auto view = decode_envelope_borrowed(bytes);
  ASSERT_TRUE(view) << error_text(view);
  EXPECT_EQ(view->manifest, plain_manifest(3));
  EXPECT_EQ(view->body.data(), bytes.data() + 56 + 31);  // a view, not a copy
  EXPECT_EQ(view->body.size(), 3u);
}

TEST(Envelope, EveryManifestVariantRoundTrips) {
  Manifest gzip = plain_manifest(0);
  gzip.wal_lsn = 77;
  gzip.compression = SnapshotCompression::gzip(12);
  Manifest raw = plain_manifest(0);
  raw.encryption.kind = EncryptionManifest::Kind::RawKey;
  // The non-ASCII letter makes sure that the reader's UTF-8 check lets multi-byte characters
  // through.
  raw.encryption.key_id = "prod-é";
  raw.encryption.nonce = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  // Copied from the raw-key manifest, so key id and nonce carry over and only the kind, salt and
  // parameters are new.
  Manifest password = raw;
  password.encryption.kind = EncryptionManifest::Kind::Password;
  password.encryption.salt = {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 1};
  password.encryption.params = {64, 3, 2};
  for (const Manifest& m : {gzip, raw, password}) {
    // The envelope is a temporary that is gone after this statement, so only the manifest is
    // looked at afterwards, not the body view.
    auto view = decode_envelope_borrowed(envelope(encode_manifest(m), {}));
    ASSERT_TRUE(view) << error_text(view);
    EXPECT_EQ(view->manifest, m);
  }
  // A round trip alone would miss a change made to writer and reader alike, so the longest variant
  // is also pinned byte by byte. Nonce and salt carry a length prefix although their sizes are
  // fixed at 12 and 16.
  EXPECT_EQ(encode_manifest(password),
            ByteBuilder()
                .u32(2).u8(0).u64(3).u64(4).u8(0)
                .u8(2).str("prod-é")
                .u64(12).raw(Bytes(raw.encryption.nonce.begin(), raw.encryption.nonce.end()))
                .u64(16).raw(Bytes(password.encryption.salt.begin(), password.encryption.salt.end()))
                .u32(64).u32(3).u32(2)
                .u64(0)
                .take());
}

TEST(Envelope, HeaderChecksInOrder) {
  // 56 header bytes, 31 of manifest and 4 of body make 91 in total.
  const Bytes good = envelope(encode_manifest(plain_manifest(4)), {5, 6, 7, 8});
  struct Case {
    const char* what;
    Bytes bytes;
    std::string message;
  };
  const auto with = [&](std::size_t at, std::uint8_t value) {
    Bytes b = good;
    b[at] = value;
    return b;
  };
  Bytes longer = good;
  longer.push_back(0);
  Bytes huge = good;
  // Bytes 16 to 23 hold the body length. All ones is the largest u64, so adding the header and
  // manifest sizes overflows.
  for (int i = 16; i < 24; ++i) huge[i] = 0xFF;
  // The 55 bytes are one short of a header and also lack the magic, yet the error is truncation,
  // so size is checked first. Flipping the lowest bit of the body length turns 4 into 5, hence 92
  // expected against 91 present. Byte 30 lies inside the digest, which fills bytes 24 to 55.
  const std::vector<Case> cases = {
      {"55 bytes without the magic", Bytes(55, 'x'), "snapshot decode error: truncated snapshot header"},
      {"bad magic", with(0, 'X'), "snapshot has bad magic"},
      {"header version 3", with(8, 3), "unsupported snapshot format version: 3"},
      {"length overflow", huge, "snapshot decode error: snapshot length overflow"},
      {"one extra byte", longer,
       "snapshot decode error: snapshot length mismatch: expected " + std::to_string(good.size()) +
           ", got " + std::to_string(good.size() + 1)},
      {"flipped bit in the header's body length", with(16, good[16] ^ 1),
       "snapshot decode error: snapshot length mismatch: expected " + std::to_string(good.size() + 1) +
           ", got " + std::to_string(good.size())},
      {"flipped bit in the checksum", with(30, good[30] ^ 0x40), "snapshot checksum mismatch"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_text(decode_envelope_borrowed(c.bytes)), c.message) << c.what;

  // Any flipped bit in the manifest or body is a checksum mismatch, never a
  // parse error.
  for (std::size_t at = 56; at < good.size(); ++at) {
    for (int bit = 0; bit < 8; bit += 3) {
      Bytes b = good;
      b[at] ^= static_cast<std::uint8_t>(1 << bit);
      EXPECT_EQ(error_text(decode_envelope_borrowed(b)), "snapshot checksum mismatch") << at;
    }
  }
}

TEST(Envelope, ManifestChecksInOrder) {
  // Manifests written by hand, framed with a correct checksum.
  const auto head = [] { return ByteBuilder().u32(2).u8(0).u64(0).u64(0); };
  const Bytes nonce13(13, 1);
  struct Case {
    const char* what;
    Bytes manifest;
    std::string message;
  };
  // Several manifests stop right at the bad field, so it must be refused before anything later is
  // read. A nonce length of 13 gives a length error when 13 bytes follow but truncation when only
  // 5 do, so the bounds check comes first.
  const std::vector<Case> cases = {
      {"wal_lsn presence 2", ByteBuilder().u32(2).u8(2).u64(0).u64(0).u8(0).u8(0).u64(0).take(),
       "snapshot decode error: invalid wal_lsn presence tag 2"},
      {"compression tag", head().u8(2).take(), "snapshot decode error: invalid compression tag 2"},
      {"encryption tag", head().u8(0).u8(3).take(), "snapshot decode error: invalid encryption tag 3"},
      {"nonce of 13", head().u8(0).u8(1).str("k").u64(13).raw(nonce13).u64(0).take(),
       "snapshot decode error: invalid nonce length: expected 12, got 13"},
      {"nonce length past the end", head().u8(0).u8(1).str("k").u64(13).raw(Bytes(5, 0)).take(),
       "snapshot decode error: truncated snapshot body"},
      {"salt of 15", head().u8(0).u8(2).str("k").u64(12).raw(Bytes(12, 0)).u64(15).raw(Bytes(15, 0)).take(),
       "snapshot decode error: invalid salt length: expected 16, got 15"},
      {"key id not UTF-8", head().u8(0).u8(1).u64(1).u8(0xFF).take(),
       "snapshot decode error: invalid UTF-8 string: invalid leading byte at byte offset 0"},
      {"cut", head().u8(0).take(), "snapshot decode error: truncated snapshot body"},
      {"spare byte", head().u8(0).u8(0).u64(0).u8(0).take(),
       "snapshot decode error: trailing bytes in snapshot body: 1"},
      {"body length", head().u8(0).u8(0).u64(5).take(),
       "snapshot decode error: snapshot manifest body length mismatch: manifest says 5, header says 0"},
      // Checked after the body-length agreement.
      {"format version 1", ByteBuilder().u32(1).u8(0).u64(0).u64(0).u8(0).u8(0).u64(0).take(),
       "unsupported snapshot format version: 1"},
      {"format version 1 and a bad body length", ByteBuilder().u32(1).u8(0).u64(0).u64(0).u8(0).u8(0).u64(1).take(),
       "snapshot decode error: snapshot manifest body length mismatch: manifest says 1, header says 0"},
  };
  for (const Case& c : cases) {
    // The body is empty, so the header says 0, and the checksum matches, which lets decoding get
    // as far as the manifest.
    EXPECT_EQ(error_text(decode_envelope_borrowed(envelope(c.manifest, {}))), c.message) << c.what;
  }
}

}  // namespace
}  // namespace zelk::snapshot
