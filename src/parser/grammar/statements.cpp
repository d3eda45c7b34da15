// Statements, queries, reading and updating clauses, projections and
// patterns.
#include "parser/grammar/grammar.hpp"

namespace zelk::parser::grammar {

// ---- statements and queries ----

// SOI statement ";"? EOI
bool query(Parser& p) {
  return p.rule(Rule::query, [&] {
    // Clause rules stop at the first thing they cannot read and may still succeed, so the
    // end-of-input check is what rejects leftover text. The position must be 0 on entry, so a
    // parser that has already advanced fails here.
    return p.pos == 0 && ws(p) && statement(p) && ws(p) && p.opt([&] { return p.lit(';'); }) && ws(p) &&
           end_of_input(p);
  });
}

bool statement(Parser& p) {
  // The order matters. For `CALL f(1) YIELD x RETURN x`, standalone_call would match up to RETURN
  // and leave the rest unread, so regular_query goes first. A lone `CALL f(1)` normally fails
  // there for want of an ending and falls through to standalone_call.
  return p.rule(Rule::statement, [&] { return schema_command(p) || regular_query(p) || standalone_call(p); });
}

bool standalone_call(Parser& p) {
  return p.rule(Rule::standalone_call, [&] {
    // The invocation is tried before the bare name, since the name alone would match the start of
    // `f(1)` and leave the arguments unread. in_query_call does not offer the bare name.
    return kw(p, Rule::CALL) && ws(p) && (procedure_invocation(p) || procedure_name(p)) && ws(p) &&
           p.opt([&] { return yield_clause(p); });
  });
}

bool regular_query(Parser& p) {
  // A subquery in braces leads back to this rule, so its depth is counted. leave_nested pairs only
  // with an accepted entry and runs on failure too.
  if (!p.enter_nested()) return false;
  const bool ok = p.rule(Rule::regular_query, [&] {
    return single_query(p) && ws(p) && p.star([&] { return union_clause(p) && ws(p) && single_query(p); });
  });
  p.leave_nested();
  return ok;
}

bool union_clause(Parser& p) {
  return p.rule(Rule::union_clause,
                [&] { return kw(p, Rule::UNION) && ws(p) && p.opt([&] { return kw(p, Rule::ALL); }); });
}

bool single_query(Parser& p) {
  // The multi-part form must come first: for `CREATE (n) WITH n RETURN n`, single_part_query would
  // succeed on `CREATE (n)` alone and leave WITH unread.
  return p.rule(Rule::single_query, [&] { return multi_part_query(p) || single_part_query(p); });
}

bool multi_part_query(Parser& p) {
  // The repetition ends on a failed attempt. In `MATCH (a) WITH a MATCH (b) RETURN b` it reads
  // `MATCH (b)` as the start of another part, finds no WITH, and single_part_query then reads that
  // clause again.
  return p.rule(Rule::multi_part_query,
                [&] { return p.plus([&] { return query_part(p); }) && ws(p) && single_part_query(p); });
}

bool query_part(Parser& p) {
  return p.rule(Rule::query_part, [&] {
    // Both repetitions may be empty, so a part can be just a WITH. Reading clauses cannot follow
    // updating ones inside a part; a WITH has to separate them.
    return p.star([&] { return reading_clause(p); }) && ws(p) && p.star([&] { return updating_clause(p); }) &&
           ws(p) && with_clause(p);
  });
}

bool single_part_query(Parser& p) {
  return p.rule(Rule::single_part_query, [&] {
    return p.choice(
        [&] { return p.star([&] { return reading_clause(p); }) && ws(p) && return_clause(p); },
        [&] {
          // RETURN is optional here because at least one updating clause is required; the
          // alternative above, which allows a query that only reads, insists on RETURN.
          return p.star([&] { return reading_clause(p); }) && ws(p) &&
                 p.plus([&] { return updating_clause(p); }) && ws(p) && p.opt([&] { return return_clause(p); });
        },
        [&] {
          // reading_clause also matches a call subquery, so a plain repetition would swallow the
          // final one. Each round therefore keeps its clause only if another reading clause
          // follows. In `MATCH (n) CALL { ... }` the MATCH is kept, the CALL round fails, and
          // call_subquery_clause reads the CALL.
          return p.star([&] { return reading_clause(p) && ws(p) && p.ahead([&] { return reading_clause(p); }); }) &&
                 ws(p) && call_subquery_clause(p);
        },
        [&] {
          // Only while looking for a procedure call that ends a query (see
          // Parser::trailing_call): a subquery ending it matched above.
          return p.trailing_call &&
                 p.star([&] { return reading_clause(p) && ws(p) && p.ahead([&] { return reading_clause(p); }); }) &&
                 ws(p) && p.ahead([&] { return kw(p, Rule::CALL); }) && reading_clause(p);
        });
  });
}

bool call_subquery_clause(Parser& p) {
  return p.rule(Rule::call_subquery_clause, [&] { return call_subquery(p); });
}

// ---- reading clauses and projections ----

bool reading_clause(Parser& p) {
  // The alternatives of single_query read the same leading clauses repeatedly, hence the memo
  // slot. Both CALL forms share a keyword and part at the next token, since the subquery needs
  // "{".
  return p.memo(Rule::reading_clause, peg::MemoSlot::ReadingClause,
                [&] { return match_clause(p) || unwind_clause(p) || call_subquery(p) || in_query_call(p); });
}

bool match_clause(Parser& p) {
  return p.rule(Rule::match_clause, [&] {
    return p.opt([&] { return kw(p, Rule::OPTIONAL); }) && ws(p) && kw(p, Rule::MATCH) && ws(p) && pattern(p) &&
           ws(p) && p.opt([&] { return where_clause(p); });
  });
}

bool unwind_clause(Parser& p) {
  return p.rule(Rule::unwind_clause, [&] {
    return kw(p, Rule::UNWIND) && ws(p) && expression(p) && ws(p) && kw(p, Rule::AS) && ws(p) && variable(p);
  });
}

bool call_subquery(Parser& p) {
  // A subquery may be tried several times at each level of nesting. With two tries a level, ten
  // levels would mean 1024 readings of the innermost body if no result were reused.
  return p.memo(Rule::call_subquery, peg::MemoSlot::CallSubquery, [&] {
    return kw(p, Rule::CALL) && ws(p) && p.lit('{') && ws(p) && regular_query(p) && ws(p) && p.lit('}');
  });
}

bool in_query_call(Parser& p) {
  return p.rule(Rule::in_query_call, [&] {
    return kw(p, Rule::CALL) && ws(p) && procedure_invocation(p) && ws(p) &&
           p.opt([&] { return yield_clause(p); }) && ws(p) && p.opt([&] { return where_clause(p); });
  });
}

bool yield_clause(Parser& p) {
  return p.rule(Rule::yield_clause,
                [&] { return kw(p, Rule::YIELD) && ws(p) && (token(p, Rule::STAR) || yield_items(p)); });
}

bool yield_items(Parser& p) {
  return p.rule(Rule::yield_items, [&] {
    return yield_item(p) && ws(p) && p.star([&] { return p.lit(',') && ws(p) && yield_item(p); });
  });
}

bool yield_item(Parser& p) {
  return p.rule(Rule::yield_item, [&] {
    return symbolic_name(p) && ws(p) && p.opt([&] { return kw(p, Rule::AS) && ws(p) && variable(p); });
  });
}

bool with_clause(Parser& p) {
  return p.rule(Rule::with_clause, [&] {
    // WHERE comes after the whole projection body, including its ordering: `WITH n LIMIT 10 WHERE
    // n.x > 1`.
    return kw(p, Rule::WITH) && ws(p) && projection_body(p) && ws(p) && p.opt([&] { return where_clause(p); });
  });
}

bool where_clause(Parser& p) {
  return p.rule(Rule::where_clause, [&] { return kw(p, Rule::WHERE) && ws(p) && expression(p); });
}

bool return_clause(Parser& p) {
  return p.rule(Rule::return_clause, [&] { return kw(p, Rule::RETURN) && ws(p) && projection_body(p); });
}

bool projection_body(Parser& p) {
  return p.rule(Rule::projection_body, [&] {
    return p.opt([&] { return kw(p, Rule::DISTINCT); }) && ws(p) && projection_items(p) && ws(p) &&
           p.opt([&] { return order_clause(p); }) && ws(p) && p.opt([&] { return skip_clause(p); }) && ws(p) &&
           p.opt([&] { return limit_clause(p); });
  });
}

bool projection_items(Parser& p) {
  return p.rule(Rule::projection_items, [&] {
    return projection_item(p) && ws(p) && p.star([&] { return p.lit(',') && ws(p) && projection_item(p); });
  });
}

bool projection_item(Parser& p) {
  return p.rule(Rule::projection_item, [&] {
    // `*` takes no alias, and because it is an ordinary item it may stand anywhere in the list, as
    // in `a, *`.
    return star(p) ||
           (expression(p) && ws(p) && p.opt([&] { return kw(p, Rule::AS) && ws(p) && variable(p); }));
  });
}

// This free function reads the `*` of a projection; the member p.star is the zero-or-more
// repetition.
bool star(Parser& p) { return p.rule(Rule::star, [&] { return token(p, Rule::STAR); }); }

bool order_clause(Parser& p) {
  return p.rule(Rule::order_clause, [&] {
    return kw(p, Rule::ORDER) && ws(p) && kw(p, Rule::BY) && ws(p) && sort_item(p) && ws(p) &&
           p.star([&] { return p.lit(',') && ws(p) && sort_item(p); });
  });
}

bool sort_item(Parser& p) {
  return p.rule(Rule::sort_item, [&] {
    return expression(p) && ws(p) && p.opt([&] {
             return kw(p, Rule::ASCENDING) || kw(p, Rule::ASC) || kw(p, Rule::DESCENDING) || kw(p, Rule::DESC);
           });
  });
}

bool skip_clause(Parser& p) {
  return p.rule(Rule::skip_clause, [&] { return kw(p, Rule::SKIP) && ws(p) && expression(p); });
}

bool limit_clause(Parser& p) {
  return p.rule(Rule::limit_clause, [&] { return kw(p, Rule::LIMIT) && ws(p) && expression(p); });
}

// ---- updating clauses ----

bool updating_clause(Parser& p) {
  // The body of FOREACH calls back into this rule, so the depth is counted here, outside the memo,
  // and is released on failure as well.
  if (!p.enter_nested()) return false;
  const bool ok = p.memo(Rule::updating_clause, peg::MemoSlot::UpdatingClause, [&] {
    return create_clause(p) || merge_clause(p) || delete_clause(p) || set_clause(p) || remove_clause(p) ||
           foreach_clause(p);
  });
  p.leave_nested();
  return ok;
}

bool create_clause(Parser& p) {
  return p.rule(Rule::create_clause, [&] { return kw(p, Rule::CREATE) && ws(p) && pattern(p); });
}

bool merge_clause(Parser& p) {
  return p.rule(Rule::merge_clause, [&] {
    // MERGE takes a single pattern part, whereas CREATE takes a comma-separated pattern.
    return kw(p, Rule::MERGE) && ws(p) && pattern_part(p) && ws(p) && p.star([&] { return merge_action(p); });
  });
}

bool merge_action(Parser& p) {
  return p.rule(Rule::merge_action, [&] {
    return kw(p, Rule::ON) && ws(p) && (kw(p, Rule::MATCH) || kw(p, Rule::CREATE)) && ws(p) && set_clause(p);
  });
}

bool delete_clause(Parser& p) {
  return p.rule(Rule::delete_clause, [&] {
    return p.opt([&] { return kw(p, Rule::DETACH); }) && ws(p) && kw(p, Rule::DELETE) && ws(p) && expression(p) && ws(p) &&
           p.star([&] { return p.lit(',') && ws(p) && expression(p); });
  });
}

bool set_clause(Parser& p) {
  return p.rule(Rule::set_clause, [&] {
    return kw(p, Rule::SET) && ws(p) && set_item(p) && ws(p) && p.star([&] { return p.lit(',') && ws(p) && set_item(p); });
  });
}

bool set_item(Parser& p) {
  return p.rule(Rule::set_item, [&] {
    // All three forms start with a variable and differ in what follows: `n += m`, `n.a = 1`, then
    // `n = m` or `n:Label`. property_set_target needs at least one property lookup, so `n = m`
    // cannot match the second form.
    return p.choice([&] { return variable(p) && ws(p) && token(p, Rule::plus_eq) && ws(p) && expression(p); },
                    [&] { return property_set_target(p) && ws(p) && token(p, Rule::eq) && ws(p) && expression(p); },
                    [&] {
                      return variable(p) && ws(p) &&
                             p.choice([&] { return token(p, Rule::eq) && ws(p) && expression(p); },
                                      [&] { return node_labels(p); });
                    });
  });
}

bool property_set_target(Parser& p) {
  return p.rule(Rule::property_set_target,
                [&] { return variable(p) && ws(p) && p.plus([&] { return property_lookup(p); }); });
}

bool remove_clause(Parser& p) {
  return p.rule(Rule::remove_clause, [&] {
    return kw(p, Rule::REMOVE) && ws(p) && remove_item(p) && ws(p) &&
           p.star([&] { return p.lit(',') && ws(p) && remove_item(p); });
  });
}

bool remove_item(Parser& p) {
  return p.rule(Rule::remove_item, [&] {
    // Labels are tried first so that `n:A` is recorded as a variable with labels. The other form
    // takes a whole expression; this rule does not require it to be a property access.
    return p.choice([&] { return variable(p) && ws(p) && node_labels(p); }, [&] { return expression(p); });
  });
}

bool foreach_clause(Parser& p) {
  return p.rule(Rule::foreach_clause, [&] {
    // The body needs at least one updating clause and accepts no reading clauses.
    return kw(p, Rule::FOREACH) && ws(p) && p.lit('(') && ws(p) && variable(p) && ws(p) && kw(p, Rule::IN) &&
           ws(p) && expression(p) && ws(p) && p.lit('|') && ws(p) && p.plus([&] { return updating_clause(p); }) &&
           ws(p) && p.lit(')');
  });
}

// ---- patterns ----

bool pattern(Parser& p) {
  return p.rule(Rule::pattern, [&] {
    return pattern_part(p) && ws(p) && p.star([&] { return p.lit(',') && ws(p) && pattern_part(p); });
  });
}

bool pattern_part(Parser& p) {
  return p.rule(Rule::pattern_part, [&] {
    // The optional part covers both the variable and the "=". In `(a)-->(b)` there is neither, and
    // a name read without a following "=" has to be given back for the pattern itself.
    return p.opt([&] { return variable(p) && ws(p) && token(p, Rule::eq); }) && ws(p) && anonymous_pattern_part(p);
  });
}

bool anonymous_pattern_part(Parser& p) {
  return p.rule(Rule::anonymous_pattern_part, [&] { return shortest_path_pattern(p) || pattern_element(p); });
}

bool shortest_path_pattern(Parser& p) {
  return p.rule(Rule::shortest_path_pattern, [&] {
    return (kw(p, Rule::SHORTEST_PATH) || kw(p, Rule::ALL_SHORTEST_PATHS)) && ws(p) && p.lit('(') && ws(p) &&
           pattern_element(p) && ws(p) && p.lit(')');
  });
}

bool pattern_element(Parser& p) {
  if (!p.enter_nested()) return false;
  const bool ok = p.rule(Rule::pattern_element, [&] {
    // For `((a)-->(b))` node_pattern fails at the second "(", and the other alternative strips the
    // outer pair and recurses. Such nesting is what the depth count above bounds.
    return p.choice([&] { return node_pattern(p) && ws(p) && p.star([&] { return pattern_element_chain(p); }); },
                    [&] { return p.lit('(') && ws(p) && pattern_element(p) && ws(p) && p.lit(')'); });
  });
  p.leave_nested();
  return ok;
}

bool pattern_element_chain(Parser& p) {
  return p.rule(Rule::pattern_element_chain, [&] { return relationship_pattern(p) && ws(p) && node_pattern(p); });
}

bool node_pattern(Parser& p) {
  return p.rule(Rule::node_pattern, [&] {
    return p.lit('(') && ws(p) && p.opt([&] { return variable(p); }) && ws(p) &&
           p.opt([&] { return node_labels(p); }) && ws(p) && p.opt([&] { return properties(p); }) && ws(p) &&
           p.lit(')');
  });
}

bool relationship_pattern(Parser& p) {
  return p.rule(Rule::relationship_pattern, [&] {
    // Both arrows are optional and independent, so undirected, left, right and double-headed forms
    // all match. Whoever reads the result must work out the direction from which arrows are
    // present.
    return p.opt([&] { return token(p, Rule::left_arrow); }) && ws(p) && dash(p) && ws(p) &&
           p.opt([&] { return relationship_detail(p); }) && ws(p) && dash(p) && ws(p) &&
           p.opt([&] { return token(p, Rule::right_arrow); });
  });
}

bool relationship_detail(Parser& p) {
  return p.rule(Rule::relationship_detail, [&] {
    // The parts are optional but ordered: `[r:KNOWS*1..3 {since: 2020}]` matches, while properties
    // placed before the range do not.
    return p.lit('[') && ws(p) && p.opt([&] { return variable(p); }) && ws(p) &&
           p.opt([&] { return relationship_types(p); }) && ws(p) && p.opt([&] { return range_literal(p); }) &&
           ws(p) && p.opt([&] { return properties(p); }) && ws(p) && p.lit(']');
  });
}

bool relationship_types(Parser& p) {
  return p.rule(Rule::relationship_types, [&] {
    return p.lit(':') && ws(p) && rel_type_name(p) && ws(p) && p.star([&] {
             return p.lit('|') && ws(p) && p.opt([&] { return p.lit(':'); }) && ws(p) && rel_type_name(p);
           });
  });
}

bool node_labels(Parser& p, peg::BarContext bar) {
  // Each group starts with its own colon: `:A|B:C` gives two sets, the first with two
  // alternatives.
  return p.rule(Rule::node_labels, [&] { return p.plus([&] { return node_label_set(p, bar); }); });
}

namespace {
// Whether what follows a label alternative (after whitespace) ends the
// label test where a form's bar may follow it: another alternative, a
// further label group (one colon, not the `::` of a cast), AND, OR, XOR,
// or, where the form may end there, its closing bracket. Read without
// moving or recording anything.
bool ends_label_test(const Parser& p, peg::BarContext bar) {
  const std::uint32_t at = p.whitespace_end(p.pos);
  const unsigned c = p.at(at);
  if (c == '|') return true;
  // One colon starts another label group, so the name before it was a label; two colons are a cast
  // and do not count.
  if (c == ':') return p.at(at + 1) != ':';
  // In `[x IN l WHERE x:A | x]` the name after the bar is followed by "]". Under BarOrClose the
  // list may end there, so x is taken as a label; under another context the bar is left to the
  // form.
  if (c == ']') return bar == peg::BarContext::BarOrClose;
  return keyword_at(p, at, Rule::AND) || keyword_at(p, at, Rule::OR) || keyword_at(p, at, Rule::XOR);
}
}  // namespace

bool node_label_set(Parser& p, peg::BarContext bar) {
  return p.rule(Rule::node_label_set, [&] {
    // With a bar context set, `x:A|B | x.k` keeps B, because a bar follows it, but rejects the
    // next x, because "." does not end a label test. The set is then A and B, and the last bar is
    // left for the enclosing form.
    return p.lit(':') && ws(p) && label_name(p) && ws(p) && p.star([&] {
             // Where a form's bar may follow, a bar whose name does not end
             // the label test is the form's own: `[x IN l WHERE x:A | x.k]`.
             return p.lit('|') && ws(p) && label_name(p) &&
                    (bar == peg::BarContext::None || ends_label_test(p, bar));
           });
  });
}

// No rule uses it; it reads one ":" and a label name.
bool node_label(Parser& p) {
  return p.rule(Rule::node_label, [&] { return p.lit(':') && ws(p) && label_name(p); });
}

bool range_literal(Parser& p) {
  return p.rule(Rule::range_literal, [&] {
    // Either bound may be missing: `*`, `*2`, `*1..`, `*..3` and `*1..3` all match. `*2` has a
    // number but no dots, so a reader must tell it from `*2..`. The bounds are not compared, so
    // `*3..1` matches too.
    return token(p, Rule::STAR) && ws(p) && p.opt([&] { return integer_literal(p); }) && ws(p) &&
           p.opt([&] { return p.lit("..") && ws(p) && p.opt([&] { return integer_literal(p); }); });
  });
}

bool properties(Parser& p) {
  return p.rule(Rule::properties, [&] { return map_literal(p) || parameter(p); });
}

}  // namespace zelk::parser::grammar
