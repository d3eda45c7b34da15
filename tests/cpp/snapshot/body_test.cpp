// Body primitives: the bounds-checked reader and its messages, the writers,
// the string dictionary coding, and the error type's renderings.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "snapshot/body.hpp"
#include "snapshot/snapshot_codec_util.hpp"

namespace zelk::snapshot {
namespace {

using testing::ByteBuilder;
using testing::Bytes;
using testing::error_text;

// One reader position moves through the bytes, so the reads have to come in the order the builder
// wrote the values. The values sit at the edges of what each type can hold: a u64 and a u32 with
// all bits set, an empty string, and characters of two, three and four UTF-8 bytes.
TEST(BodyReader, VectorsRoundTripAndBoundsAreChecked) {
  const Bytes bytes = ByteBuilder()
                          .u64s({1, 2, ~0ull})
                          .u32s({7, 0xFFFFFFFF})
                          .strs({"", "a", "é€𝄞"})
                          .str("raw")
                          .u32(9)
                          .take();
  BodyReader r(bytes);
  EXPECT_EQ(*r.read_u64_vec(), (std::vector<std::uint64_t>{1, 2, ~0ull}));
  EXPECT_EQ(*r.read_u32_vec(), (std::vector<std::uint32_t>{7, 0xFFFFFFFF}));
  EXPECT_EQ(*r.read_string_vec(), (std::vector<std::string>{"", "a", "é€𝄞"}));
  // The length prefix is consumed but not counted, so "raw" gives 3.
  EXPECT_EQ(r.read_bytes()->size(), 3u);
  EXPECT_EQ(*r.read_u32(), 9u);
  // finish succeeds only with no byte left over. The reader can still be asked for more
  // afterwards, and a read at the end answers with an error instead of touching memory past it.
  EXPECT_TRUE(r.finish());
  EXPECT_EQ(error_text(r.read_u32()), "snapshot decode error: truncated snapshot body");
}

// Each case pairs hand-built bytes with the one read that must refuse them. Messages are compared
// whole, so a change of wording in the reader has to be made here too.
TEST(BodyReader, RefusalsNameTheirFault) {
  struct Case {
    const char* what;
    Bytes bytes;
    std::function<std::string(BodyReader&)> read;
    std::string message;
  };
  const auto u64s = [](BodyReader& r) { return error_text(r.read_u64_vec()); };
  // The first two cases show the two stages of the check. A count of 9 with 8 bytes left is
  // refused at once, as 9 > 8. A count of 2 with 8 bytes left passes that test, and the second
  // item then runs past the end, which gives the truncation message instead.
  const std::vector<Case> cases = {
      // The count is compared with the remaining bytes, not with count * 8.
      {"count above remaining", ByteBuilder().u64(9).u64(0).take(), u64s,
       "snapshot decode error: u64 value count 9 exceeds remaining snapshot body"},
      {"items run past the end", ByteBuilder().u64(2).u64(0).take(), u64s,
       "snapshot decode error: truncated snapshot body"},
      {"u32 count", ByteBuilder().u64(5).u32(1).take(),
       [](BodyReader& r) { return error_text(r.read_u32_vec()); },
       "snapshot decode error: u32 value count 5 exceeds remaining snapshot body"},
      {"string count", ByteBuilder().u64(~0ull).take(),
       [](BodyReader& r) { return error_text(r.read_string_vec()); },
       "snapshot decode error: string count 18446744073709551615 exceeds remaining snapshot body"},
      {"invalid UTF-8", ByteBuilder().u64(3).raw("a\xFF" "b").take(),
       [](BodyReader& r) { return error_text(r.read_string()); },
       "snapshot decode error: invalid UTF-8 string: invalid leading byte at byte offset 1"},
      {"surrogate", ByteBuilder().u64(3).raw("\xED\xA0\x80").take(),
       [](BodyReader& r) { return error_text(r.read_string()); },
       "snapshot decode error: invalid UTF-8 string: invalid sequence at byte offset 0"},
      {"offset overflow", ByteBuilder().u8(1).take(),
       [](BodyReader& r) {
         (void)r.read_u8();
         // The byte read first matters: from position 1, adding the largest 64-bit length wraps
         // around to 0. From position 0 the sum would still fit, and the overflow check would not
         // be reached.
         return error_text(r.read_exact(~0ull));
       },
       "snapshot decode error: snapshot body offset overflow"},
      {"length past the end", ByteBuilder().u64(10).raw("abc").take(),
       [](BodyReader& r) { return error_text(r.read_bytes()); },
       "snapshot decode error: truncated snapshot body"},
      {"trailing byte", ByteBuilder().u8(0).take(),
       [](BodyReader& r) { return error_text(r.finish()); },
       "snapshot decode error: trailing bytes in snapshot body: 1"},
  };
  for (const Case& c : cases) {
    BodyReader r(c.bytes);
    EXPECT_EQ(c.read(r), c.message) << c.what;
  }
  // This call has no reader and so no remaining bytes to compare with. The count, 2^63 - 1
  // strings, must come back as an error value and not as an exception from the vector.
  EXPECT_EQ(error_text(BodyReader::vec_with_capacity<std::string>(~0ull >> 1, "property value")),
            "snapshot decode error: property value count 9223372036854775807 is too large to "
            "allocate");
}

// Ids are handed out as strings first appear, without sorting: B takes 0, A takes 1, the second B
// reuses 0, C takes 2 and the last A reuses 1.
TEST(StringDictionary, FirstAppearanceOrderAndBadIds) {
  const std::vector<std::string> labels = {"B", "A", "B", "C", "A"};
  auto coded = dictionary_encode_strings(labels);
  ASSERT_TRUE(coded);
  EXPECT_EQ(coded->dictionary, (std::vector<std::string>{"B", "A", "C"}));
  EXPECT_EQ(coded->ids, (std::vector<std::uint32_t>{0, 1, 0, 2, 1}));
  EXPECT_EQ(*decode_dictionary_strings(coded->dictionary, coded->ids), labels);
  // Three entries make 0 to 2 the valid ids, so 3 is the first one past the end. The valid 0
  // before it doesn't save the decode: one bad id fails the whole list.
  const std::vector<std::uint32_t> bad = {0, 3};
  EXPECT_EQ(error_text(decode_dictionary_strings(coded->dictionary, bad)),
            "snapshot decode error: invalid label dictionary id");
}

TEST(SnapshotCodecError, DisplayDebugAndCause) {
  struct Case {
    SnapshotCodecError error;
    std::string display;
    std::string debug;
  };
  // The case with a zero-width space and a no-break space separates the two renderings: display
  // passes such characters through unchanged, while debug writes them as hexadecimal escapes.
  const std::vector<Case> cases = {
      {SnapshotCodecError::encode("x"), "snapshot encode error: x", "Encode(\"x\")"},
      {SnapshotCodecError::decode("y"), "snapshot decode error: y", "Decode(\"y\")"},
      {SnapshotCodecError::decode("\u200by\u00a0"), "snapshot decode error: \u200by\u00a0",
       "Decode(\"\\u{200b}y\\u{a0}\")"},
      {SnapshotCodecError::bad_magic(), "snapshot has bad magic", "BadMagic"},
      {SnapshotCodecError::unsupported_version(3), "unsupported snapshot format version: 3",
       "UnsupportedVersion(3)"},
      {SnapshotCodecError::unsupported_compression("zstd"),
       "snapshot compression `zstd` is not supported by this build",
       "UnsupportedCompression(\"zstd\")"},
      {SnapshotCodecError::checksum_mismatch(), "snapshot checksum mismatch", "ChecksumMismatch"},
      {SnapshotCodecError::missing_encryption_key("k"),
       "snapshot is encrypted with key id `k`, but no matching key was supplied",
       "MissingEncryptionKey(\"k\")"},
      {SnapshotCodecError::missing_password("k"),
       "snapshot is password-encrypted with key id `k`, but no matching password was supplied",
       "MissingPassword(\"k\")"},
      {SnapshotCodecError::password_kdf("time cost is too small"),
       "snapshot password key derivation failed: time cost is too small",
       "PasswordKdf(\"time cost is too small\")"},
      {SnapshotCodecError::encrypt(), "snapshot encryption failed", "Encrypt"},
      {SnapshotCodecError::decrypt(), "snapshot decryption failed", "Decrypt"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.display(), c.display);
    EXPECT_EQ(c.error.debug(), c.debug);
    // None of these errors wraps another one, so the list of causes is empty; the I/O error below
    // is the contrasting case.
    EXPECT_TRUE(c.error.causes().empty());
  }
  EXPECT_TRUE(SnapshotCodecError::decrypt().is_crypto());
  EXPECT_FALSE(SnapshotCodecError::checksum_mismatch().is_crypto());

  // The wrapped error shows up three ways: its text ends the display, it is the single entry in
  // the causes, and its kind stays readable through io_cause.
  const auto io = SnapshotCodecError::io(util::IoError::make(util::IoErrorKind::InvalidData,
                                                             "corrupt deflate stream"));
  EXPECT_EQ(io.display(), "snapshot I/O error: corrupt deflate stream");
  EXPECT_EQ(io.causes(), std::vector<std::string>{"corrupt deflate stream"});
  ASSERT_TRUE(io.io_cause());
  EXPECT_EQ(io.io_cause()->kind, util::IoErrorKind::InvalidData);
}

}  // namespace
}  // namespace zelk::snapshot
