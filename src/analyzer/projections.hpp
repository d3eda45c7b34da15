// What projection analysis (WITH and RETURN bodies) offers the rest of the
// analyzer and the tests on its own: column names of
// unaliased items, the aggregate test, the lifting of aggregates out of
// compound expressions, and the grouping check.
//
// Two resolved expressions are the same when their debug texts are equal
// (resolved/debug_text.hpp); grouping keys are matched that way.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "analyzer/resolved/clause.hpp"
#include "analyzer/resolved/expr.hpp"
#include "analyzer/symbols.hpp"
#include "ast/expr.hpp"
#include "ast/span.hpp"

namespace zelk::analyzer {

// The projection items that contain no aggregate, each by its debug text
// and the column that holds its value, found by either in constant time.
class GroupingKeys {
 public:
  // A later key of the same rendering as an earlier one is found by its
  // column only.
  void add(const std::string& rendering, VarId output) {
    by_rendering_.try_emplace(rendering, output);
    outputs_.insert(output.value);
  }
  bool empty() const noexcept { return outputs_.empty(); }
  // The column of the first key rendered as `rendering`, if any.
  std::optional<VarId> find(const std::string& rendering) const {
    const auto found = by_rendering_.find(rendering);
    if (found == by_rendering_.end()) return std::nullopt;
    return found->second;
  }
  bool is_column(VarId output) const { return outputs_.contains(output.value); }

 private:
  std::unordered_map<std::string, VarId> by_rendering_;
  std::unordered_set<std::uint32_t> outputs_;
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
void lift_aggregates_in(ResolvedExpr& expr, const GroupingKeys& keys,
                        const std::function<VarId()>& next_id,
                        std::vector<ResolvedProjection>& lifted, ast::Span span);

// True when `expr` reads a variable bound before the projection (its VarId is
// below `first_projection_id`) that is not a grouping key's column.
bool reads_ungrouped(const ResolvedExpr& expr, const GroupingKeys& keys,
                     VarId first_projection_id);

}  // namespace zelk::analyzer
