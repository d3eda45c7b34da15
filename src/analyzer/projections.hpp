// What projection analysis (WITH and RETURN bodies) offers the rest of the
// analyzer and the tests on its own: column names of
// unaliased items, the aggregate test, the lifting of aggregates out of
// compound expressions, and the grouping check.
//
// Two resolved expressions are the same when their debug texts are equal
// (resolved/debug_text.hpp); grouping keys are matched that way.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "analyzer/resolved/clause.hpp"
#include "analyzer/resolved/expr.hpp"
#include "analyzer/symbols.hpp"
#include "ast/expr.hpp"
#include "ast/span.hpp"

namespace zelk::analyzer {

// A projection item that contains no aggregate, by its debug text, and the
// column that holds its value.
struct GroupingKey {
  std::string rendering;
  VarId output;
};

// The name of the column of an unaliased item: a variable's name, a
// property access's key ("b" for n.a.b), the last part of a function's
// written name ("upper" for string.upper(s), "count" for count(*)), and
// "expr" for anything else.
std::string projection_name(const ast::Expr& expr);

// True when the expression is an aggregate call or holds one below it.
// Subquery expressions (EXISTS, pattern comprehensions) are not looked into:
// an aggregate inside them belongs to them.
bool expr_contains_aggregate(const ResolvedExpr& expr);

// Rewrites `expr` in place, top down: every aggregate call becomes a hidden
// column appended to `lifted` (output from `next_id`, name "  aggregate
// {id}", `span`) and is replaced by a read of that column; a sub-expression
// without aggregates that renders like a grouping key is replaced by a read
// of the key's column (the first matching key wins). Subquery expressions
// are left alone.
void lift_aggregates_in(ResolvedExpr& expr, const std::vector<GroupingKey>& keys,
                        const std::function<VarId()>& next_id,
                        std::vector<ResolvedProjection>& lifted, ast::Span span);

// True when `expr` reads a variable bound before the projection (its VarId is
// below `first_projection_id`) that is not a grouping key's column.
bool reads_ungrouped(const ResolvedExpr& expr, const std::vector<GroupingKey>& keys,
                     VarId first_projection_id);

}  // namespace zelk::analyzer
