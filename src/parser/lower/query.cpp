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
  // References to the caller's own vectors: the struct copies nothing and must not outlive the
  // record that holds them.
  std::vector<ast::ReadingClause>& reading;
  std::vector<ast::UpdatingClause>& updating;
};

// The result has three outcomes: an error, true when the clause was taken, and false when the
// caller should look at the child itself. Callers must test for the error before reading the flag.
Lowered<bool> lower_shared_clause(Node child, ClauseLists lists) {
  switch (child.rule()) {
    case Rule::reading_clause: {
      // The entry is appended first and then filled in place, so a failure leaves a part-built
      // clause at the end of the list; it goes away when the caller drops the record.
      auto lowered = lower_reading_clause(child, lists.reading.emplace_back());
      if (!lowered) return forward(lowered);
      return true;
    }
    case Rule::call_subquery_clause: {
      auto inner = single_inner(child);
      if (!inner) return forward(inner);
      auto clause = lower_call_subquery_pair(*inner);
      if (!clause) return forward(clause);
      // A subquery joins the same list as the other reading clauses, which keeps their relative
      // order. Unlike them it is appended only once it has been lowered.
      lists.reading.emplace_back(std::move(*clause));
      return true;
    }
    case Rule::updating_clause: {
      auto lowered = lower_updating_clause(child, lists.updating.emplace_back());
      if (!lowered) return forward(lowered);
      return true;
    }
    default:
      return false;
  }
}

// Replaces `out` with the WITH clause of `node`.
[[gnu::noinline]] Lowered<void> lower_with_clause(Node node, ast::With& out) {
  // Without this reset, a second WITH that has no WHERE would keep the condition of the first.
  out = ast::With{};
  // Remembers whether a projection body was lowered, as `out.body` exists either way.
  bool body = false;
  for (Node child : node.children()) {
    if (child.rule() == Rule::projection_body) {
      auto lowered = lower_projection_body(child);
      if (!lowered) return forward(lowered);
      out.body = std::move(*lowered);
      body = true;
    } else if (child.rule() == Rule::where_clause) {
      auto lowered = lower_where_clause(child);
      if (!lowered) return forward(lowered);
      out.where_ = std::move(*lowered);
    }
  }
  if (!body) return fail("expected projection body", node);
  out.span = node_span(node);
  return {};
}

Lowered<void> lower_query_part(Node node, ast::QueryPart& out) {
  bool with = false;
  for (Node child : node.children()) {
    auto shared = lower_shared_clause(child, {out.reading_clauses, out.updating_clauses});
    if (!shared) return forward(shared);
    // A child already taken as a shared clause needs nothing more, and one that is neither shared
    // nor a WITH is skipped.
    if (*shared || child.rule() != Rule::with_clause) continue;
    auto lowered = lower_with_clause(child, out.with);
    if (!lowered) return forward(lowered);
    with = true;
  }
  // A query part is defined by the WITH that ends it, so reading or updating clauses alone are an
  // error here.
  if (!with) return fail("expected WITH clause", node);
  out.span = node_span(node);
  return {};
}

[[gnu::noinline]] Lowered<void> lower_return_clause(Node node, std::optional<ast::Return>& out) {
  const std::optional<Node> body = node.find_child(Rule::projection_body);
  if (!body) return fail("expected projection body", node);
  auto lowered = lower_projection_body(*body);
  if (!lowered) return forward(lowered);
  // Assigned only after the body has been lowered, so a failing clause does not disturb an earlier
  // value of `out`.
  out = ast::Return{std::move(*lowered), node_span(node)};
  return {};
}

// Empty records to build into, made outside the frames of the nesting
// functions: their temporaries would otherwise take stack at every level.
[[gnu::noinline]] ast::MultiPartQuery& start_multi_part(ast::SingleQuery& out) {
  // The tail gets an empty record right away, which is why `lower_multi_part_query` can write
  // through `out.tail` without creating it.
  return out.node.emplace<ast::MultiPartQuery>(ast::MultiPartQuery{{}, ast::SinglePartQuery{}, {}});
}

[[gnu::noinline]] ast::ReadingClause::CallSubquery start_call_subquery(Node node) {
  return ast::ReadingClause::CallSubquery{ast::RegularQuery{}, node_span(node)};
}

}  // namespace

// The form that returns a value; it owns the record and hands it to the two-argument form, which
// does the work.
Lowered<ast::RegularQuery> lower_regular_query(Node node) {
  ast::RegularQuery query;
  auto lowered = lower_regular_query(node, query);
  if (!lowered) return forward(lowered);
  return query;
}

Lowered<void> lower_regular_query(Node node, ast::RegularQuery& out) {
  // CALL { } subqueries come back to this function, so the stack is checked here once per subquery
  // level, before anything is lowered.
  if (!nesting_allowed()) return std::unexpected(nesting_error(node));
  if (!node.has_children()) return fail("expected single query", node);
  auto first = lower_single_query(node.child(0), out.first);
  if (!first) return forward(first);
  const std::size_t count = node.child_count();
  // After the first query the children come in pairs, the UNION and then its query. Three queries
  // make five children, and `i` takes the values 1 and 3.
  for (std::size_t i = 1; i < count; i += 2) {
    const Node union_node = node.child(i);
    // Guards the read of child `i + 1`: an even number of children means the last UNION has no
    // query after it.
    if (i + 1 >= count) return fail("expected query after UNION", node);
    const Node next = node.child(i + 1);
    ast::UnionPart& part = out.unions.emplace_back();
    part.all = union_node.find_child(Rule::ALL).has_value();
    // Covers the UNION keyword as well as the query it introduces, not the query alone.
    part.span = Span{union_node.start(), next.end()};
    auto lowered = lower_single_query(next, part.query);
    if (!lowered) return forward(lowered);
  }
  out.span = node_span(node);
  return {};
}

Lowered<void> lower_single_query(Node node, ast::SingleQuery& out) {
  switch (node.rule()) {
    case Rule::single_query: {
      auto inner = single_inner(node);
      if (!inner) return forward(inner);
      // Removes the wrapper and calls itself on the node inside, where one of the other two cases
      // applies.
      return lower_single_query(*inner, out);
    }
    case Rule::multi_part_query:
      return lower_multi_part_query(node, start_multi_part(out));
    case Rule::single_part_query:
      return lower_single_part_query(node, out.node.emplace<ast::SinglePartQuery>());
    default:
      return std::unexpected(unexpected_rule("single_query", node));
  }
}

// A missing RETURN is not an error at this level; `return_clause` then simply stays empty.
Lowered<void> lower_single_part_query(Node node, ast::SinglePartQuery& out) {
  for (Node child : node.children()) {
    auto shared = lower_shared_clause(child, {out.reading_clauses, out.updating_clauses});
    if (!shared) return forward(shared);
    if (*shared || child.rule() != Rule::return_clause) continue;
    auto lowered = lower_return_clause(child, out.return_clause);
    if (!lowered) return forward(lowered);
  }
  out.span = node_span(node);
  return {};
}

Lowered<void> lower_multi_part_query(Node node, ast::MultiPartQuery& out) {
  bool tail = false;
  for (Node child : node.children()) {
    if (child.rule() == Rule::query_part) {
      auto lowered = lower_query_part(child, out.query_parts.emplace_back());
      if (!lowered) return forward(lowered);
    } else if (child.rule() == Rule::single_part_query) {
      // A later tail replaces an earlier one.
      out.tail->reading_clauses.clear();
      // All three fields are emptied because `lower_single_part_query` appends to the lists and
      // leaves the return clause alone when there is none.
      out.tail->updating_clauses.clear();
      out.tail->return_clause.reset();
      auto lowered = lower_single_part_query(child, *out.tail);
      if (!lowered) return forward(lowered);
      tail = true;
    }
  }
  // The flag is needed because the tail record always exists and may be empty even after a
  // successful lowering.
  if (!tail) return fail("expected single-part tail query", node);
  out.span = node_span(node);
  return {};
}

Lowered<ast::ReadingClause::CallSubquery> lower_call_subquery_pair(Node node) {
  const std::optional<Node> body = node.find_child(Rule::regular_query);
  if (!body) return fail("expected query body in CALL { ... }", node);
  // The query is built in its own allocation, off the stack.
  ast::ReadingClause::CallSubquery call = start_call_subquery(node);
  // Closes the circle of nesting: this calls the two-argument `lower_regular_query`, which checks
  // the stack before going deeper.
  auto lowered = lower_regular_query(*body, *call.query);
  if (!lowered) return forward(lowered);
  return call;
}

}  // namespace zelk::parser
