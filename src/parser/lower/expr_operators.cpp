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
//
// The functions on the recursive path build their result in the caller's
// slot (one named result, returned on every path) and leave error texts to
// out-of-line helpers, so that a nesting level costs less stack here than it
// did in the parser: a statement the parser accepted on a thread is lowered
// on that thread too.
#include <array>
#include <string>
#include <utility>
#include <vector>

#include "parser/lower/expr_internal.hpp"
#include "parser/pattern_hint.hpp"

namespace zelk::parser {

namespace expr_detail {

std::unexpected<ParseError> lowering_error(std::string_view message, Span span) {
  return std::unexpected(ParseError{std::string(message), span});
}

std::unexpected<ParseError> rule_error(std::string_view what, peg::Node node) {
  return std::unexpected(unexpected_rule(what, node));
}

std::unexpected<ParseError> pass_on(ParseError& error) { return std::unexpected(std::move(error)); }

void set_error(Lowered<ast::Expr>& target, ParseError& error) { target = std::unexpected(std::move(error)); }

void set_error(Lowered<ast::Expr>& target, std::string_view message, Span span) {
  target = std::unexpected(ParseError{std::string(message), span});
}

}  // namespace expr_detail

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

// acc becomes Binary(acc, op, rhs), spanning both operands.
[[gnu::noinline]] void fold_binary(ast::Expr& acc, ast::BinaryOp op, ast::Expr& rhs) {
  const Span span = span_union(acc.span(), rhs.span());
  ast::Box<ast::Expr> lhs(std::move(acc));
  acc = ast::Expr::Binary{std::move(lhs), op, std::move(rhs), span};
}

// acc becomes Unary(op, acc).
[[gnu::noinline]] void wrap_unary(ast::Expr& acc, ast::UnaryOp op, Span span) {
  ast::Box<ast::Expr> operand(std::move(acc));
  acc = ast::Expr::Unary{op, std::move(operand), span};
}

// The lowering of a level's first operand; "expected lhs" without one.
[[gnu::noinline]] Lowered<ast::Expr> first_operand(Node node) {
  if (!node.has_children()) return lowering_error("expected lhs", node_span(node));
  return lower_expression(node.child(0));
}

// How one operator level folds: OR, XOR and AND chains accept only their own
// keyword (`logical_rule`, giving `logical_op`); the arithmetic levels map
// their operator tokens.
struct Fold {
  enum class Level : std::uint8_t { Logical, Add, Mul, Pow } level;
  Rule logical_rule = Rule::EOI;
  ast::BinaryOp logical_op = ast::BinaryOp::Or;
};

// The BinaryOp of one operator child of a level, or the error about it.
[[gnu::noinline]] std::expected<ast::BinaryOp, ParseError> level_operator(const Fold& fold, Node op) {
  switch (fold.level) {
    case Fold::Level::Logical:
      if (op.rule() == fold.logical_rule) return fold.logical_op;
      return lowering_error("unknown operator", node_span(op));
    case Fold::Level::Add:
      if (op.rule() == Rule::add) return ast::BinaryOp::Add;
      if (op.rule() == Rule::sub) return ast::BinaryOp::Sub;
      return rule_error("add/sub op", op);
    case Fold::Level::Mul:
      if (op.rule() == Rule::mul) return ast::BinaryOp::Mul;
      if (op.rule() == Rule::div) return ast::BinaryOp::Div;
      if (op.rule() == Rule::modulo) return ast::BinaryOp::Mod;
      return rule_error("mul/div/mod op", op);
    case Fold::Level::Pow:
      // The grammar gives only `pow` between the operands.
      return ast::BinaryOp::Pow;
  }
  return ast::BinaryOp::Pow;
}

// Operands alternate with operators: fold them from the left.
[[gnu::noinline]] Lowered<ast::Expr> left_fold(Node node, const Fold& fold) {
  Lowered<ast::Expr> acc = first_operand(node);
  const std::size_t count = node.child_count();
  for (std::size_t i = 1; acc && i < count; i += 2) {
    if (i + 1 >= count) {
      set_error(acc, "expected rhs", node_span(node));
      break;
    }
    std::expected<ast::BinaryOp, ParseError> op = level_operator(fold, node.child(i));
    if (!op) {
      set_error(acc, op.error());
      break;
    }
    Lowered<ast::Expr> rhs = lower_expression(node.child(i + 1));
    if (!rhs) {
      set_error(acc, rhs.error());
      break;
    }
    fold_binary(*acc, *op, *rhs);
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

// The error of a wrapper without the child it must hold.
[[gnu::noinline, gnu::cold]] Lowered<ast::Expr> wrapper_error(Node node) {
  if (node.rule() == Rule::parenthesized_expression) return lowering_error("expected expression", node_span(node));
  return lowering_error("expected inner rule", node_span(node));
}

[[gnu::noinline]] Lowered<ast::Expr> lower_literal_node(Node node) {
  if (!node.has_children()) return wrapper_error(node);
  return lower_literal(node.child(0));
}

[[gnu::noinline]] Lowered<ast::Expr> lower_variable_expr(Node node) {
  auto variable = lower_variable(node);
  if (!variable) return pass_on(variable.error());
  return ast::Expr(std::move(*variable));
}

// The forms that build a record of their own; `lower_expression` has already
// walked down the wrappers. Every arm is a call that builds its result in
// the caller's slot.
[[gnu::noinline]] Lowered<ast::Expr> lower_form(Node node) {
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
    case Rule::literal:
      return lower_literal_node(node);
    case Rule::list_predicate:
      return lower_list_predicate(node);
    case Rule::reduce_expression:
      return lower_reduce_expression(node);
    case Rule::parameter:
      return lower_parameter(node);
    case Rule::variable:
      return lower_variable_expr(node);
    default:
      return rule_error("expression", node);
  }
}

}  // namespace

namespace {

// How the dispatch treats a node of each rule before it looks further.
enum class Pass : std::uint8_t {
  None,    // a form of its own
  First,   // expression, case_expression, atom: always their first child
  Single,  // an operator level: its operand, when it is the only child
};

constexpr std::array<Pass, peg::kRuleCount> pass_table() {
  std::array<Pass, peg::kRuleCount> table{};
  for (Rule r : {Rule::expression, Rule::case_expression, Rule::atom}) table[static_cast<std::size_t>(r)] = Pass::First;
  for (std::size_t r = 0; r < peg::kRuleCount; ++r) {
    if (peg::is_operator_level(static_cast<Rule>(r))) table[r] = Pass::Single;
  }
  return table;
}

constexpr std::array<Pass, peg::kRuleCount> kPass = pass_table();

}  // namespace

Lowered<ast::Expr> lower_expression(Node node) {
  // Wrappers that hold one operand lower to that operand's lowering; walk
  // down them here. Each shortcut gives exactly what the form's own
  // lowering would give for a node of that shape: a lone NOT or sign is no
  // operand (its level reports the missing one), and any other single child
  // is lowered as the level's operand would be.
  for (;;) {
    const Rule rule = node.rule();
    switch (kPass[static_cast<std::size_t>(rule)]) {
      case Pass::First:
        if (!node.has_children()) return wrapper_error(node);
        node = node.child(0);
        continue;
      case Pass::Single:
        if (node.child_count() == 1) {
          if (!peg::is_lone_prefix(rule, node.child(0).rule())) {
            node = node.child(0);
            continue;
          }
        }
        break;
      case Pass::None:
        if (rule == Rule::parenthesized_expression) {
          // No record stands for the parentheses: the inner expression keeps
          // its own span.
          std::optional<Node> inner = node.find_child(Rule::expression);
          if (!inner) return wrapper_error(node);
          node = *inner;
          continue;
        }
        break;
    }
    return lower_form(node);
  }
}

Lowered<void> lower_expression_into(Node node, ast::Expr& out) {
  Lowered<ast::Expr> value = lower_expression(node);
  if (!value) return pass_on(value.error());
  out = std::move(*value);
  return {};
}

Lowered<void> lower_expression_into(Node node, ast::OptBox<ast::Expr>& out) {
  Lowered<ast::Expr> value = lower_expression(node);
  if (!value) return pass_on(value.error());
  if (out) {
    *out = std::move(*value);
  } else {
    out = std::move(*value);
  }
  return {};
}

Lowered<ast::Expr> lower_left_assoc(Node node, Rule op_rule, ast::BinaryOp op) {
  return left_fold(node, Fold{Fold::Level::Logical, op_rule, op});
}

namespace {

// Keeps the text of an operator chain that is also a pattern as written
// (see ast::Expr::Binary::pattern).
void keep_written_pattern(Lowered<ast::Expr>& lowered, Node node) {
  if (!lowered) return;
  auto* binary = lowered->get_if<ast::Expr::Binary>();
  if (binary == nullptr) return;
  // The node ends after the blanks that follow its last operand.
  std::string_view text = node.text();
  text = text.substr(0, text.find_last_not_of(" \t\r\n") + 1);
  if (reads_as_pattern(text)) binary->pattern = std::string(text);
}

}  // namespace

Lowered<ast::Expr> lower_add_expression(Node node) {
  Lowered<ast::Expr> acc = left_fold(node, Fold{Fold::Level::Add});
  keep_written_pattern(acc, node);
  return acc;
}
Lowered<ast::Expr> lower_mul_expression(Node node) { return left_fold(node, Fold{Fold::Level::Mul}); }
Lowered<ast::Expr> lower_pow_expression(Node node) { return left_fold(node, Fold{Fold::Level::Pow}); }

namespace {

// The lowering of the operand of NOT or of a sign; "expected expression"
// with the span of `node` when there is none.
[[gnu::noinline]] Lowered<ast::Expr> operand_of(std::optional<Node> operand, Node node) {
  if (!operand) return lowering_error("expected expression", node_span(node));
  return lower_expression(*operand);
}

// An integer literal with a minus sign folded in, spanning `span`.
[[gnu::noinline]] Lowered<ast::Expr> negative_integer(Node integer, Span span) {
  Lowered<std::int64_t> value = lower_signed_integer_literal(integer, true);
  if (!value) return pass_on(value.error());
  return ast::Expr::Integer{*value, span};
}

}  // namespace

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
  Lowered<ast::Expr> result = operand_of(operand, node);
  if (result) {
    for (std::size_t i = 0; i < nots; ++i) wrap_unary(*result, ast::UnaryOp::Not, node_span(node));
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

// The operator of a comparison tail and where its right operand comes
// from; the operand itself is lowered by the caller.
struct TailOperator {
  ast::BinaryOp op;
  bool null_operand;  // IS [NOT] NULL: a Null placeholder spanning the tail
};

std::optional<ast::BinaryOp> comparison_op(std::string_view text) {
  if (text == "=") return ast::BinaryOp::Eq;
  if (text == "<>") return ast::BinaryOp::Ne;
  if (text == "<") return ast::BinaryOp::Lt;
  if (text == ">") return ast::BinaryOp::Gt;
  if (text == "<=") return ast::BinaryOp::Le;
  if (text == ">=") return ast::BinaryOp::Ge;
  return std::nullopt;
}

// Reads the operator words of a tail, leaving the cursor at the right
// operand (or at the end, for IS [NOT] NULL).
[[gnu::noinline]] std::expected<TailOperator, ParseError> tail_operator(ChildCursor& tail, Span span) {
  std::optional<Node> first = tail.next();
  if (!first) return lowering_error("invalid comparison tail", span);
  switch (first->rule()) {
    case Rule::comparison_op: {
      std::optional<ast::BinaryOp> op = comparison_op(first->text());
      if (!op) return lowering_error("unknown comparison operator", span);
      return TailOperator{*op, false};
    }
    case Rule::regex_match:
      return TailOperator{ast::BinaryOp::RegexMatch, false};
    case Rule::IN:
      return TailOperator{ast::BinaryOp::In, false};
    case Rule::STARTS:
    case Rule::ENDS:
      if (auto ok = expect_tail_rule(tail, Rule::WITH, span); !ok) return pass_on(ok.error());
      return TailOperator{first->rule() == Rule::STARTS ? ast::BinaryOp::StartsWith : ast::BinaryOp::EndsWith, false};
    case Rule::CONTAINS:
      return TailOperator{ast::BinaryOp::Contains, false};
    case Rule::IS: {
      std::optional<Node> next = tail.next();
      if (next && next->rule() == Rule::NULL_) return TailOperator{ast::BinaryOp::IsNull, true};
      if (next && next->rule() == Rule::NOT) {
        if (auto ok = expect_tail_rule(tail, Rule::NULL_, span); !ok) return pass_on(ok.error());
        return TailOperator{ast::BinaryOp::IsNotNull, true};
      }
      return lowering_error("invalid comparison tail", span);
    }
    default:
      return lowering_error("invalid comparison tail", span);
  }
}

// The right operand of one comparison_tail node, into `rhs`; its operator.
[[gnu::noinline]] std::expected<ast::BinaryOp, ParseError> lower_comparison_tail(Node tail_node,
                                                                                Lowered<ast::Expr>& rhs) {
  const Span span = node_span(tail_node);
  ChildCursor tail(tail_node);
  std::expected<TailOperator, ParseError> op = tail_operator(tail, span);
  if (!op) return pass_on(op.error());
  if (op->null_operand) {
    rhs = ast::Expr::Null{span};
  } else {
    rhs = lower_required_tail_expr(tail, span);
    if (!rhs) return pass_on(rhs.error());
  }
  if (!tail.done()) return lowering_error("invalid comparison tail", span);
  return op->op;
}

bool chains(ast::BinaryOp op) {
  switch (op) {
    case ast::BinaryOp::Eq:
    case ast::BinaryOp::Ne:
    case ast::BinaryOp::Lt:
    case ast::BinaryOp::Gt:
    case ast::BinaryOp::Le:
    case ast::BinaryOp::Ge:
      return true;
    default:
      return false;
  }
}

// Whether a chain may read an inner operand twice instead of binding it
// once: a small tree of names, parameters, literals, property reads and
// operators, which yields the same value both times and costs little. Calls
// (rand(), aggregates), subqueries, comprehensions and large trees are bound
// once instead. The walk is a loop and stops early, so a deep operand costs
// no native stack.
bool repeatable_operand(const ast::Expr& operand) {
  using E = ast::Expr;
  constexpr std::size_t kMaxNodes = 32;
  std::vector<const E*> pending{&operand};
  std::size_t seen = 0;
  while (!pending.empty()) {
    if (++seen > kMaxNodes) return false;
    const E& e = *pending.back();
    pending.pop_back();
    if (e.is<E::Variable>() || e.is<E::Integer>() || e.is<E::Float>() || e.is<E::String>() ||
        e.is<E::Bool>() || e.is<E::Null>() || e.is<E::Parameter>()) {
      continue;
    }
    // A list of written constants is one shared value: reading it twice
    // costs no copy of its items.
    if (const auto* l = e.get_if<E::List>(); l != nullptr && l->constant) continue;
    if (const auto* p = e.get_if<E::Property>()) {
      pending.push_back(p->expr.get());
    } else if (const auto* b = e.get_if<E::Binary>()) {
      pending.push_back(b->lhs.get());
      pending.push_back(b->rhs.get());
    } else if (const auto* u = e.get_if<E::Unary>()) {
      pending.push_back(u->expr.get());
    } else if (const auto* l = e.get_if<E::List>()) {
      for (const E& item : l->items) pending.push_back(&item);
    } else if (const auto* ix = e.get_if<E::Index>()) {
      pending.push_back(ix->expr.get());
      pending.push_back(ix->index.get());
    } else {
      return false;
    }
  }
  return true;
}

// The operands and operators of a run of two or more chained comparisons,
// `o0 op1 o1 op2 o2 ...`, which means `o0 op1 o1 AND o1 op2 o2 AND ...`
// with every inner operand evaluated once.
struct ComparisonRun {
  std::vector<ast::Expr> operands;
  std::vector<ast::BinaryOp> ops;
};

// The conjunction of a run. An inner operand that repeatable_operand admits
// is copied into both comparisons; any other is bound once to a variable
// that no query text can name (a name with a backtick), as
// `[v IN [operand] | ... v ...][0]`, outermost for the first such operand.
[[gnu::noinline]] ast::Expr build_comparison_run(ComparisonRun& run) {
  std::vector<ast::Expr>& o = run.operands;
  const Span span = span_union(o.front().span(), o.back().span());
  std::vector<std::pair<ast::Variable, ast::Expr>> bound;
  for (std::size_t i = 1; i + 1 < o.size(); ++i) {
    if (repeatable_operand(o[i])) continue;
    ast::Variable name{"`chain " + std::to_string(o[i].span().start), o[i].span()};
    bound.emplace_back(name, std::move(o[i]));
    o[i] = ast::Expr(std::move(name));
  }
  ast::Expr acc = std::move(o[0]);
  for (std::size_t i = 1; i < o.size(); ++i) {
    const bool inner = i + 1 < o.size();
    ast::Expr rhs = inner ? o[i] : std::move(o[i]);
    if (i == 1) {
      fold_binary(acc, run.ops[0], rhs);
      continue;
    }
    ast::Expr left = std::move(o[i - 1]);
    fold_binary(left, run.ops[i - 1], rhs);
    fold_binary(acc, ast::BinaryOp::And, left);
  }
  for (auto it = bound.rbegin(); it != bound.rend(); ++it) {
    std::vector<ast::Expr> items;
    items.push_back(std::move(it->second));
    ast::Expr one = ast::Expr::List{std::move(items), span};
    ast::Expr each = ast::Expr::ListComprehension{std::move(it->first), std::move(one), nullptr, std::move(acc), span};
    acc = ast::Expr::Index{std::move(each), ast::Expr::Integer{0, span}, span};
  }
  return acc;
}

// The expression of a finished run, which is left empty: one comparison
// folds as every other tail does.
[[gnu::noinline]] ast::Expr fold_comparison_run(ComparisonRun& run) {
  ast::Expr acc;
  if (run.ops.size() == 1) {
    acc = std::move(run.operands[0]);
    fold_binary(acc, run.ops[0], run.operands[1]);
  } else {
    acc = build_comparison_run(run);
  }
  run.operands.clear();
  run.ops.clear();
  return acc;
}

}  // namespace

// Tails fold from the left, except that a run of two or more of = <> < > <=
// >= is one chain (build_comparison_run); a parenthesized comparison is an
// operand of its own and never joins a chain.
Lowered<ast::Expr> lower_comparison_expression(Node node) {
  Lowered<ast::Expr> acc = first_operand(node);
  ComparisonRun run;
  const std::size_t count = node.child_count();
  for (std::size_t i = 1; acc && i < count; ++i) {
    const Node child = node.child(i);
    if (child.rule() != Rule::comparison_tail) continue;
    Lowered<ast::Expr> rhs;
    std::expected<ast::BinaryOp, ParseError> op = lower_comparison_tail(child, rhs);
    if (!op) {
      set_error(acc, op.error());
      break;
    }
    if (chains(*op)) {
      if (run.ops.empty()) run.operands.push_back(std::move(*acc));
      run.ops.push_back(*op);
      run.operands.push_back(std::move(*rhs));
      continue;
    }
    if (!run.ops.empty()) *acc = fold_comparison_run(run);
    fold_binary(*acc, *op, *rhs);
  }
  if (acc && !run.ops.empty()) *acc = fold_comparison_run(run);
  keep_written_pattern(acc, node);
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
  const Span span = node_span(node);
  std::optional<Node> integer;
  if (operand && !signs.empty() && signs.back() == ast::UnaryOp::Neg) integer = integer_operand(*operand);
  Lowered<ast::Expr> result = integer ? negative_integer(*integer, span) : operand_of(operand, node);
  // A folded minus sign belongs to the number, so that the smallest
  // integer can be written.
  if (integer) signs.pop_back();
  if (result) {
    for (auto sign = signs.rbegin(); sign != signs.rend(); ++sign) wrap_unary(*result, *sign, span);
  }
  return result;
}

namespace {

// The error of a star argument list outside count(), or nothing.
[[gnu::noinline]] Lowered<void> check_star(const std::vector<std::string>& name, Span span) {
  std::string joined;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (ascii_iequals(name[i], "count")) return {};
    if (i > 0) joined += '.';
    joined += name[i];
  }
  return lowering_error("* is only valid as an argument to count(), not " + joined + "()", span);
}

[[gnu::noinline]] Lowered<ast::Expr> finish_call(std::vector<std::string>& name, bool distinct, bool star,
                                                 std::vector<ast::Expr>& args, Span span) {
  if (star) {
    if (auto ok = check_star(name, span); !ok) return pass_on(ok.error());
    args.clear();  // count(*) has no arguments
  }
  return ast::Expr::FunctionCall{std::move(name), distinct, std::move(args), span};
}

}  // namespace

Lowered<ast::Expr> lower_function_invocation(Node node) {
  std::vector<std::string> name;
  std::vector<ast::Expr> args;
  args.reserve(node.count_children(Rule::expression));
  bool distinct = false;
  bool star = false;
  for (Node child : node.children()) {
    switch (child.rule()) {
      case Rule::function_name: {
        auto parts = lower_name_parts(child);
        if (!parts) return pass_on(parts.error());
        name = std::move(*parts);
        break;
      }
      case Rule::expression: {
        Lowered<ast::Expr> arg = lower_expression(child);
        if (!arg) return pass_on(arg.error());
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
  return finish_call(name, distinct, star, args, node_span(node));
}

}  // namespace zelk::parser
