// Expression lowering: postfix chains, map projections, casts and their
// target types, CASE, EXISTS and COUNT subqueries, label predicates.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lower_expr_support.hpp"

namespace zelk::parser::testing {
namespace {

// Checks how parsed expressions become syntax trees: most tables compare a short rendering of the
// lowered tree, and separate checks look at the spans of single nodes. Text goes through lowered
// or lower_text, which parse first; the last test skips the parser and feeds hand-built parse
// trees to lower_expression to reach its error branches. Tests that hand patterns or labels on to
// the pattern lowering first ask pattern_lowering_available and skip themselves if it is absent.
struct Case {
  const char* text;
  const char* expected;
};

TEST(LowerExprForms, PostfixChains) {
  // Operators apply from left to right, each wrapping the result so far: "a.b[0].c" becomes the
  // property b of a, then index 0 of that, then property c on the outside. A "_" in a Slice is a
  // bound that was not written, which differs from a bound of null.
  const std::vector<Case> cases = {
      {"n.name", "Prop(n, name)"},
      {"n.`first name`", "Prop(n, first name)"},
      {"n.match", "Prop(n, match)"},
      {"n. RETURN", "Prop(n, RETURN)"},
      {"x[0]", "Index(x, 0)"},
      {"x[-1]", "Index(x, -1)"},
      {"x[1..3]", "Slice(x, 1, 3)"},
      {"x[..3]", "Slice(x, _, 3)"},
      {"x[1..]", "Slice(x, 1, _)"},
      {"x[..]", "Slice(x, _, _)"},
      {"a[0][1]", "Index(Index(a, 0), 1)"},
      {"a.b[0].c", "Prop(Index(Prop(a, b), 0), c)"},
      {"n{.name, .*, total: n.a + 1}", "Proj(n, {.name, .*, total: Add(Prop(n, a), 1)})"},
      {"n{}", "Proj(n, {})"},
      {"n{ . `a b`, match: 1}", "Proj(n, {.a b, match: 1})"},
      {"f(x).y::STRING", "Cast(Prop(f(x), y), STRING)"},
      {"[1, 2][0]", "Index([1, 2], 0)"},
  };
  for (const Case& c : cases) EXPECT_EQ(lowered(c.text), c.expected) << c.text;

  // Each record spans from the atom to the end of its own operator.
  auto chain = lower_text("a.b.c");
  ASSERT_TRUE(chain);
  EXPECT_EQ(chain->span(), (Span{0, 5}));
  // The outer record for ".c" covers 0..5, while the one inside it, "a.b", ends at 3 where its own
  // operator ends.
  EXPECT_EQ(std::get<ast::Expr::Property>(chain->node).expr->span(), (Span{0, 3}));
  // The closing bracket is at offset 11, so the span ends at 12 and the trailing blank stays
  // outside it.
  EXPECT_EQ(lower_text("x [ 1 .. 2 ] ")->span(), (Span{0, 12}));
  EXPECT_EQ(lower_text("x::INTEGER")->span(), (Span{0, 10}));
}

TEST(LowerExprForms, CastsAndTypes) {
  // Type names are upper-cased in ASCII only, so `décimal` keeps its é. Spellings are then
  // unified: ZONED TIME becomes TIME, and in a vector INT8 becomes INTEGER8 and FLOAT becomes
  // FLOAT64. The dimension is read as decimal digits, so 010 is ten, not eight. 5000 is a number
  // outside 1..=4096, while 0x10 and 4294967296 (2 to the power 32) get the other message. In a
  // list, the error spans the inner vector type, 15..30, not the list starting at 10.
  const std::vector<Case> cases = {
      {"x::INTEGER", "Cast(x, INTEGER)"},
      {"CAST(x AS INTEGER)", "Cast(x, INTEGER)"},
      {"(x AS INTEGER)", "Cast(x, INTEGER)"},
      {"TRY_CAST(x AS INTEGER)", "TryCast(x, INTEGER)"},
      {"try_cast(x as integer)", "TryCast(x, INTEGER)"},
      {"x::string", "Cast(x, STRING)"},
      {"x::String", "Cast(x, STRING)"},
      {"x::Foo", "Cast(x, FOO)"},
      {"x::`décimal`", "Cast(x, DéCIMAL)"},
      {"x::local datetime", "Cast(x, LOCAL_DATETIME)"},
      {"x::Local \n Time", "Cast(x, LOCAL_TIME)"},
      {"x::zoned time", "Cast(x, TIME)"},
      {"x::ZONED DATETIME", "Cast(x, DATETIME)"},
      {"x::LIST<LIST<INTEGER>>", "Cast(x, LIST<LIST<INTEGER>>)"},
      {"x::VECTOR<INT8>(3)", "Cast(x, VECTOR<INTEGER8>(3))"},
      {"x::VECTOR<FLOAT>(4096)", "Cast(x, VECTOR<FLOAT64>(4096))"},
      {"x::VECTOR<FLOAT>(010)", "Cast(x, VECTOR<FLOAT64>(10))"},
      {"x::VECTOR<FLOAT32>(1)", "Cast(x, VECTOR<FLOAT32>(1))"},
      {"x::VECTOR<INTEGER64>(2)", "Cast(x, VECTOR<INTEGER>(2))"},
      {"x::VECTOR<INT>(2)", "Cast(x, VECTOR<INTEGER>(2))"},
      {"x::VECTOR<INT32>(2)", "Cast(x, VECTOR<INTEGER32>(2))"},
      {"x::VECTOR<INTEGER16>(2)", "Cast(x, VECTOR<INTEGER16>(2))"},
      {"x::VECTOR<integer8>(2)", "Cast(x, VECTOR<INTEGER8>(2))"},
      {"CAST(x AS LIST<VECTOR<FLOAT64>(2)>)", "Cast(x, LIST<VECTOR<FLOAT64>(2)>)"},
      // The dimension errors, spanning the type expression.
      {"x::VECTOR<FLOAT>(4097)", "error: VECTOR dimension must be in 1..=4096 @3..22"},
      {"x::VECTOR<INT8>(0)", "error: VECTOR dimension must be in 1..=4096 @3..18"},
      {"x::VECTOR<INT8>(5000)", "error: VECTOR dimension must be in 1..=4096 @3..21"},
      {"x::VECTOR<INT8>(0x10)", "error: VECTOR dimension must be a positive integer @3..21"},
      {"x::VECTOR<INT8>(4294967296)", "error: VECTOR dimension must be a positive integer @3..27"},
      {"CAST(x AS LIST<VECTOR<INT8>(0)>)", "error: VECTOR dimension must be in 1..=4096 @15..30"},
  };
  for (const Case& c : cases) EXPECT_EQ(lowered(c.text), c.expected) << c.text;

  auto cast = lower_text("TRY_CAST(x AS LIST<INTEGER>)");
  ASSERT_TRUE(cast);
  // The full debug text is compared because the short rendering carries no spans. The target runs
  // from LIST at 14 through its closing bracket at 27, its inner type covers 19..26, and the cast
  // ends at 28 with its parenthesis. The flag try_cast is what marks the TRY_CAST form.
  EXPECT_EQ(ast::debug_text(*cast),
            "TypeCast { expr: Variable(Variable { name: \"x\", span: Span { start: 9, end: 10 } }), target: List { "
            "inner: Named { name: \"INTEGER\", span: Span { start: 19, end: 26 } }, span: Span { start: 14, end: 27 "
            "} }, try_cast: true, span: Span { start: 0, end: 28 } }");
}

TEST(LowerExprForms, CaseExpressions) {
  // The part before the first semicolon is the input of a simple CASE, or "_" for the generic
  // form. A missing ELSE stays absent in the tree and is not filled in with null. In the nested
  // row the first END closes the inner CASE, which then serves as the input of the outer one.
  const std::vector<Case> cases = {
      {"CASE x WHEN 1 THEN 'a' WHEN 2 THEN 'b' END", "Case(x; 1 => 'a'; 2 => 'b'; else _)"},
      {"CASE WHEN x > 1 THEN 'a' ELSE 'b' END", "Case(_; Gt(x, 1) => 'a'; else 'b')"},
      {"CASE WHEN a THEN 1 END", "Case(_; a => 1; else _)"},
      {"case x when 1 then 2 else 3 end", "Case(x; 1 => 2; else 3)"},
      {"CASE CASE a WHEN 1 THEN 2 END WHEN 2 THEN 3 END", "Case(Case(a; 1 => 2; else _); 2 => 3; else _)"},
  };
  for (const Case& c : cases) EXPECT_EQ(lowered(c.text), c.expected) << c.text;
  // The span includes END, whose last letter is at offset 21.
  EXPECT_EQ(lower_text("CASE WHEN a THEN 1 END")->span(), (Span{0, 22}));
}

TEST(LowerExprForms, LabelPredicatesFoldOrWithinAndAcrossGroups) {
  // The variable gets a span different from the predicate's, so the checks below can tell which of
  // the two each node took.
  const ast::Variable n{"n", Span{0, 1}};
  const Span span{0, 9};
  // Calls label_predicate_expr directly, without any text, and turns either outcome into a string
  // so that results and errors can be compared alike.
  auto render = [&](const ast::LabelGroups& groups) {
    auto e = label_predicate_expr(n, groups, span);
    return e ? sexpr(*e) : error_of_lowering(e);
  };
  // The outer list holds groups joined by And, the inner lists hold alternatives joined by Or; a
  // lone label needs neither.
  EXPECT_EQ(render({{"Person"}}), "node.has_label(n, 'Person')");
  EXPECT_EQ(render({{"A"}, {"B"}}), "And(node.has_label(n, 'A'), node.has_label(n, 'B'))");
  EXPECT_EQ(render({{"A", "B"}}), "Or(node.has_label(n, 'A'), node.has_label(n, 'B'))");
  EXPECT_EQ(render({{"A", "B"}, {"C"}}),
            "And(Or(node.has_label(n, 'A'), node.has_label(n, 'B')), node.has_label(n, 'C'))");
  // Both folds lean left. The first group becomes Or(Or(a, b), c), then And joins it with d, and a
  // second And joins that result with e.
  EXPECT_EQ(render({{"a", "b", "c"}, {"d"}, {"e"}}),
            "And(And(Or(Or(node.has_label(n, 'a'), node.has_label(n, 'b')), node.has_label(n, 'c')), "
            "node.has_label(n, 'd')), node.has_label(n, 'e'))");
  // With no groups there is nothing to fold, and the result is an error rather than a predicate
  // that holds for all nodes.
  EXPECT_EQ(render({}), "expected label @0..9");
  // One empty group is enough to refuse the whole predicate, even after a valid one.
  EXPECT_EQ(render({{"A"}, {}}), "expected label @0..9");

  // Every record carries the predicate's span but the variable its own.
  auto e = label_predicate_expr(n, {{"A", "B"}}, span);
  ASSERT_TRUE(e);
  const auto& either = std::get<ast::Expr::Binary>(e->node);
  EXPECT_EQ(either.span, span);
  const auto& call = std::get<ast::Expr::FunctionCall>(either.lhs->node);
  EXPECT_EQ(call.span, span);
  EXPECT_FALSE(call.distinct);
  // The first argument is the variable and keeps 0..1, where it was written.
  EXPECT_EQ(call.args[0].span(), (Span{0, 1}));
  // The label argument is a string made by the lowering, so it takes the span of the predicate.
  EXPECT_EQ(call.args[1].span(), span);
}

// Whether the pattern lowering, which subqueries, pattern comprehensions
// and label predicates hand their patterns and labels to, is in this build.
bool pattern_lowering_available() {
  // Lowers the smallest pattern, "(a)", as a probe.
  auto m = parse_rule(Rule::pattern_element, "(a)");
  if (!m) return false;
  auto element = lower_pattern_element(m->tree.root());
  // An error other than "is not available" still counts as present, so a broken pattern lowering
  // makes the tests below fail instead of being skipped.
  return element || element.error().message.find("is not available") == std::string::npos;
}

TEST(LowerExprForms, LabelPredicatesFromText) {
  // GTEST_SKIP returns from the test, so nothing after it runs when the labels cannot be lowered.
  if (!pattern_lowering_available()) GTEST_SKIP() << "needs the label lowering of patterns";
  EXPECT_EQ(lowered("n:Person"), "node.has_label(n, 'Person')");
  EXPECT_EQ(lowered("n:A:B"), "And(node.has_label(n, 'A'), node.has_label(n, 'B'))");
  EXPECT_EQ(lowered("n:A|B"), "Or(node.has_label(n, 'A'), node.has_label(n, 'B'))");
  // "|" binds tighter than ":", so A and B form one group and C the next.
  EXPECT_EQ(lowered("n:A|B:C"), "And(Or(node.has_label(n, 'A'), node.has_label(n, 'B')), node.has_label(n, 'C'))");
  EXPECT_EQ(lowered("n:RETURN"), "node.has_label(n, 'RETURN')");
  auto e = lower_text("n:A:B");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->span(), (Span{0, 5}));
  // The left call stands for "n:A" but spans all of "n:A:B", since the parts of a predicate share
  // its span.
  EXPECT_EQ(std::get<ast::Expr::Binary>(e->node).lhs->span(), (Span{0, 5}));
}

TEST(LowerExprForms, SubqueriesFromText) {
  if (!pattern_lowering_available()) GTEST_SKIP() << "needs the pattern lowering";
  // The "_" stands for the absent WHERE; the next row shows the condition in its place. MATCH may
  // be written or left out.
  EXPECT_EQ(lowered("EXISTS { (a)-->(b) }"), "Exists(_)");
  EXPECT_EQ(lowered("EXISTS { MATCH (a)-->(b) WHERE b.x = 1 }"), "Exists(Eq(Prop(b, x), 1))");
  auto exists = lower_text("EXISTS { MATCH (a)-->(b), (c) }");
  ASSERT_TRUE(exists);
  // Parts separated by a comma stay separate entries of one pattern.
  EXPECT_EQ(std::get<ast::Expr::ExistsSubquery>(exists->node).pattern.parts.size(), 2u);
  EXPECT_EQ(exists->span(), (Span{0, 31}));

  // COUNT { } is size() over a pattern comprehension mapping to 1: the same
  // tree as the written form, with the pattern at the same offset.
  auto count = lower_text("COUNT { (a)-->(b) WHERE b.x > 0 }");
  // The two blanks after "size(" are needed: they put the pattern at offset 8, where "COUNT { "
  // also puts it. The debug texts compared below contain spans and would differ otherwise.
  auto size = lower_text("size(  [(a)-->(b) WHERE b.x > 0 | 1])");
  ASSERT_TRUE(count);
  ASSERT_TRUE(size);
  EXPECT_EQ(sexpr(*count), "size(PatternComprehension(Gt(Prop(b, x), 0) | 1))");
  EXPECT_EQ(sexpr(*count), sexpr(*size));
  const auto& call = std::get<ast::Expr::FunctionCall>(count->node);
  const auto& comprehension = std::get<ast::Expr::PatternComprehension>(call.args.at(0).node);
  const auto& written = std::get<ast::Expr::PatternComprehension>(
      std::get<ast::Expr::FunctionCall>(size->node).args.at(0).node);
  // The pattern is compared with its spans, the rest by the short rendering, because the enclosing
  // nodes begin and end at different offsets in the two texts.
  EXPECT_EQ(ast::debug_text(*comprehension.pattern), ast::debug_text(*written.pattern));
  const Span all{0, 33};
  EXPECT_EQ(call.span, all);
  EXPECT_EQ(comprehension.span, all);
  // The 1 is not in the source of a COUNT subquery, so it takes the span of the whole expression,
  // like the call and the comprehension made around it.
  EXPECT_EQ(comprehension.map_expr->span(), all);
  EXPECT_EQ(lowered("COUNT { MATCH (a) }"), "size(PatternComprehension(_ | 1))");
  EXPECT_FALSE(comprehension.binding.has_value());

  // A path variable, in COUNT { } and in the written comprehension alike;
  // the debug form shows it only when one is written.
  auto named_count = lower_text("COUNT { MATCH p = (a)-->(b) }");
  auto named = lower_text("[`my p` = (a)-->(b) | 1]");
  ASSERT_TRUE(named_count);
  ASSERT_TRUE(named);
  const auto& counted = std::get<ast::Expr::PatternComprehension>(
      std::get<ast::Expr::FunctionCall>(named_count->node).args.at(0).node);
  ASSERT_TRUE(counted.binding.has_value());
  EXPECT_EQ(counted.binding->name, "p");
  // The binding spans the name alone: "COUNT { MATCH " is 14 characters long, so p covers 14..15.
  EXPECT_EQ(counted.binding->span, (Span{14, 15}));
  const auto& collected = std::get<ast::Expr::PatternComprehension>(named->node);
  ASSERT_TRUE(collected.binding.has_value());
  // The name loses its backquotes, while its span, 1..7 in the debug text below, still includes
  // them.
  EXPECT_EQ(collected.binding->name, "my p");
  EXPECT_TRUE(ast::debug_text(*named).starts_with(
      "PatternComprehension { binding: Some(Variable { name: \"my p\", span: Span { start: 1, end: 7 } }), "
      "pattern: "));
  EXPECT_TRUE(ast::debug_text(*count).starts_with("FunctionCall"));
  // Without a path variable the field is left out of the debug text altogether, not printed as an
  // empty value.
  EXPECT_EQ(ast::debug_text(*count).find("binding"), std::string::npos);
}

// A shortestPath or allShortestPaths element in COUNT { } and in a pattern
// comprehension lowers as the part of EXISTS { } does: the same element.
TEST(LowerExprForms, ShortestPathsInCountAndComprehensions) {
  if (!pattern_lowering_available()) GTEST_SKIP() << "needs the pattern lowering";
  // Gives the reference rendering of an element. On failure it returns a plain word, which no
  // rendering equals, so the comparison fails without reading an empty result.
  auto element_of_exists = [](std::string_view inner) {
    auto e = lower_text("EXISTS { p = " + std::string(inner) + " }");
    return e ? ast::debug_text(std::get<ast::Expr::ExistsSubquery>(e->node).pattern.parts.at(0).element)
             : std::string("refused");
  };
  // The inputs vary the blanks before the parenthesis, the letter case of the function name and
  // extra parentheses around the path.
  for (const char* inner : {"shortestPath((a)-[*]->(b))", "allShortestPaths ( (a)-[:R*2..]-(b {x: 1}) )",
                            "ShortestPath(((a)-->(b)))"}) {
    auto count = lower_text("COUNT { MATCH p = " + std::string(inner) + " }");
    // The element at the offset it has in EXISTS { p = ... }.
    auto collected = lower_text("size(   [p = " + std::string(inner) + " | 1])");
    auto unnamed = lower_text("[" + std::string(inner) + " | 1]");
    ASSERT_TRUE(count) << inner;
    ASSERT_TRUE(collected) << inner;
    ASSERT_TRUE(unnamed) << inner;
    const auto& counted = std::get<ast::Expr::PatternComprehension>(
        std::get<ast::Expr::FunctionCall>(count->node).args.at(0).node);
    const auto& written = std::get<ast::Expr::PatternComprehension>(
        std::get<ast::Expr::FunctionCall>(collected->node).args.at(0).node);
    const auto& bare = std::get<ast::Expr::PatternComprehension>(unnamed->node);
    // get_if yields null when the element is of another kind, so the assertion after it must come
    // before the use of shortest.
    const auto* shortest = counted.pattern->get_if<ast::PatternElement::ShortestPath>();
    ASSERT_NE(shortest, nullptr) << inner;
    // The flag separates the two functions: it is true for the second input and false for the
    // first and third.
    EXPECT_EQ(shortest->all, std::string_view(inner).starts_with("all")) << inner;
    ASSERT_TRUE(counted.binding.has_value());
    EXPECT_EQ(counted.binding->name, "p");
    EXPECT_FALSE(bare.binding.has_value());
    // Equal texts require equal offsets: both "EXISTS { p = " and "size(   [p = " are 13
    // characters long, so the element starts at 13 in each.
    EXPECT_EQ(ast::debug_text(*written.pattern), element_of_exists(inner)) << inner;
    EXPECT_NE(bare.pattern->get_if<ast::PatternElement::ShortestPath>(), nullptr) << inner;
  }
}

// ---- malformed trees ----

struct TreeCase {
  // Rule names with their children in parentheses, separated by blanks. "@2-5" sets the range of a
  // node, which is the range an error about that node reports.
  const char* shape;
  const char* error;  // "{message} @{start}..{end}", or the lowered rendering
};

// The macros are string literals that the compiler joins with their neighbours, so each row stays
// one constant string. This one is the shortest operand that lowers without reading any source
// text; it renders as null.
#define X "literal(null_literal)"
#define XE "expression(" X ")"
// The name is read from offsets 0..1 of the source, so this variable renders as C.
#define V "variable(symbolic_name(unescaped_symbolic_name@0-1))"
// A named type over the same letter, also rendered as C.
#define T "literal_type_expr(literal_named_type(symbolic_name(unescaped_symbolic_name@0-1)))"

TEST(LowerExprForms, MalformedTreeErrors) {
  // As a rule, a missing child is reported at the range of its parent and an unexpected child at
  // its own: a CASE node at 0..9 with no children gives "@0..9", but with WHEN at 1..2 it gives
  // "@1..2". Not each odd shape is an error. Some extra children are skipped, and some repeated
  // ones override: the vector with INT8, FLOAT and the numbers 12 and 3 becomes
  // VECTOR<FLOAT64>(3), and a second ELSE replaces the first.
  const std::vector<TreeCase> cases = {
      // Postfix chains.
      {"postfix_expression@0-3", "expected atom @0..3"},
      {"postfix_expression(" X " postfix_op@2-4)", "expected inner rule @2..4"},
      {"postfix_expression(" X " postfix_op(comma))", "null"},
      {"postfix_expression(" X " postfix_op(type_cast_postfix@2-4(double_colon)))", "expected type after :: @2..4"},
      {"postfix_expression(" X " postfix_op(property_lookup@2-3))", "expected property key @2..3"},
      {"postfix_expression(" X " postfix_op(index_or_slice@2-4))", "expected inner rule @2..4"},
      {"postfix_expression(" X " postfix_op(index_or_slice(comma@3-4)))", "expected index_or_slice, got comma @3..4"},
      {"postfix_expression(" X " postfix_op(index_or_slice(index_op@2-4)))", "expected expression @2..4"},
      {"postfix_expression(" X " postfix_op(index_or_slice(slice_op(" XE " comma " XE " slice_dots))))",
       "Slice(null, null, _)"},
      {"postfix_expression(" X " postfix_op(map_projection_postfix(comma)))", "Proj(null, {})"},
      // Map projection selectors.
      {"postfix_expression(" X " postfix_op(map_projection_postfix(map_projection_selector@2-5)))",
       "invalid map projection selector @2..5"},
      {"postfix_expression(" X " postfix_op(map_projection_postfix(map_projection_selector@2-5(STAR STAR))))",
       "invalid map projection selector @2..5"},
      {"postfix_expression(" X " postfix_op(map_projection_postfix(map_projection_selector@2-5(comma))))",
       "invalid map projection selector @2..5"},
      {"postfix_expression(" X " postfix_op(map_projection_postfix(map_projection_selector@2-5(property_key_name("
       "schema_name(symbolic_name(unescaped_symbolic_name@0-1))) comma))))",
       "invalid map projection selector @2..5"},
      {"postfix_expression(" X " postfix_op(map_projection_postfix(map_projection_selector@2-5(property_key_name("
       "schema_name(symbolic_name(unescaped_symbolic_name@0-1))) " X " " X "))))",
       "invalid map projection selector @2..5"},
      // The key is lowered before the shape is checked.
      {"postfix_expression(" X " postfix_op(map_projection_postfix(map_projection_selector@2-5(property_key_name("
       "schema_name(comma@1-2)) " X " " X "))))",
       "expected schema_name, got comma @1..2"},
      // Cast target types.
      {"postfix_expression(" X " postfix_op(type_cast_postfix(literal_type_expr@2-4)))", "expected inner rule @2..4"},
      {"postfix_expression(" X " postfix_op(type_cast_postfix(literal_type_expr(comma@2-3))))",
       "expected literal_type_expr, got comma @2..3"},
      {"postfix_expression(" X " postfix_op(type_cast_postfix(literal_type_expr(literal_named_type(comma@2-3)))))",
       "expected literal_named_type, got comma @2..3"},
      {"postfix_expression(" X " postfix_op(type_cast_postfix(literal_type_expr(literal_named_type(CAST@2-3)))))",
       "expected literal_named_type, got CAST @2..3"},
      {"postfix_expression(" X " postfix_op(type_cast_postfix(literal_type_expr@1-5(literal_list_type@2-4(LIST)))))",
       "LIST<...> requires an inner type @1..5"},
      {"postfix_expression(" X " postfix_op(type_cast_postfix(literal_type_expr(literal_list_type(LIST comma@3-4)))))",
       "expected literal_list_type, got comma @3..4"},
      {"postfix_expression(" X " postfix_op(type_cast_postfix(literal_type_expr(literal_list_type(" T " " T ")))))",
       "Cast(null, LIST<C>)"},
      {"postfix_expression(" X " postfix_op(type_cast_postfix(literal_type_expr@1-5(literal_vector_type(VECTOR)))))",
       "VECTOR requires a coordinate type @1..5"},
      {"postfix_expression(" X " postfix_op(type_cast_postfix(literal_type_expr@1-5(literal_vector_type@2-3(VECTOR "
       "vector_coord_type(INT))))))",
       "VECTOR requires a dimension @1..5"},
      {"postfix_expression(" X " postfix_op(type_cast_postfix(literal_type_expr@1-5(literal_vector_type(VECTOR "
       "vector_coord_type(STRING@2-3))))))",
       "expected vector_coord_type, got STRING @2..3"},
      {"postfix_expression(" X " postfix_op(type_cast_postfix(literal_type_expr@1-5(literal_vector_type(VECTOR "
       "vector_coord_type@2-3)))))",
       "expected inner rule @2..3"},
      {"postfix_expression(" X " postfix_op(type_cast_postfix(literal_type_expr@1-5(literal_vector_type(comma@2-3)))))",
       "expected literal_vector_type, got comma @2..3"},
      {"postfix_expression(" X " postfix_op(type_cast_postfix(literal_type_expr@1-5(literal_vector_type("
       "integer_literal@5-7 vector_coord_type(INT8) vector_coord_type(FLOAT) integer_literal@7-8)))))",
       "Cast(null, VECTOR<FLOAT64>(3))"},
      {"postfix_expression(" X " postfix_op(type_cast_postfix(literal_type_expr@1-5(literal_vector_type("
       "vector_coord_type(INT8) integer_literal@0-1)))))",
       "VECTOR dimension must be a positive integer @1..5"},
      // Casts.
      {"cast_call_expression@0-9(CAST)", "expected expression @0..9"},
      {"cast_call_expression@0-9(CAST " XE " AS)", "expected type after AS @0..9"},
      {"cast_call_expression@0-9(" T ")", "expected expression @0..9"},
      {"cast_call_expression(CAST comma@2-3)", "expected cast_call_expression, got comma @2..3"},
      {"try_cast_call_expression(TRY_CAST comma@2-4)", "expected cast_call_expression, got comma @2..4"},
      {"try_cast_call_expression(CAST " XE " AS " T ")", "TryCast(null, C)"},
      {"type_cast_expression(CAST@0-4 " XE " AS " T ")", "expected type_cast_expression, got CAST @0..4"},
      {"type_cast_expression@0-9(" XE " AS)", "expected type after AS @0..9"},
      {"type_cast_expression(" XE " " XE " " T " " T ")", "Cast(null, C)"},
      // CASE.
      {"simple_case_expression@0-9", "expected CASE @0..9"},
      {"simple_case_expression@0-9(WHEN@1-2)", "expected CASE, got WHEN @1..2"},
      {"simple_case_expression@0-9(CASE)", "expected CASE input expression @0..9"},
      {"simple_case_expression@0-9(CASE " X " WHEN)", "expected WHEN expression @0..9"},
      {"simple_case_expression@0-9(CASE " X " WHEN " X ")", "expected THEN @0..9"},
      {"simple_case_expression@0-9(CASE " X " WHEN " X " ELSE@4-5 " X ")", "expected THEN, got ELSE @4..5"},
      {"simple_case_expression@0-9(CASE " X " WHEN " X " THEN)", "expected THEN expression @0..9"},
      {"simple_case_expression@0-9(CASE " X " ELSE)", "expected ELSE expression @0..9"},
      {"simple_case_expression(CASE " X " ELSE " X " END ELSE " V " comma)", "Case(null; else C)"},
      {"generic_case_expression@0-9(CASE WHEN)", "expected WHEN expression @0..9"},
      {"generic_case_expression@0-9(WHEN " X ")", "expected THEN @0..9"},
      {"generic_case_expression@0-9(WHEN " X " comma@3-4)", "expected THEN, got comma @3..4"},
      {"generic_case_expression@0-9(WHEN " X " THEN)", "expected THEN expression @0..9"},
      {"generic_case_expression@0-9(CASE ELSE)", "expected ELSE expression @0..9"},
      {"generic_case_expression", "Case(_; else _)"},
      // Subqueries and label predicates: what is checked before the pattern
      // lowering is reached.
      {"exists_subquery@0-9(EXISTS MATCH)", "expected pattern in EXISTS @0..9"},
      {"exists_subquery@0-9(EXISTS where_clause@2-5(WHERE))", "expected expression @0..9"},
      {"count_subquery@0-9(COUNT MATCH)", "expected pattern in COUNT { } @0..9"},
      {"count_subquery@0-9(COUNT WHERE)", "expected WHERE expression @0..9"},
      {"label_predicate@0-9", "expected variable @0..9"},
      {"label_predicate@0-9(" V ")", "expected label @0..9"},
  };
  for (const TreeCase& c : cases) {
    // "C" at 0..1, "12" at 5..7 and "3" at 7..8, for the nodes whose text is read.
    HandTree tree("CAST 123", c.shape);
    // The rule of the root node selects the lowering, so a row can start at a cast, a CASE or a
    // subquery without the statement and expression levels above it.
    auto e = lower_expression(tree.root());
    // The error column holds the rendering of the tree for the rows that lower, so one comparison
    // serves both outcomes.
    EXPECT_EQ(e ? sexpr(*e) : error_of_lowering(e), c.error) << c.shape;
  }
}

#undef X
#undef XE
#undef V
#undef T

}  // namespace
}  // namespace zelk::parser::testing
