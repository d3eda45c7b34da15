/*
 * Tests the sorted index that serves range queries, resumable ordered scans and lookups across
 * temporal kinds within one scope and property. A scope has to be activated before fill or update
 * stores anything in it. Small cases pin exact answers; the random ones write to the index and to
 * a plain map from id to value in step, then compare the two. Range answers are candidates: they
 * may hold ids outside the range but must not miss a match. A missing optional means the index
 * cannot answer, while an empty list is a definite answer.
 */
#include "store/index/sorted_property_index.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "store/types/temporal_zone.hpp"

namespace zelk::store {
namespace {

using Ids = std::vector<std::uint64_t>;
using Key = PropertyIndexKey;
using Kind = PropertyValue::Kind;
using Values = std::vector<std::pair<std::uint64_t, PropertyValue>>;

constexpr double kInf = std::numeric_limits<double>::infinity();

// Dereferences without a check, so pass only values that have a key: not NaN, durations, points or
// vectors.
Key key(const PropertyValue& v) { return *Key::from_value(v); }

// Activation comes first because fill ignores a scope that does not exist. Values without a key
// may be passed; they simply get no entry.
SortedPropertyIndex index_with(const Values& values) {
  SortedPropertyIndex idx;
  EXPECT_EQ(idx.activate_scope("L", "x"), ScopeActivation::Created);
  std::vector<RangeEntry> entries;
  for (const auto& [id, v] : values) entries.push_back(RangeEntry{id, v});
  idx.fill("L", "x", entries);
  return idx;
}

// An empty optional is an open side. At least one side has to be given, because a range with no
// bound at all is unanswered and would count as a failure here.
Ids candidates(const SortedPropertyIndex& idx, std::optional<PropertyValue> lo, std::optional<PropertyValue> hi) {
  std::optional<Ids> ids = idx.range_candidates("L", "x", lo ? &*lo : nullptr, hi ? &*hi : nullptr);
  EXPECT_TRUE(ids.has_value());
  return ids.value_or(Ids{});
}

// Every chunk of an ordered scan, resumed after each chunk's last id.
Ids scan_in_chunks(const SortedPropertyIndex& idx, const std::map<std::uint64_t, PropertyValue>& values,
                   const PropertyValue* lo, const PropertyValue* hi, bool descending, std::size_t limit) {
  // The limit must be at least 1: with 0 an empty chunk would not count as short, and the code
  // would go on to read its last element.
  Ids out;
  std::optional<RangeCursor> cursor;
  while (true) {
    std::optional<Ids> chunk = idx.ordered_chunk("L", "x", lo, hi, descending, cursor ? &*cursor : nullptr, limit);
    EXPECT_TRUE(chunk.has_value());
    if (!chunk) return out;
    EXPECT_LE(chunk->size(), limit);
    out.insert(out.end(), chunk->begin(), chunk->end());
    // A short chunk ends the scan. When the ids divide evenly, one more call is needed: 5 ids with
    // limit 5 give a full chunk and then an empty one.
    if (chunk->size() < limit) return out;
    // The cursor needs the value as well as the id to find its place in key order, so the map must
    // hold the indexed value of each id returned.
    cursor = RangeCursor{values.at(chunk->back()), chunk->back()};
  }
}

// Walks the two levels of the directory, groups and then their parts, and lists the number of keys
// in each part in key order.
std::vector<std::size_t> part_sizes(const RangeEntries& entries) {
  std::vector<std::size_t> out;
  for (const auto& g : *entries.groups()) {
    for (const auto& p : *g.group) out.push_back(p.part->entries.size());
  }
  return out;
}

TEST(RangeIndex, InsertIdKeepsOneSetPerKey) {
  RangeEntries e;
  insert_id(e, key(PropertyValue(5)), 1);
  RangeEntries before = e;
  // Inserting the same id under the same key again must change nothing, neither the key count nor
  // the id set.
  insert_id(e, key(PropertyValue(5)), 1);
  EXPECT_EQ(e.len(), 1u);
  EXPECT_EQ(e.get(key(PropertyValue(5)))->to_vec(), (Ids{1}));
  insert_id(e, key(PropertyValue(5)), 9);
  EXPECT_EQ(e.len(), 1u);
  EXPECT_EQ(e.get(key(PropertyValue(5)))->to_vec(), (Ids{1, 9}));
  EXPECT_EQ(before.get(key(PropertyValue(5)))->to_vec(), (Ids{1}));  // a copy keeps its version

  // Int 2 sorts below Float 1.5: the kinds form separate stretches.
  insert_id(e, key(PropertyValue(1.5)), 3);
  insert_id(e, key(PropertyValue(2)), 4);
  // The order is Int 2, Int 5, Float 1.5: the kind decides first and the number only within a
  // kind.
  std::vector<Key> keys = e.keys();
  ASSERT_EQ(keys.size(), 3u);
  EXPECT_EQ(keys[1], key(PropertyValue(5)));
  EXPECT_EQ(keys[2], key(PropertyValue(1.5)));

  // A key below every key lowers the first directory keys, so a range from
  // it starts with it.
  insert_id(e, key(PropertyValue(false)), 5);
  EXPECT_EQ(e.groups()->front().key, key(PropertyValue(false)));
  EXPECT_EQ(e.groups()->front().group->front().key, key(PropertyValue(false)));
  Key from = key(PropertyValue(false));
  EXPECT_EQ(e.range(Bound<Key>::included(from), Bound<Key>::unbounded()).begin()->second.to_vec(), (Ids{5}));

  // Removing one id leaves the key with its other holder, and removing the last id drops the key
  // itself. False, Int 2 and Float 1.5 then make up the final count of 3.
  remove_id(e, key(PropertyValue(5)), 1);
  remove_id(e, key(PropertyValue(5)), 1);  // absent: nothing
  EXPECT_EQ(e.get(key(PropertyValue(5)))->to_vec(), (Ids{9}));
  remove_id(e, key(PropertyValue(5)), 9);
  EXPECT_FALSE(e.contains(key(PropertyValue(5))));
  EXPECT_EQ(e.len(), 3u);
}

TEST(RangeIndex, SplitsOnAscendingAndDescendingLoads) {
  RangeEntries up;
  // When the highest key arrives at a full part, it starts a new part instead of halving the old
  // one, so ascending loads leave full parts of 256 behind.
  for (std::int64_t i = 0; i < 257; ++i) insert_id(up, key(PropertyValue(i)), static_cast<std::uint64_t>(i));
  EXPECT_EQ(part_sizes(up), (std::vector<std::size_t>{256, 1}));
  RangeEntries down;
  // Here the 257th key, 0, belongs at the front of a full part, so the part is divided: 128 keys
  // in the lower half, 0 among them, and 129 in the upper.
  for (std::int64_t i = 256; i >= 0; --i) insert_id(down, key(PropertyValue(i)), static_cast<std::uint64_t>(i));
  EXPECT_EQ(part_sizes(down), (std::vector<std::size_t>{128, 129}));
}

TEST(RangeIndex, ScopesAreSharedAndNeverNamedByAnEmptyLabel) {
  SortedPropertyIndex idx;
  EXPECT_EQ(idx.activate_scope("", "x"), ScopeActivation::Refused);
  EXPECT_TRUE(idx.empty());
  EXPECT_EQ(idx.activate_scope("L", "x"), ScopeActivation::Created);
  EXPECT_EQ(idx.activate_scope("L", "x"), ScopeActivation::Shared);
  EXPECT_EQ(idx.activate_scope("L", "y"), ScopeActivation::Created);
  // The second activation of the same scope only adds a user, so two releases are needed before it
  // goes away.
  EXPECT_EQ(idx.scope("L", "x")->users, 2u);
  // One covered label is enough: K has no scope, but L does.
  EXPECT_TRUE(idx.covers_any(std::vector<std::string>{"K", "L"}, "x"));
  EXPECT_FALSE(idx.covers_any(std::vector<std::string>{"K"}, "x"));
  // Returns true only for the release that removes the scope. The first one leaves a user behind,
  // and the third finds no scope; both return false.
  EXPECT_FALSE(idx.release_scope("L", "x"));
  EXPECT_TRUE(idx.release_scope("L", "x"));
  EXPECT_FALSE(idx.release_scope("L", "x"));
  EXPECT_EQ(idx.scope("L", "x"), nullptr);
  ASSERT_EQ(idx.scope_keys().size(), 1u);
  EXPECT_EQ(idx.scope_keys()[0].property, "y");

  // Nothing is kept for a scope that does not exist.
  PropertyValue v(1);
  // Neither call may create the scope as a side effect, so the size stays at 1, which is L with y.
  idx.update("M", "x", 1, nullptr, &v);
  idx.fill("M", "x", std::vector<RangeEntry>{{1, PropertyValue(1)}});
  EXPECT_EQ(idx.size(), 1u);
  EXPECT_FALSE(idx.range_candidates("M", "x", &v, nullptr).has_value());
  // Limit 0 works as a probe for existence: no value for a missing scope, an empty list for one
  // that is there.
  EXPECT_FALSE(idx.ordered_chunk("M", "x", nullptr, nullptr, false, nullptr, 0).has_value());
  EXPECT_FALSE(idx.other_temporal_kind_ids("M", "x", PropertyValue(ZelkDate{})).has_value());
}

TEST(RangeIndex, UpdateMovesAnIdBetweenKeys) {
  SortedPropertyIndex idx = index_with({{1, PropertyValue(3)}, {2, PropertyValue(3)}, {3, PropertyValue(std::nan(""))}});
  // The reference is kept across the updates below, so the checks rely on update changing this
  // same object and not replacing it.
  const RangeEntries& e = idx.scope("L", "x")->entries;
  EXPECT_EQ(e.len(), 1u);  // NaN has no key
  PropertyValue three(3), seven(7), nan(std::nan(""));
  idx.update("L", "x", 1, &three, &seven);
  EXPECT_EQ(e.get(key(three))->to_vec(), (Ids{2}));
  EXPECT_EQ(e.get(key(seven))->to_vec(), (Ids{1}));
  // Node 2 was the last id under 3, so that key disappears, and 7 now holds both ids.
  idx.update("L", "x", 2, &three, &seven);
  EXPECT_FALSE(e.contains(key(three)));  // the last holder left
  idx.update("L", "x", 2, &seven, &seven);  // same key: out and in again
  EXPECT_EQ(e.get(key(seven))->to_vec(), (Ids{1, 2}));
  // The old value still has to be taken out although the new one has no key; otherwise id 1 would
  // stay listed under 7.
  idx.update("L", "x", 1, &seven, &nan);  // a value without a key: only removed
  idx.update("L", "x", 2, &seven, nullptr);
  EXPECT_EQ(e.len(), 0u);
}

TEST(RangeIndex, UnansweredAndEmptyAnswers) {
  SortedPropertyIndex idx = index_with({{1, PropertyValue("a")}, {2, PropertyValue("b")}});
  // Bounds of these kinds have no position in key order, so a range that uses one on either side
  // must be declined and not treated as open.
  const PropertyValue keyless[] = {PropertyValue(std::nan("")), PropertyValue(ZelkDuration{1, 0, 0, 0}),
                                   PropertyValue(ZelkPoint{}), PropertyValue(ZelkVector{})};
  for (const PropertyValue& bound : keyless) {
    EXPECT_FALSE(idx.range_candidates("L", "x", &bound, nullptr).has_value()) << bound;
    EXPECT_FALSE(idx.range_candidates("L", "x", nullptr, &bound).has_value()) << bound;
    EXPECT_FALSE(idx.ordered_chunk("L", "x", &bound, nullptr, false, nullptr, 10).has_value()) << bound;
  }
  // Without any bound every entity with the property matches, keyless
  // values included, which only a scan sees.
  EXPECT_FALSE(idx.range_candidates("L", "x", nullptr, nullptr).has_value());
  // Lower above upper: answered, nothing.
  EXPECT_EQ(candidates(idx, PropertyValue("b"), PropertyValue("a")), (Ids{}));
  // Both bounds are inclusive, so equal bounds select the ids of that one key.
  EXPECT_EQ(candidates(idx, PropertyValue("a"), PropertyValue("a")), (Ids{1}));
  // Limit 0 tells the caller the scope is there.
  EXPECT_EQ(idx.ordered_chunk("L", "x", nullptr, nullptr, false, nullptr, 0), std::optional<Ids>(Ids{}));
  // A cursor whose value has no key gives no place to resume from, so the chunk is unanswered even
  // though the scope exists.
  RangeCursor keyless_cursor{PropertyValue(std::nan("")), 1};
  EXPECT_FALSE(idx.ordered_chunk("L", "x", nullptr, nullptr, false, &keyless_cursor, 5).has_value());
}

TEST(RangeIndex, OpenBoundsReachAcrossKinds) {
  ZelkDateTime dt_utc{2024, 1, 1, 12, 0, 0, 0, 0, std::nullopt};
  // 13:00 at an offset of 3600 seconds is 12:00 at offset 0. The two differ in offset and zone
  // only, which is what the instant checks below depend on.
  ZelkDateTime dt_paris{2024, 1, 1, 13, 0, 0, 0, 3600, ZoneId::lookup("Europe/Paris")};  // the same instant
  ZelkDateTime dt_late{2024, 1, 1, 12, 0, 1, 0, 0, std::nullopt};
  // Holds one or more values of many kinds, so an open side shows which kinds it takes in. Going
  // by the answers below, true sorts before the numbers, and strings, lists and temporals after
  // them.
  SortedPropertyIndex idx = index_with({
      {1, PropertyValue(4)},
      {2, PropertyValue(6)},
      {3, PropertyValue(-1.5)},
      {4, PropertyValue("s")},
      {5, PropertyValue(PropertyValue::List{PropertyValue(1)})},
      {6, PropertyValue(ZelkDate{2024, 1, 1})},
      {7, PropertyValue(ZelkDate{2023, 1, 1})},
      {8, PropertyValue(dt_utc)},
      {9, PropertyValue(dt_paris)},
      {10, PropertyValue(dt_late)},
      {11, PropertyValue(ZelkLocalDateTime{2024, 1, 1, 0, 0, 0, 0})},
      {12, PropertyValue(true)},
  });
  // Lower Int 5 alone: every key after it, of every later kind.
  EXPECT_EQ(candidates(idx, PropertyValue(5), std::nullopt), (Ids{2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
  // A temporal bound stays within its kind.
  EXPECT_EQ(candidates(idx, PropertyValue(ZelkDate{2023, 6, 1}), std::nullopt), (Ids{6}));
  // ... and covers every offset and zone of its instant.
  EXPECT_EQ(candidates(idx, std::nullopt, PropertyValue(dt_utc)), (Ids{8, 9}));
  // The bound carries a zone and an offset, yet it must also find id 8, which has neither but
  // names the same instant.
  EXPECT_EQ(candidates(idx, PropertyValue(dt_paris), PropertyValue(dt_paris)), (Ids{8, 9}));
  // Upper String alone: every key before it.
  EXPECT_EQ(candidates(idx, std::nullopt, PropertyValue("s")), (Ids{1, 2, 3, 4, 12}));
}

// Ints and Floats are compared with each other as numbers, so a numeric bound
// must find both kinds although their keys lie in two stretches.
TEST(RangeIndex, NumericBoundsSeeIntsAndFloats) {
  // Ids 1 to 4 are Ints and 5 to 10 are Floats. The string shows where an open side runs on past
  // the numbers.
  SortedPropertyIndex idx = index_with({{1, PropertyValue(1)},
                                        {2, PropertyValue(3)},
                                        {3, PropertyValue(5)},
                                        {4, PropertyValue(7)},
                                        {5, PropertyValue(0.5)},
                                        {6, PropertyValue(3.0)},
                                        {7, PropertyValue(4.5)},
                                        {8, PropertyValue(6.0)},
                                        {9, PropertyValue(-kInf)},
                                        {10, PropertyValue(kInf)},
                                        {11, PropertyValue("a")}});
  // The bound is an Int, yet Floats up to 5 must appear too, among them 0.5, 3.0, 4.5 and negative
  // infinity. The Int 7 and the string stay out.
  EXPECT_EQ(candidates(idx, std::nullopt, PropertyValue(5)), (Ids{1, 2, 3, 5, 6, 7, 9}));  // x < 5 sees 3.0
  EXPECT_EQ(candidates(idx, PropertyValue(2.5), std::nullopt),
            (Ids{2, 3, 4, 6, 7, 8, 10, 11}));  // x >= 2.5 sees 3, 5, 7 (and every later kind)
  // With two Float bounds both stretches are trimmed at both ends: Ints 3 and 5, then Floats 3.0
  // and 4.5.
  EXPECT_EQ(candidates(idx, PropertyValue(2.5), PropertyValue(5)), (Ids{2, 3, 6, 7}));
  // An Int lower and a Float upper bound span, in key order, every Int above
  // the one and every Float below the other: loose, but never short.
  EXPECT_EQ(candidates(idx, PropertyValue(3), PropertyValue(3.0)), (Ids{2, 3, 4, 5, 6, 9}));
  // No Int lies between 3.5 and 3.6, so the Int part of the range is empty and must not round
  // outwards to 3 or 4.
  EXPECT_EQ(candidates(idx, PropertyValue(3.5), PropertyValue(3.6)), (Ids{}));
  EXPECT_EQ(candidates(idx, PropertyValue(-kInf), PropertyValue(0.75)), (Ids{5, 9}));
  // No stored Int reaches this bound, but an Int lower bound alone takes in the whole Float
  // stretch and the kinds after it, so even negative infinity is a candidate.
  EXPECT_EQ(candidates(idx, PropertyValue(std::numeric_limits<std::int64_t>::max()), std::nullopt),
            (Ids{5, 6, 7, 8, 9, 10, 11}));
  // Of the stored values, only negative infinity is at or below the smallest Int.
  EXPECT_EQ(candidates(idx, std::nullopt, PropertyValue(std::numeric_limits<std::int64_t>::min())), (Ids{9}));

  // In index order the Ints of the range come before its Floats.
  std::map<std::uint64_t, PropertyValue> values;
  // Fills the map with placeholders; the four ids inside the range then get their real values,
  // which are the only ones the scan turns into cursors.
  for (std::uint64_t id = 1; id <= 8; ++id) values.emplace(id, PropertyValue());
  values[2] = PropertyValue(3), values[3] = PropertyValue(5), values[6] = PropertyValue(3.0),
  values[7] = PropertyValue(4.5);
  PropertyValue lo(2.5), hi(5);
  // Int 5 comes before Float 3.0 here. With limit 1 the cursor has to cross from the Int stretch
  // to the Float stretch between two calls.
  EXPECT_EQ(scan_in_chunks(idx, values, &lo, &hi, false, 1), (Ids{2, 3, 6, 7}));
  EXPECT_EQ(scan_in_chunks(idx, values, &lo, &hi, true, 3), (Ids{7, 6, 3, 2}));
}

// Beyond 2^53 not every Int is a double: the bounds widen so that whatever
// the executor's conversion makes equal is still a candidate.
TEST(RangeIndex, NumericBoundsAtTheEdgesOfDoublePrecision) {
  constexpr std::int64_t k253 = std::int64_t{1} << 53;
  // The stored Ints sit where conversion to double loses digits: 2^53 + 1 becomes 2^53, and the
  // largest Int becomes 2^63.
  SortedPropertyIndex idx = index_with({{1, PropertyValue(k253 + 1)},
                                        {2, PropertyValue(static_cast<double>(k253))},
                                        {3, PropertyValue(std::numeric_limits<std::int64_t>::max())},
                                        {4, PropertyValue(0x1p63)},
                                        {5, PropertyValue(-k253 - 1)},
                                        {6, PropertyValue(k253)}});
  // (double)(2^53 + 1) == 2^53, and Ints are compared as doubles as well.
  EXPECT_EQ(candidates(idx, PropertyValue(0.0), PropertyValue(static_cast<double>(k253))), (Ids{1, 2, 6}));
  EXPECT_EQ(candidates(idx, PropertyValue(static_cast<double>(k253)), PropertyValue(static_cast<double>(k253))),
            (Ids{1, 2, 6}));
  // The bound itself rounds to 2^53, so the Int 2^53 and the Float 2^53 count as equal to it and
  // must both be found.
  EXPECT_EQ(candidates(idx, PropertyValue(k253 + 1), PropertyValue(k253 + 1)), (Ids{1, 2, 6}));
  // 2^53 - 2 converts exactly and nothing stored equals it, so the widening must not pull in the
  // neighbours at 2^53.
  EXPECT_EQ(candidates(idx, PropertyValue(k253 - 2), PropertyValue(k253 - 2)), Ids{});
  // (double)INT64_MAX == 2^63.
  EXPECT_EQ(candidates(idx, PropertyValue(0x1p63), std::nullopt), (Ids{3, 4}));
  // The bound lies above the range of Int. The Int side must come out empty instead of converting
  // a number that does not fit.
  EXPECT_EQ(candidates(idx, PropertyValue(1e300), std::nullopt), Ids{});
  // -2^53 - 1 rounds to -2^53, so id 5 meets the upper bound although as an exact integer it lies
  // below it.
  EXPECT_EQ(candidates(idx, PropertyValue(-1e300), PropertyValue(static_cast<double>(-k253))), (Ids{5}));
}

TEST(RangeIndex, OrderedChunksResumeAfterTheCursor) {
  SortedPropertyIndex idx = index_with({{10, PropertyValue("k")}, {20, PropertyValue("k")}, {30, PropertyValue("k")},
                                        {5, PropertyValue("j")}, {40, PropertyValue("l")}});
  PropertyValue lo("a");
  // The cursor stands in the middle of the three ids that share the key "k", so resuming has to
  // split that set and not skip to the next key.
  RangeCursor at20{PropertyValue("k"), 20};
  EXPECT_EQ(idx.ordered_chunk("L", "x", &lo, nullptr, false, &at20, 10), std::optional<Ids>(Ids{30, 40}));
  // Going down, ids within one key are reversed too: 10 is what remains of "k" below 20, and 5
  // follows from "j".
  EXPECT_EQ(idx.ordered_chunk("L", "x", &lo, nullptr, true, &at20, 10), std::optional<Ids>(Ids{10, 5}));
  EXPECT_EQ(idx.ordered_chunk("L", "x", &lo, nullptr, false, nullptr, 2), std::optional<Ids>(Ids{5, 10}));
  EXPECT_EQ(idx.ordered_chunk("L", "x", &lo, nullptr, true, nullptr, 2), std::optional<Ids>(Ids{40, 30}));
  std::map<std::uint64_t, PropertyValue> values = {{5, PropertyValue("j")},  {10, PropertyValue("k")},
                                                   {20, PropertyValue("k")}, {30, PropertyValue("k")},
                                                   {40, PropertyValue("l")}};
  // Small limits end chunks inside the ids of "k", limit 5 needs a closing empty chunk, and limit
  // 6 finishes with the first call.
  for (std::size_t limit = 1; limit <= 6; ++limit) {
    EXPECT_EQ(scan_in_chunks(idx, values, &lo, nullptr, false, limit), (Ids{5, 10, 20, 30, 40}));
    EXPECT_EQ(scan_in_chunks(idx, values, &lo, nullptr, true, limit), (Ids{40, 30, 20, 10, 5}));
  }
}

TEST(RangeIndex, OtherTemporalKinds) {
  SortedPropertyIndex idx = index_with({{1, PropertyValue(ZelkDate{2024, 1, 1})},
                                        {2, PropertyValue(ZelkLocalTime{1, 0, 0, 0})},
                                        {3, PropertyValue(ZelkTime{1, 0, 0, 0, 3600})},
                                        {4, PropertyValue(ZelkLocalDateTime{2024, 1, 1, 0, 0, 0, 0})},
                                        {5, PropertyValue(ZelkDateTime{2024, 1, 1, 0, 0, 0, 0, 0, std::nullopt})},
                                        {6, PropertyValue(ZelkLocalTime{2, 0, 0, 0})},
                                        {7, PropertyValue(1)},
                                        {8, PropertyValue("t")}});
  // value() throws if the index declines; the scope exists, so even a value without a key must get
  // an answer.
  auto other = [&](const PropertyValue& v) { return idx.other_temporal_kind_ids("L", "x", v).value(); };
  // Only the kind of the value counts, not its hour: both local times are left out and the other
  // four temporals are returned.
  EXPECT_EQ(other(PropertyValue(ZelkLocalTime{5, 0, 0, 0})), (Ids{1, 3, 4, 5}));
  EXPECT_EQ(other(PropertyValue(ZelkDate{1, 1, 1})), (Ids{2, 3, 4, 5, 6}));
  EXPECT_EQ(other(PropertyValue(ZelkDateTime{})), (Ids{1, 2, 3, 4, 6}));
  EXPECT_EQ(other(PropertyValue(3)), Ids{});
  // NaN as a range bound is unanswered, but here it simply is not temporal, so the answer is a
  // definite empty list.
  EXPECT_EQ(other(PropertyValue(std::nan(""))), Ids{});
}

TEST(RangeIndex, CopiesAreIsolated) {
  SortedPropertyIndex idx;
  idx.activate_scope("L", "x");
  // One key per id gives 3000 keys, far more than one part holds, so the copy below shares a
  // structure with many parts.
  for (std::int64_t i = 0; i < 3000; ++i) {
    PropertyValue v(i);
    idx.update("L", "x", static_cast<std::uint64_t>(i), nullptr, &v);
  }
  SortedPropertyIndex copy = idx;
  PropertyValue lo(100), hi(102), old101(101), moved("moved");
  // The new value is a string, outside the numeric range, so 101 must leave the original's answer
  // while the copy keeps it.
  idx.update("L", "x", 101, &old101, &moved);
  EXPECT_EQ(copy.range_candidates("L", "x", &lo, &hi), std::optional<Ids>(Ids{100, 101, 102}));
  EXPECT_EQ(idx.range_candidates("L", "x", &lo, &hi), std::optional<Ids>(Ids{100, 102}));
  EXPECT_EQ(copy.scope("L", "x")->entries.len(), 3000u);
}

// Candidates gathered from many keys come back ascending and distinct
// whether the ids are dense, sparse or spread over the whole 64-bit range.
TEST(RangeIndex, CandidatesFromManyKeysAreSorted) {
  std::mt19937_64 rng(17);
  for (std::uint64_t stride : {std::uint64_t{1}, std::uint64_t{1000}, std::uint64_t{1} << 43}) {
    SortedPropertyIndex idx;
    idx.activate_scope("L", "x");
    Ids want;
    for (std::uint64_t i = 0; i < 3000; ++i) {
      // 7919 shares no factor with 3000, so the product runs through each remainder once in
      // scrambled order. The random offset is at most 6, less than the larger strides, so ids stay
      // distinct and can all be added with no old value.
      std::uint64_t id = (i * 7919 % 3000) * stride + (stride > 1 ? rng() % 7 : 0);
      PropertyValue v(static_cast<std::int64_t>(rng() % 2000));
      idx.update("L", "x", id, nullptr, &v);
      want.push_back(id);
    }
    std::sort(want.begin(), want.end());
    // The bounds cover each value drawn above, 0 to 1999, so the answer must be the full sorted id
    // list.
    PropertyValue lo(0), hi(1999);
    EXPECT_EQ(idx.range_candidates("L", "x", &lo, &hi), std::optional<Ids>(want)) << stride;
  }
}

// ---- Random mutations against a brute-force model --------------------------

// The executor's range comparison: numbers as doubles, strings by bytes,
// calendar values of one kind by instant; nothing else compares.
std::optional<int> range_compare(const PropertyValue& v, const PropertyValue& b) {
  // Converts Ints to double on purpose: 2^53 and 2^53 + 1 then compare equal, which is the
  // rounding that the index has to allow for.
  auto number = [](const PropertyValue& x) -> std::optional<double> {
    if (const auto* i = x.get_if<std::int64_t>()) return static_cast<double>(*i);
    if (const auto* f = x.get_if<double>()) return *f;
    return std::nullopt;
  };
  // Takes a generic argument because it serves both the ordering from the instants and the plain
  // int from string comparison.
  auto sign = [](auto c) { return c < 0 ? -1 : c > 0 ? 1 : 0; };
  switch (v.kind()) {
    // Durations are not listed, so they fall through and compare with nothing, in line with their
    // having no key.
    case Kind::Date: case Kind::Time: case Kind::LocalTime: case Kind::DateTime: case Kind::LocalDateTime:
      if (b.kind() != v.kind()) return std::nullopt;
      return sign(key(v).as_temporal().instant() <=> key(b).as_temporal().instant());
    default:
      break;
  }
  std::optional<double> x = number(v), y = number(b);
  if (x && y) {
    if (std::isnan(*x) || std::isnan(*y)) return std::nullopt;
    return *x < *y ? -1 : *x > *y ? 1 : 0;
  }
  if (v.kind() == Kind::String && b.kind() == Kind::String) {
    return sign(v.get_if<std::string>()->compare(*b.get_if<std::string>()));
  }
  return std::nullopt;
}

// Both bounds are inclusive and a null bound is open. A value that cannot be compared with a given
// bound is out; with two null bounds everything passes, so callers deal with that case themselves.
bool in_range(const PropertyValue& v, const PropertyValue* lo, const PropertyValue* hi) {
  if (lo) {
    std::optional<int> c = range_compare(v, *lo);
    if (!c || *c < 0) return false;
  }
  if (hi) {
    std::optional<int> c = range_compare(v, *hi);
    if (!c || *c > 0) return false;
  }
  return true;
}

// Looks for a reason to exclude the key. An unbounded side matches none of the tests and so
// excludes nothing.
bool in_interval(const Key& k, const KeyInterval& iv) {
  if (iv.lower.kind == BoundKind::Included && k < iv.lower.key) return false;
  if (iv.lower.kind == BoundKind::Excluded && k <= iv.lower.key) return false;
  if (iv.upper.kind == BoundKind::Included && k > iv.upper.key) return false;
  if (iv.upper.kind == BoundKind::Excluded && k >= iv.upper.key) return false;
  return true;
}

// Source of random values and writes, which applies each write to the index and to the plain map
// alike. The checks draw from the same generator, so adding a query there also changes the writes
// that follow.
class RangeModel {
 public:
  explicit RangeModel(std::uint64_t seed) : rng_(seed) {}

  std::uint64_t below(std::uint64_t n) { return rng_() % n; }

  // Draws from small pools so that ids often share keys and bounds often hit stored values
  // exactly. Ints and Floats cover the same span, -20 to 20, with Floats in steps of one half, so
  // equal numbers of both kinds are common.
  PropertyValue value() {
    constexpr std::int64_t k253 = std::int64_t{1} << 53;
    switch (below(16)) {
      case 0: case 1: case 2: return PropertyValue(static_cast<std::int64_t>(below(41)) - 20);
      case 3: case 4: case 5: return PropertyValue(static_cast<double>(below(81)) / 2 - 20);
      case 6: {
        // Includes both infinities, NaN, the negative zero and the powers of two at which Int and
        // double stop agreeing.
        const double specials[] = {-0.0, kInf, -kInf, std::nan(""), 0x1p53, 0x1p63, -0x1p63, 1e300};
        return PropertyValue(specials[below(std::size(specials))]);
      }
      case 7: {
        const std::int64_t specials[] = {k253 - 1, k253, k253 + 1, -k253 - 1, std::numeric_limits<std::int64_t>::max(),
                                         std::numeric_limits<std::int64_t>::min()};
        return PropertyValue(specials[below(std::size(specials))]);
      }
      case 8: case 9: {
        // The last text starts with a byte above the ASCII range, so it must sort after the
        // others; comparing bytes as signed numbers would put it first.
        const char* texts[] = {"", "a", "ab", "b", "ba", "\xc3\xa9"};
        return PropertyValue(texts[below(std::size(texts))]);
      }
      case 10: return PropertyValue(ZelkDate{2000, 1, static_cast<std::uint32_t>(1 + below(5))});
      case 11: return PropertyValue(ZelkTime{static_cast<std::uint32_t>(below(4)), 0, 0, 0, below(2) ? 0 : 3600});
      case 12: {
        // Hour 1 at offset 3600 is the same instant as hour 0 at offset 0, so distinct keys with
        // equal instants turn up often.
        ZelkDateTime dt{2000, 1, 1, static_cast<std::uint32_t>(below(4)), 0, 0, 0, below(2) ? 0 : 3600, std::nullopt};
        if (below(3) == 0) dt.zone = ZoneId::lookup("Europe/Paris");
        return PropertyValue(dt);
      }
      case 13: return PropertyValue(ZelkLocalTime{static_cast<std::uint32_t>(below(3)), 0, 0, 0});
      case 14: return below(2) ? PropertyValue(ZelkDuration{0, 1, 0, 0}) : PropertyValue(below(2) == 1);
      default: return PropertyValue(PropertyValue::List{PropertyValue(static_cast<std::int64_t>(below(3)))});
    }
  }

  // One write on the entity: a new value, or the value removed.
  void mutate(SortedPropertyIndex& idx, std::map<std::uint64_t, PropertyValue>& values) {
    std::uint64_t id = below(1500);
    auto it = values.find(id);
    const PropertyValue* old = it == values.end() ? nullptr : &it->second;
    if (old && below(5) == 0) {
      // old points into the map, so the index has to be updated before the entry is erased. The
      // assignment further down waits for its update for the same reason, as it overwrites the old
      // value.
      idx.update("L", "x", id, old, nullptr);
      values.erase(it);
      return;
    }
    PropertyValue v = value();
    idx.update("L", "x", id, old, &v);
    values[id] = std::move(v);
  }

 private:
  std::mt19937_64 rng_;
};

void check_against_model(RangeModel& r, const SortedPropertyIndex& idx,
                         const std::map<std::uint64_t, PropertyValue>& values) {
  // The structure: one key per distinct keyed value, its ids, in key order.
  std::map<Key, Ids> want;
  // The map runs through ids in ascending order, so each expected id list is already sorted, as
  // to_vec is expected to be.
  for (const auto& [id, v] : values) {
    if (std::optional<Key> k = Key::from_value(v)) want[*k].push_back(id);
  }
  std::map<Key, Ids> got;
  const RangeEntries& entries = idx.scope("L", "x")->entries;
  std::optional<Key> previous;
  for (const auto& [k, ids] : entries.all()) {
    if (previous) {
      // Strictly ascending over the whole walk, which also rules out a key that is present twice
      // in neighbouring parts.
      ASSERT_LT(*previous, k);
    }
    previous = k;
    got.emplace(k, ids.to_vec());
  }
  ASSERT_EQ(got, want);
  ASSERT_EQ(entries.len(), want.size());

  for (int q = 0; q < 12; ++q) {
    std::optional<PropertyValue> lo, hi;
    // Each side is present three times in four, so one query in sixteen on average has no bound at
    // all.
    if (r.below(4)) lo = r.value();
    if (r.below(4)) hi = r.value();
    const PropertyValue* lp = lo ? &*lo : nullptr;
    const PropertyValue* hp = hi ? &*hi : nullptr;
    std::optional<Ids> got_ids = idx.range_candidates("L", "x", lp, hp);
    std::optional<std::vector<KeyInterval>> intervals = range_intervals(lp, hp);
    bool keyless_bound = (lo && !Key::from_value(*lo)) || (hi && !Key::from_value(*hi));
    // Candidates need at least one bound, while the intervals exist without any; a bound that has
    // no key rules out both.
    ASSERT_EQ(got_ids.has_value(), (lo || hi) && !keyless_bound);
    ASSERT_EQ(intervals.has_value(), !keyless_bound);
    if (!intervals) continue;

    Ids in_intervals, truth, probed;
    // The result is dereferenced below without a test, so probe_bounds must give an interval
    // whenever the given bounds have keys.
    std::optional<KeyInterval> probe = probe_bounds(lp, hp);
    std::vector<std::pair<Key, std::uint64_t>> ordered;
    for (const auto& [id, v] : values) {
      std::optional<Key> k = Key::from_value(v);
      // Decided before the key test, so a matching value that had no key would show up as a
      // missing candidate instead of being skipped.
      if (in_range(v, lp, hp) && (lo || hi)) truth.push_back(id);
      if (!k) continue;
      if (in_interval(*k, *probe)) probed.push_back(id);
      if (std::any_of(intervals->begin(), intervals->end(), [&](const KeyInterval& iv) { return in_interval(*k, iv); })) {
        in_intervals.push_back(id);
        ordered.emplace_back(*k, id);
      }
    }
    if (got_ids) {
      // An exact comparison: the index must return neither more nor less than the ids whose keys
      // lie in one of the intervals.
      EXPECT_EQ(*got_ids, in_intervals);
      // Every true match is a candidate, and so is every id the bounds'
      // own key range holds.
      EXPECT_TRUE(std::includes(got_ids->begin(), got_ids->end(), truth.begin(), truth.end()))
          << (lo ? lo->debug() : "-") << " .. " << (hi ? hi->debug() : "-");
      EXPECT_TRUE(std::includes(got_ids->begin(), got_ids->end(), probed.begin(), probed.end()));
    }

    // The ordered scan in chunks: (key, id) order, reversed when descending.
    std::sort(ordered.begin(), ordered.end());
    Ids asc, desc;
    for (const auto& [k, id] : ordered) asc.push_back(id);
    desc.assign(asc.rbegin(), asc.rend());
    std::size_t limit = 1 + r.below(40);
    // Also runs when there are no bounds, where the candidates are unanswered: the ordered scan
    // then lists each id that has a key.
    EXPECT_EQ(scan_in_chunks(idx, values, lp, hp, false, limit), asc);
    EXPECT_EQ(scan_in_chunks(idx, values, lp, hp, true, limit), desc);
  }

  PropertyValue probe_value = r.value();
  std::optional<Key> pk = Key::from_value(probe_value);
  Ids other;
  if (pk && pk->is_temporal()) {
    for (const auto& [id, v] : values) {
      std::optional<Key> k = Key::from_value(v);
      // Other kinds only, and only if the probe is temporal itself; for any other probe the list
      // stays empty and the index must agree.
      if (k && k->is_temporal() && k->as_temporal().kind != pk->as_temporal().kind) other.push_back(id);
    }
  }
  EXPECT_EQ(idx.other_temporal_kind_ids("L", "x", probe_value), std::optional<Ids>(other));
}

TEST(RangeIndex, RandomMutationsMatchAModel) {
  RangeModel r(777);
  SortedPropertyIndex idx;
  idx.activate_scope("L", "x");
  std::map<std::uint64_t, PropertyValue> values;
  // Each copy travels with its own value map, so after the two diverge each index is judged by its
  // own history.
  std::vector<std::pair<SortedPropertyIndex, std::map<std::uint64_t, PropertyValue>>> copies;
  for (int i = 1; i <= 8000; ++i) {
    r.mutate(idx, values);
    if (i % 2000 == 0) copies.emplace_back(idx, values);
    for (auto& [copy, copy_values] : copies) {
      if (i % 2 == 0) r.mutate(copy, copy_values);
    }
    if (i % 400 == 0) {
      ASSERT_NO_FATAL_FAILURE(check_against_model(r, idx, values)) << "after step " << i;
      for (auto& [copy, copy_values] : copies) {
        ASSERT_NO_FATAL_FAILURE(check_against_model(r, copy, copy_values)) << "copy after step " << i;
      }
    }
  }
  // Shows that the run had substance. A present id is removed one time in five and an absent one
  // is always added, so about five sixths of the 1500 ids, some 1250, are present once it settles.
  EXPECT_GT(values.size(), 1000u);
}

// Many distinct keys: parts and groups split as the scope grows and merge
// as it shrinks, and range answers stay exact throughout.
TEST(RangeIndex, RandomGrowthAndShrinkageAcrossParts) {
  std::mt19937_64 rng(5);
  SortedPropertyIndex idx;
  idx.activate_scope("L", "x");
  std::map<std::uint64_t, PropertyValue> values;
  auto check = [&] {
    PropertyValue lo(static_cast<std::int64_t>(rng() % 100000) - 50000);
    // Drawn independently, so the lower bound is often above the upper; the expected list is then
    // empty and the index must answer with an empty list too.
    PropertyValue hi(static_cast<std::int64_t>(rng() % 100000) - 50000);
    Ids want;
    for (const auto& [id, v] : values) {
      if (in_range(v, &lo, &hi)) want.push_back(id);
    }
    EXPECT_EQ(idx.range_candidates("L", "x", &lo, &hi), std::optional<Ids>(want));
    // The reverse scan orders by kind first and the expected list by id, so only their sizes are
    // compared.
    EXPECT_EQ(scan_in_chunks(idx, values, &lo, &hi, true, 700).size(), want.size());
  };
  for (std::uint64_t id = 0; id < 60000; ++id) {
    // About two thirds are Ints from -50000 to 49999, the rest Floats in half steps from -25000 up
    // to just below 25000, so many ranges take in both kinds.
    PropertyValue v = rng() % 3 ? PropertyValue(static_cast<std::int64_t>(rng() % 100000) - 50000)
                                : PropertyValue(static_cast<double>(rng() % 100000) / 2 - 25000);
    idx.update("L", "x", id, nullptr, &v);
    values.emplace(id, std::move(v));
  }
  // Confirms that the load was large enough to split the top level; without this the shrinking
  // below would not exercise merging of groups.
  EXPECT_GT(idx.scope("L", "x")->entries.groups()->size(), 1u);
  for (int i = 0; i < 20; ++i) check();
  SortedPropertyIndex before = idx;
  for (std::uint64_t id = 0; id < 60000; ++id) {
    // One id in fifty stays, which leaves 1200 of 60000, few enough for the directory to come back
    // to a single group.
    if (id % 50 == 0) continue;
    idx.update("L", "x", id, &values.at(id), nullptr);
    values.erase(id);
  }
  for (int i = 0; i < 20; ++i) check();
  // The copy was taken before the removals and must still have its full set of keys, even though
  // parts were emptied and merged in the other index.
  EXPECT_EQ(before.scope("L", "x")->entries.len() > idx.scope("L", "x")->entries.len(), true);
  EXPECT_EQ(idx.scope("L", "x")->entries.groups()->size(), 1u);
}

}  // namespace
}  // namespace zelk::store
