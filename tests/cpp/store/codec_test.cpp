/*
 * Checks the binary encoding of property values from both directions. Small helpers build expected
 * byte strings by hand, and encode and decode_error wrap the writer and the decoder so that each
 * test compares plain bytes or plain messages. Fixed byte tables pin the format, malformed inputs
 * pin the exact error text, and generated values are written, read and written again. Further
 * tests hold the limits on nesting and on announced counts, and the last one drives the Reader
 * directly, where each read starts at the position the previous one left.
 */
#include "store/codec.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <limits>

#include "store/types/temporal_zone.hpp"
#include "store/random_values.hpp"

namespace zelk::store {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Also checks the size function against the writer, so each test that encodes through here covers
// both. A failed size becomes 0, which cannot match a written value since even null takes one
// byte.
Bytes encode(const PropertyValue& v) {
  Bytes out;
  auto r = write_property_value(out, v);
  EXPECT_TRUE(r.has_value());
  EXPECT_EQ(property_value_encoded_size(v).value_or(0), out.size());
  return out;
}

// Copies the integer in the host's own byte order, so the result is little-endian on a
// little-endian machine, which the expected tables rely on.
Bytes u64le(std::uint64_t v) {
  Bytes b(8);
  std::memcpy(b.data(), &v, 8);
  return b;
}

// The bit pattern is kept, not the numeric value: 1.0 becomes 0x3FF0000000000000, so its last two
// bytes are F0 3F.
Bytes f64le(double v) { return u64le(std::bit_cast<std::uint64_t>(v)); }

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Gives a successful decode back as text starting with "decoded: ", so a case that wrongly
// succeeds fails the string comparison and shows the value, and error() is not called on a result
// without one.
std::string decode_error(const Bytes& bytes) {
  auto r = decode_property_value(bytes);
  if (r) return "decoded: " + r->debug();
  EXPECT_EQ(r.error().kind, StoreCodecError::Kind::Decode);
  return r.error().message;
}

TEST(StoreCodec, GoldenBytes) {
  ZelkPoint p;
  p.x = 1;
  p.y = 2;
  ZelkVector v32{2, VectorValues(std::vector<float>{1, 2})};
  // Each value is one tag byte followed by its payload, with numbers little-endian: the year 2024
  // is 0x07E8 and appears as E8 07 00 00. Lengths and counts take eight bytes, while date fields
  // take four. The vector row holds the dimension, an element type byte and then a separate count
  // before its floats.
  const std::pair<PropertyValue, Bytes> cases[] = {
      {PropertyValue(), {0x00}},
      {PropertyValue(1), {0x02, 0x01, 0, 0, 0, 0, 0, 0, 0}},
      {PropertyValue(true), {0x01, 0x01}},
      {PropertyValue("ab"), {0x04, 0x02, 0, 0, 0, 0, 0, 0, 0, 0x61, 0x62}},
      {PropertyValue(PropertyValue::List{}), {0x05, 0, 0, 0, 0, 0, 0, 0, 0}},
      {PropertyValue(-0.0), {0x03, 0, 0, 0, 0, 0, 0, 0, 0x80}},
      {PropertyValue(ZelkDate{2024, 1, 2}),
       {0x07, 0xE8, 0x07, 0, 0, 0x01, 0, 0, 0, 0x02, 0, 0, 0}},
      {PropertyValue(p), cat({{0x0D}, f64le(1.0), f64le(2.0), {0x00}, {0x23, 0x1C, 0, 0}})},
      {PropertyValue(v32),
       {0x0E, 0x02, 0, 0, 0, 0, 0, 0, 0, 0x02, 0x02, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x00, 0x80, 0x3F,
        0x00, 0x00, 0x00, 0x40}},
      {PropertyValue(PropertyValue::Map{{"a", PropertyValue()}}),
       cat({{0x06}, u64le(1), u64le(1), {0x61, 0x00}})},
  };
  // Both directions are checked against the table, so a writer and reader that changed the format
  // together would still fail.
  for (const auto& [value, bytes] : cases) {
    EXPECT_EQ(encode(value), bytes) << value.debug();
    auto back = decode_property_value(bytes);
    ASSERT_TRUE(back) << back.error().debug();
    EXPECT_EQ(*back, value);
  }
  // One tag byte, two 8-byte coordinates, one z-presence byte and four trailing bytes make 22; an
  // absent z takes no room beyond its presence byte.
  EXPECT_EQ(encode(PropertyValue(p)).size(), 22u);
}

TEST(StoreCodec, ZonedDateTimeWritesTheZoneName) {
  ZelkDateTime dt;
  dt.zone = ZoneId::lookup("europe/paris");  // the registry's spelling is written
  ASSERT_TRUE(dt.zone);
  Bytes bytes = encode(PropertyValue(dt));
  EXPECT_EQ(bytes[0], codec_tag::kDateTimeZoned);
  // The zone name is the last thing written, and "Europe/Paris" is 12 characters long.
  std::string tail(bytes.end() - 12, bytes.end());
  EXPECT_EQ(tail, "Europe/Paris");
  // The tag follows from whether a zone is set. Without one the value is the tag and 32 bytes of
  // fields, with no name or length after them.
  dt.zone.reset();
  EXPECT_EQ(encode(PropertyValue(dt))[0], codec_tag::kDateTime);
  EXPECT_EQ(encode(PropertyValue(dt)).size(), 33u);
}

TEST(StoreCodec, ReaderQuirks) {
  // A bool reads any non-zero byte as true.
  EXPECT_EQ(decode_property_value(Bytes{0x01, 0x02}).value(), PropertyValue(true));
  // A repeated map key keeps the later value; keys out of order are sorted.
  Bytes map = cat({{0x06}, u64le(3), u64le(1), {'b', 0x00}, u64le(1), {'a', 0x01, 0x00},
                   u64le(1), {'b', 0x01, 0x01}});
  // The entries arrive as b = null, a = false, b = true. The second b replaces the null, and the
  // result holds two entries.
  auto m = decode_property_value(map);
  ASSERT_TRUE(m);
  EXPECT_EQ(*m, PropertyValue(PropertyValue::Map{{"a", false}, {"b", true}}));
  // Temporal fields are not range-checked.
  Bytes date = cat({{0x07}, {0xFF, 0xFF, 0xFF, 0xFF}, {99, 0, 0, 0}, {0, 0, 0, 0}});
  // The year is read as a signed 32-bit number, so four FF bytes give -1; month 99 and day 0 pass
  // through unchanged.
  EXPECT_EQ(decode_property_value(date).value(), PropertyValue(ZelkDate{-1, 99, 0}));
}

struct ErrorCase {
  const char* what;
  Bytes bytes;
  std::string message;
};

TEST(StoreCodec, DecodeErrors) {
  // Element counts are compared with the bytes left before any element is read, so a count of 10
  // with 3 bytes left is refused at once. A count can pass and the input still run out: two 8-byte
  // coordinates with 8 bytes left give "truncated input" at the second. String and segment lengths
  // are reported differently, as truncation or, near 2^64, as offset overflow. UTF-8 offsets count
  // from the start of the string, not of the input.
  const ErrorCase cases[] = {
      {"empty input", {}, "truncated input"},
      {"tag 17", {0x11}, "invalid property value tag 17"},
      {"tag 255", {0xFF}, "invalid property value tag 255"},
      {"short int", {0x02, 0x01, 0x00}, "truncated input"},
      {"list count 10, 3 left", cat({{0x05}, u64le(10), {0, 0, 0}}),
       "property list value count 10 exceeds remaining input"},
      {"map count too big", cat({{0x06}, u64le(2)}),
       "property map entry count 2 exceeds remaining input"},
      {"binary count too big", cat({{0x0F}, u64le(1)}),
       "binary segment count 1 exceeds remaining input"},
      {"hostile list count", cat({{0x05}, u64le(~0ULL)}),
       "property list value count 18446744073709551615 exceeds remaining input"},
      {"trailing bytes", {0x00, 0xAA, 0xBB}, "trailing bytes: 2"},
      {"string length 2^64-1", cat({{0x04}, u64le(~0ULL), {'a'}}), "offset overflow"},
      {"string one byte long", cat({{0x04}, u64le(3), {'a', 'b'}}), "truncated input"},
      {"segment one byte long", cat({{0x0F}, u64le(1), u64le(2), {'a'}}), "truncated input"},
      {"segment length 2^64-1", cat({{0x0F}, u64le(1), u64le(~0ULL)}), "offset overflow"},
      {"bad UTF-8", cat({{0x04}, u64le(2), {0xC3, 0x28}}),
       "invalid UTF-8 string: invalid sequence at byte offset 0"},
      {"surrogate", cat({{0x04}, u64le(4), {'a', 0xED, 0xA0, 0x80}}),
       "invalid UTF-8 string: invalid sequence at byte offset 1"},
      {"overlong", cat({{0x04}, u64le(2), {0xC0, 0x80}}),
       "invalid UTF-8 string: invalid leading byte at byte offset 0"},
      {"cut sequence", cat({{0x04}, u64le(2), {'a', 0xE2}}),
       "invalid UTF-8 string: incomplete sequence at byte offset 1"},
      {"map key not UTF-8", cat({{0x06}, u64le(1), u64le(1), {0xFF, 0x00}}),
       "invalid UTF-8 string: invalid leading byte at byte offset 0"},
      {"z presence 2", cat({{0x0D}, f64le(1), f64le(2), {0x02}, {0, 0, 0, 0}}),
       "invalid point z-presence tag 2"},
      {"vector type 7", cat({{0x0E}, u64le(1), {0x07}, u64le(1), {0}}),
       "unknown vector value tag 7"},
      {"vector type 0", cat({{0x0E}, u64le(1), {0x00}}), "unknown vector value tag 0"},
      {"vector dimension 3, count 2", cat({{0x0E}, u64le(3), {0x01}, u64le(2), f64le(1), f64le(2)}),
       "vector dimension mismatch: declared 3, got 2"},
      {"vector count too big", cat({{0x0E}, u64le(1), {0x06}, u64le(9), {1, 2}}),
       "vector value count 9 exceeds remaining input"},
      {"vector coordinates cut", cat({{0x0E}, u64le(2), {0x01}, u64le(2), f64le(1)}),
       "truncated input"},
      {"unknown zone", cat({{0x10}, Bytes(32, 0), u64le(7), {'N', 'o', '/', 'Z', 'o', 'n', 'e'}}),
       "unknown time zone `No/Zone`"},
      {"error inside a list", cat({{0x05}, u64le(2), {0x00, 0x11}}),
       "invalid property value tag 17"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_error(c.bytes), c.message) << c.what;
}

// The display form is a readable prefix plus the message; the debug form names the kind and quotes
// the message. Errors built with StoreCodecError::encode cover the encode side without needing a
// write that fails.
TEST(StoreCodec, ErrorForms) {
  auto e = decode_property_value(Bytes{0x11}).error();
  EXPECT_EQ(e.display(), "store value decode failed: invalid property value tag 17");
  EXPECT_EQ(e.debug(), "Decode(\"invalid property value tag 17\")");
  EXPECT_EQ(StoreCodecError::encode("x").display(), "store value encode failed: x");
  EXPECT_EQ(StoreCodecError::encode("x").debug(), "Encode(\"x\")");
}

// The depth of 900 stays below the nesting limit of 1000, so that limit does not end the decode
// before the counts are exercised.
TEST(StoreCodec, NestedHostileCountsReserveLittle) {
  // 900 nested lists, each announcing as many elements as bytes remain after
  // its count: every count passes the remaining-bytes check, and the input
  // ends before the first element. Each level reserves a bounded amount, so
  // this fails as truncated input instead of reserving the input's size per
  // level (about 60 GB in all).
  constexpr int kLevels = 900;
  constexpr std::size_t kPadding = 1 << 20;
  Bytes hostile;
  // Starts as the whole input's size, 900 * 9 + 1048576 = 1056676. Each level first takes off its
  // own 9 bytes, so the first count is 1056667 and the innermost is 1048576, each exactly equal to
  // what remains and therefore accepted.
  std::size_t after = kLevels * 9 + kPadding;
  for (int i = 0; i < kLevels; ++i) {
    after -= 9;
    hostile.push_back(0x05);
    Bytes count = u64le(after);
    hostile.insert(hostile.end(), count.begin(), count.end());
  }
  // The padding keeps the innermost count within the input. Its first byte is then read as an
  // element's tag, which is why the expected error names tag 255.
  hostile.resize(hostile.size() + kPadding, 0xFF);
  EXPECT_EQ(decode_error(hostile), "invalid property value tag 255");
}

TEST(StoreCodec, NestingIsBounded) {
  // 100,000 nested lists: refused with a message, no deep recursion.
  Bytes deep;
  for (int i = 0; i < 100000; ++i) {
    deep.push_back(0x05);
    Bytes one = u64le(1);
    deep.insert(deep.end(), one.begin(), one.end());
  }
  // A null in the innermost list completes the input, leaving depth as the only reason to refuse
  // it.
  deep.push_back(0x00);
  EXPECT_EQ(decode_error(deep), "property value nesting exceeds 1000 levels");

  // Exactly the bound decodes and round-trips; one more is refused by the
  // writer too, so nothing unreadable is written.
  PropertyValue v = 1;
  // Leaves the integer inside exactly kMaxValueNesting lists, the deepest value accepted.
  for (std::size_t i = 0; i < kMaxValueNesting; ++i) v = PropertyValue::List{std::move(v)};
  Bytes ok = encode(v);
  auto back = decode_property_value(ok);
  ASSERT_TRUE(back) << back.error().debug();
  EXPECT_EQ(*back, v);
  // Adds the one level too many with a map, which shows that maps and lists count towards the same
  // bound.
  v = PropertyValue::Map{{"k", std::move(v)}};
  // The byte already present reveals whether a refused write appends to or clears the caller's
  // buffer.
  Bytes out{0xAB};
  auto w = write_property_value(out, v);
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().display(),
            "store value encode failed: property value nesting exceeds 1000 levels");
  EXPECT_EQ(out, Bytes{0xAB});  // untouched
  EXPECT_FALSE(property_value_encoded_size(v));
}

TEST(StoreCodec, RandomValuesRoundTripByteExactly) {
  testing::RandomValues gen(20240601);
  for (int i = 0; i < 5000; ++i) {
    PropertyValue v = gen.any(4);
    Bytes first = encode(v);
    auto back = decode_property_value(first);
    ASSERT_TRUE(back) << v.debug() << " " << back.error().debug();
    // Comparing bytes also covers values that are not equal to themselves, for which comparing
    // values would prove nothing.
    EXPECT_EQ(encode(*back), first) << v.debug();
    // Equal, unless the value is not even equal to itself (a NaN float, a
    // point with an infinite or NaN z).
    if (v == v) {
      EXPECT_EQ(*back, v) << v.debug();
    }
  }
}

TEST(StoreCodec, EveryTruncationAndCorruptionIsAnError) {
  testing::RandomValues gen(99);
  std::size_t decoded_after_flip = 0;
  for (int i = 0; i < 300; ++i) {
    Bytes bytes = encode(gen.any(3));
    // Starts at the empty prefix and stops one byte short of the full encoding, so each cut is a
    // proper prefix and has to fail.
    for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
      Bytes prefix(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut));
      auto r = decode_property_value(prefix);
      ASSERT_FALSE(r) << "prefix " << cut << " of " << bytes.size();
    }
    // Flipped bytes either decode to something or fail cleanly.
    for (std::size_t at = 0; at < bytes.size(); ++at) {
      Bytes corrupt = bytes;
      // Adding 1 keeps the mask from being zero, so the XOR changes the byte.
      corrupt[at] ^= static_cast<std::uint8_t>(1 + gen.below(255));
      if (decode_property_value(corrupt)) ++decoded_after_flip;
    }
  }
  // A flip inside a number's payload, for instance, still decodes, so a count of zero would mean
  // the decoder refuses far too much.
  EXPECT_GT(decoded_after_flip, 0u);
}

TEST(StoreCodecReader, FieldReadsAndCounts) {
  Bytes b = cat({{0x7F}, {0x01, 0x00, 0x00, 0x80}, u64le(3)});
  Reader r(b);
  EXPECT_EQ(r.read_u8().value(), 0x7F);
  // The bytes are 0x80000001 in little-endian order, which as a signed value is one above the
  // minimum.
  EXPECT_EQ(r.read_i32().value(), std::numeric_limits<std::int32_t>::min() + 1);
  EXPECT_EQ(r.remaining(), 8u);
  // The count's own 8 bytes are consumed before the check, so 3 is compared with 0 bytes left. The
  // failure does not rewind the reader, and the next read finds nothing.
  auto count = r.read_count("thing");
  ASSERT_FALSE(count);
  EXPECT_EQ(count.error().message, "thing count 3 exceeds remaining input");
  EXPECT_EQ(r.remaining(), 0u);
  EXPECT_EQ(r.read_array<4>().error().message, "truncated input");

  // A zero count reserves nothing, while a count of one already gets room for at least four.
  EXPECT_EQ(Reader::vec_with_capacity<int>(0, "x").value().capacity(), 0u);
  EXPECT_GE(Reader::vec_with_capacity<int>(1, "x").value().capacity(), 4u);
  // This call has no input to compare the count with, so 2^60 - 1 elements reach the reservation
  // itself, and its failure has to come back as an error result.
  auto huge = Reader::vec_with_capacity<PropertyValue>(~0ULL >> 4, "property list value");
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error().message,
            "property list value count 1152921504606846975 is too large to allocate");
}

}  // namespace
}  // namespace zelk::store
