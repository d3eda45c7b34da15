/*
 * Checks distinct-value statistics from the bottom up: the value hash, the counter table, the
 * sketch built on it, and the statistics that keep one sketch per name and key. A finalized hash
 * picks a level and a bucket, and the sketch counts the values on that cell, so a removal can undo
 * an addition; the estimate is read from how many buckets the levels have in use. Copies of the
 * statistics share their entries until one is written, and the published map is cached, so the
 * tests compare addresses as well as contents. Layout numbers are drawn from next_layout(), and
 * tests that count draws need nothing else to draw in between. The bulk paths, DistinctBuilder and
 * add_all_records, are held to what add_all leaves map by map.
 */
#include "store/graph/distinct_stats.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "store/intern.hpp"
#include "store/types/temporal_zone.hpp"

namespace zelk::store {
namespace {

PropertyMap props(std::initializer_list<std::pair<const char*, PropertyValue>> entries) {
  PropertyMap m;
  for (const auto& [k, v] : entries) m.insert(intern(k), v);
  return m;
}

// A finalized hash that lands on (level, bucket).
std::uint64_t cell(std::size_t level, std::size_t bucket) {
  // The bucket is the top six bits and the level is the position of the lowest set bit: cell(7,
  // 42) is 42 << 58 with bit 7 set. A level must stay below 39 to come back as itself, since
  // sketch_level caps there.
  return (static_cast<std::uint64_t>(bucket) << 58) | (std::uint64_t{1} << level);
}

// Joins the segments into one binary whose len is the sum of their sizes. An empty segment is kept
// as a segment and adds nothing to len.
ZelkBinary binary(std::vector<std::vector<std::uint8_t>> segments) {
  ZelkBinary b;
  for (auto& s : segments) {
    // The size has to be read before the segment is moved from on the next line.
    b.len += s.size();
    b.segments.push_back(std::move(s));
  }
  return b;
}

// ---------------------------------------------------------------------------
// Value hash

TEST(DistinctHash, FoldsEachVariantToItsWords) {
  // Both stages are pinned: `mix` is the state once the value's words are written, `finalized` is
  // what distinct_hash makes of it. A change to either changes the cells on which values already
  // counted would be looked for on removal.
  struct Case {
    const char* what;
    PropertyValue value;
    std::uint64_t mix;
    std::uint64_t finalized;
  };
  PropertyValue::Map map;
  map.emplace("b", PropertyValue());
  map.emplace("a", PropertyValue(1));
  ZelkDateTime dt{2024, 1, 2, 1, 0, 0, 1, -7200, std::nullopt};
  const Case cases[] = {
      {"null", PropertyValue(), 0x0000000000000000, 0x0000000000000000},
      {"true", PropertyValue(true), 0x5ec22ba56ef5cb87, 0xecae81447ee0a9a5},
      {"false", PropertyValue(false), 0x0d4569ee47d3c0f2, 0xdb5d73c812645360},
      {"int 1", PropertyValue(1), 0x6c079593b6c98c79, 0x2537b18abc102754},
      {"int -1", PropertyValue(-1), 0x93f86a6c49367387, 0x2152a4fc029b868f},
      {"float 1.0", PropertyValue(1.0), 0x93003dcad77b42d6, 0x7652a24c7d838b07},
      {"float 0.0", PropertyValue(0.0), 0x27d03dcad77b42d6, 0xe18a637060a919f3},
      {"float -0.0", PropertyValue(-0.0), 0x27d03dcad77b42d6, 0xe18a637060a919f3},
      {"empty string", PropertyValue(""), 0x057d70d43b0db128, 0x4bc890e45de3d82b},
      {"string of 3", PropertyValue("abc"), 0x3f1fc9a216c4ddf6, 0x5ddae1a85ffd9226},
      {"string of 8", PropertyValue("abcdefgh"), 0xf38029f53a096606, 0xe1482512ffd56066},
      {"string of 10", PropertyValue("abcdefghij"), 0x73132e353394b585, 0x6605e1b4abe7b6ac},
      {"binary", PropertyValue(binary({{1, 2, 3}})), 0x840208c40b4e798e, 0xcdebd9b1bcd52d87},
      {"binary in segments", PropertyValue(binary({{1}, {}, {2, 3}})), 0x840208c40b4e798e,
       0xcdebd9b1bcd52d87},
      {"list", PropertyValue(PropertyValue::List{PropertyValue(1), PropertyValue("x")}),
       0xe3796b41a7f42f28, 0x1aef22b890be5a2b},
      {"map", PropertyValue(map), 0x11e69ec0d17d7d12, 0x458b0a5981c23f4a},
      {"date", PropertyValue(ZelkDate{2024, 1, 2}), 0x0d9a534d33759488, 0x8c31654402c15c78},
      {"date before 1970", PropertyValue(ZelkDate{1969, 12, 31}), 0xcaf3158c591a5205,
       0x92d8c84ca30d3930},
      {"local time", PropertyValue(ZelkLocalTime{12, 30, 5, 7}), 0x83fbb65ca55a6884,
       0x30866fcf405ece9c},
      {"time", PropertyValue(ZelkTime{12, 0, 0, 0, 3600}), 0x043e8c670678c1c5, 0x72ea041130d476b2},
      {"local date-time", PropertyValue(ZelkLocalDateTime{2024, 1, 2, 1, 0, 0, 1}),
       0xe6056a55dd558e7e, 0xd7cfd70e3bc63f68},
      {"date-time", PropertyValue(dt), 0xf9d80d87f08edfa5, 0xa57ceb656c356de0},
  };
  for (const Case& c : cases) {
    // The state builds up over writes, so a case needs a fresh Mix to be compared with its own
    // constant.
    Mix mix;
    ASSERT_TRUE(mix.value(c.value)) << c.what;
    EXPECT_EQ(mix.state, c.mix) << c.what;
    // distinct_hash returns an optional, and an empty one equals no number. The null row thus also
    // shows that null has a hash, which happens to be 0, and so is counted like other values.
    EXPECT_EQ(distinct_hash(c.value), c.finalized) << c.what;
  }
}

// Builds the expected state by hand from the words a zoned date-time writes: two leading words,
// the instant as 128 bits, the offset, a 1 and the scaled zone id. The order of the writes is part
// of what is compared.
TEST(DistinctHash, ZonedDateTimeWritesTheZoneId) {
  const auto paris = ZoneId::lookup("Europe/Paris");
  ASSERT_TRUE(paris);
  ZelkDateTime dt{2024, 1, 2, 1, 0, 0, 0, 3600, paris};
  Mix expected;
  for (std::uint64_t w : {8ULL, 4ULL}) expected.write(w);
  // 2024-01-02 is day 19724; 01:00+01:00 is 00:00 UTC.
  const unsigned __int128 nanos = static_cast<unsigned __int128>(19724LL * 86400 * 1'000'000'000);
  // The low half goes first. 19724 days are 1,704,153,600 seconds, about 1.7e18 nanoseconds, which
  // fits in 64 bits, so the high half is 0 here and is still written.
  expected.write(static_cast<std::uint64_t>(nanos));
  expected.write(static_cast<std::uint64_t>(nanos >> 64));
  expected.write(3600);
  expected.write(1);
  // The id is taken from the zone that was looked up, so the expected state does not rest on one
  // particular id.
  expected.write(std::uint64_t{paris->id()} * Mix::kMultiplier);
  Mix mix;
  ASSERT_TRUE(mix.value(PropertyValue(dt)));
  EXPECT_EQ(mix.state, expected.state);

  // The offset stays at 3600 and only the zone goes, so the two values name the same instant and
  // differ in nothing but the zone.
  ZelkDateTime unzoned = dt;
  unzoned.zone.reset();
  EXPECT_NE(distinct_hash(PropertyValue(unzoned)), distinct_hash(PropertyValue(dt)));
}

// Pins how a finalized hash is split: the level is the index of its lowest set bit, capped at 39,
// and the bucket is its top six bits. The finalizer maps 0 to 0, so null, whose mix is 0, lands on
// level 39, bucket 0.
TEST(DistinctHash, FinalizerAndSketchCell) {
  EXPECT_EQ(Mix::finalize(0), 0u);
  EXPECT_EQ(Mix::finalize(1), 0xb456bcfc34c2cb2cULL);
  EXPECT_EQ(sketch_level(0), 39u);  // no set bit below 39
  EXPECT_EQ(sketch_level(1), 0u);
  EXPECT_EQ(sketch_level(8), 3u);
  // Bit 45 lies above the cap, so it ends on the same top level as a hash with no bit set.
  EXPECT_EQ(sketch_level(std::uint64_t{1} << 45), 39u);
  EXPECT_EQ(sketch_bucket(0), 0u);
  EXPECT_EQ(sketch_bucket(~std::uint64_t{0}), 63u);
  EXPECT_EQ(sketch_bucket(cell(7, 42)), 42u);
}

TEST(DistinctHash, UnhashableValues) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  ZelkVector vec;
  vec.dimension = 1;
  vec.values = VectorValues(std::vector<double>{1.0});
  PropertyValue::Map map_with_duration;
  map_with_duration.emplace("a", PropertyValue(1));
  // One unhashable entry beside a hashable one must make the whole map unhashable.
  map_with_duration.emplace("d", PropertyValue(ZelkDuration{1, 0, 0, 0}));
  const PropertyValue cases[] = {
      PropertyValue(nan),
      PropertyValue(ZelkDuration{0, 1, 0, 0}),
      PropertyValue(ZelkPoint{1.0, 2.0, std::nullopt, kSridCartesian}),
      PropertyValue(vec),
      PropertyValue(PropertyValue::List{PropertyValue(1), PropertyValue(nan)}),
      PropertyValue(PropertyValue::List{PropertyValue(PropertyValue::List{PropertyValue(vec)})}),
      PropertyValue(map_with_duration),
  };
  for (const PropertyValue& v : cases) {
    Mix mix;
    EXPECT_FALSE(mix.value(v)) << v;
    // This tests whether the optional is empty, not whether the hash is 0; a hash of 0 would fail
    // here.
    EXPECT_FALSE(distinct_hash(v)) << v;
  }
}

// The hash follows the value and its kind: the two zeroes are one value, while integer 1 and float
// 1.0, a string and a binary of the same byte, or a list of one string and that string are told
// apart.
TEST(DistinctHash, EqualValuesHashAlikeAndOtherwiseDiffer) {
  EXPECT_EQ(distinct_hash(PropertyValue(0.0)), distinct_hash(PropertyValue(-0.0)));
  EXPECT_NE(distinct_hash(PropertyValue(1)), distinct_hash(PropertyValue(1.0)));
  EXPECT_NE(distinct_hash(PropertyValue("")), distinct_hash(PropertyValue()));
  EXPECT_NE(distinct_hash(PropertyValue("a")), distinct_hash(PropertyValue(binary({{'a'}}))));
  EXPECT_NE(distinct_hash(PropertyValue(PropertyValue::List{PropertyValue("a")})),
            distinct_hash(PropertyValue("a")));
  // A trailing zero byte is not padding.
  EXPECT_NE(distinct_hash(PropertyValue(std::string("ab\0", 3))),
            distinct_hash(PropertyValue("ab")));
  // Same instant, different offset: two values.
  EXPECT_NE(distinct_hash(PropertyValue(ZelkTime{12, 0, 0, 0, 3600})),
            distinct_hash(PropertyValue(ZelkTime{11, 0, 0, 0, 0})));
}

// ---------------------------------------------------------------------------
// Counters and the sketch

TEST(DistinctCounters, ResizeAndWiden) {
  Counters c;
  EXPECT_EQ(c.rows(), 0u);
  c.resize(3);
  // 65535 is the largest count 16 bits hold, so the table is still narrow after this.
  c.set(2, 63, 65535);
  c.set(0, 1, 7);
  EXPECT_FALSE(c.wide());
  // One more than 16 bits can hold widens the whole table at once. The checks below show that the
  // rows and the counts written earlier come through unchanged.
  c.set(1, 5, 65536);
  EXPECT_TRUE(c.wide());
  EXPECT_EQ(c.rows(), 3u);
  EXPECT_EQ(c.get(2, 63), 65535u);
  EXPECT_EQ(c.get(0, 1), 7u);
  EXPECT_EQ(c.get(1, 5), 65536u);
  // Shrinking drops row 1 and with it the 65536 at bucket 5, which must not show up again when the
  // row is added back.
  c.resize(1);
  c.resize(2);  // the re-added row is zero and wide
  EXPECT_TRUE(c.wide());
  EXPECT_EQ(c.get(1, 5), 0u);
  EXPECT_EQ(c.get(0, 1), 7u);
  c.set(1, 0, Counters::kWideMax);
  EXPECT_EQ(c.get(1, 0), Counters::kWideMax);
}

// An occupancy lists, level by level, how many of the 64 buckets are in use. A level with n in use
// adds 64 ln(64 / (64 - n)), the sum runs from a start level s upward and is scaled by 2^s. The
// start is one above the highest level with 45 or more in use, but at most the top level, and 0 if
// there is none. For {20, 10, 5, 2, 1} that is 23.98 + 10.87 + 5.21 + 2.03 + 1.01 = 43.10, so 43.
TEST(DistinctSketchTest, EstimatorOverOccupancies) {
  struct Case {
    std::vector<std::uint8_t> occupancy;
    std::uint64_t estimate;
  };
  std::vector<std::uint8_t> null_only(40, 0);
  // Level 39 is where null lands. No level is crowded, so the start stays at 0 and the lone bucket
  // counts 1.008 without being scaled by 2^39.
  null_only[39] = 1;
  // The start is held at the top level, 39. A full level counts as 63 in use, so the result is
  // 2^39 times 64 ln 64, or 266.17.
  std::vector<std::uint8_t> all_full(40, 64);
  std::vector<std::uint8_t> full_below_top(40, 64);
  // Level 38 is crowded, so the start is 39 as well, and the single bucket there is scaled: 2^39
  // times 1.008 is about 554 billion.
  full_below_top[39] = 1;
  const Case cases[] = {
      {{}, 0},
      {{1}, 1},             // 64 ln(64/63) = 1.008
      {{2}, 2},             // 2.03
      {{1, 1}, 2},          // 2.02
      {{45, 3}, 6},         // start level 1: 2 × 64 ln(64/61) = 6.14
      {{44, 44}, 149},      // no level reaches 45: both counted, 148.88
      {{45}, 78},           // the start level never passes the top level
      {{64}, 266},          // a full level counts as one bucket empty
      {{63}, 266},
      {{50, 64, 10}, 43},   // start above the highest crowded level: 4 × 64 ln(64/54)
      {{20, 10, 5, 2, 1}, 43},
      {null_only, 1},
      {all_full, 146327689878876},
      {full_below_top, 554096051355},
      {{0, 0}, 1},  // raised to 1 whenever a level is in use
  };
  for (const Case& c : cases) {
    // The occupancy is converted to int so that a failure prints numbers and not characters.
    EXPECT_EQ(DistinctSketch::estimate_for(c.occupancy), c.estimate)
        << ::testing::PrintToString(std::vector<int>(c.occupancy.begin(), c.occupancy.end()));
  }
}

// Follows one sketch up and back down to empty. total() counts additions, repeats included, while
// the estimate depends only on which cells are in use, so the two move independently.
TEST(DistinctSketchTest, AddAndRemoveTrackCellsAndLevels) {
  DistinctSketch s;
  EXPECT_EQ(s.estimate(), 0u);
  s.add(cell(0, 3));
  EXPECT_EQ(s.estimate(), 1u);
  EXPECT_EQ(s.levels(), 1u);
  s.add(cell(0, 3));  // same cell: one value
  EXPECT_EQ(s.estimate(), 1u);
  EXPECT_EQ(s.total(), 2u);
  s.add(cell(0, 4));
  EXPECT_EQ(s.estimate(), 2u);  // same level, two buckets: 2.03
  s.add(cell(5, 4));
  // levels() is one past the highest level in use. Level 5 makes it 6, although levels 1 to 4 are
  // empty, and the counter table has a row for each of them.
  EXPECT_EQ(s.levels(), 6u);
  EXPECT_EQ(s.counters().rows(), 6u);
  // Levels 0 and 5 add 2.03 and 1.008, which rounds to 3.
  EXPECT_EQ(s.estimate(), 3u);
  // Three additions went to level 0, but two of them share a bucket; occupancy counts buckets in
  // use, not additions.
  EXPECT_EQ(s.occupancy(0), 2u);
  EXPECT_EQ(s.occupancy(5), 1u);

  // Not held: a level beyond the rows, or an empty counter.
  EXPECT_FALSE(s.remove(cell(9, 0)));
  // Level 5 has a row, but this bucket's counter is 0. The removal must report false and leave the
  // total alone, or the counter would wrap below zero.
  EXPECT_FALSE(s.remove(cell(5, 5)));
  EXPECT_EQ(s.total(), 4u);

  // Emptying the top level drops the rows above the highest level in use.
  EXPECT_TRUE(s.remove(cell(5, 4)));
  // Levels 1 to 4 were never filled, so the drop goes past them straight down to level 0.
  EXPECT_EQ(s.levels(), 1u);
  EXPECT_EQ(s.counters().rows(), 1u);
  EXPECT_EQ(s.estimate(), 2u);
  EXPECT_TRUE(s.remove(cell(0, 3)));
  EXPECT_EQ(s.estimate(), 2u);  // the cell still holds one
  EXPECT_TRUE(s.remove(cell(0, 3)));
  EXPECT_EQ(s.estimate(), 1u);
  EXPECT_TRUE(s.remove(cell(0, 4)));
  EXPECT_EQ(s.total(), 0u);
  EXPECT_EQ(s.levels(), 0u);
  EXPECT_EQ(s.counters().rows(), 0u);
  EXPECT_EQ(s.estimate(), 0u);
}

// Rows are trimmed only from the top. Emptying level 1 leaves levels() at 4 because level 3 is in
// use; emptying level 3 then takes it to 0, since nothing below is in use either.
TEST(DistinctSketchTest, EmptyingALowerLevelKeepsTheRows) {
  DistinctSketch s;
  s.add(cell(1, 0));
  s.add(cell(3, 0));
  s.remove(cell(1, 0));
  EXPECT_EQ(s.levels(), 4u);
  EXPECT_EQ(s.occupancy(1), 0u);
  EXPECT_EQ(s.estimate(), 1u);
  s.remove(cell(3, 0));
  EXPECT_EQ(s.levels(), 0u);
}

TEST(DistinctSketchTest, CountersWidenPastSixteenBitsForGood) {
  DistinctSketch s;
  s.add(cell(2, 9));
  // The estimate depends on buckets in use and not on their counts, so it must be the same after
  // 65,535 further additions to this one cell.
  const std::uint64_t estimate = s.estimate();
  // The loop starts at 1 because one value is already in: 65,534 more bring the counter to 65,535,
  // the last count that fits in 16 bits.
  for (int i = 1; i < 65535; ++i) s.add(cell(2, 9));
  EXPECT_FALSE(s.counters().wide());
  s.add(cell(2, 9));  // the 65536th
  EXPECT_TRUE(s.counters().wide());
  EXPECT_EQ(s.counters().get(2, 9), 65536u);
  EXPECT_EQ(s.estimate(), estimate);
  for (int i = 0; i < 65536; ++i) ASSERT_TRUE(s.remove(cell(2, 9)));
  EXPECT_EQ(s.total(), 0u);
  // Widening is not undone, even when the last value is gone.
  EXPECT_TRUE(s.counters().wide());
}

// ---------------------------------------------------------------------------
// DistinctStats

class DistinctStatsTest : public ::testing::Test {
 protected:
  Name L = intern("L");
  Name M = intern("M");
  Name p = intern("p");
  Name q = intern("q");

  // Gives 0 when there is no sketch for the name and key. A sketch that holds a value estimates at
  // least 1, so 0 here means the entry is missing.
  static std::uint64_t estimate(const DistinctStats& s, const char* name, const char* key) {
    const DistinctSketch* sk = s.sketch(name, key);
    return sk ? sk->estimate() : 0;
  }
};

TEST_F(DistinctStatsTest, NewStatisticsAreEmpty) {
  DistinctStats s;
  EXPECT_TRUE(s.empty());
  // Layout 0 stands for statistics that have had no entry; the first entry made draws another
  // number.
  EXPECT_EQ(s.layout(), 0u);
  auto map = s.distinct_values();
  ASSERT_TRUE(map);
  EXPECT_TRUE(map->empty());
  // Compares the handles, not the contents: the empty map too is made once and handed out again.
  EXPECT_EQ(s.distinct_values(), map);
}

// The layout number follows the set of name and key pairs, not the counts. It must change when an
// entry appears or goes and hold still for the 999 additions and 999 removals in between.
TEST_F(DistinctStatsTest, OneValueEstimatesOneAndTheLastRemovalDropsTheEntries) {
  DistinctStats s;
  s.add_all(L, props({{"p", 7}}));
  EXPECT_NE(s.layout(), 0u);
  EXPECT_EQ(*s.distinct_values(), (DistinctValues{{{"L", "p"}, 1}}));

  const std::uint64_t layout = s.layout();
  for (int i = 1; i < 1000; ++i) s.add_all(L, props({{"p", 7}}));
  EXPECT_EQ(s.layout(), layout);
  EXPECT_EQ(s.sketch("L", "p")->total(), 1000u);
  for (int i = 1; i < 1000; ++i) s.remove(L, p, PropertyValue(7));
  EXPECT_EQ(estimate(s, "L", "p"), 1u);
  EXPECT_EQ(s.layout(), layout);
  // The last count goes, and with it the sketch, its key and then the name, so the statistics are
  // empty again and the layout has moved on.
  s.remove(L, p, PropertyValue(7));
  EXPECT_TRUE(s.empty());
  EXPECT_NE(s.layout(), layout);
  EXPECT_TRUE(s.distinct_values()->empty());
}

TEST_F(DistinctStatsTest, AddAllSkipsWhatCannotBeHashed) {
  DistinctStats s;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Both values lack a hash, so not even an entry for the name may be made: an empty entry would
  // change the layout and show up as a pair without values.
  s.add_all(L, props({{"a", nan}, {"b", ZelkDuration{1, 0, 0, 0}}}));
  EXPECT_TRUE(s.empty());
  EXPECT_EQ(s.layout(), 0u);
  s.add_all(L, props({{"a", nan}, {"b", 1}, {"c", ZelkDuration{}}, {"d", "x"}}));
  EXPECT_EQ(*s.distinct_values(), (DistinctValues{{{"L", "b"}, 1}, {{"L", "d"}, 1}}));
  s.remove(L, intern("a"), PropertyValue(nan));  // not counted: nothing to do
  EXPECT_EQ(s.estimates().size(), 2u);
}

// Carries the hash rules through to the estimates, so that the equalities shown for distinct_hash
// also hold for what is published.
TEST_F(DistinctStatsTest, ZeroesAndNumericKindsCountAsTheValueRulesSay) {
  DistinctStats s;
  s.add_all(L, props({{"p", 0.0}}));
  s.add_all(L, props({{"p", -0.0}}));
  EXPECT_EQ(estimate(s, "L", "p"), 1u);
  s.add_all(M, props({{"p", 1}}));
  s.add_all(M, props({{"p", 1.0}}));
  // Integer 1 hashes to 0x2537b18abc102754, which is level 2, bucket 9; float 1.0 hashes to
  // 0x7652a24c7d838b07, level 0, bucket 29. Two cells in use give 2 × 1.008, so 2.
  EXPECT_EQ(estimate(s, "M", "p"), 2u);
  s.add_all(M, props({{"q", binary({{1, 2}, {3}})}}));
  // The same three bytes cut elsewhere must count as the same value.
  s.add_all(M, props({{"q", binary({{1}, {2, 3}})}}));
  EXPECT_EQ(estimate(s, "M", "q"), 1u);
}

TEST_F(DistinctStatsTest, EntriesAreSortedByBytes) {
  DistinctStats s;
  // The names arrive out of order, and one starts with a byte above 0x7f. It must sort after the
  // ASCII names, so bytes have to be compared as unsigned.
  for (const char* name : {"b", "\xc3\xa9", "ab", "a", "B"}) {
    s.add_all(intern(name), props({{"z", 1}, {"\xff", 1}, {"zz", 1}, {"Z", 1}}));
  }
  std::vector<std::string> seen;
  for (const auto& [name, key, est] : s.estimates()) {
    seen.push_back(name.str() + "/" + key.str());
    EXPECT_EQ(est, 1u);
  }
  std::vector<std::string> expected;
  for (const char* name : {"B", "a", "ab", "b", "\xc3\xa9"}) {
    for (const char* key : {"Z", "z", "zz", "\xff"}) {
      expected.push_back(std::string(name) + "/" + key);
    }
  }
  EXPECT_EQ(seen, expected);
  // Keys arriving separately land at their places as well.
  s.replace(intern("a"), intern("m"), nullptr, PropertyValue(1));
  std::vector<std::string> a_keys;
  for (const auto& [key, sketch] : (*s.entries().get(intern("a")))->all()) a_keys.push_back(key.str());
  EXPECT_EQ(a_keys, (std::vector<std::string>{"Z", "m", "z", "zz", "\xff"}));
}

TEST_F(DistinctStatsTest, RemoveAfterAddRestoresTheEstimate) {
  DistinctStats s;
  for (int i = 0; i < 300; ++i) s.add_all(L, props({{"p", i}}));
  const std::uint64_t before = estimate(s, "L", "p");
  // A copy by value, since the pointer from sketch() leads to data that the writes below may
  // change or replace.
  const DistinctSketch copy = *s.sketch("L", "p");
  // These values do not overlap the 0 to 299 counted before, so removing them must leave the first
  // 300 exactly.
  for (int i = 1000; i < 1100; ++i) s.add_all(L, props({{"p", i}}));
  EXPECT_GT(estimate(s, "L", "p"), before);
  for (int i = 1000; i < 1100; ++i) s.remove(L, p, PropertyValue(i));
  EXPECT_EQ(estimate(s, "L", "p"), before);
  const DistinctSketch& now = *s.sketch("L", "p");
  EXPECT_EQ(now.total(), copy.total());
  EXPECT_EQ(now.levels(), copy.levels());
  for (std::size_t l = 0; l < copy.levels(); ++l) {
    EXPECT_EQ(now.occupancy(l), copy.occupancy(l));
    for (std::size_t b = 0; b < kSketchBuckets; ++b) {
      // Equal estimates could hide counts that differ. Comparing all counters up to the top level
      // shows that the additions were undone cell by cell.
      ASSERT_EQ(now.counters().get(l, b), copy.counters().get(l, b));
    }
  }
}

TEST_F(DistinctStatsTest, RemovingWhatIsNotThereChangesAndCopiesNothing) {
  DistinctStats s;
  s.add_all(L, props({{"p", 1}}));
  DistinctStats copy = s;
  const std::uint64_t layout = s.layout();
  s.remove(M, p, PropertyValue(1));  // no such name
  s.remove(L, q, PropertyValue(1));  // no such key
  // The sketch knows cells and not values, so this holds only because 2 falls on an empty cell;
  // integer 1 sits on level 2, bucket 9.
  s.remove(L, p, PropertyValue(2));  // a value the sketch does not hold
  // Both still point at one set of entries, so a removal has to find its cell before it copies
  // anything for writing.
  EXPECT_EQ(&s.entries(), &copy.entries());
  EXPECT_EQ(s.layout(), layout);
  EXPECT_EQ(s.sketch("L", "p")->total(), 1u);
}

// A replace whose old and new value hash alike must do nothing at all. Removing and adding again
// would end on the same counts, but would copy shared entries and, for an only value, draw new
// layouts.
TEST_F(DistinctStatsTest, ReplaceSameHashChangesNothing) {
  DistinctStats s;
  s.add_all(L, props({{"p", 5}}));
  DistinctStats copy = s;
  const PropertyValue five(5);
  s.replace(L, p, &five, PropertyValue(5));
  s.replace(L, p, nullptr, PropertyValue(ZelkDuration{}));  // nothing to count
  for (const PropertyValue& same : {PropertyValue("w"), PropertyValue(true), PropertyValue(false)}) {
    // The sketch does not hold these values. A removal would find nothing while the addition would
    // count, so the equal hashes must be noticed before either half runs.
    s.replace(L, p, &same, same);
  }
  EXPECT_EQ(&s.entries(), &copy.entries());
  EXPECT_EQ(s.layout(), copy.layout());
  const PropertyValue zero(0.0);
  s.replace(L, q, nullptr, zero);
  s.replace(L, q, &zero, PropertyValue(-0.0));
  EXPECT_EQ(s.sketch("L", "q")->total(), 1u);
}

// A side without a hash drops out of the replace: an uncounted new value leaves just the removal,
// an uncounted old one just the addition.
TEST_F(DistinctStatsTest, ReplaceWithUncountedValueOnlyRemoves) {
  DistinctStats s;
  s.add_all(L, props({{"p", 5}, {"q", 1}}));
  const PropertyValue five(5);
  s.replace(L, p, &five, PropertyValue(std::numeric_limits<double>::quiet_NaN()));
  // 5 was the only value of p, so its sketch goes with it, while q's entry stays.
  EXPECT_EQ(s.sketch("L", "p"), nullptr);
  EXPECT_EQ(s.estimates().size(), 1u);
  // From an uncounted value to a counted one only adds.
  const PropertyValue nan(std::numeric_limits<double>::quiet_NaN());
  s.replace(L, p, &nan, PropertyValue(6));
  EXPECT_EQ(s.sketch("L", "p")->total(), 1u);
}

TEST_F(DistinctStatsTest, MovingTheOnlyValueDrawsTwoLayouts) {
  DistinctStats s;
  s.add_all(L, props({{"p", 5}}));
  // This call takes a number itself, so the next draws give drawn + 1 and drawn + 2. The check
  // needs no other thread to draw meanwhile.
  const std::uint64_t drawn = next_layout();
  const PropertyValue five(5);
  s.replace(L, p, &five, PropertyValue(6));
  // The old value is removed before the new one is added: removing the only value drops the entry,
  // which is the first draw, and adding makes it anew, which is the second.
  EXPECT_EQ(s.layout(), drawn + 2);
  EXPECT_EQ(s.estimates().size(), 1u);
  EXPECT_EQ(s.sketch("L", "p")->total(), 1u);
  // A second value on an existing entry draws nothing.
  s.replace(L, p, nullptr, PropertyValue(7));
  EXPECT_EQ(s.layout(), drawn + 2);
}

// Copies share everything until a write, and a write copies only the path it changes. The writes
// go first through the copy and then through the original, since either side could leak into the
// other.
TEST_F(DistinctStatsTest, CopiesAreIsolated) {
  DistinctStats a;
  a.add_all(L, props({{"p", 1}, {"q", 1}}));
  a.add_all(M, props({{"p", 1}}));
  DistinctStats b = a;
  EXPECT_EQ(&a.entries(), &b.entries());
  const auto before = a.estimates();

  // Three kinds of write: a changed sketch, a name that loses its last entry, and a new name. None
  // may show in the original.
  b.add_all(L, props({{"p", 2}}));
  b.remove(M, p, PropertyValue(1));
  b.add_all(intern("N"), props({{"p", 1}}));
  EXPECT_EQ(a.estimates(), before);
  EXPECT_EQ(a.sketch("L", "p")->total(), 1u);
  // Only the written path was copied: L's sketch of q is still shared.
  EXPECT_EQ(a.sketch("L", "q"), b.sketch("L", "q"));
  EXPECT_NE(a.sketch("L", "p"), b.sketch("L", "p"));

  a.add_all(L, props({{"q", 3}}));
  EXPECT_EQ(b.sketch("L", "q")->total(), 1u);
  EXPECT_EQ(a.sketch("L", "q")->total(), 2u);
}

TEST_F(DistinctStatsTest, PublishedMapIsCachedAndSharedAcrossCopies) {
  DistinctStats a;
  a.add_all(L, props({{"p", 1}}));
  // The first call builds the map; the handle is kept to tell a cached answer from a rebuilt one
  // with equal contents.
  auto first = a.distinct_values();
  EXPECT_EQ(a.distinct_values(), first);

  // Same entries, one more count on a cell already hit: the cache stands.
  a.add_all(L, props({{"p", 1}}));
  EXPECT_EQ(a.distinct_values(), first);

  DistinctStats b = a;
  EXPECT_EQ(b.distinct_values(), first);  // one cache serves both
  b.add_all(L, props({{"p", 2}}));        // same layout, new estimate
  auto from_b = b.distinct_values();
  // The layout has not changed, so it cannot be the only test of whether the cache is still good;
  // the estimates must be compared too.
  EXPECT_NE(from_b, first);
  EXPECT_EQ(from_b->at({"L", "p"}), 2u);
  // a's answer is rebuilt from a's own sketches, not taken from b's cache.
  auto from_a = a.distinct_values();
  // Compares contents and not handles, because the copies share one cache and the original's map
  // may have been built again.
  EXPECT_EQ(*from_a, *first);
  EXPECT_EQ(from_a->at({"L", "p"}), 1u);
  // The map handed out earlier is never changed.
  EXPECT_EQ(from_b->at({"L", "p"}), 2u);

  // Different sets of entries with equal estimates differ by layout.
  DistinctStats c = a;
  // The value 1 was counted twice before the copy, so only the second removal drops the entry for
  // p.
  c.remove(L, p, PropertyValue(1));
  c.remove(L, p, PropertyValue(1));
  c.add_all(L, props({{"q", 1}}));
  EXPECT_EQ(*c.distinct_values(), (DistinctValues{{{"L", "q"}, 1}}));
  // Both maps hold a single estimate of 1, so a check on estimates alone would hand out the map
  // made for q.
  EXPECT_EQ(*a.distinct_values(), (DistinctValues{{{"L", "p"}, 1}}));
}

// ---------------------------------------------------------------------------
// DistinctBuilder

TEST_F(DistinctStatsTest, EmptyBuilderGivesEmptyStatistics) {
  DistinctBuilder builder;
  // Neither a map without a hashable value nor an empty map may leave an entry behind, or finish()
  // would return statistics that are not empty.
  builder.add_all(L, props({{"p", std::numeric_limits<double>::quiet_NaN()}}));
  builder.add_all(L, PropertyMap{});
  DistinctStats s = builder.finish();
  EXPECT_TRUE(s.empty());
  EXPECT_EQ(s.layout(), 0u);
  EXPECT_TRUE(s.distinct_values()->empty());
}

TEST_F(DistinctStatsTest, BuilderMatchesIncrementalUpkeep) {
  DistinctBuilder builder;
  DistinctStats incremental;
  for (int i = 0; i < 500; ++i) {
    // Names turn up in the order A, C, B, while estimates() lists them by bytes, so the builder's
    // result must be put in order by the time it is finished.
    const Name name = intern(i % 3 == 0 ? "A" : (i % 3 == 1 ? "C" : "B"));
    const PropertyMap m = props({{"k", i % 97}, {"s", std::to_string(i)}, {"f", 0.5 * (i % 5)}});
    builder.add_all(name, m);
    incremental.add_all(name, m);
  }
  DistinctStats built = builder.finish();
  EXPECT_NE(built.layout(), 0u);
  EXPECT_EQ(built.estimates(), incremental.estimates());
  EXPECT_EQ(*built.distinct_values(), *incremental.distinct_values());
  // The built statistics take further writes like any others.
  built.remove_all(intern("A"), props({{"k", 0}, {"s", "0"}, {"f", 0.0}}));
  // These are the properties of i = 0, which went under A with k 0, s "0" and f 0.0, so the
  // removal meets values both sides hold.
  incremental.remove_all(intern("A"), props({{"k", 0}, {"s", "0"}, {"f", 0.0}}));
  EXPECT_EQ(built.estimates(), incremental.estimates());
}

// Counts `records` under L at once and one by one, over statistics seeded
// (or not) with entries under L and M, and expects the same entries, sketch
// cells and estimates, the same number of layout draws, and a copy taken
// before untouched.
template <class Record>
void expect_at_once_as_one_by_one(bool seeded, const std::vector<Record>& records) {
  const Name L = intern("L");
  const Name M = intern("M");
  DistinctStats base;
  if (seeded) {
    base.add_all(L, props({{"p", 3}, {"b", "s"}}));
    base.add_all(M, props({{"p", 3}}));
  }
  const auto base_estimates = base.estimates();
  // Both runs start as copies of `base` and share its entries, so a write that failed to copy
  // first would show in `base` afterwards.
  DistinctStats one_by_one = base;
  std::uint64_t mark = next_layout();
  for (const Record& r : records) one_by_one.add_all(L, r.properties);
  // next_layout() draws too, so one is taken off: with mark 10 and two draws, 11 and 12, this call
  // gives 13, and 13 - 10 - 1 is 2.
  const std::uint64_t draws_one_by_one = next_layout() - mark - 1;
  DistinctStats at_once = base;
  mark = next_layout();
  at_once.add_all_records(L, records);
  const std::uint64_t draws_at_once = next_layout() - mark - 1;

  EXPECT_EQ(draws_at_once, draws_one_by_one);
  // The numbers themselves differ, because the two runs draw one after the other. What must agree
  // is whether the layout moved at all.
  EXPECT_EQ(at_once.layout() == base.layout(), one_by_one.layout() == base.layout());
  EXPECT_EQ(at_once.estimates(), one_by_one.estimates());
  EXPECT_EQ(*at_once.distinct_values(), *one_by_one.distinct_values());
  for (const auto& [name, key, estimate] : one_by_one.estimates()) {
    const DistinctSketch* a = at_once.sketch(name.view(), key.view());
    const DistinctSketch* b = one_by_one.sketch(name.view(), key.view());
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->total(), b->total());
    // Must stop here on a mismatch, because the loops below read both sketches up to the levels of
    // one of them.
    ASSERT_EQ(a->levels(), b->levels());
    EXPECT_EQ(a->counters().wide(), b->counters().wide());
    for (std::size_t l = 0; l < b->levels(); ++l) {
      EXPECT_EQ(a->occupancy(l), b->occupancy(l));
      for (std::size_t k = 0; k < kSketchBuckets; ++k) {
        ASSERT_EQ(a->counters().get(l, k), b->counters().get(l, k));
      }
    }
  }
  // The copy taken before is untouched, and a span that counts nothing
  // copies nothing.
  EXPECT_EQ(base.estimates(), base_estimates);
  // Whether a write was due is worked out from the records themselves, independently of the
  // statistics under test.
  bool hashable = false;
  for (const Record& r : records) {
    for (const auto& [key, value] : r.properties) hashable = hashable || distinct_hash(value).has_value();
  }
  if (!hashable) {
    EXPECT_EQ(&at_once.entries(), &base.entries()) << "nothing counted, nothing copied";
  }
}

// A span of records counted at once leaves what counting them one by one
// leaves: the same entries, sketch cells and estimates, the same number of
// layout draws, and a copy taken before untouched. Cases: records without
// a hashable value (no entry made, nothing copied), keys first met in the
// middle of the span, keys in other sets and positions from record to
// record, a key unhashable in some records, a name that already has
// entries, and a span long enough to widen a counter.
TEST_F(DistinctStatsTest, AddAllRecordsIsAddAllRecordByRecord) {
  const PropertyValue nan(std::numeric_limits<double>::quiet_NaN());
  const PropertyValue duration(ZelkDuration{0, 1, 0, 0});
  auto records_of = [](std::vector<PropertyMap> maps) {
    std::vector<RelationshipRecord> out;
    for (auto& m : maps) out.push_back({out.size(), 1, 2, intern("L"), std::move(m)});
    return out;
  };
  std::vector<PropertyMap> varied;
  for (int i = 0; i < 40; ++i) {
    PropertyMap m;
    // p is missing from each fourth record, q starts at record 5 and is NaN at multiples of 3, a
    // starts at record 10 in even records, and zz is in record 20 alone. So a key's position
    // differs between records, and new keys turn up after others have been counted.
    if (i % 4 != 3) m.insert(intern("p"), PropertyValue(std::int64_t{i % 7}));
    if (i >= 5) m.insert(intern("q"), i % 3 == 0 ? nan : PropertyValue("t" + std::to_string(i)));
    if (i >= 9 && i % 2 == 0) m.insert(intern("a"), PropertyValue(0.5 * i));
    if (i == 20) m.insert(intern("zz"), PropertyValue(PropertyValue::List{PropertyValue(true)}));
    varied.push_back(std::move(m));
  }
  std::vector<PropertyMap> many;
  // All 70,000 values fall on one cell, past the 65,535 a narrow counter holds.
  for (int i = 0; i < 70000; ++i) many.push_back(props({{"p", 1}}));
  struct Case {
    const char* name;
    bool seeded;  // the statistics hold entries under L and M before
    std::vector<RelationshipRecord> records;
  };
  const Case cases[] = {
      {"no records", true, {}},
      {"nothing hashable", false, records_of({PropertyMap(), props({{"p", nan}}), props({{"q", duration}})})},
      {"nothing hashable, seeded", true, records_of({PropertyMap(), props({{"p", nan}, {"q", duration}})})},
      {"one record", false, records_of({props({{"p", 1}, {"q", "x"}})})},
      {"keys met mid-span", false, records_of(varied)},
      {"keys met mid-span, seeded", true, records_of(varied)},
      {"a widened counter", true, records_of(many)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_at_once_as_one_by_one(c.seeded, c.records);
  }
}

// The same for batches of node and of relationship records long enough to
// be counted in parts side by side: keys first met in a later part, a key
// hashable in some parts only, nothing hashable, and a counter widened only
// by the parts' sum.
TEST_F(DistinctStatsTest, RecordsCountedInPartsAreAddAllRecordByRecord) {
  const PropertyValue nan(std::numeric_limits<double>::quiet_NaN());
  auto node_records_of = [](std::vector<PropertyMap> maps) {
    std::vector<NodeRecord> out;
    for (auto& m : maps) out.push_back({out.size(), Labels{}, std::move(m)});
    return out;
  };
  auto relationship_records_of = [](std::vector<PropertyMap> maps) {
    std::vector<RelationshipRecord> out;
    for (auto& m : maps) out.push_back({out.size(), out.size() % 7, 3, intern("L"), std::move(m)});
    return out;
  };
  std::vector<PropertyMap> varied;
  for (int i = 0; i < 40'000; ++i) {
    PropertyMap m;
    m.insert(intern("id"), PropertyValue(std::int64_t{i}));
    if (i % 5 != 0) m.insert(intern("name"), PropertyValue("n" + std::to_string(i % 1000)));
    // late first appears at 20,000, halfway through, and has a hash only in odd records. last,
    // below, is in the final record alone, so the last part has to add a key that the others did
    // not meet.
    if (i >= 20'000) m.insert(intern("late"), i % 2 == 0 ? nan : PropertyValue(i % 3 == 0));
    if (i == 39'999) m.insert(intern("last"), PropertyValue(0.5));
    // q is in the records before 9,000 and after 30,000, so a part lying wholly between them has
    // nothing to bring for it.
    if (i < 9'000 || i > 30'000) m.insert(intern("q"), i % 7 == 0 ? nan : PropertyValue(std::int64_t{i % 11}));
    varied.push_back(std::move(m));
  }
  std::vector<PropertyMap> unhashable(17'000, props({{"p", nan}}));
  std::vector<PropertyMap> same(70'000, props({{"p", 1}}));
  std::vector<PropertyMap> at_threshold;
  for (int i = 0; i < 16'384; ++i) at_threshold.push_back(props({{"a", i % 9}, {"b", "x"}}));
  struct Case {
    const char* name;
    std::vector<PropertyMap> maps;
  };
  const Case cases[] = {
      {"keys met in later parts", varied},
      {"nothing hashable", unhashable},
      {"a counter widened by the parts' sum", same},
      {"at the size counted in parts", at_threshold},
  };
  for (const Case& c : cases) {
    for (bool seeded : {false, true}) {
      SCOPED_TRACE(::testing::Message() << c.name << (seeded ? ", seeded" : ""));
      expect_at_once_as_one_by_one(seeded, node_records_of(c.maps));
      expect_at_once_as_one_by_one(seeded, relationship_records_of(c.maps));
    }
  }
}

// ---------------------------------------------------------------------------
// Randomized: a long run of writes ends with the estimates of statistics
// rebuilt from the values that survived.

class DistinctStatsRandomTest : public ::testing::Test {
 protected:
  // The model the statistics are checked against: the labels and properties an entity has now. A
  // property counts once under each of its labels.
  struct Entity {
    std::vector<Name> labels;
    PropertyMap props;
  };

  // The ranges are narrow so that values repeat and cells hold more than one count. Cases 3 and 4
  // have no hash, and case 1 can give 0.0, which counts as the same value as the two zeroes of
  // case 5.
  PropertyValue random_value(std::mt19937_64& rng) {
    switch (rng() % 8) {
      case 0: return PropertyValue(static_cast<std::int64_t>(rng() % 3000));
      case 1: return PropertyValue(static_cast<double>(rng() % 50));
      case 2: return PropertyValue("s" + std::to_string(rng() % 200));
      case 3: return PropertyValue(std::numeric_limits<double>::quiet_NaN());
      case 4: return PropertyValue(ZelkDuration{0, static_cast<std::int64_t>(rng() % 3), 0, 0});
      case 5: return PropertyValue(rng() % 2 == 0 ? 0.0 : -0.0);
      case 6:
        return PropertyValue(
            PropertyValue::List{PropertyValue(static_cast<std::int64_t>(rng() % 5))});
      default: return PropertyValue(ZelkDate{2000, 1, static_cast<std::uint32_t>(1 + rng() % 28)});
    }
  }

  // Counts the surviving entities from scratch through the builder, with no removals, so an error
  // in incremental upkeep is not repeated here.
  static DistinctStats rebuild(const std::map<int, Entity>& entities) {
    DistinctBuilder builder;
    for (const auto& [id, e] : entities) {
      for (Name label : e.labels) builder.add_all(label, e.props);
    }
    return builder.finish();
  }

  // Compares the published estimates first, then what they rest on: totals, levels and buckets in
  // use. Once the estimates agree, both sides have the same pairs, so both sketches exist.
  static void expect_same(const DistinctStats& got, const DistinctStats& want) {
    ASSERT_EQ(got.estimates(), want.estimates());
    for (const auto& [name, key, est] : want.estimates()) {
      const DistinctSketch* a = got.sketch(name.view(), key.view());
      const DistinctSketch* b = want.sketch(name.view(), key.view());
      ASSERT_EQ(a->total(), b->total());
      ASSERT_EQ(a->levels(), b->levels());
      for (std::size_t l = 0; l < b->levels(); ++l) ASSERT_EQ(a->occupancy(l), b->occupancy(l));
    }
    ASSERT_EQ(*got.distinct_values(), *want.distinct_values());
  }
};

TEST_F(DistinctStatsRandomTest, UpkeepMatchesARebuild) {
  // The seed is fixed, and this generator's sequence is set by the C++ standard, so a failing step
  // can be run again. Drawing with % keeps it that way, as the library's distributions may differ
  // between implementations.
  std::mt19937_64 rng(20240611);
  const std::vector<Name> labels = {intern("A"), intern("B"), intern("C"), intern("Dd")};
  const std::vector<Name> keys = {intern("k"), intern("x"), intern("y"), intern("name")};
  std::map<int, Entity> entities;
  DistinctStats stats;
  std::optional<DistinctStats> frozen;
  std::optional<DistinctStats> frozen_expected;
  int next_id = 0;

  for (int step = 0; step < 20000; ++step) {
    const auto op = rng() % 10;
    // Three operations in ten create and one deletes, so the population grows. Creating is forced
    // while it is empty, as the other operations need an entity to pick.
    if (op < 3 || entities.empty()) {  // create
      Entity e;
      for (Name l : labels) {
        if (rng() % 3 == 0) e.labels.push_back(l);
      }
      for (Name k : keys) {
        if (rng() % 2 == 0) e.props.insert(k, random_value(rng));
      }
      for (Name l : e.labels) {
        if (!e.props.empty()) stats.add_all(l, e.props);
      }
      entities.emplace(next_id++, std::move(e));
      continue;
    }
    auto it = entities.begin();
    std::advance(it, static_cast<long>(rng() % entities.size()));
    Entity& e = it->second;
    if (op == 3) {  // delete
      // The statistics must be told before the entity is erased, because `e` refers into the map.
      for (Name l : e.labels) stats.remove_all(l, e.props);
      entities.erase(it);
    } else if (op <= 6) {  // set a property
      const Name key = keys[rng() % keys.size()];
      PropertyValue value = random_value(rng);
      // The old value is read through a pointer into the entity's own map, so the statistics go
      // first and the insert that may overwrite it comes after. A null pointer means the key was
      // not set, and the replace only adds.
      for (Name l : e.labels) stats.replace(l, key, e.props.get(key.view()), value);
      e.props.insert(key, std::move(value));
    } else if (op == 7) {  // remove a property
      const Name key = keys[rng() % keys.size()];
      const PropertyValue* old = e.props.get(key.view());
      // Nothing to remove. This skips the rest of the step, including the snapshot and the check
      // at its end.
      if (old == nullptr) continue;
      for (Name l : e.labels) stats.remove(l, key, *old);
      PropertyMap rest;
      for (const auto& [k, v] : e.props) {
        if (k != key) rest.insert(k, v);
      }
      // Assigned only after the last use of `old`, which points into the map being replaced.
      e.props = std::move(rest);
    } else if (op == 8) {  // add a label
      const Name l = labels[rng() % labels.size()];
      // Counting a label twice would add the properties again, while the rebuild counts them once.
      if (std::find(e.labels.begin(), e.labels.end(), l) != e.labels.end()) continue;
      e.labels.push_back(l);
      if (!e.props.empty()) stats.add_all(l, e.props);
    } else {  // remove a label
      if (e.labels.empty()) continue;
      const std::size_t i = rng() % e.labels.size();
      stats.remove_all(e.labels[i], e.props);
      e.labels.erase(e.labels.begin() + static_cast<long>(i));
    }
    // Reached only if this step did not leave through a continue above. A change to the seed or to
    // the operations can alter that, and the ASSERT_TRUE(frozen) after the loop then fails.
    if (step == 10000) {
      frozen = stats;
      frozen_expected = rebuild(entities);
    }
    if (step % 2500 == 0) {
      SCOPED_TRACE(step);
      expect_same(stats, rebuild(entities));
    }
  }
  expect_same(stats, rebuild(entities));
  // A copy taken halfway still answers for the values of its time.
  ASSERT_TRUE(frozen);
  // Half of the writes came after the copy was taken, so this fails if one of them reached a
  // sketch the copy still shares.
  expect_same(*frozen, *frozen_expected);
  // Enough values went through one key for the estimate to leave the small range.
  EXPECT_GT(stats.sketch("A", "k")->estimate(), 200u);
}

// Checks that copies can be written and their shared cache read and refilled from several threads
// at once, while the original is only read and copied.
TEST(DistinctStatsThreads, CopiesWrittenAndReadOnManyThreads) {
  // Every thread writes its own copy (copy-on-write of shared sketches) and
  // reads the estimates through the one cache all copies share; each answer
  // must be its own copy's.
  DistinctStats base;
  const Name label = intern("L");
  const Name key = intern("p");
  for (int i = 0; i < 100; ++i) {
    PropertyMap m;
    m.insert(key, PropertyValue(i));
    base.add_all(label, m);
  }
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      DistinctStats mine = base;
      for (int round = 0; round < 200; ++round) {
        PropertyMap m;
        // Thread 0 counts 1000 to 1199, thread 1 counts 2000 to 2199 and so on, apart from each
        // other and from the 0 to 99 in `base`, so the copies drift to different estimates.
        m.insert(key, PropertyValue(1000 * (t + 1) + round));
        // The entry for p exists already, so no copy gets a new layout. With equal layouts, only
        // the comparison of estimates keeps one thread from being served another's map.
        mine.add_all(label, m);
        const auto map = mine.distinct_values();
        if (map->at({"L", "p"}) != mine.sketch("L", "p")->estimate()) ++failures;
        // Asks the original in turn with the copy, so that the cache has to switch between
        // differing estimates while other threads do the same.
        const auto from_base = base.distinct_values();
        if (from_base->at({"L", "p"}) != base.sketch("L", "p")->estimate()) ++failures;
      }
    });
  }
  // The counter is read only after all threads are joined, so no late failure is missed.
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(base.sketch("L", "p")->total(), 100u);
}

TEST(DistinctStatsAccuracy, ManyDistinctValuesEstimateClose) {
  // The sketch keeps 64 buckets a level, so a typical error is some ten per
  // cent; this catches a hash or estimator that is badly off, not noise.
  const Name label = intern("L");
  const Name key = intern("p");
  for (std::int64_t n : {1000, 20000, 200000}) {
    DistinctStats s;
    for (std::int64_t i = 0; i < n; ++i) {
      PropertyMap m;
      m.insert(key, PropertyValue(i));
      s.add_all(label, m);
      // Replaces the integer under the same key, so S counts strings alone and L integers alone;
      // the two tell a poor integer hash from a poor string hash.
      m.insert(key, PropertyValue("v" + std::to_string(i)));
      s.add_all(intern("S"), m);
    }
    for (const char* name : {"L", "S"}) {
      const double estimate = static_cast<double>(s.sketch(name, "p")->estimate());
      // The ratio must lie between 0.75 and 1.25, so for 20,000 values an estimate from 15,000 to
      // 25,000 passes.
      EXPECT_NEAR(estimate / static_cast<double>(n), 1.0, 0.25) << name << " " << n;
    }
  }
}

}  // namespace
}  // namespace zelk::store
