/*
 * Pins how single values and maps behave at their edges: kind numbers, moves and copies,
 * structural equality, the threshold for a large value, debug text and key order. The tests share
 * no state and can run in any order. Each builds its values directly or through the list and map
 * helpers, then compares the answers with literals, so changing a kind's number, a threshold or a
 * piece of debug text means changing the matching literal here.
 */
#include "executor/value/zelk_value.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "executor/test_util.hpp"

namespace zelk::executor {
namespace {

using test::list;
using test::map;

// The kinds are compared as plain integers, so a kind inserted ahead of node (8), path (10) or
// vector (18) shifts the number and fails here.
TEST(ZelkValue, KindOrderAndWords) {
  // The byte sums in value_size_test.cpp rest on this size too: its text lengths add up to exactly
  // 2^30 only while a value takes 40 bytes.
  EXPECT_EQ(sizeof(ZelkValue), 40u);
  EXPECT_EQ(value_kind(ZelkValue()), "null");
  EXPECT_EQ(value_kind(ZelkValue(ZelkLocalDateTime{})), "localdatetime");
  EXPECT_EQ(value_kind(ZelkValue::relationship(3)), "relationship");
  EXPECT_EQ(static_cast<int>(ZelkValue(ZelkVector{}).kind()), 18);
  EXPECT_EQ(static_cast<int>(ZelkValue(ZelkPath{}).kind()), 10);
  EXPECT_EQ(static_cast<int>(ZelkValue::node(1).kind()), 8);
}

TEST(ZelkValue, MovedFromBoxedValuesAreNullAndCopiesAreDeep) {
  ZelkValue a(ZelkPath{{1, 2}, {7}});
  ZelkValue b = a;
  EXPECT_EQ(a, b);
  // Unlike a list or map, a copied path is not shared: the two values hold equal paths at
  // different addresses.
  EXPECT_NE(&a.as_path(), &b.as_path());
  ZelkValue c = std::move(a);
  // The move takes the path away and leaves null, not an empty path.
  EXPECT_TRUE(a.is_null());  // NOLINT: reading the moved-from value is the point
  EXPECT_EQ(c.as_path().rels, std::vector<std::uint64_t>{7});
}

TEST(ZelkValue, StructuralEquality) {
  // Equality looks at the kind before the number, so an Int never equals a Float here.
  EXPECT_NE(ZelkValue(1), ZelkValue(1.0));
  const double nan = std::nan("");
  EXPECT_NE(ZelkValue(nan), ZelkValue(nan));
  EXPECT_EQ(ZelkValue(0.0), ZelkValue(-0.0));
  ZelkBinary one = ZelkBinary::from_bytes({1, 2, 3});
  ZelkBinary split;
  split.append_segment({1});
  split.segments.emplace_back();  // an empty segment in the middle
  split.append_segment({2, 3});
  // Binaries compare by their joined bytes, not by how these are split: {1}, {} and {2, 3} equal
  // the single segment {1, 2, 3}.
  EXPECT_EQ(ZelkValue(one), ZelkValue(split));
  EXPECT_NE(ZelkValue(ZelkPath{{1, 2}, {7}}), ZelkValue(ZelkPath{{1, 2}, {8}}));
  EXPECT_EQ(ZelkValue(ZelkPath{{1, 2}, {7}}), ZelkValue(ZelkPath{{1, 2}, {7}}));
  // Coordinates are compared with a tolerance: 1e-17 is not zero as a double, yet the points are
  // equal.
  EXPECT_EQ(ZelkValue(ZelkPoint{0.0, 0.0, std::nullopt, 7203}),
            ZelkValue(ZelkPoint{1e-17, 0.0, std::nullopt, 7203}));
  // An absent third coordinate differs from one that is 0.0.
  EXPECT_NE(ZelkValue(ZelkPoint{0.0, 0.0, std::nullopt, 9157}),
            ZelkValue(ZelkPoint{0.0, 0.0, 0.0, 9157}));
  // The order in which keys are given does not matter, and a null inside a list equals another
  // null.
  EXPECT_EQ(map({{"a", 1}, {"b", list({1, ZelkValue()})}}),
            map({{"b", list({1, ZelkValue()})}, {"a", 1}}));
  EXPECT_NE(ZelkValue::node(1), ZelkValue::relationship(1));
}

// Strings turn large at 256 bytes; lists, maps and the nodes of a path at 8 entries. Each limit is
// tested on both sides.
TEST(ZelkValue, IsLargeEdges) {
  EXPECT_FALSE(is_large(ZelkValue(std::string(255, 'a'))));
  EXPECT_TRUE(is_large(ZelkValue(std::string(256, 'a'))));
  // A binary is large even with no bytes in it.
  EXPECT_TRUE(is_large(ZelkValue(ZelkBinary{})));
  ZelkValue::List seven(7, ZelkValue(1));
  // The value gets a copy of the list, so the same list can grow to eight elements below.
  EXPECT_FALSE(is_large(ZelkValue(seven)));
  seven.emplace_back(8);
  EXPECT_TRUE(is_large(ZelkValue(seven)));
  // A list inside a list makes the outer one large even when the inner one is empty, though an
  // empty list alone is not.
  EXPECT_TRUE(is_large(list({ZelkValue(ZelkValue::List())})));
  EXPECT_FALSE(is_large(ZelkValue(ZelkValue::List())));
  EXPECT_FALSE(is_large(ZelkValue(ValueMap())));
  ZelkValue::List seven_strings(7, ZelkValue("short"));
  EXPECT_FALSE(is_large(ZelkValue(seven_strings)));
  EXPECT_TRUE(is_large(list({ZelkValue(std::string(256, 'x'))})));
  ValueMap::Entries entries;
  for (int i = 0; i < 7; ++i) entries.emplace_back(std::string(1, char('a' + i)), ZelkValue("s"));
  EXPECT_FALSE(is_large(ZelkValue(ValueMap::from_entries(entries))));
  entries.emplace_back("h", ZelkValue("s"));
  EXPECT_TRUE(is_large(ZelkValue(ValueMap::from_entries(entries))));
  EXPECT_TRUE(is_large(map({{"a", map({})}})));
  ZelkPath path;
  path.nodes = std::vector<std::uint64_t>(7, 1);
  EXPECT_FALSE(is_large(ZelkValue(path)));
  path.nodes.push_back(1);
  EXPECT_TRUE(is_large(ZelkValue(path)));
  EXPECT_FALSE(is_large(ZelkValue(ZelkDateTime{})));
  EXPECT_FALSE(is_large(ZelkValue(ZelkPoint{})));
}

TEST(ZelkValue, DebugText) {
  struct Case {
    ZelkValue value;
    std::string text;
  };
  // Whole floats keep their ".0"; 1e16 and 1e-5 switch to an exponent while 0.0001 does not. The
  // string holding a zero byte is given its length, 5, because a bare literal would end at that
  // byte. The literal before "e" is split so that the hex escape does not swallow the letter as a
  // further digit.
  const Case cases[] = {
      {ZelkValue(), "Null"},
      {ZelkValue(true), "Bool(true)"},
      {ZelkValue(-3), "Int(-3)"},
      {ZelkValue(100.0), "Float(100.0)"},
      {ZelkValue(1e16), "Float(1e16)"},
      {ZelkValue(0.00001), "Float(1e-5)"},
      {ZelkValue(0.0001), "Float(0.0001)"},
      {ZelkValue(-0.0), "Float(-0.0)"},
      {ZelkValue(std::nan("")), "Float(NaN)"},
      {ZelkValue(-std::numeric_limits<double>::infinity()), "Float(-inf)"},
      {ZelkValue("'\"\n"), "String(\"'\\\"\\n\")"},
      {ZelkValue(std::string("a\0b\t\\", 5)), "String(\"a\\0b\\t\\\\\")"},
      // A non-breaking space (Zs), a soft hyphen (Cf) and a combining acute
      // accent (Grapheme_Extend) print escaped; é and a blank do not.
      {ZelkValue("\xC2\xA0\xC2\xAD""e\xCC\x81 \xC3\xA9"), "String(\"\\u{a0}\\u{ad}e\\u{301} \xC3\xA9\")"},
      {ZelkValue(ValueMap()), "Map({})"},
      {map({{"b", ZelkValue()}, {"a", 1}}), "Map({\"a\": Int(1), \"b\": Null})"},
      {list({1, ZelkValue()}), "List([Int(1), Null])"},
      {ZelkValue(ZelkValue::List()), "List([])"},
      {ZelkValue::node(4), "Node(4)"},
      {ZelkValue::relationship(5), "Relationship(5)"},
      {ZelkValue(ZelkPath{{1, 2}, {7}}), "Path(ZelkPath { nodes: [1, 2], rels: [7] })"},
      {ZelkValue(ZelkDate{2024, 2, 29}), "Date(ZelkDate { year: 2024, month: 2, day: 29 })"},
      {ZelkValue(ZelkTime{9, 30, 0, 0, 3600}),
       "Time(ZelkTime { hour: 9, minute: 30, second: 0, nanosecond: 0, offset_seconds: 3600 })"},
      {ZelkValue(ZelkLocalTime{9, 30, 0, 0}),
       "LocalTime(ZelkLocalTime { hour: 9, minute: 30, second: 0, nanosecond: 0 })"},
      {ZelkValue(ZelkDateTime{2024, 2, 29, 9, 30, 0, 0, 3600, std::nullopt}),
       "DateTime(ZelkDateTime { year: 2024, month: 2, day: 29, hour: 9, minute: 30, second: 0, "
       "nanosecond: 0, offset_seconds: 3600, zone: None })"},
      {ZelkValue(ZelkLocalDateTime{2024, 2, 29, 9, 30, 0, 0}),
       "LocalDateTime(ZelkLocalDateTime { year: 2024, month: 2, day: 29, hour: 9, minute: 30, "
       "second: 0, nanosecond: 0 })"},
      {ZelkValue(ZelkDuration{1, 2, 3, 4}),
       "Duration(ZelkDuration { months: 1, days: 2, seconds: 3, nanoseconds: 4 })"},
      {ZelkValue(ZelkPoint{1.0, 2.0, std::nullopt, 7203}),
       "Point(ZelkPoint { x: 1.0, y: 2.0, z: None, srid: 7203 })"},
      {ZelkValue(ZelkPoint{1.0, 2.0, 3.0, 9157}),
       "Point(ZelkPoint { x: 1.0, y: 2.0, z: Some(3.0), srid: 9157 })"},
      {ZelkValue(ZelkVector{3, store::VectorValues(std::vector<float>{1, 2, 3})}),
       "Vector(ZelkVector { dimension: 3, values: Float32([1.0, 2.0, 3.0]) })"},
      {ZelkValue(ZelkBinary::from_bytes({1, 2})), "Binary(ZelkBinary { segments: [[1, 2]], len: 2 })"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.value.debug(), c.text);
}

TEST(ZelkValue, DebugTextOfZonedDateTimeNamesTheZoneUnquoted) {
  auto zone = store::ZoneId::lookup("Europe/Berlin");
  // Stops the test when no zone is found, since the text expected below could not appear then.
  ASSERT_TRUE(zone);
  ZelkDateTime dt{2024, 1, 1, 0, 0, 0, 0, 3600, zone};
  EXPECT_NE(ZelkValue(dt).debug().find("zone: Some(ZoneId(Europe/Berlin))"), std::string::npos);
}

TEST(ValueMap, KeepsKeysSortedAndUnique) {
  ValueMap m;
  m.insert_or_assign("b", 2);
  m.insert_or_assign("a", 1);
  m.insert_or_assign("c", 3);
  m.insert_or_assign("b", 20);
  // Inserting "b" twice replaces its value and adds no entry; the assertion also guards the
  // indexing below.
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(m.entries()[0].first, "a");
  EXPECT_EQ(m.find("b")->as_int(), 20);
  EXPECT_EQ(m.find("d"), nullptr);
  EXPECT_TRUE(m.erase("a"));
  // Erasing reports whether the key was there, so the second call returns false.
  EXPECT_FALSE(m.erase("a"));
  // Byte order: upper case before lower case, a prefix first.
  ValueMap n = ValueMap::from_entries({{"ab", 1}, {"a", 2}, {"B", 3}, {"a", 4}});
  // Four entries with "a" given twice leave three.
  ASSERT_EQ(n.size(), 3u);
  EXPECT_EQ(n.entries()[0].first, "B");
  EXPECT_EQ(n.entries()[1].first, "a");
  EXPECT_EQ(n.entries()[1].second.as_int(), 4);  // the later duplicate wins
  EXPECT_EQ(n.entries()[2].first, "ab");
}

}  // namespace
}  // namespace zelk::executor
