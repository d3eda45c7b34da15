// Which plans are recognised as starting from one key probe, from query
// texts through the parser, the analyzer and the planner.
#include <gtest/gtest.h>

#include "support.hpp"

namespace zelk::compiler::test {
namespace {

struct ShapeCase {
  const char* query;
  std::optional<KeyProbeShape::Kind> kind;
};

TEST(KeyProbeShape, FoundForCountsAndLookupsFromOneKeyParameter) {
  using K = KeyProbeShape::Kind;
  const auto stats = StatsBuilder().nodes(1000).label("Person", 1000).node_range("Person", "id").build();
  const ShapeCase cases[] = {
      {"MATCH (:Person {id: $id})-[:KNOWS]->(b:Person) RETURN count(b)", K::Count},
      {"MATCH (:Person {id: $id})<-[:KNOWS]-(b) RETURN count(*) AS c", K::Count},
      {"MATCH (a:Person {id: $id})-[:KNOWS|LIKES]->(b) RETURN count(b) AS c, count(a) AS d", K::Count},
      {"MATCH (p:Person {id: $id}) RETURN p.name, p.age, p.city", K::Project},
      {"MATCH (p:Person {id: $id}) RETURN p.name AS n", K::Project},
      // Undirected, a length range, relationship properties: not this shape.
      {"MATCH (:Person {id: $id})-[:KNOWS]-(b:Person) RETURN count(b)", std::nullopt},
      {"MATCH (:Person {id: $id})-[:KNOWS*1..2]->(b:Person) RETURN count(b)", std::nullopt},
      {"MATCH (:Person {id: $id})-[:KNOWS {w: 1}]->(b:Person) RETURN count(b)", std::nullopt},
      {"MATCH (a:Person {id: $id})-[:KNOWS]->(a) RETURN count(a)", std::nullopt},
      // Grouping, DISTINCT, items other than properties of the scanned node.
      {"MATCH (:Person {id: $id})-[:KNOWS]->(b:Person) RETURN b.x, count(b)", std::nullopt},
      {"MATCH (p:Person {id: $id}) RETURN DISTINCT p.name", std::nullopt},
      {"MATCH (p:Person {id: $id}) RETURN p", std::nullopt},
      {"MATCH (p:Person {id: $id}) RETURN p.name + 'x' AS n", std::nullopt},
      {"MATCH (p:Person {id: $id}) RETURN p.name LIMIT 1", std::nullopt},
      // A literal key, no key at all, several parts.
      {"MATCH (p:Person {id: 1}) RETURN p.name", std::nullopt},
      {"MATCH (p:Person) RETURN p.name", std::nullopt},
      {"MATCH (p:Person {id: $id}) RETURN p.name AS n UNION MATCH (p:Person {id: $id}) RETURN p.name AS n",
       std::nullopt},
  };
  for (const ShapeCase& c : cases) {
    const CompiledQuery compiled = compile_text(c.query, stats);
    SCOPED_TRACE(c.query);
    ASSERT_EQ(compiled.key_probe.has_value(), c.kind.has_value());
    if (!c.kind) continue;
    const KeyProbeShape& shape = *compiled.key_probe;
    EXPECT_EQ(shape.kind, *c.kind);
    EXPECT_FALSE(shape.prepared);  // the executor prepares it
    EXPECT_TRUE(compiled.plan.ops[shape.scan].is<NodeByPropertyScanExec>());
    for (const OpIndex f : shape.scan_filters) EXPECT_TRUE(compiled.plan.ops[f].is<FilterExec>());
    if (shape.kind == KeyProbeShape::Kind::Count) {
      EXPECT_TRUE(compiled.plan.ops[shape.expand].is<ExpandExec>());
      for (const OpIndex f : shape.target_filters) EXPECT_TRUE(compiled.plan.ops[f].is<FilterExec>());
    }
  }
}

}  // namespace
}  // namespace zelk::compiler::test
