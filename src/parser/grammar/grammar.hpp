// The query grammar: one function per rule, named after the rule (C++
// keywords get a trailing underscore). Internal to the parser library.
//
// Each function applies its rule at the parser's position with the rule's
// kind, node and tracking behaviour (see peg/engine.hpp). Silent rules
// (tokens written by their text, dash, semicolon, whitespace) are matched
// inline and have no function of their own, except `dash`.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "parser/peg/engine.hpp"

namespace zelk::parser::grammar {

using peg::Parser;
using peg::Rule;

// ---- lexical layer, keywords, literals (lexical.cpp) ----
bool kw(Parser& p, Rule keyword);  // any of the 102 keyword rules
bool end_of_input(Parser& p);      // EOI
bool token(Parser& p, Rule rule);  // the operator and arrow tokens, STAR, slice_dots, regex_match, type_predicate
bool dash(Parser& p);              // silent
bool unescaped_symbolic_name(Parser& p);
bool escaped_symbolic_name(Parser& p);
bool symbolic_name(Parser& p);
bool reserved_word(Parser& p);
bool schema_name(Parser& p);
bool variable(Parser& p);
bool property_key_name(Parser& p);
bool label_name(Parser& p);
bool rel_type_name(Parser& p);
bool literal(Parser& p);
bool number_literal(Parser& p);
bool double_literal(Parser& p);
bool exponent_decimal_real(Parser& p);
bool regular_decimal_real(Parser& p);
bool integer_literal(Parser& p);
bool hex_integer(Parser& p);
bool octal_integer(Parser& p);
bool decimal_integer(Parser& p);
bool string_literal(Parser& p);
bool string_double(Parser& p);
bool string_single(Parser& p);
bool boolean_literal(Parser& p);
bool null_literal(Parser& p);
bool map_literal(Parser& p);
bool list_literal(Parser& p);
// The items of a `constant_items` leaf spanning [start, end) of `text`, in
// order: `each(rule, item_start, item_end)` gets the leaf rule the full
// grammar reads the item with and its bytes; it returns false to stop.
// False when stopped, or when the span is no such run of items.
bool each_constant_item(std::string_view text, std::uint32_t start, std::uint32_t end,
                        const std::function<bool(Rule, std::uint32_t, std::uint32_t)>& each);
bool parameter(Parser& p);

// ---- expressions (expressions.cpp) ----
bool expression(Parser& p);
bool or_expression(Parser& p);
bool xor_expression(Parser& p);
bool and_expression(Parser& p);
bool not_expression(Parser& p);
bool comparison_expression(Parser& p);
bool comparison_tail(Parser& p);
bool comparison_op(Parser& p);
bool add_expression(Parser& p);
bool mul_expression(Parser& p);
bool pow_expression(Parser& p);
bool unary_expression(Parser& p);
bool postfix_expression(Parser& p);
bool postfix_op(Parser& p);
bool type_cast_postfix(Parser& p);
bool property_lookup(Parser& p);
bool map_projection_postfix(Parser& p);
bool map_projection_selector(Parser& p);
bool index_or_slice(Parser& p);
bool slice_op(Parser& p);
bool index_op(Parser& p);

// ---- atoms, calls, casts, types (atoms.cpp) ----
bool atom(Parser& p);
bool case_expression(Parser& p);
bool simple_case_expression(Parser& p);
bool generic_case_expression(Parser& p);
bool exists_subquery(Parser& p);
bool count_subquery(Parser& p);
bool label_predicate(Parser& p);
bool before_bar(Parser& p, peg::BarContext bar);
bool list_predicate(Parser& p);
bool reduce_expression(Parser& p);
bool parenthesized_expression(Parser& p);
bool pattern_comprehension(Parser& p);
bool list_comprehension(Parser& p);
bool type_cast_expression(Parser& p);
bool cast_call_expression(Parser& p);
bool try_cast_call_expression(Parser& p);
bool literal_type_expr(Parser& p);
bool literal_vector_type(Parser& p);
bool literal_list_type(Parser& p);
bool literal_named_type(Parser& p);
bool function_invocation(Parser& p);
bool procedure_invocation(Parser& p);
bool procedure_name(Parser& p);
bool function_name(Parser& p);
bool namespace_(Parser& p);

// ---- queries, clauses, patterns (statements.cpp) ----
bool query(Parser& p);
bool statement(Parser& p);
bool standalone_call(Parser& p);
bool regular_query(Parser& p);
bool union_clause(Parser& p);
bool single_query(Parser& p);
bool multi_part_query(Parser& p);
bool query_part(Parser& p);
bool single_part_query(Parser& p);
bool call_subquery_clause(Parser& p);
bool reading_clause(Parser& p);
bool updating_clause(Parser& p);
bool match_clause(Parser& p);
bool unwind_clause(Parser& p);
bool create_clause(Parser& p);
bool merge_clause(Parser& p);
bool merge_action(Parser& p);
bool delete_clause(Parser& p);
bool set_clause(Parser& p);
bool foreach_clause(Parser& p);
bool set_item(Parser& p);
bool property_set_target(Parser& p);
bool remove_clause(Parser& p);
bool remove_item(Parser& p);
bool in_query_call(Parser& p);
bool call_subquery(Parser& p);
bool yield_clause(Parser& p);
bool yield_items(Parser& p);
bool yield_item(Parser& p);
bool with_clause(Parser& p);
bool where_clause(Parser& p);
bool return_clause(Parser& p);
bool projection_body(Parser& p);
bool projection_items(Parser& p);
bool projection_item(Parser& p);
bool star(Parser& p);
bool order_clause(Parser& p);
bool sort_item(Parser& p);
bool skip_clause(Parser& p);
bool limit_clause(Parser& p);
bool pattern(Parser& p);
bool pattern_part(Parser& p);
bool anonymous_pattern_part(Parser& p);
bool shortest_path_pattern(Parser& p);
bool pattern_element(Parser& p);
bool pattern_element_chain(Parser& p);
bool node_pattern(Parser& p);
bool relationship_pattern(Parser& p);
bool relationship_detail(Parser& p);
bool relationship_types(Parser& p);
// `bar`: the bar context of the label test reading them (a pattern's and
// SET's and REMOVE's labels have none).
bool node_labels(Parser& p, peg::BarContext bar = peg::BarContext::None);
bool node_label_set(Parser& p, peg::BarContext bar = peg::BarContext::None);
bool node_label(Parser& p);
bool range_literal(Parser& p);
bool properties(Parser& p);

// ---- index, constraint and SHOW commands (schema.cpp) ----
bool schema_command(Parser& p);
bool create_index_command(Parser& p);
bool index_kind(Parser& p);
bool index_name_spec(Parser& p);
bool if_not_exists(Parser& p);
bool index_pattern(Parser& p);
bool indexed_node_pattern(Parser& p);
bool indexed_rel_pattern(Parser& p);
bool fulltext_node_pattern(Parser& p);
bool fulltext_rel_pattern(Parser& p);
bool lookup_node_pattern(Parser& p);
bool lookup_rel_pattern(Parser& p);
bool index_var(Parser& p);
bool index_property_spec(Parser& p);
bool index_property_list(Parser& p);
bool index_property_each(Parser& p);
bool index_property(Parser& p);
bool index_token_lookup(Parser& p);
bool index_token_func(Parser& p);
bool index_options(Parser& p);
bool show_indexes_command(Parser& p);
bool show_index_filter(Parser& p);
bool show_pipeline(Parser& p);
bool show_yield(Parser& p);
bool show_return(Parser& p);
bool drop_index_command(Parser& p);
bool if_exists(Parser& p);
bool create_constraint_command(Parser& p);
bool constraint_name_spec(Parser& p);
bool constraint_pattern(Parser& p);
bool constraint_node_pattern(Parser& p);
bool constraint_rel_pattern(Parser& p);
bool constraint_property_spec(Parser& p);
bool constraint_property_group(Parser& p);
bool constraint_property(Parser& p);
bool constraint_requirement(Parser& p);
bool constraint_type_expr(Parser& p);
bool constraint_type_term(Parser& p);
bool constraint_vector_type(Parser& p);
bool vector_coord_type(Parser& p);
bool constraint_list_type(Parser& p);
bool constraint_scalar_type(Parser& p);
bool drop_constraint_command(Parser& p);
bool show_constraints_command(Parser& p);

// Applies the rule with id `rule` at the parser's position. Returns false
// without doing anything for the silent rules (WHITESPACE, the comments,
// ident_start, ident_part, the silent tokens, dash, semicolon, colon_sep),
// which make no node of their own and are matched inline.
bool apply_rule(Parser& p, Rule rule);
// Whether `apply_rule` serves the rule (it makes a node of its own).
bool rule_makes_node(Rule rule);

// ---- quick checks (lexical.cpp) ----
// In a run without tracking, a rule that does not match leaves no trace at
// all, so a caller may skip a rule that cannot begin at the next byte. A run
// with tracking tries every rule, because a failed attempt is recorded.
// `may(p, can)` is whether to try.
inline bool may(const Parser& p, bool can) { return can || p.tracking; }
// ASCII lower case of a letter (other bytes map to non-letters).
inline unsigned lower(unsigned c) { return c | 0x20u; }
// A byte that can begin a name: an ASCII letter, "_" or a backtick.
bool name_start(unsigned c);
// The byte after the name that begins at the parser's position and the
// whitespace behind it; 0x100 when no name begins there or the text ends.
unsigned byte_after_name(const Parser& p);
// Whether the keyword matches at `at`, read without moving or recording.
bool keyword_at(const Parser& p, std::uint32_t at, Rule keyword);

// Implicit whitespace between two elements of a sequence; always true, so
// that it chains with &&.
inline bool ws(Parser& p) {
  p.skip();
  return true;
}

}  // namespace zelk::parser::grammar
