// The lowering of expressions, literals and names: the functions the
// expression lowering uses among its own files, beside those of lower.hpp
// that other parts of the lowering call.
//
// Each function takes one parse-tree node of the rule it names and returns
// the record, or the first ParseError. Nesting is bounded by the grammar
// (parser::kMaxNestingDepth); every construct the grammar keeps flat (chains
// of operators, signs, NOTs, postfix operators, lists and arguments) is
// lowered with a loop, whatever its length.
#pragma once

#include <expected>
#include <optional>
#include <string_view>

#include "parser/lower/lower.hpp"
#include "parser/util.hpp"

namespace zelk::parser {

// Helpers of the expression lowering, in a namespace of their own so that
// their generic names stay out of the way of the other lowering files.
namespace expr_detail {

// Walks the children of one node in order; each child is taken once.
class ChildCursor {
 public:
  explicit ChildCursor(peg::Node node) : children_(node.children()), it_(children_.begin()) {}

  // The next child, taken; nullopt when none is left.
  std::optional<peg::Node> next() {
    if (it_ == children_.end()) return std::nullopt;
    return *it_++;
  }
  bool done() const { return it_ == children_.end(); }

 private:
  peg::NodeChildren children_;
  peg::NodeChildren::iterator it_;
};

// The smallest span that covers both.
inline Span span_union(Span a, Span b) {
  return Span{a.start < b.start ? a.start : b.start, a.end > b.end ? a.end : b.end};
}

// The error of a failed check. Out of line and cold: the functions on the
// recursive path of nested expressions keep the strings and temporaries of
// their error paths out of their own stack frames.
[[gnu::cold]] std::unexpected<ParseError> lowering_error(std::string_view message, Span span);
// unexpected_rule (parser/util.hpp), as an unexpected value.
[[gnu::cold]] std::unexpected<ParseError> rule_error(std::string_view what, peg::Node node);
// Passes on the error of a nested lowering.
[[gnu::cold]] std::unexpected<ParseError> pass_on(ParseError& error);
// Replaces the value of `target` by an error. Out of line: assigning an
// error over a value takes a temporary copy of the value, which would
// otherwise sit in the frames of the recursive path.
[[gnu::cold]] void set_error(Lowered<ast::Expr>& target, ParseError& error);
[[gnu::cold]] void set_error(Lowered<ast::Expr>& target, std::string_view message, Span span);

}  // namespace expr_detail

using expr_detail::ChildCursor;
using expr_detail::lowering_error;
using expr_detail::pass_on;
using expr_detail::rule_error;
using expr_detail::set_error;
using expr_detail::span_union;

// Lowers an expression node into `out`, which a record under construction
// already holds (a Box's target, a list's new last item). The lowered value
// passes through this helper's frame only, not through its caller's.
Lowered<void> lower_expression_into(peg::Node node, ast::Expr& out);
// The same into an optional member, which is set.
Lowered<void> lower_expression_into(peg::Node node, ast::OptBox<ast::Expr>& out);

// ---- operators (expr_operators.cpp) ----

// Folds an OR, XOR or AND chain: operands alternate with `op_rule` nodes.
Lowered<ast::Expr> lower_left_assoc(peg::Node node, peg::Rule op_rule, ast::BinaryOp op);
Lowered<ast::Expr> lower_comparison_expression(peg::Node node);
// The right operand of a comparison tail: its next child, whatever its rule;
// "expected expression" with the tail's span when none is left.
Lowered<ast::Expr> lower_required_tail_expr(ChildCursor& tail, Span tail_span);
// The next child of a comparison tail must exist and have `rule`; else
// "invalid comparison tail" with the tail's span.
Lowered<void> expect_tail_rule(ChildCursor& tail, peg::Rule rule, Span tail_span);
Lowered<ast::Expr> lower_not_expression(peg::Node node);
Lowered<ast::Expr> lower_add_expression(peg::Node node);
Lowered<ast::Expr> lower_mul_expression(peg::Node node);
Lowered<ast::Expr> lower_pow_expression(peg::Node node);
Lowered<ast::Expr> lower_unary_expression(peg::Node node);
Lowered<ast::Expr> lower_function_invocation(peg::Node node);

// ---- postfix operators, CASE, subqueries, label predicates, casts ----
// (expr_forms.cpp, expr_types.cpp)

Lowered<ast::Expr> lower_postfix_expression(peg::Node node);
Lowered<ast::MapProjectionSelector> lower_map_projection_selector(peg::Node node);
Lowered<void> lower_map_projection_selector_into(peg::Node node, ast::MapProjectionSelector& out);
Lowered<ast::Expr> lower_simple_case_expression(peg::Node node);
Lowered<ast::Expr> lower_generic_case_expression(peg::Node node);
Lowered<ast::Expr> lower_exists_subquery(peg::Node node);
Lowered<ast::Expr> lower_count_subquery(peg::Node node);
Lowered<ast::Expr> lower_label_predicate(peg::Node node);
// `v:A|B:C` as has_label calls: OR within a group, AND across groups, every
// record but the variable with `span`. "expected label" when a group, or
// the whole list, is empty.
Lowered<ast::Expr> label_predicate_expr(const ast::Variable& variable, const ast::LabelGroups& groups, Span span);
Lowered<ast::Expr> lower_type_cast_call_expression(peg::Node node, bool try_cast);
Lowered<ast::Expr> lower_type_cast_expression(peg::Node node);

// ---- literals (literals.cpp) ----

Lowered<ast::Expr> lower_list_literal(peg::Node node);
// Both take the list_literal node whose only child is the comprehension.
Lowered<ast::Expr> lower_list_comprehension(peg::Node list_literal);
Lowered<ast::Expr> lower_pattern_comprehension(peg::Node list_literal);
Lowered<ast::Expr> lower_list_predicate(peg::Node node);
Lowered<ast::Expr> lower_reduce_expression(peg::Node node);
// The text of a string literal with its escapes decoded.
Lowered<std::string> lower_string_literal(peg::Node node);
// The same for the quoted leaf inside the string_literal node.
Lowered<std::string> lower_quoted_string(peg::Node quoted);
Lowered<double> lower_double_literal(peg::Node node);

// ---- names (names.cpp) ----

// Takes the next child; fails with `message` and `span` when none is left
// or it has another rule than `rule` (a wrong child is consumed all the same).
Lowered<void> expect_next_rule(ChildCursor& children, peg::Rule rule, std::string_view message, Span span);

}  // namespace zelk::parser
