// The SHOW pipeline (YIELD ... WHERE ... RETURN ...) of SHOW INDEXES and SHOW
// CONSTRAINTS lowered from statement text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lower_schema_support.hpp"

namespace zelk::parser::testing {
namespace {

// The pipeline of a SHOW command text, or the error.
Lowered<ast::ShowPipeline> pipeline_of(std::string_view text) {
  // Errors are passed on unchanged; otherwise the pipeline is copied out, since the document ends
  // with this call. The dereferences below are unchecked, so the text must be a SHOW INDEXES or
  // SHOW CONSTRAINTS command that carries a pipeline.
  auto document = lower_command_text(text);
  if (!document) return std::unexpected(document.error());
  if (const auto* show = document->get_if<ast::ShowIndexesCommand>()) return *show->pipeline;
  return *document->get_if<ast::ShowConstraintsCommand>()->pipeline;
}

template <class T>
std::string list_text(const std::vector<T>& items) {
  std::string out;
  for (const auto& item : items) out += (out.empty() ? "" : ", ") + ast::debug_text(item);
  return "[" + out + "]";
}
template <class T>
std::string text_of(const Lowered<T>& value) {
  if (!value) return "error: " + value.error().display();
  // A value with begin(), such as a vector of order items, prints as a list and anything else as
  // one node.
  if constexpr (requires { value->begin(); }) {
    return list_text(*value);
  } else {
    return ast::debug_text(*value);
  }
}

// The expression of the first `clause` node (skip_clause, limit_clause) of
// the `occurrence`-th one of them in the parse of `text`.
std::string clause_expression(std::string_view text, Rule clause, std::size_t occurrence = 0) {
  // Failures come back as plain words instead of stopping the test, so a comparison with a debug
  // text shows them as a mismatch. Occurrences count from zero, and the clause found must have an
  // expression child.
  auto tree = parse(text);
  if (!tree) return "syntax error";
  auto nodes = find_all(tree->root(), clause);
  if (nodes.size() <= occurrence) return "no such clause";
  return text_of(lower_expression(*nodes[occurrence].find_child(Rule::expression)));
}

TEST(LowerShowPipeline, YieldStar) {
  ast::ShowPipeline pipeline;
  pipeline.yield_.star = true;
  // Spans are half-open: YIELD starts at 13 and the star ends at 20, the length of the text. With
  // nothing after YIELD, the pipeline has the same span.
  pipeline.yield_.span = {13, 20};
  pipeline.span = {13, 20};
  EXPECT_EQ(lowered_text("SHOW INDEXES YIELD *"),
            ast::debug_text(ast::Document{ast::ShowIndexesCommand{std::nullopt, pipeline, {0, 20}}}));

  // The same pipeline object is reused with its spans moved, here by the 9 characters of "FULLTEXT
  // ".
  pipeline.yield_.span = pipeline.span = {22, 29};
  EXPECT_EQ(lowered_text("SHOW FULLTEXT INDEXES YIELD *"),
            ast::debug_text(ast::Document{ast::ShowIndexesCommand{ast::ShowIndexFilter::Fulltext, pipeline, {0, 29}}}));

  pipeline.yield_.span = pipeline.span = {16, 23};
  EXPECT_EQ(lowered_text("SHOW CONSTRAINT YIELD *"),
            ast::debug_text(ast::Document{ast::ShowConstraintsCommand{pipeline, {0, 23}}}));
}

TEST(LowerShowPipeline, YieldItems) {
  // GTEST_SKIP returns from the enclosing function, so the guard must stand in the test body
  // itself, ahead of the first lowering.
  ZELK_NEEDS_CLAUSES();
  const std::string text = "SHOW CONSTRAINTS YIELD name AS n, type";
  ast::ShowPipeline pipeline;
  // With AS, the variable is the alias n, the column name goes to the second field, and the item
  // spans both, 23..32. Without AS, the variable is the column itself and the second field stays
  // empty.
  pipeline.yield_.items = {ast::YieldItem{ast::Variable{"n", {31, 32}}, "name", {23, 32}},
                           ast::YieldItem{ast::Variable{"type", {34, 38}}, std::nullopt, {34, 38}}};
  pipeline.yield_.span = pipeline.span = {17, 38};
  EXPECT_EQ(lowered_text(text), ast::debug_text(ast::Document{ast::ShowConstraintsCommand{pipeline, {0, 38}}}));
}

TEST(LowerShowPipeline, YieldOrderSkipLimit) {
  ZELK_NEEDS_CLAUSES();
  const std::string text = "SHOW INDEXES YIELD * ORDER BY name DESC, type SKIP 1 LIMIT $n";
  auto pipeline = pipeline_of(text);
  ASSERT_TRUE(pipeline) << pipeline.error().display();
  const ast::ShowYield& yield = pipeline->yield_;
  EXPECT_TRUE(yield.star);
  EXPECT_TRUE(yield.items.empty());
  // With no RETURN in the text, ordering, SKIP and LIMIT belong to YIELD. A missing direction
  // lowers to Asc, and an item's span takes in its keyword: name starts at 30 and DESC ends at 39.
  ASSERT_EQ(yield.order_by.size(), 2u);
  EXPECT_EQ(yield.order_by[0].direction, ast::SortDirection::Desc);
  EXPECT_EQ(yield.order_by[1].direction, ast::SortDirection::Asc);
  EXPECT_EQ(yield.order_by[0].span, (ast::Span{30, 39}));
  ASSERT_TRUE(yield.skip && yield.limit);
  // The expected text comes from lowering the clause's expression on its own, so the test does not
  // depend on how debug_text writes it.
  EXPECT_EQ(ast::debug_text(*yield.skip), clause_expression(text, Rule::skip_clause));
  EXPECT_EQ(ast::debug_text(*yield.limit), clause_expression(text, Rule::limit_clause));
  EXPECT_TRUE(yield.limit->is<ast::Expr::Parameter>());
  EXPECT_EQ(yield.span, (ast::Span{13, 61}));
  EXPECT_FALSE(pipeline->where_);
  EXPECT_FALSE(pipeline->return_);
  EXPECT_EQ(pipeline->span, (ast::Span{13, 61}));
}

TEST(LowerShowPipeline, WhereAndReturn) {
  ZELK_NEEDS_CLAUSES();
  const std::string text =
      "SHOW CONSTRAINTS YIELD * WHERE name STARTS WITH 'a' RETURN name, * ORDER BY name SKIP 2 + 3 LIMIT 3";
  auto pipeline = pipeline_of(text);
  ASSERT_TRUE(pipeline) << pipeline.error().display();

  // pipeline_of returns no tree, so the text is parsed again to give the single clause lowerings
  // their nodes.
  auto tree = parse(text);
  ASSERT_TRUE(tree);
  // text_of deduces its type from a Lowered, so the bare expression is wrapped in one.
  EXPECT_EQ(text_of(Lowered<ast::Expr>(*pipeline->where_)),
            text_of(lower_where_clause(*find_rule(tree->root(), Rule::where_clause))));

  ASSERT_TRUE(pipeline->return_);
  const ast::ShowReturn& ret = *pipeline->return_;
  EXPECT_EQ(list_text(ret.items), text_of(lower_projection_items(*find_rule(tree->root(), Rule::projection_items))));
  ASSERT_EQ(ret.items.size(), 2u);
  EXPECT_TRUE(ret.items[1].is<ast::ProjectionItem::Star>());
  EXPECT_EQ(list_text(ret.order_by), text_of(lower_order_clause(*find_rule(tree->root(), Rule::order_clause))));
  ASSERT_TRUE(ret.skip && ret.limit);
  EXPECT_EQ(ast::debug_text(*ret.skip), clause_expression(text, Rule::skip_clause));
  EXPECT_EQ(ast::debug_text(*ret.limit), clause_expression(text, Rule::limit_clause));

  // YIELD's own ordering stays empty; the parts follow each other inside the
  // pipeline without overlapping.
  const ast::ShowYield& yield = pipeline->yield_;
  EXPECT_TRUE(yield.order_by.empty());
  EXPECT_FALSE(yield.skip || yield.limit);
  // The star ends at 24, but the span runs to 25 and so includes the blank before WHERE.
  EXPECT_EQ(yield.span, (ast::Span{17, 25}));
  EXPECT_EQ(ret.span, (ast::Span{52, text.size()}));
  EXPECT_EQ(pipeline->span, (ast::Span{17, text.size()}));
  // Ends are exclusive, so an end equal to the next start means touching, not overlapping.
  EXPECT_LE(yield.span.end, pipeline->where_->span().start);
  EXPECT_LE(pipeline->where_->span().end, ret.span.start);
}

TEST(LowerShowPipeline, ErrorsOfItemsAndExpressionsArePassedOn) {
  ZELK_NEEDS_CLAUSES();
  // The literal exceeds the 64-bit range, yet the grammar accepts its digits, so the failure
  // arises only in lowering.
  for (const char* text : {"SHOW INDEXES YIELD * SKIP 99999999999999999999",
                           "SHOW CONSTRAINTS YIELD * RETURN name LIMIT 99999999999999999999",
                           "SHOW INDEXES YIELD * WHERE 99999999999999999999 RETURN *"}) {
    auto tree = parse(text);
    ASSERT_TRUE(tree);
    auto literal = find_rule(tree->root(), Rule::integer_literal);
    ASSERT_TRUE(literal);
    // The outermost expression holding the literal fails, and so does the
    // command, with the same error.
    std::optional<Lowered<ast::Expr>> expected;
    // Taking the first match as the outermost relies on find_all listing a node before its
    // descendants. The range check passes over expressions elsewhere in the statement.
    for (Node expression : find_all(tree->root(), Rule::expression)) {
      if (expression.start() <= literal->start() && literal->end() <= expression.end()) {
        expected = lower_expression(expression);
        break;
      }
    }
    // The outer optional tells that an expression was found; the inner result must be an error.
    ASSERT_TRUE(expected && !*expected) << text;
    auto document = lower_command_text(text);
    ASSERT_FALSE(document) << text;
    EXPECT_EQ(document.error(), expected->error()) << text;
  }
}

}  // namespace
}  // namespace zelk::parser::testing
