// The YIELD ... [WHERE ...] [RETURN ...] tail of SHOW INDEXES and SHOW
// CONSTRAINTS. The facade applies it in this order: YIELD items pick and
// rename columns, where_ filters, then the YIELD's order_by, skip and limit,
// then the RETURN's items, order_by, skip and limit.
#pragma once

#include <optional>
#include <vector>

#include "ast/expr.hpp"
#include "ast/reading_clause.hpp"
#include "ast/span.hpp"

namespace zelk::ast {

struct ShowYield {
  std::vector<YieldItem> items;  // empty for YIELD *
  bool star = false;
  std::vector<SortItem> order_by;
  std::optional<Expr> skip;
  std::optional<Expr> limit;
  Span span;
};

struct ShowReturn {
  std::vector<ProjectionItem> items;
  std::vector<SortItem> order_by;
  std::optional<Expr> skip;
  std::optional<Expr> limit;
  Span span;
};

struct ShowPipeline {
  ShowYield yield_;
  std::optional<Expr> where_;
  std::optional<ShowReturn> return_;
  Span span;
};

}  // namespace zelk::ast
