// Property values in the log's payload: sizes, bytes, the reader's checks,
// and agreement with the store codec.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "store/codec.hpp"
#include "store/types/temporal_zone.hpp"
#include "wal/codec/encode.hpp"
#include "wal/codec/payload_reader.hpp"
#include "wal_test_util.hpp"

namespace zelk::wal {
namespace {

using store::PropertyValue;
using testing::Bytes;
using testing::bytes_of;
using testing::put_text;
using testing::put_u64;

Bytes encode(const PropertyValue& v) {
  Bytes out;
  codec::write_value(out, v);
  return out;
}

// size_value reports its sum through n, which has to start at 0 for the result to be this value's
// size alone. EXPECT is used, here and in decode_error, because ASSERT cannot leave a function
// that returns a value.
std::size_t size_of(const PropertyValue& v) {
  std::size_t n = 0;
  auto r = codec::size_value(v, n);
  EXPECT_TRUE(r.has_value());
  return n;
}

// A value has to use up its input: bytes left after it become an error of their own, so no test
// here passes on a value that was read too short.
WalResult<PropertyValue> decode(const Bytes& bytes) {
  codec::PayloadReader reader(bytes);
  auto v = reader.read_value();
  if (v && reader.remaining() != 0) return std::unexpected(WalError::decode("leftover"));
  return v;
}

std::string decode_error(const Bytes& bytes) {
  auto v = decode(bytes);
  EXPECT_FALSE(v.has_value());
  return v ? std::string("<decoded>") : v.error().display();
}

std::string text_of(const std::string& inner) { return "WAL record could not be decoded: " + inner; }

TEST(WalValueCodec, ScalarBytes) {
  EXPECT_EQ(encode(PropertyValue()), bytes_of({0}));
  EXPECT_EQ(encode(PropertyValue(true)), bytes_of({1, 1}));
  EXPECT_EQ(encode(PropertyValue(false)), bytes_of({1, 0}));
  auto b = decode(bytes_of({1, 7}));
  ASSERT_TRUE(b);
  EXPECT_EQ(*b, PropertyValue(true));
  // Tag 2, then the eight bytes of the two's complement number, lowest first: -2 is
  // 0xfffffffffffffffe, hence fe and seven ff.
  EXPECT_EQ(encode(PropertyValue(std::int64_t{-2})), bytes_of({2, 0xfe, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}));
}

TEST(WalValueCodec, SizesOfFixedShapes) {
  store::ZelkDateTime dt;
  // One tag byte, seven four-byte fields and the four-byte offset: 1 + 28 + 4 = 33. A zone adds
  // its name as an eight-byte length and the text, so "UTC" gives 33 + 8 + 3 = 44.
  EXPECT_EQ(size_of(PropertyValue(dt)), 33u);
  EXPECT_EQ(encode(PropertyValue(dt)).size(), 33u);
  dt.zone = store::ZoneId::lookup("UTC");
  ASSERT_TRUE(dt.zone);
  EXPECT_EQ(size_of(PropertyValue(dt)), 44u);
  Bytes zoned = encode(PropertyValue(dt));
  EXPECT_EQ(zoned.size(), 44u);
  EXPECT_EQ(zoned[0], 16);
  auto back = decode(zoned);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, PropertyValue(dt));

  store::ZelkPoint p;
  EXPECT_EQ(encode(PropertyValue(p)).size(), 22u);
  p.z = 1.5;
  // A third coordinate adds its eight bytes, 22 + 8 = 30; the byte telling whether z is there is
  // written in both cases.
  EXPECT_EQ(encode(PropertyValue(p)).size(), 30u);
  EXPECT_EQ(size_of(PropertyValue(store::ZelkDate{})), 13u);
  EXPECT_EQ(size_of(PropertyValue(store::ZelkTime{})), 21u);
  EXPECT_EQ(size_of(PropertyValue(store::ZelkLocalTime{})), 17u);
  EXPECT_EQ(size_of(PropertyValue(store::ZelkLocalDateTime{})), 29u);
  EXPECT_EQ(size_of(PropertyValue(store::ZelkDuration{})), 33u);
}

TEST(WalValueCodec, FloatBitsSurvive) {
  const std::uint64_t nan_bits = 0x7ff8dead'beef0001ULL;
  for (double d : {std::bit_cast<double>(nan_bits), -0.0, std::numeric_limits<double>::infinity()}) {
    Bytes bytes = encode(PropertyValue(d));
    auto back = decode(bytes);
    ASSERT_TRUE(back);
    // Bits are compared, not doubles: NaN differs from itself, and -0.0 equals 0.0, so == would
    // fail on the first and miss a lost sign on the second.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(std::get<double>(back->storage())),
              std::bit_cast<std::uint64_t>(d));
  }
}

TEST(WalValueCodec, DecodesAsStored) {
  // A date of month 13 is taken as it is.
  Bytes date = bytes_of({7});
  for (std::uint32_t f : {2024u, 13u, 1u}) {
    for (int i = 0; i < 4; ++i) date.push_back(static_cast<std::uint8_t>(f >> (8 * i)));
  }
  auto d = decode(date);
  ASSERT_TRUE(d);
  EXPECT_EQ(std::get<store::ZelkDate>(d->storage()).month, 13u);

  // A map naming a key twice keeps the later value.
  Bytes map = bytes_of({6});
  // The count is that of the entries written, not of distinct keys, so it says 2 while the decoded
  // map ends up with one.
  put_u64(map, 2);
  put_text(map, "k");
  map.insert(map.end(), {2, 1, 0, 0, 0, 0, 0, 0, 0});
  put_text(map, "k");
  map.insert(map.end(), {2, 2, 0, 0, 0, 0, 0, 0, 0});
  auto m = decode(map);
  ASSERT_TRUE(m);
  const auto& entries = std::get<PropertyValue::Map>(m->storage());
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries.at("k"), PropertyValue(std::int64_t{2}));

  // Binary segments of 3 and 0 bytes.
  Bytes bin = bytes_of({15});
  put_u64(bin, 2);
  put_text(bin, "abc");
  put_u64(bin, 0);
  auto b = decode(bin);
  ASSERT_TRUE(b);
  const auto& binary = std::get<store::ZelkBinary>(b->storage());
  EXPECT_EQ(binary.len, 3u);
  // The empty segment is kept as a segment of its own though it adds nothing to len; dropping it
  // would make the re-encoded bytes differ from the input.
  EXPECT_EQ(binary.segments.size(), 2u);
  EXPECT_EQ(encode(*b), bin);
}

TEST(WalValueCodec, ReaderRefusals) {
  Bytes point = bytes_of({13});
  // Tag and sixteen zero bytes bring the reader to the presence byte. The input ends right after
  // it, so the 2 has to be refused before anything further is read, or the error would be a
  // truncation.
  point.resize(1 + 16, 0);
  point.push_back(2);
  EXPECT_EQ(decode_error(point), text_of("invalid point z-presence tag 2"));

  EXPECT_EQ(decode_error(bytes_of({17})), text_of("unknown WAL property value tag 17"));

  Bytes vec = bytes_of({14});
  put_u64(vec, 3);
  vec.push_back(1);
  put_u64(vec, 3);
  vec.resize(vec.size() + 5, 0);  // 3 <= 5 bytes, but three f64 need 24
  EXPECT_EQ(decode_error(vec), text_of("truncated WAL mutation payload"));

  Bytes mismatch = bytes_of({14});
  put_u64(mismatch, 4);
  mismatch.push_back(6);
  put_u64(mismatch, 3);
  mismatch.insert(mismatch.end(), {1, 2, 3});
  EXPECT_EQ(decode_error(mismatch), text_of("vector dimension mismatch: declared 4, got 3"));

  Bytes code7 = bytes_of({14});
  put_u64(code7, 1);
  code7.push_back(7);
  EXPECT_EQ(decode_error(code7), text_of("unknown vector value tag 7"));

  Bytes list = bytes_of({5});
  // The count is held against the bytes left, here none, before any element is read; a reader that
  // made room for 2^40 values first could run out of memory.
  put_u64(list, 1099511627776ULL);
  EXPECT_EQ(decode_error(list),
            text_of("property list value count 1099511627776 exceeds remaining WAL payload"));

  Bytes huge = bytes_of({4});
  // The string begins at offset 9, after tag and length. Adding 2^64 - 1 to 9 would wrap to 8 and
  // look like a place inside the payload, so the sum itself is checked.
  put_u64(huge, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(decode_error(huge), text_of("WAL mutation payload offset overflow"));

  Bytes short_string = bytes_of({4});
  put_u64(short_string, 1000);
  short_string.resize(short_string.size() + 10, 'a');
  EXPECT_EQ(decode_error(short_string), text_of("truncated WAL mutation payload"));

  Bytes bad_utf8 = bytes_of({4});
  put_u64(bad_utf8, 2);
  // 0xc3 opens a two-byte sequence and 0x28 cannot continue it. The check below compares only the
  // start of the message, since rfind at position 0 finds a prefix.
  bad_utf8.insert(bad_utf8.end(), {0xc3, 0x28});
  EXPECT_EQ(decode_error(bad_utf8).rfind(text_of("invalid UTF-8 in WAL payload: "), 0), 0u);

  Bytes i8_count = bytes_of({14});
  put_u64(i8_count, 1);
  i8_count.push_back(6);
  // The count 9 also disagrees with the declared dimension 1, but the error is about the missing
  // bytes: that check comes first.
  put_u64(i8_count, 9);
  EXPECT_EQ(decode_error(i8_count), text_of("int8 vector value count 9 exceeds remaining WAL payload"));
}

TEST(WalValueCodec, NestingIsBounded) {
  // 1001 nested lists: the reader refuses before it runs out of stack, and
  // the writer refuses to size such a value, so it never reaches the log.
  Bytes deep;
  // The <= makes one level more than the limit. Each level is a list tag and a count of 1, nine
  // bytes, so the input stays small: 1001 * 9 plus the null is 9010 bytes.
  for (std::size_t i = 0; i <= store::kMaxValueNesting; ++i) {
    deep.push_back(5);
    put_u64(deep, 1);
  }
  deep.push_back(0);
  EXPECT_EQ(decode_error(deep), text_of("property value nesting exceeds 1000 levels"));

  PropertyValue v;
  for (std::size_t i = 0; i <= store::kMaxValueNesting; ++i) {
    PropertyValue::List l;
    l.push_back(std::move(v));
    v = PropertyValue(std::move(l));
  }
  std::size_t n = 0;
  auto sized = codec::size_value(v, n);
  ASSERT_FALSE(sized);
  EXPECT_EQ(sized.error().display(),
            "WAL record could not be encoded: property value nesting exceeds 1000 levels");
}

TEST(WalValueCodec, ZoneUnknownToThisSystemKeepsTheInstant) {
  // A zone name the zone data does not know (renamed or removed by a tzdata
  // update) decodes as the fixed offset the value had, never as a failure
  // that would cost the commit.
  Bytes bytes = bytes_of({16});
  for (std::uint32_t f : {2020u, 6u, 1u, 12u, 30u, 0u, 0u}) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(f >> (8 * i)));
  }
  const std::int32_t offset = 7200;
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(offset >> (8 * i)));
  put_text(bytes, "Atlantis/Lost_City");
  auto v = decode(bytes);
  ASSERT_TRUE(v);
  const auto& dt = std::get<store::ZelkDateTime>(v->storage());
  // The unknown name is dropped, and the offset and clock fields stay as written: 12:30 at two
  // hours from UTC is still the same instant.
  EXPECT_FALSE(dt.zone);
  EXPECT_EQ(dt.offset_seconds, 7200);
  EXPECT_EQ(dt.hour, 12u);
  EXPECT_EQ(dt.minute, 30u);
}

TEST(WalValueCodec, RandomValuesRoundTripAndMatchTheStoreCodec) {
  store::testing::RandomValues gen(31);
  for (int i = 0; i < 3000; ++i) {
    const PropertyValue v = gen.any(4);
    Bytes ours = encode(v);
    ASSERT_EQ(size_of(v), ours.size());
    Bytes theirs;
    ASSERT_TRUE(store::write_property_value(theirs, v));
    ASSERT_EQ(ours, theirs) << v.debug();
    auto back = decode(ours);
    ASSERT_TRUE(back) << back.error().display();
    // Compared by bytes: NaN is unequal to itself as a value.
    ASSERT_EQ(encode(*back), ours);
    auto via_store = store::decode_property_value(ours);
    ASSERT_TRUE(via_store);
    ASSERT_EQ(encode(*via_store), ours);
  }
}

// A list read back from the log holds the bytes the store keeps it in:
// what writing the decoded list gives (a lenient byte made canonical,
// map keys ordered), and the log writes those bytes again unchanged.
TEST(WalValueCodec, ListsReadBackPackedInTheStoredBytes) {
  auto map_bytes = [] {
    Bytes m = bytes_of({6});
    put_u64(m, 2);
    put_text(m, "k");
    m.push_back(0);
    put_text(m, "a");
    m.insert(m.end(), {1, 1});
    return m;
  };
  auto list_of = [](std::initializer_list<Bytes> elements) {
    Bytes l = bytes_of({5});
    put_u64(l, elements.size());
    for (const Bytes& e : elements) l.insert(l.end(), e.begin(), e.end());
    return l;
  };
  Bytes int_seven = bytes_of({2});
  put_u64(int_seven, 7);
  struct Case {
    const char* name;
    Bytes bytes;
    // Whether the bytes are already what the store would write; where not, the packed bytes must
    // differ from the input as well as equal the store's.
    bool canonical;
  };
  const std::vector<Case> cases = {
      {"integers", list_of({int_seven, int_seven}), true},
      {"empty", list_of({}), true},
      {"a bool byte of 2", list_of({bytes_of({1, 2}), bytes_of({0})}), false},
      {"a map with its keys out of order", list_of({map_bytes()}), false},
      {"lists in a list", list_of({list_of({int_seven}), list_of({})}), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto value = decode(c.bytes);
    ASSERT_TRUE(value) << value.error().display();
    const auto& list = *value->get_if<PropertyValue::List>();
    const Bytes packed(list.packed_bytes().begin(), list.packed_bytes().end());
    EXPECT_EQ(packed == c.bytes, c.canonical);
    Bytes stored;
    ASSERT_TRUE(store::write_property_value(stored, *store::decode_property_value(c.bytes)));
    EXPECT_EQ(packed, stored);
    EXPECT_EQ(encode(*value), stored);
    EXPECT_EQ(size_of(*value), stored.size());
    // A map read back holds its lists packed too.
    Bytes in_map = bytes_of({6});
    put_u64(in_map, 1);
    put_text(in_map, "l");
    in_map.insert(in_map.end(), c.bytes.begin(), c.bytes.end());
    auto map = decode(in_map);
    ASSERT_TRUE(map);
    // The packed bytes include the list's own tag and count, nine bytes for an empty list, so this
    // holds for the "empty" case too.
    EXPECT_FALSE(map->get_if<PropertyValue::Map>()->at("l").get_if<PropertyValue::List>()->packed_bytes().empty());
  }
  // A cut inside an element is refused as the element's reader refuses it.
  Bytes cut = list_of({int_seven, int_seven});
  // Of 27 bytes 24 stay: the count 2 still fits the 15 bytes after it, the first integer is whole,
  // and the second has 6 of its 9 bytes.
  cut.erase(cut.end() - 3, cut.end());
  EXPECT_EQ(decode_error(cut), text_of("truncated WAL mutation payload"));
}

TEST(WalValueCodec, PrimitiveWriters) {
  Bytes out;
  codec::write_date_fields(out, -1, 2, 3);
  codec::write_time_fields(out, 4, 5, 6, 7);
  EXPECT_EQ(out, bytes_of({0xff, 0xff, 0xff, 0xff, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0, 5, 0, 0, 0,
                           6, 0, 0, 0, 7, 0, 0, 0}));
  // Three below the maximum: even an empty string needs eight bytes for its length, so the sum
  // would wrap to a small number if it were not checked.
  std::size_t n = std::numeric_limits<std::size_t>::max() - 3;
  auto overflow = codec::size_string(n, 0);
  ASSERT_FALSE(overflow);
  EXPECT_EQ(overflow.error().display(),
            "WAL record could not be encoded: payload length overflows usize");
}

}  // namespace
}  // namespace zelk::wal
