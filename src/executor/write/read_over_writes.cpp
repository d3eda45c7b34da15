// Read operators above write operators (CREATE ... RETURN, SET ... WITH ...
// MATCH ...): the input's rows are produced first, writes and all, and then
// pushed through the read executor's own operator (its pipeline sink), which
// reads the graph as the writes left it. Operators that need their whole
// input (sorting, grouping) are finished after the last row; shortest paths
// are chosen for each row their pattern part starts from, apart.
#include <utility>

#include "executor/pull/expand/path.hpp"
#include "executor/read/aggregate/aggregation.hpp"
#include "executor/read/match/expand.hpp"
#include "executor/read/match/rel_uniqueness.hpp"
#include "executor/read/scan/id_seek.hpp"
#include "executor/read/scan/label_scan.hpp"
#include "executor/read/match/optional_call.hpp"
#include "executor/read/plan_runner.hpp"
#include "executor/read/scan/property_scan.hpp"
#include "executor/read/scan/range_scan.hpp"
#include "executor/read/row_ops.hpp"
#include "executor/read/aggregate/sort.hpp"
#include "executor/read/scan/text_point_scan.hpp"
#include "executor/read/match/var_expand.hpp"
#include "executor/write/operators.hpp"
#include "util/internal_error.hpp"

namespace zelk::executor {

using namespace compiler;

namespace {

std::optional<OpIndex> input_of(const PhysicalOp& op) {
  return std::visit(
      [](const auto& o) -> std::optional<OpIndex> {
        using T = std::decay_t<decltype(o)>;
        if constexpr (std::is_same_v<T, ArgumentExec>) {
          return std::nullopt;
        } else {
          return o.input;
        }
      },
      op.node);
}

// Lends every row to the sink until it stops (with an error in the
// context, or because it needs no more rows).
void push_rows(std::vector<Row>& rows, RowSink& sink) {
  for (Row& row : rows) {
    if (sink.push(row) == Step::Stop) return;
  }
}

class OverWrites {
 public:
  OverWrites(MutableExecutor& ex, const PhysicalPlan& plan)
      : ctx_(ex.graph(), ex.params()), runner_(ctx_, plan), collect_(out_) {}

  // Pushes the rows through a sink that writes into `collect_`, then runs
  // `finish` (for sinks that hold rows until the end).
  template <class Sink, class Finish>
  RowsResult through(std::vector<Row> rows, Sink& sink, Finish&& finish) {
    push_rows(rows, sink);
    if (ctx_.error) return failure();
    finish();
    if (ctx_.error) return failure();
    return std::move(out_);
  }
  template <class Sink>
  RowsResult through(std::vector<Row> rows, Sink& sink) {
    return through(std::move(rows), sink, [] { return Step::Kept; });
  }
  RowsResult failure() { return std::unexpected(std::move(*ctx_.error)); }

  PipelineContext& ctx() noexcept { return ctx_; }
  PlanRunner& runner() noexcept { return runner_; }
  RowSink& out() noexcept { return collect_; }

 private:
  PipelineContext ctx_;
  PlanRunner runner_;
  std::vector<Row> out_;
  VectorSink collect_;
};

RowsResult run_operator(OverWrites& run, const PhysicalOp& op, std::vector<Row> rows) {
  PipelineContext& ctx = run.ctx();
  RowSink& out = run.out();
  switch (op.node.index()) {
    case 1: {
      NodeScanSink sink(ctx, op.get_if<NodeScanExec>()->var, nullptr, out);
      return run.through(std::move(rows), sink);
    }
    case 2: {
      const auto& o = *op.get_if<NodeByLabelScanExec>();
      NodeScanSink sink(ctx, o.var, &o.labels, out);
      return run.through(std::move(rows), sink);
    }
    case 3: {
      NodeIdSeekSink sink(ctx, *op.get_if<NodeByIdSeekExec>(), out);
      return run.through(std::move(rows), sink);
    }
    case 4: {
      PropertyScanSink sink(ctx, *op.get_if<NodeByPropertyScanExec>(), out);
      return run.through(std::move(rows), sink);
    }
    case 5: {
      NodeRangeScanSink sink(ctx, *op.get_if<NodeByPropertyRangeScanExec>(), out);
      return run.through(std::move(rows), sink);
    }
    case 6: {
      NodeTextScanSink sink(ctx, *op.get_if<NodeByTextScanExec>(), out);
      return run.through(std::move(rows), sink);
    }
    case 7: {
      NodePointScanSink sink(ctx, *op.get_if<NodeByPointScanExec>(), out);
      return run.through(std::move(rows), sink);
    }
    case 8: {
      RelRangeScanSink sink(ctx, *op.get_if<RelByPropertyRangeScanExec>(), out);
      return run.through(std::move(rows), sink);
    }
    case 9: {
      RelTextScanSink sink(ctx, *op.get_if<RelByTextScanExec>(), out);
      return run.through(std::move(rows), sink);
    }
    case 10: {
      RelPointScanSink sink(ctx, *op.get_if<RelByPointScanExec>(), out);
      return run.through(std::move(rows), sink);
    }
    case 11: {
      RelIdSeekSink sink(ctx, *op.get_if<RelByIdSeekExec>(), out);
      return run.through(std::move(rows), sink);
    }
    case 12: {
      const auto& o = *op.get_if<ExpandExec>();
      if (o.range) {
        VarExpandSink sink(ctx, o, out);
        return run.through(std::move(rows), sink);
      }
      ExpandSink sink(ctx, o, out);
      return run.through(std::move(rows), sink);
    }
    case 13: {
      FilterSink sink(ctx, op.get_if<FilterExec>()->predicate, out);
      return run.through(std::move(rows), sink);
    }
    case 14: {
      ProjectionSink sink(ctx, *op.get_if<ProjectionExec>(), out);
      return run.through(std::move(rows), sink);
    }
    case 15: {
      UnwindSink sink(ctx, *op.get_if<UnwindExec>(), out);
      return run.through(std::move(rows), sink);
    }
    case 16: {
      AggregationSink sink(ctx, *op.get_if<HashAggregationExec>());
      return run.through(std::move(rows), sink, [&] { return sink.finish(out); });
    }
    case 17: {
      const auto& o = *op.get_if<SortExec>();
      SortSink sink(ctx, o.items, sort_row_bound(o.top_k, o.limit, ctx.eval));
      return run.through(std::move(rows), sink, [&] { return sink.finish(out); });
    }
    case 18: {
      auto counts = eval_limit_counts(*op.get_if<LimitExec>(), ctx.eval);
      if (!counts) return std::unexpected(std::move(counts.error()));
      // A finished limit stops push_rows with no error in the context.
      LimitSink sink(counts->skip, counts->limit.value_or(~std::uint64_t{0}), out);
      return run.through(std::move(rows), sink);
    }
    case 25: {
      OptionalMatchSink sink(run.runner(), *op.get_if<OptionalMatchExec>(), out);
      return run.through(std::move(rows), sink);
    }
    case 26: {
      const auto& o = *op.get_if<PathBuildExec>();
      if (!o.shortest_path_all) {
        PathBuildSink sink(ctx, o, out);
        return run.through(std::move(rows), sink);
      }
      PairShortestSink pairs(o.output, *o.shortest_path_all);
      PathBuildSink sink(ctx, o, pairs);
      return run.through(std::move(rows), sink, [&] { return pairs.finish(out); });
    }
    default: break;
  }
  throw InternalError("operator kind without a row form in the write executor");
}

// The shortest paths of a pattern part that starts from rows the writes
// below it made: chosen for each of those rows apart, by the cursors the
// read executor's streams use (the breadth-first road among them).
RowsResult shortest_paths_over_writes(MutableExecutor& ex, const PhysicalPlan& plan,
                                      const PathBuildExec& op, OpIndex from) {
  auto rows = ex.execute_node(plan, from);
  if (!rows) return rows;
  PartShortestSource paths(std::make_unique<BufferedRowSource>(std::move(*rows)), ex.graph(),
                           ex.shared_params(), plan, op);
  return drain(paths);
}

}  // namespace

RowsResult exec_read_over_writes(MutableExecutor& ex, const PhysicalPlan& plan, OpIndex index) {
  const PhysicalOp& op = plan.ops[index];
  const std::optional<OpIndex> input = input_of(op);
  check_invariant(input.has_value(), "an operator above a write operator has an input");
  if (const auto* limit = op.get_if<LimitExec>()) {
    // A bad count fails before the writes below it run.
    const EvalContext eval{ex.graph(), ex.params()};
    if (auto counts = eval_limit_counts(*limit, eval); !counts) {
      return std::unexpected(std::move(counts.error()));
    }
  }
  if (const auto* path = op.get_if<PathBuildExec>(); path != nullptr && path->shortest_path_all) {
    if (const auto from = shortest_part_input(plan, *path)) {
      return shortest_paths_over_writes(ex, plan, *path, *from);
    }
  }
  auto rows = ex.execute_node(plan, *input);
  if (!rows) return rows;
  OverWrites run(ex, plan);
  return run_operator(run, op, std::move(*rows));
}

}  // namespace zelk::executor
