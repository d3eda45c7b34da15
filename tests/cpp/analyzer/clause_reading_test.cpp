// Reading clauses: MATCH ... WHERE, UNWIND, CALL subqueries and the index
// procedures called with YIELD inside a query.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "clause_test_support.hpp"

namespace zelk::analyzer {
namespace {

using clause_test::accepted;
using clause_test::clause_at;
using clause_test::names_of;
using clause_test::refusal;
using clause_test::var;

// Runs query texts through the parser and a fresh analyzer, then pins either the resolved tree or
// the exact refusal message. For a statement that must pass, the tests pick clauses by position
// and compare their expressions as debug text; for one that must fail, they compare the displayed
// error, which reads "<accepted>" if nothing was refused. Variables show up as numbers handed out
// from 0 in each statement, so expectations depend on the order in which names are declared. Where
// the number itself is not the point, it is read from the declaring clause and looked for in the
// using one.
const char* const kEndsWithoutReturn =
    "unsupported feature: a query can only end in CALL { ... } when the subquery ends in an "
    "updating clause; add a RETURN";

TEST(ReadingMatch, WhereSeesThePatternAndRefusesAggregates) {
  // n gets id 0 and m id 1: the unnamed relationship between them does not take the number in the
  // middle, so the WHERE below compares variable 1 with variable 0.
  const ResolvedQuery q = accepted("OPTIONAL MATCH (n)-->(m) WHERE m.x > n.x RETURN m");
  const auto& match = clause_at<ResolvedMatch>(q, 0);
  EXPECT_TRUE(match.optional);
  // This has to be an ASSERT, because the next check dereferences the optional and must not run
  // when it is empty.
  ASSERT_TRUE(match.where_.has_value());
  EXPECT_EQ(debug_text(*match.where_),
            "Binary { lhs: Property { expr: " + var(1) + ", property: \"x\" }, op: Gt, rhs: "
            "Property { expr: " + var(0) + ", property: \"x\" } }");

  EXPECT_EQ(refusal("MATCH (n) WHERE count(n) > 1 RETURN n"),
            "aggregation functions are not allowed in WHERE clause");
  // The pattern, UNWIND's list and a procedure's arguments are read per row
  // too: each names its clause.
  EXPECT_EQ(refusal("MATCH (n {v: count(*)}) RETURN n"),
            "aggregation functions are not allowed in MATCH clause");
  EXPECT_EQ(refusal("OPTIONAL MATCH ()-[r {v: count(*)}]->() RETURN r"),
            "aggregation functions are not allowed in OPTIONAL MATCH clause");
  EXPECT_EQ(refusal("UNWIND [count(*)] AS z RETURN z"),
            "aggregation functions are not allowed in UNWIND clause");
  EXPECT_EQ(refusal("CALL db.index.vector.queryNodes('v', count(*), [1.0]) YIELD node RETURN node"),
            "aggregation functions are not allowed in CALL clause");
  // Inside a CALL subquery the body's own projections aggregate.
  accepted("CALL { MATCH (n) RETURN count(*) AS c } RETURN c");
  // An aggregate inside a subquery expression has no rows to fold there;
  // it is refused as such, wherever the subquery stands.
  const std::string in_subquery =
      "aggregate function `count` can't stand inside EXISTS, COUNT or a pattern comprehension: "
      "the subquery's matches are not rows it can fold";
  // Both aggregates below sit under a WHERE, yet the expected text is the subquery one: the
  // nearest enclosing subquery expression decides the message before the clause does.
  EXPECT_EQ(refusal("MATCH (n) WHERE size([(n)-->(m) | count(m)]) > 0 RETURN n"), in_subquery);
  EXPECT_EQ(refusal("MATCH (n) WHERE EXISTS { (n)-->(m) WHERE size([(m)-->(k) | count(k)]) > 0 } "
                    "RETURN n"),
            in_subquery);
}

TEST(ReadingUnwind, TheListIsAnalyzedBeforeTheVariableExists) {
  // x is variable 0 and y variable 1. The second UNWIND reads x in its list, so its expression
  // must be variable 0 while its alias is the new variable 1.
  const ResolvedQuery q = accepted("UNWIND [1, 2] AS x UNWIND x AS y RETURN y");
  const auto& second = clause_at<ResolvedUnwind>(q, 1);
  EXPECT_EQ(debug_text(second.expr), var(0));
  EXPECT_EQ(second.alias, VarId(1));

  // UNWIND can't rebind a visible name, whether an earlier UNWIND or a WITH introduced it.
  EXPECT_EQ(refusal("UNWIND [1] AS x UNWIND [2] AS x RETURN x"),
            "duplicate variable `x` in the same scope");
  EXPECT_EQ(refusal("WITH 1 AS x UNWIND [1] AS x RETURN x"),
            "duplicate variable `x` in the same scope");
  // The error is an unknown variable and not a duplicate, which shows that the list is resolved
  // while x is still undeclared.
  EXPECT_EQ(refusal("UNWIND x AS x RETURN x"), "unknown variable `x`");
}

TEST(ReadingCallSubquery, TheBodySeesOuterNamesAndOnlyReturnedOnesComeOut) {
  // n 0; the body's column v 1.
  const ResolvedQuery q = accepted("MATCH (n) CALL { RETURN n.x AS v } RETURN n, v");
  // The body reads n without importing it through WITH, and the ids run on across the braces: the
  // id in return_vars is the same one the outer RETURN uses for v.
  const auto& call = clause_at<ResolvedCallSubquery>(q, 1);
  EXPECT_EQ(call.return_vars, (std::vector<VarId>{VarId(1)}));
  const auto& ret = clause_at<ResolvedReturn>(q, 2);
  EXPECT_EQ(debug_text(ret.items[0].expr), var(0));
  EXPECT_EQ(debug_text(ret.items[1].expr), var(1));

  // The same body is accepted here and refused below, so the refusal can come only from the outer
  // RETURN k: k is bound in the body but is not among its returned columns.
  accepted("MATCH (n) CALL { WITH n MATCH (n)--(m)--(k) RETURN m } RETURN n, m");
  EXPECT_EQ(refusal("MATCH (n) CALL { WITH n MATCH (n)--(m)--(k) RETURN m } RETURN k"),
            "unknown variable `k`");

  // A returned column replaces the outer name.
  const ResolvedQuery shadow = accepted("MATCH (n) CALL { MATCH (m) RETURN m AS n } RETURN n");
  // The id is taken from return_vars instead of being written out, so the check holds however many
  // ids the body uses. What matters is that the outer n now means the returned column.
  const auto& inner = clause_at<ResolvedCallSubquery>(shadow, 1);
  ASSERT_EQ(inner.return_vars.size(), 1u);
  EXPECT_EQ(debug_text(clause_at<ResolvedReturn>(shadow, 2).items[0].expr),
            var(inner.return_vars[0].value));

  // RETURN * inside returns every named variable the body sees.
  const ResolvedQuery star = accepted("MATCH (n) CALL { MATCH (m) RETURN * } RETURN n, m");
  // The body's star yields two columns, with m at index 0 and n at index 1, although n was bound
  // first. The outer RETURN names them the other way round, hence the crossed indexes below.
  const auto& body = clause_at<ResolvedCallSubquery>(star, 1);
  ASSERT_EQ(body.return_vars.size(), 2u);
  const auto& outer = clause_at<ResolvedReturn>(star, 2);
  EXPECT_EQ(debug_text(outer.items[0].expr), var(body.return_vars[1].value));
  EXPECT_EQ(debug_text(outer.items[1].expr), var(body.return_vars[0].value));

  EXPECT_EQ(refusal("CALL { RETURN 1 AS a UNION RETURN 2 AS a } RETURN a"),
            "unsupported feature: UNION inside CALL { ... } is not yet supported");
}

TEST(ReadingCallSubquery, OnlyASubqueryEndingInAnUpdateMayEndTheQuery) {
  // A body that ends in SET returns no columns, and the outer n stays visible for the RETURN that
  // follows.
  const ResolvedQuery q = accepted("MATCH (n) CALL { WITH n SET n.seen = true } RETURN n");
  EXPECT_TRUE(clause_at<ResolvedCallSubquery>(q, 1).return_vars.empty());
  accepted("MATCH (n) CALL { CREATE (:X) }");
  // The rule looks through nesting: the outer body ends in a CALL whose own body ends in CREATE,
  // so the whole counts as ending in an update. The last refusal below is the same shape with a
  // RETURN innermost.
  accepted("CALL { CALL { CREATE (:X) } }");
  EXPECT_EQ(refusal("MATCH (n) CALL { MATCH (m) RETURN m }"), kEndsWithoutReturn);
  // Its rows would be a result nobody reads, like those of RETURN m.
  EXPECT_EQ(refusal("MATCH (n) CALL { MATCH (m) RETURN * }"), kEndsWithoutReturn);
  EXPECT_EQ(refusal("CALL { CALL { MATCH (m) RETURN m } }"), kEndsWithoutReturn);
}

TEST(ReadingProcedureCall, RewrittenIntoUnwindAndWith) {
  // The number in __call_hit_13 is the offset of CALL in the text: "WITH $q AS q " is 13
  // characters long. Changing anything in front of CALL changes the name that RETURN has to use.
  const ResolvedQuery q = accepted(
      "WITH $q AS q CALL db.index.vector.queryNodes('idx', 5, q) YIELD node, score "
      "WHERE score > 0.5 RETURN node, __call_hit_13");
  // Three written clauses become four: the CALL turns into an UNWIND over a list of hits at index
  // 1 and a WITH at index 2 that takes the yielded fields out of each hit.
  ASSERT_EQ(q.clauses.size(), 4u);
  const auto& unwind = clause_at<ResolvedUnwind>(q, 1);
  const std::string list = debug_text(unwind.expr);
  EXPECT_NE(list.find("vector_nodes"), std::string::npos) << list;
  EXPECT_NE(list.find("args: [Literal(String(\"idx\")), Literal(Integer(5)), " + var(0) + "]"),
            std::string::npos)
      << list;
  const auto& with = clause_at<ResolvedWith>(q, 2);
  // Keeping the existing names is what leaves q and the hit variable visible after the generated
  // WITH; without it the final RETURN could not resolve __call_hit_13.
  EXPECT_TRUE(with.include_existing);
  EXPECT_EQ(names_of(with.items), (std::vector<std::string>{"node", "score"}));
  const std::string hit = var(unwind.alias.value);
  EXPECT_EQ(debug_text(with.items[0].expr), "Property { expr: " + hit + ", property: \"node\" }");
  EXPECT_EQ(debug_text(with.items[1].expr), "Property { expr: " + hit + ", property: \"score\" }");
  // The WHERE after YIELD moves onto the generated WITH, and its score refers to that WITH's
  // output column, not to the hit's property again.
  ASSERT_TRUE(with.where_.has_value());
  EXPECT_EQ(debug_text(*with.where_),
            "Binary { lhs: " + var(with.items[1].output.value) +
                ", op: Gt, rhs: Literal(Float(0.5)) }");
  EXPECT_EQ(debug_text(clause_at<ResolvedReturn>(q, 3).items[1].expr), hit);

  // Names are matched without regard to ASCII case; AS renames the fields.
  accepted("MATCH (a) CALL DB.INDEX.FULLTEXT.QUERYNODES('docs', 'text') YIELD node RETURN node");
  accepted(
      "MATCH (a) CALL db.index.vector.queryNodes('v', 3, [1.0]) YIELD node AS hit, score AS s "
      "RETURN hit, s");
}

TEST(ReadingProcedureCall, TwoCallsBindDifferentHitVariables) {
  // The first CALL starts at offset 0 and the second at 55, the length of the first string literal
  // including its trailing space. The offset keeps the two generated names apart, so the second
  // UNWIND is no duplicate of the first.
  const ResolvedQuery q = accepted(
      "CALL db.index.fulltext.queryNodes('a', 'x') YIELD node "
      "CALL db.index.fulltext.queryNodes('b', 'y') YIELD node AS other "
      "RETURN node, other, __call_hit_0, __call_hit_55");
  // Each call takes two clauses, UNWIND then WITH, so the UNWINDs stand at 0 and 2 and the RETURN
  // at 4.
  const auto& first = clause_at<ResolvedUnwind>(q, 0);
  const auto& second = clause_at<ResolvedUnwind>(q, 2);
  EXPECT_NE(first.alias, second.alias);
  const auto& ret = clause_at<ResolvedReturn>(q, 4);
  EXPECT_EQ(debug_text(ret.items[2].expr), var(first.alias.value));
  EXPECT_EQ(debug_text(ret.items[3].expr), var(second.alias.value));
}

TEST(ReadingProcedureCall, Refusals) {
  // Some messages show the rewriting. A repeated YIELD field is reported as a duplicate projection
  // alias, since the fields become WITH items, and a wrong argument count names the underlying
  // function index.vector_nodes. Field names are checked as written before AS, so `rel AS node` is
  // refused for `rel`.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"MATCH (a) CALL db.index.vector.queryNodes('v', 3, [1.0]) YIELD nodes RETURN nodes",
       "unsupported feature: db.index.vector.queryNodes yields `node` and `score`, not `nodes`"},
      {"MATCH (a) CALL db.index.vector.queryRelationships('v', 3, [1.0]) YIELD rel AS node "
       "RETURN node",
       "unsupported feature: db.index.vector.queryRelationships yields `relationship` and "
       "`score`, not `rel`"},
      {"MATCH (a) CALL db.labels() YIELD label RETURN label",
       "unsupported feature: unknown procedure `db.labels` (supported in CALL ... YIELD: "
       "db.index.fulltext.queryNodes, db.index.fulltext.queryRelationships, "
       "db.index.vector.queryNodes, db.index.vector.queryRelationships)"},
      {"MATCH (a) CALL db.index.fulltext.queryRelationships('docs', 'x') RETURN 1",
       "unsupported feature: CALL db.index.fulltext.queryRelationships(...) inside a query "
       "needs YIELD (fields: relationship, score)"},
      {"MATCH (a) CALL db.index.fulltext.queryNodes('docs', 'x') YIELD node, node RETURN node",
       "duplicate projection alias `node`"},
      {"MATCH (a) CALL db.index.vector.queryNodes('v') YIELD node RETURN node",
       "wrong number of arguments for `index.vector_nodes`: expected 3..4, got 1"},
      {"MATCH (a) CALL db.index.vector.queryNodes('v', 3, x) YIELD node RETURN node",
       "unknown variable `x`"},
      {"MATCH (a) CALL db.index.fulltext.queryNodes('d', 'x') YIELD node WHERE count(*) > 1 "
       "RETURN node",
       "aggregation functions are not allowed in WHERE clause"},
  };
  // EXPECT lets the loop go on after a mismatch, and the streamed text tells which statement
  // failed.
  for (const auto& [text, expected] : cases) EXPECT_EQ(refusal(text), expected) << text;
}

}  // namespace
}  // namespace zelk::analyzer
