// The same statements through the read executor and through the cursors,
// over a random graph: the rows must be equal, in the same order (and a
// failing statement must fail with the same message).
#include <gtest/gtest.h>

#include <cstdint>
#include <random>

#include "pull_support.hpp"

namespace zelk::executor::test {
namespace {

// A reproducible graph: 80 nodes with random labels and properties, 240
// relationships of two types (self-loops and parallel relationships
// included), a few nodes and relationships deleted.
void fill_random_graph(PullFixture& f, std::uint32_t seed) {
  // The standard fixes the output sequence of mt19937, so a seed gives the same graph on every
  // platform. Each draw moves the sequence on: adding, removing or reordering a pick changes
  // everything generated after it.
  std::mt19937 rng(seed);
  // Gives 0 to n - 1, so n must not be 0. Plain remainder is used because the results of the
  // standard distributions differ between library implementations.
  auto pick = [&](std::uint32_t n) { return static_cast<std::uint32_t>(rng() % n); };
  const char* names[] = {"ann", "bob", "cid", "dee", "eve", "fay", "gus"};
  std::vector<std::uint64_t> nodes;
  for (int i = 0; i < 80; ++i) {
    std::vector<std::string> labels;
    // The three labels are drawn independently, with odds of about 1/2, 1/3 and 1/5. A node can
    // carry several of them or none, which the A:B and A|C patterns depend on.
    if (pick(2) == 0) labels.push_back("A");
    if (pick(3) == 0) labels.push_back("B");
    if (pick(5) == 0) labels.push_back("C");
    Props props;
    // x is on every node and runs from 0 to 9. The other properties are sometimes missing, so
    // filters, sorts and aggregates over them also meet null.
    props.emplace_back("x", std::int64_t{pick(10)});
    // Quarter steps from 0 to 9.75 are exact in a double, so comparisons such as n.y >= 2.5
    // involve no rounding.
    if (pick(3) != 0) props.emplace_back("y", static_cast<double>(pick(40)) / 4.0);
    if (pick(4) != 0) props.emplace_back("name", std::string(names[pick(7)]));
    if (pick(6) == 0) {
      // Two draws in one braced list are fine, since its elements are evaluated from left to
      // right. As plain function arguments their order would be unspecified.
      props.emplace_back("tags", store::PropertyValue::List{std::int64_t{pick(3)},
                                                            std::int64_t{pick(3)}});
    }
    // The ids are kept because relationships and deletions below refer to nodes by id.
    nodes.push_back(f.node(std::move(labels), props));
  }
  std::vector<std::uint64_t> rels;
  for (int i = 0; i < 240; ++i) {
    const std::uint64_t s = nodes[pick(80)];
    // One time in 25 the target is the source itself. Otherwise it is drawn from all 80 nodes and
    // may still hit the source. The second draw happens only in that other case.
    const std::uint64_t t = pick(25) == 0 ? s : nodes[pick(80)];
    Props props;
    if (pick(2) == 0) props.emplace_back("w", std::int64_t{pick(5)});
    // About a third of the relationships are S and the rest R. Nothing stops two of them from
    // joining the same pair of nodes.
    rels.push_back(f.rel(s, t, pick(3) == 0 ? "S" : "R", props));
  }
  // The same relationship can be drawn twice, so the results are ignored and at most six
  // disappear.
  for (int i = 0; i < 6; ++i) (void)f.graph.delete_relationship(rels[pick(240)]);
  // Detaching also removes the node's relationships, so more than three things may go. This has to
  // follow the relationship deletions, which pick from the ids recorded above.
  for (int i = 0; i < 3; ++i) (void)f.graph.detach_delete_node(nodes[pick(80)]);
}

const char* const kCorpus[] = {
    // scans, filters, projections
    "MATCH (n) RETURN n",
    "MATCH (n:A) RETURN n.x AS x, n.name AS name",
    "MATCH (n:A:B) RETURN node.id(n) AS id",
    "MATCH (n:A|C) RETURN node.id(n) AS id",
    "MATCH (n:B) WHERE n.x > 4 AND n.y IS NOT NULL RETURN n.x, n.y",
    "MATCH (n) WHERE n.name STARTS WITH 'b' OR n.name ENDS WITH 'e' RETURN n.name",
    "MATCH (n) WHERE n.name CONTAINS 'e' RETURN count(*) AS c",
    "MATCH (n:A {x: 3}) RETURN n",
    "MATCH (n {name: 'ann'}) RETURN node.id(n) AS id",
    "MATCH (n:B) WHERE n.x IN [1, 2, 3.0] RETURN node.id(n) AS id",
    "MATCH (n:A) WHERE n.y >= 2.5 AND n.y < 6 RETURN n.y AS y",
    "MATCH (n:A) WHERE n.x >= 5 RETURN n.x AS x ORDER BY n.x DESC LIMIT 4",
    "MATCH (n) WHERE id(n) IN [1, 5, 7, 300] RETURN node.id(n) AS id",
    "MATCH (n) RETURN DISTINCT n.x AS x",
    "MATCH (n) RETURN DISTINCT n.name AS name, n.x % 2 AS odd",
    "MATCH (n) RETURN n.x AS x ORDER BY x, n.name DESC SKIP 3 LIMIT 10",
    "MATCH (n) RETURN n.name AS name ORDER BY name SKIP 5",
    "MATCH (n) WITH n WHERE n.x < 3 RETURN n.name AS name, n.x * 2 AS twice",
    "MATCH (n:C) UNWIND n.tags AS t RETURN node.id(n) AS id, t",
    "UNWIND range(1, 20) AS i MATCH (n) WHERE id(n) = i RETURN i, n.x",
    // expansion
    "MATCH (a:A)-[r]->(b) RETURN a, r, b",
    "MATCH (a)-[r:S]-(b:B) RETURN edge.id(r) AS r, node.id(b) AS b",
    "MATCH (a)<-[r:R {w: 2}]-(b) RETURN edge.id(r) AS r",
    "MATCH (a)-[r]->(a) RETURN edge.id(r) AS r",
    "MATCH (a:A)-->(b)-->(c:C) RETURN node.id(a) AS a, node.id(b) AS b, node.id(c) AS c",
    "MATCH (a:C)-[r]-(b) WHERE r.w > 1 RETURN a.name AS an, b.name AS bn, r.w",
    "MATCH (a:A)-[*1..3]->(x) RETURN count(*) AS c",
    "MATCH (a:C)-[*0..2]-(x) RETURN node.id(a) AS a, node.id(x) AS x",
    "MATCH (a:B)-[rs:S*2..3]->(x) RETURN rs, x",
    "MATCH (a:C)-[*..2]->(a) RETURN node.id(a) AS a, count(*) AS c",
    "MATCH (a:C)-[*1..3 {w: 2}]-(b) RETURN node.id(a) AS a, node.id(b) AS b",
    "MATCH (a:A)-[r:R]->(b)-[s:R]->(c) RETURN edge.id(r) AS r, edge.id(s) AS s",
    "MATCH (a:C)-[r]-(b)-[*1..2]-(c) RETURN edge.id(r) AS r, node.id(c) AS c",
    "MATCH p = (a:C)-[*1..2]->(b) RETURN p",
    "MATCH p = (a:A)-[r]->(b:B)<-[s]-(c) RETURN p LIMIT 20",
    "MATCH p = shortestPath((a:C)-[*]->(b:B)) RETURN p",
    "MATCH p = allShortestPaths((a:C)-[*..4]-(b:C)) RETURN p",
    "MATCH (a:C), (b:B) MATCH p = shortestPath((a)-[*]-(b)) RETURN length(p) AS l",
    // the shortest walks of each input row, searched over every walk
    "UNWIND [1, 2] AS k MATCH p = shortestPath((a:C)-[*2..3]->(b:B)) RETURN k, p",
    "UNWIND [1, 2, 3] AS k MATCH p = allShortestPaths((a:C)-[*2..3]-(b)) WHERE length(p) > k RETURN k, p",
    "MATCH (a:C) UNWIND [1, 1] AS k MATCH p = allShortestPaths((a)-[:R]->()-[*0..2]->(b:B)) RETURN k, p",
    "UNWIND [1, 2] AS k MATCH p = shortestPath((a:C)-[*..3]->(b:B)) WHERE length(p) > k RETURN k, p",
    // aggregation
    "MATCH (n) RETURN count(*) AS c, count(n.y) AS y, sum(n.x) AS s, avg(n.y) AS a",
    "MATCH (n) RETURN n.x AS x, count(*) AS c, min(n.name) AS lo, max(n.y) AS hi",
    "MATCH (n) RETURN n.name AS name, collect(n.x) AS xs",
    "MATCH (n)-[r]->(m) RETURN labels(n) AS l, type(r) AS t, count(*) AS c",
    "MATCH (n) RETURN n.x % 3 AS k, count(DISTINCT n.name) AS d, stdev(n.x) AS sd",
    "MATCH (n) WITH n.x AS x, count(*) AS c WHERE c > 5 RETURN x, c ORDER BY c DESC, x",
    "MATCH (n:A) RETURN count(n) AS c",
    "MATCH (n) RETURN percentileCont(n.x, 0.4) AS p, percentileDisc(n.y, 0.9) AS q",
    // optional match, call, union
    "MATCH (a:C) OPTIONAL MATCH (a)-[:S]->(b) RETURN a.name AS an, b.name AS bn",
    "MATCH (a:B) OPTIONAL MATCH (a)-[r]->(b:C) WITH a, count(b) AS c RETURN a.x, c",
    "OPTIONAL MATCH (z:Nope) RETURN z",
    "MATCH (a:C) CALL { WITH a MATCH (a)-->(b) RETURN count(b) AS out } RETURN a.name, out",
    "UNWIND [1, 2] AS i CALL { MATCH (n:C) RETURN n.x AS x } RETURN i, x",
    "MATCH (n:A) RETURN n.x AS x UNION MATCH (n:B) RETURN n.x AS x",
    "MATCH (n:A) RETURN n.name AS v UNION ALL MATCH (n:C) RETURN n.name AS v",
    "MATCH (n:C) RETURN n AS v UNION MATCH (n:C) RETURN n AS v",
    // errors
    "MATCH (n) RETURN n.x / (n.x - 3) AS q",
    "MATCH (n) WHERE n.name / 2 > 1 RETURN n",
    "MATCH (n) RETURN n LIMIT -2",
};

TEST(PullDifferential, RandomGraphCorpus) {
  for (std::uint32_t seed : {7u, 1234u, 99991u}) {
    // A new fixture per seed means that the first pass always starts without indexes.
    PullFixture f;
    fill_random_graph(f, seed);
    for (int indexed = 0; indexed < 2; ++indexed) {
      // The second pass repeats the corpus on the same data with indexes on A's x, y and name,
      // which allows different plans for statements such as MATCH (n:A {x: 3}). The passes can't
      // be swapped, because the indexes are never dropped.
      if (indexed == 1) {
        f.index(store::StoredIndexKind::Range, "A", "x");
        f.index(store::StoredIndexKind::Range, "A", "y");
        f.index(store::StoredIndexKind::Text, "A", "name");
      }
      for (const char* text : kCorpus) {
        // both() reports a mismatch from inside itself, so without this trace a failure would not
        // say which text, seed or pass it belongs to.
        SCOPED_TRACE(std::string(text) + " seed " + std::to_string(seed) + " indexed " +
                     std::to_string(indexed));
        // The returned lines are not needed; the comparison has already been made by the call.
        f.both(text);
      }
    }
  }
}

// Here the two results are fetched separately and compared in the test itself, on a seed that the
// corpus run doesn't use.
TEST(PullDifferential, VariableLengthCountEqualsTheReadExecutor) {
  PullFixture f;
  fill_random_graph(f, 4242);
  const std::string text = "MATCH (a:A)-[*1..3]->(x) RETURN count(*) AS c";
  auto read = f.rows(text);
  auto pulled = f.pull_rows(text);
  // Both must be checked before they are dereferenced below. Two failures with equal messages
  // would not pass here.
  ASSERT_TRUE(read.has_value());
  ASSERT_TRUE(pulled.has_value());
  EXPECT_EQ(row_lines(std::move(*read)), row_lines(std::move(*pulled)));
}

}  // namespace
}  // namespace zelk::executor::test
