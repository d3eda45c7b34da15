// Updating clauses: CREATE, MERGE and its actions, SET, REMOVE, DELETE,
// FOREACH.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "clause_test_support.hpp"

namespace zelk::analyzer {
namespace {

using clause_test::accepted;
using clause_test::clause_at;
using clause_test::refusal;
using clause_test::var;

// Checks how clauses that write to the graph resolve their variables, and which statements they
// refuse. Accepted statements are inspected clause by clause through variable ids and debug text,
// while the larger rule sets are tables that pair a statement with its exact message, or with
// "<accepted>" when it must pass. Scope links the cases: what an earlier clause, an earlier
// mention in the same pattern or an enclosing FOREACH has bound decides whether a name is reused,
// newly declared or refused. Wording is compared in full, so a changed message has to be changed
// here too.
TEST(UpdatingCreate, ReusesVisibleNodesAndDeclaresNewOnes) {
  const ResolvedQuery q = accepted("MATCH (n) CREATE (n)-[:R]->(m) RETURN m");
  const auto& create = clause_at<ResolvedCreate>(q, 1);
  const auto* chain = create.pattern.parts[0].element.get_if<ResolvedPatternElement::NodeChain>();
  ASSERT_NE(chain, nullptr);
  // n keeps id 0 from the MATCH. The unnamed relationship still gets an id of its own, 1, which
  // pushes m to 2.
  EXPECT_EQ(chain->head.var, VarId(0));
  EXPECT_EQ(chain->chain[0].rel.var, VarId(1));
  EXPECT_EQ(chain->chain[0].node.var, VarId(2));
  EXPECT_EQ(debug_text(clause_at<ResolvedReturn>(q, 2).items[0].expr), var(2));
  // What write execution refuses passes here.
  accepted("CREATE (a)-[:R*2]->(b)");
  accepted("CREATE (a)-[]->(b)");
  // The analyzer does not ask whether the operand of DELETE can be deleted; a literal number gets
  // through as well.
  accepted("MATCH (n) DELETE 1");
}

TEST(UpdatingMerge, ActionsKeepTheirOrderAndFlags) {
  const ResolvedQuery q = accepted(
      "MERGE (n:A) ON CREATE SET n.c = 1 ON MATCH SET n.m = 1 ON CREATE SET n.d = 2, n:B "
      "RETURN n");
  const auto& merge = clause_at<ResolvedMerge>(q, 0);
  // Three actions, not two: the ON CREATE parts on either side of ON MATCH are not joined, so the
  // written order survives. The last one holds two items, n.d = 2 and the label B.
  ASSERT_EQ(merge.actions.size(), 3u);
  EXPECT_FALSE(merge.actions[0].on_match);
  EXPECT_TRUE(merge.actions[1].on_match);
  EXPECT_FALSE(merge.actions[2].on_match);
  ASSERT_EQ(merge.actions[2].set.items.size(), 2u);
  EXPECT_EQ(debug_text(merge.actions[2].set.items[1]),
            "SetLabels { variable: VarId(0), labels: [\"B\"] }");
  EXPECT_EQ(debug_text(merge.actions[0].set.items[0]),
            "SetProperty { target: Property { expr: " + var(0) +
                ", property: \"c\" }, value: Literal(Integer(1)) }");
  // An action sees the names bound so far, including the pattern's own n, but m is bound nowhere.
  EXPECT_EQ(refusal("MERGE (n:A) ON MATCH SET m.x = 1"), "unknown variable `m`");
}

// MERGE and CREATE take a variable bound before them, or by an earlier
// mention in the clause, as it is: labels, a type or properties written on
// it are refused, naming it; written bare it is accepted. CREATE refuses a
// bound relationship variable bare or not: it makes every relationship it
// names.
TEST(UpdatingMerge, NothingWrittenOnAVariableBoundBeforeIt) {
  // These helpers build the full expected messages, so a table row needs only the name that should
  // be blamed. The clause is a parameter here because MERGE and CREATE share this wording for
  // nodes.
  const auto refused_node = [](const std::string& clause, const std::string& name) {
    return clause + " can't put labels or properties on `" + name +
           "`, which is already bound: write `(" + name + ")` and add them with SET";
  };
  const auto node = [&](const std::string& name) { return refused_node("MERGE", name); };
  const auto create_node = [&](const std::string& name) { return refused_node("CREATE", name); };
  const auto rel = [](const std::string& name) {
    return "MERGE can't put a type or properties on `" + name +
           "`, which is already bound: write `[" + name + "]` and set properties with SET";
  };
  // A separate message for a relationship named twice in one MERGE pattern. It applies to a bare
  // second mention too, and also when r was bound before the clause, although one bare use of such
  // an r is accepted.
  const auto repeated = [](const std::string& name) {
    return "MERGE can't use relationship `" + name +
           "` for two steps of one pattern: a relationship is one step; give each step a variable "
           "of its own";
  };
  // CREATE has its own relationship message, since a bare bound name, which MERGE accepts, is
  // refused here as well.
  const auto create_rel = [](const std::string& name) {
    return "CREATE can't make relationship `" + name +
           "`, which is already bound: it makes only new relationships; give a new one a variable "
           "of its own, or change `" +
           name + "` with SET";
  };
  // Only the first offence in written order is reported: with both (a:X) and (b:Y) bound, the
  // message names a. Being bound is what counts, not the kind of value, so UNWIND [1] AS a is
  // treated like a matched node. A parameter such as $p counts as written properties. WITH can
  // free a name: after WITH a.v AS v, a is no longer visible and (a:Q) declares a new node.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"MATCH (a:P {id: 1}) MERGE (a {id: 99})-[:K]->(b:P {id: 2})", node("a")},
      {"MATCH (a:P {id: 3}) MERGE (a:Q) RETURN a", node("a")},
      {"MATCH (a), (b) MERGE (a)-[:K]->(b:Z)", node("b")},
      {"MATCH (a) MERGE (a $p)", node("a")},
      {"MATCH (a) MERGE (x)-[:K]->(y)<-[:K]-(a {v: 1})", node("a")},
      {"MATCH (a), (b) MERGE (a:X)-[:K]->(b:Y)", node("a")},
      {"MATCH (a) WITH a MERGE (a:Q)", node("a")},
      {"MATCH (a) WITH a AS c MERGE (c {v: 1})", node("c")},
      {"UNWIND [1] AS a MERGE (a:Q)", node("a")},
      {"CREATE (a) MERGE (a:Q)", node("a")},
      {"MATCH (a) MERGE p = (a:Q)-[:K]->()", node("a")},
      {"FOREACH (x IN [1] | CREATE (n) MERGE (n:Q))", node("n")},
      {"MATCH (a) FOREACH (x IN [1] | MERGE (a {v: x}))", node("a")},
      {"MATCH ()-[r]->() MERGE (x)-[r:K]->(y)", rel("r")},
      {"MATCH ()-[r]->() MERGE (x)-[r {w: 1}]->(y)", rel("r")},
      {"MATCH ()-[r]->() MERGE (x)<-[r $p]-(y)", rel("r")},
      {"MATCH ()-[r]->() WITH r MERGE (x)-[r:K {w: 1}]-(y)", rel("r")},
      // The first in written order.
      {"MATCH (a)-[r]->(b) MERGE (a)-[r:K]->(b:Z)", rel("r")},
      // An error of the pattern itself comes first.
      {"MATCH (a) MERGE (a:Q {v: count(*)})", "aggregation functions are not allowed in MERGE clause"},
      {"MATCH (a) MERGE (a:Q)-[a]->()", "duplicate variable `a` in the same scope"},
      // Accepted: bare bound variables, names the pattern binds itself.
      {"MATCH (a) MERGE (a)", "<accepted>"},
      {"MATCH (a), (b) MERGE (a)-[:K]->(b)", "<accepted>"},
      {"MATCH (a), (b) MERGE (a)-[:K {w: 1}]->(b) RETURN a", "<accepted>"},
      {"MATCH ()-[r]->() MERGE (x)-[r]->(y)", "<accepted>"},
      {"MERGE (a:X)-[:R]->(a)", "<accepted>"},
      {"MERGE (a)-[:R]->(a)", "<accepted>"},
      {"MERGE (a:X {v: 1})-[r:R {w: 2}]->(b:Y)-[:S]->(a)", "<accepted>"},
      // A second mention in the pattern is bound by the first.
      {"MERGE (a:X)-[:R]->(a:Y)", node("a")},
      {"MERGE (a)-[:R]->(a:Y)", node("a")},
      {"MERGE (a:X {k: 1})-[:R]->(b)-[:R]->(a {j: 2})", node("a")},
      {"MERGE (a)-[:R]->(b)<-[:S]-(a $p)", node("a")},
      {"MERGE (a)-[r:R]->(b)-[r:R]->(c)", repeated("r")},
      {"MERGE (a)-[r:R]->(b)-[r]->(c)", repeated("r")},
      {"MATCH ()-[r]->() MERGE (a)-[r]->(b)<-[r]-(c)", repeated("r")},
      {"MATCH (a) MERGE (a)-[:K]->(b:Z {v: a.v}) ON MATCH SET a:Q, a.v = 1", "<accepted>"},
      {"MATCH (a) WITH a.v AS v MERGE (a:Q {v: v})", "<accepted>"},
      // CREATE takes a bound node as it is too, and makes every
      // relationship it names.
      {"MATCH (a) CREATE (a:X {v: 1})", create_node("a")},
      {"MATCH (a) CREATE (a:X)", create_node("a")},
      {"MATCH (a) CREATE (a {v: 1})-[:K]->(b)", create_node("a")},
      {"MATCH (a) CREATE (b)-[:K]->(a $p)", create_node("a")},
      {"MATCH (a) CREATE (b:X), (a:Y)", create_node("a")},
      {"UNWIND [1] AS a CREATE (a:Q)", create_node("a")},
      {"CREATE (a:X) CREATE (a:Y)", create_node("a")},
      {"CREATE (a:X) WITH a CREATE (a)-[:R]->(b:Y {v: 1})", "<accepted>"},
      {"MATCH (a) FOREACH (x IN [1] | CREATE (a {v: x}))", create_node("a")},
      {"MATCH (a) CREATE (a)-[:K]->(b:Z {v: 1})", "<accepted>"},
      {"CREATE (a:A)-[:R]->(a:B)", create_node("a")},
      {"CREATE (a:A), (a:B)", create_node("a")},
      {"CREATE (a), (a {v: 1})", create_node("a")},
      {"CREATE (n:Foo {a: 1})-[:T1]->(), (n:Bar {b: 2})-[:T2]->()", create_node("n")},
      {"CREATE (a:A)-[:R]->(a)", "<accepted>"},
      {"CREATE (a:A), (a)-[:R]->(b), (b)-[:S]->(a)", "<accepted>"},
      {"CREATE (a) CREATE (b)-[:R]->(a)", "<accepted>"},
      {"MATCH (x)-[r]->(y) CREATE (x)-[r:K {w: 1}]->(y)", create_rel("r")},
      {"MATCH (x)-[r]->(y) CREATE (x)-[r]->(y)", create_rel("r")},
      {"MATCH ()-[r]->() CREATE ()-[r:U]->()", create_rel("r")},
      {"MATCH ()-[r]->() WITH r AS q CREATE ()-[q:U]->()", create_rel("q")},
      {"UNWIND [1] AS r CREATE ()-[r:U]->()", create_rel("r")},
      {"CREATE ()-[r:U]->() CREATE ()-[r:U]->()", create_rel("r")},
      {"CREATE ()-[r:U]->(), ()-[r:U]->()", create_rel("r")},
      {"CREATE ()-[r:U]->()-[r:U]->()", create_rel("r")},
      {"MATCH ()-[r]->() FOREACH (x IN [1] | CREATE ()-[r:U]->())", create_rel("r")},
      {"MATCH (a)-[r]->(b) CREATE (a)-[s:R]->(b)", "<accepted>"},
      {"MATCH (a) CREATE (a)-[r:R]->(b) CREATE (b)-[s:R]->(a)", "<accepted>"},
      {"MATCH (a) CREATE (a:Q {v: count(*)})", "aggregation functions are not allowed in CREATE clause"},
  };
  // The text streamed into each check identifies the failing row, and the remaining rows still
  // run.
  for (const auto& [text, expected] : cases) EXPECT_EQ(refusal(text), expected) << text;
  // The debug form is checked on errors built by hand, because the table above compares only
  // displayed messages. The last field picks the final word: false gives node and true gives
  // relationship.
  EXPECT_EQ(SemanticError(SemanticError::WrittenOnBoundVariable{"MERGE", "a", false}).debug(),
            "WrittenOnBoundVariable(MERGE, \"a\", node)");
  EXPECT_EQ(SemanticError(SemanticError::WrittenOnBoundVariable{"CREATE", "a", false}).debug(),
            "WrittenOnBoundVariable(CREATE, \"a\", node)");
  EXPECT_EQ(SemanticError(SemanticError::WrittenOnBoundVariable{"MERGE", "r", true}).debug(),
            "WrittenOnBoundVariable(MERGE, \"r\", relationship)");
  EXPECT_EQ(SemanticError(SemanticError::CreateOnBoundRelationship{"r"}).debug(),
            "CreateOnBoundRelationship(\"r\")");
  EXPECT_EQ(SemanticError(SemanticError::RepeatedMergeRelationship{"r"}).debug(),
            "RepeatedMergeRelationship(\"r\")");
  EXPECT_EQ(SemanticError(SemanticError::LabelOrProjection{"y"}).debug(), "LabelOrProjection(\"y\")");
}

TEST(UpdatingSetRemove, ItemsMapOneToOne) {
  // The four SET items keep their written order and each form has its own kind: = on a variable
  // gives SetVariable, += gives MutateVariable, and n:L:K stays a single item with two labels.
  const ResolvedQuery q =
      accepted("MATCH (n) SET n.a = 1, n = {b: 2}, n += $m, n:L:K REMOVE n:L, n.a");
  const auto& set = clause_at<ResolvedSet>(q, 1);
  ASSERT_EQ(set.items.size(), 4u);
  EXPECT_TRUE(set.items[0].is<ResolvedSetItem::SetProperty>());
  EXPECT_EQ(debug_text(set.items[1]),
            "SetVariable { variable: VarId(0), value: Map([(\"b\", Literal(Integer(2)))]) }");
  EXPECT_EQ(debug_text(set.items[2]),
            "MutateVariable { variable: VarId(0), value: Parameter(\"m\") }");
  EXPECT_EQ(debug_text(set.items[3]), "SetLabels { variable: VarId(0), labels: [\"L\", \"K\"] }");
  const auto& remove = clause_at<ResolvedRemove>(q, 2);
  ASSERT_EQ(remove.items.size(), 2u);
  EXPECT_EQ(debug_text(remove.items[0]), "Labels { variable: VarId(0), labels: [\"L\"] }");
  // The word Property appears twice for different things: the outer one is the kind of REMOVE
  // item, the inner one is the expression n.a that it holds.
  EXPECT_EQ(debug_text(remove.items[1]),
            "Property { expr: Property { expr: " + var(0) + ", property: \"a\" } }");

  // x stands as the target of every SET and REMOVE form and once as an assigned value. Label items
  // need this as much as the others, because they store a variable id and not an expression, so
  // the name has to be resolved by its own path.
  for (const char* text : {"MATCH (n) SET x.a = 1", "MATCH (n) SET x = {a: 1}",
                           "MATCH (n) SET x += {a: 1}", "MATCH (n) SET x:L",
                           "MATCH (n) REMOVE x:L", "MATCH (n) REMOVE x.a",
                           "MATCH (n) SET n.a = x"}) {
    EXPECT_EQ(refusal(text), "unknown variable `x`") << text;
  }
}

TEST(UpdatingDelete, DetachAndExpressionsInOrder) {
  // The ids follow the pattern, n 0 and r 1, and the operands of DELETE must come out in the order
  // they were written.
  const ResolvedQuery q = accepted("MATCH (n)-[r]->() DETACH DELETE n, r");
  const auto& del = clause_at<ResolvedDelete>(q, 1);
  EXPECT_TRUE(del.detach);
  ASSERT_EQ(del.expressions.size(), 2u);
  EXPECT_EQ(debug_text(del.expressions[0]), var(0));
  EXPECT_EQ(debug_text(del.expressions[1]), var(1));
  // The query is a temporary that lives until the end of this full expression, so the flag is read
  // before the clause that clause_at refers to is destroyed. Keeping the reference in a variable
  // would leave it dangling.
  EXPECT_FALSE(clause_at<ResolvedDelete>(accepted("MATCH (n) DELETE n"), 1).detach);
}

TEST(UpdatingForeach, ScopesOfTheBody) {
  // n 0, the comprehension variable of the list 1, then x 2.
  const ResolvedQuery q =
      accepted("MATCH (n) FOREACH (x IN [y IN [1] | y] | CREATE (m {v: x}) SET m.n = n.k)");
  const auto& foreach = clause_at<ResolvedForeach>(q, 1);
  // x is 2 and not 1 because the list is analyzed first, and its comprehension variable y takes id
  // 1 before x is declared.
  EXPECT_EQ(foreach.variable, VarId(2));
  // That the statement is accepted at all shows that the body's clauses share one scope: SET uses
  // m from the CREATE before it, and n from outside the FOREACH.
  ASSERT_EQ(foreach.body.size(), 2u);
  EXPECT_TRUE(foreach.body[0].is<ResolvedCreate>());
  EXPECT_TRUE(foreach.body[1].is<ResolvedSet>());

  // The loop variable can't hide a visible name; the nested case below refuses an inner x under an
  // outer x for the same reason.
  EXPECT_EQ(refusal("MATCH (n) FOREACH (n IN [1] | CREATE ())"),
            "duplicate variable `n` in the same scope");
  // Neither a name created in the body nor the loop variable outlives the FOREACH, as this check
  // and the next one show.
  EXPECT_EQ(refusal("FOREACH (x IN [1, 2] | CREATE (m {v: x})) RETURN m"), "unknown variable `m`");
  EXPECT_EQ(refusal("FOREACH (x IN [1, 2] | CREATE ({v: x})) RETURN x"), "unknown variable `x`");
  // The list is resolved before x exists, so this is an unknown variable and not a reference to
  // itself.
  EXPECT_EQ(refusal("FOREACH (x IN x | CREATE ())"), "unknown variable `x`");
  EXPECT_EQ(refusal("FOREACH (x IN [[1]] | FOREACH (x IN [2] | CREATE ()))"),
            "duplicate variable `x` in the same scope");
  const ResolvedQuery nested =
      accepted("FOREACH (x IN [[1]] | FOREACH (y IN x | CREATE ({a: x, b: y})))");
  // The inner list is the outer loop variable, id 0, so a nested FOREACH can walk the element its
  // parent is on.
  const auto& outer = clause_at<ResolvedForeach>(nested, 0);
  ASSERT_EQ(outer.body.size(), 1u);
  const auto* inner = outer.body[0].get_if<ResolvedForeach>();
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(debug_text(inner->list), var(0));
  // After FOREACH the names visible before it are visible again.
  accepted("MATCH (n) FOREACH (x IN [1] | CREATE (m)) RETURN n");
}

// An updating clause works on each row alone: an aggregate in any of its
// expressions is refused, naming the innermost clause it stands in.
TEST(UpdatingAggregates, RefusedNamingTheClause) {
  // Builds the expected message from the clause name, so that each row below shows just which
  // clause gets the blame.
  const auto in = [](const std::string& clause) {
    return "aggregation functions are not allowed in " + clause + " clause";
  };
  // The blame goes to the clause nearest the aggregate: an ON CREATE action reports SET and not
  // MERGE, and a CREATE in a FOREACH body reports CREATE, while an aggregate in the list reports
  // FOREACH. DETACH DELETE is named in full. Aggregates are also found below other expressions,
  // such as head(...), a map or a CASE branch.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"CREATE ({v: count(*)})", in("CREATE")},
      {"MATCH (n) CREATE (n)-[:R {w: sum(n.v)}]->()", in("CREATE")},
      {"MERGE (n {v: max(1)})", in("MERGE")},
      {"MERGE (n) ON CREATE SET n.v = min(1)", in("SET")},
      {"MATCH (n) SET n.v = count(*)", in("SET")},
      {"MATCH (n) SET n = {v: count(*)}", in("SET")},
      {"MATCH (n) SET n += CASE WHEN true THEN {v: count(*)} END", in("SET")},
      {"MATCH (n) REMOVE head(collect(n)).v", in("REMOVE")},
      {"MATCH (n) DELETE head(collect(n))", in("DELETE")},
      {"MATCH (n) DETACH DELETE head(collect(n))", in("DETACH DELETE")},
      {"FOREACH (x IN collect(1) | CREATE ())", in("FOREACH")},
      {"FOREACH (x IN [1] | CREATE ({v: count(x)}))", in("CREATE")},
      {"FOREACH (x IN [1] | FOREACH (y IN [sum(x)] | CREATE ()))", in("FOREACH")},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(refusal(text), expected) << text;
  // The debug form keeps the bare clause name in quotes, without the sentence that the displayed
  // message puts around it.
  EXPECT_EQ(SemanticError(SemanticError::AggregationInClause{"SET"}).debug(),
            "AggregationInClause(\"SET\")");
}

}  // namespace
}  // namespace zelk::analyzer
