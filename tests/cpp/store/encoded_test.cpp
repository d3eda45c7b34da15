/*
 * Checks the byte form of nodes and relationships from the bottom up: varints, tagged values, the
 * counted blocks that hold the bytes, then whole records. Names go through dictionaries that turn
 * them into small ids while encoding, and the same dictionaries are needed to read a record back.
 * Many tests compare exact bytes, so a change of layout fails here even when writer and reader
 * still agree with each other. The last tests edit a property in an encoded record, which gives a
 * new block and leaves the old one as it was.
 */
#include "store/encoded.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <thread>

#include "store/block_pool.hpp"
#include "store/codec.hpp"
#include "store/intern.hpp"
#include "store/random_values.hpp"
#include "store/stored_fields.hpp"
#include "util/internal_error.hpp"

namespace zelk::store {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Copies the bytes out, so the result can be compared as a vector and stays valid after the block
// it came from is gone.
Bytes span_bytes(std::span<const std::uint8_t> s) { return {s.begin(), s.end()}; }

PropertyMap props(std::initializer_list<std::pair<const char*, PropertyValue>> entries) {
  PropertyMap m;
  for (const auto& [k, v] : entries) m.insert(intern(k), v);
  return m;
}

// The context from names() points at the three members, so a Dicts must stay in place and outlive
// the records read through it. Ids are handed out from 0 in the order names are first met.
struct Dicts {
  NameDict labels, types, keys;
  NamesContext names() const { return {&labels, &types, &keys}; }
};

// Seven bits go in each byte, lowest first, with the top bit set while more follow: 300 is 2 * 128
// + 44, so it gives 44 | 0x80 = 0xAC and then 0x02. Nine full bytes hold 63 bits, which leaves
// room for a tenth byte of at most 1; that is why a tenth byte of 0x02 is refused.
TEST(Varint, Uleb128AndZigzag) {
  const std::pair<std::uint64_t, Bytes> cases[] = {
      {0, {0x00}},
      {127, {0x7F}},
      {128, {0x80, 0x01}},
      {300, {0xAC, 0x02}},
      {0xFFFFFFFF, {0xFF, 0xFF, 0xFF, 0xFF, 0x0F}},
      {~0ULL, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}},
  };
  for (const auto& [value, bytes] : cases) {
    Bytes out;
    encode_uleb128(out, value);
    EXPECT_EQ(out, bytes) << value;
    EXPECT_EQ(uleb128_size(value), bytes.size());
    std::size_t pos = 0;
    EXPECT_EQ(decode_uleb128(bytes, pos), value);
    EXPECT_EQ(pos, bytes.size());
  }
  // Cut short, or past 64 bits: no value, position unchanged.
  for (const Bytes& bad : {Bytes{0x80}, Bytes{}, Bytes(10, 0xFF),
                           Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02}}) {
    std::size_t pos = 0;
    EXPECT_FALSE(decode_uleb128(bad, pos));
    EXPECT_EQ(pos, 0u);
  }
  // Zigzag maps n to 2n when it is not negative and to -2n - 1 otherwise, so small negative
  // numbers stay short: -64 becomes 127 and still fits one varint byte. The two extremes show that
  // the mapping does not overflow.
  const std::pair<std::int64_t, std::uint64_t> zz[] = {
      {0, 0}, {-1, 1}, {1, 2}, {-2, 3}, {63, 126}, {-64, 127},
      {std::numeric_limits<std::int64_t>::max(), ~0ULL - 1},
      {std::numeric_limits<std::int64_t>::min(), ~0ULL}};
  for (auto [n, u] : zz) {
    EXPECT_EQ(zigzag_encode(n), u) << n;
    EXPECT_EQ(zigzag_decode(u), n) << n;
  }
}

TEST(WriteValue, IntPayloadBytes) {
  const std::pair<std::int64_t, Bytes> cases[] = {
      {0, {0x00}},
      {-1, {0x01}},
      {1, {0x02}},
      {63, {0x7E}},
      {-64, {0x7F}},
      {64, {0x80, 0x01}},
      {std::numeric_limits<std::int64_t>::max(),
       {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}},
      {std::numeric_limits<std::int64_t>::min(),
       {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}},
  };
  for (const auto& [n, payload] : cases) {
    Bytes out;
    write_value(out, PropertyValue(n));
    // Tag 3 marks an integer, and its payload is the varint of the zigzag form: 64 becomes 128,
    // which is 0x80 0x01.
    Bytes expected{0x03};
    expected.insert(expected.end(), payload.begin(), payload.end());
    EXPECT_EQ(out, expected) << n;
    // The caller hands over the tag by itself, so the position starts just after it and must end
    // just past the payload.
    std::size_t pos = 1;
    ValueRef back = read_value(out, out[0], pos);
    EXPECT_EQ(back.as_int(), n);
    EXPECT_EQ(pos, out.size());
  }
}

TEST(WriteValue, TagsAndPayloads) {
  Bytes out;
  write_value(out, PropertyValue());
  write_value(out, PropertyValue(false));
  write_value(out, PropertyValue(true));
  write_value(out, PropertyValue("hé"));
  // Null, false and true are the bare tags 0, 1 and 2. A string is tag 5, its length in bytes and
  // the bytes themselves; the accented letter takes two bytes in UTF-8, so the length is 3.
  EXPECT_EQ(out, (Bytes{0x00, 0x01, 0x02, 0x05, 0x03, 'h', 0xC3, 0xA9}));

  // A NaN with a payload and -0.0 come back bit for bit.
  for (std::uint64_t bits : {0x7FF8000000000123ULL, 0x8000000000000000ULL}) {
    Bytes f;
    write_value(f, PropertyValue(std::bit_cast<double>(bits)));
    // One tag byte and the eight bytes of the double. The check below compares bits, because a NaN
    // never equals itself and -0.0 equals 0.0.
    ASSERT_EQ(f.size(), 9u);
    std::size_t pos = 1;
    EXPECT_EQ(std::bit_cast<std::uint64_t>(read_value(f, f[0], pos).as_float()), bits);
  }

  // Every other variant: tag 6, varint length, codec bytes.
  PropertyValue list(PropertyValue::List{1, 2});
  Bytes codec;
  ASSERT_TRUE(write_property_value(codec, list));
  Bytes other;
  write_value(other, list);
  // Writing the length as a single byte matches the varint only while the codec bytes number fewer
  // than 128, which this short list keeps to.
  Bytes expected{0x06, static_cast<std::uint8_t>(codec.size())};
  expected.insert(expected.end(), codec.begin(), codec.end());
  EXPECT_EQ(other, expected);

  // Readers take a tag above 6 as 6.
  other[0] = 7;
  std::size_t pos = 1;
  ValueRef ref = read_value(other, other[0], pos);
  ASSERT_EQ(ref.kind(), ValueRef::Kind::Other);
  EXPECT_EQ(ref.to_owned(), list);
  EXPECT_EQ(pos, other.size());
}

// The header grows with the length: 4 bytes up to 254, 8 bytes up to 0xFFFFFFFE and 16 beyond
// that. Both sides of each bound are checked.
TEST(Blob, HeaderCountAndSharing) {
  EXPECT_EQ(Blob::header_size_for(0), 4u);
  EXPECT_EQ(Blob::header_size_for(254), 4u);
  EXPECT_EQ(Blob::header_size_for(255), 8u);
  EXPECT_EQ(Blob::header_size_for(0xFFFFFFFEu), 8u);
  EXPECT_EQ(Blob::header_size_for(0xFFFFFFFFu), 16u);
  Bytes bytes{1, 2, 3};
  Blob a = Blob::make(bytes);
  EXPECT_EQ(span_bytes(a.bytes()), bytes);
  EXPECT_EQ(a.header_size(), 4u);
  EXPECT_EQ(a.ref_count(), 1u);
  {
    Blob b = a;
    EXPECT_TRUE(b.same_block(a));
    EXPECT_EQ(a.ref_count(), 2u);
    // A move hands over the reference that b held, so the count stays at 2, for a and c. A copy
    // here would make it 3.
    Blob c = std::move(b);
    EXPECT_EQ(a.ref_count(), 2u);
    Blob& same = c;
    c = same;  // self-assignment keeps the block
    EXPECT_EQ(a.ref_count(), 2u);
  }
  EXPECT_EQ(a.ref_count(), 1u);
  Blob empty = Blob::make({});
  EXPECT_EQ(empty.size(), 0u);
  // Assigning over a drops its reference to the old three-byte block and adds one to the empty
  // block, which is a real block with a count of its own.
  a = empty;
  EXPECT_EQ(empty.ref_count(), 2u);
}

// Lengths on both sides of the short header's bound: the bytes read back,
// the count moves without touching the length kept beside it, and a block
// freed and made again (the pool hands it out again) reads its new bytes.
TEST(Blob, LengthsAroundTheShortHeader) {
  for (std::size_t length : {0u, 1u, 3u, 4u, 5u, 12u, 16u, 253u, 254u, 255u, 256u, 300u, 600u, 70000u}) {
    Bytes bytes(length);
    for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + length);
    // The second round makes a block of the same length with other contents, so bytes left over
    // from the first round would be noticed.
    for (int round = 0; round < 2; ++round) {
      Blob a = Blob::make(bytes);
      EXPECT_EQ(a.size(), length);
      EXPECT_EQ(a.header_size(), length < 255 ? 4u : 8u) << length;
      // With 300 copies the count reaches 301, more than one byte can hold, so a count that ran
      // over into the length beside it would change size().
      std::vector<Blob> copies(300, a);
      EXPECT_EQ(a.ref_count(), 301u);
      EXPECT_EQ(copies.back().size(), length);
      EXPECT_EQ(span_bytes(copies.back().bytes()), bytes) << length;
      copies.clear();
      EXPECT_EQ(a.ref_count(), 1u);
      EXPECT_EQ(span_bytes(a.bytes()), bytes) << length;
      bytes.assign(length, static_cast<std::uint8_t>(length + 1));
    }
  }
}

// A slot is either empty or owns one reference, in the space of a single pointer. exchange puts
// the new block in and hands the old one back to the caller, or nothing if the slot was empty; the
// old block's count does not change by it.
TEST(BlobSlot, EmptyOrOneBlockInOneWord) {
  static_assert(sizeof(BlobSlot) == sizeof(void*));
  BlobSlot slot;
  EXPECT_FALSE(slot.has_value());
  EXPECT_FALSE(slot.exchange(Blob::make(Bytes{1})));
  ASSERT_TRUE(slot);
  EXPECT_EQ(span_bytes(slot->bytes()), Bytes{1});
  const BlobSlot copy = slot;
  EXPECT_EQ(slot->ref_count(), 2u);
  std::optional<Blob> previous = slot.exchange(Blob::make(Bytes{2, 3}));
  ASSERT_TRUE(previous);
  EXPECT_TRUE(previous->same_block(*copy));
  EXPECT_EQ(span_bytes((*slot).bytes()), (Bytes{2, 3}));
  // Only the slot's reference to the block {2, 3} goes away here. The first block is already out
  // of the slot and keeps its two owners.
  slot.reset();
  EXPECT_FALSE(slot);
  EXPECT_EQ(copy->ref_count(), 2u);  // copy and previous
}

TEST(Blob, PooledBlocksOfEverySizeKeepTheirBytes) {
  // Blocks up to the pool's limit and past it, made and freed in an order
  // that hands freed blocks out again.
  std::vector<Blob> kept;
  for (int round = 0; round < 3; ++round) {
    std::vector<Blob> made;
    for (std::size_t n = 0; n <= block_pool::kMaxPooledBytes + 16; ++n) {
      Bytes bytes(n);
      for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(n + i + round);
      made.push_back(Blob::make(bytes));
    }
    // The even sizes get a second owner and outlive made.clear(), while the odd ones are freed for
    // the next round to use. A block handed out while still in use would then spoil the bytes of a
    // kept one.
    for (std::size_t n = 0; n < made.size(); n += 2) kept.push_back(made[n]);
    made.clear();
  }
  // The index i runs on across the rounds, in the order the blocks were kept: round by round, even
  // sizes ascending. The expected bytes depend on both the size and the round.
  std::size_t i = 0;
  for (int round = 0; round < 3; ++round) {
    for (std::size_t n = 0; n <= block_pool::kMaxPooledBytes + 16; n += 2, ++i) {
      ASSERT_EQ(kept[i].size(), n);
      for (std::size_t k = 0; k < n; ++k) {
        ASSERT_EQ(kept[i].bytes()[k], static_cast<std::uint8_t>(n + k + round));
      }
    }
  }
}

// Four threads copy and drop the same handle, 20000 times each. A lost update would leave the
// final count at something other than 1, and the joins must come first because the threads use a
// by reference.
TEST(Blob, CountIsAtomicAcrossThreads) {
  Blob a = Blob::make(Bytes{9});
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&a] {
      for (int i = 0; i < 20000; ++i) {
        Blob copy = a;
        (void)copy;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(a.ref_count(), 1u);
}

TEST(EncodeNode, Layout) {
  Dicts d;
  Blob empty = encode_node(Labels{}, PropertyMap{}, d.labels, d.keys);
  // One zero is the label count and the other the property count; even a record with nothing in it
  // spells out both.
  EXPECT_EQ(span_bytes(empty.bytes()), (Bytes{0x00, 0x00}));
  EXPECT_EQ(empty.header_size(), 4u);

  d.keys.id_or_insert(intern("zzz"));  // key ids need not follow name order
  Blob node = encode_node(Labels{intern("Person"), intern("Admin")},
                          props({{"name", "Al"}, {"age", 42}, {"zzz", true}}), d.labels, d.keys);
  // labels 2: Person=0, Admin=1; props 3 in name order whatever the ids:
  // age (id 1) int 42, name (id 2) "Al", zzz (id 0) true
  EXPECT_EQ(span_bytes(node.bytes()),
            (Bytes{0x02, 0x00, 0x01, 0x03, 0x01, 0x03, 84, 0x02, 0x05, 0x02, 'A', 'l', 0x00, 0x02}));
  EXPECT_EQ(d.labels.size(), 2u);
  EXPECT_EQ(d.keys.size(), 3u);

  // The id 17 is given by the caller and is not part of the bytes, as the layout above shows, so
  // the same block would read back under whatever id it is given.
  StoredNode stored(node, d.names(), 17);
  NodeRecord record = stored.to_record();
  EXPECT_EQ(record.id, 17u);
  EXPECT_EQ(record.labels, (Labels{intern("Person"), intern("Admin")}));
  EXPECT_EQ(record.properties, props({{"age", 42}, {"name", "Al"}, {"zzz", true}}));
}

// A batch encoder gives every record the bytes encode_node gives it and
// adds names to the dictionaries in the same order: labels changing between
// records, keys moving to other positions, keys first met mid-batch, empty
// records.
TEST(NodeBatchEncoder, SameBytesAndDictionariesAsOneByOne) {
  const Labels person{intern("Person")};
  const Labels two{intern("Person"), intern("Admin")};
  struct Item {
    Labels labels;
    PropertyMap properties;
  };
  const std::vector<Item> items = {
      {person, props({{"id", 1}, {"name", "Al"}})},
      {person, props({{"id", 2}, {"name", "Bo"}})},
      {person, props({{"age", 3}, {"id", 3}, {"name", "Cy"}})},  // a new key first
      {two, props({{"id", 4}})},
      {Labels{}, PropertyMap{}},
      {person, props({{"city", "Oslo"}, {"zip", 5.5}})},
      {Labels{intern("Other")}, props({{"age", 6}, {"id", 6}, {"name", "Di"}, {"zz", true}})},
      {person, props({{"id", 7}, {"name", "Ed"}})},
      {two, props({{"id", 8}, {"list", PropertyValue(PropertyValue::List{1, 2})}})},
  };
  // Each encoder gets dictionaries of its own, so neither can lean on ids the other handed out.
  // Both must number the keys as they meet them: id 0, name 1, age 2, city 3, zip 4, zz 5, list 6.
  Dicts one, batch;
  NodeBatchEncoder encoder(batch.labels, batch.keys);
  for (std::size_t i = 0; i < items.size(); ++i) {
    SCOPED_TRACE(i);
    Blob expected = encode_node(items[i].labels, items[i].properties, one.labels, one.keys);
    Blob got = encoder.encode(items[i].labels, items[i].properties);
    ASSERT_EQ(span_bytes(got.bytes()), span_bytes(expected.bytes()));
    // Comparing sizes after each record shows at which item a name was added too early or too
    // late, which the final comparison of names could not tell.
    ASSERT_EQ(batch.labels.size(), one.labels.size());
    ASSERT_EQ(batch.keys.size(), one.keys.size());
  }
  EXPECT_TRUE(std::ranges::equal(batch.keys.names(), one.keys.names()));
  EXPECT_TRUE(std::ranges::equal(batch.labels.names(), one.labels.names()));
}

TEST(EncodeRelationship, Layout) {
  Dicts d;
  Blob rel = encode_relationship(5, 7, intern("KNOWS"), PropertyMap{}, d.types, d.keys);
  // Source 5, destination 7, type id 0 and a property count of 0, each a one-byte varint. The
  // relationship's own id is not stored; the reader is given it, as with nodes.
  EXPECT_EQ(span_bytes(rel.bytes()), (Bytes{0x05, 0x07, 0x00, 0x00}));
  Blob big = encode_relationship(300, ~0ULL, intern("LIKES"), props({{"w", 1.5}}), d.types, d.keys);
  StoredRel stored(big, d.names(), 9);
  EXPECT_EQ(stored.id(), 9u);
  EXPECT_EQ(stored.src(), 300u);
  EXPECT_EQ(stored.dst(), ~0ULL);
  // KNOWS took type id 0 in the first record, so LIKES is 1.
  EXPECT_EQ(stored.type_id(), 1u);
  EXPECT_EQ(stored.rel_type(), intern("LIKES"));
  RelationshipRecord record = stored.to_record();
  EXPECT_EQ(record, (RelationshipRecord{9, 300, ~0ULL, intern("LIKES"), props({{"w", 1.5}})}));
}

// Counts of 128 and above need two varint bytes: 128 gives 0x80 0x01. Nothing comes before the
// count in the output of write_props, so it is found in the first two bytes. Key ids from 128 on
// are two bytes long as well, which the 300-key case reads past.
TEST(WriteProps, CountVarint) {
  Dicts d;
  for (std::size_t n : {128u, 300u}) {
    PropertyMap m;
    for (std::size_t i = 0; i < n; ++i) m.insert(intern("k" + std::to_string(1000 + i)), PropertyValue());
    Bytes out;
    write_props(out, m, d.keys);
    Bytes head(out.begin(), out.begin() + 2);
    EXPECT_EQ(head, n == 128 ? (Bytes{0x80, 0x01}) : (Bytes{0xAC, 0x02}));
    EXPECT_EQ(StoredProps(out, d.keys).size(), n);
  }
}

TEST(Scratch, ReleasedAfterAHugeRecordKeptAfterASmallOne) {
  // Encoding and reading the capacity happen on one new thread, away from whatever records earlier
  // tests encoded on the main one.
  std::thread([] {
    Dicts d;
    encode_node(Labels{}, props({{"s", std::string(100, 'x')}}), d.labels, d.keys);
    std::size_t small = scratch_capacity();
    EXPECT_GE(small, 100u);
    encode_node(Labels{}, PropertyMap{}, d.labels, d.keys);
    EXPECT_EQ(scratch_capacity(), small);  // kept
    // The string alone is one byte over the limit, so the scratch must be let go after this
    // record. Reading the string back below shows that the block does not depend on the scratch
    // memory.
    Blob huge = encode_node(Labels{}, props({{"s", std::string(kScratchKeepLimit + 1, 'x')}}),
                            d.labels, d.keys);
    EXPECT_EQ(scratch_capacity(), 0u);  // released
    EXPECT_EQ(StoredNode(huge, d.names(), 0).props().get("s")->as_string().size(),
              kScratchKeepLimit + 1);
  }).join();
}

TEST(StoredProps, GetByName) {
  Dicts d;
  d.keys.id_or_insert(intern("other"));  // known to the graph, absent from this record
  Blob node = encode_node(Labels{}, props({{"a", 1}, {"b", "text"}, {"c", PropertyValue::List{1}},
                                           {"d", 2.5}, {"e", PropertyValue()}}),
                          d.labels, d.keys);
  // p is used after the temporary StoredNode is gone; node and d, which hold the bytes and the
  // names, live on to the end of the test.
  StoredProps p = StoredNode(node, d.names(), 0).props();
  EXPECT_EQ(p.get("a")->as_int(), 1);
  EXPECT_EQ(p.get("b")->as_string(), "text");
  EXPECT_EQ(p.get("c")->to_owned(), PropertyValue(PropertyValue::List{1}));
  EXPECT_EQ(p.get("d")->as_float(), 2.5);
  // A property stored as Null is found and holds Null, unlike an absent one, for which get returns
  // nothing.
  EXPECT_TRUE(p.get("e")->is_null());
  EXPECT_FALSE(p.get("other"));
  EXPECT_FALSE(p.get("never-seen"));

  // A name the dictionary lacks answers without reading the record: even a
  // broken list is not touched.
  Bytes garbage{0x05};
  StoredProps broken(garbage, d.keys);
  EXPECT_FALSE(broken.get("never-seen"));
  // The dictionary knows "a", so the list has to be walked. Its count promises five properties but
  // no bytes follow.
  EXPECT_THROW(broken.get("a"), InternalError);
}

TEST(NodeFieldReader, ReachingFieldsInAnyOrderReadsWhatOneWalkReads) {
  Dicts d;
  const std::uint32_t other = d.keys.id_or_insert(intern("other"));  // absent from the record
  Blob node = encode_node(Labels{intern("L"), intern("M")},
                          props({{"a", 1}, {"b", "text"}, {"c", PropertyValue::List{1}},
                                 {"d", 2.5}, {"e", PropertyValue()}}),
                          d.labels, d.keys);
  const auto id = [&](const char* name) { return *d.keys.id_of(name); };
  // Fields in an order unlike the record's, a key asked for twice, a key
  // the record lacks and one no dictionary holds.
  const std::vector<std::uint32_t> keys = {id("d"), id("a"), other, id("b"), id("a"),
                                           0xFFFFFFFFu, id("e"), id("c")};
  std::vector<ValueRef> want(keys.size());
  // One walk over the whole record gives the expected values for each of the orders tried below.
  read_node_fields(node.bytes(), keys, want.data());
  const std::vector<std::vector<std::size_t>> orders = {
      {0, 1, 2, 3, 4, 5, 6, 7}, {7, 6, 5, 4, 3, 2, 1, 0}, {1}, {4, 3}, {2, 0}, {5, 1, 7}};
  for (const auto& order : orders) {
    std::vector<ValueRef> got(keys.size());
    NodeFieldReader reader;
    reader.start(node.bytes(), keys, got.data());
    for (std::size_t i : order) {
      // Once reach(i) returns, slot i of the caller's array must be filled, whichever fields were
      // reached before it.
      reader.reach(i);
      EXPECT_EQ(got[i].to_owned(), want[i].to_owned()) << "field " << i;
    }
    // Checked again after the last reach, since a later walk must not disturb a field already
    // delivered.
    for (std::size_t i : order) EXPECT_EQ(got[i].to_owned(), want[i].to_owned()) << "field " << i;
  }
  // A node that is gone reads as all Null; so does a record without
  // properties.
  for (const Blob& blob : {Blob::make({}), encode_node(Labels{intern("L")}, {}, d.labels, d.keys)}) {
    // The slots start at 7 rather than Null, so the check passes only if the reader really writes
    // Null into them.
    std::vector<ValueRef> got(keys.size(), ValueRef::of_int(7));
    NodeFieldReader reader;
    reader.start(blob.bytes(), keys, got.data());
    // Counts down from the last field to 0; testing before the decrement keeps the unsigned index
    // from wrapping inside the loop.
    for (std::size_t i = keys.size(); i-- > 0;) {
      reader.reach(i);
      EXPECT_TRUE(got[i].is_null());
    }
  }
  // One key alone, by the walk that stops at it.
  for (std::size_t i = 0; i < keys.size(); ++i) {
    ValueRef one = ValueRef::of_int(7);
    read_node_field(node.bytes(), keys[i], &one);
    EXPECT_EQ(one.to_owned(), want[i].to_owned()) << "field " << i;
  }
  ValueRef none = ValueRef::of_int(7);
  read_node_field(encode_node(Labels{intern("L")}, {}, d.labels, d.keys).bytes(), id("a"), &none);
  EXPECT_TRUE(none.is_null());

  // Past 64 fields the list is read at once.
  std::vector<std::uint32_t> many(70, id("b"));
  many[69] = id("d");
  std::vector<ValueRef> got(many.size());
  NodeFieldReader reader;
  reader.start(node.bytes(), many, got.data());
  // Only field 69 is asked for, yet field 0 has its value as well, which shows that the whole list
  // was filled in one go.
  reader.reach(69);
  EXPECT_EQ(got[0].as_string(), "text");
  EXPECT_EQ(got[69].as_float(), 2.5);
}

TEST(StoredProps, IterationInStoredOrder) {
  Dicts d;
  d.keys.id_or_insert(intern("z"));
  Blob node = encode_node(Labels{}, props({{"z", 1}, {"a", 2}, {"m", 3}}), d.labels, d.keys);
  StoredPropsIter it = StoredNode(node, d.names(), 0).props().iter();
  std::vector<std::string> keys;
  while (auto e = it.next()) keys.push_back(e->first.str());
  // The key z has the lowest id, 0, but comes last: records are laid out by name, not by id.
  EXPECT_EQ(keys, (std::vector<std::string>{"a", "m", "z"}));
  // Asking again after the end still gives nothing.
  EXPECT_FALSE(it.next());
}

TEST(StoredRecords, TruncatedBytesAreInternalErrors) {
  Dicts d;
  Blob node = encode_node(Labels{intern("L")}, props({{"s", "hello"}, {"l", PropertyValue::List{1}}}),
                          d.labels, d.keys);
  Bytes bytes = span_bytes(node.bytes());
  // Counts and lengths come before what they describe, so each shorter prefix promises more than
  // it holds. The empty prefix is among them: it throws here, although NodeFieldReader takes empty
  // bytes for a node that is gone.
  for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
    Bytes prefix(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut));
    EXPECT_THROW(StoredNode(prefix, d.names(), 0).to_record(), InternalError) << cut;
  }
  // Codec bytes that do not decode: the fixed internal error text.
  Bytes bad{0x00, 0x01, 0x00, 0x06, 0x01, 0x11};
  NameDict keys;
  keys.id_or_insert(intern("x"));
  try {
    // The first byte is a label count, which a bare property list does not have, so it is skipped.
    // What remains is one property with key id 0, tag 6 and a single codec byte. The temporary
    // bytes last only to the end of this statement, so the value must be decoded within it.
    StoredProps(Bytes(bad.begin() + 1, bad.end()), keys).get("x")->to_owned();
    FAIL();
  } catch (const InternalError& e) {
    EXPECT_STREQ(e.what(), "a stored property value decodes: it was encoded by this process");
  }
}

// Each test gets a fresh set of dictionaries, so key ids start from 0 again. Within a test they
// keep growing, because edits add new key names to the same dictionaries.
class EditProperty : public ::testing::Test {
 protected:
  std::vector<std::string> keys_of(const Blob& b, bool rel = false) {
    std::vector<std::string> out;
    PropertyMap m = rel ? StoredRel(b, d.names(), 0).props().to_owned()
                        : StoredNode(b, d.names(), 0).props().to_owned();
    for (const auto& [k, v] : m) out.push_back(k.str());
    return out;
  }
  PropertyMap props_of(const Blob& b) { return StoredNode(b, d.names(), 0).props().to_owned(); }
  Dicts d;
};

TEST_F(EditProperty, RemovingAnAbsentKeyChangesNothing) {
  Blob node = encode_node(Labels{intern("L")}, props({{"a", 1}}), d.labels, d.keys);
  // The flag says whether the block is a relationship, and a null value pointer asks for removal.
  // An empty result means there is nothing to change, so the caller can keep its block.
  EXPECT_FALSE(edit_property(node, false, d.keys, "b", nullptr));
  EXPECT_FALSE(edit_property(node, false, d.keys, "never-seen", nullptr));
  EXPECT_EQ(d.keys.size(), 1u);  // nothing interned for a no-op
}

TEST_F(EditProperty, RemoveReplaceInsert) {
  Blob node = encode_node(Labels{intern("L")}, props({{"a", 1}, {"c", 3}}), d.labels, d.keys);

  auto removed = edit_property(node, false, d.keys, "a", nullptr);
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->previous, PropertyValue(1));
  EXPECT_EQ(keys_of(removed->blob), (std::vector<std::string>{"c"}));
  auto none = edit_property(removed->blob, false, d.keys, "c", nullptr);
  ASSERT_TRUE(none);
  // Removing the last property leaves the list in place with a count of 0; it does not disappear
  // from the record.
  EXPECT_EQ(span_bytes(none->blob.bytes()), (Bytes{0x01, 0x00, 0x00}));  // label L, count 0

  PropertyValue big(PropertyValue::List{"x", 2});
  // The new value has another tag and another length than the integer it replaces, so the bytes of
  // "c" after it have to move.
  auto replaced = edit_property(node, false, d.keys, "a", &big);
  ASSERT_TRUE(replaced);
  EXPECT_EQ(replaced->previous, PropertyValue(1));
  EXPECT_EQ(props_of(replaced->blob), props({{"a", big}, {"c", 3}}));

  // "b" gets a higher id than "a" and "c" but goes between them.
  PropertyValue two(2);
  auto inserted = edit_property(node, false, d.keys, "b", &two);
  ASSERT_TRUE(inserted);
  EXPECT_FALSE(inserted->previous);
  EXPECT_EQ(*d.keys.id_of("b"), 2u);
  EXPECT_EQ(keys_of(inserted->blob), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(StoredNode(inserted->blob, d.names(), 0).labels().size(), 1u);

  // At the front and at the end.
  auto front = edit_property(node, false, d.keys, "A", &two);
  // Every edit here starts from node again, so "b" is not in this result. Only the dictionary
  // remembers the earlier insert.
  EXPECT_EQ(keys_of(front->blob), (std::vector<std::string>{"A", "a", "c"}));
  // The key's first byte is 0xC3, above every ASCII letter when compared unsigned. A signed
  // comparison would put it at the front instead.
  auto back = edit_property(node, false, d.keys, "\xC3\xA9", &two);
  EXPECT_EQ(keys_of(back->blob), (std::vector<std::string>{"a", "c", "\xC3\xA9"}));

  // The old block is untouched and still readable.
  EXPECT_EQ(props_of(node), props({{"a", 1}, {"c", 3}}));
}

TEST_F(EditProperty, RelationshipHeaderIsKept) {
  Blob rel = encode_relationship(1000, 2, intern("T"), props({{"x", 1}}), d.types, d.keys);
  PropertyValue s("v");
  // The flag is true, so the edit must step over source, destination and type instead of labels.
  // The new key w has a higher id than x but goes before it by name.
  auto edit = edit_property(rel, true, d.keys, "w", &s);
  ASSERT_TRUE(edit);
  StoredRel stored(edit->blob, d.names(), 4);
  EXPECT_EQ(stored.src(), 1000u);
  EXPECT_EQ(stored.dst(), 2u);
  EXPECT_EQ(stored.rel_type(), intern("T"));
  EXPECT_EQ(keys_of(edit->blob, true), (std::vector<std::string>{"w", "x"}));
}

// Applies the same random inserts, replacements and removals to an encoded record and to a plain
// map. Only twelve different keys occur, so keys are often hit again and both present and absent
// ones get removed.
TEST_F(EditProperty, RandomEditsMatchAPropertyMap) {
  testing::RandomValues gen(5);
  PropertyMap model;
  Blob node = encode_node(Labels{}, model, d.labels, d.keys);
  for (int i = 0; i < 3000; ++i) {
    std::string key(1, static_cast<char>('a' + gen.below(12)));
    if (gen.below(3) == 0) {
      auto edit = edit_property(node, false, d.keys, key, nullptr);
      const PropertyValue* had = model.get(key);
      ASSERT_EQ(edit.has_value(), had != nullptr);
      if (edit) {
        EXPECT_EQ(edit->previous->debug(), had->debug());
        // The map is rebuilt without the key. The pointer had leads into the old map, so it is
        // used before the map is replaced.
        PropertyMap next;
        for (const auto& [k, v] : model) {
          if (k.view() != key) next.insert(k, v);
        }
        model = std::move(next);
        node = std::move(edit->blob);
      }
    } else {
      PropertyValue v = gen.any(2);
      // By the key's text or by its interned name: the same edit.
      auto edit = gen.below(2) == 0 ? edit_property(node, false, d.keys, key, &v)
                                    : edit_property(node, false, d.keys, intern(key), &v);
      ASSERT_TRUE(edit);
      auto old = model.insert(intern(key), v);
      EXPECT_EQ(edit->previous.has_value(), old.has_value());
      node = std::move(edit->blob);
    }
    // Byte-identical to encoding the model afresh.
    Blob fresh = encode_node(Labels{}, model, d.labels, d.keys);
    // Equal bytes, not just equal properties, show that edits keep the name order and leave
    // nothing behind. The fresh encoding finds the keys already in the dictionary, so both sides
    // use the same ids.
    ASSERT_EQ(span_bytes(node.bytes()), span_bytes(fresh.bytes())) << i;
  }
}

}  // namespace
}  // namespace zelk::store
