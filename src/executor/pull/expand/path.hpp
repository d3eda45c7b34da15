// The cursors of PathBuild: named paths, shortestPath and allShortestPaths.
//
// PathBuildSource binds, per row, the path of the pattern's node and
// relationship variables under the path variable (the read executor's
// build_path_value: one node more than relationships, the nodes of a
// variable-length step completed from its relationships; Null when a
// pattern variable holds Null).
//
// Shortest paths are the shortest walks for each pair of end nodes (the
// first of them for shortestPath, every one of that least length for
// allShortestPaths), exactly as the read executor finds them:
//   make_direct_shortest_source  when the path's input is a variable-length
//       Expand of its one step under Filters, and the path's conditions
//       (shortest_path_direct_road): per input row of that Expand, a
//       breadth-first search that stops at the least length, through the
//       Filters, with the path bound (under conditions on the walk, the
//       walks level by level, the shortest that satisfy them passing); the
//       rows of one input row come together;
//   ShortestPathSource  otherwise: every walk of the input, then, once the
//       input has ended, the shortest per pair of end nodes, pairs in the
//       order they first appeared;
//   PartShortestSource  for the latter when the path's pattern part starts
//       from the rows of an operator (shortest_part_input): per row of
//       that operator, the part's cursors built from that row alone and
//       the shortest chosen among its walks, so that every row has its
//       own shortest paths, as on the breadth-first road.
#pragma once

#include <memory>

#include "compiler/plan/physical_op.hpp"
#include "executor/pull/cursor_support.hpp"
#include "executor/read/plan_runner.hpp"

namespace zelk::executor {

class PairShortestSink;
class PathBuildSink;

class PathBuildSource final : public RowSource {
 public:
  PathBuildSource(RowSourcePtr input, const store::InMemoryGraph& graph,
                  const compiler::PathBuildExec& op) noexcept
      : input_(std::move(input)), graph_(graph), op_(op) {}
  PullResult next_row(Row& out) override;

 private:
  RowSourcePtr input_;
  const store::InMemoryGraph& graph_;
  const compiler::PathBuildExec& op_;
};

// `input` is the cursor of road.expand's input.
RowSourcePtr make_direct_shortest_source(RowSourcePtr input, const store::InMemoryGraph& graph,
                                         SharedParams params, const compiler::PathBuildExec& op,
                                         const ShortestPathRoad& road);

class ShortestPathSource final : public RowSource {
 public:
  // `input` is the cursor of the PathBuild's input.
  ShortestPathSource(RowSourcePtr input, const store::InMemoryGraph& graph, SharedParams params,
                     const compiler::PathBuildExec& op);
  ~ShortestPathSource() override;
  PullResult next_row(Row& out) override;

 private:
  RowSourcePtr input_;
  SinkEnv env_;
  std::unique_ptr<PairShortestSink> pairs_;
  std::unique_ptr<PathBuildSink> build_;
  bool collected_ = false;
  RowBuffer result_;
};

class PartShortestSource final : public RowSource {
 public:
  // `input` is the cursor of the part's input operator.
  PartShortestSource(RowSourcePtr input, const store::InMemoryGraph& graph, SharedParams params,
                     const compiler::PhysicalPlan& plan, const compiler::PathBuildExec& op);
  PullResult next_row(Row& out) override;

 private:
  RowSourcePtr input_;
  const store::InMemoryGraph& graph_;
  SharedParams params_;
  const compiler::PhysicalPlan& plan_;
  const compiler::PathBuildExec& op_;
  // Whether the store stays put while the cursor lives (the flag the
  // cursor was built under, for the cursors it builds per row).
  bool stable_;
  // The shortest paths of the current input row.
  RowSourcePtr part_;
  Row row_;
};

}  // namespace zelk::executor
