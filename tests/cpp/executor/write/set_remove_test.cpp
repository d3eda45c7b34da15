/*
 * Checks SET and REMOVE on properties, whole property maps and labels, including refused targets
 * and the point at which constraints are judged. SetFixture supplies a small graph for the plain
 * cases, and KeyedFixture three nodes under a constraint for the uniqueness cases. Uniqueness and
 * existence are decided on the state a statement leaves, so passing conflicts are allowed. A
 * refused statement may leave its writes in the fixture's graph, which is why some tests put back
 * a clone or build a new fixture between statements.
 */
#include <gtest/gtest.h>

#include "executor/write/write_fixture.hpp"

namespace zelk::executor::test {
namespace {

using Lines = std::vector<std::string>;

struct SetFixture : WriteFixture {
  // The P node is node 0, the unlabelled node is node 1, and relationship 0 joins them. Tests rely
  // on this order when they read nodes()[0].
  SetFixture() {
    auto a = node({"P"}, {{"a", std::int64_t{1}}, {"b", "x"}, {"c", true}});
    auto b = node({}, {});
    rel(a, b, "R", {{"w", std::int64_t{5}}, {"z", std::int64_t{0}}});
  }
};

TEST(WriteSet, PropertiesAndNullRemoval) {
  SetFixture f;
  // Assigning null removes the key, so b is gone from the printed node and not shown as null.
  f.exec("MATCH (n:P) SET n.a = n.a + 1, n.d = [1, 2], n.b = null");
  f.exec("MATCH ()-[r:R]->() SET r.w = null, r.v = 'v'");
  EXPECT_EQ(f.nodes()[0], "(#0:P {a: 2, c: true, d: [1, 2]})");
  EXPECT_EQ(f.rels(), Lines{"[#0:R #0->#1 {v: 'v', z: 0}]"});
}

TEST(WriteSet, ReplaceAndMergeWholeMaps) {
  SetFixture f;
  // Plain = replaces the whole map: the old b and c vanish although they are not mentioned, and e
  // is left out because its value is null. With += below, unmentioned keys such as f stay and a
  // null value removes its key.
  f.exec("MATCH (n:P) SET n = {a: 10, e: null, f: 'f'}");
  EXPECT_EQ(f.nodes()[0], "(#0:P {a: 10, f: 'f'})");
  f.exec("MATCH (n:P) SET n += {a: null, g: 1}");
  EXPECT_EQ(f.nodes()[0], "(#0:P {f: 'f', g: 1})");
  f.exec("MATCH ()-[r]->() SET r = {q: 1}");
  EXPECT_EQ(f.rels(), Lines{"[#0:R #0->#1 {q: 1}]"});
  f.param("m", map({{"k", ZelkValue("v")}}));
  f.exec("MATCH ()-[r]->() SET r += $m");
  EXPECT_EQ(f.rels(), Lines{"[#0:R #0->#1 {k: 'v', q: 1}]"});
  f.exec("MATCH (n:P) SET n = {}");
  EXPECT_EQ(f.nodes()[0], "(#0:P)");
}

TEST(WriteSet, Labels) {
  SetFixture f;
  // Adding a label twice and removing one the node lacks are both accepted and change nothing.
  f.exec("MATCH (n:P) SET n:A:B, n:A");
  EXPECT_EQ(f.nodes()[0], "(#0:P:A:B {a: 1, b: 'x', c: true})");
  f.exec("MATCH (n:P) REMOVE n:A, n:Missing");
  EXPECT_EQ(f.nodes()[0], "(#0:P:B {a: 1, b: 'x', c: true})");
}

TEST(WriteSet, Remove) {
  SetFixture f;
  f.exec("MATCH (n:P)-[r]->() REMOVE n.a, n.zz, r.w");
  EXPECT_EQ(f.nodes()[0], "(#0:P {b: 'x', c: true})");
  EXPECT_EQ(f.rels(), Lines{"[#0:R #0->#1 {z: 0}]"});
}

TEST(WriteSet, Errors) {
  SetFixture f;
  const std::string before = f.dump();
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"WITH null AS n SET n.x = 1",
       "SET target must be a node or relationship, but found null"},
      {"WITH 'a' AS s SET s.x = 1", "SET target must be a node or relationship, but found string"},
      {"MATCH (n:P) WITH n, 1 AS i SET i = {a: 1}",
       "SET target must be a node or relationship, but found int"},
      {"MATCH (n:P)-[r]->() SET n = r", "expected a map value for properties, but found relationship"},
      {"MATCH (n:P) SET n += 5", "expected a map value for properties, but found int"},
      {"WITH 1 AS x SET x:L", "SET label can only be applied to a node, but found int"},
      {"WITH null AS n SET n:L", "SET label can only be applied to a node, but found null"},
      {"MATCH ()-[r]->() SET r:L", "SET label can only be applied to a node, but found relationship"},
      {"WITH 1 AS x REMOVE x:L", "REMOVE label can only be applied to a node, but found int"},
      {"WITH [1] AS x REMOVE x.k", "REMOVE target must be a node or relationship property, but found list"},
      {"MATCH (n:P), (m) SET n.x = m", "cannot store a node as a property"},
  };
  for (const auto& [query, message] : cases) EXPECT_EQ(f.fails(query), message) << query;
  // The cases share one graph, so each must be refused before it writes anything; a stray write
  // would show up in this comparison.
  EXPECT_EQ(f.dump(), before);
}

TEST(WriteSet, ConstraintChecks) {
  SetFixture f;
  f.constraint("uniq", store::ConstraintKind::unique(), "P", {"a"});
  f.node({"P"}, {{"a", std::int64_t{2}}});
  // A refused statement's writes stay in the graph it ran on (the database
  // runs it on a copy it drops): each runs on a copy here.
  const auto refused = [&](const std::string& text) {
    // The clone has to be taken before the statement runs. Without the restore, the duplicate left
    // by one refusal would still be there for the next check.
    store::InMemoryGraph kept = f.graph.clone();
    std::string error = f.fails(text);
    f.graph = std::move(kept);
    return error;
  };
  std::string error = refused("MATCH (n:P {a: 2}) SET n.a = 1");
  EXPECT_TRUE(error.starts_with("[22N79] ")) << error;
  error = refused("MATCH (n:P {a: 2}) SET n = {a: 1}");
  EXPECT_TRUE(error.starts_with("[22N79] ")) << error;
  // Adding a label brings the node under the constraint.
  f.node({}, {{"a", std::int64_t{1}}});
  // The new node may hold a = 1 beside node 0 as long as it lacks label P; the filter picks it
  // alone.
  error = refused("MATCH (n) WHERE n.a = 1 AND NOT n:P SET n:P");
  EXPECT_TRUE(error.starts_with("[22N79] ")) << error;

  // Gives node 2 a value for b before the existence constraint is declared; node 0 has held 'x'
  // from the start.
  f.exec("MATCH (n:P {a: 2}) SET n.b = 'y'");
  f.constraint("has_b", store::ConstraintKind::exists(), "P", {"b"});
  // Removal is checked at the end of the statement: a later SET may restore.
  EXPECT_EQ(f.exec("MATCH (n:P {a: 2}) REMOVE n.b SET n.b = 'z'"), Lines{});
  error = f.fails("MATCH (n:P {a: 2}) REMOVE n.b");
  EXPECT_TRUE(error.starts_with("[22N77] ")) << error;
  error = f.fails("MATCH (n:P {a: 2}) SET n.b = null");
  EXPECT_TRUE(error.starts_with("[22N77] ")) << error;
  error = f.fails("MATCH (n:P {a: 2}) SET n = {a: 2}");
  EXPECT_TRUE(error.starts_with("[22N77] ")) << error;
}

// Three P nodes under a uniqueness (or key) constraint on a, tagged by t.
struct KeyedFixture : WriteFixture {
  // Nodes 0, 1 and 2 get a = 1, 2, 3 and t = 'a', 'b', 'c'. The tag stays put while tests move the
  // values of a around, so it tells which node ended up with which value.
  explicit KeyedFixture(store::ConstraintKind kind) {
    constraint("c", std::move(kind), "P", {"a"});
    for (std::int64_t i = 1; i <= 3; ++i) {
      node({"P"}, {{"a", i}, {"t", std::string(1, static_cast<char>('a' + i - 1))}});
    }
  }
  Lines keyed() { return exec("MATCH (n:P) RETURN n.t, n.a ORDER BY n.t"); }
};

// The code once, then the value and the nodes holding it: the first
// written that still holds it, and another.
std::string p_taken(std::string_view key, std::string_view value_and_holders) {
  // The label is fixed, so this fits constraints on P alone. The second argument carries the value
  // and both holders, as in "2: node 0 and node 1 both hold it".
  return "[22N79] property uniqueness constraint violated. NODE with label `P` already has property `" +
         std::string(key) + "` with the supplied value " + std::string(value_and_holders);
}

TEST(WriteSet, UniquenessIsDecidedOnTheStateTheStatementLeaves) {
  struct Accepted {
    const char* text;
    Lines keyed;
  };
  // Most of these pass through a duplicate. In the ascending increment, node 0 goes from 1 to 2
  // while node 1 still holds 2, and the conflict is gone once node 1 moves to 3. The swap, the
  // deleted node and the removed label likewise end with distinct values.
  const Accepted accepted[] = {
      {"MATCH (n:P) WITH n ORDER BY n.a ASC SET n.a = n.a + 1", {"'a' | 2", "'b' | 3", "'c' | 4"}},
      {"MATCH (n:P) WITH n ORDER BY n.a DESC SET n.a = n.a + 1", {"'a' | 2", "'b' | 3", "'c' | 4"}},
      {"MATCH (n:P) WITH n ORDER BY n.a DESC SET n.a = n.a - 1", {"'a' | 0", "'b' | 1", "'c' | 2"}},
      {"MATCH (x:P {a: 1}), (y:P {a: 2}) SET x.a = 2, y.a = 1", {"'a' | 2", "'b' | 1", "'c' | 3"}},
      {"MATCH (x:P {a: 1}), (y:P {a: 2}) SET x += {a: 2}, y = {a: 1, t: 'b'}",
       {"'a' | 2", "'b' | 1", "'c' | 3"}},
      {"CREATE (x:P {a: 1, t: 'x'}) DELETE x", {"'a' | 1", "'b' | 2", "'c' | 3"}},
      {"MATCH (x:P {a: 1}) CREATE (:P {a: 1, t: 'd'}) REMOVE x:P", {"'b' | 2", "'c' | 3", "'d' | 1"}},
      {"MATCH (x:P {a: 1}) MERGE (y:P {a: 1, t: 'd'}) ON CREATE SET x.a = 9",
       {"'a' | 9", "'b' | 2", "'c' | 3", "'d' | 1"}},
      {"CREATE (v:V {a: 3, t: 'v'}) WITH v MATCH (x:P {a: 3}) SET v:P, x.a = 7",
       {"'a' | 1", "'b' | 2", "'c' | 7", "'v' | 3"}},
  };
  // A node key must give the same results and the same message as plain uniqueness, so both kinds
  // run through both tables.
  for (auto kind : {store::ConstraintKind::unique(), store::ConstraintKind::node_key()}) {
    for (const Accepted& c : accepted) {
      KeyedFixture f(kind);
      EXPECT_EQ(f.exec(c.text), Lines{}) << c.text;
      EXPECT_EQ(f.keyed(), c.keyed) << c.text;
      // The constraint's index answers for the state left behind.
      for (const std::string& line : c.keyed) {
        // For the line "'a' | 2" this takes 2 as the key to look up, and substr(0, 3) below takes
        // 'a' with its quotes. That works because the tags are one character long.
        const std::string a = line.substr(line.find("| ") + 2);
        EXPECT_EQ(f.exec("MATCH (n:P {a: " + a + "}) RETURN n.t"), Lines{line.substr(0, 3)}) << c.text;
      }
    }
    // The holder written by the statement is named first, whatever its id: setting P on the new
    // node 3 gives "node 3 and node 2". In the triple assignment, x returns to 1 after y has taken
    // 1, so the conflict remains at the end.
    const std::pair<const char*, const char*> refused[] = {
        {"MATCH (x:P {a: 1}) SET x.a = 2", "2: node 0 and node 1 both hold it"},
        {"MATCH (n:P) SET n.a = 5", "5: node 0 and node 1 both hold it"},
        {"MATCH (n:P) WITH n ORDER BY n.a SET n.a = n.a + 1 WITH count(*) AS c CREATE (:P {a: 4})",
         "4: node 2 and node 3 both hold it"},
        {"MATCH (x:P {a: 1}), (y:P {a: 2}) SET x.a = 2, y.a = 1, x.a = 1", "1: node 0 and node 1 both hold it"},
        {"CREATE (:P {a: 9}) CREATE (:P {a: 9})", "9: node 3 and node 4 both hold it"},
        {"MATCH (x:P {a: 1}) SET x = {a: 3}", "3: node 0 and node 2 both hold it"},
        {"CREATE (v:V {a: 3}) SET v:P", "3: node 3 and node 2 both hold it"},
        {"MERGE (y:P {a: 1, t: 'd'})", "1: node 3 and node 0 both hold it"},
    };
    for (const auto& [text, held] : refused) {
      KeyedFixture f(kind);
      EXPECT_EQ(f.fails(text), p_taken("a", held)) << text;
    }
  }
}

TEST(WriteSet, TheFirstEntityWrittenThatStillConflictsIsNamed) {
  WriteFixture f;
  f.constraint("ca", store::ConstraintKind::unique(), "P", {"a"});
  f.constraint("cb", store::ConstraintKind::unique(), "P", {"b"});
  for (std::int64_t i = 1; i <= 3; ++i) f.node({"P"}, {{"a", i}, {"b", i}, {"i", i}});
  const std::string before = f.dump();
  store::InMemoryGraph kept = f.graph.clone();
  // Here x is node 1 and y is node 2, and both end in conflict with node 0. Writing y.b first
  // makes b the reported key, although the constraint on a was declared earlier; the second
  // statement swaps the writes and so the report.
  EXPECT_EQ(f.fails("MATCH (x:P {i: 2}), (y:P {i: 3}) SET y.b = 1, x.a = 1"),
            p_taken("b", "1: node 2 and node 0 both hold it"));
  // Restores from a copy of the clone, since kept is needed once more after the next refusal.
  f.graph = kept.clone();
  EXPECT_EQ(f.fails("MATCH (x:P {i: 2}), (y:P {i: 3}) SET x.a = 1, y.b = 1"),
            p_taken("a", "1: node 1 and node 0 both hold it"));
  f.graph = std::move(kept);
  EXPECT_EQ(f.dump(), before);
}

TEST(WriteSet, ValueThenTargetEvaluationOrder) {
  SetFixture f;
  // The value is evaluated before the target is looked at: its error wins.
  EXPECT_EQ(f.fails("WITH 'a' AS s SET s.x = 1 / 0"), "integer division by zero");
}

}  // namespace
}  // namespace zelk::executor::test
