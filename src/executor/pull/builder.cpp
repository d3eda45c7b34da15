#include "executor/pull/builder.hpp"

#include <map>
#include <utility>

#include "executor/chain_guard.hpp"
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
#include "executor/read/match/rel_uniqueness.hpp"
#include "executor/read/plan_runner.hpp"
#include "executor/read/aggregate/sort.hpp"
#include "store/graph/graph.hpp"
#include "util/internal_error.hpp"

namespace zelk::executor {

using namespace compiler;

namespace {

thread_local constinit bool store_stable = false;

// What the leaves of the nested build in progress yield, when not the
// outer row (one word of the thread's block, which is kept small):
//   lent: the row of the nested plan build_lent builds, from the start of
//     the build until its first projection is built: the cursors built
//     meanwhile (the plan's leaf and the operators below that projection,
//     built before it) work in that row;
//   part_plan, part_start: while build_shortest_part builds a shortest
//     path's pattern part for one of its input rows, the plan and the
//     operator the part starts from, whose cursor yields that row instead.
struct BuildLeaf {
  Row* lent = nullptr;
  const PhysicalPlan* part_plan = nullptr;
  OpIndex part_start = 0;
};
thread_local constinit BuildLeaf* build_leaf = nullptr;

Row* lent_row() noexcept { return build_leaf != nullptr ? build_leaf->lent : nullptr; }

bool is_part_start(const PhysicalPlan& plan, OpIndex index) noexcept {
  return build_leaf != nullptr && build_leaf->part_plan == &plan && build_leaf->part_start == index;
}

// Sets the leaf for the life of the scope and restores the previous one.
class LeafScope {
 public:
  explicit LeafScope(BuildLeaf& leaf) noexcept : saved_(std::exchange(build_leaf, &leaf)) {}
  ~LeafScope() { build_leaf = saved_; }
  LeafScope(const LeafScope&) = delete;
  LeafScope& operator=(const LeafScope&) = delete;

 private:
  BuildLeaf* saved_;
};

// Whether an operator kind can be built in place (the kinds lent_bindings
// and lent_body_bindings admit below a projection).
bool builds_in_place(const PhysicalOp& op) {
  if (const auto* e = op.get_if<ExpandExec>()) return !e->range;
  return op.is<ArgumentExec>() || op.is<NodeScanExec>() || op.is<NodeByLabelScanExec>() ||
         op.is<FilterExec>() || op.is<UnwindExec>() || op.is<ProjectionExec>();
}

// The read-only error of a write operator reached by a reading tree (or
// QueryTimeout once the deadline has passed), as the read executor gives it.
ExecutorError write_operator_error(const PhysicalPlan& plan, OpIndex index,
                                   const store::InMemoryGraph& graph, const ParamMap& params) {
  const Executor executor(graph, params, active_deadline());
  auto rows = executor.execute_node(plan, index);
  if (rows) throw InternalError("the read executor ran a write operator");
  return std::move(rows.error());
}

// The builds below recurse once per operator down the plan's chain. The
// outer row travels down by reference (each level would otherwise hold a
// moved copy of it), and every operator's locals live in a function of its
// own, so that a level costs a few small frames.
thread_local constinit std::size_t build_depth = 0;

BuildResult dispatch(const PhysicalPlan& plan, OpIndex index, const store::InMemoryGraph& graph,
                     SharedParams params, std::optional<Row>&& outer);
BuildResult build_inner(const PhysicalPlan& plan, OpIndex index,
                        const store::InMemoryGraph& graph, SharedParams params,
                        std::optional<Row>&& outer);

[[gnu::noinline]] BuildResult refuse_chain(const PhysicalPlan& plan) {
  return std::unexpected(chain_too_deep(plan));
}

[[gnu::noinline]] BuildResult refuse_write(const PhysicalPlan& plan, OpIndex index,
                                           const store::InMemoryGraph& graph,
                                           const ParamMap& params) {
  return std::unexpected(write_operator_error(plan, index, graph, params));
}

// The leaf of a plan: the outer row alone, or one empty row.
[[gnu::noinline]] BuildResult argument_source(std::optional<Row>&& outer) {
  if (Row* lent = lent_row()) return std::make_unique<LentRowSource>(*lent);
  if (outer) return std::make_unique<BufferedRowSource>(std::move(*outer));
  return std::make_unique<ArgumentSource>();
}

BuildResult open_input_of(const PhysicalPlan& plan, std::optional<OpIndex> input,
                          const store::InMemoryGraph& graph, SharedParams params,
                          std::optional<Row>&& outer) {
  // A pattern part starts at its head's scan (or seek): built for one row
  // of the part's input, the part's leaf yields that row.
  if (input && is_part_start(plan, *input)) [[unlikely]] {
    check_invariant(outer.has_value(), "a shortest path's part is built for a row");
    return std::make_unique<BufferedRowSource>(std::move(*outer));
  }
  if (input) return dispatch(plan, *input, graph, std::move(params), std::move(outer));
  return argument_source(std::move(outer));
}

// The cursor make(input cursor) returns over the cursor of `input`.
template <class Make>
[[gnu::noinline]] BuildResult over_input(const PhysicalPlan& plan, OpIndex input,
                                         const store::InMemoryGraph& graph,
                                         const SharedParams& params, std::optional<Row>&& outer,
                                         Make&& make) {
  auto in = dispatch(plan, input, graph, params, std::move(outer));
  if (!in) return in;
  return make(std::move(*in));
}

[[gnu::noinline]] BuildResult build_scan(const PhysicalPlan& plan, OpIndex index,
                                         const store::InMemoryGraph& graph, SharedParams params,
                                         std::optional<Row>&& outer) {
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
  auto in = open_input_of(plan, input, graph, params, std::move(outer));
  if (!in) return in;
  const bool in_place = lent_row() != nullptr;
  if (const auto* o = op.get_if<NodeScanExec>()) {
    return std::make_unique<NodeScanSource>(std::move(*in), graph, o->var, nullptr, store_stable,
                                            in_place);
  }
  if (const auto* o = op.get_if<NodeByLabelScanExec>()) {
    return std::make_unique<NodeScanSource>(std::move(*in), graph, o->var, &o->labels,
                                            store_stable, in_place);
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

[[gnu::noinline]] BuildResult build_path(const PhysicalPlan& plan, const PathBuildExec& op,
                                         const store::InMemoryGraph& graph, SharedParams params,
                                         std::optional<Row>&& outer) {
  if (!op.shortest_path_all) {
    return over_input(plan, op.input, graph, params, std::move(outer), [&](RowSourcePtr in) {
      return BuildResult(std::make_unique<PathBuildSource>(std::move(in), graph, op));
    });
  }
  const ShortestPathRoad road = shortest_path_direct_road(plan, op);
  if (road.expand != nullptr) {
    auto in = dispatch(plan, road.expand->input, graph, params, std::move(outer));
    if (!in) return in;
    return make_direct_shortest_source(std::move(*in), graph, std::move(params), op, road);
  }
  // Every walk of the part, the shortest chosen for each row the part
  // starts from apart.
  if (const auto from = shortest_part_input(plan, op); from && !is_part_start(plan, *from)) {
    auto in = dispatch(plan, *from, graph, params, std::move(outer));
    if (!in) return in;
    return BuildResult(
        std::make_unique<PartShortestSource>(std::move(*in), graph, std::move(params), plan, op));
  }
  return over_input(plan, op.input, graph, params, std::move(outer), [&](RowSourcePtr in) {
    return BuildResult(std::make_unique<ShortestPathSource>(std::move(in), graph, params, op));
  });
}

// The chain sets (ChainRels) handed to expansions about to be built, by
// their plan and operator index: a chain's top expansion is built first
// and makes the set.
thread_local std::map<std::pair<const PhysicalPlan*, OpIndex>, ChainRels*> chain_links;

[[gnu::noinline]] BuildResult build_expand(const PhysicalPlan& plan, OpIndex index,
                                           const ExpandExec& o, const store::InMemoryGraph& graph,
                                           SharedParams params, std::optional<Row>&& outer) {
  ChainRels* chain = nullptr;
  std::unique_ptr<ChainRels> owned;
  if (auto handed = chain_links.find({&plan, index}); handed != chain_links.end()) {
    chain = handed->second;
    chain_links.erase(handed);
  }
  const std::optional<OpIndex> below = chained_expansion(plan, o);
  if (chain == nullptr && below) {
    owned = std::make_unique<ChainRels>();
    chain = owned.get();
  }
  if (below) chain_links[{&plan, *below}] = chain;
  auto in = dispatch(plan, o.input, graph, params, std::move(outer));
  // Not taken when the expansion below was built by another road.
  if (below) chain_links.erase({&plan, *below});
  if (!in) return in;
  auto source = std::make_unique<ExpandSource>(std::move(*in), graph, std::move(params), o,
                                               lent_row() != nullptr);
  if (chain != nullptr) source->join_chain(*chain, std::move(owned));
  return BuildResult(std::move(source));
}

[[gnu::noinline]] BuildResult build_aggregation(const PhysicalPlan& plan,
                                                const HashAggregationExec& o,
                                                const store::InMemoryGraph& graph,
                                                SharedParams params, std::optional<Row>&& outer) {
  if ((!outer || outer->count() == 0) && lent_row() == nullptr) {
    // Answered from the store's counts when it only counts a plain scan
    // (a nested plan's start row could bind the scan's variable).
    if (auto rows = count_all_scan_aggregation_rows(graph, plan.ops, o)) {
      return std::make_unique<BufferedRowSource>(std::move(*rows));
    }
  }
  return over_input(plan, o.input, graph, params, std::move(outer), [&](RowSourcePtr in) {
    return BuildResult(std::make_unique<HashAggregationSource>(std::move(in), graph, params, o));
  });
}

[[gnu::noinline]] BuildResult build_sort(const PhysicalPlan& plan, const SortExec& o,
                                         const store::InMemoryGraph& graph, SharedParams params,
                                         std::optional<Row>&& outer) {
  const std::optional<std::size_t> bound = sort_row_bound(o.top_k, o.limit, EvalContext{graph, *params});
  return over_input(plan, o.input, graph, params, std::move(outer), [&](RowSourcePtr in) {
    return BuildResult(std::make_unique<SortSource>(std::move(in), graph, params, o, bound));
  });
}

[[gnu::noinline]] BuildResult build_limit(const PhysicalPlan& plan, const LimitExec& o,
                                          const store::InMemoryGraph& graph, SharedParams params,
                                          std::optional<Row>&& outer) {
  auto counts = eval_limit_counts(o, EvalContext{graph, *params});
  if (!counts) return std::unexpected(std::move(counts.error()));
  return over_input(plan, o.input, graph, params, std::move(outer), [&](RowSourcePtr in) {
    return BuildResult(std::make_unique<LimitSource>(std::move(in), counts->skip, counts->limit));
  });
}

BuildResult build_inner(const PhysicalPlan& plan, OpIndex index,
                        const store::InMemoryGraph& graph, SharedParams params,
                        std::optional<Row>&& outer) {
  check_invariant(index < plan.ops.size(), "plan operator index within the plan");
  const PhysicalOp& op = plan.ops[index];
  if (op.is_write()) return refuse_write(plan, index, graph, *params);
  switch (op.node.index()) {
    case 0: return argument_source(std::move(outer));
    case 1: case 2: case 3: case 4: case 5: case 6: case 7: case 8: case 9: case 10: case 11:
      return build_scan(plan, index, graph, std::move(params), std::move(outer));
    case 12: {
      const auto& o = *op.get_if<ExpandExec>();
      if (o.range) {
        return over_input(plan, o.input, graph, params, std::move(outer), [&](RowSourcePtr in) {
          return BuildResult(
              std::make_unique<VariableLengthExpandSource>(std::move(in), graph, params, o));
        });
      }
      return build_expand(plan, index, o, graph, std::move(params), std::move(outer));
    }
    case 13: {
      const auto& o = *op.get_if<FilterExec>();
      return over_input(plan, o.input, graph, params, std::move(outer), [&](RowSourcePtr in) {
        return BuildResult(
            std::make_unique<FilterSource>(std::move(in), graph, params, o.predicate));
      });
    }
    case 14: {
      const auto& o = *op.get_if<ProjectionExec>();
      return over_input(plan, o.input, graph, params, std::move(outer), [&](RowSourcePtr in) {
        // The first projection of a nested plan run in a lent row pulls
        // its input into that row; what is built after it works in rows
        // of its own.
        check_invariant(lent_row() == nullptr || !o.include_existing,
                        "a nested plan run in a lent row projects into rows of its own");
        RowSourcePtr projection =
            std::make_unique<ProjectionSource>(std::move(in), graph, params, o, lent_row());
        if (build_leaf != nullptr) build_leaf->lent = nullptr;
        if (o.distinct) return BuildResult(std::make_unique<DistinctSource>(std::move(projection)));
        return BuildResult(std::move(projection));
      });
    }
    case 15: {
      const auto& o = *op.get_if<UnwindExec>();
      return over_input(plan, o.input, graph, params, std::move(outer), [&](RowSourcePtr in) {
        return BuildResult(
            std::make_unique<UnwindSource>(std::move(in), graph, params, o, lent_row() != nullptr));
      });
    }
    case 16:
      return build_aggregation(plan, *op.get_if<HashAggregationExec>(), graph, std::move(params),
                               std::move(outer));
    case 17:
      return build_sort(plan, *op.get_if<SortExec>(), graph, std::move(params), std::move(outer));
    case 18:
      return build_limit(plan, *op.get_if<LimitExec>(), graph, std::move(params), std::move(outer));
    case 25: {
      const auto& o = *op.get_if<OptionalMatchExec>();
      return over_input(plan, o.input, graph, params, std::move(outer), [&](RowSourcePtr in) {
        const bool streaming = subtree_is_fully_streaming(plan, o.inner);
        return BuildResult(std::make_unique<OptionalMatchSource>(std::move(in), graph, params,
                                                                 plan, o, streaming));
      });
    }
    case 26:
      return build_path(plan, *op.get_if<PathBuildExec>(), graph, std::move(params),
                        std::move(outer));
    case 27: {
      const auto& o = *op.get_if<CallSubqueryExec>();
      return over_input(plan, o.input, graph, params, std::move(outer), [&](RowSourcePtr in) {
        return BuildResult(
            std::make_unique<CallSubquerySource>(std::move(in), graph, params, plan, o));
      });
    }
    default: break;
  }
  throw InternalError("an operator kind without a cursor");
}

// One level of the chain: the operator's cursor, wrapped for profiling and
// the deadline, and behind a ChainGuardSource every kChainGuardSpacing
// levels, since each pull descends through the whole chain.
BuildResult dispatch(const PhysicalPlan& plan, OpIndex index, const store::InMemoryGraph& graph,
                     SharedParams params, std::optional<Row>&& outer) {
  if (!chain_room_left()) return refuse_chain(plan);
  const ChainLevel level(build_depth);
  auto cursor = build_inner(plan, index, graph, std::move(params), std::move(outer));
  if (!cursor) return cursor;
  // Built while a lent row is still being built for: below the nested
  // plan's first projection.
  check_invariant(lent_row() == nullptr || builds_in_place(plan.ops[index]),
                  "a nested plan run in a lent row holds operators built in place");
  RowSourcePtr wrapped =
      DeadlineSource::wrap(wrap_metered(index, std::move(*cursor)), active_deadline());
  if (chain_guard_due(build_depth)) {
    wrapped = std::make_unique<ChainGuardSource>(std::move(wrapped), plan);
  }
  return wrapped;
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
  return open_input_of(plan, input, graph, std::move(params), std::move(outer));
}

BuildResult build_streaming_dispatch(const PhysicalPlan& plan, OpIndex index,
                                     const store::InMemoryGraph& graph, SharedParams params,
                                     std::optional<Row> outer) {
  return dispatch(plan, index, graph, std::move(params), std::move(outer));
}

BuildResult build_lent(const PhysicalPlan& plan, OpIndex index, const store::InMemoryGraph& graph,
                       SharedParams params, Row& row) {
  BuildLeaf leaf{.lent = &row};
  const LeafScope scope(leaf);
  return dispatch(plan, index, graph, std::move(params), std::nullopt);
}

BuildResult build_shortest_part(const PhysicalPlan& plan, const PathBuildExec& op,
                                const store::InMemoryGraph& graph, SharedParams params, Row row) {
  const std::optional<OpIndex> from = shortest_part_input(plan, op);
  check_invariant(from.has_value(), "a shortest path built per row has a part input");
  BuildLeaf leaf{.part_plan = &plan, .part_start = *from};
  const LeafScope scope(leaf);
  return build_path(plan, op, graph, std::move(params), std::optional<Row>(std::move(row)));
}

BuildResult build_streaming_inner(const PhysicalPlan& plan, OpIndex index,
                                  const store::InMemoryGraph& graph, SharedParams params,
                                  std::optional<Row> outer) {
  return build_inner(plan, index, graph, std::move(params), std::move(outer));
}

}  // namespace zelk::executor
