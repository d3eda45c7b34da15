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
//       order they first appeared.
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

}  // namespace zelk::executor
