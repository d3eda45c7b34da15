// PlanRunner: runs the operators of one physical plan as a push pipeline
// (pipeline.hpp). The read executor's entry points (executor.hpp) are built
// on it; nothing else should need it.
//
// run(index, start, out) pushes every row of the operator at `index` into
// `out`. `start` is the row the plan starts from: an empty row for a
// statement, the outer row for the inner plan of OPTIONAL MATCH or a CALL
// body. Argument yields it, and a scan or seek without an input operator
// runs once from it.
//
// Every operator first checks the deadline. A write operator fails with its
// read-only error before any of its inputs runs. An operator whose whole
// input is needed (sorting, grouping, shortest paths) collects it and then
// pushes its own rows; everything else passes rows on one at a time.
#pragma once

#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "compiler/plan/physical_op.hpp"
#include "executor/read/pipeline.hpp"

namespace zelk::executor {

class ExpandSink;
struct ChainRels;

class PlanRunner {
 public:
  PlanRunner(PipelineContext& ctx, const compiler::PhysicalPlan& plan) noexcept
      : ctx_(ctx), plan_(plan) {}

  // Stop when the run failed (the error is in the context); Kept otherwise.
  Step run(compiler::OpIndex index, const Row& start, RowSink& out);
  // run() whose Argument (or first scan without input) pushes `start`
  // itself instead of a copy: the plan's operators bind their variables in
  // it, and a consumer may take it. For a plan whose operators only add
  // bindings to the row they are given (optional_call.hpp: lent_bindings).
  Step run_lent(compiler::OpIndex index, Row& start, RowSink& out);

  // The shortest paths of `op`, a shortest PathBuild whose pattern part
  // starts from the rows of an operator (shortest_part_input), for one row
  // of that operator: the part's operators run from `row` alone.
  Step run_shortest_part(const compiler::PathBuildExec& op, const Row& row, RowSink& out);

  // Lets grouping and top-k sorting over a large scan run the scan's stage
  // on the worker pool (parallel_stage.hpp); for a statement's own read
  // run, whose graph nothing changes meanwhile.
  void allow_parallel_folds() noexcept { parallel_folds_ = true; }

  PipelineContext& context() noexcept { return ctx_; }
  const compiler::PhysicalPlan& plan() const noexcept { return plan_; }

 private:
  // Each operator's sinks live in a frame of their own (the functions marked
  // noinline), so that a level of a long chain costs a few small frames:
  // run() checks the stack and counts the level, run_op() dispatches.
  Step run_op(compiler::OpIndex index, const Row& start, RowSink& out);
  // run_op behind a ChainGuardSink (every kChainGuardSpacing levels).
  [[gnu::noinline]] Step run_guarded(compiler::OpIndex index, const Row& start, RowSink& out);
  [[gnu::noinline]] Step refuse_chain();
  // The read-only error of a write operator (or the refusal of a kind the
  // read executor does not run).
  [[gnu::noinline]] Step refuse_write(compiler::OpIndex index);
  // The rows of an optional input operator (the input of a scan or seek),
  // or `start` alone.
  Step run_input(const std::optional<compiler::OpIndex>& input, const Row& start, RowSink& sink);
  // `start` (a copy of it, or itself when lent) pushed into `out`.
  [[gnu::noinline]] Step push_start(const Row& start, RowSink& out);
  // The rows of `input` pushed through the sink make() returns.
  template <class Make>
  [[gnu::noinline]] Step through(const std::optional<compiler::OpIndex>& input, const Row& start,
                                 Make&& make);
  [[gnu::noinline]] Step run_filter(const compiler::FilterExec& op, const Row& start, RowSink& out);
  // A Filter's sink over its input; `expand`, when set, is the Expand below
  // whose target is live in every row.
  [[gnu::noinline]] Step run_filter_sink(const compiler::FilterExec& op,
                                         const compiler::ExpandExec* expand, const Row& start,
                                         RowSink& out);
  // A Filter over the key scan whose value it repeats, run as one.
  [[gnu::noinline]] Step run_filtered_scan(const compiler::FilterExec& op,
                                           const compiler::NodeByPropertyScanExec& scan,
                                           const Row& start, RowSink& out);
  // A single-hop Expand; the expansions of one chain share the set of the
  // relationships the chain holds (ChainRels).
  [[gnu::noinline]] Step run_expand(compiler::OpIndex index, const compiler::ExpandExec& op,
                                    const Row& start, RowSink& out);
  // A variable-length Expand (its walks leave out the relationships its
  // pattern expanded before it).
  [[gnu::noinline]] Step run_var_expand(const compiler::ExpandExec& op, const Row& start,
                                        RowSink& out);
  [[gnu::noinline]] Step run_optional_match(const compiler::OptionalMatchExec& op, const Row& start,
                                            RowSink& out);
  [[gnu::noinline]] Step run_path_build(const compiler::PathBuildExec& op, const Row& start,
                                        RowSink& out);
  [[gnu::noinline]] Step run_limit(compiler::OpIndex index, const compiler::LimitExec& op,
                                   const Row& start, RowSink& out);
  [[gnu::noinline]] Step run_aggregation(const compiler::HashAggregationExec& op, const Row& start,
                                         RowSink& out);
  [[gnu::noinline]] Step run_sort(const compiler::SortExec& op, const Row& start, RowSink& out);
  // Whether the Filter keeps every row the expansion below it yields: label
  // tests of the target that every node passes, on a graph that stays put.
  bool passes_every_target(const compiler::FilterExec& filter,
                           const compiler::ExpandExec& expand) const;
  // The same for each Filter of the chain from `from` down to `to` (the
  // expansion's index).
  bool filters_pass_every_target(compiler::OpIndex from, compiler::OpIndex to,
                                 const compiler::ExpandExec& expand) const;
  // The count of an expansion whose input is a key scan probing an index:
  // the probe's nodes are counted from directly, without rows. Nothing when
  // the plan or the value does not allow it; the general run answers then.
  std::optional<Step> count_key_expansions(const compiler::ExpandExec& expand, const Row& start,
                                           ExpandSink& counting);

  PipelineContext& ctx_;
  const compiler::PhysicalPlan& plan_;
  bool parallel_folds_ = false;
  // The levels of run() open on this runner.
  std::size_t depth_ = 0;
  // The start row of run_lent, until it is pushed.
  Row* lent_ = nullptr;
  // The chain sets handed to expansions about to be built, by their index.
  std::unordered_map<compiler::OpIndex, ChainRels*> chain_links_;
  // While run_shortest_part runs a pattern part: the operator the part
  // starts from, which yields the part's row instead of running (the
  // part's head is a scan or seek whose input it is).
  compiler::OpIndex part_start_ = ~compiler::OpIndex{0};
};

// The breadth-first road of shortestPath and allShortestPaths: when the
// path's input is a variable-length Expand of the path's one step (minimum
// 0 or 1) under Filters, that Expand and the Filters (outermost first); the
// Expand is null otherwise, and the shortest walks are then chosen per pair
// of end nodes among all walks of the part from one of its input rows (the
// breadth-first search chooses them per input row of the Expand, which
// comes to the same: the part's head yields each node once per row).
// Conditions on the path variable come as a plain PathBuild of the same
// path under the Filters that hold them, right below the shortest one. When a condition reads the walk (its
// relationships, or its path) the road searches every walk level by level
// and keeps the shortest that satisfy the conditions; otherwise the
// breadth-first search finds the shortest walks directly.
struct ShortestPathRoad {
  const compiler::ExpandExec* expand = nullptr;
  std::vector<const compiler::FilterExec*> filters;
  // The plain PathBuild of the path conditions and the Filters above it.
  const compiler::PathBuildExec* plain = nullptr;
  std::vector<const compiler::FilterExec*> path_filters;
  bool walks = false;
};
ShortestPathRoad shortest_path_direct_road(const compiler::PhysicalPlan& plan,
                                           const compiler::PathBuildExec& op);
// The operator whose rows the pattern part of a shortest PathBuild starts
// from, for each of which its shortest walks are chosen apart; nothing when
// the part starts from the run's start row (or from an Argument, which
// yields that row alone), so that the run's rows are the one row's.
std::optional<compiler::OpIndex> shortest_part_input(const compiler::PhysicalPlan& plan,
                                                     const compiler::PathBuildExec& op);
// The sinks of a road whose Expand is set, pushing into `down`: the
// expansion first, then the Filters and path builds up to the shortest
// PathBuild `op`.
std::unique_ptr<RowSink> make_shortest_road_sinks(PipelineContext& ctx,
                                                  const compiler::PathBuildExec& op,
                                                  const ShortestPathRoad& road, RowSink& down);

// The read-only error of the write operator at `index` (kinds 19 to 24).
ExecutorError read_only_error(const compiler::PhysicalOp& op, compiler::OpIndex index);

}  // namespace zelk::executor
