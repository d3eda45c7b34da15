/*
 * Gives rows their path values, either one at a time or by searching for shortest paths. The plain
 * cursor adds a path to each row it passes on, while the direct search runs as a sink fed row by
 * row. The other two differ in when they read input: one drains it before yielding anything, the
 * other opens a nested cursor tree for each input row.
 */
#include "executor/pull/expand/path.hpp"

#include "executor/pull/builder.hpp"
#include "executor/read/row_ops.hpp"
#include "executor/read/match/var_expand.hpp"

namespace zelk::executor {

using namespace compiler;

PullResult PathBuildSource::next_row(Row& out) {
  PullResult r = input_->next_row(out);
  if (!r || !*r) return r;
  out.insert(op_.output, build_path_value(out, op_.node_vars, op_.rel_vars, graph_));
  return true;
}

RowSourcePtr make_direct_shortest_source(RowSourcePtr input, const store::InMemoryGraph& graph,
                                         SharedParams params, const PathBuildExec& op,
                                         const ShortestPathRoad& road) {
  // The operator is captured by reference and so must outlive the cursor; the function itself is
  // called within the constructor and need not last.
  auto make = [&op, road](PipelineContext& ctx, RowSink& down) -> std::unique_ptr<RowSink> {
    return make_shortest_road_sinks(ctx, op, road, down);
  };
  return std::make_unique<PerRowSinkSource>(std::move(input), graph, std::move(params), make);
}

ShortestPathSource::ShortestPathSource(RowSourcePtr input, const store::InMemoryGraph& graph,
                                       SharedParams params, const PathBuildExec& op)
    : input_(std::move(input)),
      env_(graph, std::move(params)),
      pairs_(std::make_unique<PairShortestSink>(op.output, *op.shortest_path_all)),
      build_(std::make_unique<PathBuildSink>(env_.ctx, op, *pairs_)) {}

ShortestPathSource::~ShortestPathSource() = default;

PullResult ShortestPathSource::next_row(Row& out) {
  if (!collected_) {
    Row row;
    for (;;) {
      PullResult r = input_->next_row(row);
      if (!r) return r;
      if (!*r) break;
      if (build_->push(row) == Step::Stop) return std::unexpected(env_.take_error());
    }
    collected_ = true;
    input_.reset();
    if (pairs_->finish(result_) == Step::Stop) return std::unexpected(env_.take_error());
    // build_ goes first because it pushes into *pairs_.
    build_.reset();
    pairs_.reset();
  }
  return result_.pop(out);
}

PartShortestSource::PartShortestSource(RowSourcePtr input, const store::InMemoryGraph& graph,
                                       SharedParams params, const PhysicalPlan& plan,
                                       const PathBuildExec& op)
    : input_(std::move(input)),
      graph_(graph),
      params_(std::move(params)),
      plan_(plan),
      op_(op),
      stable_(store_is_stable()) {}

PullResult PartShortestSource::next_row(Row& out) {
  for (;;) {
    if (part_) {
      PullResult r = part_->next_row(out);
      if (!r || *r) return r;
      // A part that ends, even without a row, leads on to the next input row, not to the end of
      // the stream.
      part_.reset();
    }
    PullResult r = input_->next_row(row_);
    if (!r || !*r) return r;
    const StoreStableScope stable(stable_);
    auto part = build_shortest_part(plan_, op_, graph_, params_, std::move(row_));
    if (!part) return std::unexpected(std::move(part.error()));
    part_ = std::move(*part);
  }
}

}  // namespace zelk::executor
