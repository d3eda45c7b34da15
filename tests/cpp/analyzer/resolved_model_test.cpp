/*
 * Builds resolved expressions, patterns and clauses by hand, without parsing or analyzing any
 * text, and pins down how they render, copy, report their variables and get released. Ids are
 * picked by the tests, so they need not be consecutive. The rendered text also serves as the
 * measure of equality: a copy is right when its text matches. A subquery node built this way
 * starts with whatever `reads` it is given, and fill_subquery_reads has to run once the node is
 * complete.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "analyzer/analyzer.hpp"
#include "analyzer/resolved/debug_text.hpp"
#include "small_stack.hpp"

namespace zelk::analyzer {
namespace {

ResolvedExpr var(std::uint32_t id) { return ResolvedExpr::Variable{VarId(id)}; }

ResolvedNode node(std::uint32_t id) { return ResolvedNode{VarId(id), {}, std::nullopt}; }

TEST(ResolvedModel, VarIdForms) {
  EXPECT_EQ(to_string(VarId(7)), "7");
  EXPECT_EQ(debug_text(VarId(7)), "VarId(7)");
  // Ids compare as numbers; compared as text, "10" would come before "2". Sets of ids and the
  // expected `reads` lists rely on this order.
  EXPECT_LT(VarId(2), VarId(10));
  EXPECT_EQ(VarId(3), VarId(3));
}

TEST(ResolvedModel, LiteralRendering) {
  struct Case {
    ResolvedExpr expr;
    const char* text;
  };
  const Case cases[] = {
      {literal_float(1), "Literal(Float(1.0))"},
      {literal_float(0.0001), "Literal(Float(0.0001))"},
      {literal_float(0.00001), "Literal(Float(1e-5))"},
      {literal_float(1e16), "Literal(Float(1e16))"},
      {literal_float(-0.0), "Literal(Float(-0.0))"},
      {literal_float(0.0), "Literal(Float(0.0))"},
      {literal_float(0.5), "Literal(Float(0.5))"},
      {literal_float(1.5e-7), "Literal(Float(1.5e-7))"},
      {literal_float(9999999999999998.0), "Literal(Float(9999999999999998.0))"},
      {literal_float(std::numeric_limits<double>::quiet_NaN()), "Literal(Float(NaN))"},
      {literal_float(-std::numeric_limits<double>::infinity()), "Literal(Float(-inf))"},
      {literal_integer(1), "Literal(Integer(1))"},
      {literal_integer(std::numeric_limits<std::int64_t>::min()),
       "Literal(Integer(-9223372036854775808))"},
      {literal_string("a\"b\\c\n\t\r\x01" "\xC3\xA9"), "Literal(String(\"a\\\"b\\\\c\\n\\t\\r\\u{1}\xC3\xA9\"))"},
      {literal_type_name("INTEGER"), "Literal(TypeName(\"INTEGER\"))"},
      {literal_bool(false), "Literal(Bool(false))"},
      {literal_null(), "Literal(Null)"},
      {ResolvedExpr::Parameter{"p"}, "Parameter(\"p\")"},
  };
  for (const Case& c : cases) EXPECT_EQ(debug_text(c.expr), c.text);
  // Integer 1 and Float 1.0 differ; all NaNs render alike.
  EXPECT_NE(debug_text(literal_integer(1)), debug_text(literal_float(1)));
  // The two NaNs ask for different signs and payloads, neither of which may reach the text.
  EXPECT_EQ(debug_text(literal_float(std::nan("1"))), debug_text(literal_float(-std::nan("2"))));
}

// The pattern is node 0, a bare arrow to the right, then node 1, with no condition. The copy test
// uses it too, as a subquery nested inside a list.
ResolvedExpr exists_example() {
  ResolvedPattern pattern;
  pattern.parts.push_back(ResolvedPatternPart{
      std::nullopt,
      ResolvedPatternElement::NodeChain{
          node(0), {ResolvedChain{ResolvedRel{std::nullopt, {}, Direction::Right, std::nullopt,
                                              std::nullopt},
                                  node(1)}}}});
  ResolvedExpr e = ResolvedExpr::ExistsSubquery{std::move(pattern), nullptr, {}};
  // The node was built with an empty `reads`. This call derives [0, 1] from the pattern, so it has
  // to come after the pattern has been moved in.
  fill_subquery_reads(e);
  return e;
}

// A null condition pointer renders as None, like an empty optional. The text shows `reads` but not
// row_independent, so that flag has to be checked on the node itself.
TEST(ResolvedModel, ExistsExampleRendersExactly) {
  EXPECT_EQ(debug_text(exists_example()),
            "ExistsSubquery { pattern: ResolvedPattern { parts: [ResolvedPatternPart { binding: "
            "None, element: NodeChain { head: ResolvedNode { var: Some(VarId(0)), labels: [], "
            "properties: None }, chain: [ResolvedChain { rel: ResolvedRel { var: None, types: [], "
            "direction: Right, range: None, properties: None }, node: ResolvedNode { var: "
            "Some(VarId(1)), labels: [], properties: None } }] } }] }, where_: None, reads: "
            "[VarId(0), VarId(1)] }");
}

TEST(ResolvedModel, PatternRenderingAndVariables) {
  // The range starts at 1 and has no upper end; {12, 16} is its source span, not a bound. Variable
  // 9 sits only inside the property map, to show later that collecting reaches into properties.
  ResolvedRel rel{VarId(3), {"KNOWS", "LIKES"}, Direction::Left,
                  RangeLiteral{1, std::nullopt, {12, 16}},
                  ResolvedExpr::Map{{{"since", var(9)}}}};
  ResolvedPattern pattern;
  pattern.parts.push_back(ResolvedPatternPart{
      VarId(2), ResolvedPatternElement::ShortestPath{
                    true, ResolvedNode{VarId(4), {{"A", "B"}, {"C"}}, std::nullopt},
                    {ResolvedChain{rel, node(5)}}}});
  pattern.parts.push_back(ResolvedPatternPart{
      std::nullopt, ResolvedPatternElement::Node{VarId(6), {}, ResolvedExpr::Parameter{"props"}}});
  EXPECT_EQ(debug_text(pattern.parts[0].element),
            "ShortestPath { all: true, head: ResolvedNode { var: Some(VarId(4)), labels: [[\"A\", "
            "\"B\"], [\"C\"]], properties: None }, chain: [ResolvedChain { rel: ResolvedRel { var: "
            "Some(VarId(3)), types: [\"KNOWS\", \"LIKES\"], direction: Left, range: "
            "Some(RangeLiteral { start: Some(1), end: None, span: Span { start: 12, end: 16 } }), "
            "properties: Some(Map([(\"since\", Variable(VarId(9)))])) }, node: ResolvedNode { var: "
            "Some(VarId(5)), labels: [], properties: None } }] }");
  EXPECT_EQ(debug_text(pattern.parts[1]),
            "ResolvedPatternPart { binding: None, element: Node { var: Some(VarId(6)), labels: [], "
            "properties: Some(Parameter(\"props\")) } }");
  // Each id comes from a different place: 2 is the path binding, 3 the relationship, 4 and 5 the
  // nodes of the chain, 6 the node of the second part and 9 the relationship's property map. A
  // missing id therefore points to the place that was skipped.
  std::set<VarId> vars;
  pattern.collect_vars(vars);
  EXPECT_EQ(vars, (std::set<VarId>{VarId(2), VarId(3), VarId(4), VarId(5), VarId(6), VarId(9)}));

  // A subquery adds its pattern's variables, anonymous ones included; a
  // relationship without brackets adds none.
  ResolvedExpr comprehension =
      ResolvedExpr::PatternComprehension{pattern, ResolvedExpr(var(20)), var(21), {VarId(99)}};
  // The comprehension starts with a made-up `reads` of 99. That id is absent afterwards, so the
  // call replaces the list instead of adding to it; 20 and 21 come from the two expressions beside
  // the pattern.
  fill_subquery_reads(comprehension);
  EXPECT_EQ(comprehension.get_if<ResolvedExpr::PatternComprehension>()->reads,
            (std::vector<VarId>{VarId(2), VarId(3), VarId(4), VarId(5), VarId(6), VarId(9),
                                VarId(20), VarId(21)}));
  ResolvedExpr plain = var(1);
  // An expression that is not a subquery has no `reads` to fill and must come through the call
  // unchanged.
  fill_subquery_reads(plain);
  EXPECT_EQ(debug_text(plain), "Variable(VarId(1))");
}

TEST(ResolvedModel, ClauseRendering) {
  // The column name is held through a shared pointer, yet it must render as the quoted string
  // itself.
  ResolvedProjection item{var(0), VarId(1), std::make_shared<const std::string>("n"), false, {7, 8}};
  ResolvedReturn ret;
  ret.items.push_back(item);
  ret.order.push_back(ResolvedSortItem{var(1), SortDirection::Desc});
  ret.limit = literal_integer(3);
  // `skip` was never set and shows as None, whereas the limit is wrapped in Some. Sort items keep
  // their direction next to their expression.
  EXPECT_EQ(debug_text(ResolvedClause(ret)),
            "Return(ResolvedReturn { distinct: false, items: [ResolvedProjection { expr: "
            "Variable(VarId(0)), output: VarId(1), name: \"n\", explicit_alias: false, span: Span { "
            "start: 7, end: 8 } }], lifted_aggregates: [], include_existing: false, order: "
            "[ResolvedSortItem { expr: Variable(VarId(1)), direction: Desc }], skip: None, limit: "
            "Some(Literal(Integer(3))) })");
  // The body is itself a list of clauses, so rendering has to go from clause to clause and not
  // only from clause to expression. The CALL subquery below checks the same for its own clause
  // list.
  ResolvedForeach foreach{VarId(2), ResolvedExpr::List{{literal_integer(1)}}, {}};
  foreach.body.push_back(ResolvedSet{{ResolvedSetItem::SetLabels{VarId(0), {"A", "B"}},
                                      ResolvedSetItem::MutateVariable{VarId(0), var(2)}}});
  foreach.body.push_back(ResolvedRemove{{ResolvedRemoveItem::Labels{VarId(0), {"C"}},
                                         ResolvedRemoveItem::Property{
                                             ResolvedExpr::Property{var(0), "x"}}}});
  EXPECT_EQ(debug_text(ResolvedClause(foreach)),
            "Foreach(ResolvedForeach { variable: VarId(2), list: List([Literal(Integer(1))]), body: "
            "[Set(ResolvedSet { items: [SetLabels { variable: VarId(0), labels: [\"A\", \"B\"] }, "
            "MutateVariable { variable: VarId(0), value: Variable(VarId(2)) }] }), "
            "Remove(ResolvedRemove { items: [Labels { variable: VarId(0), labels: [\"C\"] }, "
            "Property { expr: Property { expr: Variable(VarId(0)), property: \"x\" } }] })] })");
  ResolvedCallSubquery call{{ResolvedClause(ResolvedUnwind{var(0), VarId(5)})}, {VarId(5)}};
  EXPECT_EQ(debug_text(ResolvedClause(call)),
            "CallSubquery(ResolvedCallSubquery { clauses: [Unwind(ResolvedUnwind { expr: "
            "Variable(VarId(0)), alias: VarId(5) })], return_vars: [VarId(5)] })");
}

TEST(ResolvedModel, CopiesAreDeepButShareTheColumnName) {
  ResolvedExpr original = ResolvedExpr::Binary{var(0), BinaryOp::Add,
                                               ResolvedExpr::List{{literal_integer(1), exists_example()}}};
  ResolvedExpr copy = original;
  const std::string before = debug_text(original);
  EXPECT_EQ(debug_text(copy), before);
  // The edits hit the copy at two depths: a direct child is replaced and a list below the right
  // operand is emptied. If the copy shared nodes at either level, the original's text would
  // change.
  copy.get_if<ResolvedExpr::Binary>()->lhs = var(9);
  copy.get_if<ResolvedExpr::Binary>()->rhs->get_if<ResolvedExpr::List>()->items.clear();
  EXPECT_EQ(debug_text(original), before);

  ResolvedProjection item{original, VarId(1), std::make_shared<const std::string>("c"), true, {}};
  ResolvedClause clause = ResolvedWith{false, {item}, {}, false, {}, std::nullopt, std::nullopt,
                                       literal_bool(true)};
  ResolvedClause clause_copy = clause;
  const auto& a = clause.get_if<ResolvedWith>()->items[0];
  const auto& b = clause_copy.get_if<ResolvedWith>()->items[0];
  // Both copies point to the same string object. Sharing it is harmless because the string is
  // const, so neither copy can change the name under the other.
  EXPECT_EQ(a.name.get(), b.name.get());
  EXPECT_NE(&a.expr, &b.expr);
  EXPECT_EQ(debug_text(clause_copy), debug_text(clause));

  // Self-assignment and assignment from a child are safe.
  const ResolvedExpr& same = copy;  // through a reference: compilers flag a literal x = x
  copy = same;
  EXPECT_EQ(debug_text(copy), debug_text(copy));
  ResolvedExpr nested = ResolvedExpr::Unary{UnaryOp::Neg, ResolvedExpr::Unary{UnaryOp::Not, var(4)}};
  // The source lives inside the target. The assignment must take the child's content out before it
  // releases the old tree, or it would read freed memory. Here the Neg layer goes and the Not
  // layer remains.
  nested = std::move(*nested.get_if<ResolvedExpr::Unary>()->expr);
  EXPECT_EQ(debug_text(nested), "Unary { op: Not, expr: Variable(VarId(4)) }");
}

// A chain of `depth` additions, built bottom up: ((v0 + 1) + 1) + ...
ResolvedExpr deep_chain(std::size_t depth) {
  ResolvedExpr e = var(0);
  for (std::size_t i = 0; i < depth; ++i) {
    // Moving `e` into the new node keeps each step at constant cost. Copying it would repeat the
    // whole chain at every level, which is out of reach at a million levels. A depth of 0 returns
    // the bare variable.
    e = ResolvedExpr::Binary{std::move(e), BinaryOp::Add, literal_integer(1)};
  }
  return e;
}

TEST(ResolvedModel, DeepTreesNeedNoDeepRecursion) {
  // A million levels on a 256 KiB stack: copy, render, collect_vars and
  // release all walk with explicit stacks.
  bool done = false;
  // 256 KiB is 262,144 bytes, about a quarter of a byte for each of the million levels. Even the
  // smallest recursive call per level would overflow the stack, so any recursive walk shows up
  // here.
  testing::run_on_small_stack(256 * 1024, [&] {
    constexpr std::size_t kDepth = 1'000'000;
    ResolvedExpr chain = deep_chain(kDepth);
    // Nest through subquery patterns and clauses as well.
    ResolvedPattern pattern;
    pattern.parts.push_back(ResolvedPatternPart{
        std::nullopt, ResolvedPatternElement::Node{VarId(1), {}, std::move(chain)}});
    ResolvedExpr exists = ResolvedExpr::ExistsSubquery{std::move(pattern), nullptr, {}};
    // `exists` is copied here, not moved, because it is rendered and searched again below. This is
    // already the first copy of the million-level chain.
    ResolvedClause clause = ResolvedUnwind{exists, VarId(2)};
    for (int i = 0; i < 100000; ++i) {
      ResolvedForeach outer{VarId(3), literal_null(), {}};
      // Each round moves the clause built so far into a new Foreach and makes that the current
      // clause, which gives 100,000 nested clauses around the deep expression without copying it
      // again.
      outer.body.push_back(std::move(clause));
      clause = std::move(outer);
    }
    ResolvedClause copy = clause;
    const std::string text = debug_text(exists);
    // Comparing sizes keeps a failure message down to two numbers; the texts themselves run to
    // many millions of characters.
    EXPECT_EQ(text.size(), debug_text(ResolvedExpr(exists)).size());
    EXPECT_EQ(text.rfind("}", text.size() - 1), text.size() - 1);
    std::set<VarId> vars;
    exists.collect_vars(vars);
    // Id 0 is the variable at the very bottom of the chain, so finding it proves that the walk
    // went all the way down. Id 1 is the pattern's node.
    EXPECT_EQ(vars, (std::set<VarId>{VarId(0), VarId(1)}));
    fill_subquery_reads(exists);
    EXPECT_EQ(exists.get_if<ResolvedExpr::ExistsSubquery>()->reads,
              (std::vector<VarId>{VarId(0), VarId(1)}));
    EXPECT_GT(debug_text(copy).size(), 100000u);
    // The flag is set as the last statement, so it shows that every step above was reached. The
    // deep trees are released only after it, when the lambda's locals go out of scope, still on
    // the small stack.
    done = true;
  });
  EXPECT_TRUE(done);
}

}  // namespace
}  // namespace zelk::analyzer
