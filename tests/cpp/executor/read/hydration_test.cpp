/*
 * Checks the last step before rows leave the executor, where node and relationship ids are
 * replaced by maps of their contents. Some tests run whole queries through the fixture and compare
 * the printed rows; others build rows by hand and pass them to hydrate_row, which changes the row
 * in place and returns an error only when it refuses it. Values nested close to the limit are
 * built by small helpers and handled on a small stack. Along with the contents, the tests fix slot
 * names, the sharing of repeated lists and the limits on depth and size.
 */
#include "executor/read/hydration.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "analyzer/small_stack.hpp"
#include "executor/value/result_nesting.hpp"

#include "read_support.hpp"

namespace zelk::executor::test {
namespace {

// Keeps the map's own iteration order, so the expected lists pin down the order of the keys as
// well as the set.
std::vector<std::string> keys_of(const ZelkValue& map) {
  std::vector<std::string> out;
  for (const auto& entry : map.as_map()) out.push_back(entry.first);
  return out;
}

TEST(Hydration, NodesAndRelationshipsHaveExactlyTheirKeys) {
  ReadFixture f;
  auto a = f.node({"B", "A"}, {{"name", "x"}});
  auto b = f.node({}, {});
  f.rel(a, b, "KNOWS", {{"since", std::int64_t{2020}}});
  auto rows = f.rows("MATCH (n:A)-[r]->(m) RETURN n, r, m");
  ASSERT_TRUE(rows.has_value());
  // Consumes the rows; everything below reads the projected result.
  QueryResult result = project_rows(std::move(*rows));
  ASSERT_EQ(result.arrays.rows.size(), 1u);
  const auto& row = result.arrays.rows[0];
  EXPECT_EQ(keys_of(row[0]), (std::vector<std::string>{"id", "kind", "labels", "properties"}));
  EXPECT_EQ(keys_of(row[1]),
            (std::vector<std::string>{"endId", "id", "kind", "properties", "startId", "type"}));
  EXPECT_EQ(show(row[0]), "(#0:B:A {name: 'x'})");  // labels in stored order
  EXPECT_EQ(show(row[1]), "[#0:KNOWS #0->#1 {since: 2020}]");
  EXPECT_EQ(show(row[2]), "(#1)");
  EXPECT_EQ(row[1].as_map().find("startId")->as_int(), 0);
  EXPECT_EQ(row[1].as_map().find("endId")->as_int(), 1);
  EXPECT_EQ(row[1].as_map().find("type")->as_string(), "KNOWS");
}

TEST(Hydration, ReachesIntoListsAndMapsAndLeavesPathsAlone) {
  ReadFixture f;
  auto a = f.node({"A"});
  auto b = f.node({"B"});
  f.rel(a, b, "T");
  EXPECT_EQ(f.lines("MATCH (n:A), (m:B) RETURN [n, m] AS l, {a: n} AS mp"),
            (std::vector<std::string>{"[(#0:A), (#1:B)] | {a: (#0:A)}"}));
  // A path is handed over with its ids, shown as node, relationship, node, and its nodes do not
  // turn into maps.
  EXPECT_EQ(f.lines("MATCH p = (:A)-->(:B) RETURN p"), (std::vector<std::string>{"<0-r0-1>"}));
}

// An unknown id is no error. Inside a list the null takes the place of the entity, so the other
// items keep their positions.
TEST(Hydration, AnIdWithoutAnEntityBecomesNull) {
  ReadFixture f;
  f.node({"A"});
  EXPECT_TRUE(hydrate_value(f.graph, ZelkValue::node(7)).is_null());
  EXPECT_TRUE(hydrate_value(f.graph, ZelkValue::relationship(0)).is_null());
  ZelkValue::List items{ZelkValue::node(0), ZelkValue::node(9), ZelkValue(std::int64_t{1})};
  EXPECT_EQ(show(hydrate_value(f.graph, ZelkValue(items))), "[(#0:A), null, 1]");
}

TEST(Hydration, EverySlotOfAHydratedRowIsNamed) {
  ReadFixture f;
  f.node({"A"});
  Row row;
  // Slot 3 goes in without a name and must come out as "_3", made from its number; slot 1 already
  // has a name and keeps it.
  row.insert(VarId(3), ZelkValue::node(0));
  row.set_named(VarId(1), std::make_shared<const std::string>("x"),
                SlotValue::make(ZelkValue(std::int64_t{5})));
  Row out = std::move(row);
  // A false result means no error: hydrate_row returns something only when it refuses the row.
  ASSERT_FALSE(hydrate_row(f.graph, out));
  ASSERT_NE(out.entry(VarId(3)), nullptr);
  EXPECT_EQ(*out.entry(VarId(3))->column_name(), "_3");
  EXPECT_EQ(*out.entry(VarId(1))->column_name(), "x");
  EXPECT_TRUE(out.get(VarId(3))->is_map());
  EXPECT_EQ(out.count(), 2u);
}

// No slot holds an entity here, so the row must come through with its values, null included, and
// its names as they were. The slots are set in the order 0, 2, 1 and read back by number.
TEST(Hydration, RowsOfNamedScalarsAndLongTextsKeepTheirValues) {
  ReadFixture f;
  const std::string long_text(100, 'x');
  Row row;
  row.set_named(VarId(0), std::make_shared<const std::string>("a"),
                SlotValue::make(ZelkValue(std::int64_t{5})));
  row.set_named(VarId(2), std::make_shared<const std::string>("b"), SlotValue::make(ZelkValue(long_text)));
  row.set_named(VarId(1), std::make_shared<const std::string>("c"), SlotValue::make(ZelkValue()));
  Row out = std::move(row);
  ASSERT_FALSE(hydrate_row(f.graph, out));
  EXPECT_EQ(out.count(), 3u);
  EXPECT_EQ(out.get(VarId(0))->as_int(), 5);
  EXPECT_EQ(out.get(VarId(2))->as_string(), long_text);
  EXPECT_FALSE(out.entry(VarId(2))->is_shared());
  EXPECT_TRUE(out.get(VarId(1))->is_null());
  EXPECT_EQ(*out.entry(VarId(1))->column_name(), "c");
}

// Every expression form that can hand a node or relationship to the result
// hands over the hydrated map, whatever the form: the decision is read off
// the values, not guessed from the expression.
TEST(Hydration, EveryExpressionFormThatCarriesAnEntityIsHydrated) {
  ReadFixture f;
  // One A, one B and one relationship, so each query below yields exactly one row.
  auto a = f.node({"A"}, {{"k", std::int64_t{1}}});
  auto b = f.node({"B"});
  f.rel(a, b, "T", {{"w", std::int64_t{2}}});
  // These texts rely on ids starting at 0: n is the A node and r the relationship from it to the B
  // node.
  const std::string n = "(#0:A {k: 1})";
  const std::string r = "[#0:T #0->#1 {w: 2}]";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"MATCH (n:A) WITH {a: n} AS m RETURN m.a AS x", n},
      {"MATCH (n:A) WITH {a: n} AS m RETURN m['a'] AS x", n},
      {"MATCH (n:A) WITH {a: {b: n}} AS m RETURN m.a.b AS x", n},
      {"MATCH (n:A) UNWIND [{a: n}] AS m RETURN m.a AS x", n},
      {"MATCH (n:A) RETURN [n][0] AS x", n},
      {"MATCH (n:A) RETURN [n, 1][0..1] AS x", "[" + n + "]"},
      {"MATCH (n:A) RETURN [n] AS x", "[" + n + "]"},
      {"MATCH (n:A) RETURN {a: n} AS x", "{a: " + n + "}"},
      {"MATCH (n:A) WITH {a: n} AS m RETURN m {.a} AS x", "{a: " + n + "}"},
      {"MATCH (n:A) WITH {a: n} AS m RETURN m {.*} AS x", "{a: " + n + "}"},
      {"MATCH (n:A) RETURN n {b: n} AS x", "{b: " + n + "}"},
      {"MATCH (n:A) RETURN CASE WHEN true THEN n END AS x", n},
      {"MATCH (n:A) RETURN CASE WHEN false THEN 1 ELSE n END AS x", n},
      {"MATCH (n:A) RETURN coalesce(null, n) AS x", n},
      {"MATCH (n:A) RETURN list.first([n]) AS x", n},
      {"MATCH (n:A) RETURN list.last([1, n]) AS x", n},
      {"MATCH (n:A) RETURN list.rest([1, n]) AS x", "[" + n + "]"},
      {"MATCH (n:A) RETURN map.values({a: n}) AS x", "[" + n + "]"},
      {"MATCH (n:A) RETURN [n] + [1] AS x", "[" + n + ", 1]"},
      {"MATCH (n:A) RETURN 1 + [n] AS x", "[1, " + n + "]"},
      {"MATCH (n:A) RETURN [x IN [n] WHERE true] AS x", "[" + n + "]"},
      {"MATCH (n:A) RETURN [x IN [1] | n] AS x", "[" + n + "]"},
      {"MATCH (n:A) RETURN reduce(acc = n, x IN [] | 1) AS x", n},
      {"MATCH (n:A) RETURN reduce(acc = [], x IN [n] | acc + x) AS x", "[" + n + "]"},
      {"MATCH (n:A) RETURN collect(n) AS x", "[" + n + "]"},
      {"MATCH (n:A) RETURN min(n) AS x", n},
      {"MATCH (n:A) RETURN collect({a: n})[0].a AS x", n},
      {"MATCH (n:A) RETURN [(n)-[t]->() | t] AS x", "[" + r + "]"},
      {"MATCH ()-[t]->() RETURN edge.start(t) AS x", n},
      {"MATCH p = (:A)-->() RETURN path.first(p) AS x", n},
      {"MATCH (n:A) CALL { WITH n RETURN {a: n} AS m } RETURN m.a AS x", n},
      {"MATCH ()-[t]->() WITH {t: t} AS m RETURN m.t AS x", r},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(f.lines(text), (std::vector<std::string>{expected})) << text;
  }
}

// Over two nodes min and max pick different ones, and each must come out as its own map.
TEST(Hydration, MinAndMaxOfNodesAreHydrated) {
  ReadFixture f;
  f.node({"A"}, {{"v", std::int64_t{1}}});
  f.node({"A"}, {{"v", std::int64_t{2}}});
  EXPECT_EQ(f.lines("MATCH (n:A) RETURN min(n) AS lo, max(n) AS hi"),
            (std::vector<std::string>{"(#0:A {v: 1}) | (#1:A {v: 2})"}));
}

// `levels` of [a, a] around `core`: 2^levels paths, levels + 1 distinct lists.
ZelkValue doubled(std::size_t levels, ZelkValue core) {
  ZelkValue v = std::move(core);
  // Both items are copies of one value and share its list, so memory grows by one list a level
  // while the number of paths doubles: three levels around 1 reach it by 8 paths.
  for (std::size_t i = 0; i < levels; ++i) v = ZelkValue(ZelkValue::List{v, v});
  return v;
}

// `levels` of one-element lists around `core`.
ZelkValue chain(std::size_t levels, ZelkValue core) {
  ZelkValue v = std::move(core);
  for (std::size_t i = 0; i < levels; ++i) v = ZelkValue(ZelkValue::List{std::move(v)});
  return v;
}

// Slot i gets the name "c" followed by i, so no slot needs a name made for it during hydration.
Row named_row(std::vector<ZelkValue> values) {
  Row row;
  for (std::size_t i = 0; i < values.size(); ++i) {
    row.set_named(VarId(static_cast<std::uint32_t>(i)),
                  std::make_shared<const std::string>("c" + std::to_string(i)),
                  SlotValue::make(std::move(values[i])));
  }
  return row;
}

// Gives the code 256 KiB of stack. Spread over 10,000 levels that is about 26 bytes a level, so a
// walk that recursed once per level would overflow. A failed ASSERT inside `fn` ends only `fn`, so
// `ran` is still set and tells merely that the body was run.
void on_small_stack(const std::function<void()>& fn) {
  bool ran = false;
  analyzer::testing::run_on_small_stack(256 * 1024, [&] {
    fn();
    ran = true;
  });
  ASSERT_TRUE(ran);
}

const std::string kTooDeep =
    "result value is nested too deeply to convert (more than 10000 levels of lists and maps)";

// A row is measured where it is hydrated: up to 10,000 levels of lists and
// maps it passes, one level more is refused, whether the row needs
// hydration or not (named inline values, an unnamed slot, a node beside).
TEST(Hydration, ARowTooDeepToHandOutIsRefused) {
  ReadFixture f;
  f.node({"A"});
  on_small_stack([&] {
    // The Int needs no hydration and the node does, so the depth check is tried on both kinds of
    // row.
    const std::vector<ZelkValue> besides = {ZelkValue(1), ZelkValue::node(0)};
    for (const ZelkValue& beside : besides) {
      for (bool map : {false, true}) {
        SCOPED_TRACE(beside.debug() + (map ? " map" : " list"));
        const auto deep = [map](std::size_t levels) {
          ZelkValue v(1);
          for (std::size_t i = 0; i < levels; ++i) {
            v = map ? ZelkValue(ValueMap::from_entries({{"k", std::move(v)}})) : ZelkValue(ZelkValue::List{std::move(v)});
          }
          return v;
        };
        Row fits = named_row({beside, deep(kMaxResultNesting)});
        EXPECT_FALSE(hydrate_row(f.graph, fits));
        EXPECT_EQ(fits.count(), 2u);
        // 10,001 levels, one past the limit, built the same way as the row that fits.
        Row refused = named_row({beside, deep(kMaxResultNesting + 1)});
        auto error = hydrate_row(f.graph, refused);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), ExecutorError::Kind::RuntimeError);
        EXPECT_EQ(error->display(), kTooDeep);
        Row unnamed;
        // The slot has no name and the row holds no entity, yet the depth is still measured.
        unnamed.insert(VarId(2), deep(kMaxResultNesting + 1));
        ASSERT_TRUE(hydrate_row(f.graph, unnamed));
      }
    }
  });
}

// A value built by doubling holds 2^n paths over n + 1 lists. Hydration
// walks each shared list once and hands back a value that shares as the
// original did, every place of a shared list holding one hydrated list;
// the original, still held elsewhere, keeps its node. Too deep, or
// unfolding past the bounds of a built value, it is refused at once.
TEST(Hydration, ADoubledValueCostsItsDistinctParts) {
  ReadFixture f;
  f.node({"A"}, {{"k", std::int64_t{1}}});
  on_small_stack([&] {
    // 20 levels give 2^20, or 1,048,576, paths over only 21 distinct lists: the 20 doubled ones
    // and the innermost. A walk along every path would visit the innermost list over a million
    // times.
    constexpr int kLevels = 20;
    const ZelkValue original = doubled(kLevels, ZelkValue(ZelkValue::List{ZelkValue::node(0), ZelkValue(2)}));
    Row row = named_row({original});
    ASSERT_FALSE(hydrate_row(f.graph, row));
    const ZelkValue* v = row.get(VarId(0));
    // Following the first item at each level is enough, because the second is checked to be the
    // very same list.
    for (int level = 0; level < kLevels; ++level) {
      ASSERT_TRUE(v->is_list());
      ASSERT_EQ(v->as_list().size(), 2u);
      ASSERT_TRUE(shares_payload(v->as_list()[0], v->as_list()[1])) << level;
      v = &v->as_list()[0];
    }
    EXPECT_EQ(show(*v), "[(#0:A {k: 1}), 2]");
    // The row shared its lists with `original`, so hydration has to build new lists; writing into
    // the shared ones would replace the node here as well.
    const ZelkValue* was = &original;
    for (int level = 0; level < kLevels; ++level) was = &was->as_list()[0];
    EXPECT_TRUE(was->as_list()[0].is_node());
    // 200 levels are far below the nesting limit, but they unfold to 2^200 paths, so this row is
    // refused for its size and not for its depth.
    Row too_large = named_row({doubled(200, ZelkValue(ZelkValue::List{ZelkValue::node(0), ZelkValue(2)}))});
    auto refused = hydrate_row(f.graph, too_large);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->display(), value_too_large_message());
    // hydrate_value alike.
    const ZelkValue hydrated = hydrate_value(f.graph, doubled(300, ZelkValue::relationship(5)));
    EXPECT_TRUE(shares_payload(hydrated.as_list()[0], hydrated.as_list()[1]));
    // Doubled past the limit, with the node as the leaf or beside it.
    for (ZelkValue deep : {doubled(kMaxResultNesting + 1, ZelkValue::node(0)),
                           doubled(kMaxResultNesting, ZelkValue(ZelkValue::List{ZelkValue::node(0)})),
                           ZelkValue(ZelkValue::List{ZelkValue::node(0), doubled(kMaxResultNesting, ZelkValue(1))})}) {
      // Each of the three values is 10,001 levels deep: 10,001 doublings, 10,000 around a list, or
      // one list around 10,000. Those that would also unfold past the size bound are still
      // reported as too deep.
      Row too_deep = named_row({ZelkValue::node(0), std::move(deep)});
      auto error = hydrate_row(f.graph, too_deep);
      ASSERT_TRUE(error);
      EXPECT_EQ(error->display(), kTooDeep);
    }
  });
}

// A node or relationship counts as one level until it is hydrated; its map
// may hold more (the labels list, the properties map, a stored list): a row
// that comes near the limit is measured again once hydrated.
TEST(Hydration, AnEntityDeepInsideIsMeasuredAsItIsHandedOut) {
  ReadFixture f;
  using store::PropertyValue;
  // Three lists inside each other, [[[1]]], which together with the entity's map and its
  // properties map make the five levels counted below.
  const PropertyValue nested(PropertyValue::List{PropertyValue(PropertyValue::List{
      PropertyValue(PropertyValue::List{PropertyValue(std::int64_t{1})})})});
  const auto a = f.node({"A"}, {{"p", nested}});
  const auto b = f.node({"B"});
  const auto r = f.rel(a, b, "T", {{"p", nested}});
  on_small_stack([&] {
    // The map of either: map, properties map, three lists: five levels.
    for (const ZelkValue& entity : {ZelkValue::node(a), ZelkValue::relationship(r)}) {
      SCOPED_TRACE(entity.debug());
      // 9,995 lists and the five levels of the hydrated entity come to exactly 10,000, which still
      // fits.
      Row fits = named_row({chain(kMaxResultNesting - 5, entity)});
      EXPECT_FALSE(hydrate_row(f.graph, fits));
      // Before hydration this is 9,996 lists and one level for the entity, 9,997 in all, which
      // passes. Hydrated it has 10,001 levels, so only the second measurement can refuse it.
      Row refused = named_row({chain(kMaxResultNesting - 4, entity)});
      auto error = hydrate_row(f.graph, refused);
      ASSERT_TRUE(error);
      EXPECT_EQ(error->display(), kTooDeep);
    }
  });
}

}  // namespace
}  // namespace zelk::executor::test
