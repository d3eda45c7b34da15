// Atoms (the fourteen operand forms), the comprehensions, calls, casts and
// type expressions.
#include "parser/grammar/grammar.hpp"

namespace zelk::parser::grammar {

namespace {
// A byte that can begin a literal.
bool literal_start(unsigned c) {
  // The letters t, f and n stand for true, false and null, and '.' for a real written without a
  // leading digit. This is a filter: `name` passes it too, and literal then has to refuse it.
  switch (c) {
    case '"': case '\'': case '.': case '{': case '[':
    case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9':
      return true;
    default:
      return lower(c) == 't' || lower(c) == 'f' || lower(c) == 'n';
  }
}
}  // namespace

bool atom(Parser& p) {
  // The memo matters for nesting: type_cast_expression and parenthesized_expression both read the
  // expression after the same '(', so without kept results each level of parentheses could double
  // the work.
  return p.memo(Rule::atom, peg::MemoSlot::Atom, [&] {
    // The fourteen forms in order; the quick checks skip those that cannot
    // begin at the next byte (see `may`).
    const unsigned c = p.cur();
    const unsigned l = lower(c);
    const bool name = name_start(c);
    // 0x100 lies outside the byte range, so it equals none of ':', '(' and '.'. The look past the
    // name is made only where a name starts and p.tracking is off.
    const unsigned after_name = name && !p.tracking ? byte_after_name(p) : 0x100;
    // The order decides the meaning. Keyword forms precede function_invocation, or `cast(x AS T)`
    // would first be tried as a call; label_predicate and function_invocation precede variable,
    // which would take the `n` of `n:A` or the `f` of `f(x)` and leave the rest unread.
    return (may(p, l == 'c') && case_expression(p)) || (may(p, l == 'e') && exists_subquery(p)) ||
           (may(p, l == 'c') && count_subquery(p)) || (may(p, after_name == ':') && label_predicate(p)) ||
           (may(p, l == 'a' || l == 'n' || l == 's') && list_predicate(p)) ||
           (may(p, l == 'r') && reduce_expression(p)) || (may(p, l == 'c') && cast_call_expression(p)) ||
           (may(p, l == 't') && try_cast_call_expression(p)) || (may(p, c == '(') && type_cast_expression(p)) ||
           (may(p, after_name == '(' || after_name == '.') && function_invocation(p)) ||
           (may(p, literal_start(c)) && literal(p)) || (may(p, c == '$') && parameter(p)) ||
           (may(p, name) && variable(p)) || (may(p, c == '(') && parenthesized_expression(p));
  });
}

bool case_expression(Parser& p) {
  // The form with an operand after CASE goes first; the other is reached when no expression
  // followed by a WHEN branch can be read there.
  return p.rule(Rule::case_expression, [&] { return simple_case_expression(p) || generic_case_expression(p); });
}

namespace {
// (WHEN expression THEN expression)+ (ELSE expression)? END
bool case_branches(Parser& p) {
  // At least one WHEN branch is required and ELSE may be absent, but END has to close the form in
  // either case.
  return p.plus([&] {
    return kw(p, Rule::WHEN) && ws(p) && expression(p) && ws(p) && kw(p, Rule::THEN) && ws(p) && expression(p);
  }) && ws(p) &&
         p.opt([&] { return kw(p, Rule::ELSE) && ws(p) && expression(p); }) && ws(p) && kw(p, Rule::END);
}
}  // namespace

bool simple_case_expression(Parser& p) {
  return p.rule(Rule::simple_case_expression,
                [&] { return kw(p, Rule::CASE) && ws(p) && expression(p) && ws(p) && case_branches(p); });
}

bool generic_case_expression(Parser& p) {
  return p.rule(Rule::generic_case_expression, [&] { return kw(p, Rule::CASE) && ws(p) && case_branches(p); });
}

// EXISTS { MATCH pattern where_clause? } or EXISTS { pattern where_clause? }
bool exists_subquery(Parser& p) {
  return p.rule(Rule::exists_subquery, [&] {
    // The condition is read by where_clause here, while count_subquery reads the WHERE keyword and
    // the expression itself, so code walking the two trees finds the condition in different
    // places.
    return kw(p, Rule::EXISTS) && ws(p) && p.lit('{') && ws(p) &&
           p.choice(
               [&] {
                 return kw(p, Rule::MATCH) && ws(p) && pattern(p) && ws(p) && p.opt([&] { return where_clause(p); });
               },
               [&] { return pattern(p) && ws(p) && p.opt([&] { return where_clause(p); }); }) &&
           ws(p) && p.lit('}');
  });
}

// (variable "=")?: the path variable of a counted or collected pattern.
// Tried only where a name and "=" stand, so that nothing is recorded at a
// pattern written without one: its syntax errors read as they did.
bool path_variable(Parser& p) {
  // Absence counts as success with nothing consumed, which lets callers chain this with && like a
  // required part.
  if (byte_after_name(p) != '=') return true;
  return p.opt([&] { return variable(p) && ws(p) && token(p, Rule::eq); });
}

// shortest_path_pattern | pattern_element: the one element of a counted or
// collected pattern. The shortest-path form is tried only where its keyword
// stands, so that nothing is recorded at an element written without one:
// its syntax errors read as they did.
namespace {
bool counted_element(Parser& p) {
  // Once one of the keywords stands here there is no falling back to pattern_element: a malformed
  // shortest-path form fails the whole element.
  if (keyword_at(p, p.pos, Rule::SHORTEST_PATH) || keyword_at(p, p.pos, Rule::ALL_SHORTEST_PATHS)) {
    return shortest_path_pattern(p);
  }
  return pattern_element(p);
}
}  // namespace

// COUNT { MATCH? (variable "=")? counted_element (WHERE expression)? }
bool count_subquery(Parser& p) {
  return p.rule(Rule::count_subquery, [&] {
    // After the optional path variable exactly one counted_element is read, where exists_subquery
    // hands over to pattern.
    return kw(p, Rule::COUNT) && ws(p) && p.lit('{') && ws(p) && p.opt([&] { return kw(p, Rule::MATCH); }) &&
           ws(p) && path_variable(p) && ws(p) && counted_element(p) && ws(p) &&
           p.opt([&] { return kw(p, Rule::WHERE) && ws(p) && expression(p); }) && ws(p) && p.lit('}');
  });
}

// An expression that the bar of the form reading it may follow (see
// peg::BarContext).
bool before_bar(Parser& p, peg::BarContext bar) {
  // The mark is set right before the expression and cleared after success and failure alike, so
  // that it cannot reach an expression read later, such as the one behind the bar.
  p.bar_next = bar;
  const bool ok = expression(p);
  p.bar_next = peg::BarContext::None;
  return ok;
}

bool label_predicate(Parser& p) {
  // Copied on entry, so that node_labels gets the context in force where the predicate begins,
  // whatever the calls in between do to the field. It needs it because a '|' after a label may
  // belong to the enclosing form instead.
  const peg::BarContext bar = p.bar_context;
  return p.rule(Rule::label_predicate, [&] { return variable(p) && ws(p) && node_labels(p, bar); });
}

bool list_predicate(Parser& p) {
  return p.rule(Rule::list_predicate, [&] {
    // WHERE is mandatory: `any(x IN xs)` fails here and is left to the later forms of atom.
    return (kw(p, Rule::ANY_) || kw(p, Rule::ALL) || kw(p, Rule::NONE) || kw(p, Rule::SINGLE)) && ws(p) &&
           p.lit('(') && ws(p) && variable(p) && ws(p) && kw(p, Rule::IN) && ws(p) && expression(p) && ws(p) &&
           kw(p, Rule::WHERE) && ws(p) && expression(p) && ws(p) && p.lit(')');
  });
}

bool reduce_expression(Parser& p) {
  return p.rule(Rule::reduce_expression, [&] {
    // In `reduce(s = 0, x IN xs | s + x)` only `xs` is followed by the bar, so only it goes
    // through before_bar; the start value ends at the comma and the last expression at ')'.
    return kw(p, Rule::REDUCE) && ws(p) && p.lit('(') && ws(p) && variable(p) && ws(p) && token(p, Rule::eq) &&
           ws(p) && expression(p) && ws(p) && p.lit(',') && ws(p) && variable(p) && ws(p) && kw(p, Rule::IN) &&
           ws(p) && before_bar(p, peg::BarContext::Bar) && ws(p) && p.lit('|') && ws(p) && expression(p) &&
           ws(p) && p.lit(')');
  });
}

bool parenthesized_expression(Parser& p) {
  return p.rule(Rule::parenthesized_expression,
                [&] { return p.lit('(') && ws(p) && expression(p) && ws(p) && p.lit(')'); });
}

// (variable "=")? counted_element (WHERE expression)? "|" expression
bool pattern_comprehension(Parser& p) {
  return p.rule(Rule::pattern_comprehension, [&] {
    // The bar is mandatory in this form, hence BarContext::Bar for the condition. The surrounding
    // brackets are not read here.
    return path_variable(p) && ws(p) && counted_element(p) && ws(p) &&
           p.opt([&] { return kw(p, Rule::WHERE) && ws(p) && before_bar(p, peg::BarContext::Bar); }) && ws(p) &&
           p.lit('|') && ws(p) && expression(p);
  });
}

bool list_comprehension(Parser& p) {
  return p.rule(Rule::list_comprehension, [&] {
    // BarOrClose because the projection is optional: both `x IN xs` and `x IN xs | x * 2` are
    // complete, and the list itself may come last when WHERE is absent too.
    return variable(p) && ws(p) && kw(p, Rule::IN) && ws(p) && before_bar(p, peg::BarContext::BarOrClose) &&
           ws(p) &&
           p.opt([&] { return kw(p, Rule::WHERE) && ws(p) && before_bar(p, peg::BarContext::BarOrClose); }) &&
           ws(p) && p.opt([&] { return p.lit('|') && ws(p) && expression(p); });
  });
}

namespace {
// "(" expression AS literal_type_expr ")"
bool cast_body(Parser& p) {
  // Shared by the bare, CAST and TRY_CAST spellings; it opens no rule of its own, so its parts
  // land directly under the rule of whichever caller ran it.
  return p.lit('(') && ws(p) && expression(p) && ws(p) && kw(p, Rule::AS) && ws(p) && literal_type_expr(p) &&
         ws(p) && p.lit(')');
}
}  // namespace

bool type_cast_expression(Parser& p) { return p.rule(Rule::type_cast_expression, [&] { return cast_body(p); }); }

bool cast_call_expression(Parser& p) {
  return p.rule(Rule::cast_call_expression, [&] { return kw(p, Rule::CAST) && ws(p) && cast_body(p); });
}

bool try_cast_call_expression(Parser& p) {
  return p.rule(Rule::try_cast_call_expression, [&] { return kw(p, Rule::TRY_CAST) && ws(p) && cast_body(p); });
}

bool literal_type_expr(Parser& p) {
  // Guards the recursion through literal_list_type, as in LIST<LIST<T>>. A refused entry returns
  // without leave_nested, while an accepted one is released whether or not the type matched.
  if (!p.enter_nested()) return false;
  // literal_named_type has to come last: it accepts a plain name, so it could take the LIST of
  // `LIST<T>` and stop before '<'.
  const bool ok = p.rule(Rule::literal_type_expr,
                         [&] { return literal_vector_type(p) || literal_list_type(p) || literal_named_type(p); });
  p.leave_nested();
  return ok;
}

bool literal_vector_type(Parser& p) {
  return p.rule(Rule::literal_vector_type, [&] {
    // The number in parentheses is an integer_literal, so a parameter or a computed size does not
    // match.
    return kw(p, Rule::VECTOR) && ws(p) && p.lit('<') && ws(p) && vector_coord_type(p) && ws(p) && p.lit('>') &&
           ws(p) && p.lit('(') && ws(p) && integer_literal(p) && ws(p) && p.lit(')');
  });
}

bool literal_list_type(Parser& p) {
  return p.rule(Rule::literal_list_type, [&] {
    return kw(p, Rule::LIST) && ws(p) && p.lit('<') && ws(p) && literal_type_expr(p) && ws(p) && p.lit('>');
  });
}

bool literal_named_type(Parser& p) {
  // The four keywords are tried before the plain name. That last choice does not check which type
  // is named, so an unknown type name still parses.
  return p.rule(Rule::literal_named_type, [&] {
    return kw(p, Rule::LOCAL_DATETIME) || kw(p, Rule::ZONED_DATETIME) || kw(p, Rule::LOCAL_TIME) ||
           kw(p, Rule::ZONED_TIME) || symbolic_name(p);
  });
}

bool function_invocation(Parser& p) {
  return p.rule(Rule::function_invocation, [&] {
    // DISTINCT and the arguments are each optional, so `f()`, `f(*)` and `f(DISTINCT a, b)` match.
    // `f(a,)` does not: the comma without an expression after it is given back, and ')' is then
    // missing.
    return function_name(p) && ws(p) && p.lit('(') && ws(p) && p.opt([&] { return kw(p, Rule::DISTINCT); }) &&
           ws(p) && p.opt([&] {
             return token(p, Rule::STAR) ||
                    (expression(p) && ws(p) && p.star([&] { return p.lit(',') && ws(p) && expression(p); }));
           }) &&
           ws(p) && p.lit(')');
  });
}

bool procedure_invocation(Parser& p) {
  return p.rule(Rule::procedure_invocation, [&] {
    // Unlike a function call this takes neither DISTINCT nor '*', but the parentheses are required
    // even without arguments.
    return procedure_name(p) && ws(p) && p.lit('(') && ws(p) && p.opt([&] {
             return expression(p) && ws(p) && p.star([&] { return p.lit(',') && ws(p) && expression(p); });
           }) &&
           ws(p) && p.lit(')');
  });
}

bool procedure_name(Parser& p) {
  return p.rule(Rule::procedure_name,
                [&] { return p.opt([&] { return namespace_(p); }) && ws(p) && symbolic_name(p); });
}

bool function_name(Parser& p) {
  return p.rule(Rule::function_name,
                [&] { return p.opt([&] { return namespace_(p); }) && ws(p) && symbolic_name(p); });
}

bool namespace_(Parser& p) {
  // Each round needs its dot, so in `a.b.c` this takes `a.` and `b.`, and the third round fails
  // and gives `c` back to the caller's symbolic_name.
  return p.rule(Rule::namespace_, [&] { return p.plus([&] { return symbolic_name(p) && ws(p) && p.lit('.'); }); });
}

}  // namespace zelk::parser::grammar
