// The rule functions by rule id, for applying any rule that makes a node on
// its own (tests and tools apply single rules this way).
#include "parser/grammar/grammar.hpp"

namespace zelk::parser::grammar {

// Answers by exception: blanks, comments, identifier characters and plain punctuation are listed
// as making no node, and whatever else lies in the range of rule ids is taken to make one. A new
// rule that makes no node therefore has to be added to this list, or it will be reported as making
// one.
bool rule_makes_node(Rule rule) {
  switch (rule) {
    case Rule::WHITESPACE:
    case Rule::block_comment:
    case Rule::line_comment:
    case Rule::semicolon:
    case Rule::ident_start:
    case Rule::ident_part:
    case Rule::lparen:
    case Rule::rparen:
    case Rule::lbrack:
    case Rule::rbrack:
    case Rule::lbrace:
    case Rule::rbrace:
    case Rule::comma:
    case Rule::dot:
    case Rule::pipe:
    case Rule::colon:
    case Rule::colon_sep:
    case Rule::dotdot:
    case Rule::dash:
      // None of the rules above has a case in apply_rule, so asking here first tells a caller
      // which ids it can apply. Close relatives do make nodes: double_colon, slice_dots and sub
      // are not in the list although colon, dotdot and dash are.
      return false;
    default:
      // The bound turns away a value past the last rule, such as one made by casting a number
      // while looping over ids; kRuleCount itself is already out of range.
      return peg::rule_index(rule) < peg::kRuleCount;
  }
}

// Runs the one function for `rule` at the parser's current position and passes its result through.
// True means that a match began there, not that the text was used up: parenthesized_expression
// applied to `(a) b` succeeds and leaves ` b`. A caller that wants the whole text matched has to
// check for the rest itself, for example by applying EOI afterwards.
bool apply_rule(Parser& p, Rule rule) {
  switch (rule) {
    // The order of the cases has no effect, since the switch selects by id. This differs from the
    // || chains of the grammar, where an earlier alternative can hide a later one. An id may
    // appear only once, as a second case with the same value does not compile.
    case Rule::EOI: return end_of_input(p);
    case Rule::query: return query(p);
    case Rule::statement: return statement(p);
    case Rule::schema_command: return schema_command(p);
    case Rule::create_index_command: return create_index_command(p);
    case Rule::index_kind: return index_kind(p);
    case Rule::index_name_spec: return index_name_spec(p);
    case Rule::if_not_exists: return if_not_exists(p);
    case Rule::index_pattern: return index_pattern(p);
    case Rule::indexed_node_pattern: return indexed_node_pattern(p);
    case Rule::indexed_rel_pattern: return indexed_rel_pattern(p);
    case Rule::fulltext_node_pattern: return fulltext_node_pattern(p);
    case Rule::fulltext_rel_pattern: return fulltext_rel_pattern(p);
    case Rule::lookup_node_pattern: return lookup_node_pattern(p);
    case Rule::lookup_rel_pattern: return lookup_rel_pattern(p);
    case Rule::index_var: return index_var(p);
    case Rule::index_property_spec: return index_property_spec(p);
    case Rule::index_property_list: return index_property_list(p);
    case Rule::index_property_each: return index_property_each(p);
    case Rule::index_property: return index_property(p);
    case Rule::index_token_lookup: return index_token_lookup(p);
    case Rule::index_token_func: return index_token_func(p);
    case Rule::index_options: return index_options(p);
    case Rule::show_indexes_command: return show_indexes_command(p);
    case Rule::show_index_filter: return show_index_filter(p);
    case Rule::show_pipeline: return show_pipeline(p);
    case Rule::show_yield: return show_yield(p);
    case Rule::show_return: return show_return(p);
    case Rule::drop_index_command: return drop_index_command(p);
    case Rule::if_exists: return if_exists(p);
    case Rule::create_constraint_command: return create_constraint_command(p);
    case Rule::constraint_name_spec: return constraint_name_spec(p);
    case Rule::constraint_pattern: return constraint_pattern(p);
    case Rule::constraint_node_pattern: return constraint_node_pattern(p);
    case Rule::constraint_rel_pattern: return constraint_rel_pattern(p);
    case Rule::constraint_property_spec: return constraint_property_spec(p);
    case Rule::constraint_property_group: return constraint_property_group(p);
    case Rule::constraint_property: return constraint_property(p);
    case Rule::constraint_requirement: return constraint_requirement(p);
    // Some rules amid the structured ones are a single token with no function of their own, so the
    // id is handed to token(). The parameter equals the case label here, which is why `rule` can
    // be passed on without naming the id again.
    case Rule::type_predicate: return token(p, rule);
    case Rule::constraint_type_expr: return constraint_type_expr(p);
    case Rule::constraint_type_term: return constraint_type_term(p);
    case Rule::constraint_vector_type: return constraint_vector_type(p);
    case Rule::vector_coord_type: return vector_coord_type(p);
    case Rule::constraint_list_type: return constraint_list_type(p);
    case Rule::constraint_scalar_type: return constraint_scalar_type(p);
    case Rule::drop_constraint_command: return drop_constraint_command(p);
    case Rule::show_constraints_command: return show_constraints_command(p);
    case Rule::regular_query: return regular_query(p);
    case Rule::union_clause: return union_clause(p);
    case Rule::single_query: return single_query(p);
    case Rule::multi_part_query: return multi_part_query(p);
    case Rule::query_part: return query_part(p);
    case Rule::single_part_query: return single_part_query(p);
    case Rule::call_subquery_clause: return call_subquery_clause(p);
    case Rule::reading_clause: return reading_clause(p);
    case Rule::updating_clause: return updating_clause(p);
    case Rule::match_clause: return match_clause(p);
    case Rule::unwind_clause: return unwind_clause(p);
    case Rule::create_clause: return create_clause(p);
    case Rule::merge_clause: return merge_clause(p);
    case Rule::merge_action: return merge_action(p);
    case Rule::delete_clause: return delete_clause(p);
    case Rule::set_clause: return set_clause(p);
    case Rule::foreach_clause: return foreach_clause(p);
    case Rule::set_item: return set_item(p);
    case Rule::property_set_target: return property_set_target(p);
    case Rule::remove_clause: return remove_clause(p);
    case Rule::remove_item: return remove_item(p);
    case Rule::in_query_call: return in_query_call(p);
    case Rule::standalone_call: return standalone_call(p);
    case Rule::call_subquery: return call_subquery(p);
    case Rule::yield_clause: return yield_clause(p);
    case Rule::yield_items: return yield_items(p);
    case Rule::yield_item: return yield_item(p);
    case Rule::with_clause: return with_clause(p);
    case Rule::where_clause: return where_clause(p);
    case Rule::return_clause: return return_clause(p);
    case Rule::projection_body: return projection_body(p);
    case Rule::projection_items: return projection_items(p);
    case Rule::projection_item: return projection_item(p);
    // star and STAR are two ids that differ only in case: this one has its own function, while
    // STAR, which function_invocation reads between its parentheses, goes through token() near the
    // end of the switch.
    case Rule::star: return star(p);
    case Rule::order_clause: return order_clause(p);
    case Rule::sort_item: return sort_item(p);
    case Rule::skip_clause: return skip_clause(p);
    case Rule::limit_clause: return limit_clause(p);
    case Rule::pattern: return pattern(p);
    case Rule::pattern_part: return pattern_part(p);
    case Rule::anonymous_pattern_part: return anonymous_pattern_part(p);
    case Rule::shortest_path_pattern: return shortest_path_pattern(p);
    case Rule::pattern_element: return pattern_element(p);
    case Rule::pattern_element_chain: return pattern_element_chain(p);
    case Rule::node_pattern: return node_pattern(p);
    case Rule::relationship_pattern: return relationship_pattern(p);
    case Rule::relationship_detail: return relationship_detail(p);
    case Rule::relationship_types: return relationship_types(p);
    // Called without the bar argument that label_predicate passes on. A '|' after a label may thus
    // be read differently here than inside a reduce or a comprehension.
    case Rule::node_labels: return node_labels(p);
    case Rule::node_label_set: return node_label_set(p);
    case Rule::node_label: return node_label(p);
    case Rule::range_literal: return range_literal(p);
    case Rule::properties: return properties(p);
    // Called bare, not through before_bar, so p.bar_next stays as the caller left it. To repeat
    // how a reduce or a comprehension reads its list, the caller has to set that field first and
    // clear it afterwards, as before_bar does.
    case Rule::expression: return expression(p);
    case Rule::case_expression: return case_expression(p);
    // The two CASE forms can be applied apart from case_expression, which shows which of them a
    // text matches; through case_expression the form with an operand gets the first try.
    case Rule::simple_case_expression: return simple_case_expression(p);
    case Rule::generic_case_expression: return generic_case_expression(p);
    case Rule::or_expression: return or_expression(p);
    case Rule::xor_expression: return xor_expression(p);
    case Rule::and_expression: return and_expression(p);
    case Rule::not_expression: return not_expression(p);
    case Rule::comparison_expression: return comparison_expression(p);
    case Rule::comparison_tail: return comparison_tail(p);
    case Rule::regex_match: return token(p, rule);
    case Rule::comparison_op: return comparison_op(p);
    case Rule::add_expression: return add_expression(p);
    case Rule::mul_expression: return mul_expression(p);
    case Rule::pow_expression: return pow_expression(p);
    case Rule::unary_expression: return unary_expression(p);
    case Rule::postfix_expression: return postfix_expression(p);
    case Rule::postfix_op: return postfix_op(p);
    case Rule::type_cast_postfix: return type_cast_postfix(p);
    case Rule::property_lookup: return property_lookup(p);
    case Rule::map_projection_postfix: return map_projection_postfix(p);
    case Rule::map_projection_selector: return map_projection_selector(p);
    // Goes through the parser's memo, unlike the single forms below, which open their rule
    // directly. Applying one of those forms also passes by the first-byte checks that atom makes
    // before trying it.
    case Rule::atom: return atom(p);
    case Rule::exists_subquery: return exists_subquery(p);
    case Rule::count_subquery: return count_subquery(p);
    // The result depends on parser state as well as on the text: label_predicate reads
    // p.bar_context when it starts, so a parser used before should be brought back to the intended
    // context.
    case Rule::label_predicate: return label_predicate(p);
    case Rule::reduce_expression: return reduce_expression(p);
    // A keyword placed beside the rule that uses it; the other keywords follow further down. It
    // matches the word alone, while reduce_expression needs the whole form with its parentheses
    // and bar.
    case Rule::REDUCE: return kw(p, rule);
    case Rule::list_predicate: return list_predicate(p);
    // Both this rule and type_cast_expression start at '('. Applied alone, this one refuses `(x AS
    // T)`, because it expects ')' where AS stands, and the cast rule refuses `(x)` for want of AS.
    case Rule::parenthesized_expression: return parenthesized_expression(p);
    case Rule::type_cast_expression: return type_cast_expression(p);
    case Rule::cast_call_expression: return cast_call_expression(p);
    case Rule::try_cast_call_expression: return try_cast_call_expression(p);
    // This entry counts one nesting level before it tries the three type forms. The form rules
    // after it do not count themselves; literal_list_type comes back through literal_type_expr for
    // its element type, so deeper levels are still counted.
    case Rule::literal_type_expr: return literal_type_expr(p);
    case Rule::literal_vector_type: return literal_vector_type(p);
    case Rule::literal_list_type: return literal_list_type(p);
    case Rule::literal_named_type: return literal_named_type(p);
    case Rule::function_invocation: return function_invocation(p);
    case Rule::procedure_invocation: return procedure_invocation(p);
    // procedure_name and function_name accept the same text, an optional namespace and a name; the
    // id chosen decides which rule the match is recorded under.
    case Rule::procedure_name: return procedure_name(p);
    case Rule::function_name: return function_name(p);
    // The underscore is needed because `namespace` is a reserved word of C++. The rule wants a dot
    // after every part, so `a.b` applied here matches `a.` and leaves `b`.
    case Rule::namespace_: return namespace_(p);
    case Rule::literal: return literal(p);
    case Rule::boolean_literal: return boolean_literal(p);
    case Rule::null_literal: return null_literal(p);
    case Rule::list_literal: return list_literal(p);
    // Both comprehension rules cover the inside of the brackets: `x IN xs | x` is the text to give
    // list_comprehension, and one that starts with '[' fails at its first part.
    case Rule::pattern_comprehension: return pattern_comprehension(p);
    case Rule::list_comprehension: return list_comprehension(p);
    case Rule::map_literal: return map_literal(p);
    case Rule::parameter: return parameter(p);
    case Rule::number_literal: return number_literal(p);
    case Rule::integer_literal: return integer_literal(p);
    case Rule::double_literal: return double_literal(p);
    case Rule::hex_integer: return hex_integer(p);
    case Rule::octal_integer: return octal_integer(p);
    case Rule::decimal_integer: return decimal_integer(p);
    case Rule::exponent_decimal_real: return exponent_decimal_real(p);
    case Rule::regular_decimal_real: return regular_decimal_real(p);
    case Rule::string_literal: return string_literal(p);
    case Rule::string_double: return string_double(p);
    case Rule::string_single: return string_single(p);
    case Rule::variable: return variable(p);
    case Rule::property_key_name: return property_key_name(p);
    case Rule::label_name: return label_name(p);
    case Rule::rel_type_name: return rel_type_name(p);
    case Rule::schema_name: return schema_name(p);
    case Rule::symbolic_name: return symbolic_name(p);
    case Rule::unescaped_symbolic_name: return unescaped_symbolic_name(p);
    case Rule::escaped_symbolic_name: return escaped_symbolic_name(p);
    case Rule::reserved_word: return reserved_word(p);
    // From here on come operators and other symbols without a function of their own; token() gets
    // the id and finds the spelling by it, so a case here holds no text that could drift from the
    // grammar.
    case Rule::double_colon: return token(p, rule);
    case Rule::eq: return token(p, rule);
    case Rule::plus_eq: return token(p, rule);
    case Rule::ne: return token(p, rule);
    case Rule::lt: return token(p, rule);
    case Rule::gt: return token(p, rule);
    case Rule::le: return token(p, rule);
    case Rule::ge: return token(p, rule);
    case Rule::add: return token(p, rule);
    case Rule::sub: return token(p, rule);
    case Rule::mul: return token(p, rule);
    case Rule::div: return token(p, rule);
    case Rule::modulo: return token(p, rule);
    case Rule::pow: return token(p, rule);
    case Rule::left_arrow: return token(p, rule);
    case Rule::right_arrow: return token(p, rule);
    // Words go through kw() instead of token(). The grammar's own functions call the same kw()
    // with the same ids, so a keyword applied alone is matched as it is inside a larger rule.
    case Rule::ALL: return kw(p, rule);
    case Rule::ASC: return kw(p, rule);
    case Rule::ASCENDING: return kw(p, rule);
    case Rule::BY: return kw(p, rule);
    case Rule::CALL: return kw(p, rule);
    case Rule::CREATE: return kw(p, rule);
    case Rule::DELETE: return kw(p, rule);
    case Rule::DESC: return kw(p, rule);
    case Rule::DESCENDING: return kw(p, rule);
    case Rule::DETACH: return kw(p, rule);
    case Rule::DISTINCT: return kw(p, rule);
    case Rule::EXISTS: return kw(p, rule);
    case Rule::LIMIT: return kw(p, rule);
    case Rule::MATCH: return kw(p, rule);
    case Rule::MERGE: return kw(p, rule);
    case Rule::ON: return kw(p, rule);
    case Rule::OPTIONAL: return kw(p, rule);
    case Rule::ORDER: return kw(p, rule);
    case Rule::REMOVE: return kw(p, rule);
    case Rule::RETURN: return kw(p, rule);
    case Rule::SET: return kw(p, rule);
    case Rule::SKIP: return kw(p, rule);
    // The keyword alone, not where_clause: count_subquery, list_predicate and both comprehensions
    // read this word and then an expression themselves.
    case Rule::WHERE: return kw(p, rule);
    case Rule::WITH: return kw(p, rule);
    case Rule::YIELD: return kw(p, rule);
    case Rule::UNION: return kw(p, rule);
    case Rule::UNWIND: return kw(p, rule);
    case Rule::FOREACH: return kw(p, rule);
    case Rule::AND: return kw(p, rule);
    case Rule::AS: return kw(p, rule);
    case Rule::CONTAINS: return kw(p, rule);
    case Rule::ENDS: return kw(p, rule);
    case Rule::IN: return kw(p, rule);
    case Rule::IS: return kw(p, rule);
    case Rule::NOT: return kw(p, rule);
    case Rule::OR: return kw(p, rule);
    case Rule::STARTS: return kw(p, rule);
    case Rule::XOR: return kw(p, rule);
    case Rule::FALSE: return kw(p, rule);
    case Rule::TRUE: return kw(p, rule);
    case Rule::NULL_: return kw(p, rule);
    case Rule::CASE: return kw(p, rule);
    case Rule::WHEN: return kw(p, rule);
    case Rule::THEN: return kw(p, rule);
    case Rule::ELSE: return kw(p, rule);
    case Rule::END: return kw(p, rule);
    case Rule::COUNT: return kw(p, rule);
    case Rule::CAST: return kw(p, rule);
    case Rule::TRY_CAST: return kw(p, rule);
    // ANY_, NONE and SINGLE, together with ALL further up, are the words that may open a
    // list_predicate. ANY_T below is a separate id, so the two must not be swapped.
    case Rule::ANY_: return kw(p, rule);
    case Rule::NONE: return kw(p, rule);
    case Rule::SINGLE: return kw(p, rule);
    case Rule::index_or_slice: return kw(p, rule);
    case Rule::slice_op: return kw(p, rule);
    case Rule::slice_dots: return token(p, rule);
    case Rule::index_op: return kw(p, rule);
    // counted_element looks ahead for these two words with keyword_at before it commits to
    // shortest_path_pattern; applied here they are read as plain keywords, without the pattern
    // that follows.
    case Rule::SHORTEST_PATH: return kw(p, rule);
    case Rule::ALL_SHORTEST_PATHS: return kw(p, rule);
    case Rule::INDEX: return kw(p, rule);
    case Rule::INDEXES: return kw(p, rule);
    case Rule::RANGE: return kw(p, rule);
    case Rule::TEXT: return kw(p, rule);
    case Rule::POINT: return kw(p, rule);
    case Rule::LOOKUP: return kw(p, rule);
    case Rule::FULLTEXT: return kw(p, rule);
    case Rule::FOR: return kw(p, rule);
    case Rule::IF: return kw(p, rule);
    case Rule::EACH: return kw(p, rule);
    case Rule::OPTIONS: return kw(p, rule);
    case Rule::SHOW: return kw(p, rule);
    case Rule::DROP_KW: return kw(p, rule);
    case Rule::LABELS_FN: return kw(p, rule);
    case Rule::TYPE_FN: return kw(p, rule);
    case Rule::CONSTRAINT: return kw(p, rule);
    case Rule::CONSTRAINTS: return kw(p, rule);
    case Rule::REQUIRE: return kw(p, rule);
    case Rule::UNIQUE: return kw(p, rule);
    case Rule::NODE: return kw(p, rule);
    case Rule::KEY: return kw(p, rule);
    case Rule::RELATIONSHIP: return kw(p, rule);
    // literal_named_type tries these four before a plain name. Type words such as INTEGER or
    // STRING have no such place there: in a cast they are read by symbolic_name, so the tree of a
    // cast does not hold the keyword nodes of the cases below.
    case Rule::LOCAL_DATETIME: return kw(p, rule);
    case Rule::ZONED_DATETIME: return kw(p, rule);
    case Rule::LOCAL_TIME: return kw(p, rule);
    case Rule::ZONED_TIME: return kw(p, rule);
    case Rule::BOOLEAN: return kw(p, rule);
    case Rule::STRING: return kw(p, rule);
    case Rule::INTEGER: return kw(p, rule);
    case Rule::FLOAT: return kw(p, rule);
    case Rule::DATE: return kw(p, rule);
    case Rule::DURATION: return kw(p, rule);
    // LIST and VECTOR match the bare word here; the '<' and what follows it belong to the list and
    // vector type rules.
    case Rule::LIST: return kw(p, rule);
    case Rule::VECTOR: return kw(p, rule);
    case Rule::MAP_T: return kw(p, rule);
    case Rule::ANY_T: return kw(p, rule);
    case Rule::INTEGER8: return kw(p, rule);
    case Rule::INTEGER16: return kw(p, rule);
    case Rule::INTEGER32: return kw(p, rule);
    case Rule::INTEGER64: return kw(p, rule);
    case Rule::INT8: return kw(p, rule);
    case Rule::INT16: return kw(p, rule);
    case Rule::INT32: return kw(p, rule);
    case Rule::INT64: return kw(p, rule);
    case Rule::INT: return kw(p, rule);
    case Rule::FLOAT32: return kw(p, rule);
    case Rule::FLOAT64: return kw(p, rule);
    case Rule::STAR: return token(p, rule);
    // An id without a case gives false, which a caller cannot tell from a rule that did not match.
    // With a default label the usual -Wswitch warning also stays silent about a missing
    // enumerator, so a new rule that makes a node needs its case added by hand, in step with
    // rule_makes_node.
    default:
      return false;
  }
}

}  // namespace zelk::parser::grammar
