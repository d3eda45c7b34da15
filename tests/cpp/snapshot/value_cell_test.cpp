// Value cells and property columns: the wire form of every cell kind, the
// conversions to and from property values, the columns of a payload, and
// every refusal of malformed input.
#include <gtest/gtest.h>

#include "snapshot/property_columns.hpp"
#include "snapshot/snapshot_codec_util.hpp"
#include "snapshot/value_cell.hpp"
#include "store/codec.hpp"
#include "store/graph/graph_test_util.hpp"
#include "store/intern.hpp"
#include "store/random_values.hpp"

namespace zelk::snapshot {
namespace {

using store::PropertyValue;
using store::testing::props;
using testing::ByteBuilder;
using testing::Bytes;
using testing::error_text;

Bytes encode(const PropertyValue& v) {
  Bytes out;
  EXPECT_TRUE(ValueCell::from_property_value(v).encode_binary(out));
  return out;
}

// Also demands that a successful decode leaves nothing unread, so a cell that stops short shows up
// even when its value looks right. A refused cell skips the check, since its reader may stop
// anywhere.
CodecResult<ValueCell> decode(const Bytes& bytes) {
  BodyReader r(bytes);
  auto cell = ValueCell::decode_binary(r);
  if (cell && !r.finish()) ADD_FAILURE() << "cell did not consume its bytes";
  return cell;
}

TEST(ValueCell, WireFormOfEachKind) {
  store::ZelkBinary bin;
  bin.append_segment({1, 2});
  bin.append_segment({3});
  const store::ZelkDate date{2024, 2, 29};
  // Tag 7 wraps the store's own encoding behind a length, so the expected bytes come from the
  // store's writer and not from a literal here.
  Bytes date_bytes;
  ASSERT_TRUE(store::write_property_value(date_bytes, PropertyValue(date)));

  EXPECT_EQ(encode(PropertyValue()), Bytes{0});
  EXPECT_EQ(encode(PropertyValue(true)), (Bytes{1, 1}));
  EXPECT_EQ(encode(PropertyValue(false)), (Bytes{1, 0}));
  EXPECT_EQ(encode(PropertyValue(std::int64_t{-2})), ByteBuilder().u8(2).u64(~1ull).take());
  EXPECT_EQ(encode(PropertyValue(1.5)), ByteBuilder().u8(3).u64(0x3FF8000000000000ull).take());
  EXPECT_EQ(encode(PropertyValue("hé")), ByteBuilder().u8(4).str("hé").take());
  EXPECT_EQ(encode(PropertyValue(PropertyValue::List{})), ByteBuilder().u8(5).u64(0).take());
  EXPECT_EQ(encode(PropertyValue(PropertyValue::Map{})), ByteBuilder().u8(6).u64(0).take());
  EXPECT_EQ(encode(PropertyValue(store::ZelkBinary{})), ByteBuilder().u8(8).u64(0).take());
  // Segments are kept apart on the wire: a count of 2, then length 2 with bytes 1 and 2, then
  // length 1 with byte 3. Joining them first would change the bytes.
  EXPECT_EQ(encode(PropertyValue(bin)),
            ByteBuilder().u8(8).u64(2).u64(2).u8(1).u8(2).u64(1).u8(3).take());
  EXPECT_EQ(encode(PropertyValue(date)), ByteBuilder().u8(7).u64(date_bytes.size()).raw(date_bytes).take());
  EXPECT_EQ(encode(PropertyValue(PropertyValue::List{PropertyValue(std::int64_t{1}), PropertyValue()})),
            ByteBuilder().u8(5).u64(2).u8(2).u64(1).u8(0).take());
  PropertyValue::Map map;
  // The keys go in as b, a and come out as a, b: the map orders them, so equal maps give equal
  // bytes whatever the order of insertion.
  map.emplace("b", PropertyValue(true));
  map.emplace("a", PropertyValue());
  EXPECT_EQ(encode(PropertyValue(map)), ByteBuilder().u8(6).u64(2).str("a").u8(0).str("b").u8(1).u8(1).take());
}

TEST(ValueCell, ReadingIsLenientWhereTheFormatSaysSo) {
  // Any non-zero byte after the Bool tag reads as true.
  EXPECT_EQ(std::move(*decode(Bytes{1, 7})).into_property_value(), PropertyValue(true));
  // A map with a key twice keeps one entry, the later pair's value, and
  // orders the keys.
  const Bytes dup = ByteBuilder().u8(6).u64(3).str("k").u8(2).u64(1).str("a").u8(0).str("k").u8(2).u64(2).take();
  PropertyValue::Map expected;
  expected.emplace("a", PropertyValue());
  expected.emplace("k", PropertyValue(std::int64_t{2}));
  EXPECT_EQ(std::move(*decode(dup)).into_property_value(), PropertyValue(expected));
  // A binary value's length is the sum of its segments.
  auto bin = std::move(*decode(ByteBuilder().u8(8).u64(2).u64(0).u64(2).u8(5).u8(6).take())).into_property_value();
  // The first segment is empty: it adds nothing to the length, 0 + 2 = 2, and leaves no gap in the
  // joined bytes.
  ASSERT_EQ(bin.kind(), PropertyValue::Kind::Binary);
  EXPECT_EQ(bin.get_if<store::ZelkBinary>()->len, 2u);
  EXPECT_EQ(bin.get_if<store::ZelkBinary>()->to_vec(), (Bytes{5, 6}));
}

TEST(ValueCell, EveryKindRoundTrips) {
  store::testing::RandomValues values(11);
  for (int i = 0; i < 400; ++i) {
    const PropertyValue v = values.any(4);
    const Bytes bytes = encode(v);
    auto cell = decode(bytes);
    ASSERT_TRUE(cell) << cell.error().display() << " for " << v.debug();
    // Debug forms compare NaN with itself.
    EXPECT_EQ(std::move(*cell).into_property_value().debug(), v.debug());
    // Moving a value into a cell gives the same cell as copying it.
    PropertyValue copy = v;
    Bytes moved;
    ASSERT_TRUE(ValueCell::from_property_value(std::move(copy)).encode_binary(moved));
    EXPECT_EQ(moved, bytes);
  }
}

TEST(ValueCell, MalformedCellsAreRefused) {
  Bytes date_bytes;
  ASSERT_TRUE(store::write_property_value(date_bytes, PropertyValue(store::ZelkDate{2024, 1, 1})));
  // The length written before these bytes is that of the shortened date, so the body itself is
  // complete and the store's decoder is what runs out of input.
  Bytes short_date = date_bytes;
  short_date.pop_back();
  struct Case {
    const char* what;
    Bytes bytes;
    std::string message;
  };
  // A count is held against the bytes that remain, because each element needs at least one: 100
  // list values can't fit in one byte. Without this a count such as ~0 could ask for an enormous
  // allocation. The spare-byte row declares one byte more than the date uses, which the store's
  // decoder reports as trailing.
  const std::vector<Case> cases = {
      {"unknown tag", Bytes{9}, "snapshot decode error: invalid property value tag 9"},
      {"no tag", Bytes{}, "snapshot decode error: truncated snapshot body"},
      {"list count", ByteBuilder().u8(5).u64(100).u8(0).take(),
       "snapshot decode error: list value count 100 exceeds remaining snapshot body"},
      {"map count", ByteBuilder().u8(6).u64(2).take(),
       "snapshot decode error: map entry count 2 exceeds remaining snapshot body"},
      {"segment count", ByteBuilder().u8(8).u64(~0ull).take(),
       "snapshot decode error: binary segment count 18446744073709551615 exceeds remaining "
       "snapshot body"},
      {"stored value cut inside", ByteBuilder().u8(7).u64(short_date.size()).raw(short_date).take(),
       "snapshot decode error: store value decode failed: truncated input"},
      {"stored value with a spare byte",
       ByteBuilder().u8(7).u64(date_bytes.size() + 1).raw(date_bytes).u8(0).take(),
       "snapshot decode error: store value decode failed: trailing bytes: 1"},
      {"string not UTF-8", ByteBuilder().u8(4).u64(1).u8(0xC0).take(),
       "snapshot decode error: invalid UTF-8 string: invalid leading byte at byte offset 0"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_text(decode(c.bytes)), c.message) << c.what;
}

TEST(ValueCell, NestingIsBoundedBothWays) {
  // kMaxCellNesting list levels are written and read; one more is refused
  // by both, so nothing is written that could not be read back.
  const auto nested = [](std::size_t levels) {
    // Builds from the inside out: no levels give a null, two give [[null]]. The value is moved
    // into each new list, since copying it would repeat the whole nest at every level.
    PropertyValue v;
    for (std::size_t i = 0; i < levels; ++i) v = PropertyValue(PropertyValue::List{std::move(v)});
    return v;
  };
  const Bytes ok = encode(nested(kMaxCellNesting));
  EXPECT_TRUE(decode(ok));
  Bytes out;
  EXPECT_EQ(error_text(ValueCell::from_property_value(nested(kMaxCellNesting + 1)).encode_binary(out)),
            "snapshot encode error: property value nests lists and maps deeper than 1000 levels");
  Bytes deep;
  // Written by hand because encode_binary refuses such a value. The loop includes i ==
  // kMaxCellNesting, which with a limit of 1000 makes 1001 list headers of one element each,
  // closed by the null below.
  for (std::size_t i = 0; i <= kMaxCellNesting; ++i) {
    write_u8(deep, 5);
    write_u64(deep, 1);
  }
  write_u8(deep, 0);
  EXPECT_EQ(error_text(decode(deep)),
            "snapshot decode error: property value nests lists and maps deeper than 1000 levels");
}

CodecResult<PropertyValue> decode_value(const Bytes& bytes) {
  BodyReader r(bytes);
  auto value = ValueCell::decode_value(r);
  if (value && !r.finish()) ADD_FAILURE() << "value did not consume its bytes";
  return value;
}

// Turns either result into one string so that two can be compared at once, errors included. Debug
// text alone could hide a difference in what is kept, so the stored bytes are added to it.
std::string value_outcome(const CodecResult<PropertyValue>& value) {
  if (!value) return "error: " + value.error().display();
  Bytes stored;
  EXPECT_TRUE(store::write_property_value(stored, *value));
  return value->debug() + " stored as " + std::string(stored.begin(), stored.end());
}

// Decoded straight into a store value, a cell gives what decoding it and
// converting it gives, with the same errors at every cut; a list comes
// packed in the bytes the store keeps it in.
TEST(ValueCell, DecodedStraightToAValueAsThroughTheCell) {
  // In the first row true is written as 7, and in the second k comes before a; the writer would
  // give 1, and a before k. A direct decoder that passed such bytes along unchanged would differ
  // from the path through the cell.
  std::vector<Bytes> inputs = {
      ByteBuilder().u8(5).u64(3).u8(1).u8(7).u8(2).u64(5).u8(0).take(),  // a lenient true
      ByteBuilder().u8(5).u64(1).u8(6).u64(2).str("k").u8(0).str("a").u8(1).u8(1).take(),  // keys unordered
      ByteBuilder().u8(5).u64(1).u8(8).u64(2).u64(1).u8(9).u64(0).take(),  // binary segments
      ByteBuilder().u8(5).u64(0).take(),
      ByteBuilder().u8(6).u64(1).str("l").u8(5).u64(1).u8(2).u64(3).take(),
  };
  Bytes deep;
  for (std::size_t i = 0; i <= kMaxCellNesting; ++i) {
    write_u8(deep, 5);
    write_u64(deep, 1);
  }
  write_u8(deep, 0);
  inputs.push_back(deep);
  store::testing::RandomValues values(76);
  for (int i = 0; i < 200; ++i) inputs.push_back(encode(values.of_kind(PropertyValue::Kind::List, 4)));
  for (int i = 0; i < 100; ++i) inputs.push_back(encode(values.any(3)));
  for (const Bytes& whole : inputs) {
    // An input of up to 200 bytes is cut at each length, ending with the uncut one. A longer input
    // is cut in steps of 37 from zero, so 250 bytes are tried at 0, 37 and on to 222.
    for (std::size_t cut = 0; cut <= whole.size(); cut += (whole.size() > 200 ? 37 : 1)) {
      const Bytes bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
      auto cell = decode(bytes);
      CodecResult<PropertyValue> through =
          cell ? CodecResult<PropertyValue>(std::move(*cell).into_property_value())
               : CodecResult<PropertyValue>(std::unexpected(cell.error()));
      auto straight = decode_value(bytes);
      ASSERT_EQ(value_outcome(straight), value_outcome(through)) << cut << " of " << whole.size();
      if (straight && straight->kind() == PropertyValue::Kind::List) {
        const auto& list = *straight->get_if<store::PropertyList>();
        Bytes stored;
        ASSERT_TRUE(store::write_property_value(stored, *through));
        // Equal debug text does not show how a list is held, so its packed bytes are set against
        // what the store writes for the value that came through the cell.
        EXPECT_EQ(Bytes(list.packed_bytes().begin(), list.packed_bytes().end()), stored);
      }
    }
  }
}

TEST(PropertyColumns, RowsOfAPayloadAndTheirBytes) {
  PropertyColumns columns;
  // Each property becomes one row, so two entities give three rows. Node 0 and relationship 0 both
  // have owner 0, and the kind column is what tells them apart. The shared key "name" is put in
  // the dictionary once, and both rows refer to it by id 1.
  ASSERT_TRUE(columns.push_entity(EntityKind::Node, 0,
                                  props({{"age", PropertyValue(std::int64_t{3})}, {"name", "x"}})));
  ASSERT_TRUE(columns.push_entity(EntityKind::Relationship, 0, props({{"name", "r"}})));
  EXPECT_EQ(columns.kinds, (std::vector<EntityKind>{EntityKind::Node, EntityKind::Node,
                                                    EntityKind::Relationship}));
  EXPECT_EQ(columns.owners, (std::vector<std::uint64_t>{0, 0, 0}));
  EXPECT_EQ(columns.key_dictionary, (std::vector<std::string>{"age", "name"}));
  EXPECT_EQ(columns.key_ids, (std::vector<std::uint32_t>{0, 1, 1}));

  Bytes out;
  ASSERT_TRUE(columns.encode_binary(out));
  // The columns follow one another whole, each with its own count in front: kinds, owners,
  // dictionary, key ids, values. The values are tagged cells, while the other columns have a fixed
  // type and need no tags.
  const Bytes expected = ByteBuilder()
                             .u64(3)
                             .u8(0).u8(0).u8(1)
                             .u64s({0, 0, 0})
                             .strs({"age", "name"})
                             .u32s({0, 1, 1})
                             .u64(3)
                             .u8(2).u64(3)
                             .u8(4).str("x")
                             .u8(4).str("r")
                             .take();
  EXPECT_EQ(out, expected);
  BodyReader r(out);
  auto back = PropertyColumns::decode_binary(r);
  ASSERT_TRUE(back);
  EXPECT_TRUE(r.finish());
  EXPECT_EQ(back->owners, columns.owners);
  EXPECT_EQ(back->key_dictionary, columns.key_dictionary);
  EXPECT_EQ(back->key_ids, columns.key_ids);
  EXPECT_EQ(back->values, columns.values);

  // No properties at all.
  Bytes empty;
  // Each of the five columns still writes its count, so no properties take five zero counts of
  // eight bytes, 40 in all.
  ASSERT_TRUE(PropertyColumns().encode_binary(empty));
  EXPECT_EQ(empty, ByteBuilder().u64(0).u64(0).u64(0).u64(0).u64(0).take());
}

TEST(PropertyColumns, MalformedColumnsAreRefused) {
  // Makes a payload of one kind byte and one dictionary key, "k", with the other columns as given.
  // The values are written out as null cells, so two values against one row fail on the count and
  // not for want of bytes.
  const auto columns = [](std::uint8_t kind, std::initializer_list<std::uint64_t> owners,
                          std::initializer_list<std::uint32_t> ids, std::uint64_t values) {
    ByteBuilder b;
    b.u64(1).u8(kind).u64s(owners).strs({"k"}).u32s(ids).u64(values);
    for (std::uint64_t i = 0; i < values; ++i) b.u8(0);
    return b.take();
  };
  struct Case {
    const char* what;
    Bytes bytes;
    std::string message;
  };
  // The dictionary has one entry, so 0 is the sole valid key id and 1 is already outside. The last
  // row ends where the owner count would start, which is why it reads as cut short and not as a
  // mismatch.
  const std::vector<Case> cases = {
      {"row count", ByteBuilder().u64(50).take(),
       "snapshot decode error: property owner count 50 exceeds remaining snapshot body"},
      {"kind tag", columns(2, {0}, {0}, 1), "snapshot decode error: invalid property owner kind tag 2"},
      {"owner count", columns(0, {0, 0}, {0}, 1),
       "snapshot decode error: property owner index length mismatch"},
      {"key id count", columns(0, {0}, {0, 0}, 1),
       "snapshot decode error: property key id length mismatch"},
      {"key id", columns(0, {0}, {1}, 1), "snapshot decode error: invalid property key dictionary id"},
      {"value count", columns(0, {0}, {0}, 2), "snapshot decode error: property value length mismatch"},
      {"cut after the kinds", ByteBuilder().u64(2).u8(0).u8(1).take(),
       "snapshot decode error: truncated snapshot body"},
  };
  for (const Case& c : cases) {
    BodyReader r(c.bytes);
    EXPECT_EQ(error_text(PropertyColumns::decode_binary(r)), c.message) << c.what;
  }

  PropertyColumns uneven;
  ASSERT_TRUE(uneven.push_entity(EntityKind::Node, 0, props({{"a", PropertyValue()}})));
  // The columns are public vectors and can be changed one by one. With two owners against one row
  // elsewhere, encoding has to refuse, or the mismatch would come up only when the bytes are read.
  uneven.owners.push_back(1);
  Bytes out;
  EXPECT_EQ(error_text(uneven.encode_binary(out)), "snapshot encode error: property column length mismatch");
}

}  // namespace
}  // namespace zelk::snapshot
