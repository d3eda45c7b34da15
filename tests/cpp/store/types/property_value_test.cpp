/*
 * Checks how property values are built, compared, copied and printed, and how the map that holds
 * them keeps its keys in order. Small helpers build binaries, points, date-times and vectors, so
 * the equality table can state one pair per row and test it in both directions. The list tests
 * follow a copy through its stages: it shares elements with its source, a change gives it elements
 * of its own, and the source is then compared with what it held before. The map tests feed the
 * same entries to a second container, or build the map by a second route, and compare the results.
 */
#include "store/types/property_value.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <thread>
#include <utility>
#include <vector>

#include "store/intern.hpp"
#include "store/types/property_map.hpp"
#include "store/types/temporal_zone.hpp"

namespace zelk::store {
namespace {

using K = PropertyValue::Kind;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Appends one segment per part, so the same bytes can be stored with different boundaries: {"ab",
// "c"} and {"abc"} hold equal content in two and in one segment.
ZelkBinary segmented(std::initializer_list<std::string_view> parts) {
  ZelkBinary b;
  for (auto p : parts) b.append_segment({p.begin(), p.end()});
  return b;
}

// The srid stays cartesian 2D even when z is given, so point(1, 2) and point(1, 2, 0.0) differ in
// nothing but the presence of z.
ZelkPoint point(double x, double y, std::optional<double> z = std::nullopt,
                std::uint32_t srid = kSridCartesian) {
  ZelkPoint p;
  p.x = x;
  p.y = y;
  p.z = z;
  p.srid = srid;
  return p;
}

// The date is fixed and the fields not set here keep their defaults, so two results can differ in
// hour, offset and zone alone.
ZelkDateTime datetime(std::uint32_t hour, std::int32_t offset, std::optional<ZoneId> zone = {}) {
  ZelkDateTime v;
  v.year = 2024;
  v.month = 5;
  v.day = 6;
  v.hour = hour;
  v.offset_seconds = offset;
  v.zone = zone;
  return v;
}

// A braced list is evaluated from left to right, so v.size() is read before v is moved from. With
// the two swapped, the size could be taken from an emptied vector.
ZelkVector vec(std::vector<double> v) { return {v.size(), VectorValues(std::move(v))}; }
ZelkVector vec32(std::vector<float> v) { return {v.size(), VectorValues(std::move(v))}; }

TEST(PropertyValue, ConstructorsPickTheVariant) {
  EXPECT_EQ(PropertyValue().kind(), K::Null);
  EXPECT_EQ(PropertyValue(true).kind(), K::Bool);
  EXPECT_EQ(PropertyValue(1).kind(), K::Int);
  EXPECT_EQ(PropertyValue(std::uint8_t{1}).kind(), K::Int);
  EXPECT_EQ(PropertyValue(1.0).kind(), K::Float);
  // A string literal decays to a pointer, and pointer to bool is a built-in conversion that
  // overload resolution prefers to a user-defined one to a string class. Without an overload that
  // takes the literal directly, this value would become Bool.
  EXPECT_EQ(PropertyValue("a").kind(), K::String);  // not Bool
  EXPECT_EQ(PropertyValue(ZelkDuration{}).kind(), K::Duration);
  EXPECT_EQ(PropertyValue(PropertyValue::List{}).kind(), K::List);
  EXPECT_EQ(kind_name(K::LocalDateTime), "LocalDateTime");
}

struct EqualityCase {
  const char* what;
  PropertyValue a;
  PropertyValue b;
  bool equal;
};

TEST(PropertyValue, EqualityRules) {
  // The lookup result is passed on as an optional. If it were empty, the "zone vs no zone" row
  // would compare two values without a zone, so the test stops here first.
  auto paris = ZoneId::lookup("Europe/Paris");
  ASSERT_TRUE(paris);
  // Some rows need arithmetic to read. 12:00 at offset 3600 and 11:00 at offset 0 are one instant,
  // yet unequal because the stored fields count. 1.0 + 1e-17 rounds to exactly 1.0, while 0 and
  // 1e-17 are distinct doubles that the point tolerance accepts; 1e-15 is above machine epsilon
  // (about 2.2e-16) and is refused. A NaN in x still compares equal, but a NaN in z does not.
  const EqualityCase cases[] = {
      {"int 1 vs float 1.0", PropertyValue(1), PropertyValue(1.0), false},
      {"null vs null", PropertyValue(), PropertyValue(), true},
      {"null vs false", PropertyValue(), PropertyValue(false), false},
      {"0.0 vs -0.0", PropertyValue(0.0), PropertyValue(-0.0), true},
      {"NaN vs NaN", PropertyValue(kNaN), PropertyValue(kNaN), false},
      {"list holding NaN", PropertyValue::List{PropertyValue(kNaN)},
       PropertyValue::List{PropertyValue(kNaN)}, false},
      {"map holding NaN", PropertyValue::Map{{"k", PropertyValue(kNaN)}},
       PropertyValue::Map{{"k", PropertyValue(kNaN)}}, false},
      {"string vs same", PropertyValue("abc"), PropertyValue("abc"), true},
      {"string vs prefix", PropertyValue("ab"), PropertyValue("abc"), false},
      {"binary ab+c vs abc", segmented({"ab", "c"}), segmented({"abc"}), true},
      {"binary prefix", segmented({"ab"}), segmented({"ab", "c"}), false},
      {"string vs binary", PropertyValue("abc"), segmented({"abc"}), false},
      {"list order", PropertyValue::List{1, 2}, PropertyValue::List{2, 1}, false},
      {"list length", PropertyValue::List{1}, PropertyValue::List{1, 1}, false},
      {"nested list", PropertyValue::List{PropertyValue(PropertyValue::List{1, "x"})},
       PropertyValue::List{PropertyValue(PropertyValue::List{1, "x"})}, true},
      {"map keys", PropertyValue::Map{{"a", 1}}, PropertyValue::Map{{"b", 1}}, false},
      {"map values", PropertyValue::Map{{"a", 1}}, PropertyValue::Map{{"a", 1.0}}, false},
      {"same instant, other offset", datetime(12, 3600), datetime(11, 0), false},
      {"zone vs no zone", datetime(12, 3600, paris), datetime(12, 3600), false},
      {"same zone", datetime(12, 3600, paris), datetime(12, 3600, paris), true},
      {"one day vs 24 hours", ZelkDuration{0, 1, 0, 0}, ZelkDuration{0, 0, 86400, 0}, false},
      {"date", ZelkDate{2024, 1, 2}, ZelkDate{2024, 1, 2}, true},
      {"date vs local datetime", ZelkDate{2024, 1, 2},
       ZelkLocalDateTime{2024, 1, 2, 0, 0, 0, 0}, false},
      {"points 1e-17 apart", point(1.0, 2.0), point(1.0 + 1e-17, 2.0), true},
      {"points at 0 and 1e-17", point(0.0, 0.0), point(1e-17, 0.0), true},
      {"points 1e-15 apart", point(0.0, 2.0), point(1e-15, 2.0), false},
      {"2D vs 3D", point(1, 2), point(1, 2, 0.0), false},
      {"different SRIDs", point(1, 2), point(1, 2, std::nullopt, kSridWgs84), false},
      {"NaN x", point(kNaN, 2), point(kNaN, 2), true},
      {"NaN z", point(1, 2, kNaN), point(1, 2, kNaN), false},
      {"float32 vs float64 vector", vec32({1, 2}), vec({1, 2}), false},
      {"vector coordinates", vec({1, 2}), vec({1, 2}), true},
      {"vector with -0.0", vec({0.0}), vec({-0.0}), true},
      {"vector with NaN", vec({kNaN}), vec({kNaN}), false},
  };
  for (const auto& c : cases) {
    // Both orders are tested because a comparison that looks at one side's length or kind could
    // accept a prefix one way and refuse it the other way.
    EXPECT_EQ(c.a == c.b, c.equal) << c.what;
    EXPECT_EQ(c.b == c.a, c.equal) << c.what;
  }
}

TEST(PropertyValue, CopyIsEqualAndAChangeStaysInTheCopy) {
  PropertyValue v(PropertyValue::Map{{"l", PropertyValue::List{1, "two", segmented({"x", "y"})}}});
  PropertyValue copy = v;
  EXPECT_EQ(copy, v);
  // Goes through the non-const storage() to reach the list nested in the map, so the change below
  // is made two levels down and not at the top of the copy.
  auto* list = std::get_if<PropertyValue::List>(
      &std::get<PropertyValue::Map>(copy.storage()).at("l").storage());
  ASSERT_NE(list, nullptr);
  list->push_back(3);
  EXPECT_NE(copy, v);  // the original kept its own list
  EXPECT_EQ(std::get<PropertyValue::Map>(v.storage()).at("l").get_if<PropertyValue::List>()->size(), 3u);
}

// A list's copies share its elements until one of them changes: every kind
// of change gives the changed copy elements of its own and leaves the others
// (and lists nested in the shared elements) as they were.
TEST(PropertyList, CopiesShareUntilAChange) {
  const PropertyValue::List inner{1, 2};
  // Holds a list as its middle element, so the "nested" change can show that elements shared by
  // two outer lists are separated at the inner level too.
  const PropertyValue::List base{10, inner, "s"};
  using Change = void (*)(PropertyValue::List&);
  // The lambdas capture nothing, which lets them convert to the plain function pointer type. A new
  // row must leave the list different from base, or the EXPECT_NE below fails.
  const std::vector<std::pair<const char*, Change>> changes = {
      {"push_back", [](PropertyValue::List& l) { l.push_back(7); }},
      {"emplace_back", [](PropertyValue::List& l) { l.emplace_back("e"); }},
      {"operator[]", [](PropertyValue::List& l) { l[0] = PropertyValue(11); }},
      {"nested", [](PropertyValue::List& l) { l[1].get_if<PropertyValue::List>()->push_back(3); }},
      {"back", [](PropertyValue::List& l) { l.back() = PropertyValue(false); }},
      {"iterator", [](PropertyValue::List& l) { *l.begin() = PropertyValue(); }},
      {"insert", [](PropertyValue::List& l) { l.insert(l.cbegin() + 1, PropertyValue(5)); }},
      {"erase", [](PropertyValue::List& l) { l.erase(l.cbegin()); }},
      {"pop_back", [](PropertyValue::List& l) { l.pop_back(); }},
      {"resize", [](PropertyValue::List& l) { l.resize(1); }},
      {"clear", [](PropertyValue::List& l) { l.clear(); }},
      {"take_items", [](PropertyValue::List& l) { (void)l.take_items(); }},
      {"assign", [](PropertyValue::List& l) { l = PropertyValue::List{}; }},
  };
  for (const auto& [what, change] : changes) {
    // Three handles now refer to the same elements: base, a and b. Changing b must leave both of
    // the others as they were.
    PropertyValue::List a = base;
    PropertyValue::List b = a;
    EXPECT_TRUE(a.shares_with(b)) << what;
    EXPECT_FALSE(a.is_unshared()) << what;
    change(b);
    EXPECT_EQ(a, base) << what;
    // After "nested" pushes 3 through b, this element must still be [1, 2]; separating just the
    // outer list would let the push show up here.
    EXPECT_EQ(a[1], PropertyValue(inner)) << what;
    EXPECT_NE(b, base) << what;
    EXPECT_FALSE(a.shares_with(b)) << what;
  }
}

TEST(PropertyList, ReadsNeverCopy) {
  PropertyValue::List a{1, 2, 3};
  const PropertyValue::List b = a;
  std::int64_t sum = 0;
  // std::as_const selects the const iterators. The non-const ones hand out writable elements, so
  // using them counts as a change and would end the sharing checked further down.
  for (const PropertyValue& e : std::as_const(a)) sum += *e.get_if<std::int64_t>();
  EXPECT_EQ(sum, 6);
  EXPECT_EQ(std::as_const(a).front(), PropertyValue(1));
  EXPECT_EQ(std::as_const(a)[2], b.back());
  EXPECT_TRUE(a.shares_with(b));
  // A list held alone gives its elements up; a shared one copies them.
  PropertyValue::List alone{PropertyValue::List{1}};
  PropertyValue::List::Items taken = alone.take_items();
  EXPECT_TRUE(alone.empty());
  EXPECT_EQ(taken.size(), 1u);
  // b still shares these elements, so they have to be copied out; moving them would leave b with
  // emptied values.
  PropertyValue::List::Items copied = a.take_items();
  EXPECT_EQ(copied.size(), 3u);
  EXPECT_EQ(b, (PropertyValue::List{1, 2, 3}));
}

// Copies of one list made, changed and dropped on several threads at once
// (run under the sanitized build, this also checks the counts' ordering).
TEST(PropertyList, CopiesOnManyThreads) {
  PropertyValue::List base;
  for (int i = 0; i < 1000; ++i) base.push_back(PropertyValue(PropertyValue::List{i, i + 1}));
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < 8; ++t) {
    // t is captured by value because the loop goes on changing it while the thread runs. base is
    // captured by reference, and the threads do nothing with it but copy it.
    threads.emplace_back([&base, t] {
      for (int r = 0; r < 200; ++r) {
        PropertyValue::List copy = base;
        // Runs for r = 0, 3, ..., 198, which is 67 of the 200 rounds. It separates the outer list
        // first and then the inner list at index t, while other threads may be copying or
        // releasing the same elements.
        if (r % 3 == 0) copy[t].get_if<PropertyValue::List>()->push_back(r);
        const PropertyValue value(copy);
        const PropertyValue again = value;
        EXPECT_EQ(again, value);
      }
    });
  }
  // Joining comes before the checks on base, so they see the finished work, and before the vector
  // is destroyed, since destroying a joinable std::thread terminates the program.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(base.size(), 1000u);
  // Thread 3 pushed to this index in its own copies, so a change that leaked into base would show
  // up here as a longer list.
  EXPECT_EQ(std::as_const(base)[3], PropertyValue(PropertyValue::List{3, 4}));
}

TEST(PropertyList, EmptyAndNaN) {
  PropertyValue::List empty;
  EXPECT_TRUE(empty.empty());
  EXPECT_EQ(empty.begin(), empty.end());
  EXPECT_EQ(empty, PropertyValue::List{});
  EXPECT_TRUE(empty.is_unshared());
  PropertyValue::List copy = empty;
  copy.push_back(1);
  EXPECT_TRUE(empty.empty());
  // Sharing a node does not make its NaN equal to itself.
  PropertyValue::List nan{kNaN};
  PropertyValue::List same = nan;
  EXPECT_FALSE(nan == same);
  EXPECT_FALSE(PropertyValue(nan) == PropertyValue(same));
}

TEST(PropertyValue, DebugForm) {
  // Picks values whose text is easy to get wrong: 1.0 keeps its ".0" and so differs from Int(1),
  // 1e16 switches to exponent form, -0.0 keeps its sign and the inner quote is escaped.
  PropertyValue v(PropertyValue::List{PropertyValue(), true, 1, 1.0, 1e16, "a\"b",
                                      PropertyValue::Map{{"k", -0.0}}});
  EXPECT_EQ(v.debug(),
            "List([Null, Bool(true), Int(1), Float(1.0), Float(1e16), String(\"a\\\"b\"), "
            "Map({\"k\": Float(-0.0)})])");
}

TEST(PropertyValue, NestingDepth) {
  EXPECT_EQ(nesting_depth(PropertyValue(1)), 0u);
  EXPECT_EQ(nesting_depth(PropertyValue::List{1}), 1u);
  PropertyValue v = 1;
  for (int i = 0; i < 5; ++i) v = PropertyValue::List{v};
  EXPECT_EQ(nesting_depth(v), 5u);
  // The value is five lists deep, but the result is 3 + 1 = 4. With a limit, a result above it
  // means "too deep" and is not the real depth.
  EXPECT_EQ(nesting_depth(v, 3), 4u);  // stops counting past the limit
}

TEST(PropertyMap, InsertKeepsByteOrder) {
  PropertyMap m;
  EXPECT_EQ(m.insert(intern("b"), 1), std::nullopt);
  EXPECT_EQ(m.insert(intern("a"), 2), std::nullopt);
  EXPECT_EQ(m.insert(intern("c"), 3), std::nullopt);
  EXPECT_EQ(m.insert(intern("ab"), 4), std::nullopt);
  EXPECT_EQ(m.insert(intern("Z"), 5), std::nullopt);
  // The first byte, 0xC3, must sort after 'z' (0x7A). Comparing bytes as signed chars would make
  // it negative and put this key first.
  EXPECT_EQ(m.insert(intern("\xC3\xA9t\xC3\xA9"), 6), std::nullopt);  // "été"
  EXPECT_EQ(m.insert(intern("zz"), 7), std::nullopt);
  std::vector<std::string> keys;
  for (const auto& [k, v] : m) keys.push_back(k.str());
  EXPECT_EQ(keys, (std::vector<std::string>{"Z", "a", "ab", "b", "c", "zz", "\xC3\xA9t\xC3\xA9"}));

  // Replacing returns the old value and keeps the size.
  auto old = m.insert(intern("ab"), "new");
  ASSERT_TRUE(old);
  EXPECT_EQ(*old, PropertyValue(4));
  EXPECT_EQ(m.size(), 7u);
  ASSERT_NE(m.get("ab"), nullptr);
  EXPECT_EQ(*m.get("ab"), PropertyValue("new"));
  for (const char* k : {"Z", "a", "b", "c", "zz"}) EXPECT_NE(m.get(k), nullptr) << k;
  // The absent keys fall at different places in the order: "" and "A" before the first key, "aa"
  // between "a" and "ab", "d" between "c" and "zz", and "zzz" just after "zz".
  for (const char* k : {"", "A", "aa", "d", "zzz"}) EXPECT_EQ(m.get(k), nullptr) << k;
  EXPECT_EQ(PropertyMap().get("a"), nullptr);
}

TEST(PropertyMap, RandomInsertionsMatchAnOrderedMap) {
  std::mt19937 rng(7);
  PropertyMap m;
  std::map<std::string, int> expected;
  for (int i = 0; i < 2000; ++i) {
    // One to three letters out of four give 4 + 16 + 64 = 84 possible keys, so 2000 insertions are
    // largely replacements. The fixed seed repeats the same sequence on every run.
    std::string key(1 + rng() % 3, 'a');
    for (auto& c : key) c = static_cast<char>('a' + rng() % 4);
    int value = static_cast<int>(rng() % 100);
    auto old = m.insert(intern(key), value);
    // Looked up before expected is updated, so it->second is still the value that the insertion
    // should have returned.
    auto it = expected.find(key);
    EXPECT_EQ(old.has_value(), it != expected.end());
    if (old) {
      EXPECT_EQ(*old, PropertyValue(it->second));
    }
    expected[key] = value;
  }
  // The walk below moves both iterators in step, so differing sizes must stop the test before it
  // can run past the end. std::map compares std::string keys as unsigned bytes, the order
  // PropertyMap keeps.
  ASSERT_EQ(m.size(), expected.size());
  auto it = expected.begin();
  for (const auto& [k, v] : m) {
    EXPECT_EQ(k.view(), it->first);
    EXPECT_EQ(v, PropertyValue(it->second));
    ++it;
  }
}

// A map built once from entries in any order is the map inserting them one
// by one builds, repeated keys included (the last value stays).
TEST(PropertyMap, FromEntriesMatchesInsertingOneByOne) {
  std::mt19937 rng(11);
  for (int round = 0; round < 50; ++round) {
    PropertyMap one_by_one;
    PropertyMap::Entries entries;
    // Round 0 covers the empty input. Later rounds use up to 300 entries over 84 possible keys, so
    // the larger ones are bound to repeat keys.
    const int n = round == 0 ? 0 : 1 + static_cast<int>(rng() % 300);
    for (int i = 0; i < n; ++i) {
      std::string key(1 + rng() % 3, 'a');
      for (auto& c : key) c = static_cast<char>("aZzb"[rng() % 4]);
      const PropertyValue value(static_cast<std::int64_t>(rng() % 100));
      one_by_one.insert(intern(key), value);
      entries.emplace_back(intern(key), value);
    }
    if (round % 5 == 1) {
      // Already in order: taken as it is.
      entries.assign(one_by_one.begin(), one_by_one.end());
    }
    EXPECT_EQ(PropertyMap::from_entries(std::move(entries)), one_by_one) << round;
  }
}

}  // namespace
}  // namespace zelk::store
