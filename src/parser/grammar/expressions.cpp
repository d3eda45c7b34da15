// The operator levels of expressions, loosest first, and the postfix
// operators. Every level makes its node even around a single operand and
// keeps its operands and operator tokens as flat siblings.
#include "parser/grammar/grammar.hpp"

namespace zelk::parser::grammar {

// Reads an expression by descending one operator level per function, each asking the next tighter
// one for its operands, until an atom and its postfix operators are reached. Indexes, slice bounds
// and map projection values call expression again, which counts the nesting and swaps the bar
// context on the way in and out. In every && chain ws only moves past blanks and cannot fail, so a
// false comes from a missing element or a refused nesting.
bool expression(Parser& p) {
  if (!p.enter_nested()) return false;
  // The bar context set for this expression holds at its own level only.
  const peg::BarContext outer = p.bar_context;
  p.bar_context = p.bar_next;
  // Cleared once taken, so an expression nested in this one, such as an index, starts with None
  // unless its caller sets bar_next again.
  p.bar_next = peg::BarContext::None;
  const bool ok = p.memo(Rule::expression, peg::MemoSlot::Expression, [&] { return or_expression(p); });
  // Restored on failure too, since a caller may go on to another alternative at its own level.
  p.bar_context = outer;
  p.leave_nested();
  return ok;
}

bool or_expression(Parser& p) {
  return p.rule(Rule::or_expression, [&] {
    return xor_expression(p) && ws(p) && p.star([&] { return kw(p, Rule::OR) && ws(p) && xor_expression(p); });
  });
}

bool xor_expression(Parser& p) {
  return p.rule(Rule::xor_expression, [&] {
    return and_expression(p) && ws(p) && p.star([&] { return kw(p, Rule::XOR) && ws(p) && and_expression(p); });
  });
}

bool and_expression(Parser& p) {
  return p.rule(Rule::and_expression, [&] {
    return not_expression(p) && ws(p) && p.star([&] { return kw(p, Rule::AND) && ws(p) && not_expression(p); });
  });
}

bool not_expression(Parser& p) {
  return p.rule(Rule::not_expression, [&] {
    // NOT sits above comparison, so `NOT a = b` negates the whole comparison.
    return p.star([&] { return kw(p, Rule::NOT); }) && ws(p) && comparison_expression(p);
  });
}

bool comparison_expression(Parser& p) {
  return p.rule(Rule::comparison_expression,
                [&] { return add_expression(p) && ws(p) && p.star([&] { return comparison_tail(p); }); });
}

bool comparison_tail(Parser& p) {
  const unsigned c = p.cur();
  const unsigned l = lower(c);
  // The bytes cover the first character of every alternative below. A new alternative must add its
  // own here, or runs without tracking would skip it while runs with tracking accept it.
  if (!may(p, c == '=' || c == '<' || c == '>' || l == 'i' || l == 's' || l == 'e' || l == 'c')) return false;
  return p.rule(Rule::comparison_tail, [&] {
    // For `a =~ b` this alternative takes the `=` first; regex_match gets its turn because no
    // operand can be read at the `~`.
    return p.choice([&] { return comparison_op(p) && ws(p) && add_expression(p); },
                    [&] { return token(p, Rule::regex_match) && ws(p) && add_expression(p); },
                    [&] { return kw(p, Rule::IN) && ws(p) && add_expression(p); },
                    [&] { return kw(p, Rule::STARTS) && ws(p) && kw(p, Rule::WITH) && ws(p) && add_expression(p); },
                    [&] { return kw(p, Rule::ENDS) && ws(p) && kw(p, Rule::WITH) && ws(p) && add_expression(p); },
                    [&] { return kw(p, Rule::CONTAINS) && ws(p) && add_expression(p); },
                    [&] {
                      return kw(p, Rule::IS) && ws(p) &&
                             p.choice([&] { return kw(p, Rule::NOT) && ws(p) && kw(p, Rule::NULL_); },
                                      [&] { return kw(p, Rule::NULL_); });
                    });
  });
}

bool comparison_op(Parser& p) {
  return p.rule(Rule::comparison_op, [&] {
    // Longer tokens go before their prefixes, because token does not look at what follows: with lt
    // first, `a <= b` would match `<` and leave `=` where the operand should be.
    return token(p, Rule::eq) || token(p, Rule::ne) || token(p, Rule::le) || token(p, Rule::ge) ||
           token(p, Rule::lt) || token(p, Rule::gt);
  });
}

bool add_expression(Parser& p) {
  return p.rule(Rule::add_expression, [&] {
    return mul_expression(p) && ws(p) && p.star([&] {
             // `a - b + c` gives three mul_expression siblings, so left-to-right grouping is up to
             // the reader of the tree.
             return (token(p, Rule::add) || token(p, Rule::sub)) && ws(p) && mul_expression(p);
           });
  });
}

bool mul_expression(Parser& p) {
  return p.rule(Rule::mul_expression, [&] {
    return pow_expression(p) && ws(p) && p.star([&] {
             return (token(p, Rule::mul) || token(p, Rule::div) || token(p, Rule::modulo)) && ws(p) &&
                    pow_expression(p);
           });
  });
}

bool pow_expression(Parser& p) {
  return p.rule(Rule::pow_expression, [&] {
    // Operands are unary expressions, so a sign binds tighter than `^`: `-2 ^ 2` has `-2` as its
    // base, and `2 ^ -1` needs no parentheses.
    return unary_expression(p) && ws(p) &&
           p.star([&] { return token(p, Rule::pow) && ws(p) && unary_expression(p); });
  });
}

bool unary_expression(Parser& p) {
  return p.rule(Rule::unary_expression, [&] {
    // Number literals take no sign, so `-5` is a sub token followed by the literal 5.
    return p.star([&] { return token(p, Rule::add) || token(p, Rule::sub); }) && ws(p) && postfix_expression(p);
  });
}

bool postfix_expression(Parser& p) {
  return p.rule(Rule::postfix_expression, [&] { return atom(p) && ws(p) && p.star([&] { return postfix_op(p); }); });
}

bool postfix_op(Parser& p) {
  const unsigned c = p.cur();
  if (!may(p, c == ':' || c == '.' || c == '{' || c == '[')) return false;
  return p.rule(Rule::postfix_op, [&] {
    return type_cast_postfix(p) || property_lookup(p) || map_projection_postfix(p) || index_or_slice(p);
  });
}

bool type_cast_postfix(Parser& p) {
  return p.rule(Rule::type_cast_postfix,
                [&] { return token(p, Rule::double_colon) && ws(p) && literal_type_expr(p); });
}

bool property_lookup(Parser& p) {
  // In `x[a..b]` the first dot matches here but no key can start at the second, so the lookup
  // fails and `..` is left for slice_op.
  return p.rule(Rule::property_lookup, [&] { return p.lit('.') && ws(p) && property_key_name(p); });
}

bool map_projection_postfix(Parser& p) {
  return p.rule(Rule::map_projection_postfix, [&] {
    // `{}` is accepted, but a trailing comma is not, as each comma needs a selector after it.
    return p.lit('{') && ws(p) && p.opt([&] {
             return map_projection_selector(p) && ws(p) &&
                    p.star([&] { return p.lit(',') && ws(p) && map_projection_selector(p); });
           }) &&
           ws(p) && p.lit('}');
  });
}

bool map_projection_selector(Parser& p) {
  return p.rule(Rule::map_projection_selector, [&] {
    return p.choice([&] { return p.lit('.') && ws(p) && token(p, Rule::STAR); },
                    [&] { return p.lit('.') && ws(p) && property_key_name(p); },
                    [&] { return property_key_name(p) && ws(p) && p.lit(':') && ws(p) && expression(p); });
  });
}

bool index_or_slice(Parser& p) {
  // `x[1]` is read as a slice up to the missing `..`, then again as an index. Without remembered
  // results the 0 in `a[b[c[0]]]` would be read 2 * 2 * 2 = 8 times.
  return p.rule(Rule::index_or_slice, [&] { return slice_op(p) || index_op(p); });
}

bool slice_op(Parser& p) {
  return p.rule(Rule::slice_op, [&] {
    // Either bound may be absent, so `[..]`, `[1..]` and `[..3]` all match; only the dots are
    // required.
    return p.lit('[') && ws(p) && p.opt([&] { return expression(p); }) && ws(p) && token(p, Rule::slice_dots) &&
           ws(p) && p.opt([&] { return expression(p); }) && ws(p) && p.lit(']');
  });
}

bool index_op(Parser& p) {
  return p.rule(Rule::index_op, [&] { return p.lit('[') && ws(p) && expression(p) && ws(p) && p.lit(']'); });
}

}  // namespace zelk::parser::grammar
