#include "executor/read/plan_runner.hpp"

#include "executor/chain_guard.hpp"

#include "executor/read/aggregate/aggregation.hpp"
#include "executor/read/match/expand.hpp"
#include "executor/read/scan/id_seek.hpp"
#include "executor/read/scan/label_scan.hpp"
#include "executor/read/match/optional_call.hpp"
#include "executor/read/parallel_stage.hpp"
#include "executor/read/scan/property_scan.hpp"
#include "executor/read/scan/range_scan.hpp"
#include "executor/read/row_ops.hpp"
#include "executor/read/aggregate/sort.hpp"
#include "executor/read/scan/text_point_scan.hpp"
#include "executor/read/match/var_expand.hpp"
#include "executor/read/match/rel_uniqueness.hpp"
#include "util/internal_error.hpp"

#include <memory>
#include <set>
#include <utility>

namespace zelk::executor {

using namespace compiler;

ExecutorError read_only_error(const PhysicalOp& op, OpIndex index) {
  using K = ExecutorError::Kind;
  K kind = K::ReadOnlyCreate;
  switch (op.node.index()) {
    case 19: kind = K::ReadOnlyCreate; break;
    case 20: kind = K::ReadOnlyMerge; break;
    case 21: kind = K::ReadOnlyDelete; break;
    case 22: kind = K::ReadOnlySet; break;
    case 23: kind = K::ReadOnlyRemove; break;
    case 24: kind = K::ReadOnlyForeach; break;
    default: throw InternalError("read-only error asked for an operator that does not write");
  }
  return ExecutorError::read_only(kind, index);
}

Step PlanRunner::run_input(const std::optional<OpIndex>& input, const Row& start, RowSink& sink) {
  // A pattern part starts at its head's scan (or seek): while
  // run_shortest_part runs one, the part's input yields the part's row.
  if (input && *input != part_start_) return run(*input, start, sink);
  return push_start(start, sink);
}

Step PlanRunner::run_limit(OpIndex /*index*/, const LimitExec& op, const Row& start,
                           RowSink& out) {
  // The counts see only parameters and literals: a bad one fails before
  // the input produces anything, as the pull road fails when it is built.
  auto counts = eval_limit_counts(op, ctx_.eval);
  if (!counts) return ctx_.fail(std::move(counts.error()));
  LimitSink limit(counts->skip, counts->limit.value_or(~std::uint64_t{0}), out);
  // LIMIT 0 without SKIP wants no row: its input does not run, as the pull
  // road does not pull it.
  if (limit.finished()) return Step::Kept;
  // A limit that has its rows stops its input; that stop is the input's end.
  const Step step = run(op.input, start, limit);
  if (step == Step::Stop && !ctx_.error && limit.finished()) return Step::Kept;
  return step;
}

namespace {

// The error of the first chunk (in chunk order) that stopped, or nothing.
std::optional<ExecutorError> first_chunk_error(std::vector<StageChunk>& chunks) {
  for (StageChunk& chunk : chunks) {
    if (chunk.stopped) return std::move(*chunk.ctx->error);
  }
  return std::nullopt;
}

}  // namespace

Step PlanRunner::run_aggregation(const HashAggregationExec& op, const Row& start, RowSink& out) {
  if (start.count() == 0) {
    // Answered from the store's counts when it only counts a plain scan
    // (a nested plan's start row could bind the scan's variable).
    if (auto rows = count_all_scan_aggregation_rows(ctx_.graph, plan_.ops, op)) {
      return push_all(*rows, out) == Step::Stop ? Step::Stop : Step::Kept;
    }
  }
  if (parallel_folds_ && start.count() == 0 && scan_stage_splits(plan_, op.input, ctx_.graph)) {
    AggregationSink total(ctx_, op);
    if (total.mergeable()) {
      auto chunks = run_scan_stage_in_chunks(
          plan_, op.input, ctx_.graph, ctx_.params,
          [&](PipelineContext& c) { return std::make_unique<AggregationSink>(c, op); });
      if (chunks) {
        if (auto err = first_chunk_error(*chunks)) return ctx_.fail(std::move(*err));
        bool exact = true;
        for (StageChunk& chunk : *chunks) {
          exact = exact && total.absorb(static_cast<AggregationSink&>(*chunk.sink));
        }
        if (exact) return total.finish(out);
        // Partial sums that cannot be joined exactly: the rows again, in
        // order, on this thread.
      }
    }
  }
  // An expansion (under any Filters) binds its target in every row it
  // yields, so count() of the target counts the rows.
  OpIndex at = op.input;
  while (at < plan_.ops.size() && plan_.ops[at].is<FilterExec>()) {
    at = plan_.ops[at].get_if<FilterExec>()->input;
  }
  const ExpandExec* expand = at < plan_.ops.size() ? plan_.ops[at].get_if<ExpandExec>() : nullptr;
  if (expand != nullptr && !expand->range && counts_rows_of(op, expand->dst) &&
      filters_pass_every_target(op.input, at, *expand)) {
    // Counts alone over rows that every Filter keeps: the expansion counts
    // the rows it would yield.
    std::uint64_t rows = 0;
    ExpandSink counting(ctx_, *expand, rows);
    std::optional<Step> direct = count_key_expansions(*expand, start, counting);
    if (!direct) direct = run(expand->input, start, counting);
    if (*direct == Step::Stop) return Step::Stop;
    Row row = count_only_row(op, rows);
    return out.push(row) == Step::Stop ? Step::Stop : Step::Kept;
  }
  AggregationSink aggregation(ctx_, op);
  if (expand != nullptr) aggregation.assume_bound(expand->dst);
  if (run(op.input, start, aggregation) == Step::Stop) return Step::Stop;
  return aggregation.finish(out);
}

std::optional<Step> PlanRunner::count_key_expansions(const ExpandExec& expand, const Row& start,
                                                     ExpandSink& counting) {
  // The scan starts from a row binding nothing and reads a value that is
  // the same however often it is read; the Filters between it and the
  // expansion repeat its exact equality, so they keep every row it yields
  // (as run() takes them for a Filter right over the scan).
  // A target that is the start node itself (`(a)-->(a)`) is bound by the
  // scan: only the walks back to it count, which the general road checks.
  if (start.count() != 0 || expand.rel_properties || expand.dst == expand.src ||
      expand.unique.any() || !ctx_.node_reads_fixed()) {
    return std::nullopt;
  }
  OpIndex at = expand.input;
  while (at < plan_.ops.size() && plan_.ops[at].is<FilterExec>()) {
    at = plan_.ops[at].get_if<FilterExec>()->input;
  }
  const auto* scan =
      at < plan_.ops.size() ? plan_.ops[at].get_if<NodeByPropertyScanExec>() : nullptr;
  if (scan == nullptr || scan->input || scan->in_list || scan->var != expand.src ||
      !(scan->value.is<ResolvedExpr::Parameter>() || scan->value.is<ResolvedExpr::Literal>())) {
    return std::nullopt;
  }
  for (OpIndex f = expand.input; f != at;) {
    const auto& filter = *plan_.ops[f].get_if<FilterExec>();
    if (!filter_repeats_exact_scan(*scan, filter, ctx_.params)) return std::nullopt;
    f = filter.input;
  }
  if (ctx_.deadline_hit()) return Step::Stop;
  // A parameter is read in place; a literal is evaluated.
  std::optional<ZelkValue> evaluated;
  const ZelkValue* value = lent_parameter(scan->value, ctx_.eval);
  if (value == nullptr) {
    evaluated = ctx_.eval_checked(scan->value, start);
    if (!evaluated) return Step::Stop;
    value = &*evaluated;
  }
  KeptIds kept;
  if (!probe_label_property_index(ctx_.graph, scan->labels, scan->key, *value, kept.ids())) {
    return std::nullopt;
  }
  // The probe's ids are exact: each is a live node of the label holding the
  // value, bound by the scan in turn and expanded.
  const bool timed = active_deadline().has_value();
  std::uint32_t tick = 0;
  for (const std::uint64_t id : kept.ids()) {
    if (timed && (++tick & 255) == 0 && ctx_.deadline_hit()) return Step::Stop;
    if (counting.count_from_live(id) == Step::Stop) return Step::Stop;
  }
  return Step::Kept;
}

bool PlanRunner::passes_every_target(const FilterExec& filter, const ExpandExec& expand) const {
  return FastPredicate::label_tests_pass_every_live_node(filter.predicate, expand.dst, ctx_.eval,
                                                         ctx_.graph_fixed);
}

bool PlanRunner::filters_pass_every_target(OpIndex from, OpIndex to,
                                           const ExpandExec& expand) const {
  for (OpIndex at = from; at != to;) {
    const auto& filter = *plan_.ops[at].get_if<FilterExec>();
    if (!passes_every_target(filter, expand)) return false;
    at = filter.input;
  }
  return true;
}

namespace {

// A bounded sort over a gated projection (TopKGate), as one sink: the gate,
// then the projection, then the sort.
struct GatedSort final : RowSink {
  GatedSort(PipelineContext& ctx, const SortExec& op, std::optional<std::size_t> bound,
            const ProjectionExec& proj, std::vector<FastValue> keys, bool on_worker)
      : sort(ctx, op.items, bound),
        projection(ctx, proj, sort, /*apply_distinct=*/true, /*private_names=*/on_worker),
        gate(ctx, sort, std::move(keys), projection) {}
  Step push(Row& row) override { return gate.push(row); }
  NodeInput* node_input(VarId var) override { return gate.node_input(var); }

  SortSink sort;
  ProjectionSink projection;
  TopKGate gate;
};

}  // namespace

Step PlanRunner::run_sort(const SortExec& op, const Row& start, RowSink& out) {
  const std::optional<std::size_t> bound = sort_row_bound(op.top_k, op.limit, ctx_.eval);
  // A bounded sort right over a projection checks each row's keys before
  // the row is projected.
  const ProjectionExec* proj = bound && op.input < plan_.ops.size()
                                   ? plan_.ops[op.input].get_if<ProjectionExec>()
                                   : nullptr;
  std::optional<std::vector<FastValue>> gate_keys;
  if (proj != nullptr) gate_keys = top_k_gate_keys(*proj, op.items, ctx_.graph);
  if (parallel_folds_ && bound && start.count() == 0) {
    // Top k: each chunk keeps its own k first rows; the k first of all are
    // among them.
    // Gated chunks share their cut-offs, so a chunk drops rows that another
    // chunk's k rows already beat.
    std::optional<std::vector<StageChunk>> chunks;
    SharedCutoff shared;
    if (gate_keys) {
      chunks = run_scan_stage_in_chunks(plan_, proj->input, ctx_.graph, ctx_.params,
                                        [&](PipelineContext& c) -> std::unique_ptr<RowSink> {
                                          auto gated = std::make_unique<GatedSort>(
                                              c, op, bound, *proj, *gate_keys, true);
                                          gated->sort.share_cutoffs(&shared);
                                          return gated;
                                        });
    } else {
      chunks = run_scan_stage_in_chunks(
          plan_, op.input, ctx_.graph, ctx_.params,
          [&](PipelineContext& c) { return std::make_unique<SortSink>(c, op.items, bound); });
    }
    if (chunks) {
      if (auto err = first_chunk_error(*chunks)) return ctx_.fail(std::move(*err));
      SortSink sort(ctx_, op.items, bound);
      for (StageChunk& chunk : *chunks) {
        sort.absorb(gate_keys ? static_cast<GatedSort&>(*chunk.sink).sort
                              : static_cast<SortSink&>(*chunk.sink));
      }
      return sort.finish(out);
    }
  }
  if (gate_keys) {
    if (ctx_.deadline_hit()) return Step::Stop;  // the projection operator's own check
    GatedSort gated(ctx_, op, bound, *proj, std::move(*gate_keys), false);
    if (run(proj->input, start, gated) == Step::Stop) return Step::Stop;
    return gated.sort.finish(out);
  }
  SortSink sort(ctx_, op.items, bound);
  if (run(op.input, start, sort) == Step::Stop) return Step::Stop;
  return sort.finish(out);
}

namespace {

bool expr_reads(const ResolvedExpr& expr, VarId var) {
  std::set<VarId> vars;
  expr.collect_vars(vars);
  return vars.contains(var);
}

}  // namespace

ShortestPathRoad shortest_path_direct_road(const PhysicalPlan& plan, const PathBuildExec& op) {
  ShortestPathRoad road;
  OpIndex at = op.input;
  auto take_filters = [&](std::vector<const FilterExec*>& into) {
    while (at < plan.ops.size() && plan.ops[at].is<FilterExec>()) {
      into.push_back(plan.ops[at].get_if<FilterExec>());
      at = into.back()->input;
    }
  };
  take_filters(road.filters);
  if (at < plan.ops.size()) {
    const auto* plain = plan.ops[at].get_if<PathBuildExec>();
    if (plain != nullptr && !plain->shortest_path_all && plain->output == op.output &&
        plain->node_vars == op.node_vars && plain->rel_vars == op.rel_vars) {
      road.plain = plain;
      road.path_filters = std::move(road.filters);
      road.filters.clear();
      at = plain->input;
      take_filters(road.filters);
    }
  }
  const ExpandExec* expand = at < plan.ops.size() ? plan.ops[at].get_if<ExpandExec>() : nullptr;
  bool direct = expand != nullptr && expand->range &&
                expand->range->start.value_or(1) <= 1 && op.node_vars.size() == 2 &&
                op.node_vars[0] == expand->src && op.node_vars[1] == expand->dst;
  if (direct) {
    if (expand->rel) {
      direct = op.rel_vars.size() == 1 && op.rel_vars[0] == *expand->rel;
      for (const FilterExec* f : road.filters) road.walks = road.walks || expr_reads(f->predicate, *expand->rel);
    } else {
      direct = op.rel_vars.empty();
    }
  }
  // Uniqueness reads the walk's relationships, as a condition on them does.
  road.walks = road.walks || road.plain != nullptr || (expand != nullptr && expand->unique.any());
  if (direct) road.expand = expand;
  return road;
}

std::optional<OpIndex> shortest_part_input(const PhysicalPlan& plan, const PathBuildExec& op) {
  if (!op.part_input || plan.ops[*op.part_input].is<ArgumentExec>()) return std::nullopt;
  return op.part_input;
}

namespace {

// Runs the shortest paths of a pattern part for each row the part starts
// from, apart.
class PartRowsSink final : public RowSink {
 public:
  PartRowsSink(PlanRunner& runner, const PathBuildExec& op, RowSink& down) noexcept
      : runner_(runner), op_(op), down_(down) {}
  Step push(Row& row) override {
    return runner_.run_shortest_part(op_, row, down_) == Step::Stop ? Step::Stop : Step::Kept;
  }

 private:
  PlanRunner& runner_;
  const PathBuildExec& op_;
  RowSink& down_;
};

// The sinks of a road, owned together; rows enter at the expansion.
class ShortestRoadSinks final : public RowSink {
 public:
  RowSink& add(std::unique_ptr<RowSink> sink) {
    parts_.push_back(std::move(sink));
    return *parts_.back();
  }
  Step push(Row& row) override { return parts_.back()->push(row); }

 private:
  std::vector<std::unique_ptr<RowSink>> parts_;
};

}  // namespace

std::unique_ptr<RowSink> make_shortest_road_sinks(PipelineContext& ctx, const PathBuildExec& op,
                                                  const ShortestPathRoad& road, RowSink& down) {
  auto sinks = std::make_unique<ShortestRoadSinks>();
  RowSink* next = &sinks->add(std::make_unique<PathBuildSink>(ctx, op, down));
  AcceptedSink* accepted = nullptr;
  if (road.walks) {
    auto sink = std::make_unique<AcceptedSink>(*next);
    accepted = sink.get();
    next = &sinks->add(std::move(sink));
  }
  auto wrap = [&](const std::vector<const FilterExec*>& filters) {
    for (const FilterExec* f : filters) {
      next = &sinks->add(std::make_unique<FilterSink>(ctx, f->predicate, *next));
    }
  };
  if (road.plain != nullptr) {
    wrap(road.path_filters);
    next = &sinks->add(std::make_unique<PathBuildSink>(ctx, *road.plain, *next));
  }
  wrap(road.filters);
  if (road.expand->unique.any()) next = &sinks->add(std::make_unique<UniqueRelSink>(*road.expand, *next));
  sinks->add(std::make_unique<VarExpandSink>(ctx, *road.expand, *next, *op.shortest_path_all,
                                             accepted));
  return sinks;
}

Step PlanRunner::run_path_build(const PathBuildExec& op, const Row& start, RowSink& out) {
  if (!op.shortest_path_all) {
    PathBuildSink build(ctx_, op, out);
    return run(op.input, start, build);
  }
  // Breadth-first road: a variable-length Expand of the path's one step,
  // under the filters of the path's conditions, searches the shortest
  // walks itself.
  const ShortestPathRoad road = shortest_path_direct_road(plan_, op);
  if (road.expand != nullptr) {
    const std::unique_ptr<RowSink> sinks = make_shortest_road_sinks(ctx_, op, road, out);
    return run(road.expand->input, start, *sinks);
  }
  // Otherwise every walk of the part from one of its input rows, then the
  // shortest per pair of end nodes, for each of those rows apart.
  if (const auto from = shortest_part_input(plan_, op); from && *from != part_start_) {
    PartRowsSink each(*this, op, out);
    return run(*from, start, each);
  }
  PairShortestSink pairs(op.output, *op.shortest_path_all);
  PathBuildSink build(ctx_, op, pairs);
  if (run(op.input, start, build) == Step::Stop) return Step::Stop;
  return pairs.finish(out);
}

Step PlanRunner::run_shortest_part(const PathBuildExec& op, const Row& row, RowSink& out) {
  const std::optional<OpIndex> from = shortest_part_input(plan_, op);
  check_invariant(from.has_value(), "a shortest path run per row has a part input");
  const OpIndex saved = std::exchange(part_start_, *from);
  const Step step = run_path_build(op, row, out);
  part_start_ = saved;
  return step;
}

Step PlanRunner::push_start(const Row& start, RowSink& out) {
  if (lent_ == &start) {
    Row& lent = *lent_;
    lent_ = nullptr;
    return out.push(lent) == Step::Stop ? Step::Stop : Step::Kept;
  }
  Row row = start;
  return out.push(row) == Step::Stop ? Step::Stop : Step::Kept;
}

template <class Make>
Step PlanRunner::through(const std::optional<OpIndex>& input, const Row& start, Make&& make) {
  auto sink = make();
  return run_input(input, start, sink);
}

Step PlanRunner::run_filtered_scan(const FilterExec& o, const NodeByPropertyScanExec& scan,
                                   const Row& start, RowSink& out) {
  FilterSink filter(ctx_, o.predicate, out);
  PropertyScanSink scan_sink(ctx_, scan, filter, &out);
  if (ctx_.deadline_hit()) return Step::Stop;  // the scan operator's own check
  return run_input(scan.input, start, scan_sink);
}

Step PlanRunner::run_filter(const FilterExec& o, const Row& start, RowSink& out) {
  const auto* scan =
      o.input < plan_.ops.size() ? plan_.ops[o.input].get_if<NodeByPropertyScanExec>() : nullptr;
  if (ctx_.node_reads_fixed() && scan != nullptr) {
    if (filter_repeats_exact_scan(*scan, o, ctx_.params)) return run(o.input, start, out);
    if (filter_repeats_scan_value(*scan, o)) return run_filtered_scan(o, *scan, start, out);
  }
  // An expansion binds its target to a live node: a neighbour (a
  // relationship's end nodes live as long as it does) or, for a
  // zero-length path, the source, which it checks is live. A label test
  // of the target that every node passes keeps every row it yields.
  const ExpandExec* expand =
      o.input < plan_.ops.size() ? plan_.ops[o.input].get_if<ExpandExec>() : nullptr;
  if (expand != nullptr && passes_every_target(o, *expand)) return run(o.input, start, out);
  return run_filter_sink(o, expand, start, out);
}

Step PlanRunner::run_filter_sink(const FilterExec& o, const ExpandExec* expand, const Row& start,
                                 RowSink& out) {
  FilterSink filter(ctx_, o.predicate, out);
  if (expand != nullptr) filter.assume_live(expand->dst);
  return run(o.input, start, filter);
}

Step PlanRunner::run_expand(OpIndex index, const ExpandExec& o, const Row& start, RowSink& out) {
  ExpandSink expand(ctx_, o, out);
  // An expansion of a chain (see ChainRels): the set is made by the
  // chain's top expansion and handed down by the operator index of the
  // expansion below.
  ChainRels* chain = nullptr;
  std::unique_ptr<ChainRels> own;
  if (auto handed = chain_links_.find(index); handed != chain_links_.end()) {
    chain = handed->second;
    chain_links_.erase(handed);
  }
  const std::optional<OpIndex> below = chained_expansion(plan_, o);
  if (chain == nullptr && below) {
    own = std::make_unique<ChainRels>();
    chain = own.get();
  }
  if (chain != nullptr) expand.join_chain(*chain);
  if (!below) return run(o.input, start, expand);
  chain_links_[*below] = chain;
  const Step step = run(o.input, start, expand);
  // Not taken when a road below built that expansion otherwise.
  chain_links_.erase(*below);
  return step;
}

Step PlanRunner::run_var_expand(const ExpandExec& o, const Row& start, RowSink& out) {
  VarExpandSink expand(ctx_, o, out);
  return run(o.input, start, expand);
}

Step PlanRunner::run_optional_match(const OptionalMatchExec& o, const Row& start, RowSink& out) {
  if (subtree_has_write(plan_, o.inner)) {
    // Run apart, once: in a read-only run this meets the write
    // operator's error, after the outer rows' own errors.
    DiscardSink discard;
    if (run(o.input, start, discard) == Step::Stop) return Step::Stop;
    if (run(o.inner, Row(), discard) == Step::Stop) return Step::Stop;
    return ctx_.fail(ExecutorError::runtime_error("OPTIONAL MATCH over a writing plan"));
  }
  OptionalMatchSink optional(*this, o, out);
  return run(o.input, start, optional);
}

Step PlanRunner::refuse_chain() { return ctx_.fail(chain_too_deep(plan_)); }

Step PlanRunner::refuse_write(OpIndex index) {
  const PhysicalOp& op = plan_.ops[index];
  if (op.is_write()) return ctx_.fail(read_only_error(op, index));
  return ctx_.fail(ExecutorError::runtime_error("operator not supported by the read executor"));
}

Step PlanRunner::run_guarded(OpIndex index, const Row& start, RowSink& out) {
  ChainGuardSink guard(ctx_, plan_, out);
  return run_op(index, start, guard);
}

Step PlanRunner::run_lent(OpIndex index, Row& start, RowSink& out) {
  Row* const saved = lent_;
  lent_ = &start;
  const Step step = run(index, start, out);
  lent_ = saved;
  return step;
}

Step PlanRunner::run(OpIndex index, const Row& start, RowSink& out) {
  check_invariant(index < plan_.ops.size(), "plan operator index within the plan");
  // One level of the chain: this frame, the operator's own and, while rows
  // flow, its sink's push.
  if (!chain_room_left()) return refuse_chain();
  const ChainLevel level(depth_);
  if (chain_guard_due(depth_)) return run_guarded(index, start, out);
  return run_op(index, start, out);
}

// Kept to the dispatch: every operator's sinks live in a function of its
// own, so that each level of a long chain costs a few small frames.
Step PlanRunner::run_op(OpIndex index, const Row& start, RowSink& out) {
  if (ctx_.deadline_hit()) return Step::Stop;
  const PhysicalOp& op = plan_.ops[index];
  if (op.is_write()) return refuse_write(index);
  switch (op.node.index()) {
    case 0: return push_start(start, out);  // Argument
    case 1: {
      const auto& o = *op.get_if<NodeScanExec>();
      return through(o.input, start, [&] { return NodeScanSink(ctx_, o.var, nullptr, out); });
    }
    case 2: {
      const auto& o = *op.get_if<NodeByLabelScanExec>();
      return through(o.input, start, [&] { return NodeScanSink(ctx_, o.var, &o.labels, out); });
    }
    case 3: {
      const auto& o = *op.get_if<NodeByIdSeekExec>();
      return through(o.input, start, [&] { return NodeIdSeekSink(ctx_, o, out); });
    }
    case 4: {
      const auto& o = *op.get_if<NodeByPropertyScanExec>();
      return through(o.input, start, [&] { return PropertyScanSink(ctx_, o, out); });
    }
    case 5: {
      const auto& o = *op.get_if<NodeByPropertyRangeScanExec>();
      return through(o.input, start, [&] { return NodeRangeScanSink(ctx_, o, out); });
    }
    case 6: {
      const auto& o = *op.get_if<NodeByTextScanExec>();
      return through(o.input, start, [&] { return NodeTextScanSink(ctx_, o, out); });
    }
    case 7: {
      const auto& o = *op.get_if<NodeByPointScanExec>();
      return through(o.input, start, [&] { return NodePointScanSink(ctx_, o, out); });
    }
    case 8: {
      const auto& o = *op.get_if<RelByPropertyRangeScanExec>();
      return through(o.input, start, [&] { return RelRangeScanSink(ctx_, o, out); });
    }
    case 9: {
      const auto& o = *op.get_if<RelByTextScanExec>();
      return through(o.input, start, [&] { return RelTextScanSink(ctx_, o, out); });
    }
    case 10: {
      const auto& o = *op.get_if<RelByPointScanExec>();
      return through(o.input, start, [&] { return RelPointScanSink(ctx_, o, out); });
    }
    case 11: {
      const auto& o = *op.get_if<RelByIdSeekExec>();
      return through(o.input, start, [&] { return RelIdSeekSink(ctx_, o, out); });
    }
    case 12: {
      const auto& o = *op.get_if<ExpandExec>();
      if (o.range) return run_var_expand(o, start, out);
      return run_expand(index, o, start, out);
    }
    case 13: return run_filter(*op.get_if<FilterExec>(), start, out);
    case 14: {
      const auto& o = *op.get_if<ProjectionExec>();
      return through(o.input, start, [&] { return ProjectionSink(ctx_, o, out); });
    }
    case 15: {
      const auto& o = *op.get_if<UnwindExec>();
      return through(o.input, start, [&] { return UnwindSink(ctx_, o, out); });
    }
    case 16: return run_aggregation(*op.get_if<HashAggregationExec>(), start, out);
    case 17: return run_sort(*op.get_if<SortExec>(), start, out);
    case 18: return run_limit(index, *op.get_if<LimitExec>(), start, out);
    case 25: return run_optional_match(*op.get_if<OptionalMatchExec>(), start, out);
    case 26: return run_path_build(*op.get_if<PathBuildExec>(), start, out);
    case 27: {
      const auto& o = *op.get_if<CallSubqueryExec>();
      return through(o.input, start, [&] { return CallSubquerySink(*this, o, out); });
    }
    default: break;
  }
  return refuse_write(index);
}

}  // namespace zelk::executor
