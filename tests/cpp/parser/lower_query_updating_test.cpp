// Updating clause lowering, through parse_query: CREATE, MERGE and its
// actions, DELETE, the four SET item forms, REMOVE and nested FOREACH.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "lower_query_support.hpp"
#include "parser/parse_query.hpp"

namespace zelk::parser::testing {
namespace {

using ast::UpdatingClause;

// Turns a failed parse into an exception that names the statement and its error, so the tests can
// go straight to the clauses. Keep the returned document in a local: `updates` hands out
// references into it.
ast::Document lowered(const std::string& text) {
  auto document = parse_query(text);
  if (!document) throw std::runtime_error(text + ": " + document.error().display());
  return std::move(*document);
}

// Works for statements whose first query is single-part; `first_part` throws for a multi-part one.
// Reading clauses are not counted, so in `MATCH (a) DELETE a` the DELETE is at index 0.
const std::vector<UpdatingClause>& updates(const ast::Document& document) {
  return first_part(document).updating_clauses;
}

TEST(LowerUpdating, CreateAndMergeWithoutActions) {
  {
    const ast::Document document = lowered("CREATE ()-->(), ()");
    const auto& create = as<UpdatingClause::Create>(updates(document).at(0));
    EXPECT_EQ(create.pattern.parts.size(), 2u);
    EXPECT_EQ(create.span, (Span{0, 18}));
    // The wrapper's `span()` has to give the same span as the clause record inside it.
    EXPECT_EQ(updates(document).at(0).span(), (Span{0, 18}));
  }
  {
    // The clause and its lone node's part keep the blank before RETURN, as
    // their grammar nodes do.
    const ast::Document document = lowered("MERGE () RETURN *");
    const auto& merge = as<UpdatingClause::Merge>(updates(document).at(0));
    EXPECT_TRUE(merge.actions.empty());
    EXPECT_EQ(merge.span, (Span{0, 9}));
    EXPECT_EQ(merge.pattern_part.span, (Span{6, 9}));
    EXPECT_TRUE(first_part(document).return_clause.has_value());
  }
}

// Actions stay in written order and are not grouped by kind, so two ON MATCH actions can stand on
// either side of an ON CREATE.
TEST(LowerUpdating, MergeActionsKeepTheirOrder) {
  ZELK_NEEDS_EXPRESSION_LOWERING();
  const std::string text =
      "MERGE (a)-[:R]->(b) ON MATCH SET a.seen = true ON CREATE SET a.new = true, b.new = true ON MATCH SET b.x = 1";
  const ast::Document document = lowered(text);
  const auto& merge = as<UpdatingClause::Merge>(updates(document).at(0));
  // Here the part ends right after `(b)` at 19, although a blank follows; the lone node in the
  // test above takes that blank in.
  EXPECT_EQ(merge.pattern_part.span, (Span{6, 19}));
  ASSERT_EQ(merge.actions.size(), 3u);
  std::vector<bool> on_match;
  std::vector<std::size_t> items;
  // The flags and item counts are gathered into two lists so that one comparison of each checks
  // both content and order.
  for (const ast::MergeAction& action : merge.actions) {
    on_match.push_back(action.on_match);
    items.push_back(action.set.items.size());
  }
  EXPECT_EQ(on_match, (std::vector<bool>{true, false, true}));
  EXPECT_EQ(items, (std::vector<std::size_t>{1, 2, 1}));
  // An action followed by another keeps the blank between them, as does its SET: the text of the
  // first ends at 46 and its span at 47, where the next ON begins.
  EXPECT_EQ(merge.actions[0].span, (Span{20, 47}));
  EXPECT_EQ(merge.actions[0].set.span, (Span{29, 47}));
  EXPECT_EQ(merge.actions[2].span, (Span{88, text.size()}));
  EXPECT_EQ(merge.span, (Span{0, text.size()}));
  const auto& last = as<ast::SetItem::SetProperty>(merge.actions[2].set.items.at(0));
  EXPECT_EQ(as<ast::Expr::Property>(last.target).key, "x");
}

// `detach` is the only difference between the two forms; both give the same clause record.
TEST(LowerUpdating, Delete) {
  ZELK_NEEDS_EXPRESSION_LOWERING();
  {
    const ast::Document document = lowered("MATCH (a), (b) DETACH DELETE a, b");
    const auto& del = as<UpdatingClause::Delete>(updates(document).at(0));
    EXPECT_TRUE(del.detach);
    ASSERT_EQ(del.expressions.size(), 2u);
    EXPECT_EQ(as<ast::Expr::Variable>(del.expressions[1]).variable.name, "b");
    // With DETACH the span starts at that word, 15, and not at DELETE.
    EXPECT_EQ(del.span, (Span{15, 33}));
  }
  const ast::Document document = lowered("MATCH (a) DELETE a");
  EXPECT_FALSE(as<UpdatingClause::Delete>(updates(document).at(0)).detach);
}

// A chain of keys nests to the left: the last key is the outermost node and the variable the
// innermost. For `n.a.b` the outer node has key `b` and span 4..9, its operand has key `a` and
// span 4..7, and the variable sits at 4..5, so all three start at the same byte.
TEST(LowerUpdating, SetPropertyTargetChain) {
  ZELK_NEEDS_EXPRESSION_LOWERING();
  const ast::Document document = lowered("SET n.a.b = 1");
  const auto& set = as<ast::Set>(updates(document).at(0));
  ASSERT_EQ(set.items.size(), 1u);
  const auto& item = as<ast::SetItem::SetProperty>(set.items[0]);
  EXPECT_EQ(item.span, (Span{4, 13}));
  const auto& outer = as<ast::Expr::Property>(item.target);
  EXPECT_EQ(outer.key, "b");
  EXPECT_EQ(outer.span, (Span{4, 9}));
  const auto& inner = as<ast::Expr::Property>(*outer.expr);
  EXPECT_EQ(inner.key, "a");
  EXPECT_EQ(inner.span, (Span{4, 7}));
  EXPECT_EQ(as<ast::Expr::Variable>(*inner.expr).variable, (ast::Variable{"n", {4, 5}}));
  EXPECT_EQ(as<ast::Expr::Integer>(item.value).value, 1);
}

// The operator picks the record: `=` after a bare variable assigns, `+=` mutates, and a label list
// sets labels. The fourth form, a property target, is covered by the test above.
TEST(LowerUpdating, SetItemForms) {
  ZELK_NEEDS_EXPRESSION_LOWERING();
  //                                      0         1         2         3
  //                                      0123456789012345678901234567890123456789
  const ast::Document document = lowered("SET n = m, n += {x: 1}, n:A|B:C, n :A:A");
  const std::vector<ast::SetItem>& items = as<ast::Set>(updates(document).at(0)).items;
  ASSERT_EQ(items.size(), 4u);
  const auto& assign = as<ast::SetItem::SetVariable>(items[0]);
  EXPECT_EQ(assign.variable, (ast::Variable{"n", {4, 5}}));
  EXPECT_EQ(as<ast::Expr::Variable>(assign.value).variable.name, "m");
  EXPECT_EQ(assign.span, (Span{4, 9}));
  const auto& mutate = as<ast::SetItem::MutateVariable>(items[1]);
  EXPECT_EQ(mutate.variable, (ast::Variable{"n", {11, 12}}));
  EXPECT_TRUE(mutate.value.is<ast::Expr::Map>());
  const auto& labels = as<ast::SetItem::SetLabels>(items[2]);
  // Unlike in a node pattern, the groups are flattened into one list, so `:A|B:C` gives A, B, C.
  // Repeats are kept, as the last item shows.
  EXPECT_EQ(labels.labels, (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_EQ(labels.span, (Span{24, 31}));
  EXPECT_EQ(as<ast::SetItem::SetLabels>(items[3]).labels, (std::vector<std::string>{"A", "A"}));
}

// Labels get a record of their own, flattened as in SET; anything else becomes a Property item
// holding an expression.
TEST(LowerUpdating, RemoveItems) {
  ZELK_NEEDS_EXPRESSION_LOWERING();
  //                                      0         1
  //                                      0123456789012345678
  const ast::Document document = lowered("REMOVE n:X|Y, n.p, n");
  const auto& remove = as<UpdatingClause::Remove>(updates(document).at(0));
  ASSERT_EQ(remove.items.size(), 3u);
  const auto& labels = as<ast::RemoveItem::Labels>(remove.items[0]);
  EXPECT_EQ(labels.variable, (ast::Variable{"n", {7, 8}}));
  EXPECT_EQ(labels.labels, (std::vector<std::string>{"X", "Y"}));
  EXPECT_EQ(labels.span, (Span{7, 12}));
  const auto& property = as<ast::RemoveItem::Property>(remove.items[1]);
  EXPECT_TRUE(property.expr.is<ast::Expr::Property>());
  EXPECT_EQ(property.span, (Span{14, 17}));
  // A bare variable is accepted at this stage and lowered to a Property item whose expression is
  // just the variable.
  EXPECT_TRUE(as<ast::RemoveItem::Property>(remove.items[2]).expr.is<ast::Expr::Variable>());
  EXPECT_EQ(remove.span, (Span{0, 20}));
}

// The body holds updating clauses of the same type as the statement's own list, so a FOREACH nests
// without a special record.
TEST(LowerUpdating, NestedForeach) {
  ZELK_NEEDS_EXPRESSION_LOWERING();
  //                        0         1         2         3         4         5         6
  //                        0123456789012345678901234567890123456789012345678901234567890123456
  const std::string text = "FOREACH (x IN [1, 2] | CREATE (:N {v: x}) FOREACH (y IN [x] | SET y.seen = true))";
  const ast::Document document = lowered(text);
  const auto& outer = as<UpdatingClause::Foreach>(updates(document).at(0));
  EXPECT_EQ(outer.variable, (ast::Variable{"x", {9, 10}}));
  EXPECT_TRUE(outer.list.is<ast::Expr::List>());
  EXPECT_EQ(outer.span, (Span{0, text.size()}));
  ASSERT_EQ(outer.body.size(), 2u);
  EXPECT_TRUE(outer.body[0].is<UpdatingClause::Create>());
  // The CREATE text ends at 41, but the clause keeps the blank before the next one and its span
  // ends at 42.
  EXPECT_EQ(outer.body[0].span(), (Span{23, 42}));
  const auto& inner = as<UpdatingClause::Foreach>(outer.body[1]);
  // One byte short of the text, because the last parenthesis closes the outer FOREACH.
  EXPECT_EQ(inner.span, (Span{42, text.size() - 1}));
  ASSERT_EQ(inner.body.size(), 1u);
  EXPECT_TRUE(inner.body[0].is<ast::Set>());
}

// An error inside a FOREACH body or a merge action comes back unchanged and
// no clause is built.
TEST(LowerUpdating, ErrorsInsideClausesPassUnchanged) {
  ZELK_NEEDS_EXPRESSION_LOWERING();
  // The number is 2^63, one above the largest signed 64-bit integer, and its lowering has to fail.
  // The three texts place it in a FOREACH body, in a merge action, and in a clause that follows
  // valid ones.
  for (const std::string text :
       {"FOREACH (x IN [1] | SET x.a = 9223372036854775808)", "MERGE (n) ON CREATE SET n.a = 9223372036854775808",
        "MATCH (n) SET n.a = 1 REMOVE n.b DELETE 9223372036854775808"}) {
    SCOPED_TRACE(text);
    Parsed p(text);
    std::optional<ParseError> expected;
    // The expected error comes from lowering the offending expression alone, taken from a separate
    // parse of the same text, so its positions match those of the full run. The prefix test skips
    // the other expressions, such as the `1` in the list.
    for (Node expression : p.all(Rule::expression)) {
      if (expression.text().starts_with("922")) expected = error_of(lower_expression(expression));
    }
    // Stops here if no expression matched or the number lowered without an error; otherwise the
    // dereference below would read an empty optional.
    ASSERT_TRUE(expected.has_value());
    auto document = parse_query(text);
    ASSERT_FALSE(document.has_value());
    EXPECT_EQ(document.error(), *expected);
  }
}

}  // namespace
}  // namespace zelk::parser::testing
