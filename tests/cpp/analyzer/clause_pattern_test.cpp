// Pattern analysis: VarIds of nodes, relationships and paths, the label
// consistency check, one name for a node and a relationship, ranges and
// property maps.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "clause_test_support.hpp"

namespace zelk::analyzer {
namespace {

using clause_test::accepted;
using clause_test::analyze_text;
using clause_test::clause_at;
using clause_test::refusal;

// Returns a reference into q, so q must be a named variable that outlives the result. The first
// clause has to be a MATCH; the static empty part only avoids indexing an empty list.
const ResolvedPatternPart& first_part(const ResolvedQuery& q) {
  const auto& match = clause_at<ResolvedMatch>(q, 0);
  static const ResolvedPatternPart kEmpty;
  if (match.pattern.parts.empty()) return kEmpty;
  return match.pattern.parts[0];
}

// Unwraps the id so tests can compare it with a plain number. A missing id stays nullopt, which
// equals no number, so the check fails without dereferencing anything.
std::optional<std::uint32_t> id(const std::optional<VarId>& v) {
  if (!v) return std::nullopt;
  return v->value;
}

TEST(PatternVarIds, FollowTheWrittenOrderAndPathsGetEveryRelationship) {
  const ResolvedQuery q = accepted("MATCH p = (a)-[r:T]->()<--(b) RETURN p");
  const ResolvedPatternPart& part = first_part(q);
  // The path name is numbered before anything in its pattern: p 0, a 1, r 2, the unnamed node 3, b
  // 4.
  EXPECT_EQ(id(part.binding), 0u);
  const auto* chain = part.element.get_if<ResolvedPatternElement::NodeChain>();
  ASSERT_NE(chain, nullptr);
  ASSERT_EQ(chain->chain.size(), 2u);
  EXPECT_EQ(id(chain->head.var), 1u);
  EXPECT_EQ(id(chain->chain[0].rel.var), 2u);
  EXPECT_EQ(chain->chain[0].rel.types, (std::vector<std::string>{"T"}));
  EXPECT_EQ(chain->chain[0].rel.direction, Direction::Right);
  // A node without a name still takes an id. Each chain entry pairs a relationship with the node
  // to its right.
  EXPECT_EQ(id(chain->chain[0].node.var), 3u);
  EXPECT_EQ(id(chain->chain[1].node.var), 4u);
  // The bracketless relationship's hidden id comes after the others.
  EXPECT_EQ(id(chain->chain[1].rel.var), 5u);
  EXPECT_EQ(chain->chain[1].rel.direction, Direction::Left);
  // The RETURN column follows.
  EXPECT_EQ(clause_at<ResolvedReturn>(q, 1).items[0].output, VarId(6));
}

TEST(PatternVarIds, BracketlessRelationshipsOutsidePathsTakeNone) {
  // The ids run a 0, b 1, the empty brackets 2, c 3, the :T relationship 4, d 5. Brackets alone
  // are enough for an id; the bare arrow is skipped and leaves no gap.
  const ResolvedQuery plain = accepted("MATCH (a)-->(b)-[]->(c)-[:T]->(d) RETURN a");
  const auto* chain = first_part(plain).element.get_if<ResolvedPatternElement::NodeChain>();
  ASSERT_NE(chain, nullptr);
  EXPECT_FALSE(chain->chain[0].rel.var.has_value());
  EXPECT_EQ(id(chain->chain[1].rel.var), 2u);
  EXPECT_EQ(id(chain->chain[2].rel.var), 4u);

  const ResolvedQuery shortest = accepted("MATCH shortestPath((a)-->(b)) RETURN a");
  const auto* sp = first_part(shortest).element.get_if<ResolvedPatternElement::ShortestPath>();
  ASSERT_NE(sp, nullptr);
  EXPECT_FALSE(sp->all);
  // Inside shortestPath a bracketless relationship gets an id even though no path variable is
  // written, and it comes after a 0 and b 1.
  EXPECT_EQ(id(sp->chain[0].rel.var), 2u);

  const ResolvedQuery all = accepted("MATCH p = allShortestPaths(((a)-[*]-(b))) RETURN p");
  const auto* asp = first_part(all).element.get_if<ResolvedPatternElement::ShortestPath>();
  ASSERT_NE(asp, nullptr);
  EXPECT_TRUE(asp->all);
  // With brackets the relationship is numbered in written order, between a 1 and b 3. The extra
  // parentheses around the pattern change nothing.
  EXPECT_EQ(id(asp->chain[0].rel.var), 2u);
  // A bare star is a range with two open ends, which differs from having no range at all.
  ASSERT_TRUE(asp->chain[0].rel.range.has_value());
  EXPECT_FALSE(asp->chain[0].rel.range->start.has_value());
  EXPECT_FALSE(asp->chain[0].rel.range->end.has_value());

  // With no relationship to search along, shortestPath around one node resolves to a plain node
  // element.
  const ResolvedQuery single = accepted("MATCH shortestPath((a)) RETURN a");
  EXPECT_TRUE(first_part(single).element.is<ResolvedPatternElement::Node>());

  // Paths in MERGE and in EXISTS are built the same way.
  const ResolvedQuery merge = accepted("MERGE p = (a)-->(b) RETURN p");
  const auto& m = clause_at<ResolvedMerge>(merge, 0);
  const auto* mchain = m.pattern_part.element.get_if<ResolvedPatternElement::NodeChain>();
  ASSERT_NE(mchain, nullptr);
  // The hidden id follows p 0, a 1 and b 2.
  EXPECT_EQ(id(mchain->chain[0].rel.var), 3u);
}

TEST(PatternVarIds, VisibleNamesKeepTheirIds) {
  // The second MATCH reuses n 0 and adds r 1 and m 2. Its second part walks the same names
  // backwards, so the ids must come out as 2, 1, 0 with no new ones.
  const ResolvedQuery q = accepted("MATCH (n) MATCH (n)-[r]->(m), (m)<-[r]-(n) RETURN m");
  const auto& second = clause_at<ResolvedMatch>(q, 1);
  const auto* a = second.pattern.parts[0].element.get_if<ResolvedPatternElement::NodeChain>();
  const auto* b = second.pattern.parts[1].element.get_if<ResolvedPatternElement::NodeChain>();
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(id(a->head.var), 0u);
  EXPECT_EQ(id(a->chain[0].rel.var), 1u);
  EXPECT_EQ(id(a->chain[0].node.var), 2u);
  EXPECT_EQ(id(b->head.var), 2u);
  EXPECT_EQ(id(b->chain[0].rel.var), 1u);
  EXPECT_EQ(id(b->chain[0].node.var), 0u);
}

TEST(PatternLabels, OneVariableWithTwoLabelSetsInOneMatchingPattern) {
  // Labels are compared within one MATCH clause, across its comma-separated parts, and the order
  // counts: A:B against B:A is refused. A mention without labels conflicts with nothing, and a
  // separate MATCH may use other labels. Where a and b both conflict, the error names a, although
  // the conflict on b is written first.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"MATCH (a:Person)-->(a:Movie) RETURN a", "duplicate variable `a` in the same scope"},
      {"MATCH (a:A:B)--(a:B:A) RETURN a", "duplicate variable `a` in the same scope"},
      {"MATCH (b:X)--(b:Y), (a:X)--(a:Y) RETURN a", "duplicate variable `a` in the same scope"},
      {"MATCH (n) WHERE EXISTS { (n:A)-->(n:B) } RETURN n",
       "duplicate variable `n` in the same scope"},
      {"OPTIONAL MATCH (a:A)-->(a:B) RETURN a", "duplicate variable `a` in the same scope"},
      {"MATCH (a:Person)-->(a:Person) RETURN a", "<accepted>"},
      {"MATCH (a:Person), (a)-->(b) RETURN a", "<accepted>"},
      {"MATCH (a:A|B)--(a:A|B) RETURN a", "<accepted>"},
      {"MATCH (a:A) MATCH (a:B) RETURN a", "<accepted>"},
      // Updating patterns make no such check: a second mention with labels
      // is refused by the clause's own rule (clause_updating_test).
      {"CREATE (a:Person)-[:R]->(a:Movie)",
       "CREATE can't put labels or properties on `a`, which is already bound: write `(a)` and add "
       "them with SET"},
      {"MERGE (a:A)-[:R]->(a:B)",
       "MERGE can't put labels or properties on `a`, which is already bound: write `(a)` and add "
       "them with SET"},
  };
  // refusal() gives the error text, or "<accepted>" when the analysis succeeds, so one table can
  // hold both outcomes.
  for (const auto& [text, expected] : cases) EXPECT_EQ(refusal(text), expected) << text;
}

TEST(PatternKinds, ANameIsANodeARelationshipOrAPathNotTwoOfThem) {
  const std::string dup_n = "duplicate variable `n` in the same scope";
  EXPECT_EQ(refusal("MATCH (n)-[n]->(m) RETURN n"), dup_n);
  EXPECT_EQ(refusal("MATCH ()-[n]->() MATCH (n) RETURN n"), dup_n);
  // Renaming through WITH does not lose the kind: m still holds a node and can't name a
  // relationship.
  EXPECT_EQ(refusal("MATCH (n) WITH n AS m MATCH ()-[m]->() RETURN m"),
            "duplicate variable `m` in the same scope");
  EXPECT_EQ(refusal("MATCH n = (n)-->() RETURN n"), dup_n);
  EXPECT_EQ(refusal("MATCH (n) CREATE (n)-[n:R]->()"), dup_n);
  // The subquery sees the outer n, so the clash is found across its border too.
  EXPECT_EQ(refusal("MATCH (n) RETURN EXISTS { ()-[n]->() } AS e"), dup_n);
  accepted("MATCH ()-[r]->(), ()-[r]->() RETURN r");
  // A path variable is always a new name: a visible one, whatever it holds,
  // would be overwritten by the path its part builds.
  const std::string dup_p = "duplicate variable `p` in the same scope";
  EXPECT_EQ(refusal("MATCH p = (a)-->(b) MATCH p = (c)-->(d) RETURN p"), dup_p);
  EXPECT_EQ(refusal("MATCH p = (a)-->(b), p = (c)-->(d) RETURN p"), dup_p);
  EXPECT_EQ(refusal("WITH 5 AS p MATCH p = (a)-->() RETURN p"), dup_p);
  EXPECT_EQ(refusal("MATCH (p) CREATE p = (a)-[:R]->(b)"), dup_p);
  // WITH p AS q drops p from the scope, which makes the name free for a new path.
  accepted("MATCH p = (a)-->(b) WITH p AS q MATCH p = (c)-->(d) RETURN p, q");
  // A value from UNWIND or a property has no fixed kind yet, so a pattern may use it as a node or
  // a relationship. As a path name it would be refused, like the 5 above.
  accepted("UNWIND [1] AS x MATCH (x) RETURN x");
  accepted("MATCH (n) WITH n.x AS x MATCH ()-[x]->() RETURN x");
}

TEST(PatternRanges, LowerBoundAboveUpperBoundIsRefused) {
  // The span covers the star and its bounds without the brackets: *3..2 starts at offset 11 and
  // ends before 16.
  EXPECT_EQ(refusal("MATCH (a)-[*3..2]->(b) RETURN a"),
            "invalid relationship length range 3..2 at 11..16");
  EXPECT_EQ(refusal("CREATE (a)-[:R*5..1]->(b)"),
            "invalid relationship length range 5..1 at 14..19");
  // Equal bounds and zero are allowed. The form *..0 passes because a missing lower bound is not
  // compared; read as 1, it would be refused as 1..0.
  for (const char* ok : {"MATCH (a)-[*2..2]->(b) RETURN a", "MATCH (a)-[*0..]->(b) RETURN a",
                         "MATCH (a)-[*..0]->(b) RETURN a", "MATCH (a)-[*]->(b) RETURN a",
                         "MATCH (a)-[*3]->(b) RETURN a"}) {
    EXPECT_EQ(refusal(ok), "<accepted>") << ok;
  }
  const ResolvedQuery q = accepted("MATCH (a)-[r:T*2..]->(b) RETURN a");
  const auto* chain = first_part(q).element.get_if<ResolvedPatternElement::NodeChain>();
  ASSERT_NE(chain, nullptr);
  ASSERT_TRUE(chain->chain[0].rel.range.has_value());
  EXPECT_EQ(chain->chain[0].rel.range->start, 2u);
  // The open end stays empty and is not filled with a default, so later code must handle a range
  // without an upper bound.
  EXPECT_FALSE(chain->chain[0].rel.range->end.has_value());
}

TEST(PatternPropertyMaps, MapsAndParametersOnly) {
  const ResolvedQuery q = accepted("MATCH (n {a: 1})-[r $rel]->(m) RETURN n");
  const auto* chain = first_part(q).element.get_if<ResolvedPatternElement::NodeChain>();
  ASSERT_NE(chain, nullptr);
  ASSERT_TRUE(chain->head.properties.has_value());
  EXPECT_EQ(debug_text(*chain->head.properties), "Map([(\"a\", Literal(Integer(1)))])");
  ASSERT_TRUE(chain->chain[0].rel.properties.has_value());
  EXPECT_EQ(debug_text(*chain->chain[0].rel.properties), "Parameter(\"rel\")");
  // A parameter used as a property map is recorded among the parameters of the query, by its name
  // without the dollar sign.
  EXPECT_EQ(q.parameters, (std::set<std::string>{"rel"}));
  // Values inside the map are resolved like other expressions, so an unbound name in them fails.
  EXPECT_EQ(refusal("CREATE (n {a: x})"), "unknown variable `x`");

  // The grammar only makes maps and parameters; a tree built otherwise is
  // refused with the span of the expression.
  auto document = parser::parse_query("MATCH (n {a: 1}) RETURN n");
  ASSERT_TRUE(document.has_value());
  // These steps go down the syntax tree by reference, so the change below reaches the document
  // itself; a copy would leave the map in place. std::get throws if the parser builds another
  // shape, and even a lone node is a NodeChain here, held in its head.
  auto& regular = std::get<ast::RegularQuery>(std::get<ast::Query>(document->node).node);
  auto& single = std::get<ast::SinglePartQuery>(regular.first.node);
  auto& match = std::get<ast::ReadingClause::Match>(single.reading_clauses[0].node);
  auto& head = std::get<ast::PatternElement::NodeChain>(match.pattern.parts[0].element.node).head;
  // The span 9..10 is given by hand and must come back in the error, which shows that the position
  // is taken from the expression itself.
  head.properties = ast::Expr(ast::Expr::Integer{7, ast::Span{9, 10}});
  // The tree goes straight to the analyzer, because accepted() and refusal() start from query text
  // and could not carry the changed node.
  Analyzer analyzer;
  Result<ResolvedQuery> result = analyzer.analyze(*document);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().display(),
            "expected a property map but found another expression at 9..10");
}

}  // namespace
}  // namespace zelk::analyzer
