#include "executor/read/hydration.hpp"

#include <gtest/gtest.h>

#include "read_support.hpp"

namespace zelk::executor::test {
namespace {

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
  EXPECT_EQ(f.lines("MATCH p = (:A)-->(:B) RETURN p"), (std::vector<std::string>{"<0-r0-1>"}));
}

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
  row.insert(VarId(3), ZelkValue::node(0));
  row.set_named(VarId(1), std::make_shared<const std::string>("x"),
                SlotValue::make(ZelkValue(std::int64_t{5})));
  Row out = hydrate_row(f.graph, std::move(row));
  ASSERT_NE(out.entry(VarId(3)), nullptr);
  EXPECT_EQ(*out.entry(VarId(3))->column_name(), "_3");
  EXPECT_EQ(*out.entry(VarId(1))->column_name(), "x");
  EXPECT_TRUE(out.get(VarId(3))->is_map());
  EXPECT_EQ(out.count(), 2u);
}

TEST(Hydration, ThePlanTellsWhetherResultsCanHoldEntities) {
  ReadFixture f;
  auto needs = [&](const char* text) { return plan_may_need_hydration(f.compile(text).plan); };
  EXPECT_FALSE(needs("MATCH (n) RETURN n.name, count(*)"));
  EXPECT_FALSE(needs("MATCH (n) RETURN node.id(n) AS i"));
  EXPECT_TRUE(needs("MATCH (n) RETURN collect(n)"));
  EXPECT_TRUE(needs("MATCH (n), (m) RETURN coalesce(n, m)"));
  EXPECT_TRUE(needs("MATCH (n) RETURN min(n)"));
  EXPECT_TRUE(needs("MATCH (n) RETURN max(n)"));
  EXPECT_FALSE(needs("MATCH (n) RETURN max(n.x)"));
  EXPECT_TRUE(needs("MATCH (n) RETURN n ORDER BY n.x LIMIT 3"));
  EXPECT_TRUE(needs("MATCH (n) RETURN [x IN [n] | x] AS l"));
  EXPECT_TRUE(needs("MATCH ()-[r]->() RETURN startNode(r)"));
  EXPECT_FALSE(needs("UNWIND [1, 2] AS x RETURN x + 1"));
}

TEST(Hydration, MinAndMaxOfNodesAreHydrated) {
  ReadFixture f;
  f.node({"A"}, {{"v", std::int64_t{1}}});
  f.node({"A"}, {{"v", std::int64_t{2}}});
  EXPECT_EQ(f.lines("MATCH (n:A) RETURN min(n) AS lo, max(n) AS hi"),
            (std::vector<std::string>{"(#0:A {v: 1}) | (#1:A {v: 2})"}));
}

}  // namespace
}  // namespace zelk::executor::test
