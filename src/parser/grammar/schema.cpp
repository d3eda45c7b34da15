// The index, constraint and SHOW commands.
#include "parser/grammar/grammar.hpp"

namespace zelk::parser::grammar {
namespace {

// "(" ")" dash "[" <inner> "]" dash right_arrow? "(" ")": the relationship
// patterns of index and constraint commands, written left to right between
// two empty nodes.
template <class F>
bool rel_pattern_frame(Parser& p, F&& inner) {
  // The frame takes an optional right arrow but no left one: `()-[r:KNOWS]->()` and
  // `()-[r:KNOWS]-()` match, `()<-[r:KNOWS]-()` does not. The inner callback starts after "[" and
  // must stop before "]", because the frame reads the closing bracket itself.
  return p.lit('(') && ws(p) && p.lit(')') && ws(p) && dash(p) && ws(p) && p.lit('[') && ws(p) && inner() &&
         ws(p) && p.lit(']') && ws(p) && dash(p) && ws(p) && p.opt([&] { return token(p, Rule::right_arrow); }) &&
         ws(p) && p.lit('(') && ws(p) && p.lit(')');
}

// !(FOR | IF) (parameter | symbolic_name)
bool name_spec_body(Parser& p) {
  // In `CREATE INDEX FOR (n:L) ...` the name is left out; without the lookahead, FOR could be
  // taken as the name and the command would then miss its own FOR. Where a name is required, as in
  // `DROP INDEX IF EXISTS`, the lookahead makes the command fail instead of naming the index IF.
  return p.not_ahead([&] { return kw(p, Rule::FOR) || kw(p, Rule::IF); }) && ws(p) &&
         (parameter(p) || symbolic_name(p));
}

}  // namespace

bool schema_command(Parser& p) {
  return p.rule(Rule::schema_command, [&] {
    // Several commands share a first word, so the chain relies on a failed rule leaving the
    // position where it began. `SHOW CONSTRAINTS` is first tried as an index command, fails where
    // INDEXES or INDEX is due, and is later read again from SHOW.
    return create_index_command(p) || drop_index_command(p) || show_indexes_command(p) ||
           create_constraint_command(p) || drop_constraint_command(p) || show_constraints_command(p);
  });
}

// ---- indexes ----

bool create_index_command(Parser& p) {
  return p.rule(Rule::create_index_command, [&] {
    // Kind, pattern and property form are matched independently of each other. A TEXT kind with a
    // lookup pattern gets through this rule, so code that needs them to agree has to compare them
    // after the match.
    return kw(p, Rule::CREATE) && ws(p) && p.opt([&] { return index_kind(p); }) && ws(p) && kw(p, Rule::INDEX) &&
           ws(p) && p.opt([&] { return index_name_spec(p); }) && ws(p) && p.opt([&] { return if_not_exists(p); }) &&
           ws(p) && kw(p, Rule::FOR) && ws(p) && index_pattern(p) && ws(p) && kw(p, Rule::ON) && ws(p) &&
           index_property_spec(p) && ws(p) && p.opt([&] { return index_options(p); });
  });
}

bool index_kind(Parser& p) {
  return p.rule(Rule::index_kind, [&] {
    return kw(p, Rule::TEXT) || kw(p, Rule::POINT) || kw(p, Rule::LOOKUP) || kw(p, Rule::RANGE) ||
           kw(p, Rule::VECTOR) || kw(p, Rule::FULLTEXT);
  });
}

bool index_name_spec(Parser& p) { return p.rule(Rule::index_name_spec, [&] { return name_spec_body(p); }); }

bool if_not_exists(Parser& p) {
  return p.rule(Rule::if_not_exists, [&] {
    return kw(p, Rule::IF) && ws(p) && kw(p, Rule::NOT) && ws(p) && kw(p, Rule::EXISTS);
  });
}

bool index_pattern(Parser& p) {
  return p.rule(Rule::index_pattern, [&] {
    // What follows the variable decides the form: `(n:A|B)` is full-text, `(n:A)` is indexed and
    // `(n)` is lookup. The full-text rules need at least one bar, so even after the FULLTEXT
    // keyword `(n:A)` is matched as indexed_node_pattern.
    return fulltext_node_pattern(p) || fulltext_rel_pattern(p) || indexed_node_pattern(p) ||
           indexed_rel_pattern(p) || lookup_node_pattern(p) || lookup_rel_pattern(p);
  });
}

bool indexed_node_pattern(Parser& p) {
  return p.rule(Rule::indexed_node_pattern, [&] {
    return p.lit('(') && ws(p) && index_var(p) && ws(p) && p.lit(':') && ws(p) && label_name(p) && ws(p) &&
           p.lit(')');
  });
}

bool indexed_rel_pattern(Parser& p) {
  return p.rule(Rule::indexed_rel_pattern, [&] {
    return rel_pattern_frame(p, [&] { return index_var(p) && ws(p) && p.lit(':') && ws(p) && rel_type_name(p); });
  });
}

bool fulltext_node_pattern(Parser& p) {
  return p.rule(Rule::fulltext_node_pattern, [&] {
    return p.lit('(') && ws(p) && index_var(p) && ws(p) && p.lit(':') && ws(p) && label_name(p) && ws(p) &&
           p.plus([&] { return p.lit('|') && ws(p) && label_name(p); }) && ws(p) && p.lit(')');
  });
}

bool fulltext_rel_pattern(Parser& p) {
  return p.rule(Rule::fulltext_rel_pattern, [&] {
    return rel_pattern_frame(p, [&] {
      return index_var(p) && ws(p) && p.lit(':') && ws(p) && rel_type_name(p) && ws(p) &&
             p.plus([&] { return p.lit('|') && ws(p) && rel_type_name(p); });
    });
  });
}

bool lookup_node_pattern(Parser& p) {
  return p.rule(Rule::lookup_node_pattern,
                [&] { return p.lit('(') && ws(p) && index_var(p) && ws(p) && p.lit(')'); });
}

bool lookup_rel_pattern(Parser& p) {
  return p.rule(Rule::lookup_rel_pattern, [&] { return rel_pattern_frame(p, [&] { return index_var(p); }); });
}

// The rule reads a name and compares it with nothing, so `FOR (n:L) ON (m.x)` matches although the
// two variables differ.
bool index_var(Parser& p) { return p.rule(Rule::index_var, [&] { return symbolic_name(p); }); }

bool index_property_spec(Parser& p) {
  // Two alternatives start with EACH. For `EACH labels(n)`, index_property_each fails on the
  // missing "[" and index_token_lookup reads EACH again.
  return p.rule(Rule::index_property_spec,
                [&] { return index_property_list(p) || index_property_each(p) || index_token_lookup(p); });
}

bool index_property_list(Parser& p) {
  return p.rule(Rule::index_property_list, [&] {
    // At least one property is required, so `()` fails. So does `(n.a,)`: the repetition finds no
    // property after the comma, and the comma left over does not match ")".
    return p.lit('(') && ws(p) && index_property(p) && ws(p) &&
           p.star([&] { return p.lit(',') && ws(p) && index_property(p); }) && ws(p) && p.lit(')');
  });
}

bool index_property_each(Parser& p) {
  return p.rule(Rule::index_property_each, [&] {
    return kw(p, Rule::EACH) && ws(p) && p.lit('[') && ws(p) && index_property(p) && ws(p) &&
           p.star([&] { return p.lit(',') && ws(p) && index_property(p); }) && ws(p) && p.lit(']');
  });
}

bool index_property(Parser& p) {
  return p.rule(Rule::index_property,
                [&] { return index_var(p) && ws(p) && p.lit('.') && ws(p) && property_key_name(p); });
}

bool index_token_lookup(Parser& p) {
  return p.rule(Rule::index_token_lookup, [&] { return kw(p, Rule::EACH) && ws(p) && index_token_func(p); });
}

bool index_token_func(Parser& p) {
  return p.rule(Rule::index_token_func, [&] {
    // The parentheses around the two keywords are needed because && binds tighter than ||; without
    // them the first keyword alone would match with no argument.
    return (kw(p, Rule::LABELS_FN) || kw(p, Rule::TYPE_FN)) && ws(p) && p.lit('(') && ws(p) && index_var(p) &&
           ws(p) && p.lit(')');
  });
}

bool index_options(Parser& p) {
  return p.rule(Rule::index_options, [&] { return kw(p, Rule::OPTIONS) && ws(p) && map_literal(p); });
}

bool show_indexes_command(Parser& p) {
  return p.rule(Rule::show_indexes_command, [&] {
    return kw(p, Rule::SHOW) && ws(p) && p.opt([&] { return show_index_filter(p); }) && ws(p) &&
           (kw(p, Rule::INDEXES) || kw(p, Rule::INDEX)) && ws(p) && p.opt([&] { return show_pipeline(p); });
  });
}

bool show_index_filter(Parser& p) {
  return p.rule(Rule::show_index_filter, [&] {
    // These are the kinds of index_kind plus ALL. A kind added there has to be added here as well
    // before SHOW can filter by it.
    return kw(p, Rule::ALL) || kw(p, Rule::FULLTEXT) || kw(p, Rule::LOOKUP) || kw(p, Rule::POINT) ||
           kw(p, Rule::RANGE) || kw(p, Rule::TEXT) || kw(p, Rule::VECTOR);
  });
}

bool drop_index_command(Parser& p) {
  return p.rule(Rule::drop_index_command, [&] {
    return kw(p, Rule::DROP_KW) && ws(p) && kw(p, Rule::INDEX) && ws(p) && index_name_spec(p) && ws(p) &&
           p.opt([&] { return if_exists(p); });
  });
}

bool if_exists(Parser& p) {
  return p.rule(Rule::if_exists, [&] { return kw(p, Rule::IF) && ws(p) && kw(p, Rule::EXISTS); });
}

// ---- SHOW pipeline ----

namespace {
// order_clause? skip_clause? limit_clause?
bool ordering_tail(Parser& p) {
  // Each clause is optional but their order is fixed, and the function succeeds even when it reads
  // nothing. Of `LIMIT 5 SKIP 2` only the LIMIT is taken; no caller reads the SKIP, so query()
  // fails at its end-of-input check.
  return p.opt([&] { return order_clause(p); }) && ws(p) && p.opt([&] { return skip_clause(p); }) && ws(p) &&
         p.opt([&] { return limit_clause(p); });
}
}  // namespace

bool show_pipeline(Parser& p) {
  return p.rule(Rule::show_pipeline, [&] {
    return show_yield(p) && ws(p) && p.opt([&] { return where_clause(p); }) && ws(p) &&
           p.opt([&] { return show_return(p); });
  });
}

bool show_yield(Parser& p) {
  return p.rule(Rule::show_yield, [&] {
    // The ordering tail belongs to YIELD and so comes before the pipeline's WHERE: `YIELD name
    // LIMIT 5 WHERE ...` fits, while a LIMIT after the WHERE needs a RETURN in front of it.
    return kw(p, Rule::YIELD) && ws(p) && (token(p, Rule::STAR) || yield_items(p)) && ws(p) && ordering_tail(p);
  });
}

bool show_return(Parser& p) {
  return p.rule(Rule::show_return,
                [&] { return kw(p, Rule::RETURN) && ws(p) && projection_items(p) && ws(p) && ordering_tail(p); });
}

// ---- constraints ----

bool create_constraint_command(Parser& p) {
  return p.rule(Rule::create_constraint_command, [&] {
    // Unlike an index, a constraint must be named: constraint_name_spec is not wrapped in p.opt,
    // so `CREATE CONSTRAINT FOR ...` fails.
    return kw(p, Rule::CREATE) && ws(p) && kw(p, Rule::CONSTRAINT) && ws(p) && constraint_name_spec(p) && ws(p) &&
           p.opt([&] { return if_not_exists(p); }) && ws(p) && kw(p, Rule::FOR) && ws(p) && constraint_pattern(p) &&
           ws(p) && kw(p, Rule::REQUIRE) && ws(p) && constraint_property_spec(p) && ws(p) &&
           constraint_requirement(p);
  });
}

bool constraint_name_spec(Parser& p) {
  return p.rule(Rule::constraint_name_spec, [&] { return name_spec_body(p); });
}

bool constraint_pattern(Parser& p) {
  return p.rule(Rule::constraint_pattern, [&] { return constraint_node_pattern(p) || constraint_rel_pattern(p); });
}

bool constraint_node_pattern(Parser& p) {
  return p.rule(Rule::constraint_node_pattern, [&] {
    return p.lit('(') && ws(p) && index_var(p) && ws(p) && p.lit(':') && ws(p) && label_name(p) && ws(p) &&
           p.lit(')');
  });
}

bool constraint_rel_pattern(Parser& p) {
  return p.rule(Rule::constraint_rel_pattern, [&] {
    return rel_pattern_frame(p, [&] { return index_var(p) && ws(p) && p.lit(':') && ws(p) && rel_type_name(p); });
  });
}

bool constraint_property_spec(Parser& p) {
  // Both `n.id` and `(n.id)` are accepted; the second is a group of one.
  return p.rule(Rule::constraint_property_spec,
                [&] { return constraint_property_group(p) || constraint_property(p); });
}

bool constraint_property_group(Parser& p) {
  return p.rule(Rule::constraint_property_group, [&] {
    return p.lit('(') && ws(p) && constraint_property(p) && ws(p) &&
           p.star([&] { return p.lit(',') && ws(p) && constraint_property(p); }) && ws(p) && p.lit(')');
  });
}

bool constraint_property(Parser& p) {
  return p.rule(Rule::constraint_property,
                [&] { return index_var(p) && ws(p) && p.lit('.') && ws(p) && property_key_name(p); });
}

bool constraint_requirement(Parser& p) {
  return p.rule(Rule::constraint_requirement, [&] {
    // Every alternative starts with IS, so each has to be tried from the same place. The
    // requirement is not matched against the pattern: RELATIONSHIP KEY after a node pattern still
    // passes this rule.
    return p.choice([&] { return kw(p, Rule::IS) && ws(p) && kw(p, Rule::UNIQUE); },
                    [&] { return kw(p, Rule::IS) && ws(p) && kw(p, Rule::NODE) && ws(p) && kw(p, Rule::KEY); },
                    [&] { return kw(p, Rule::IS) && ws(p) && kw(p, Rule::RELATIONSHIP) && ws(p) && kw(p, Rule::KEY); },
                    [&] { return kw(p, Rule::IS) && ws(p) && kw(p, Rule::NOT) && ws(p) && kw(p, Rule::NULL_); },
                    [&] {
                      return kw(p, Rule::IS) && ws(p) && token(p, Rule::type_predicate) && ws(p) &&
                             constraint_type_expr(p);
                    });
  });
}

bool constraint_type_expr(Parser& p) {
  return p.rule(Rule::constraint_type_expr, [&] {
    return constraint_type_term(p) && ws(p) && p.star([&] { return p.lit('|') && ws(p) && constraint_type_term(p); });
  });
}

bool constraint_type_term(Parser& p) {
  // constraint_list_type calls back into this rule, so the input decides how deep it recurses. A
  // refused entry returns at once without leave_nested. After an accepted one, leave_nested must
  // run whether or not the term matched, which is why the result waits in ok.
  if (!p.enter_nested()) return false;
  const bool ok = p.rule(Rule::constraint_type_term, [&] {
    return constraint_vector_type(p) || constraint_list_type(p) || constraint_scalar_type(p);
  });
  p.leave_nested();
  return ok;
}

bool constraint_vector_type(Parser& p) {
  return p.rule(Rule::constraint_vector_type, [&] {
    // Element type and size are both required, as in `VECTOR<FLOAT32>(768)`. This rule sets no
    // bounds on the size.
    return kw(p, Rule::VECTOR) && ws(p) && p.lit('<') && ws(p) && vector_coord_type(p) && ws(p) && p.lit('>') &&
           ws(p) && p.lit('(') && ws(p) && integer_literal(p) && ws(p) && p.lit(')');
  });
}

bool vector_coord_type(Parser& p) {
  return p.rule(Rule::vector_coord_type, [&] {
    // INT stands before INTEGER, so the order depends on a keyword match not stopping partway
    // through a longer word; otherwise INTEGER would match as INT and the ">" after it would fail.
    return kw(p, Rule::INTEGER8) || kw(p, Rule::INTEGER16) || kw(p, Rule::INTEGER32) || kw(p, Rule::INTEGER64) ||
           kw(p, Rule::INT8) || kw(p, Rule::INT16) || kw(p, Rule::INT32) || kw(p, Rule::INT64) || kw(p, Rule::INT) ||
           kw(p, Rule::INTEGER) || kw(p, Rule::FLOAT32) || kw(p, Rule::FLOAT64) || kw(p, Rule::FLOAT);
  });
}

bool constraint_list_type(Parser& p) {
  return p.rule(Rule::constraint_list_type, [&] {
    // The element is a single term, not a constraint_type_expr, so `LIST<STRING> | LIST<INTEGER>`
    // matches but `LIST<STRING | INTEGER>` fails at the bar. NOT NULL here qualifies the element
    // and has to come before ">".
    return kw(p, Rule::LIST) && ws(p) && p.lit('<') && ws(p) && constraint_type_term(p) && ws(p) &&
           p.opt([&] { return kw(p, Rule::NOT) && ws(p) && kw(p, Rule::NULL_); }) && ws(p) && p.lit('>');
  });
}

bool constraint_scalar_type(Parser& p) {
  return p.rule(Rule::constraint_scalar_type, [&] {
    // Sized names such as INT64 or FLOAT32 are absent here; they are accepted only as vector
    // element types.
    return kw(p, Rule::LOCAL_DATETIME) || kw(p, Rule::ZONED_DATETIME) || kw(p, Rule::LOCAL_TIME) ||
           kw(p, Rule::ZONED_TIME) || kw(p, Rule::BOOLEAN) || kw(p, Rule::STRING) || kw(p, Rule::INTEGER) ||
           kw(p, Rule::FLOAT) || kw(p, Rule::DATE) || kw(p, Rule::DURATION) || kw(p, Rule::POINT) ||
           kw(p, Rule::MAP_T) || kw(p, Rule::ANY_T);
  });
}

bool drop_constraint_command(Parser& p) {
  return p.rule(Rule::drop_constraint_command, [&] {
    return kw(p, Rule::DROP_KW) && ws(p) && kw(p, Rule::CONSTRAINT) && ws(p) && constraint_name_spec(p) && ws(p) &&
           p.opt([&] { return if_exists(p); });
  });
}

bool show_constraints_command(Parser& p) {
  return p.rule(Rule::show_constraints_command, [&] {
    return kw(p, Rule::SHOW) && ws(p) && (kw(p, Rule::CONSTRAINTS) || kw(p, Rule::CONSTRAINT)) && ws(p) &&
           p.opt([&] { return show_pipeline(p); });
  });
}

}  // namespace zelk::parser::grammar
