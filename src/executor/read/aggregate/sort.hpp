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
#include "executor/read/fast_expr.hpp"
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
  // Takes over the rows kept by a sink of the same items and bound that was
  // given the rows that followed this sink's rows, as if this sink had been
  // given them all (ties keep arrival order).
  void absorb(SortSink& later);
  // What drops rows on arrival now: nothing, every row (bound 0), or keys
  // not before the cut-off (compared item by item; equal keys are dropped
  // too); compare_to_cutoff compares one key with the cut-off's key of
  // that item (<0: before it), for the last case only.
  enum class Cutoff : std::uint8_t { None, All, Keys };
  Cutoff cutoff_state() const noexcept;
  int compare_to_cutoff(std::size_t item, const ZelkValue& key) const;

 private:
  struct Buffer;
  PipelineContext& ctx_;
  const std::vector<ResolvedSortItem>& items_;
  std::optional<std::size_t> bound_;
  std::unique_ptr<Buffer> buffer_;
};

// Drops, below a projection, the rows that the bounded sort above the
// projection would drop on arrival, so that they are never projected.
// Built only where that changes nothing observable (top_k_gate_keys): every
// projected item is a precompiled form (no item can fail), and each sort
// key is a projected item (or, for a projection keeping the input row, an
// input variable), so the gate computes the very keys the sort would.
class TopKGate final : public RowSink, private NodeInput {
 public:
  TopKGate(PipelineContext& ctx, const SortSink& sort, std::vector<FastValue> keys, RowSink& down)
      : ctx_(ctx), sort_(sort), keys_(std::move(keys)), down_(down) {}
  Step push(Row& row) override;
  // Takes nodes when every key is a property of `var`: a node's keys are
  // read off its record in one walk, and a row binding the node is built
  // only for a node the gate lets through.
  NodeInput* node_input(VarId var) override;

 private:
  Step push_node(std::uint64_t id) override;

  PipelineContext& ctx_;
  const SortSink& sort_;
  std::vector<FastValue> keys_;
  RowSink& down_;
  ZelkValue scratch_;
  // Taking nodes: the variable, the keys as fields and their values.
  struct NodeRoad {
    VarId var;
    NodeFields fields;
    std::vector<store::ValueRef> values;
  };
  std::optional<NodeRoad> node_road_;
};

// The sort keys of a TopKGate for sorting `items` over the rows of `proj`
// (evaluated on the projection's input row), or nothing when the gate
// would not be exact.
std::optional<std::vector<FastValue>> top_k_gate_keys(const compiler::ProjectionExec& proj,
                                                      const std::vector<ResolvedSortItem>& items,
                                                      const store::InMemoryGraph& graph);

ExecResult<std::vector<Row>> sort_rows_with_top_k(std::vector<Row> rows,
                                                  const std::vector<ResolvedSortItem>& items,
                                                  const EvalContext& ctx,
                                                  std::optional<std::size_t> bound);

}  // namespace zelk::executor
