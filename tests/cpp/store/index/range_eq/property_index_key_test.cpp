/*
 * Checks which property values get an index key, and how those keys compare, hash, copy and move.
 * Values mostly pass through the key helper, which reports a missing key and carries on with a
 * default one; tests about refusal call from_value directly. Hand-picked cases pin down the order
 * within and between kinds, while seeded random cases compare keys with an independent source:
 * numeric comparison of doubles, the std::chrono calendar, or the key built from a stored view of
 * the same value. The tests share only constants and small builders, so they do not depend on
 * running order.
 */
#include "store/index/property_index_key.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "store/random_values.hpp"
#include "store/codec.hpp"
#include "store/types/temporal_zone.hpp"

namespace zelk::store {
namespace {

using Key = PropertyIndexKey;
using Kind = PropertyValue::Kind;

// The 128-bit operand makes every product with this constant 128 bits wide, which the extreme
// years below need.
constexpr Int128 kDayNanos = Int128{86'400} * 1'000'000'000;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// A missing key is a non-fatal failure, so the calling test continues with a default key rather
// than dereferencing an empty optional.
Key key(const PropertyValue& v) {
  std::optional<Key> k = Key::from_value(v);
  EXPECT_TRUE(k.has_value()) << v;
  return k ? *k : Key();
}

std::uint64_t hash_of(const Key& k) { return key_hash(k); }

ZelkBinary bytes_in(std::vector<std::vector<std::uint8_t>> segments) {
  ZelkBinary b;
  for (auto& s : segments) {
    // The size has to be read before the segment is moved into the list, since the move leaves s
    // without its bytes.
    b.len += s.size();
    b.segments.push_back(std::move(s));
  }
  return b;
}

PropertyValue list(std::initializer_list<PropertyValue> items) { return PropertyValue(PropertyValue::List(items)); }

// A refusal spreads outwards: a NaN, point or duration anywhere inside a list or map leaves the
// whole container without a key. Both ways of building a key, from the value and from a reference
// to it, must refuse the same values.
TEST(PropertyIndexKey, ValuesWithoutAKey) {
  PropertyValue::Map with_nan;
  with_nan.emplace("a", PropertyValue(kNaN));
  PropertyValue::Map with_duration;
  with_duration.emplace("b", PropertyValue(ZelkDuration{1, 0, 0, 0}));
  const PropertyValue cases[] = {
      PropertyValue(kNaN),
      PropertyValue(-kNaN),
      PropertyValue(ZelkDuration{0, 1, 2, 3}),
      PropertyValue(ZelkPoint{1.0, 2.0, std::nullopt, kSridCartesian}),
      PropertyValue(ZelkVector{}),
      list({PropertyValue(1), PropertyValue(kNaN)}),
      list({list({PropertyValue(ZelkPoint{})})}),
      PropertyValue(std::move(with_nan)),
      PropertyValue(std::move(with_duration)),
  };
  for (const PropertyValue& v : cases) {
    EXPECT_FALSE(Key::from_value(v).has_value()) << v;
    EXPECT_FALSE(Key::from_value_ref(ValueRef::of(v)).has_value()) << v;
  }
}

TEST(PropertyIndexKey, NestingBeyondTheStoredLimitHasNoKey) {
  // Wraps the integer 1 in the given number of lists, so two levels give [[1]].
  auto nested = [](std::size_t levels) {
    PropertyValue v(1);
    for (std::size_t i = 0; i < levels; ++i) v = list({std::move(v)});
    return v;
  };
  // The limit itself is still allowed; one more list is the first depth refused.
  EXPECT_TRUE(Key::from_value(nested(kMaxValueNesting)).has_value());
  EXPECT_FALSE(Key::from_value(nested(kMaxValueNesting + 1)).has_value());
}

TEST(PropertyIndexKey, NegativeZeroIsZeroAndIntIsNotFloat) {
  EXPECT_EQ(key(PropertyValue(-0.0)), key(PropertyValue(0.0)));
  EXPECT_EQ(hash_of(key(PropertyValue(-0.0))), hash_of(key(PropertyValue(0.0))));
  EXPECT_NE(key(PropertyValue(1)), key(PropertyValue(1.0)));
  // The kind decides before the number does, so every Int sorts below every Float: 5 comes before
  // -1.0, and the greatest Int before negative infinity.
  EXPECT_LT(key(PropertyValue(5)), key(PropertyValue(-1.0)));
  EXPECT_LT(key(PropertyValue(std::numeric_limits<std::int64_t>::max())), key(PropertyValue(-kInf)));
  EXPECT_EQ(float_of_image(float_image(-0.0)), 0.0);
  // The equality above cannot tell -0.0 from 0.0, so the sign bit is checked separately to show
  // that the image drops the sign.
  EXPECT_FALSE(std::signbit(float_of_image(float_image(-0.0))));
}

TEST(PropertyIndexKey, FloatImageFollowsNumericOrder) {
  // The smallest denormals on either side of zero are the nearest neighbours zero has, so an image
  // that misplaced the change of sign would fail here.
  std::vector<double> values = {-kInf, -1e308, -1.0, -std::numeric_limits<double>::denorm_min(), 0.0,
                                std::numeric_limits<double>::denorm_min(), 1.0, 1e308, kInf};
  for (std::size_t i = 0; i + 1 < values.size(); ++i) {
    EXPECT_LT(float_image(values[i]), float_image(values[i + 1])) << values[i];
  }
  testing::RandomValues r(7);
  for (int i = 0; i < 20000; ++i) {
    double a = r.any_double();
    double b = r.any_double();
    // NaN compares false with everything, itself included, so it has no place in the numeric order
    // being compared.
    if (std::isnan(a) || std::isnan(b)) continue;
    EXPECT_EQ(a < b, float_image(a) < float_image(b)) << a << " " << b;
    EXPECT_EQ(a == b, float_image(a) == float_image(b)) << a << " " << b;
    // This holds for -0.0 as well: it comes back as 0.0, which compares equal.
    EXPECT_EQ(float_of_image(float_image(a)), a);
  }
}

TEST(PropertyIndexKey, TemporalInstantsOffsetsAndZones) {
  auto instant = [](const PropertyValue& v) { return key(v).as_temporal().instant(); };
  EXPECT_EQ(instant(PropertyValue(ZelkDate{1970, 1, 2})), kDayNanos);
  EXPECT_EQ(instant(PropertyValue(ZelkDate{1969, 12, 31})), -kDayNanos);

  // Same instant, different offsets: adjacent, not equal, offset 0 first.
  Key noon_plus2 = key(PropertyValue(ZelkTime{12, 0, 0, 0, 7200}));
  // 12:00 at offset +7200 seconds is 10:00 at offset 0, so the instants tie and the offset has to
  // break the tie.
  Key ten_utc = key(PropertyValue(ZelkTime{10, 0, 0, 0, 0}));
  EXPECT_EQ(noon_plus2.as_temporal().instant(), ten_utc.as_temporal().instant());
  EXPECT_LT(ten_utc, noon_plus2);
  EXPECT_NE(ten_utc, noon_plus2);

  ZelkDateTime plain{2024, 3, 1, 12, 0, 0, 0, 3600, std::nullopt};
  ZelkDateTime zoned = plain;
  zoned.zone = ZoneId::lookup("Europe/Paris");
  ASSERT_TRUE(zoned.zone.has_value());
  // Instant and offset are the same here, so only the zone separates the two keys; the one without
  // a zone comes first, and the hash must take the zone in too.
  EXPECT_LT(key(PropertyValue(plain)), key(PropertyValue(zoned)));
  EXPECT_NE(hash_of(key(PropertyValue(plain))), hash_of(key(PropertyValue(zoned))));

  // A date and a local date-time at the same instant differ by kind.
  Key date = key(PropertyValue(ZelkDate{1970, 1, 1}));
  Key ldt = key(PropertyValue(ZelkLocalDateTime{1970, 1, 1, 0, 0, 0, 0}));
  EXPECT_EQ(date.as_temporal().instant(), ldt.as_temporal().instant());
  EXPECT_LT(date, ldt);
  // Every temporal key sorts after every key of another variant.
  EXPECT_LT(key(list({PropertyValue("z")})), key(PropertyValue(ZelkLocalTime{0, 0, 0, 0})));
}

TEST(PropertyIndexKey, TemporalInstantsAgreeWithTheCalendar) {
  using namespace std::chrono;
  // The fixed seed makes a failing case repeatable.
  std::mt19937_64 rng(11);
  for (int i = 0; i < 2000; ++i) {
    int y = static_cast<int>(rng() % 8000) - 4000;
    unsigned m = 1 + static_cast<unsigned>(rng() % 12);
    // Days stop at 28 so that every month and year drawn forms a real date.
    unsigned d = 1 + static_cast<unsigned>(rng() % 28);
    std::uint32_t h = rng() % 24, mi = rng() % 60, s = rng() % 60, ns = rng() % 1'000'000'000;
    // Gives offsets from -64,800 to 64,799 seconds, about 18 hours either way.
    std::int32_t off = static_cast<std::int32_t>(rng() % 129'600) - 64'800;
    // The expected day count comes from std::chrono, so the key's own calendar arithmetic is not
    // checked against itself.
    Int128 days = sys_days(year_month_day(year(y), month(m), day(d))).time_since_epoch().count();
    Int128 secs = days * 86'400 + h * 3600 + mi * 60 + s;
    ZelkDateTime dt{y, m, d, h, mi, s, ns, off, std::nullopt};
    // The offset is subtracted to reach the common time line, whereas the local date-time below
    // has no offset and keeps its wall-clock seconds as they are.
    EXPECT_EQ(key(PropertyValue(dt)).as_temporal().instant(), (secs - off) * 1'000'000'000 + ns);
    ZelkLocalDateTime ldt{y, m, d, h, mi, s, ns};
    EXPECT_EQ(key(PropertyValue(ldt)).as_temporal().instant(), secs * 1'000'000'000 + ns);
  }
}

TEST(PropertyIndexKey, TemporalExtremesDoNotOverflow) {
  constexpr std::int32_t kMinYear = std::numeric_limits<std::int32_t>::min();
  constexpr std::int32_t kMaxYear = std::numeric_limits<std::int32_t>::max();
  ZelkDate lo{kMinYear, 1, 1};
  ZelkDate hi{kMaxYear, 12, 31};
  Int128 lo_instant = key(PropertyValue(lo)).as_temporal().instant();
  Int128 hi_instant = key(PropertyValue(hi)).as_temporal().instant();
  // Widened before multiplying, because the product for a year near -2^31 does not fit in 64 bits.
  EXPECT_EQ(lo_instant, Int128{lo.to_epoch_days()} * kDayNanos);
  EXPECT_EQ(hi_instant, Int128{hi.to_epoch_days()} * kDayNanos);
  EXPECT_LT(lo_instant, -(Int128{1} << 64));  // beyond 64 bits, so the full width is in use
  EXPECT_GT(hi_instant, Int128{1} << 64);

  // A positive offset moves the instant earlier and a negative one later, so these two push 18
  // hours past the first and last representable dates.
  ZelkDateTime first{kMinYear, 1, 1, 0, 0, 0, 0, 64'800, std::nullopt};
  ZelkDateTime last{kMaxYear, 12, 31, 23, 59, 59, 999'999'999, -64'800, std::nullopt};
  Key first_key = key(PropertyValue(first));
  Key last_key = key(PropertyValue(last));
  EXPECT_EQ(first_key.as_temporal().instant(), (Int128{lo.to_epoch_days()} * 86'400 - 64'800) * 1'000'000'000);
  EXPECT_EQ(last_key.as_temporal().instant(),
            (Int128{hi.to_epoch_days()} * 86'400 + 86'399 + 64'800) * 1'000'000'000 + 999'999'999);
  EXPECT_LT(first_key, last_key);
  // Out-of-range fields (never checked on times) still order by instant.
  Key wild = key(PropertyValue(ZelkTime{UINT32_MAX, UINT32_MAX, UINT32_MAX, UINT32_MAX, INT32_MIN}));
  EXPECT_GT(wild.as_temporal().instant(), Int128{1} << 40);
  // The largest offset pulls this time far below zero: 86,399 - 2,147,483,647 is about -2.1
  // billion seconds. The smallest offset pushes the wild one up by a similar amount.
  EXPECT_GT(wild, key(PropertyValue(ZelkTime{23, 59, 59, 0, INT32_MAX})));
}

TEST(PropertyIndexKey, BytesIgnoreSegmentation) {
  Key one = key(PropertyValue(bytes_in({{1, 2, 3, 4}})));
  // Contains an empty segment and uneven cuts; only the joined bytes 1, 2, 3, 4 may count for
  // equality, order and hash.
  Key split = key(PropertyValue(bytes_in({{1}, {}, {2, 3}, {4}})));
  EXPECT_EQ(one, split);
  EXPECT_EQ(one <=> split, std::strong_ordering::equal);
  EXPECT_EQ(hash_of(one), hash_of(split));
  EXPECT_LT(key(PropertyValue(bytes_in({{1, 2}, {3}}))), one);  // a proper prefix first
  // The third byte decides, 3 against 4, although the smaller key is longer and its segments are
  // cut elsewhere.
  EXPECT_LT(key(PropertyValue(bytes_in({{1, 2, 3}, {3}}))), key(PropertyValue(bytes_in({{1, 2}, {4}}))));
  // Even the highest byte sorts below an empty list, because the kind is compared before the
  // content.
  EXPECT_LT(key(PropertyValue(bytes_in({{0xff}}))), key(PropertyValue(list({}))));
}

// Elements compare as keys, so the list [1, 2] comes before [1.0]: its first element is an Int.
// Maps compare entry by entry, each name and then its value, so {a: 2, b: null} comes before {a:
// 3} despite having more entries.
TEST(PropertyIndexKey, ContainersOrderElementByElement) {
  auto map = [](std::initializer_list<std::pair<const std::string, PropertyValue>> entries) {
    return PropertyValue(PropertyValue::Map(entries));
  };
  // Ascending, each pair strictly ordered; variants in tag order.
  const PropertyValue ordered[] = {
      PropertyValue(),
      PropertyValue(false),
      PropertyValue(true),
      PropertyValue(std::numeric_limits<std::int64_t>::min()),
      PropertyValue(-1),
      PropertyValue(std::numeric_limits<std::int64_t>::max()),
      PropertyValue(-kInf),
      PropertyValue(0.5),
      PropertyValue(kInf),
      PropertyValue(""),
      PropertyValue("a"),
      PropertyValue("ab"),
      PropertyValue("\xc3\xa9"),  // bytes above ASCII sort after it
      PropertyValue(bytes_in({})),
      PropertyValue(bytes_in({{0}})),
      list({}),
      list({PropertyValue(1)}),
      list({PropertyValue(1), PropertyValue(2)}),
      list({PropertyValue(1.0)}),
      map({}),
      map({{"a", PropertyValue(2)}}),
      map({{"a", PropertyValue(2)}, {"b", PropertyValue()}}),
      map({{"a", PropertyValue(3)}}),
      map({{"b", PropertyValue(1)}}),
      PropertyValue(ZelkDate{-1, 1, 1}),
      PropertyValue(ZelkDate{2000, 1, 1}),
      PropertyValue(ZelkLocalTime{0, 0, 0, 0}),
      PropertyValue(ZelkTime{0, 0, 0, 0, 0}),
      PropertyValue(ZelkLocalDateTime{1, 1, 1, 0, 0, 0, 0}),
      PropertyValue(ZelkDateTime{1, 1, 1, 0, 0, 0, 0, 0, std::nullopt}),
  };
  for (std::size_t i = 0; i + 1 < std::size(ordered); ++i) {
    Key a = key(ordered[i]);
    Key b = key(ordered[i + 1]);
    EXPECT_LT(a, b) << ordered[i] << " < " << ordered[i + 1];
    EXPECT_NE(a, b);
    EXPECT_GT(b, a);
  }
  // [1, 2] is found only by [1, 2].
  EXPECT_EQ(key(list({PropertyValue(1), PropertyValue(2)})), key(list({PropertyValue(1), PropertyValue(2)})));
  EXPECT_NE(key(list({PropertyValue(1), PropertyValue(2)})), key(list({PropertyValue(2), PropertyValue(1)})));
}

TEST(PropertyIndexKey, CopiesShareStringsAndCopyContainers) {
  Key s = key(PropertyValue("shared"));
  Key copy = s;
  // Equal data pointers show that the copy refers to the same characters rather than to a
  // duplicate.
  EXPECT_EQ(copy.as_string().data(), s.as_string().data());
  Key l = key(list({PropertyValue("x")}));
  Key lcopy = l;
  // The copied key has a list object of its own, which still compares equal to the first.
  EXPECT_NE(&lcopy.as_list(), &l.as_list());
  EXPECT_EQ(lcopy, l);
}

// Copying, moving and assigning keep a key of every kind whole, whatever
// the kind of the key assigned over (the kinds that own nothing are copied
// and dropped in place, the others through the variant).
TEST(PropertyIndexKey, CopiesMovesAndAssignmentsAcrossKinds) {
  PropertyValue::Map map_entries;
  map_entries.emplace("k", PropertyValue("v"));
  const std::vector<Key> keys = {
      Key(),
      Key::of_bool(true),
      Key::of_int(0),
      Key::of_int(std::numeric_limits<std::int64_t>::min()),
      Key::of_int(std::numeric_limits<std::int64_t>::max()),
      Key::of_float(-2.5),
      key(PropertyValue("a string long enough to live on the heap")),
      key(PropertyValue(bytes_in({{1, 2}, {3}}))),
      key(list({PropertyValue(7), PropertyValue("x"), list({PropertyValue(1.5)})})),
      key(PropertyValue(std::move(map_entries))),
      key(PropertyValue(ZelkDate{2024, 2, 29})),
  };
  for (const Key& k : keys) {
    SCOPED_TRACE(k.debug());
    const Key copy = k;
    EXPECT_EQ(copy, k);
    EXPECT_EQ(copy.tag(), k.tag());
    EXPECT_EQ(hash_of(copy), hash_of(k));
    // A separate source is moved from, so that k stays intact for the comparisons that follow.
    Key source = k;
    const Key moved = std::move(source);
    EXPECT_EQ(moved, k);
    EXPECT_EQ(hash_of(moved), hash_of(k));
    Key self = k;
    // Assigning through a reference to the same object makes this a real self-assignment, which
    // must not drop the content before copying it.
    const Key& alias = self;
    self = alias;
    EXPECT_EQ(self, k);
    // Runs all 121 pairs of old and new key, so each kind is assigned over every other, including
    // kinds that own memory over kinds that do not and the reverse.
    for (const Key& other : keys) {
      Key assigned = other;
      assigned = k;
      EXPECT_EQ(assigned, k) << other.debug();
      Key move_assigned = other;
      Key from = k;
      move_assigned = std::move(from);
      EXPECT_EQ(move_assigned, k) << other.debug();
      EXPECT_EQ(hash_of(move_assigned), hash_of(k));
    }
  }
  // Keys kept in a vector survive its growth (moves) and copies of it.
  std::vector<Key> held;
  // The range inserted comes from keys, not from held, so its iterators stay valid while held
  // reallocates.
  for (int round = 0; round < 40; ++round) held.insert(held.end(), keys.begin(), keys.end());
  const std::vector<Key> held_copy = held;
  for (std::size_t i = 0; i < held.size(); ++i) {
    ASSERT_EQ(held[i], keys[i % keys.size()]);
    ASSERT_EQ(held_copy[i], keys[i % keys.size()]);
  }
}

// Random values of every kind: the order is total and agrees with equality
// and hashing, and a stored (encoded) view gives the same key as the value.
TEST(PropertyIndexKey, RandomValuesOrderHashAndStoredViews) {
  testing::RandomValues r(20240611);
  std::vector<Key> keys;
  std::vector<PropertyValue> sources;
  for (int i = 0; i < 3000; ++i) {
    // Temporal values from the generator may have out-of-range calendar
    // fields; keep months and days valid so the calendar is well defined.
    PropertyValue v = r.any(2);
    // The remainder brings any month into 1 to 12 and any day into 1 to 28: month 12 becomes 1 and
    // month 3 becomes 4. Valid fields shift as well, which does no harm because the key and the
    // encoding are both made afterwards.
    if (auto* d = v.get_if<ZelkDate>()) d->month = 1 + d->month % 12, d->day = 1 + d->day % 28;
    if (auto* d = v.get_if<ZelkDateTime>()) d->month = 1 + d->month % 12, d->day = 1 + d->day % 28;
    if (auto* d = v.get_if<ZelkLocalDateTime>()) d->month = 1 + d->month % 12, d->day = 1 + d->day % 28;
    std::optional<Key> k = Key::from_value(v);
    std::vector<std::uint8_t> encoded;
    ASSERT_TRUE(write_property_value(encoded, v).has_value());
    // The encoded bytes are declared in the same round and stay alive until the key has been built
    // from this view.
    ValueRef stored = ValueRef::of_other(OtherValue::stored(encoded));
    // Null, Bool, Int, Float and String are passed as direct references instead; the remaining
    // kinds keep the encoded view.
    switch (v.kind()) {
      case Kind::Null: stored = ValueRef(); break;
      case Kind::Bool: stored = ValueRef::of_bool(*v.get_if<bool>()); break;
      case Kind::Int: stored = ValueRef::of_int(*v.get_if<std::int64_t>()); break;
      case Kind::Float: stored = ValueRef::of_float(*v.get_if<double>()); break;
      case Kind::String: stored = ValueRef::of_string(*v.get_if<std::string>()); break;
      default: break;
    }
    std::optional<Key> from_stored = Key::from_value_ref(stored);
    // The two routes must also agree on refusal; values that neither gives a key are then skipped.
    ASSERT_EQ(k.has_value(), from_stored.has_value()) << v;
    if (!k) continue;
    EXPECT_EQ(*k, *from_stored) << v;
    EXPECT_EQ(hash_of(*k), hash_of(*from_stored)) << v;
    keys.push_back(*k);
    // Pushed together with its key, so that the same index finds both.
    sources.push_back(v);
  }
  std::vector<std::size_t> order(keys.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Sorts indexes rather than keys, which keeps each key paired with its source value.
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
  for (std::size_t i = 0; i + 1 < order.size(); ++i) {
    const Key& a = keys[order[i]];
    const Key& b = keys[order[i + 1]];
    auto c = a <=> b;
    ASSERT_TRUE(c <= 0);
    EXPECT_EQ(c == 0, a == b);
    // Swapping the operands must reverse the result, and equal must stay equal.
    EXPECT_EQ(b <=> a, c == 0 ? std::strong_ordering::equal : std::strong_ordering::greater);
    if (a == b) {
      EXPECT_EQ(hash_of(a), hash_of(b));
    }
    EXPECT_LE(static_cast<int>(a.tag()), static_cast<int>(b.tag()));
  }
  // Keys of equal values are equal; the value equality never tells equal
  // keys apart except where keys fold (-0.0) or values refuse (NaN).
  for (std::size_t i = 0; i + 1 < order.size(); ++i) {
    const PropertyValue& a = sources[order[i]];
    const PropertyValue& b = sources[order[i + 1]];
    // Checked in one direction only: equal values need equal keys, but equal keys may come from
    // values such as -0.0 and 0.0.
    if (a == b) {
      EXPECT_EQ(keys[order[i]], keys[order[i + 1]]) << a;
    }
  }
}

}  // namespace
}  // namespace zelk::store
