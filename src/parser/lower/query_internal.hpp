// The lowering of queries, clauses and patterns: the functions used only
// inside this group (the ones other groups call are in lower.hpp).
//
// Each takes one parse-tree node of the rule its name says, walks the direct
// children in written order, acts on the children whose rules it knows and
// skips the others (keywords, separators). A later child of a single-valued
// kind replaces an earlier one; lists keep written order. The first error,
// its own or a nested lowering's, is returned unchanged and everything built
// so far is released. The shape checks guard the agreement between grammar
// and lowering: they are made even where the grammar never produces the
// trees they reject.
//
// The functions through which the lowering nests (queries in CALL { },
// updating clauses in FOREACH, parenthesized pattern elements) build into a
// record their caller owns, `Lowered<void> f(node, T& out)`, so that a level
// of nesting costs little stack; on an error `out` is left part-built and
// the caller discards it. Each level checks the stack first (query_stack_guard).
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <utility>
#include <vector>

#include "parser/lower/lower.hpp"
#include "parser/lower/query_stack_guard.hpp"
#include "parser/util.hpp"

namespace zelk::parser {

// ---- the statement (parse_query.cpp) ----

// The `query` node at the root of a statement's parse tree, lowered by the
// statement's road. `text_length` is the length of the statement text.
Lowered<ast::Document> lower_document(peg::Node root, std::size_t text_length);

// ---- queries (query.cpp) ----

Lowered<void> lower_regular_query(peg::Node node, ast::RegularQuery& out);
// A `single_query`, `multi_part_query` or `single_part_query` node.
Lowered<void> lower_single_query(peg::Node node, ast::SingleQuery& out);
Lowered<void> lower_multi_part_query(peg::Node node, ast::MultiPartQuery& out);
Lowered<void> lower_single_part_query(peg::Node node, ast::SinglePartQuery& out);
// A `call_subquery` node: the CALL { } subquery as a reading clause.
Lowered<ast::ReadingClause::CallSubquery> lower_call_subquery_pair(peg::Node node);

// ---- reading clauses and projections (clause_reading.cpp) ----

Lowered<void> lower_reading_clause(peg::Node node, ast::ReadingClause& out);

// What a `yield_clause` lists: the items, or the star of YIELD *.
struct YieldList {
  std::vector<ast::YieldItem> items;
  bool star = false;
};
Lowered<YieldList> lower_yield_clause(peg::Node node);

Lowered<ast::ProjectionBody> lower_projection_body(peg::Node node);

// A `standalone_call` node: the statement that is one procedure call.
Lowered<ast::StandaloneCall> lower_standalone_call(peg::Node node);

// ---- updating clauses (clause_updating.cpp) ----

Lowered<void> lower_updating_clause(peg::Node node, ast::UpdatingClause& out);
Lowered<ast::Set> lower_set(peg::Node node);
Lowered<ast::SetItem> lower_set_item(peg::Node node);
Lowered<ast::UpdatingClause::Remove> lower_remove(peg::Node node);
Lowered<void> lower_foreach(peg::Node node, ast::UpdatingClause::Foreach& out);

// ---- patterns (pattern.cpp) ----

Lowered<void> lower_pattern_element(peg::Node node, ast::PatternElement& out);
Lowered<ast::PatternElementChain> lower_pattern_element_chain(peg::Node node);
Lowered<ast::NodePattern> lower_node_pattern(peg::Node node);
// A `range_literal` node. The bounds are read from its integer literals;
// the blanks and comments between its tokens do not count.
Lowered<ast::RangeLiteral> lower_range_literal(peg::Node node);

// ---- shared by the three ----

// The error `message` with the span of `node`.
inline std::unexpected<ParseError> fail(std::string message, peg::Node node) {
  return std::unexpected(ParseError{std::move(message), node_span(node)});
}

// Passes on the error of a nested lowering.
template <class T>
std::unexpected<ParseError> forward(Lowered<T>& failed) {
  return std::unexpected(std::move(failed.error()));
}

}  // namespace zelk::parser
