// Compression and encryption of snapshot bodies: the gzip bytes by level,
// members of other writers, every refusal of the decompressor (bombs
// included), the cipher, the password key derivation and its bounds, and
// the choice of the key for an encrypted snapshot.
#include <gtest/gtest.h>
#include <libdeflate.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>

#include "snapshot/codec.hpp"
#include "snapshot/compression.hpp"
#include "snapshot/envelope.hpp"
#include "snapshot/encryption.hpp"
#include "snapshot/snapshot_codec_util.hpp"
#include "sanitized.hpp"

namespace zelk::snapshot {
namespace {

using testing::Bytes;
using testing::bytes_of;
using testing::error_text;
using testing::zero_bomb;

// Takes two digits at a time, so "1f8b" gives 0x1F, 0x8B. An odd last digit is dropped, and a pair
// such as "zz" makes std::stoi throw.
Bytes from_hex(std::string_view hex) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

// Seven and 13 share no factor, so the bytes run through all 13 values (0, 7, 1, 8, 2 and so on)
// before repeating. That short period is what lets level 9 get below a quarter of the size.
Bytes sample_body(std::size_t n = 5000) {
  Bytes out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>((i * 7) % 13);
  return out;
}

// Small Argon2 parameters keep the tests fast.
constexpr PasswordParams kFast{8, 1, 1};

TEST(Gzip, MemberBytesByLevel) {
  const Bytes body = sample_body();
  // Pairs a level with the header's extra-flags byte: 4 marks the fastest setting, 2 the
  // strongest, 0 the levels between. The pairs sit on both sides of each change, 1 to 2 and 8 to
  // 9.
  const std::vector<std::pair<std::uint32_t, std::uint8_t>> extra_flags = {
      {0, 4}, {1, 4}, {2, 0}, {5, 0}, {8, 0}, {9, 2}, {12, 2}};
  for (const auto& [level, xfl] : extra_flags) {
    auto gz = gzip_compress(body, level);
    ASSERT_TRUE(gz) << error_text(gz);
    // Magic bytes, method 8 for deflate, no flags, a zero modification time, the extra flags and
    // 255 for an unknown system. With no time or host in it, the header depends on nothing but the
    // level.
    EXPECT_EQ(Bytes(gz->begin(), gz->begin() + 10), (Bytes{0x1F, 0x8B, 8, 0, 0, 0, 0, 0, xfl, 255}))
        << level;
    const std::size_t n = gz->size();
    EXPECT_EQ(Bytes(gz->end() - 4, gz->end()), (Bytes{0x88, 0x13, 0, 0})) << level;  // 5000
    (void)n;
    auto back = gzip_decompress(*gz);
    ASSERT_TRUE(back) << error_text(back);
    EXPECT_EQ(*back, body) << level;
  }
  // Level 0 stores: the first block is a stored one (block type 00).
  EXPECT_EQ((*gzip_compress(body, 0))[10] & 0x06, 0);
  EXPECT_LT(gzip_compress(body, 9)->size(), body.size() / 4);
  auto empty = gzip_compress({}, 1);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(gzip_decompress(*empty)->empty());
}

// Header flags announce optional fields between the fixed ten bytes and the deflate data, and the
// reader has to step over each one. gzip_compress sets no flags, so its own round trips don't
// reach this path.
TEST(Gzip, ReadsMembersOfOtherWriters) {
  // With a file name; with an extra field, a comment and a header CRC.
  EXPECT_EQ(*gzip_decompress(from_hex("1f8b08080000000002ff736e61702e62696e00cb48cdc9c957c840900080"
                                      "88f9e511000000")),
            bytes_of("hello hello hello"));
  EXPECT_EQ(*gzip_decompress(from_hex("1f8b081600000000000303006162636120636f6d6d656e7400332e4bce"
                                      "cf29cdcd4b2c5248ca4fa90400038d6e940d000000")),
            bytes_of("columnar body"));
}

TEST(Gzip, Refusals) {
  const Bytes good = *gzip_compress(bytes_of("hello snapshot"), 6);
  const auto with = [&](std::size_t at, std::uint8_t value) {
    Bytes b = good;
    b[at] = value;
    return b;
  };
  // Flag 0x08 promises a file name ended by a zero byte, and none follows. Cut to 20 bytes, the
  // input runs out while the name is still open; with all 70000 letters, the bound on a field's
  // length stops the search first.
  Bytes long_name = {0x1F, 0x8B, 8, 0x08, 0, 0, 0, 0, 0, 255};
  long_name.resize(long_name.size() + 70000, 'n');
  Bytes bad_header_crc = from_hex(
      "1f8b081600000000000303006162636120636f6d6d656e7400332e4bcecf29cdcd4b2c5248ca4fa90400038d6e940d000000");
  bad_header_crc[24] ^= 1;
  Bytes wrong_length = good;
  // The low byte of the length goes from 14 to 15 for "hello snapshot", with no carry. The deflate
  // data and its CRC still agree, so the length comparison is what refuses this member.
  wrong_length[wrong_length.size() - 4] += 1;
  // The header is kept intact so that the reader gets as far as the deflate data. The first three
  // bits of 0xFF mark a final block of type 11, which deflate reserves, so inflating fails at
  // once.
  Bytes deflate_garbage = Bytes(good.begin(), good.begin() + 10);
  deflate_garbage.resize(40, 0xFF);
  struct Case {
    const char* what;
    Bytes bytes;
    std::string message;
  };
  // The last eight bytes are the CRC, from size - 8, and the length, from size - 4; a mismatch in
  // either gives the same checksum message. Flag bit 0x20 is reserved by the gzip format, so a
  // reader can't know what it would announce.
  const std::vector<Case> cases = {
      {"empty", {}, "invalid gzip header"},
      {"bad magic", with(1, 0x8C), "invalid gzip header"},
      {"not deflate", with(2, 7), "invalid gzip header"},
      {"reserved flag", with(3, 0x20), "invalid gzip header"},
      {"unterminated name", Bytes(long_name.begin(), long_name.begin() + 20), "invalid gzip header"},
      {"name too long", long_name, "gzip header field too long"},
      {"header CRC", bad_header_crc, "invalid gzip header"},
      {"corrupt deflate", deflate_garbage, "corrupt deflate stream"},
      {"CRC", with(good.size() - 8, good[good.size() - 8] ^ 1),
       "corrupt gzip stream does not have a matching checksum"},
      {"length", wrong_length, "corrupt gzip stream does not have a matching checksum"},
  };
  for (const Case& c : cases) {
    auto r = gzip_decompress(c.bytes);
    EXPECT_EQ(error_text(r), "snapshot I/O error: " + c.message) << c.what;
    if (!r) {
      EXPECT_EQ(r.error().kind(), SnapshotCodecError::Kind::Io);
    }
  }
}

TEST(Gzip, OutputIsBoundedBeforeItIsAllocated) {
  // Ten megabytes of zeros compress to a few kilobytes.
  const Bytes zeros(10 << 20, 0);
  const Bytes bomb = *gzip_compress(zeros, 9);
  // Deflate can't do better than about 1032 to 1, since its longest match, 258 bytes, takes at
  // least two bits. Ten MiB therefore needs some 10160 bytes or more, and 20000 leaves room for a
  // less than ideal encoding.
  ASSERT_LT(bomb.size(), 20000u);
  EXPECT_EQ(gzip_decompress(bomb)->size(), zeros.size());
  auto refused = gzip_decompress(bomb, 1 << 20);
  EXPECT_EQ(error_text(refused),
            "snapshot decode error: gzip stream expands beyond 1048576 bytes, the most this snapshot "
            "body may hold");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), SnapshotCodecError::Kind::Decode) << "a malformed snapshot, not I/O";
  // A member claiming 4 GiB - 1 bytes from a few bytes of input is refused
  // from what deflate can produce, whatever the limit: its length is wrong.
  Bytes liar = *gzip_compress(bytes_of("x"), 1);
  for (std::size_t i = liar.size() - 4; i < liar.size(); ++i) liar[i] = 0xFF;
  EXPECT_EQ(error_text(gzip_decompress(liar)),
            "snapshot I/O error: corrupt gzip stream does not have a matching checksum");
  EXPECT_GE(gzip_output_limit(), std::uint64_t{1} << 20);
}

TEST(Gzip, AZeroBombInflatesExactly) {
  const Bytes bomb = zero_bomb(1000000);
  // Checks the helper's stream at a size that can be compared whole. The address-space test below
  // uses the same helper for 4 GiB, where a faulty stream could be refused for the wrong reason.
  auto inflated = gzip_decompress(bomb);
  ASSERT_TRUE(inflated) << error_text(inflated);
  EXPECT_EQ(*inflated, Bytes(1000000, 0));
}

// In a child: decodes the snapshot with the address space limited to what
// is mapped now plus 1 GiB; exits 0 when it is refused as malformed (the
// error is written to stderr), 1 for another refusal, 2 when it decodes.
[[noreturn]] void decode_under_address_limit(const Bytes& snapshot) {
  if (!testing::limit_address_space(std::uint64_t{1} << 30)) std::_Exit(3);
  auto decoded = decode_snapshot(snapshot, std::nullopt);
  // _Exit skips destructors and exit handlers, which in a forked child belong to the parent's
  // state. The message below still arrives because stderr is unbuffered. Code 3 above means that
  // the limit could not be set.
  if (decoded) std::_Exit(2);
  std::fprintf(stderr, "%s\n", decoded.error().display().c_str());
  std::_Exit(decoded.error().kind() == SnapshotCodecError::Kind::Decode ? 0 : 1);
}

// A snapshot with a valid checksum whose gzip body inflates to 4 GiB is
// refused as malformed under an address-space limit, where its bytes stop
// making sense (its first four), rather than failing as an I/O error.
TEST(Gzip, ASnapshotBombIsRefusedUnderAnAddressSpaceLimit) {
  if (zelk::build_info::kAddressSanitized) {
    GTEST_SKIP() << "an address-space limit leaves no room for the sanitizer's shadow memory";
  }
  // gzip stores the length modulo 2^32, where 4 GiB reads as 0. The trailer thus gives no warning
  // of the size, unlike the false length of 4 GiB - 1 tested earlier.
  const Bytes bomb = zero_bomb(std::uint64_t{4} << 30);
  Manifest manifest;
  manifest.node_count = 1;
  manifest.compression = SnapshotCompression::gzip(9);
  manifest.body_len = bomb.size();
  const Bytes snapshot = encode_envelope(encode_manifest(manifest), bomb).value();
  // The child is forked here (no thread runs in this test program), so the
  // 4 GiB bomb is built once.
  GTEST_FLAG_SET(death_test_style, "fast");
  // The exit code and the text on stderr both have to match. Version 0 comes from the first four
  // inflated bytes, all zero, being read as the format version.
  EXPECT_EXIT(decode_under_address_limit(snapshot), ::testing::ExitedWithCode(0),
              "snapshot decode error: unsupported snapshot body format version 0");
}

SnapshotKey key_of(std::uint8_t seed) {
  SnapshotKey k;
  for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(seed + i);
  return k;
}

TEST(Encryption, CipherRoundTripAndTampering) {
  const Bytes body = sample_body(100);
  const SnapshotNonce nonce = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  auto sealed = encrypt_body(body, key_of(1), nonce);
  ASSERT_TRUE(sealed);
  EXPECT_EQ(sealed->size(), body.size() + 16);
  EXPECT_EQ(*decrypt_body(*sealed, key_of(1), nonce), body);
  // A wrong key, a wrong nonce and changed bytes all give one message, so the error doesn't tell
  // which of them it was.
  EXPECT_EQ(error_text(decrypt_body(*sealed, key_of(2), nonce)), "snapshot decryption failed");
  SnapshotNonce other_nonce = nonce;
  other_nonce[0] ^= 1;
  EXPECT_EQ(error_text(decrypt_body(*sealed, key_of(1), other_nonce)), "snapshot decryption failed");
  // The 100-byte body is sealed as 100 bytes of ciphertext and a 16-byte tag, so these are
  // positions 0, 99, 100 and 115: the first and last byte of each part.
  for (std::size_t at : {std::size_t{0}, body.size() - 1, body.size(), sealed->size() - 1}) {
    Bytes tampered = *sealed;
    tampered[at] ^= 0x10;
    EXPECT_EQ(error_text(decrypt_body(tampered, key_of(1), nonce)), "snapshot decryption failed") << at;
  }
  // Fifteen bytes can't even hold the tag, so the length has to be checked before the tag is split
  // off; an unsigned size - 16 would wrap around.
  EXPECT_EQ(error_text(decrypt_body(Bytes(15, 0), key_of(1), nonce)), "snapshot decryption failed");
  auto empty = encrypt_body({}, key_of(1), nonce);
  ASSERT_EQ(empty->size(), 16u);
  auto opened = decrypt_body(*empty, key_of(1), nonce);
  ASSERT_TRUE(opened);
  EXPECT_TRUE(opened->empty());
}

TEST(Encryption, FreshNonceAndSaltEveryTime) {
  const Bytes body = sample_body(64);
  for (const auto& credentials : {SnapshotCredentials::raw_key("k", key_of(3)),
                                  SnapshotCredentials::with_password("k", "secret", kFast)}) {
    auto a = encrypt_snapshot_body(body, credentials);
    auto b = encrypt_snapshot_body(body, credentials);
    ASSERT_TRUE(a && b);
    // Body and credentials are equal in both calls, and encrypting with a fixed key and nonce is
    // repeatable, so different output needs a new nonce each time. For a password, a new salt also
    // changes the key.
    EXPECT_NE(a->body, b->body);
    EXPECT_NE(a->manifest.nonce, b->manifest.nonce);
    EXPECT_EQ(a->manifest.key_id, "k");
    if (credentials.kind == SnapshotCredentials::Kind::Password) {
      EXPECT_NE(a->manifest.salt, b->manifest.salt);
      EXPECT_EQ(a->manifest.params, kFast);
    }
    EXPECT_EQ(*decrypt_snapshot_body(a->body, a->manifest, credentials), body);
    EXPECT_EQ(*decrypt_snapshot_body(b->body, b->manifest, credentials), body);
  }
  auto clear = encrypt_snapshot_body(body, std::nullopt);
  ASSERT_TRUE(clear);
  EXPECT_EQ(clear->body, body);
  EXPECT_EQ(clear->manifest, EncryptionManifest{});
}

TEST(Encryption, KeyChoice) {
  const Bytes body = sample_body(32);
  const auto raw = SnapshotCredentials::raw_key("default", key_of(7));
  const auto password = SnapshotCredentials::with_password("default", "pw", kFast);
  const EncryptedBody raw_sealed = *encrypt_snapshot_body(body, raw);
  const EncryptedBody password_sealed = *encrypt_snapshot_body(body, password);
  const std::string missing_key =
      "snapshot is encrypted with key id `default`, but no matching key was supplied";
  const std::string missing_password =
      "snapshot is password-encrypted with key id `default`, but no matching password was supplied";
  struct Case {
    const char* what;
    const EncryptedBody* sealed;
    std::optional<SnapshotCredentials> credentials;
    std::string message;
  };
  // Key id and kind of credential are compared first, with letter case; a mismatch gives the
  // missing-key or missing-password text. The cipher is tried when both match, so a wrong key or
  // password under the right id ends as a failed decryption.
  const std::vector<Case> cases = {
      {"raw key, no credentials", &raw_sealed, std::nullopt, missing_key},
      {"raw key, a password of the same id", &raw_sealed,
       SnapshotCredentials::with_password("default", "pw", kFast), missing_key},
      {"raw key, another letter case", &raw_sealed, SnapshotCredentials::raw_key("Default", key_of(7)),
       missing_key},
      {"raw key, another key", &raw_sealed, SnapshotCredentials::raw_key("default", key_of(8)),
       "snapshot decryption failed"},
      {"raw key", &raw_sealed, raw, "ok"},
      {"password, no credentials", &password_sealed, std::nullopt, missing_password},
      {"password, a raw key", &password_sealed, raw, missing_password},
      {"password, another id", &password_sealed, SnapshotCredentials::with_password("other", "pw", kFast),
       "snapshot is password-encrypted with key id `default`, but no matching password was supplied"},
      {"wrong password", &password_sealed, SnapshotCredentials::with_password("default", "PW", kFast),
       "snapshot decryption failed"},
      // The manifest's parameters are used, not the credential's.
      {"password", &password_sealed, SnapshotCredentials::with_password("default", "pw", {19456, 2, 1}),
       "ok"},
  };
  for (const Case& c : cases) {
    auto opened = decrypt_snapshot_body(c.sealed->body, c.sealed->manifest, c.credentials);
    EXPECT_EQ(error_text(opened), c.message) << c.what;
    if (opened) {
      EXPECT_EQ(*opened, body) << c.what;
    }
  }
}

TEST(Encryption, PasswordParametersAreCheckedBeforeAnyWork) {
  const SnapshotSalt salt{};
  struct Case {
    PasswordParams params;
    std::size_t password_len;
    std::string message;
  };
  // Argon2 needs at least 8 KiB per lane, so 7 is too small for one lane and 15 for two. It allows
  // up to 2^24 - 1 lanes, which 1 << 24 just passes; that row's memory is also over the 2097152
  // KiB limit, so its message shows that the thread check comes first. In the last row 65 lanes
  // need 520 KiB, which 1024 covers, leaving parallelism as the one fault.
  const std::vector<Case> cases = {
      {{7, 1, 1}, 1, "memory cost is too small"},
      {{15, 1, 2}, 1, "memory cost is too small"},
      {{8, 0, 1}, 1, "time cost is too small"},
      {{8, 1, 0}, 1, "not enough threads"},
      {{0xFFFFFFFF, 1, 1u << 24}, 1, "too many threads"},
      {{kMaxPasswordMemoryKib + 1, 1, 1}, 1, "memory cost exceeds the limit of 2097152 KiB"},
      {{8, kMaxPasswordTimeCost + 1, 1}, 1, "time cost exceeds the limit of 16"},
      {{1024, 1, kMaxPasswordParallelism + 1}, 1, "parallelism exceeds the limit of 64"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_text(derive_password_key(std::string(c.password_len, 'p'), salt, c.params)),
              "snapshot password key derivation failed: " + c.message);
  }
  // A manifest asking for too little memory fails before decryption.
  EncryptionManifest manifest;
  manifest.kind = EncryptionManifest::Kind::Password;
  manifest.key_id = "default";
  manifest.params = {4, 1, 1};
  // The 40 zero bytes are long enough to hold a tag but were never sealed; had the cipher run, the
  // text would be that of a failed decryption.
  EXPECT_EQ(error_text(decrypt_snapshot_body(Bytes(40, 0), manifest,
                                             SnapshotCredentials::with_password("default", "pw"))),
            "snapshot password key derivation failed: memory cost is too small");
  // A manifest asking for more than a save would ever write is refused at
  // once, before anything is allocated.
  manifest.params = {0xFFFFFFFF, 0xFFFFFFFF, 1};
  EXPECT_EQ(error_text(decrypt_snapshot_body(Bytes(40, 0), manifest,
                                             SnapshotCredentials::with_password("default", "pw"))),
            "snapshot password key derivation failed: memory cost exceeds the limit of 2097152 KiB");
}

TEST(Encryption, DerivedKeysDependOnEveryInput) {
  const SnapshotSalt salt = {1, 2, 3};
  SnapshotSalt other_salt = salt;
  other_salt[15] = 1;
  const SnapshotKey key = *derive_password_key("pw", salt, kFast);
  EXPECT_EQ(*derive_password_key("pw", salt, kFast), key);
  EXPECT_NE(*derive_password_key("pw", other_salt, kFast), key);
  EXPECT_NE(*derive_password_key("pW", salt, kFast), key);
  EXPECT_NE(*derive_password_key("pw", salt, {16, 1, 1}), key);
  // Compared with {16, 1, 1} and not with key, so that parallelism alone differs. Sixteen KiB is
  // the least that two lanes accept.
  EXPECT_NE(*derive_password_key("pw", salt, {16, 1, 2}), *derive_password_key("pw", salt, {16, 1, 1}));
  EXPECT_NE(*derive_password_key("pw", salt, {8, 2, 1}), key);
}

}  // namespace
}  // namespace zelk::snapshot
