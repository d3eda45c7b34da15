// Literals: numbers, strings, booleans, null, lists and maps, the list and
// pattern comprehensions, the list predicates ANY, ALL, NONE and SINGLE,
// reduce, and parameters.
#include <charconv>
#include <cstdint>
#include <limits>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "parser/lower/expr_internal.hpp"

namespace zelk::parser {

using peg::Node;
using peg::Rule;

namespace {

// The value of `digits` in `radix` with the sign applied, if it is a signed
// 64-bit integer.
std::optional<std::int64_t> signed_value(std::string_view digits, unsigned radix, bool negative) {
  if (digits.empty()) return std::nullopt;
  // Magnitudes up to 2^63 fit; the smallest integer needs 2^63 itself.
  constexpr std::uint64_t kLimit = std::uint64_t{1} << 63;
  std::uint64_t magnitude = 0;
  for (const char c : digits) {
    unsigned digit = radix;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    }
    if (digit >= radix) return std::nullopt;
    if (magnitude > (kLimit - digit) / radix) return std::nullopt;
    magnitude = magnitude * radix + digit;
  }
  if (negative) return magnitude == kLimit ? std::numeric_limits<std::int64_t>::min()
                                           : -static_cast<std::int64_t>(magnitude);
  if (magnitude == kLimit) return std::nullopt;
  return static_cast<std::int64_t>(magnitude);
}

// Whether a decimal float text whose value is out of the double range is
// too large (rather than too small): the power of ten of its leading
// significant digit is positive.
bool overflows(std::string_view text) {
  const std::size_t e = text.find_first_of("eE");
  const std::string_view mantissa = text.substr(0, e);
  std::int64_t exponent = 0;
  if (e != std::string_view::npos) {
    std::size_t i = e + 1;
    const bool minus = i < text.size() && text[i] == '-';
    if (minus || (i < text.size() && text[i] == '+')) ++i;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (text[i] - '0');
    }
    if (minus) exponent = -exponent;
  }
  const std::size_t point = mantissa.find('.');
  const std::size_t int_digits = point == std::string_view::npos ? mantissa.size() : point;
  const std::size_t first = mantissa.find_first_of("123456789");
  if (first == std::string_view::npos) return false;
  // The power of ten of the first significant digit.
  const std::int64_t lead = first < int_digits ? static_cast<std::int64_t>(int_digits - first - 1)
                                               : -static_cast<std::int64_t>(first - int_digits);
  return lead + exponent > 0;
}

}  // namespace

Lowered<std::int64_t> lower_signed_integer_literal(Node node, bool negative) {
  while (node.rule() == Rule::integer_literal) {
    auto inner = single_inner(node);
    if (!inner) return std::unexpected(std::move(inner.error()));
    node = *inner;
  }
  const std::string_view text = node.text();
  std::optional<std::int64_t> value;
  const char* message = nullptr;
  switch (node.rule()) {
    case Rule::hex_integer:
      value = signed_value(text.size() >= 2 ? text.substr(2) : std::string_view(), 16, negative);
      message = "invalid hex integer";
      break;
    case Rule::octal_integer:
      value = signed_value(text.empty() ? text : text.substr(1), 8, negative);
      message = "invalid octal integer";
      break;
    case Rule::decimal_integer:
      value = signed_value(text, 10, negative);
      message = "invalid decimal integer";
      break;
    default:
      return std::unexpected(unexpected_rule("integer_literal", node));
  }
  if (!value) return lowering_error(message, node_span(node));
  return *value;
}

Lowered<double> lower_double_literal(Node node) {
  const std::string_view text = node.text();
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (end != text.data() + text.size() || text.empty()) return lowering_error("invalid float", node_span(node));
  if (ec == std::errc::result_out_of_range) {
    return overflows(text) ? std::numeric_limits<double>::infinity() : 0.0;
  }
  if (ec != std::errc()) return lowering_error("invalid float", node_span(node));
  return value;
}

Lowered<std::string> lower_string_literal(Node node) {
  auto inner = single_inner(node);
  if (!inner) return std::unexpected(std::move(inner.error()));
  std::string_view content = inner->text();
  // The quotes are one byte each.
  content = content.size() >= 2 ? content.substr(1, content.size() - 2) : std::string_view();
  std::string out;
  out.reserve(content.size());
  for (std::size_t i = 0; i < content.size(); ++i) {
    const char c = content[i];
    if (c != '\\') {
      out += c;
      continue;
    }
    if (++i == content.size()) return lowering_error("invalid escape", node_span(node));
    // Any other escaped character stands for itself; the bytes of a
    // multi-byte character after the backslash are copied one by one.
    switch (content[i]) {
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      default:
        out += content[i];
        break;
    }
  }
  return out;
}

Lowered<ast::Expr> lower_literal(Node node) {
  if (node.rule() == Rule::number_literal) {
    auto inner = single_inner(node);
    if (!inner) return std::unexpected(std::move(inner.error()));
    node = *inner;
  }
  const Span span = node_span(node);
  switch (node.rule()) {
    case Rule::integer_literal: {
      auto value = lower_signed_integer_literal(node, false);
      if (!value) return std::unexpected(std::move(value.error()));
      return ast::Expr::Integer{*value, span};
    }
    case Rule::double_literal: {
      auto value = lower_double_literal(node);
      if (!value) return std::unexpected(std::move(value.error()));
      return ast::Expr::Float{*value, span};
    }
    case Rule::string_literal: {
      auto value = lower_string_literal(node);
      if (!value) return std::unexpected(std::move(value.error()));
      return ast::Expr::String{std::move(*value), span};
    }
    case Rule::boolean_literal: {
      const std::string_view text = node.text();
      bool value = text.size() == 4;
      for (std::size_t i = 0; value && i < 4; ++i) value = (text[i] | 0x20) == "true"[i];
      return ast::Expr::Bool{value, span};
    }
    case Rule::null_literal:
      return ast::Expr::Null{span};
    case Rule::list_literal:
      return lower_list_literal(node);
    case Rule::map_literal:
      return lower_map_literal(node);
    default:
      return std::unexpected(unexpected_rule("literal", node));
  }
}

Lowered<ast::Expr> lower_list_literal(Node node) {
  const Span span = node_span(node);
  if (!node.has_children()) return ast::Expr::List{{}, span};
  const Rule first = node.child(0).rule();
  if (first == Rule::list_comprehension || first == Rule::pattern_comprehension) {
    if (node.child_count() != 1) return lowering_error("invalid list literal", span);
    return first == Rule::list_comprehension ? lower_list_comprehension(node) : lower_pattern_comprehension(node);
  }
  std::vector<ast::Expr> items;
  items.reserve(node.child_count());
  for (Node child : node.children()) {
    if (child.rule() != Rule::expression) continue;
    auto item = lower_expression(child);
    if (!item) return item;
    items.push_back(std::move(*item));
  }
  return ast::Expr::List{std::move(items), span};
}

namespace {

// Lowers the child after a keyword as the expression it introduces; `what`
// is the message when no child follows.
Lowered<ast::Expr> following_expression(ChildCursor& children, const char* what, Span span) {
  std::optional<Node> child = children.next();
  if (!child) return lowering_error(what, span);
  return lower_expression(*child);
}

Lowered<ast::Variable> following_variable(ChildCursor& children, const char* what, Span span) {
  std::optional<Node> child = children.next();
  if (!child) return lowering_error(what, span);
  return lower_variable(*child);
}

}  // namespace

Lowered<ast::Expr> lower_list_comprehension(Node list_literal) {
  const Span span = node_span(list_literal);
  const Node node = list_literal.child(0);
  ChildCursor children(node);
  auto variable = following_variable(children, "expected variable", span);
  if (!variable) return std::unexpected(std::move(variable.error()));
  if (auto ok = expect_next_rule(children, Rule::IN, "expected IN", span); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  auto list = following_expression(children, "expected list expression", span);
  if (!list) return list;
  ast::OptBox<ast::Expr> filter;
  ast::OptBox<ast::Expr> map_expr;
  while (std::optional<Node> child = children.next()) {
    switch (child->rule()) {
      case Rule::WHERE: {
        auto value = following_expression(children, "expected filter expression", span);
        if (!value) return value;
        filter = std::move(*value);
        break;
      }
      case Rule::pipe: {
        auto value = following_expression(children, "expected map expression", span);
        if (!value) return value;
        map_expr = std::move(*value);
        break;
      }
      case Rule::expression: {
        auto value = lower_expression(*child);
        if (!value) return value;
        map_expr = std::move(*value);
        break;
      }
      default:
        break;
    }
  }
  return ast::Expr::ListComprehension{std::move(*variable), std::move(*list), std::move(filter),
                                      std::move(map_expr), span};
}

Lowered<ast::Expr> lower_pattern_comprehension(Node list_literal) {
  const Span span = node_span(list_literal);
  const Node node = list_literal.child(0);
  std::optional<ast::PatternElement> pattern;
  ast::OptBox<ast::Expr> where;
  ast::OptBox<ast::Expr> map_expr;
  ChildCursor children(node);
  while (std::optional<Node> child = children.next()) {
    switch (child->rule()) {
      case Rule::pattern_element: {
        auto element = lower_pattern_element(*child);
        if (!element) return std::unexpected(std::move(element.error()));
        pattern = std::move(*element);
        break;
      }
      case Rule::expression: {
        auto value = lower_expression(*child);
        if (!value) return value;
        map_expr = std::move(*value);
        break;
      }
      case Rule::WHERE: {
        auto value = following_expression(children, "expected WHERE expression", span);
        if (!value) return value;
        where = std::move(*value);
        break;
      }
      default:
        break;
    }
  }
  if (!pattern) return lowering_error("expected pattern in comprehension", span);
  if (!map_expr) return lowering_error("expected map expression after |", span);
  return ast::Expr::PatternComprehension{std::move(*pattern), std::move(where), std::move(*map_expr), span};
}

Lowered<ast::Expr> lower_map_literal(Node node) {
  const Span span = node_span(node);
  std::vector<std::pair<std::string, ast::Expr>> entries;
  std::optional<std::string> key;
  for (Node child : node.children()) {
    if (child.rule() == Rule::property_key_name) {
      auto name = lower_schema_name(child);
      if (!name) return std::unexpected(std::move(name.error()));
      key = std::move(*name);
    } else if (child.rule() == Rule::expression) {
      if (!key) return lowering_error("expected map key", span);
      auto value = lower_expression(child);
      if (!value) return value;
      entries.emplace_back(std::move(*key), std::move(*value));
      key.reset();
    }
  }
  return ast::Expr::Map{std::move(entries), span};
}

Lowered<ast::Expr> lower_list_predicate(Node node) {
  const Span span = node_span(node);
  ChildCursor children(node);
  std::optional<Node> keyword = children.next();
  if (!keyword) return lowering_error("expected list predicate kind", span);
  ast::ListPredicateKind kind;
  switch (keyword->rule()) {
    case Rule::ANY_:
      kind = ast::ListPredicateKind::Any;
      break;
    case Rule::ALL:
      kind = ast::ListPredicateKind::All;
      break;
    case Rule::NONE:
      kind = ast::ListPredicateKind::None;
      break;
    case Rule::SINGLE:
      kind = ast::ListPredicateKind::Single;
      break;
    default:
      return lowering_error("expected ANY/ALL/NONE/SINGLE", span);
  }
  auto variable = following_variable(children, "expected variable", span);
  if (!variable) return std::unexpected(std::move(variable.error()));
  if (auto ok = expect_next_rule(children, Rule::IN, "expected IN", span); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  auto list = following_expression(children, "expected list expression", span);
  if (!list) return list;
  if (auto ok = expect_next_rule(children, Rule::WHERE, "expected WHERE", span); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  auto predicate = following_expression(children, "expected predicate expression", span);
  if (!predicate) return predicate;
  return ast::Expr::ListPredicate{kind, std::move(*variable), std::move(*list), std::move(*predicate), span};
}

Lowered<ast::Expr> lower_reduce_expression(Node node) {
  const Span span = node_span(node);
  ChildCursor children(node);
  if (auto ok = expect_next_rule(children, Rule::REDUCE, "expected REDUCE", span); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  auto accumulator = following_variable(children, "expected accumulator variable", span);
  if (!accumulator) return std::unexpected(std::move(accumulator.error()));
  if (auto ok = expect_next_rule(children, Rule::eq, "expected =", span); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  auto init = following_expression(children, "expected init expression", span);
  if (!init) return init;
  auto variable = following_variable(children, "expected variable", span);
  if (!variable) return std::unexpected(std::move(variable.error()));
  if (auto ok = expect_next_rule(children, Rule::IN, "expected IN", span); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  auto list = following_expression(children, "expected list expression", span);
  if (!list) return list;
  auto step = following_expression(children, "expected reduce expression", span);
  if (!step) return step;
  return ast::Expr::Reduce{std::move(*accumulator), std::move(*init), std::move(*variable), std::move(*list),
                           std::move(*step), span};
}

Lowered<ast::Expr> lower_parameter(Node node) {
  // The name is the name written after "$", not the text between: blanks,
  // comments and the backquotes of an escaped name are not part of it, so
  // $p, $ p, $/* c */p and $`p` all name the parameter p.
  auto inner = single_inner(node);
  if (!inner) return std::unexpected(std::move(inner.error()));
  if (inner->rule() == Rule::decimal_integer) return ast::Expr::Parameter{std::string(inner->text()), node_span(node)};
  auto name = lower_symbolic_name(*inner);
  if (!name) return std::unexpected(std::move(name.error()));
  return ast::Expr::Parameter{std::move(*name), node_span(node)};
}

}  // namespace zelk::parser
