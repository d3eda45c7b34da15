#include "executor/pull/builder.hpp"

#include "executor/profile.hpp"
#include "executor/pull/deadline_source.hpp"
#include "executor/pull/expand/expand.hpp"
#include "executor/pull/expand/path.hpp"
#include "executor/pull/nested/call_subquery.hpp"
#include "executor/pull/nested/optional.hpp"
#include "executor/pull/rows/aggregate.hpp"
#include "executor/pull/rows/filter.hpp"
#include "executor/pull/rows/projection.hpp"
#include "executor/pull/rows/sort.hpp"
#include "executor/pull/scan/index_scan.hpp"
#include "executor/pull/scan/node_scan.hpp"
#include "executor/pull/shape.hpp"
#include "executor/read/aggregate/aggregation.hpp"
#include "executor/read/executor.hpp"
#include "executor/read/plan_runner.hpp"
#include "executor/read/aggregate/sort.hpp"
#include "store/graph/graph.hpp"
#include "util/internal_error.hpp"

namespace zelk::executor {

using namespace compiler;

namespace {

thread_local constinit bool store_stable = false;

// The read-only error of a write operator reached by a reading tree (or
// QueryTimeout once the deadline has passed), as the read executor gives it.
ExecutorError write_operator_error(const PhysicalPlan& plan, OpIndex index,
                                   const store::InMemoryGraph& graph, const ParamMap& params) {
  const Executor executor(graph, params, active_deadline());
  auto rows = executor.execute_node(plan, index);
  if (rows) throw InternalError("the read executor ran a write operator");
  return std::move(rows.error());
}

BuildResult build_scan(const PhysicalPlan& plan, OpIndex index, const store::InMemoryGraph& graph,
                       SharedParams params, std::optional<Row> outer) {
  const PhysicalOp& op = plan.ops[index];
  const std::optional<OpIndex> input = std::visit(
      [](const auto& r) -> std::optional<OpIndex> {
        if constexpr (requires { r.input; }) {
          if constexpr (std::is_same_v<std::decay_t<decltype(r.input)>, std::optional<OpIndex>>) {
            return r.input;
          }
        }
        return std::nullopt;
      },
      op.node);
  auto in = open_input(plan, input, graph, params, std::move(outer));
  if (!in) return in;
  if (const auto* o = op.get_if<NodeScanExec>()) {
    return std::make_unique<NodeScanSource>(std::move(*in), graph, o->var, nullptr, store_stable);
  }
  if (const auto* o = op.get_if<NodeByLabelScanExec>()) {
    return std::make_unique<NodeScanSource>(std::move(*in), graph, o->var, &o->labels,
                                            store_stable);
  }
  if (const auto* o = op.get_if<NodeByPropertyScanExec>()) {
    return std::make_unique<NodeByPropertyScanSource>(std::move(*in), graph, std::move(params), *o);
  }
  if (const auto* o = op.get_if<NodeByPropertyRangeScanExec>(); o != nullptr && o->order) {
    return std::make_unique<OrderedRangeScanSource>(std::move(*in), graph, std::move(params), *o);
  }
  RowSourcePtr scan = make_buffered_index_scan(std::move(*in), graph, std::move(params), op);
  if (!scan) throw InternalError("a scan operator without a cursor");
  return scan;
}

BuildResult build_path(const PhysicalPlan& plan, const PathBuildExec& op,
                       const store::InMemoryGraph& graph, SharedParams params,
                       std::optional<Row> outer) {
  if (!op.shortest_path_all) {
    auto in = build_streaming_dispatch(plan, op.input, graph, params, std::move(outer));
    if (!in) return in;
    return std::make_unique<PathBuildSource>(std::move(*in), graph, op);
  }
  const ShortestPathRoad road = shortest_path_direct_road(plan, op);
  if (road.expand != nullptr) {
    auto in = build_streaming_dispatch(plan, road.expand->input, graph, params, std::move(outer));
    if (!in) return in;
    return make_direct_shortest_source(std::move(*in), graph, std::move(params), op, road);
  }
  auto in = build_streaming_dispatch(plan, op.input, graph, params, std::move(outer));
  if (!in) return in;
  return std::make_unique<ShortestPathSource>(std::move(*in), graph, std::move(params), op);
}

}  // namespace

bool store_is_stable() noexcept { return store_stable; }

StoreStableScope::StoreStableScope(bool stable) noexcept : saved_(store_stable) {
  store_stable = stable;
}

StoreStableScope::~StoreStableScope() { store_stable = saved_; }

BuildResult open_input(const PhysicalPlan& plan, std::optional<OpIndex> input,
                       const store::InMemoryGraph& graph, SharedParams params,
                       std::optional<Row> outer) {
  if (input) {
    return build_streaming_dispatch(plan, *input, graph, std::move(params), std::move(outer));
  }
  if (outer) return std::make_unique<BufferedRowSource>(std::move(*outer));
  return std::make_unique<ArgumentSource>();
}

BuildResult build_streaming_dispatch(const PhysicalPlan& plan, OpIndex index,
                                     const store::InMemoryGraph& graph, SharedParams params,
                                     std::optional<Row> outer) {
  auto cursor = build_streaming_inner(plan, index, graph, std::move(params), std::move(outer));
  if (!cursor) return cursor;
  return DeadlineSource::wrap(wrap_metered(index, std::move(*cursor)), active_deadline());
}

BuildResult build_streaming_inner(const PhysicalPlan& plan, OpIndex index,
                                  const store::InMemoryGraph& graph, SharedParams params,
                                  std::optional<Row> outer) {
  check_invariant(index < plan.ops.size(), "plan operator index within the plan");
  const PhysicalOp& op = plan.ops[index];
  if (op.is_write()) return std::unexpected(write_operator_error(plan, index, graph, *params));
  const EvalContext eval{graph, *params};
  switch (op.node.index()) {
    case 0:
      if (outer) return std::make_unique<BufferedRowSource>(std::move(*outer));
      return std::make_unique<ArgumentSource>();
    case 1: case 2: case 3: case 4: case 5: case 6: case 7: case 8: case 9: case 10: case 11:
      return build_scan(plan, index, graph, std::move(params), std::move(outer));
    case 12: {
      const auto& o = *op.get_if<ExpandExec>();
      auto in = build_streaming_dispatch(plan, o.input, graph, params, std::move(outer));
      if (!in) return in;
      if (o.range) {
        return std::make_unique<VariableLengthExpandSource>(std::move(*in), graph,
                                                            std::move(params), o);
      }
      return std::make_unique<ExpandSource>(std::move(*in), graph, std::move(params), o);
    }
    case 13: {
      const auto& o = *op.get_if<FilterExec>();
      auto in = build_streaming_dispatch(plan, o.input, graph, params, std::move(outer));
      if (!in) return in;
      return std::make_unique<FilterSource>(std::move(*in), graph, std::move(params), o.predicate);
    }
    case 14: {
      const auto& o = *op.get_if<ProjectionExec>();
      auto in = build_streaming_dispatch(plan, o.input, graph, params, std::move(outer));
      if (!in) return in;
      RowSourcePtr projection =
          std::make_unique<ProjectionSource>(std::move(*in), graph, std::move(params), o);
      if (o.distinct) return std::make_unique<DistinctSource>(std::move(projection));
      return projection;
    }
    case 15: {
      const auto& o = *op.get_if<UnwindExec>();
      auto in = build_streaming_dispatch(plan, o.input, graph, params, std::move(outer));
      if (!in) return in;
      return std::make_unique<UnwindSource>(std::move(*in), graph, std::move(params), o);
    }
    case 16: {
      const auto& o = *op.get_if<HashAggregationExec>();
      if (!outer || outer->count() == 0) {
        // Answered from the store's counts when it only counts a plain scan.
        if (auto rows = count_all_scan_aggregation_rows(graph, plan.ops, o)) {
          return std::make_unique<BufferedRowSource>(std::move(*rows));
        }
      }
      auto in = build_streaming_dispatch(plan, o.input, graph, params, std::move(outer));
      if (!in) return in;
      return std::make_unique<HashAggregationSource>(std::move(*in), graph, std::move(params), o);
    }
    case 17: {
      const auto& o = *op.get_if<SortExec>();
      const std::optional<std::size_t> bound = sort_row_bound(o.top_k, o.limit, eval);
      auto in = build_streaming_dispatch(plan, o.input, graph, params, std::move(outer));
      if (!in) return in;
      return std::make_unique<SortSource>(std::move(*in), graph, std::move(params), o, bound);
    }
    case 18: {
      const auto& o = *op.get_if<LimitExec>();
      auto counts = eval_limit_counts(o, eval);
      if (!counts) return std::unexpected(std::move(counts.error()));
      auto in = build_streaming_dispatch(plan, o.input, graph, std::move(params), std::move(outer));
      if (!in) return in;
      return std::make_unique<LimitSource>(std::move(*in), counts->skip, counts->limit);
    }
    case 25: {
      const auto& o = *op.get_if<OptionalMatchExec>();
      auto in = build_streaming_dispatch(plan, o.input, graph, params, std::move(outer));
      if (!in) return in;
      const bool streaming = subtree_is_fully_streaming(plan, o.inner);
      return std::make_unique<OptionalMatchSource>(std::move(*in), graph, std::move(params), plan,
                                                   o, streaming);
    }
    case 26:
      return build_path(plan, *op.get_if<PathBuildExec>(), graph, std::move(params),
                        std::move(outer));
    case 27: {
      const auto& o = *op.get_if<CallSubqueryExec>();
      auto in = build_streaming_dispatch(plan, o.input, graph, params, std::move(outer));
      if (!in) return in;
      return std::make_unique<CallSubquerySource>(std::move(*in), graph, std::move(params), plan,
                                                  o);
    }
    default: break;
  }
  throw InternalError("an operator kind without a cursor");
}

}  // namespace zelk::executor
