// ORDER BY: rows sorted by their sort keys, optionally cut to the first k.
//
// Keys are evaluated once per row. Two rows compare item by item: Null keys
// sort after every value ascending and before every value descending;
// other keys by the total order of values (compare_values_total, a strict
// weak order: 1 and 1.0 are equal, NaN after every number), reversed for
// DESC. Rows with equal keys keep their arrival order, so the result is
// fully determined. An evaluation error of a key fails the sort with that
// error.
//
// With a bound k (the planner's top_k, or LIMIT plus SKIP when they are
// Ints), only the k best rows are kept: the buffer is cut to k whenever it
// reaches max(2k, 64) rows, and a row that cannot enter the k best (not
// strictly before the k-th best at the last cut) is dropped on arrival; the
// result equals sorting everything and keeping the first k.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "compiler/plan/physical_op.hpp"
#include "executor/read/pipeline.hpp"
#include "executor/read/row_ops.hpp"

namespace zelk::executor {

using analyzer::ResolvedSortItem;

// The most rows the sort must keep: with a LIMIT that is an Int (negative
// counts as 0), LIMIT plus SKIP (an Int SKIP, 0 otherwise), bounded by
// top_k; otherwise top_k. Evaluation errors here are left to the Limit
// operator that follows the sort.
std::optional<std::size_t> sort_row_bound(std::optional<std::size_t> top_k,
                                          const std::optional<compiler::SortLimit>& limit,
                                          const EvalContext& ctx);

class SortSink final : public RowSink {
 public:
  SortSink(PipelineContext& ctx, const std::vector<ResolvedSortItem>& items,
           std::optional<std::size_t> bound);
  ~SortSink() override;
  Step push(Row& row) override;
  // Pushes the kept rows in sorted order.
  Step finish(RowSink& out);

 private:
  struct Buffer;
  PipelineContext& ctx_;
  const std::vector<ResolvedSortItem>& items_;
  std::optional<std::size_t> bound_;
  std::unique_ptr<Buffer> buffer_;
};

ExecResult<std::vector<Row>> sort_rows_with_top_k(std::vector<Row> rows,
                                                  const std::vector<ResolvedSortItem>& items,
                                                  const EvalContext& ctx,
                                                  std::optional<std::size_t> bound);

}  // namespace zelk::executor
