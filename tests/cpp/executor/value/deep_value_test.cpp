// Values nested a million levels deep (REDUCE builds them by wrapping its
// accumulator once per element) are copied, compared, rendered, keyed,
// hydrated and released without one native frame per level: every case
// runs on a thread whose stack holds a few thousand frames at most.
#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <string>
#include <utility>

#include "analyzer/small_stack.hpp"
#include "executor/eval/compare.hpp"
#include "executor/read/aggregate/group_key.hpp"
#include "executor/read/hydration.hpp"
#include "executor/value/result_nesting.hpp"
#include "executor/value/row.hpp"
#include "executor/value/zelk_value.hpp"
#include "store/graph/graph.hpp"

namespace zelk::executor {
namespace {

constexpr std::size_t kDepth = 1000000;
constexpr std::size_t kSmallStack = 256 * 1024;

// `depth` levels of one-element lists around `core`, as [[[...core...]]].
ZelkValue deep_list(std::size_t depth, ZelkValue core) {
  ZelkValue v = std::move(core);
  for (std::size_t i = 0; i < depth; ++i) {
    ZelkValue::List l;
    l.push_back(std::move(v));
    v = ZelkValue(std::move(l));
  }
  return v;
}

// `depth` levels of {k: ...} around `core`.
ZelkValue deep_map(std::size_t depth, ZelkValue core) {
  ZelkValue v = std::move(core);
  for (std::size_t i = 0; i < depth; ++i) {
    ValueMap m;
    m.insert_or_assign("k", std::move(v));
    v = ZelkValue(std::move(m));
  }
  return v;
}

void on_small_stack(const std::function<void()>& fn) {
  bool ran = false;
  analyzer::testing::run_on_small_stack(kSmallStack, [&] {
    fn();
    ran = true;
  });
  ASSERT_TRUE(ran);
}

struct Shape {
  const char* name;
  ZelkValue (*build)(std::size_t, ZelkValue);
  const char* open;
};

const Shape kShapes[] = {{"list", deep_list, "List(["}, {"map", deep_map, "Map({\"k\": "}};

TEST(DeepValue, CopiedComparedRenderedAndReleasedOnASmallStack) {
  for (const Shape& shape : kShapes) {
    SCOPED_TRACE(shape.name);
    on_small_stack([&] {
      const ZelkValue a = shape.build(kDepth, ZelkValue(1));
      const ZelkValue copy = a;
      EXPECT_TRUE(copy == a);
      EXPECT_TRUE(value_eq(copy, a));
      EXPECT_EQ(compare_values_total(copy, a), std::weak_ordering::equivalent);
      // The innermost value decides.
      const ZelkValue b = shape.build(kDepth, ZelkValue(2));
      EXPECT_FALSE(a == b);
      EXPECT_EQ(compare_values_total(a, b), std::weak_ordering::less);
      EXPECT_EQ(compare_values_total(b, a), std::weak_ordering::greater);
      // A Null at the bottom orders after every other value there.
      const ZelkValue null_core = shape.build(kDepth, ZelkValue());
      EXPECT_EQ(compare_values_total(b, null_core), std::weak_ordering::less);
      EXPECT_EQ(compare_values_total(null_core, a), std::weak_ordering::greater);
      // Copy assignment over a deep value releases the old one.
      ZelkValue assigned = b;
      assigned = a;
      EXPECT_TRUE(assigned == a);

      const std::string text = a.debug();
      const std::string open = shape.open;
      EXPECT_EQ(text.size(), kDepth * (open.size() + 2) + std::string("Int(1)").size());
      EXPECT_EQ(text.compare(0, open.size(), open), 0);
      EXPECT_EQ(text.compare(kDepth * open.size(), 6, "Int(1)"), 0);

      const GroupValueKey ka = GroupValueKey::from_value(a);
      EXPECT_TRUE(ka == GroupValueKey::from_value(copy));
      EXPECT_EQ(ka.hash(), GroupValueKey::from_value(copy).hash());
      EXPECT_FALSE(ka == GroupValueKey::from_value(b));
      EXPECT_NE(ka <=> GroupValueKey::from_value(b), std::strong_ordering::equal);

      const store::InMemoryGraph graph;
      EXPECT_TRUE(hydrate_value(graph, copy) == a);
      // A node at the bottom (none in the graph: it becomes Null), and one
      // shared level half way down.
      const ZelkValue with_node = shape.build(kDepth / 2, ZelkValue::node(7));
      EXPECT_TRUE(hydrate_value(graph, shape.build(kDepth / 2, with_node)) ==
                  shape.build(kDepth, ZelkValue()));
      EXPECT_TRUE(with_node == shape.build(kDepth / 2, ZelkValue::node(7)));
    });
  }
}

// Maps and lists of leaves only are released without counting their depth:
// such ones at every level of a deep value, beside deep ones, and as the
// rows of a long list, all release (strings of every size among them: the
// sanitizer builds see any leak) on a small stack.
TEST(DeepValue, LeafOnlyMapsAndListsAmongDeepOnes) {
  on_small_stack([] {
    const auto row = [](std::size_t i) {
      ValueMap m;
      ValueMap::Entries& entries = m.sorted_entries();
      entries.emplace_back("a", ZelkValue(static_cast<std::int64_t>(i)));
      entries.emplace_back(std::piecewise_construct, std::forward_as_tuple("b"), std::forward_as_tuple());
      entries.back().second.emplace_string() = std::string(i % 40, 'x');
      entries.emplace_back("c", ZelkValue::List{ZelkValue(1.5), ZelkValue("y")});
      entries.emplace_back("d", ZelkValue());
      return ZelkValue(std::move(m));
    };
    ZelkValue::List rows;
    for (std::size_t i = 0; i < 2000; ++i) rows.push_back(row(i));
    ZelkValue v(std::move(rows));
    for (std::size_t i = 0; i < kDepth / 4; ++i) {
      ValueMap m;
      m.insert_or_assign("flat", row(i));
      m.insert_or_assign("z", std::move(v));
      v = ZelkValue(std::move(m));
    }
    const ZelkValue copy = v;
    EXPECT_TRUE(copy == v);
    ZelkValue built;
    built.emplace_map().sorted_entries().emplace_back("k", ZelkValue("v"));
    EXPECT_TRUE(built == ZelkValue(ValueMap::from_entries({{"k", ZelkValue("v")}})));
  });
}

TEST(DeepValue, ListOrderOfDeepLists) {
  on_small_stack([] {
    const ZelkValue a = deep_list(kDepth, ZelkValue(1));
    const ZelkValue b = deep_list(kDepth, ZelkValue(2));
    EXPECT_EQ(compare_values(a, b), std::partial_ordering::less);
    EXPECT_EQ(compare_values(a, a), std::partial_ordering::equivalent);
    // A Null inside makes the pair unordered, as it does one level deep.
    EXPECT_EQ(compare_values(a, deep_list(kDepth, ZelkValue())), std::partial_ordering::unordered);
    // A proper prefix is less: [] against [1] at the innermost level.
    EXPECT_EQ(compare_values(deep_list(kDepth - 1, ZelkValue(ZelkValue::List{})), a),
              std::partial_ordering::less);
  });
}

// Wide and deep at once: every level holds scalars, a string and a nested
// value between them, so the walks keep their place at every level.
TEST(DeepValue, MixedLevelsKeepTheirOrder) {
  on_small_stack([] {
    ZelkValue v(ZelkValue::List{});
    for (std::size_t i = 0; i < 100000; ++i) {
      ValueMap m;
      m.insert_or_assign("a", ZelkValue(static_cast<std::int64_t>(i)));
      m.insert_or_assign("b", std::move(v));
      m.insert_or_assign("c", ZelkValue("x"));
      ZelkValue::List level;
      level.emplace_back(1.5);
      level.emplace_back(std::move(m));
      level.emplace_back();
      v = ZelkValue(std::move(level));
    }
    const ZelkValue copy = v;
    EXPECT_TRUE(copy == v);
    EXPECT_EQ(copy.debug(), v.debug());
    EXPECT_EQ(v.debug().rfind("List([Float(1.5), Map({\"a\": Int(99999), \"b\": List([", 0), 0U);
    EXPECT_TRUE(GroupValueKey::from_value(copy) == GroupValueKey::from_value(v));
  });
}

// The levels a result row may hand out: counted over lists and maps alike,
// past the limit only as far as needed, a shared list once however often
// it is met, on a small stack.
TEST(ResultNesting, CountsLevelsUpToTheLimit) {
  on_small_stack([] {
    EXPECT_EQ(result_nesting(ZelkValue(1)), 0u);
    EXPECT_EQ(result_nesting(ZelkValue(ZelkValue::List{})), 1u);
    EXPECT_EQ(result_nesting(deep_map(3, deep_list(2, ZelkValue("x")))), 5u);
    EXPECT_EQ(result_nesting(deep_list(kMaxResultNesting, ZelkValue(1))), kMaxResultNesting);
    EXPECT_EQ(result_nesting(deep_map(kMaxResultNesting + 1, ZelkValue(1))), kMaxResultNesting + 1);
    EXPECT_EQ(result_nesting(deep_list(kDepth, ZelkValue(1))), kMaxResultNesting + 1);
    EXPECT_EQ(result_nesting(deep_list(7, ZelkValue(1)), 5), 6u);
    // The deepest element decides, wherever it is.
    ZelkValue::List wide;
    wide.emplace_back(deep_list(3, ZelkValue(1)));
    wide.emplace_back(2);
    wide.emplace_back(deep_map(9, ZelkValue()));
    wide.emplace_back(deep_list(4, ZelkValue(1)));
    EXPECT_EQ(result_nesting(ZelkValue(std::move(wide))), 10u);
    // Doubled 200 times ([a, a]): 2^200 paths, 201 distinct lists.
    ZelkValue doubled = ZelkValue(ZelkValue::List{ZelkValue(1)});
    for (int i = 0; i < 200; ++i) doubled = ZelkValue(ZelkValue::List{doubled, doubled});
    EXPECT_EQ(result_nesting(doubled), 201u);
    for (std::size_t i = 0; i < kMaxResultNesting; ++i) doubled = ZelkValue(ZelkValue::List{doubled, doubled});
    EXPECT_EQ(result_nesting(doubled), kMaxResultNesting + 1);
  });
}

// `levels` of [a, a] around `core`: 2^levels paths, levels + 1 distinct parts.
ZelkValue doubled(std::size_t levels, ZelkValue core) {
  ZelkValue v = std::move(core);
  for (std::size_t i = 0; i < levels; ++i) v = ZelkValue(ZelkValue::List{v, v});
  return v;
}

// Besides the levels, a walk finds whether a node or relationship is
// inside, counting one as a level (the map it becomes holds one at least);
// the shared parts it measured answer later walks.
TEST(ResultNesting, FindsEntitiesAndMeasuresEachSharedPartOnce) {
  on_small_stack([] {
    const auto reach = [](const ZelkValue& v, std::size_t limit = kMaxResultNesting) {
      MeasuredParts parts;
      const ResultReach r = result_reach(v, limit, parts);
      return std::pair(r.levels, r.entity);
    };
    EXPECT_EQ(reach(ZelkValue(1)), std::pair(std::size_t{0}, false));
    EXPECT_EQ(reach(ZelkValue::node(1)), std::pair(std::size_t{1}, true));
    EXPECT_EQ(reach(ZelkValue(ZelkValue::List{ZelkValue(1), ZelkValue::relationship(2)})),
              std::pair(std::size_t{2}, true));
    EXPECT_EQ(reach(deep_map(3, ZelkValue("x"))), std::pair(std::size_t{3}, false));
    EXPECT_EQ(reach(deep_list(3, ZelkValue::node(1))), std::pair(std::size_t{4}, true));
    EXPECT_EQ(reach(deep_list(kMaxResultNesting - 1, ZelkValue::node(1))),
              std::pair(kMaxResultNesting, true));
    EXPECT_EQ(reach(deep_list(kMaxResultNesting, ZelkValue::node(1))).first, kMaxResultNesting + 1);
    EXPECT_EQ(reach(ZelkValue::node(1), 0).first, 1u);
    // Doubled around a node: 2^200 paths, measured over its 201 lists.
    EXPECT_EQ(reach(doubled(200, ZelkValue::node(1))), std::pair(std::size_t{201}, true));
    EXPECT_EQ(reach(doubled(kMaxResultNesting + 1, ZelkValue::node(1))).first, kMaxResultNesting + 1);
    EXPECT_EQ(reach(doubled(kMaxResultNesting, ZelkValue(ZelkValue::List{}))).first, kMaxResultNesting + 1);
    // One set of marks over the values of a row: the second walk of a
    // shared part reads it off the marks (a doubled value that would take
    // 2^64 steps unfolded).
    const ZelkValue part = doubled(64, ZelkValue(1));
    MeasuredParts parts;
    EXPECT_EQ(result_reach(ZelkValue(ZelkValue::List{part}), 100, parts).levels, 65u);
    ASSERT_NE(parts.find(shared_payload(part)), nullptr);
    EXPECT_EQ(parts.find(shared_payload(part))->levels, 64u);
    EXPECT_EQ(result_reach(ZelkValue(ZelkValue::List{ZelkValue(ZelkValue::List{part})}), 100, parts).levels, 66u);
  });
}

}  // namespace
}  // namespace zelk::executor
