// Literals: numbers, strings, booleans, null, lists and maps, the list and
// pattern comprehensions, the list predicates ANY, ALL, NONE and SINGLE,
// reduce, and parameters.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include "parser/grammar/grammar.hpp"
#include "parser/lower/expr_internal.hpp"
#include "util/utf8.hpp"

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

namespace {

// The byte length of the UTF-8 character that starts with `lead` (1 for a
// stray continuation byte, which the grammar never hands over anyway).
std::size_t utf8_length(unsigned char lead) noexcept {
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

// The value of a hexadecimal digit, or 16 for another character.
unsigned hex_digit(char c) noexcept {
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
  return 16;
}

// A \u or \U escape whose letter stands at `at`: the digits it takes, how
// many hexadecimal digits follow (up to that), and their value.
struct HexEscape {
  std::size_t digits = 0;
  std::size_t digits_read = 0;
  char32_t code = 0;
};

HexEscape read_hex_escape(std::string_view content, std::size_t at) noexcept {
  HexEscape e;
  e.digits = content[at] == 'u' ? 4 : 8;
  for (; e.digits_read < e.digits && at + 1 + e.digits_read < content.size(); ++e.digits_read) {
    const unsigned d = hex_digit(content[at + 1 + e.digits_read]);
    if (d == 16) break;
    e.code = e.code * 16 + d;
  }
  return e;
}

}  // namespace

// The escapes of the language: \\ \' \" \` \b \f \n \r \t, \uXXXX and
// \UXXXXXXXX (a Unicode scalar value: nothing past U+10FFFF, and a surrogate
// only as the high half right before an escape of the low half, the two
// giving one character).
// Any other escape is refused where it stands, never read as its letter:
// '\d' in a regular expression is written '\\d'.
Lowered<std::string> lower_string_literal(Node node) {
  auto inner = single_inner(node);
  if (!inner) return std::unexpected(std::move(inner.error()));
  return lower_quoted_string(*inner);
}

// The quoted leaf spans what its string_literal spans.
Lowered<std::string> lower_quoted_string(Node quoted) {
  std::string_view content = quoted.text();
  // The quotes are one byte each.
  content = content.size() >= 2 ? content.substr(1, content.size() - 2) : std::string_view();
  // Offsets in the statement of the content's bytes.
  const std::uint64_t base = quoted.start() + 1;
  std::string out;
  out.reserve(content.size());
  for (std::size_t i = 0; i < content.size(); ++i) {
    const char c = content[i];
    if (c != '\\') {
      out += c;
      continue;
    }
    const std::size_t at = i;  // the backslash
    if (++i == content.size()) return lowering_error("invalid escape", node_span(quoted));
    // The escape as written, for the message, with its span.
    const auto refuse = [&](std::size_t end, std::string_view why) {
      std::string message = "invalid escape sequence ";
      message += content.substr(at, end - at);
      message += why;
      return lowering_error(message, Span{base + at, base + end});
    };
    switch (content[i]) {
      case '\\':
      case '\'':
      case '"':
      case '`': out += content[i]; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u':
      case 'U': {
        const HexEscape first = read_hex_escape(content, i);
        if (first.digits_read < first.digits) {
          // Show the escape up to the character that is not a digit.
          std::size_t end = i + 1 + first.digits_read;
          if (end < content.size()) end += utf8_length(static_cast<unsigned char>(content[end]));
          return refuse(std::min(end, content.size()), first.digits == 4 ? ": \\u takes 4 hexadecimal digits"
                                                                         : ": \\U takes 8 hexadecimal digits");
        }
        i += first.digits;
        char32_t cp = first.code;
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 2 < content.size() && content[i + 1] == '\\' &&
            (content[i + 2] == 'u' || content[i + 2] == 'U')) {
          // A high surrogate written before a low one: the two halves of
          // one character, as UTF-16 text writes it.
          const HexEscape second = read_hex_escape(content, i + 2);
          if (second.digits_read == second.digits && second.code >= 0xDC00 && second.code <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (second.code - 0xDC00);
            i += 2 + second.digits;
          }
        }
        if (cp >= 0xD800 && cp <= 0xDFFF) return refuse(i + 1, ": a surrogate is not a character");
        if (cp > 0x10FFFF) return refuse(i + 1, ": past the last code point U+10FFFF");
        util::append_utf8(out, cp);
        break;
      }
      default: {
        const std::size_t end = std::min(content.size(), i + utf8_length(static_cast<unsigned char>(content[i])));
        return refuse(end, " (a backslash is written \\\\)");
      }
    }
  }
  return out;
}

namespace {

// Numbers, strings, booleans and null: no nested expressions.
[[gnu::noinline]] Lowered<ast::Expr> lower_scalar_literal(Node node) {
  const Span span = node_span(node);
  switch (node.rule()) {
    case Rule::integer_literal: {
      auto value = lower_signed_integer_literal(node, false);
      if (!value) return pass_on(value.error());
      return ast::Expr::Integer{*value, span};
    }
    case Rule::double_literal: {
      auto value = lower_double_literal(node);
      if (!value) return pass_on(value.error());
      return ast::Expr::Float{*value, span};
    }
    case Rule::string_literal: {
      auto value = lower_string_literal(node);
      if (!value) return pass_on(value.error());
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
    default:
      return rule_error("literal", node);
  }
}

}  // namespace

Lowered<ast::Expr> lower_literal(Node node) {
  if (node.rule() == Rule::number_literal) {
    if (!node.has_children()) return lowering_error("expected inner rule", node_span(node));
    node = node.child(0);
  }
  switch (node.rule()) {
    case Rule::list_literal:
      return lower_list_literal(node);
    case Rule::map_literal:
      return lower_map_literal(node);
    default:
      return lower_scalar_literal(node);
  }
}

namespace {

// The float of a negated float literal (`-1.5`, which lowers to a minus
// over the literal); null otherwise.
const ast::Expr::Float* negated_float(const ast::Expr& item) {
  const auto* u = item.get_if<ast::Expr::Unary>();
  if (u == nullptr || u->op != ast::UnaryOp::Neg) return nullptr;
  return u->expr->get_if<ast::Expr::Float>();
}

// Appends the constant a lowered list item is, when it is a written
// constant (a negated float included), and says whether it was. Takes a
// text's value.
bool append_constant_item(const ast::Expr& item, ast::ConstantList& out) {
  using E = ast::Expr;
  if (const auto* i = item.get_if<E::Integer>()) {
    out.push_back(i->value);
  } else if (const auto* f = item.get_if<E::Float>()) {
    out.push_back(f->value);
  } else if (const auto* n = negated_float(item)) {
    out.push_back(-n->value);
  } else if (const auto* t = item.get_if<E::String>()) {
    out.push_back(std::string_view(t->value));
  } else if (const auto* b = item.get_if<E::Bool>()) {
    out.push_back(b->value);
  } else if (item.is<E::Null>()) {
    out.push_back(std::monostate{});
  } else {
    return false;
  }
  return true;
}

}  // namespace

namespace {

// Appends the constant of a leaf the parser reads for an item of a list of
// constants (see grammar `list_literal`): the same value, and the same
// error at the same place, as the item read as an expression.
[[gnu::noinline]] Lowered<void> append_leaf_constant(Node leaf, ast::ConstantList& out) {
  switch (leaf.rule()) {
    case Rule::hex_integer:
    case Rule::octal_integer:
    case Rule::decimal_integer: {
      auto value = lower_signed_integer_literal(leaf, false);
      if (!value) return pass_on(value.error());
      out.push_back(*value);
      return {};
    }
    case Rule::exponent_decimal_real:
    case Rule::regular_decimal_real: {
      auto value = lower_double_literal(leaf);
      if (!value) return pass_on(value.error());
      out.push_back(*value);
      return {};
    }
    case Rule::string_double:
    case Rule::string_single: {
      auto value = lower_quoted_string(leaf);
      if (!value) return pass_on(value.error());
      out.push_back(std::string_view(*value));
      return {};
    }
    case Rule::TRUE: out.push_back(true); return {};
    case Rule::FALSE: out.push_back(false); return {};
    case Rule::NULL_: out.push_back(std::monostate{}); return {};
    default: return rule_error("list item", leaf);
  }
}

// A list the parser read as constants only: one `constant_items` leaf,
// whose items are read again here one at a time, each through a tree of
// one node that stands for the leaf the full rule would make for it.
[[gnu::noinline]] Lowered<ast::Expr> lower_constant_items(Node items, Span span) {
  auto constant = std::make_shared<ast::ConstantList>();
  peg::TreeData one;
  one.text = items.tree_text();
  one.nodes.push_back({});
  std::optional<Lowered<void>> failed;
  // Room for every item and for the texts' bytes (at most those between
  // their quotes), so the list holds no spare room.
  const auto first = static_cast<std::uint32_t>(items.start());
  const auto last = static_cast<std::uint32_t>(items.end());
  std::size_t count = 0;
  std::size_t text_bytes = 0;
  grammar::each_constant_item(one.text, first, last, [&](Rule rule, std::uint32_t start, std::uint32_t end) {
    ++count;
    if (rule == Rule::string_single || rule == Rule::string_double) text_bytes += end - start - 2;
    return true;
  });
  constant->reserve(count, text_bytes);
  const bool whole =
      grammar::each_constant_item(one.text, first, last, [&](Rule rule, std::uint32_t start, std::uint32_t end) {
        one.nodes[0] = peg::NodeRecord{rule, start, end, 0, 0};
        if (auto ok = append_leaf_constant(Node(&one, 0), *constant); !ok) {
          failed.emplace(std::move(ok));
          return false;
        }
        return true;
      });
  if (failed) return pass_on(failed->error());
  if (!whole) return rule_error("list item", items);
  ast::Expr::List list{{}, span};
  list.constant = std::move(constant);
  return list;
}

}  // namespace

Lowered<ast::Expr> lower_list_literal(Node node) {
  const Span span = node_span(node);
  if (node.has_children()) {
    const Rule first = node.child(0).rule();
    if (first == Rule::list_comprehension || first == Rule::pattern_comprehension) {
      if (node.child_count() != 1) return lowering_error("invalid list literal", span);
      return first == Rule::list_comprehension ? lower_list_comprehension(node) : lower_pattern_comprehension(node);
    }
    if (first == Rule::constant_items) return lower_constant_items(node.child(0), span);
  }
  // Items are lowered one at a time in written order, so the first bad
  // item gives the error. While every item is a written constant they go
  // straight into one shared constant value, with no node per item; at the
  // first item that is not (a variable, a parameter, another operator, a
  // nested list or map) the items before it are lowered again as nodes and
  // the list keeps its items. An empty list keeps its (no) items.
  ast::Expr::List list{{}, span};
  auto constant = std::make_shared<ast::ConstantList>();
  constant->reserve(node.child_count());
  for (Node child : node.children()) {
    if (child.rule() != Rule::expression) continue;
    if (!constant) {
      if (auto ok = lower_expression_into(child, list.items.emplace_back()); !ok) return pass_on(ok.error());
      continue;
    }
    ast::Expr item;
    if (auto ok = lower_expression_into(child, item); !ok) return pass_on(ok.error());
    if (append_constant_item(item, *constant)) continue;
    constant.reset();
    list.items.reserve(node.child_count());
    for (Node earlier : node.children()) {
      if (earlier.rule() != Rule::expression) continue;
      if (earlier == child) break;
      if (auto ok = lower_expression_into(earlier, list.items.emplace_back()); !ok) return pass_on(ok.error());
    }
    list.items.push_back(std::move(item));
  }
  if (constant && !constant->empty()) list.constant = std::move(constant);
  return list;
}

namespace {

// Lowers the next child into `out`; `missing` is the message when none is
// left.
Lowered<void> next_expression_into(ChildCursor& children, ast::Expr& out, const char* missing, Span span) {
  std::optional<Node> child = children.next();
  if (!child) return lowering_error(missing, span);
  return lower_expression_into(*child, out);
}

Lowered<void> next_expression_into(ChildCursor& children, ast::OptBox<ast::Expr>& out, const char* missing,
                                   Span span) {
  std::optional<Node> child = children.next();
  if (!child) return lowering_error(missing, span);
  return lower_expression_into(*child, out);
}

Lowered<void> next_variable_into(ChildCursor& children, ast::Variable& out, const char* missing, Span span) {
  std::optional<Node> child = children.next();
  if (!child) return lowering_error(missing, span);
  auto variable = lower_variable(*child);
  if (!variable) return pass_on(variable.error());
  out = std::move(*variable);
  return {};
}

// A required expression member, to be lowered into: a placeholder until
// then.
ast::Box<ast::Expr> placeholder() { return ast::Box<ast::Expr>(ast::Expr()); }

}  // namespace

namespace {

// The label names a filter's own level reads after a bar as the last
// alternative of a label group: each such bar could also be the
// comprehension's, making the rest its projection. Operators are walked
// down to their operands; brackets, calls and every other form are left
// alone (a bar inside them is no comprehension's).
Lowered<std::vector<ast::Variable>> labels_after_bar(Node filter) {
  std::vector<ast::Variable> out;
  std::vector<Node> stack{filter};
  while (!stack.empty()) {
    const Node node = stack.back();
    stack.pop_back();
    switch (node.rule()) {
      case Rule::expression:
      case Rule::or_expression:
      case Rule::xor_expression:
      case Rule::and_expression:
      case Rule::not_expression:
      case Rule::comparison_expression:
      case Rule::comparison_tail:
      case Rule::add_expression:
      case Rule::mul_expression:
      case Rule::pow_expression:
      case Rule::unary_expression:
      case Rule::postfix_expression:
      case Rule::atom:
      case Rule::label_predicate:
      case Rule::node_labels:
        for (Node child : node.children()) stack.push_back(child);
        break;
      case Rule::node_label_set: {
        std::optional<Node> last;
        std::size_t names = 0;
        for (Node child : node.children()) {
          if (child.rule() != Rule::label_name) continue;
          last = child;
          ++names;
        }
        if (names < 2) break;
        auto name = lower_schema_name(*last);
        if (!name) return pass_on(name.error());
        out.push_back(ast::Variable{std::move(*name), node_span(*last)});
        break;
      }
      default:
        break;
    }
  }
  return out;
}

}  // namespace

Lowered<ast::Expr> lower_list_comprehension(Node list_literal) {
  const Span span = node_span(list_literal);
  if (!list_literal.has_children()) return lowering_error("expected variable", span);
  ChildCursor children(list_literal.child(0));
  ast::Expr::ListComprehension result{{}, placeholder(), nullptr, nullptr, span};
  if (auto ok = next_variable_into(children, result.variable, "expected variable", span); !ok) {
    return pass_on(ok.error());
  }
  if (auto ok = expect_next_rule(children, Rule::IN, "expected IN", span); !ok) return pass_on(ok.error());
  if (auto ok = next_expression_into(children, *result.list, "expected list expression", span); !ok) {
    return pass_on(ok.error());
  }
  std::optional<Node> filter_node;
  while (std::optional<Node> child = children.next()) {
    Lowered<void> ok;
    switch (child->rule()) {
      case Rule::WHERE:
        filter_node = children.next();
        if (!filter_node) return lowering_error("expected filter expression", span);
        ok = lower_expression_into(*filter_node, result.filter);
        break;
      case Rule::pipe:
        ok = next_expression_into(children, result.map_expr, "expected map expression", span);
        break;
      case Rule::expression:
        ok = lower_expression_into(*child, result.map_expr);
        break;
      default:
        break;
    }
    if (!ok) return pass_on(ok.error());
  }
  if (filter_node && !result.map_expr) {
    auto names = labels_after_bar(*filter_node);
    if (!names) return pass_on(names.error());
    result.label_or_projection = std::move(*names);
  }
  return result;
}

Lowered<ast::Expr> lower_pattern_comprehension(Node list_literal) {
  const Span span = node_span(list_literal);
  std::optional<ast::PatternElement> pattern;
  std::optional<ast::Variable> binding;
  ast::OptBox<ast::Expr> where;
  ast::OptBox<ast::Expr> map_expr;
  if (!list_literal.has_children()) return lowering_error("expected pattern in comprehension", span);
  ChildCursor children(list_literal.child(0));
  while (std::optional<Node> child = children.next()) {
    Lowered<void> ok;
    switch (child->rule()) {
      case Rule::variable: {
        auto variable = lower_variable(*child);
        if (!variable) return pass_on(variable.error());
        binding = std::move(*variable);
        break;
      }
      case Rule::pattern_element:
      case Rule::shortest_path_pattern: {
        auto element = lower_pattern_element(*child);
        if (!element) return pass_on(element.error());
        pattern = std::move(*element);
        break;
      }
      case Rule::expression:
        ok = lower_expression_into(*child, map_expr);
        break;
      case Rule::WHERE:
        ok = next_expression_into(children, where, "expected WHERE expression", span);
        break;
      default:
        break;
    }
    if (!ok) return pass_on(ok.error());
  }
  if (!pattern) return lowering_error("expected pattern in comprehension", span);
  if (!map_expr) return lowering_error("expected map expression after |", span);
  return ast::Expr::PatternComprehension{std::move(*pattern), std::move(where), std::move(*map_expr), span,
                                         std::move(binding)};
}

Lowered<ast::Expr> lower_map_literal(Node node) {
  const Span span = node_span(node);
  ast::Expr::Map map{{}, span};
  map.entries.reserve(node.count_children(Rule::expression));
  std::optional<std::string> key;
  for (Node child : node.children()) {
    if (child.rule() == Rule::property_key_name) {
      auto name = lower_schema_name(child);
      if (!name) return pass_on(name.error());
      key = std::move(*name);
    } else if (child.rule() == Rule::expression) {
      if (!key) return lowering_error("expected map key", span);
      auto& entry = map.entries.emplace_back(std::move(*key), ast::Expr());
      key.reset();
      if (auto ok = lower_expression_into(child, entry.second); !ok) return pass_on(ok.error());
    }
  }
  return map;
}

namespace {

std::optional<ast::ListPredicateKind> list_predicate_kind(Rule rule) {
  switch (rule) {
    case Rule::ANY_:
      return ast::ListPredicateKind::Any;
    case Rule::ALL:
      return ast::ListPredicateKind::All;
    case Rule::NONE:
      return ast::ListPredicateKind::None;
    case Rule::SINGLE:
      return ast::ListPredicateKind::Single;
    default:
      return std::nullopt;
  }
}

}  // namespace

Lowered<ast::Expr> lower_list_predicate(Node node) {
  const Span span = node_span(node);
  ChildCursor children(node);
  std::optional<Node> keyword = children.next();
  if (!keyword) return lowering_error("expected list predicate kind", span);
  const std::optional<ast::ListPredicateKind> kind = list_predicate_kind(keyword->rule());
  if (!kind) return lowering_error("expected ANY/ALL/NONE/SINGLE", span);
  ast::Expr::ListPredicate result{*kind, {}, placeholder(), placeholder(), span};
  Lowered<void> ok = next_variable_into(children, result.variable, "expected variable", span);
  if (ok) ok = expect_next_rule(children, Rule::IN, "expected IN", span);
  if (ok) ok = next_expression_into(children, *result.list, "expected list expression", span);
  if (ok) ok = expect_next_rule(children, Rule::WHERE, "expected WHERE", span);
  if (ok) ok = next_expression_into(children, *result.predicate, "expected predicate expression", span);
  if (!ok) return pass_on(ok.error());
  return result;
}

Lowered<ast::Expr> lower_reduce_expression(Node node) {
  const Span span = node_span(node);
  ChildCursor children(node);
  ast::Expr::Reduce result{{}, placeholder(), {}, placeholder(), placeholder(), span};
  Lowered<void> ok = expect_next_rule(children, Rule::REDUCE, "expected REDUCE", span);
  if (ok) ok = next_variable_into(children, result.accumulator, "expected accumulator variable", span);
  if (ok) ok = expect_next_rule(children, Rule::eq, "expected =", span);
  if (ok) ok = next_expression_into(children, *result.init, "expected init expression", span);
  if (ok) ok = next_variable_into(children, result.variable, "expected variable", span);
  if (ok) ok = expect_next_rule(children, Rule::IN, "expected IN", span);
  if (ok) ok = next_expression_into(children, *result.list, "expected list expression", span);
  if (ok) ok = next_expression_into(children, *result.expr, "expected reduce expression", span);
  if (!ok) return pass_on(ok.error());
  return result;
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
