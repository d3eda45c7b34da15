/*
 * Turns expression text into resolved trees and checks the rendered text, the error message or
 * selected fields of the result. Each test owns one Analyzer, and names bound first take the ids
 * from 0 upward. That analyzer keeps its id counter, scopes and recorded parameters from one text
 * to the next, so ids expected late in a test depend on the texts before them. Adding, dropping or
 * moving a text that introduces a variable shifts those later ids. The last tests look at which
 * variables a subquery reads and whether its result depends on the row around it.
 */
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "test_support.hpp"

namespace zelk::analyzer {
namespace {

using testing::analyze_text;
using testing::bind;
using testing::error_of;
using testing::parse_expr;

// `n` is VarId(0) and `m` is VarId(1) throughout. None of these texts introduces a variable, so
// their order does not matter, unlike in the tests with comprehensions.
TEST(ExpressionAnalysis, RendersThePartsExamples) {
  Analyzer a;
  bind(a, "n");
  bind(a, "m");
  EXPECT_EQ(analyze_text(a, "n.age > 30"),
            "Binary { lhs: Property { expr: Variable(VarId(0)), property: \"age\" }, op: Gt, rhs: "
            "Literal(Integer(30)) }");
  EXPECT_EQ(analyze_text(a, "count(DISTINCT n)"),
            "Function { function: Aggregate(Count), distinct: true, args: [Variable(VarId(0))] }");
  EXPECT_EQ(analyze_text(a, "[]"), "List([])");
  EXPECT_EQ(analyze_text(a, "{}"), "Map([])");
  EXPECT_EQ(analyze_text(a, "{a: 1}"), "Map([(\"a\", Literal(Integer(1)))])");
  EXPECT_EQ(analyze_text(a, "'a\"b'"), "Literal(String(\"a\\\"b\"))");
  EXPECT_EQ(analyze_text(a, "1.0"), "Literal(Float(1.0))");
  // Small floats switch to exponent form, while 1.0 above keeps its ".0" so that it cannot be
  // mistaken for an integer in the rendered text.
  EXPECT_EQ(analyze_text(a, "0.00001"), "Literal(Float(1e-5))");
  EXPECT_EQ(analyze_text(a, "true"), "Literal(Bool(true))");
  EXPECT_EQ(analyze_text(a, "null"), "Literal(Null)");
  // IS NULL binds tighter than NOT, so the negation wraps the whole test. The test itself is an
  // ordinary Binary whose right side is a Null literal, not a unary node.
  EXPECT_EQ(analyze_text(a, "NOT n.x IS NULL"),
            "Unary { op: Not, expr: Binary { lhs: Property { expr: Variable(VarId(0)), property: "
            "\"x\" }, op: IsNull, rhs: Literal(Null) } }");
  // The `..` selects a Slice, and an end that is left out stays None. Without the dots, the same
  // brackets give an Index, as in the next check.
  EXPECT_EQ(analyze_text(a, "n[1..]"),
            "Slice { expr: Variable(VarId(0)), from: Some(Literal(Integer(1))), to: None }");
  EXPECT_EQ(analyze_text(a, "n[m]"), "Index { expr: Variable(VarId(0)), index: Variable(VarId(1)) }");
}

TEST(ExpressionAnalysis, UnknownNamesAndMapKeys) {
  Analyzer a;
  bind(a, "x");
  // Only lower-case `x` is bound, so this shows that variable names are matched with their case.
  EXPECT_EQ(error_of(a, "X"), "unknown variable `X`");
  EXPECT_EQ(error_of(a, "{a: 1, a: 2}"), "duplicate map key `a`");
  // The first entry's value fails before the repeated key is reported, so the order in which
  // entries are handled decides which of two errors the user sees.
  EXPECT_EQ(error_of(a, "{a: unknown, a: 2}"), "unknown variable `unknown`");
  EXPECT_EQ(analyze_text(a, "{a: 1, A: 2}"),
            "Map([(\"a\", Literal(Integer(1))), (\"A\", Literal(Integer(2)))])");
  // On success error_of returns "ok: " followed by the rendered tree, so one helper serves both
  // outcomes. `y` gets VarId(1) here, since the failed texts above took no ids.
  EXPECT_EQ(error_of(a, "[y IN x | y]"), "ok: ListComprehension { variable: VarId(1), list: "
                                         "Variable(VarId(0)), filter: None, map_expr: "
                                         "Some(Variable(VarId(1))) }");
  // A comprehension variable is not visible after the comprehension.
  EXPECT_EQ(error_of(a, "[y IN [1] | y] + [y]"), "unknown variable `y`");
  // The list of a comprehension is resolved in the enclosing scopes.
  EXPECT_EQ(error_of(a, "[z IN z | z]"), "unknown variable `z`");
  // The list resolves and `z` is bound, so the failure happens while the predicate's scope is
  // open. That makes it the case where an early return could leave a scope behind.
  EXPECT_EQ(error_of(a, "any(z IN [1] WHERE z > w)"), "unknown variable `w`");
  // The scope opened for the failed predicate was closed again.
  EXPECT_EQ(a.scopes().depth(), 1u);
  EXPECT_FALSE(a.scopes().resolve("z"));
}

// The outer `x` is VarId(0) and the comprehension's `x` is VarId(1). The filter and the map must
// use 1, while the `[x]` after the closing bracket must be back at 0.
TEST(ExpressionAnalysis, ComprehensionShadowsOuterVariable) {
  Analyzer a;
  const VarId outer = bind(a, "x");
  auto r = a.analyze_expr(parse_expr("[x IN [1, 2] WHERE x > 1 | x * 10] + [x]"));
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(debug_text(*r),
            "Binary { lhs: ListComprehension { variable: VarId(1), list: "
            "List([Literal(Integer(1)), Literal(Integer(2))]), filter: Some(Binary { lhs: "
            "Variable(VarId(1)), op: Gt, rhs: Literal(Integer(1)) }), map_expr: Some(Binary { lhs: "
            "Variable(VarId(1)), op: Mul, rhs: Literal(Integer(10)) }) }, op: Add, rhs: "
            "List([Variable(VarId(0))]) }");
  EXPECT_EQ(a.scopes().resolve("x"), outer);
}

// `l` holds id 0 and the three texts share one counter: the first reduce takes 1 and 2, the second
// 3 and 4. In the third, `w` takes 5 before `s` and `v` take 6 and 7.
TEST(ExpressionAnalysis, ReduceTakesTwoConsecutiveIdsAccumulatorFirst) {
  Analyzer a;
  bind(a, "l");
  EXPECT_EQ(analyze_text(a, "reduce(acc = 0, n IN [1, 2, 3] | acc + n)"),
            "Reduce { accumulator: VarId(1), init: Literal(Integer(0)), variable: VarId(2), list: "
            "List([Literal(Integer(1)), Literal(Integer(2)), Literal(Integer(3))]), expr: Binary { "
            "lhs: Variable(VarId(1)), op: Add, rhs: Variable(VarId(2)) } }");
  // Equal names: both ids are taken, the element variable wins inside.
  EXPECT_EQ(analyze_text(a, "reduce(a = 0, a IN l | a)"),
            "Reduce { accumulator: VarId(3), init: Literal(Integer(0)), variable: VarId(4), list: "
            "Variable(VarId(0)), expr: Variable(VarId(4)) }");
  // Ids taken inside init and list come before the accumulator's.
  EXPECT_EQ(analyze_text(a, "reduce(s = 0, v IN [w IN l | w] | s)"),
            "Reduce { accumulator: VarId(6), init: Literal(Integer(0)), variable: VarId(7), list: "
            "ListComprehension { variable: VarId(5), list: Variable(VarId(0)), filter: None, "
            "map_expr: Some(Variable(VarId(5))) }, expr: Variable(VarId(6)) }");
  // The counter is the next free id: one for `l`, two for each of the first two reduces and three
  // for the last text make 8. Closing a scope does not give ids back.
  EXPECT_EQ(a.var_id_counter(), 8u);
  EXPECT_FALSE(a.scopes().resolve("acc"));
  EXPECT_EQ(a.scopes().depth(), 1u);
}

// The set belongs to the analyzer, not to one expression, so it gathers names over all three
// calls. `$p` occurs twice but is held once, and parameters inside a comprehension or a map value
// count as well.
TEST(ExpressionAnalysis, ParametersAreRecordedOnceWherever) {
  Analyzer a;
  auto r = a.analyze_expr(parse_expr("$p + $p"));
  ASSERT_TRUE(r);
  EXPECT_EQ(debug_text(*r), "Binary { lhs: Parameter(\"p\"), op: Add, rhs: Parameter(\"p\") }");
  ASSERT_TRUE(a.analyze_expr(parse_expr("[x IN [1] | $inner]")));
  ASSERT_TRUE(a.analyze_expr(parse_expr("{k: $b}")));
  EXPECT_EQ(a.parameters(), (std::set<std::string>{"b", "inner", "p"}));
}

TEST(ExpressionAnalysis, CaseAndMapProjectionKeepTheirShape) {
  Analyzer a;
  bind(a, "n");
  bind(a, "m");
  // A missing ELSE stays None instead of becoming a Null literal, and a CASE without an operand
  // has no input. The rendered tree therefore still tells the written forms apart.
  EXPECT_EQ(analyze_text(a, "CASE WHEN true THEN 1 END"),
            "Case { input: None, alternatives: [(Literal(Bool(true)), Literal(Integer(1)))], "
            "else_expr: None }");
  EXPECT_EQ(analyze_text(a, "CASE 2 WHEN 1 THEN 'one' ELSE 'other' END"),
            "Case { input: Some(Literal(Integer(2))), alternatives: [(Literal(Integer(1)), "
            "Literal(String(\"one\")))], else_expr: Some(Literal(String(\"other\"))) }");
  // Repeated selectors are kept in the order written, so `.name` appears twice; the duplicate
  // check on map literal keys does not apply to them. The `k: m.x` entry becomes a Literal
  // selector holding a full expression.
  EXPECT_EQ(analyze_text(a, "n {.name, .name, .*, k: m.x}"),
            "MapProjection { base: Variable(VarId(0)), selectors: [Property(\"name\"), "
            "Property(\"name\"), AllProperties, Literal(\"k\", Property { expr: "
            "Variable(VarId(1)), property: \"x\" })] }");
}

TEST(ExpressionAnalysis, CollectVars) {
  Analyzer a;
  const VarId n = bind(a, "n");
  const VarId m = bind(a, "m");
  const VarId xs = bind(a, "xs");
  // The lambda returns a value, so it uses EXPECT_TRUE: ASSERT_TRUE returns without one and would
  // not compile here. After a failed analysis it hands back an empty set.
  auto vars_of = [&](const char* text) {
    auto r = a.analyze_expr(parse_expr(text));
    EXPECT_TRUE(r) << text;
    std::set<VarId> out;
    if (r) r->collect_vars(out);
    return out;
  };
  EXPECT_TRUE(vars_of("1").empty());
  EXPECT_TRUE(vars_of("$p").empty());
  // The variable a comprehension introduces is collected too, not just the outer ones. `n`, `m`
  // and `xs` hold 0 to 2, so `x` is VarId(3), and the reduce further down takes 4 and 5.
  EXPECT_EQ(vars_of("[x IN xs WHERE x > 0 | x * 2]"), (std::set<VarId>{xs, VarId(3)}));
  EXPECT_EQ(vars_of("n {.name, .*, k: m.x}"), (std::set<VarId>{n, m}));
  EXPECT_EQ(vars_of("reduce(s = 0, x IN xs | s + x)"), (std::set<VarId>{xs, VarId(4), VarId(5)}));
  EXPECT_EQ(vars_of("CASE n WHEN m THEN 1 ELSE xs END"), (std::set<VarId>{n, m, xs}));
  // Adds to what the set holds, removes nothing; twice is as once.
  auto r = a.analyze_expr(parse_expr("n.a + m[0]"));
  ASSERT_TRUE(r);
  // No text here produces id 40, so finding it in the result proves that collect_vars adds to the
  // caller's set without clearing it.
  std::set<VarId> out{VarId(40)};
  r->collect_vars(out);
  r->collect_vars(out);
  EXPECT_EQ(out, (std::set<VarId>{n, m, VarId(40)}));
}

TEST(ExpressionAnalysis, SubqueryVariablesStayInsideTheSubquery) {
  if (!testing::pattern_analysis_available()) GTEST_SKIP() << "pattern analysis not in this build";
  Analyzer a;
  const VarId n = bind(a, "n");
  auto r = a.analyze_expr(parse_expr("EXISTS { (n)-->(m) }"));
  ASSERT_TRUE(r) << r.error().display();
  const auto* exists = r->get_if<ResolvedExpr::ExistsSubquery>();
  ASSERT_NE(exists, nullptr);
  // `reads` covers the subquery's own variables as well as outer ones: `n` is VarId(0) and `m` is
  // VarId(1). The bare arrow contributes nothing.
  EXPECT_EQ(exists->reads, (std::vector<VarId>{n, VarId(1)}));
  // `m` is local to the subquery: no clause binds it in the rows.
  EXPECT_FALSE(a.scopes().resolve("m"));
  EXPECT_EQ(error_of(a, "EXISTS { (n)-->(m) } AND m.x = 1"), "unknown variable `m`");
  // Inside the subquery the WHERE sees it.
  EXPECT_EQ(error_of(a, "EXISTS { (n)-->(q) WHERE q.x = 1 }").substr(0, 3), "ok:");
  // The same for pattern comprehensions.
  EXPECT_EQ(error_of(a, "size([(n)-->(k) | k.x]) + k.y"), "unknown variable `k`");
  EXPECT_EQ(a.scopes().depth(), 1u);
}

// The first subquery found by walking down the first argument of calls,
// the map of list comprehensions and the condition of subqueries.
const ResolvedExpr* first_subquery(const ResolvedExpr& e) {
  // The result points into `e`, so the caller has to keep the tree alive while using it.
  if (e.get_if<ResolvedExpr::ExistsSubquery>() || e.get_if<ResolvedExpr::PatternComprehension>()) {
    return &e;
  }
  if (const auto* f = e.get_if<ResolvedExpr::Function>()) {
    return f->args.empty() ? nullptr : first_subquery(f->args.front());
  }
  if (const auto* c = e.get_if<ResolvedExpr::ListComprehension>()) {
    return c->map_expr ? first_subquery(*c->map_expr) : nullptr;
  }
  // Of a binary operation only the left operand is searched. A subquery standing only on the right
  // gives nullptr, so texts for this helper must be written with that in mind.
  if (const auto* b = e.get_if<ResolvedExpr::Binary>()) return first_subquery(*b->lhs);
  return nullptr;
}

// An empty optional means that analysis failed or that no subquery was found. It equals neither
// true nor false, so a text that yields no verdict cannot pass as an expected false.
std::optional<bool> row_independent(Analyzer& a, std::string_view text) {
  auto r = a.analyze_expr(parse_expr(text));
  if (!r) {
    ADD_FAILURE() << text << ": " << r.error().display();
    return std::nullopt;
  }
  const ResolvedExpr* sub = first_subquery(*r);
  if (sub == nullptr) return std::nullopt;
  if (const auto* e = sub->get_if<ResolvedExpr::ExistsSubquery>()) return e->row_independent;
  // No null check is needed: first_subquery returns only the two subquery kinds or nullptr, and
  // both other outcomes were handled above.
  return sub->get_if<ResolvedExpr::PatternComprehension>()->row_independent;
}

// A subquery is row-independent when every variable it reads is one it binds
// itself: outer variables read anywhere inside (pattern, property maps,
// condition, collected expression, nested subqueries, comprehension
// variables around it) make it depend on the row; parameters, constants
// and the statement's clock do not; a call that draws a new value per call
// does.
TEST(ExpressionAnalysis, SubqueriesThatReadNoOuterVariableAreRowIndependent) {
  if (!testing::pattern_analysis_available()) GTEST_SKIP() << "pattern analysis not in this build";
  Analyzer a;
  bind(a, "n");
  bind(a, "xs");
  // The verdict is about the outermost subquery found. In `[(v:B) | [(v)-->(w) | w.k]]` the inner
  // one reads `v`, but the outer one binds it, so the answer is true; a list.shuffle call two
  // levels down still makes the outer one false.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"EXISTS { MATCH (v)-[]->(:C) }", true},
      {"EXISTS { MATCH (v:C)<-[]-() }", true},
      {"EXISTS { (v)-[r:R {w: $w}]->(c:C {k: 1 + 2}) WHERE v.x = c.y }", true},
      {"EXISTS { (v)-[*1..3]->(w) WHERE size([(w)-->(z) | z]) > 1 }", true},
      {"EXISTS { (v) WHERE v.t < timestamp() }", true},
      {"EXISTS { (v)-->(w), (w)-->(z) }", true},
      {"COUNT { MATCH (v)-->(:C) }", true},
      {"COUNT { MATCH (v)-->(c:C) WHERE c.k > $k }", true},
      {"[(v)-->(c:C) | c.k]", true},
      {"[(v)-->(c:C) WHERE c.k > 1 | [v, c]]", true},
      {"[(v:B) | [(v)-->(w) | w.k]]", true},
      {"size([(v)-->(:C) | 1])", true},
      {"EXISTS { (n)-->(v) }", false},
      {"EXISTS { (v)-->(n) }", false},
      {"EXISTS { (v)-->(w) WHERE w.x = n.x }", false},
      {"EXISTS { (v {x: n.x}) }", false},
      {"EXISTS { (v)-[r {w: size(xs)}]->() }", false},
      {"EXISTS { (v) WHERE EXISTS { (v)-->(n) } }", false},
      {"EXISTS { (v) WHERE size([(v)-->(w) WHERE w = n | w]) > 0 }", false},
      {"COUNT { MATCH (v)-->(c:C) WHERE c.k IN xs }", false},
      {"[(v)-->(c:C) | n]", false},
      {"[(v)-->(c:C) WHERE c = n | 1]", false},
      {"[x IN xs | EXISTS { (v) WHERE v.k = x }]", false},
      {"[x IN xs | EXISTS { (v) WHERE v.k = 1 }]", true},
      {"[(v) | rand()]", false},
      {"EXISTS { (v) WHERE v.k < rand() }", false},
      {"[(v) | randomUUID()]", false},
      {"[(v) | [(w) | list.shuffle([w])]]", false},
      {"[(v) | abs(-1)]", true},
  };
  // All texts share one analyzer and reuse names such as `v`. This works only because those names
  // vanish with their subquery; a leftover `v` would count as an outer variable in the next text.
  for (const auto& [text, want] : cases) {
    EXPECT_EQ(row_independent(a, text), std::optional<bool>(want)) << text;
  }
  // A nested subquery is judged against its own surroundings: inside an
  // outer subquery, the outer subquery's variables are outer variables.
  auto r = a.analyze_expr(parse_expr("EXISTS { (v) WHERE EXISTS { (v)-->(w) } AND EXISTS { (q)-->(w) } }"));
  ASSERT_TRUE(r) << r.error().display();
  const auto& outer = *r->get_if<ResolvedExpr::ExistsSubquery>();
  EXPECT_TRUE(outer.row_independent);
  const auto& both = *outer.where_->get_if<ResolvedExpr::Binary>();
  // The left EXISTS reads `v`, which the outer pattern binds, so it depends on its surroundings.
  // The right one binds both `q` and its own `w`, as the left one's `w` is not visible there.
  EXPECT_FALSE(both.lhs->get_if<ResolvedExpr::ExistsSubquery>()->row_independent);
  EXPECT_TRUE(both.rhs->get_if<ResolvedExpr::ExistsSubquery>()->row_independent);
}

}  // namespace
}  // namespace zelk::analyzer
