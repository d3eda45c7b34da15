/*
 * Checks the conversions between executor values and stored properties in both directions. Values
 * are read out of a graph node or converted from an owned property, then turned back and compared
 * with what they began as. The checked way back returns either a property or an error with an
 * exact message, while the unchecked one gives a plain property for graph values too.
 */
#include "executor/value/conversion.hpp"

#include <gtest/gtest.h>

#include "executor/test_util.hpp"

namespace zelk::executor {
namespace {

using store::PropertyValue;
using test::list;
using test::map;

TEST(Conversion, StoredValuesReadThroughTheGraph) {
  store::InMemoryGraph g;
  // Written with b before a: the map read back must list a first.
  PropertyValue::Map m{{"b", PropertyValue(2)}, {"a", PropertyValue("x")}};
  auto node = g.try_create_node({"L"}, test::props({{"n", 7}, {"m", PropertyValue(m)},
                                                    {"l", PropertyValue(PropertyValue::List{1, 2.5})}}));
  ASSERT_TRUE(node);
  // Converts inside the callback, so only a finished ZelkValue leaves it and no NodeRef does. The
  // key is dereferenced without a check, so ask only for keys set above.
  auto read = [&](std::string_view key) {
    return *g.with_node(node->id, [&](const store::NodeRef& n) { return from_value_ref(*n.properties().get(key)); });
  };
  EXPECT_EQ(read("n"), ZelkValue(7));
  EXPECT_EQ(read("m"), map({{"a", "x"}, {"b", 2}}));
  EXPECT_EQ(read("m").as_map().entries()[0].first, "a");
  EXPECT_EQ(read("l"), list({1, 2.5}));
}

TEST(Conversion, ByMoveAndByCopyAgree) {
  PropertyValue pv(PropertyValue::List{PropertyValue("s"), PropertyValue(PropertyValue::Map{{"k", PropertyValue(ZelkDate{2020, 1, 2})}}),
                                        PropertyValue(ZelkDateTime{}), PropertyValue(ZelkPoint{})});
  const ZelkValue copied = from_property(pv);
  // The temporary copy is what the call may consume; pv stays whole for the round trip compared at
  // the end.
  EXPECT_EQ(from_property(PropertyValue(pv)), copied);
  EXPECT_EQ(copied.as_list()[1].as_map().find("k")->as_date(), (ZelkDate{2020, 1, 2}));
  // And back.
  auto back = zelk_value_to_property(ZelkValue(copied));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, pv);
}

TEST(Conversion, RefusesWhatCannotBeStored) {
  ZelkVector vec{1, store::VectorValues(std::vector<double>{1.0})};
  struct Case {
    ZelkValue value;
    std::string message;
  };
  const Case refused[] = {
      {ZelkValue::node(1), "cannot store a node as a property"},
      {list({1, ZelkValue::relationship(2)}), "cannot store a relationship as a property"},
      {map({{"p", ZelkValue(ZelkPath{{1}, {}})}}), "cannot store a path as a property"},
      {list({ZelkValue(vec)}), "lists stored as properties cannot contain VECTOR values"},
      {list({map({{"v", ZelkValue(vec)}})}), "lists stored as properties cannot contain VECTOR values"},
      // Depth first: the first refusal wins.
      {list({ZelkValue(vec), ZelkValue::node(1)}), "lists stored as properties cannot contain VECTOR values"},
      {list({ZelkValue::node(1), ZelkValue(vec)}), "cannot store a node as a property"},
  };
  for (const Case& c : refused) {
    // The case is const and its value is printed on failure, so a copy is converted.
    auto r = zelk_value_to_property(ZelkValue(c.value));
    ASSERT_FALSE(r) << c.value.debug();
    EXPECT_EQ(r.error().display(), c.message);
  }
  // The vector is refused only beneath a list, even with a map between them, as in the cases
  // above. Alone or as a map entry it can be stored.
  EXPECT_TRUE(zelk_value_to_property(ZelkValue(vec)));
  EXPECT_TRUE(zelk_value_to_property(map({{"v", ZelkValue(vec)}})));
  // A null element is kept in its place, neither refused nor dropped.
  auto with_null = zelk_value_to_property(list({ZelkValue()}));
  ASSERT_TRUE(with_null);
  EXPECT_EQ(*with_null, PropertyValue(PropertyValue::List{PropertyValue()}));
}

// Without a refusal to return, a node or relationship becomes text made of its kind and id, and an
// empty path becomes null.
TEST(Conversion, UncheckedConversionOfGraphValues) {
  EXPECT_EQ(to_property_unchecked(ZelkValue::node(3)), PropertyValue("node:3"));
  EXPECT_EQ(to_property_unchecked(ZelkValue::relationship(4)), PropertyValue("rel:4"));
  EXPECT_EQ(to_property_unchecked(ZelkValue(ZelkPath{})), PropertyValue());
}

}  // namespace
}  // namespace zelk::executor
