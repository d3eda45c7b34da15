// Expressions: the dispatch over node kinds, the operator levels with their
// fold directions, comparison chains, NOT and the unary signs, function calls
// and parenthesized expressions.
//
// Every operator level of the grammar makes a node, also around a single
// operand, so a lone atom sits under about twelve wrapper nodes. The dispatch
// walks down such wrappers in a loop instead of recursing through each, so
// the native stack grows by a few frames per nesting level of the text
// (parentheses, brackets, arguments), which the grammar bounds, and never
// per wrapper or per operator. Operator chains are folded in loops: a chain
// of 100,000 additions is flat in the parse tree and lowered without
// recursion (the syntax tree releases deep trees without recursion too).
#include <string>
#include <utility>
#include <vector>

#include "parser/lower/expr_internal.hpp"

namespace zelk::parser {
namespace {

using peg::Node;
using peg::Rule;

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

bool is_sign(Node node) { return node.rule() == Rule::add || node.rule() == Rule::sub; }

ast::Expr binary(ast::Expr lhs, ast::BinaryOp op, ast::Expr rhs) {
  const Span span = span_union(lhs.span(), rhs.span());
  return ast::Expr::Binary{std::move(lhs), op, std::move(rhs), span};
}

// The operator of one step of a left fold, or the error that ends it.
// `Pick` maps the operator node to a BinaryOp or a ParseError.
template <class Pick>
Lowered<ast::Expr> left_fold(Node node, Pick&& pick) {
  if (!node.has_children()) return lowering_error("expected lhs", node_span(node));
  auto acc = lower_expression(node.child(0));
  if (!acc) return acc;
  const std::size_t count = node.child_count();
  for (std::size_t i = 1; i < count; i += 2) {
    if (i + 1 >= count) return lowering_error("expected rhs", node_span(node));
    Lowered<ast::BinaryOp> op = pick(node.child(i));
    if (!op) return std::unexpected(std::move(op.error()));
    auto rhs = lower_expression(node.child(i + 1));
    if (!rhs) return rhs;
    *acc = binary(std::move(*acc), *op, std::move(*rhs));
  }
  return acc;
}

// Follows a unary operand down to an integer literal through wrappers of
// exactly one child; nullopt when the operand is anything else.
std::optional<Node> integer_operand(Node operand) {
  Node node = operand;
  for (;;) {
    switch (node.rule()) {
      case Rule::integer_literal:
        return node;
      case Rule::postfix_expression:
      case Rule::atom:
      case Rule::literal:
      case Rule::number_literal:
        if (node.child_count() != 1) return std::nullopt;
        node = node.child(0);
        break;
      default:
        return std::nullopt;
    }
  }
}

// The forms that build a record of their own; `lower_expression` has already
// walked down the wrappers.
Lowered<ast::Expr> lower_form(Node node) {
  switch (node.rule()) {
    case Rule::or_expression:
      return lower_left_assoc(node, Rule::OR, ast::BinaryOp::Or);
    case Rule::xor_expression:
      return lower_left_assoc(node, Rule::XOR, ast::BinaryOp::Xor);
    case Rule::and_expression:
      return lower_left_assoc(node, Rule::AND, ast::BinaryOp::And);
    case Rule::not_expression:
      return lower_not_expression(node);
    case Rule::comparison_expression:
      return lower_comparison_expression(node);
    case Rule::add_expression:
      return lower_add_expression(node);
    case Rule::mul_expression:
      return lower_mul_expression(node);
    case Rule::pow_expression:
      return lower_pow_expression(node);
    case Rule::unary_expression:
      return lower_unary_expression(node);
    case Rule::function_invocation:
      return lower_function_invocation(node);
    case Rule::postfix_expression:
      return lower_postfix_expression(node);
    case Rule::simple_case_expression:
      return lower_simple_case_expression(node);
    case Rule::generic_case_expression:
      return lower_generic_case_expression(node);
    case Rule::exists_subquery:
      return lower_exists_subquery(node);
    case Rule::count_subquery:
      return lower_count_subquery(node);
    case Rule::label_predicate:
      return lower_label_predicate(node);
    case Rule::type_cast_expression:
      return lower_type_cast_expression(node);
    case Rule::cast_call_expression:
      return lower_type_cast_call_expression(node, false);
    case Rule::try_cast_call_expression:
      return lower_type_cast_call_expression(node, true);
    case Rule::literal: {
      auto inner = single_inner(node);
      if (!inner) return std::unexpected(std::move(inner.error()));
      return lower_literal(*inner);
    }
    case Rule::list_predicate:
      return lower_list_predicate(node);
    case Rule::reduce_expression:
      return lower_reduce_expression(node);
    case Rule::parameter:
      return lower_parameter(node);
    case Rule::variable: {
      auto variable = lower_variable(node);
      if (!variable) return std::unexpected(std::move(variable.error()));
      return ast::Expr(std::move(*variable));
    }
    default:
      return std::unexpected(unexpected_rule("expression", node));
  }
}

}  // namespace

Lowered<ast::Expr> lower_expression(Node node) {
  // Wrappers that hold one operand lower to that operand's lowering; walk
  // down them here. Each shortcut gives exactly what the form's own
  // lowering would give for a node of that shape.
  for (;;) {
    switch (node.rule()) {
      case Rule::expression:
      case Rule::case_expression:
      case Rule::atom: {
        auto inner = single_inner(node);
        if (!inner) return std::unexpected(std::move(inner.error()));
        node = *inner;
        continue;
      }
      case Rule::or_expression:
      case Rule::xor_expression:
      case Rule::and_expression:
      case Rule::comparison_expression:
      case Rule::add_expression:
      case Rule::mul_expression:
      case Rule::pow_expression:
      case Rule::postfix_expression:
        if (node.child_count() == 1) {
          node = node.child(0);
          continue;
        }
        break;
      case Rule::not_expression:
        if (node.child_count() == 1 && node.child(0).rule() != Rule::NOT) {
          node = node.child(0);
          continue;
        }
        break;
      case Rule::unary_expression:
        if (node.child_count() == 1 && !is_sign(node.child(0))) {
          node = node.child(0);
          continue;
        }
        break;
      case Rule::parenthesized_expression: {
        // No record stands for the parentheses: the inner expression keeps
        // its own span.
        auto inner = node.find_child(Rule::expression);
        if (!inner) return lowering_error("expected expression", node_span(node));
        node = *inner;
        continue;
      }
      default:
        break;
    }
    return lower_form(node);
  }
}

Lowered<ast::Expr> lower_left_assoc(Node node, Rule op_rule, ast::BinaryOp op) {
  return left_fold(node, [&](Node op_node) -> Lowered<ast::BinaryOp> {
    if (op_node.rule() != op_rule) return lowering_error("unknown operator", node_span(op_node));
    return op;
  });
}

Lowered<ast::Expr> lower_add_expression(Node node) {
  return left_fold(node, [](Node op_node) -> Lowered<ast::BinaryOp> {
    switch (op_node.rule()) {
      case Rule::add:
        return ast::BinaryOp::Add;
      case Rule::sub:
        return ast::BinaryOp::Sub;
      default:
        return std::unexpected(unexpected_rule("add/sub op", op_node));
    }
  });
}

Lowered<ast::Expr> lower_mul_expression(Node node) {
  return left_fold(node, [](Node op_node) -> Lowered<ast::BinaryOp> {
    switch (op_node.rule()) {
      case Rule::mul:
        return ast::BinaryOp::Mul;
      case Rule::div:
        return ast::BinaryOp::Div;
      case Rule::modulo:
        return ast::BinaryOp::Mod;
      default:
        return std::unexpected(unexpected_rule("mul/div/mod op", op_node));
    }
  });
}

Lowered<ast::Expr> lower_pow_expression(Node node) {
  // The grammar gives only `pow` between the operands.
  return left_fold(node, [](Node) -> Lowered<ast::BinaryOp> { return ast::BinaryOp::Pow; });
}

Lowered<ast::Expr> lower_not_expression(Node node) {
  std::size_t nots = 0;
  std::optional<Node> operand;
  for (Node child : node.children()) {
    if (child.rule() == Rule::NOT) {
      ++nots;
    } else {
      operand = child;
    }
  }
  if (!operand) return lowering_error("expected expression", node_span(node));
  auto result = lower_expression(*operand);
  if (!result) return result;
  const Span span = node_span(node);
  for (std::size_t i = 0; i < nots; ++i) {
    *result = ast::Expr::Unary{ast::UnaryOp::Not, std::move(*result), span};
  }
  return result;
}

Lowered<ast::Expr> lower_required_tail_expr(ChildCursor& tail, Span tail_span) {
  std::optional<Node> operand = tail.next();
  if (!operand) return lowering_error("expected expression", tail_span);
  return lower_expression(*operand);
}

Lowered<void> expect_tail_rule(ChildCursor& tail, Rule rule, Span tail_span) {
  std::optional<Node> child = tail.next();
  if (!child || child->rule() != rule) return lowering_error("invalid comparison tail", tail_span);
  return {};
}

namespace {

struct Comparison {
  ast::BinaryOp op;
  ast::Expr rhs;
};

Lowered<ast::BinaryOp> comparison_op(std::string_view text, Span tail_span) {
  if (text == "=") return ast::BinaryOp::Eq;
  if (text == "<>") return ast::BinaryOp::Ne;
  if (text == "<") return ast::BinaryOp::Lt;
  if (text == ">") return ast::BinaryOp::Gt;
  if (text == "<=") return ast::BinaryOp::Le;
  if (text == ">=") return ast::BinaryOp::Ge;
  return lowering_error("unknown comparison operator", tail_span);
}

// The operator and right operand of one comparison_tail node.
Lowered<Comparison> lower_comparison_tail(Node tail_node) {
  const Span span = node_span(tail_node);
  ChildCursor tail(tail_node);
  std::optional<Node> first = tail.next();
  if (!first) return lowering_error("invalid comparison tail", span);

  auto with_operand = [&](ast::BinaryOp op) -> Lowered<Comparison> {
    auto rhs = lower_required_tail_expr(tail, span);
    if (!rhs) return std::unexpected(std::move(rhs.error()));
    return Comparison{op, std::move(*rhs)};
  };
  auto after = [&](Rule keyword, ast::BinaryOp op) -> Lowered<Comparison> {
    if (auto ok = expect_tail_rule(tail, keyword, span); !ok) return std::unexpected(std::move(ok.error()));
    return with_operand(op);
  };

  Lowered<Comparison> result = lowering_error("invalid comparison tail", span);
  switch (first->rule()) {
    case Rule::comparison_op: {
      auto op = comparison_op(first->text(), span);
      if (!op) return std::unexpected(std::move(op.error()));
      result = with_operand(*op);
      break;
    }
    case Rule::regex_match:
      result = with_operand(ast::BinaryOp::RegexMatch);
      break;
    case Rule::IN:
      result = with_operand(ast::BinaryOp::In);
      break;
    case Rule::STARTS:
      result = after(Rule::WITH, ast::BinaryOp::StartsWith);
      break;
    case Rule::ENDS:
      result = after(Rule::WITH, ast::BinaryOp::EndsWith);
      break;
    case Rule::CONTAINS:
      result = with_operand(ast::BinaryOp::Contains);
      break;
    case Rule::IS: {
      std::optional<Node> next = tail.next();
      if (next && next->rule() == Rule::NULL_) {
        result = Comparison{ast::BinaryOp::IsNull, ast::Expr::Null{span}};
      } else if (next && next->rule() == Rule::NOT) {
        if (auto ok = expect_tail_rule(tail, Rule::NULL_, span); !ok) return std::unexpected(std::move(ok.error()));
        result = Comparison{ast::BinaryOp::IsNotNull, ast::Expr::Null{span}};
      }
      break;
    }
    default:
      break;
  }
  if (result && !tail.done()) return lowering_error("invalid comparison tail", span);
  return result;
}

}  // namespace

Lowered<ast::Expr> lower_comparison_expression(Node node) {
  if (!node.has_children()) return lowering_error("expected lhs", node_span(node));
  auto acc = lower_expression(node.child(0));
  if (!acc) return acc;
  const std::size_t count = node.child_count();
  for (std::size_t i = 1; i < count; ++i) {
    const Node child = node.child(i);
    if (child.rule() != Rule::comparison_tail) continue;
    auto tail = lower_comparison_tail(child);
    if (!tail) return std::unexpected(std::move(tail.error()));
    *acc = binary(std::move(*acc), tail->op, std::move(tail->rhs));
  }
  return acc;
}

Lowered<ast::Expr> lower_unary_expression(Node node) {
  std::vector<ast::UnaryOp> signs;
  std::optional<Node> operand;
  for (Node child : node.children()) {
    if (child.rule() == Rule::add) {
      signs.push_back(ast::UnaryOp::Pos);
    } else if (child.rule() == Rule::sub) {
      signs.push_back(ast::UnaryOp::Neg);
    } else {
      operand = child;
    }
  }
  if (!operand) return lowering_error("expected expression", node_span(node));
  const Span span = node_span(node);

  Lowered<ast::Expr> result;
  std::optional<Node> integer;
  if (!signs.empty() && signs.back() == ast::UnaryOp::Neg) integer = integer_operand(*operand);
  if (integer) {
    // The minus sign belongs to the number, so that the smallest integer can
    // be written.
    signs.pop_back();
    auto value = lower_signed_integer_literal(*integer, true);
    if (!value) return std::unexpected(std::move(value.error()));
    result = ast::Expr::Integer{*value, span};
  } else {
    result = lower_expression(*operand);
    if (!result) return result;
  }
  for (auto sign = signs.rbegin(); sign != signs.rend(); ++sign) {
    *result = ast::Expr::Unary{*sign, std::move(*result), span};
  }
  return result;
}

Lowered<ast::Expr> lower_function_invocation(Node node) {
  std::vector<std::string> name;
  std::vector<ast::Expr> args;
  bool distinct = false;
  bool star = false;
  for (Node child : node.children()) {
    switch (child.rule()) {
      case Rule::function_name: {
        auto parts = lower_name_parts(child);
        if (!parts) return std::unexpected(std::move(parts.error()));
        name = std::move(*parts);
        break;
      }
      case Rule::expression: {
        auto arg = lower_expression(child);
        if (!arg) return arg;
        args.push_back(std::move(*arg));
        break;
      }
      case Rule::DISTINCT:
        distinct = true;
        break;
      case Rule::STAR:
        star = true;
        break;
      default:
        break;
    }
  }
  if (star) {
    bool count = false;
    std::string joined;
    for (std::size_t i = 0; i < name.size(); ++i) {
      count = count || ascii_iequals(name[i], "count");
      if (i > 0) joined += '.';
      joined += name[i];
    }
    if (!count) {
      return lowering_error("* is only valid as an argument to count(), not " + joined + "()", node_span(node));
    }
    args.clear();  // count(*) has no arguments
  }
  return ast::Expr::FunctionCall{std::move(name), distinct, std::move(args), node_span(node)};
}

}  // namespace zelk::parser
