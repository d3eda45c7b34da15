// Query lowering: a regular query with its UNION parts, the single query in
// its two shapes, the WITH-terminated query parts and CALL { } subqueries.
#include <optional>
#include <utility>

#include "parser/lower/query_internal.hpp"

namespace zelk::parser {
namespace {

using peg::Node;
using peg::Rule;

// The clauses that single-part queries and query parts share, appended to
// their lists in written order. False when `child` is none of them.
struct ClauseLists {
  std::vector<ast::ReadingClause>& reading;
  std::vector<ast::UpdatingClause>& updating;
};

Lowered<bool> lower_shared_clause(Node child, ClauseLists lists) {
  switch (child.rule()) {
    case Rule::reading_clause: {
      auto clause = lower_reading_clause(child);
      if (!clause) return forward(clause);
      lists.reading.push_back(std::move(*clause));
      return true;
    }
    case Rule::call_subquery_clause: {
      auto inner = single_inner(child);
      if (!inner) return forward(inner);
      auto clause = lower_call_subquery_pair(*inner);
      if (!clause) return forward(clause);
      lists.reading.emplace_back(std::move(*clause));
      return true;
    }
    case Rule::updating_clause: {
      auto clause = lower_updating_clause(child);
      if (!clause) return forward(clause);
      lists.updating.push_back(std::move(*clause));
      return true;
    }
    default:
      return false;
  }
}

Lowered<ast::With> lower_with_clause(Node node) {
  std::optional<ast::ProjectionBody> body;
  std::optional<ast::Expr> where;
  for (Node child : node.children()) {
    if (child.rule() == Rule::projection_body) {
      auto lowered = lower_projection_body(child);
      if (!lowered) return forward(lowered);
      body = std::move(*lowered);
    } else if (child.rule() == Rule::where_clause) {
      auto lowered = lower_where_clause(child);
      if (!lowered) return forward(lowered);
      where = std::move(*lowered);
    }
  }
  if (!body) return fail("expected projection body", node);
  return ast::With{std::move(*body), std::move(where), node_span(node)};
}

Lowered<ast::QueryPart> lower_query_part(Node node) {
  ast::QueryPart part;
  std::optional<ast::With> with;
  for (Node child : node.children()) {
    auto shared = lower_shared_clause(child, {part.reading_clauses, part.updating_clauses});
    if (!shared) return forward(shared);
    if (*shared || child.rule() != Rule::with_clause) continue;
    auto lowered = lower_with_clause(child);
    if (!lowered) return forward(lowered);
    with = std::move(*lowered);
  }
  if (!with) return fail("expected WITH clause", node);
  part.with = std::move(*with);
  part.span = node_span(node);
  return part;
}

}  // namespace

Lowered<ast::RegularQuery> lower_regular_query(Node node) {
  if (!node.has_children()) return fail("expected single query", node);
  auto first = lower_single_query(node.child(0));
  if (!first) return forward(first);
  ast::RegularQuery query;
  query.first = std::move(*first);
  const std::size_t count = node.child_count();
  for (std::size_t i = 1; i < count; i += 2) {
    const Node union_node = node.child(i);
    if (i + 1 >= count) return fail("expected query after UNION", node);
    const Node next = node.child(i + 1);
    auto part = lower_single_query(next);
    if (!part) return forward(part);
    query.unions.push_back(ast::UnionPart{union_node.find_child(Rule::ALL).has_value(), std::move(*part),
                                          Span{union_node.start(), next.end()}});
  }
  query.span = node_span(node);
  return query;
}

Lowered<ast::SingleQuery> lower_single_query(Node node) {
  switch (node.rule()) {
    case Rule::single_query: {
      auto inner = single_inner(node);
      if (!inner) return forward(inner);
      return lower_single_query(*inner);
    }
    case Rule::multi_part_query: {
      auto lowered = lower_multi_part_query(node);
      if (!lowered) return forward(lowered);
      return ast::SingleQuery{std::move(*lowered)};
    }
    case Rule::single_part_query: {
      auto lowered = lower_single_part_query(node);
      if (!lowered) return forward(lowered);
      return ast::SingleQuery{std::move(*lowered)};
    }
    default:
      return std::unexpected(unexpected_rule("single_query", node));
  }
}

Lowered<ast::SinglePartQuery> lower_single_part_query(Node node) {
  ast::SinglePartQuery query;
  for (Node child : node.children()) {
    auto shared = lower_shared_clause(child, {query.reading_clauses, query.updating_clauses});
    if (!shared) return forward(shared);
    if (*shared || child.rule() != Rule::return_clause) continue;
    const std::optional<Node> body = child.find_child(Rule::projection_body);
    if (!body) return fail("expected projection body", child);
    auto lowered = lower_projection_body(*body);
    if (!lowered) return forward(lowered);
    query.return_clause = ast::Return{std::move(*lowered), node_span(child)};
  }
  query.span = node_span(node);
  return query;
}

Lowered<ast::MultiPartQuery> lower_multi_part_query(Node node) {
  std::vector<ast::QueryPart> parts;
  std::optional<ast::SinglePartQuery> tail;
  for (Node child : node.children()) {
    if (child.rule() == Rule::query_part) {
      auto part = lower_query_part(child);
      if (!part) return forward(part);
      parts.push_back(std::move(*part));
    } else if (child.rule() == Rule::single_part_query) {
      auto lowered = lower_single_part_query(child);
      if (!lowered) return forward(lowered);
      tail = std::move(*lowered);
    }
  }
  if (!tail) return fail("expected single-part tail query", node);
  return ast::MultiPartQuery{std::move(parts), std::move(*tail), node_span(node)};
}

Lowered<ast::ReadingClause::CallSubquery> lower_call_subquery_pair(Node node) {
  const std::optional<Node> body = node.find_child(Rule::regular_query);
  if (!body) return fail("expected query body in CALL { ... }", node);
  auto query = lower_regular_query(*body);
  if (!query) return forward(query);
  return ast::ReadingClause::CallSubquery{std::move(*query), node_span(node)};
}

}  // namespace zelk::parser
