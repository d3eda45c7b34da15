// FilterSource: the rows of its input whose predicate is neither Null nor
// false (any other value, a number or a text included, keeps the row). An
// evaluation error fails the statement: "query deadline exceeded" as
// QueryTimeout, any other message as RuntimeError.
#pragma once

#include "analyzer/resolved/expr.hpp"
#include "executor/pull/cursor_support.hpp"

namespace zelk::executor {

class FilterSource final : public RowSource {
 public:
  FilterSource(RowSourcePtr input, const store::InMemoryGraph& graph, SharedParams params,
               const analyzer::ResolvedExpr& predicate) noexcept
      : input_(std::move(input)), env_(graph, std::move(params)), predicate_(predicate) {}
  PullResult next_row(Row& out) override;
  bool restart() noexcept override { return input_->restart(); }

 private:
  RowSourcePtr input_;
  EvalEnv env_;
  const analyzer::ResolvedExpr& predicate_;
};

}  // namespace zelk::executor
