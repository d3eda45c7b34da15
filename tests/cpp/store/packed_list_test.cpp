// Packed lists: a list held as the store codec bytes it is stored in. Built
// element by element, it holds exactly the bytes writing the whole list
// gives, reads back the same elements, encodes, hashes and measures its
// nesting as the list of values does, and changes only as a copy.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <thread>

#include "random_values.hpp"
#include "store/codec.hpp"
#include "store/graph/distinct_stats.hpp"
#include "store/packed_list.hpp"

namespace zelk::store {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytes_of(const PropertyValue& value) {
  Bytes out;
  EXPECT_TRUE(write_property_value(out, value));
  return out;
}

// The list built as a reader builds it: one element at a time.
PropertyValue packed_from(const PropertyValue& list) {
  const auto& items = list.get_if<PropertyList>()->items();
  PackedListBuilder builder(items.size(), 16);
  for (const PropertyValue& element : items) builder.push(element);
  return std::move(builder).finish();
}

const PropertyList& list_of(const PropertyValue& value) { return *value.get_if<PropertyList>(); }

std::optional<std::uint64_t> hash_of(const PropertyValue& value) {
  Mix mix;
  if (!mix.value(value)) return std::nullopt;
  return mix.state;
}

std::vector<PropertyValue> sample_lists() {
  std::vector<PropertyValue> out = {
      PropertyValue(PropertyList{}),
      PropertyValue(PropertyList{1, 2, 3}),
      PropertyValue(PropertyList{1.5, -0.0, std::numeric_limits<double>::quiet_NaN()}),
      PropertyValue(PropertyList{"a", "", "€𝄞", PropertyValue(), true, false}),
      PropertyValue(PropertyList{PropertyList{1, PropertyList{2}}, PropertyList{}}),
      PropertyValue(PropertyList{PropertyValue::Map{{"a", 1}, {"b", PropertyList{"x"}}}}),
      PropertyValue(PropertyList{ZelkDate{2024, 2, 29}, ZelkDuration{1, 2, 3, 4}}),
  };
  PropertyList longer;
  for (std::int64_t i = 0; i < 10000; ++i) longer.push_back(i * 7919);
  out.emplace_back(std::move(longer));
  testing::RandomValues gen(76);
  for (int i = 0; i < 300; ++i) out.push_back(gen.of_kind(PropertyValue::Kind::List, 4));
  return out;
}

TEST(PackedList, HoldsTheStoredBytesAndReadsBackTheSameList) {
  for (const PropertyValue& original : sample_lists()) {
    SCOPED_TRACE(original.debug());
    const PropertyValue packed = packed_from(original);
    const PropertyList& list = list_of(packed);
    const Bytes expected = bytes_of(original);
    ASSERT_EQ(Bytes(list.packed_bytes().begin(), list.packed_bytes().end()), expected);
    EXPECT_EQ(list.size(), list_of(original).size());
    EXPECT_EQ(list.empty(), list_of(original).empty());
    EXPECT_EQ(nesting_depth(packed), nesting_depth(original));
    EXPECT_EQ(nesting_depth(packed, 1), nesting_depth(original, 1));
    EXPECT_EQ(property_value_encoded_size(packed), expected.size());
    EXPECT_EQ(hash_of(packed), hash_of(original));
    // Inside another value, it writes what the list of values writes.
    const PropertyValue nested(PropertyList{packed, PropertyValue::Map{{"k", packed}}});
    const PropertyValue plain(PropertyList{original, PropertyValue::Map{{"k", original}}});
    EXPECT_EQ(bytes_of(nested), bytes_of(plain));
    // Reading the elements decodes them; the bytes stay for the encoders.
    EXPECT_EQ(packed.debug(), original.debug());
    EXPECT_EQ(bytes_of(packed), expected);
  }
}

TEST(PackedList, CopiesShareItAndAChangeIsTheChangersAlone) {
  const PropertyValue packed = packed_from(PropertyValue(PropertyList{1, 2, 3}));
  struct Change {
    const char* name;
    void (*apply)(PropertyList&);
    std::vector<std::int64_t> after;
  };
  const Change changes[] = {
      {"push_back", [](PropertyList& l) { l.push_back(4); }, {1, 2, 3, 4}},
      {"operator[]", [](PropertyList& l) { l[0] = PropertyValue(9); }, {9, 2, 3}},
      {"erase", [](PropertyList& l) { l.erase(l.cbegin()); }, {2, 3}},
      {"clear", [](PropertyList& l) { l.clear(); }, {}},
      {"resize", [](PropertyList& l) { l.resize(1); }, {1}},
  };
  for (const Change& c : changes) {
    for (bool shared : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (shared ? " shared" : " alone"));
      PropertyValue source = packed_from(PropertyValue(PropertyList{1, 2, 3}));
      PropertyValue copy = source;
      EXPECT_TRUE(list_of(copy).shares_with(list_of(source)));
      if (!shared) source = PropertyValue();
      PropertyList& own = *copy.get_if<PropertyList>();
      c.apply(own);
      EXPECT_TRUE(own.packed_bytes().empty());
      std::vector<std::int64_t> got;
      for (const PropertyValue& e : std::as_const(own)) got.push_back(*e.get_if<std::int64_t>());
      EXPECT_EQ(got, c.after);
      EXPECT_EQ(own.size(), c.after.size());
      PropertyList plain;
      for (std::int64_t v : c.after) plain.push_back(v);
      EXPECT_EQ(bytes_of(copy), bytes_of(PropertyValue(plain)));
      if (shared) {
        EXPECT_EQ(source, packed);
      }
    }
  }
  PropertyValue taken = packed;
  EXPECT_EQ(taken.get_if<PropertyList>()->take_items(), list_of(packed).items());
  EXPECT_EQ(list_of(packed).size(), 3u);
}

TEST(PackedList, ThreadsReadingOneListAtOnceSeeTheSameElements) {
  PropertyList longer;
  for (std::int64_t i = 0; i < 5000; ++i) longer.push_back(i);
  const PropertyValue packed = packed_from(PropertyValue(longer));
  std::vector<std::thread> readers;
  std::vector<std::int64_t> sums(8, 0);
  for (std::size_t t = 0; t < sums.size(); ++t) {
    readers.emplace_back([&, t] {
      const PropertyValue mine = packed;  // shares the node
      for (const PropertyValue& e : list_of(mine)) sums[t] += *e.get_if<std::int64_t>();
    });
  }
  for (auto& r : readers) r.join();
  for (std::int64_t s : sums) EXPECT_EQ(s, 4999 * 5000 / 2);
}

// A list value nested `levels` deep (a list of scalars is 1 level). Each
// level wraps a PropertyValue: a braced PropertyList holding a single
// PropertyList is a copy of it for some compilers (clang 19) and a list of
// one for others (gcc 12), so no level is written that way.
PropertyValue nested_list(std::size_t levels) {
  PropertyValue v(PropertyList{1});
  for (std::size_t i = 1; i < levels; ++i) v = PropertyValue(PropertyList{v});
  return v;
}

TEST(PackedList, NestingIsMeasuredWhereItIsPlaced) {
  // A list of kMaxValueNesting - 1 levels packs; one more level around it
  // fits, two do not, exactly as for the list of values.
  const PropertyValue deep = nested_list(kMaxValueNesting - 1);
  const PropertyValue packed = packed_from(PropertyValue(PropertyList{deep}));
  EXPECT_EQ(nesting_depth(packed), kMaxValueNesting);
  EXPECT_TRUE(property_value_encoded_size(packed));
  const PropertyValue too_deep(PropertyList{packed});
  const PropertyValue too_deep_plain(PropertyList{PropertyValue(PropertyList{deep})});
  EXPECT_EQ(nesting_depth(too_deep_plain), kMaxValueNesting + 1);
  EXPECT_EQ(property_value_encoded_size(too_deep), property_value_encoded_size(too_deep_plain));
  EXPECT_FALSE(property_value_encoded_size(too_deep));
  EXPECT_EQ(nesting_depth(too_deep), kMaxValueNesting + 1);
}

TEST(PackedList, HeldPackedOrPlainAtAnyDepthMeasuresAlike) {
  // Lists of a few depths about the bound, held packed or plain under up to
  // three levels of lists and maps: the same nesting depth, the same size
  // or the same refusal, and the same bytes when they encode.
  for (std::size_t levels : {std::size_t{1}, std::size_t{2}, kMaxValueNesting - 2, kMaxValueNesting - 1,
                             kMaxValueNesting}) {
    const PropertyValue plain = nested_list(levels);
    const PropertyValue packed = packed_from(plain);
    ASSERT_EQ(list_of(packed).packed_depth(), levels);
    for (const char* around : {"", "l", "m", "ll", "lm", "ml", "lll"}) {
      SCOPED_TRACE(std::to_string(levels) + " levels under \"" + around + "\"");
      PropertyValue held_plain = plain;
      PropertyValue held_packed = packed;
      for (const char* level = around; *level != '\0'; ++level) {
        if (*level == 'l') {
          held_plain = PropertyValue(PropertyList{held_plain, 7});
          held_packed = PropertyValue(PropertyList{held_packed, 7});
        } else {
          held_plain = PropertyValue(PropertyValue::Map{{"k", held_plain}});
          held_packed = PropertyValue(PropertyValue::Map{{"k", held_packed}});
        }
      }
      const std::size_t depth = levels + std::strlen(around);
      EXPECT_EQ(nesting_depth(held_packed), std::min(depth, kMaxValueNesting + 1));
      EXPECT_EQ(nesting_depth(held_plain), nesting_depth(held_packed));
      const auto size = property_value_encoded_size(held_packed);
      EXPECT_EQ(size, property_value_encoded_size(held_plain));
      EXPECT_EQ(size.has_value(), depth <= kMaxValueNesting);
      if (size) {
        EXPECT_EQ(bytes_of(held_packed), bytes_of(held_plain));
        EXPECT_EQ(bytes_of(held_packed).size(), *size);
      }
    }
  }
}

TEST(PackedList, KeptForAnEventEveryListIsPacked) {
  const PropertyValue list(PropertyList{1, "a"});
  const PropertyValue map(PropertyValue::Map{{"l", list}, {"n", 1}});
  const PropertyValue kept_list = packed_for_keeping(list);
  EXPECT_EQ(Bytes(list_of(kept_list).packed_bytes().begin(), list_of(kept_list).packed_bytes().end()),
            bytes_of(list));
  const PropertyValue kept_map = packed_for_keeping(map);
  EXPECT_FALSE(list_of(kept_map.get_if<PropertyValue::Map>()->at("l")).packed_bytes().empty());
  EXPECT_EQ(kept_map, map);
  EXPECT_EQ(packed_for_keeping(PropertyValue(3)), PropertyValue(3));
  // Already packed: shared, not packed again.
  EXPECT_TRUE(list_of(packed_for_keeping(kept_list)).shares_with(list_of(kept_list)));
}

}  // namespace
}  // namespace zelk::store
