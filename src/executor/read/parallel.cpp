// The parallel read road: plans made of Filter and Projection operators over
// Argument, NodeScan, NodeByLabelScan and NodeByPropertyScan (whose inputs
// follow the same rule) spread their per-row work over the worker pool once
// a stage has 20000 rows or candidates to process.
//
// The plan is cut into stages: a scan (or Argument) with the filters and
// projections above it, up to the next scan or the first DISTINCT
// projection. A stage runs fused, one row at a time through its operators,
// either on the calling thread or split into ordered chunks (of the scan's
// candidates for one input row, else of the input rows), each chunk run by
// a worker into its own vector; the chunks are joined in order, so both
// roads give the same rows in the same order. DISTINCT is applied to the
// joined rows. The first error in chunk order wins. Workers run under the
// deadline installed on the calling thread and restore their own state.
#include <algorithm>
#include <array>
#include <atomic>
#include <memory>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "executor/eval/builtins/temporal/statement_clock.hpp"
#include "executor/eval/eval_errors.hpp"
#include "executor/read/match/bindings.hpp"
#include "executor/read/aggregate/sort.hpp"
#include "executor/read/executor.hpp"
#include "executor/read/hydration.hpp"
#include "executor/read/parallel_stage.hpp"
#include "executor/read/scan/label_scan.hpp"
#include "executor/read/scan/property_scan.hpp"
#include "executor/read/scan/record_prefetch.hpp"
#include "executor/read/row_ops.hpp"
#include "executor/read/row_sets.hpp"
#include "executor/read/worker_pool.hpp"
#include "executor/value/result_nesting.hpp"
#include "store/graph/graph.hpp"

namespace zelk::executor {

using namespace compiler;

namespace {

constexpr std::uint64_t kParallelThreshold = 20000;
constexpr std::size_t kChunkItems = 2048;
// Chunks per pool thread of a folding stage (run_scan_stage_in_chunks).
constexpr std::size_t kFoldChunksPerThread = 4;

constexpr const char* kUnsupported = "parallel-safe executor called with unsupported operator";

// A list that holds its first N elements in place and allocates only
// beyond them: a statement's stages and their operators are a handful, and
// a small read should not pay for allocations to describe them.
template <class T, std::size_t N>
class SmallList {
 public:
  SmallList() = default;
  SmallList(const SmallList&) = delete;
  SmallList& operator=(const SmallList&) = delete;

  void push_back(const T& value) {
    if (size_ < N) {
      fixed_[size_] = value;
    } else {
      if (size_ == N) spill_.assign(fixed_.begin(), fixed_.end());
      spill_.push_back(value);
    }
    ++size_;
  }
  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  T* begin() noexcept { return size_ <= N ? fixed_.data() : spill_.data(); }
  T* end() noexcept { return begin() + size_; }
  const T* begin() const noexcept { return size_ <= N ? fixed_.data() : spill_.data(); }
  const T* end() const noexcept { return begin() + size_; }
  T& back() noexcept { return begin()[size_ - 1]; }
  const T& front() const noexcept { return *begin(); }

 private:
  std::array<T, N> fixed_{};
  std::vector<T> spill_;
  std::size_t size_ = 0;
};

struct Stage {
  const PhysicalOp* leaf = nullptr;  // Argument or a scan; null: rows from below
  std::span<const PhysicalOp* const> ops;  // filters and projections, bottom up
  bool dedup = false;                      // ends in a DISTINCT projection
};

// The operators from an index down to the leaf, cut into stages (bottom
// first). The stages view the operator list, so a StagePlan stays where it
// was filled.
struct StagePlan {
  SmallList<const PhysicalOp*, 12> ops;  // bottom up
  SmallList<Stage, 4> stages;
};

// Fills `out` with the operators from `index` down to the leaf, cut into
// stages; false when an operator is outside the allowed set.
bool plan_stages(const PhysicalPlan& plan, OpIndex index, StagePlan& out) {
  OpIndex at = index;
  for (;;) {
    if (at >= plan.ops.size()) return false;
    const PhysicalOp& op = plan.ops[at];
    out.ops.push_back(&op);
    std::optional<OpIndex> next;
    if (op.is<ArgumentExec>()) break;
    if (const auto* f = op.get_if<FilterExec>()) {
      next = f->input;
    } else if (const auto* p = op.get_if<ProjectionExec>()) {
      next = p->input;
    } else if (const auto* s = op.get_if<NodeScanExec>()) {
      next = s->input;
    } else if (const auto* l = op.get_if<NodeByLabelScanExec>()) {
      next = l->input;
    } else if (const auto* ps = op.get_if<NodeByPropertyScanExec>()) {
      next = ps->input;
    } else {
      return false;
    }
    if (!next) break;
    at = *next;
  }
  std::reverse(out.ops.begin(), out.ops.end());
  // Each stage's filters and projections are a run of the bottom-up list:
  // a stage ends at the next leaf or after a DISTINCT projection.
  const PhysicalOp* const* first = nullptr;  // the current stage's first operator
  auto close = [&](const PhysicalOp* const* end) {
    if (!out.stages.empty() && first != nullptr) {
      out.stages.back().ops = std::span<const PhysicalOp* const>(first, end);
    }
  };
  for (const PhysicalOp* const* it = out.ops.begin(); it != out.ops.end(); ++it) {
    const PhysicalOp* op = *it;
    const bool leaf = op->is<ArgumentExec>() || op->is<NodeScanExec>() ||
                      op->is<NodeByLabelScanExec>() || op->is<NodeByPropertyScanExec>();
    if (leaf || out.stages.empty() || out.stages.back().dedup) {
      close(it);
      out.stages.push_back(Stage{});
      first = it;
    }
    if (leaf) {
      out.stages.back().leaf = op;
      first = it + 1;
      continue;
    }
    if (const auto* p = op->get_if<ProjectionExec>(); p != nullptr && p->distinct) {
      out.stages.back().dedup = true;
    }
  }
  close(out.ops.end());
  return true;
}

// The stage's filters and projections as a chain of sinks into `out`
// (DISTINCT left to the stage). The first few sinks live in the chain
// itself; only a longer chain allocates.
class StageChain {
 public:
  // `on_worker`: the chain runs beside others on the worker pool.
  StageChain(PipelineContext& ctx, const Stage& stage, RowSink& out, bool on_worker) {
    RowSink* next = &out;
    const auto* scan = stage.leaf != nullptr ? stage.leaf->get_if<NodeByPropertyScanExec>() : nullptr;
    for (auto it = stage.ops.rbegin(); it != stage.ops.rend(); ++it) {
      if (const auto* f = (*it)->get_if<FilterExec>()) {
        // A Filter right over a key scan that repeats its equality keeps
        // every row.
        if (scan != nullptr && it + 1 == stage.ops.rend() && ctx.graph_fixed &&
            filter_repeats_exact_scan(*scan, *f, ctx.params)) {
          continue;
        }
        next = &add<FilterSink>(ctx, f->predicate, *next);
      } else {
        next = &add<ProjectionSink>(ctx, *(*it)->get_if<ProjectionExec>(), *next,
                                    /*apply_distinct=*/false, /*private_names=*/on_worker);
      }
    }
    head_ = next;
  }
  StageChain(const StageChain&) = delete;
  StageChain& operator=(const StageChain&) = delete;

  RowSink& head() noexcept { return *head_; }

 private:
  static constexpr std::size_t kFixedSinks = 4;
  using Slot = std::optional<std::variant<FilterSink, ProjectionSink>>;

  template <class Sink, class... Args>
  Sink& add(Args&&... args) {
    if (used_ < kFixedSinks) {
      Slot& slot = fixed_[used_++];
      return std::get<Sink>(slot.emplace(std::in_place_type<Sink>, std::forward<Args>(args)...));
    }
    auto sink = std::make_unique<Sink>(std::forward<Args>(args)...);
    Sink& ref = *sink;
    more_.push_back(std::move(sink));
    return ref;
  }

  // Each sink refers only to sinks built before it; the later ones (more_,
  // then the fixed slots from the last) are destroyed first.
  std::array<Slot, kFixedSinks> fixed_;
  std::vector<std::unique_ptr<RowSink>> more_;
  std::size_t used_ = 0;
  RowSink* head_ = nullptr;
};

// The scan of a stage as a sink over its input rows.
std::unique_ptr<RowSink> scan_sink(PipelineContext& ctx, const PhysicalOp& leaf, RowSink& down) {
  if (const auto* s = leaf.get_if<NodeScanExec>()) {
    return std::make_unique<NodeScanSink>(ctx, s->var, nullptr, down);
  }
  if (const auto* l = leaf.get_if<NodeByLabelScanExec>()) {
    return std::make_unique<NodeScanSink>(ctx, l->var, &l->labels, down);
  }
  return std::make_unique<PropertyScanSink>(ctx, *leaf.get_if<NodeByPropertyScanExec>(), down);
}

// The calling thread's statement state a worker takes over for a chunk: the
// deadline and the pinned statement clock.
class WorkerScope {
 public:
  WorkerScope(std::optional<Deadline> deadline, builtins::temporal::WallClockReading clock)
      : deadline_(deadline), clock_(clock) {}

 private:
  RunDeadlineScope deadline_;
  builtins::temporal::StatementClockScope clock_;
};

// The slots of a key probe's first few ids start loading while the stage's
// sinks are built: the rows read those nodes' records first.
void prefetch_first_slots(const store::InMemoryGraph& graph, const std::vector<std::uint64_t>& ids) {
  const std::size_t n = std::min<std::size_t>(ids.size(), 8);
  for (std::size_t i = 0; i < n; ++i) graph.prefetch_node_slot(ids[i]);
}

class StageRunner {
 public:
  StageRunner(const Executor& ex, std::optional<Deadline> deadline) noexcept
      : ex_(ex), deadline_(deadline) {}

  ExecResult<std::vector<Row>> run(const Stage& stage, std::vector<Row> input) {
    ExecResult<std::vector<Row>> out = run_stage(stage, std::move(input));
    if (out && stage.dedup) return dedup_rows_by_vars(std::move(*out));
    return out;
  }

 private:
  // Runs `work(ctx, chain)` for one chunk into its own vector: on the
  // calling thread, under the deadline and statement clock already
  // installed there, or on a worker, which takes them over.
  template <class Work>
  RowChunk run_chunk(const Stage& stage, Work&& work, bool on_worker = false) {
    // Workers see the statement's clock, so every "now" of it agrees.
    std::optional<WorkerScope> scope;
    if (on_worker) scope.emplace(deadline_, *clock_);
    PipelineContext ctx(ex_.graph, ex_.params);
    ctx.fix_graph();
    ctx.subqueries.share(subqueries_);
    std::vector<Row> rows;
    VectorSink collect(rows);
    StageChain chain(ctx, stage, collect, on_worker);
    if (ctx.deadline_hit() || work(ctx, chain.head()) == Step::Stop) {
      discard_rows(std::move(rows));
      return std::unexpected(std::move(*ctx.error));
    }
    return rows;
  }

  template <class Work>
  ExecResult<std::vector<Row>> in_chunks(const Stage& stage, std::size_t items, Work&& work) {
    detail::count_parallel_run();
    // The statement's reading, taken once on this thread before any worker
    // needs it (a small read that stays here never reads the clock).
    if (!clock_) clock_ = builtins::temporal::statement_clock();
    const std::size_t chunks = (items + kChunkItems - 1) / kChunkItems;
    std::vector<RowChunk> results(chunks);
    parallel_chunks(chunks, [&](std::size_t c) {
      const std::size_t begin = c * kChunkItems;
      const std::size_t end = std::min(items, begin + kChunkItems);
      results[c] = run_chunk(
          stage, [&](PipelineContext& ctx, RowSink& head) { return work(ctx, head, begin, end); },
          /*on_worker=*/true);
    });
    return flatten_row_chunks(std::move(results));
  }

  ExecResult<std::vector<Row>> sequential(const Stage& stage, std::vector<Row>& input) {
    RowChunk out = run_chunk(stage, [&](PipelineContext& ctx, RowSink& head) -> Step {
      if (stage.leaf == nullptr || stage.leaf->is<ArgumentExec>()) return push_all(input, head);
      auto scan = scan_sink(ctx, *stage.leaf, head);
      return push_all(input, *scan);
    });
    return out;
  }

  // Over the input rows, each chunk running the scan (if any) and the chain.
  ExecResult<std::vector<Row>> over_rows(const Stage& stage, std::vector<Row>& input) {
    return in_chunks(stage, input.size(),
                     [&](PipelineContext& ctx, RowSink& head, std::size_t begin, std::size_t end) {
                       std::unique_ptr<RowSink> scan;
                       if (stage.leaf != nullptr && !stage.leaf->is<ArgumentExec>()) {
                         scan = scan_sink(ctx, *stage.leaf, head);
                       }
                       RowSink& first = scan ? *scan : head;
                       for (std::size_t i = begin; i < end; ++i) {
                         if (first.push(input[i]) == Step::Stop) return Step::Stop;
                       }
                       return Step::Kept;
                     });
  }

  // One unbound input row over a candidate list split among workers;
  // `accept(id)` tests a candidate.
  template <class Accept>
  ExecResult<std::vector<Row>> over_candidates(const Stage& stage, const Row& row, VarId var,
                                               const std::vector<std::uint64_t>& ids,
                                               Accept accept) {
    return in_chunks(stage, ids.size(),
                     [&](PipelineContext& ctx, RowSink& head, std::size_t begin, std::size_t end) {
                       WorkingRow work(row);
                       for (std::size_t i = begin; i < end; ++i) {
                         if (((i - begin) & 255) == 255 && ctx.deadline_hit()) return Step::Stop;
                         if (!accept(ids[i])) continue;
                         Row& r = work.get();
                         bind_node(r, var, ids[i]);
                         const Step s = head.push(r);
                         if (s == Step::Stop) return Step::Stop;
                         work.after(s);
                       }
                       return Step::Kept;
                     });
  }

  // Exact ids on the calling thread, each pushed as the scan's own sink
  // pushes it.
  ExecResult<std::vector<Row>> here_over_ids(const Stage& stage, const Row& row, VarId var,
                                             const std::vector<std::uint64_t>& ids) {
    return run_chunk(stage, [&](PipelineContext& ctx, RowSink& head) -> Step {
      const bool timed = active_deadline().has_value();
      std::uint32_t tick = 0;
      WorkingRow work(row);
      for (const std::uint64_t id : ids) {
        if (timed && (++tick & 255) == 0 && ctx.deadline_hit()) return Step::Stop;
        Row& r = work.get();
        bind_node(r, var, id);
        const Step s = head.push(r);
        if (s == Step::Stop) return Step::Stop;
        work.after(s);
      }
      return Step::Kept;
    });
  }

  // The same on the calling thread, as the scan's own sink pushes them.
  template <class Accept>
  ExecResult<std::vector<Row>> here_over_candidates(const Stage& stage, const Row& row, VarId var,
                                                    const NodeIdList& ids, Accept accept) {
    return run_chunk(stage, [&](PipelineContext& ctx, RowSink& head) -> Step {
      const bool timed = active_deadline().has_value();
      std::uint32_t tick = 0;
      WorkingRow work(row);
      Step result = Step::Kept;
      ids.for_each([&](std::uint64_t id) {
        if (timed && (++tick & 255) == 0 && ctx.deadline_hit()) {
          result = Step::Stop;
          return false;
        }
        if (!accept(id)) return true;
        Row& r = work.get();
        bind_node(r, var, id);
        const Step s = head.push(r);
        if (s == Step::Stop) {
          result = Step::Stop;
          return false;
        }
        work.after(s);
        return true;
      });
      return result;
    });
  }

  ExecResult<std::vector<Row>> run_stage(const Stage& stage, std::vector<Row> input) {
    if (stage.leaf != nullptr && stage.leaf->is<ArgumentExec>()) input.assign(1, Row());
    const store::InMemoryGraph& graph = ex_.graph;
    if (stage.leaf == nullptr || stage.leaf->is<ArgumentExec>()) {
      if (input.size() < kParallelThreshold) return sequential(stage, input);
      return over_rows(stage, input);
    }
    if (const auto* p = stage.leaf->get_if<NodeByPropertyScanExec>()) {
      if (p->in_list) return sequential(stage, input);
      if (input.size() == 1) {
        PipelineContext ctx(graph, ex_.params);
        auto bound = node_binding(input[0], p->var);
        if (!bound || bound->state != SlotState::Unbound) return sequential(stage, input);
        // A parameter is read in place for the probe.
        if (const ZelkValue* lent = lent_parameter(p->value, ctx.eval)) {
          // An index probe's ids (exact) are read into storage kept from
          // call to call; few of them are pushed here.
          KeptIds kept;
          if (probe_label_property_index(graph, p->labels, p->key, *lent, kept.ids()) &&
              kept.ids().size() < kParallelThreshold) {
            prefetch_first_slots(graph, kept.ids());
            return here_over_ids(stage, input[0], p->var, kept.ids());
          }
        }
        auto value = ctx.eval_checked(p->value, input[0]);
        if (!value) return std::unexpected(std::move(*ctx.error));
        KeptIds kept;
        if (probe_label_property_index(graph, p->labels, p->key, *value, kept.ids()) &&
            kept.ids().size() < kParallelThreshold) {
          prefetch_first_slots(graph, kept.ids());
          return here_over_ids(stage, input[0], p->var, kept.ids());
        }
        PropertyCandidates c = indexed_node_property_candidates(graph, p->labels, p->key, *value);
        const ZelkValue& v = *value;
        auto accept = [&](std::uint64_t id) {
          return c.exact || node_matches_property_filter(graph, id, p->labels, p->key, v);
        };
        // Few candidates: pushed here, without looking them up again.
        if (c.ids.size() < kParallelThreshold) {
          return here_over_candidates(stage, input[0], p->var, c.ids, accept);
        }
        const std::vector<std::uint64_t> ids = c.ids.to_vector();
        return over_candidates(stage, input[0], p->var, ids, accept);
      }
      if (input.size() < kParallelThreshold) return sequential(stage, input);
      return over_rows(stage, input);
    }
    VarId var;
    const LabelGroups* labels = nullptr;
    if (const auto* s = stage.leaf->get_if<NodeScanExec>()) {
      var = s->var;
    } else {
      const auto& l = *stage.leaf->get_if<NodeByLabelScanExec>();
      var = l.var;
      labels = &l.labels;
    }
    const NodeIdList candidates =
        labels != nullptr ? node_candidates(graph, *labels) : NodeIdList::all(graph);
    std::uint64_t work = 0;
    if (__builtin_mul_overflow(candidates.size(), static_cast<std::uint64_t>(input.size()), &work)) {
      work = ~std::uint64_t{0};
    }
    if (work < kParallelThreshold) return sequential(stage, input);
    if (input.size() == 1) {
      auto bound = node_binding(input[0], var);
      if (!bound || bound->state != SlotState::Unbound) return sequential(stage, input);
      const std::vector<std::uint64_t> ids = candidates.to_vector();
      const bool check = labels != nullptr && labels->size() >= 2;
      const LabelMatcher matcher(graph, labels != nullptr ? *labels : LabelGroups{});
      return over_candidates(stage, input[0], var, ids,
                             [&](std::uint64_t id) { return !check || matcher.matches(id); });
    }
    return over_rows(stage, input);
  }

  const Executor& ex_;
  std::optional<Deadline> deadline_;
  std::optional<builtins::temporal::WallClockReading> clock_;
  // The values of row-independent subqueries that the run's chunks publish
  // to one another, so that each is evaluated about once per worker.
  std::shared_ptr<SubqueryCache::Shared> subqueries_ = std::make_shared<SubqueryCache::Shared>();
};

}  // namespace

ExecResult<std::vector<Row>> Executor::execute_node_parallel_safe(const PhysicalPlan& plan,
                                                                  OpIndex index) const {
  if (deadline_passed()) return std::unexpected(ExecutorError::query_timeout());
  StagePlan stages;
  if (!plan_stages(plan, index, stages)) {
    return std::unexpected(ExecutorError::runtime_error(kUnsupported));
  }
  StageRunner runner(*this, active_deadline());
  std::vector<Row> rows(1);  // the first stage starts from one empty row
  for (const Stage& stage : stages.stages) {
    auto out = runner.run(stage, std::move(rows));
    if (!out) return out;
    rows = std::move(*out);
  }
  return rows;
}

ExecResult<std::vector<Row>> Executor::execute_rows_parallel_safe(const PhysicalPlan& plan) const {
  RunDeadlineScope scope(deadline);
  if (deadline && (eval_tripped() || MonotonicClock::now() >= *deadline)) {
    return std::unexpected(ExecutorError::query_timeout());
  }
  clear_eval_error();
  auto rows = execute_node_parallel_safe(plan, plan.root);
  if (!rows) return rows;
  // A row too deep to hand out fails the run (every refusal reads alike).
  if (rows->size() < kParallelThreshold) {
    for (Row& row : *rows) {
      if (row_is_plainly_hydrated(row)) continue;
      if (auto refused = executor::hydrate_row(graph, row)) {
        discard_rows(std::move(*rows));
        return std::unexpected(std::move(*refused));
      }
    }
    return rows;
  }
  detail::count_parallel_run();
  const std::size_t n = rows->size();
  std::atomic<bool> refused = false;
  parallel_chunks((n + kChunkItems - 1) / kChunkItems, [&](std::size_t c) {
    const std::size_t end = std::min(n, (c + 1) * kChunkItems);
    for (std::size_t i = c * kChunkItems; i < end && !refused.load(std::memory_order_relaxed); ++i) {
      if (!row_is_plainly_hydrated((*rows)[i]) && executor::hydrate_row(graph, (*rows)[i])) {
        refused.store(true, std::memory_order_relaxed);
      }
    }
  });
  if (refused.load()) {
    discard_rows(std::move(*rows));
    return std::unexpected(result_nesting_error());
  }
  return rows;
}

namespace {

// The scan at the bottom of a chain of Filter and non-DISTINCT Projection
// operators from `index` down, when it is a NodeScan or NodeByLabelScan
// without input; null otherwise. Allocates nothing.
const PhysicalOp* single_scan_stage_leaf(const PhysicalPlan& plan, OpIndex index) {
  for (OpIndex at = index; at < plan.ops.size();) {
    const PhysicalOp& op = plan.ops[at];
    if (const auto* f = op.get_if<FilterExec>()) {
      at = f->input;
    } else if (const auto* p = op.get_if<ProjectionExec>()) {
      if (p->distinct) return nullptr;
      at = p->input;
    } else if (const auto* s = op.get_if<NodeScanExec>()) {
      return s->input ? nullptr : &op;
    } else if (const auto* l = op.get_if<NodeByLabelScanExec>()) {
      return l->input ? nullptr : &op;
    } else {
      return nullptr;
    }
  }
  return nullptr;
}

NodeIdList scan_candidates(const store::InMemoryGraph& graph, const PhysicalOp& leaf) {
  if (const auto* l = leaf.get_if<NodeByLabelScanExec>()) return node_candidates(graph, l->labels);
  return NodeIdList::all(graph);
}

}  // namespace

bool scan_stage_splits(const PhysicalPlan& plan, OpIndex index, const store::InMemoryGraph& graph) {
  const PhysicalOp* leaf = single_scan_stage_leaf(plan, index);
  return leaf != nullptr && scan_candidates(graph, *leaf).size() >= kParallelThreshold;
}

std::optional<std::vector<StageChunk>> run_scan_stage_in_chunks(const PhysicalPlan& plan,
                                                                OpIndex index,
                                                                const store::InMemoryGraph& graph,
                                                                const ParamMap& params,
                                                                const ChunkSinkFactory& make) {
  if (!scan_stage_splits(plan, index, graph)) return std::nullopt;
  StagePlan stages;
  if (!plan_stages(plan, index, stages) || stages.stages.size() != 1) return std::nullopt;
  const Stage& stage = stages.stages.front();
  if (stage.dedup || stage.leaf == nullptr) return std::nullopt;
  VarId var;
  const LabelGroups* labels = nullptr;
  if (const auto* s = stage.leaf->get_if<NodeScanExec>()) {
    if (s->input) return std::nullopt;
    var = s->var;
  } else if (const auto* l = stage.leaf->get_if<NodeByLabelScanExec>()) {
    if (l->input) return std::nullopt;
    var = l->var;
    labels = &l->labels;
  } else {
    return std::nullopt;
  }
  NodeIdList candidates =
      labels != nullptr ? node_candidates(graph, *labels) : NodeIdList::all(graph);
  if (candidates.size() < kParallelThreshold) return std::nullopt;
  // A label's list is read in place by every chunk; only a walk of all
  // slots is written down first.
  if (!candidates.indexable()) candidates = NodeIdList::owned(candidates.to_vector());
  const bool check = labels != nullptr && labels->size() >= 2;
  const LabelMatcher matcher(graph, labels != nullptr ? *labels : LabelGroups{});
  const std::optional<Deadline> deadline = active_deadline();
  const builtins::temporal::WallClockReading clock = builtins::temporal::statement_clock();
  const std::size_t n = candidates.size();
  // Every chunk builds sinks of its own (group maps, sort buffers) that the
  // caller joins afterwards, so a large scan is cut into a few chunks per
  // pool thread, never into chunks smaller than kChunkItems.
  const std::size_t per_chunk = std::max(
      kChunkItems, (n + pool_concurrency() * kFoldChunksPerThread - 1) /
                       (pool_concurrency() * kFoldChunksPerThread));
  std::vector<StageChunk> chunks((n + per_chunk - 1) / per_chunk);
  // Row-independent subquery values published from chunk to chunk; held
  // by every chunk's context, which the caller keeps past this call.
  const auto subqueries = std::make_shared<SubqueryCache::Shared>();
  detail::count_parallel_run();
  parallel_chunks(chunks.size(), [&](std::size_t c) {
    WorkerScope scope(deadline, clock);
    StageChunk& chunk = chunks[c];
    chunk.ctx = std::make_unique<PipelineContext>(graph, params);
    PipelineContext& ctx = *chunk.ctx;
    ctx.fix_graph();
    ctx.subqueries.share(subqueries);
    chunk.sink = make(ctx);
    StageChain chain(ctx, stage, *chunk.sink, /*on_worker=*/true);
    RowSink& head = chain.head();
    if (ctx.deadline_hit()) {
      chunk.stopped = true;
      return;
    }
    // Operators that take bare nodes are given ids instead of rows.
    TopKGate::forget_run_road();
    NodeInput* nodes = head.node_input(var);
    // A top-k gate reading its first key from a column takes runs of ids
    // (no label to check on each): most are dropped in its tight loop.
    TopKGate* gate = check ? nullptr : TopKGate::run_road(nodes);
    const Row empty;
    WorkingRow work(empty);
    std::uint32_t tick = 0;
    auto step = [&](std::uint64_t id) {
      if ((++tick & 255) == 0 && ctx.deadline_hit()) return false;
      if (check && !matcher.matches(id)) return true;
      if (nodes != nullptr) return nodes->push_node(id) != Step::Stop;
      Row& r = work.get();
      bind_node(r, var, id);
      const Step s = head.push(r);
      work.after(s);
      return s != Step::Stop;
    };
    store::NodeBlobCursor ahead(graph);
    const std::size_t begin = c * per_chunk;
    candidates.for_each_span_in(begin, std::min(n, begin + per_chunk),
                                [&](std::span<const std::uint64_t> ids) {
      if (gate != nullptr) {
        // Runs of 256 ids: the deadline is checked as often as one id at a
        // time checks it.
        for (std::size_t at = 0; at < ids.size() && !chunk.stopped; at += 256) {
          if (ctx.deadline_hit() ||
              gate->push_nodes(ids.subspan(at, std::min<std::size_t>(256, ids.size() - at))) ==
                  Step::Stop) {
            chunk.stopped = true;
          }
        }
        return;
      }
      for (std::size_t i = 0; i < ids.size() && !chunk.stopped; ++i) {
        if (i + kRecordPrefetchDistance < ids.size()) {
          prefetch_node_record(ahead, ids[i + kRecordPrefetchDistance]);
        }
        if (!step(ids[i])) chunk.stopped = true;
      }
    });
  });
  return chunks;
}

}  // namespace zelk::executor
