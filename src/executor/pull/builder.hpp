// The cursor builder: turns the operators of a physical plan into a tree of
// cursors (RowSource), one per operator, each built after its inputs.
//
//   build_streaming_inner     the cursor of the operator at `index`;
//   build_streaming_dispatch  the same, wrapped for profiling (when a
//                             collector is installed on the thread) and then
//                             for the deadline (when one is installed);
//                             every cursor that stands for a plan operator is
//                             wrapped exactly once this way;
//   open_input                the input of a scan or seek: its input
//                             operator's cursor, or without one a leaf that
//                             yields the outer row (when given) or one empty
//                             row; such leaves are not wrapped.
//
// `outer` is the row a nested plan starts from (the current row of an
// OPTIONAL MATCH or a CALL); the leaf of the subtree yields it instead of
// an empty row. A build reads the thread's deadline, profiling collector and
// store-is-stable flag once; only the tripped flag is read per pull.
// Building evaluates SKIP, LIMIT and the sort bound, and asks the store for
// the count answer of an aggregation; a bad SKIP or LIMIT, or a write
// operator (refused with its read-only error, naming its operator index),
// fails the build. The graph and the plan must outlive the tree.
//
// Store-is-stable: true only while a reading tree is built over a graph
// version nobody changes during the tree's life (the openings of
// pull_executor.hpp set it); scans built under it read the store lazily, in
// batches of 1024 ids, instead of taking every candidate id first.
#pragma once

#include <expected>
#include <optional>

#include "compiler/plan/physical_op.hpp"
#include "executor/pull/cursor_support.hpp"
#include "executor/pull/source.hpp"

namespace zelk::store {
class InMemoryGraph;
}  // namespace zelk::store

namespace zelk::executor {

BuildResult build_streaming_inner(const compiler::PhysicalPlan& plan, compiler::OpIndex index,
                                  const store::InMemoryGraph& graph, SharedParams params,
                                  std::optional<Row> outer);
BuildResult build_streaming_dispatch(const compiler::PhysicalPlan& plan, compiler::OpIndex index,
                                     const store::InMemoryGraph& graph, SharedParams params,
                                     std::optional<Row> outer);
BuildResult open_input(const compiler::PhysicalPlan& plan, std::optional<compiler::OpIndex> input,
                       const store::InMemoryGraph& graph, SharedParams params,
                       std::optional<Row> outer);
// build_streaming_dispatch of a nested plan run in place in a lent row (see
// source.hpp): its leaf yields `row` itself, and its cursors up to its
// first projection work in that row; the tree must be pulled into `row`
// (or, with a projection, the projection pulls its input into it). For the
// nested plans of lent_bindings and lent_projected_body
// (optional_call.hpp). `row` must outlive the tree.
BuildResult build_lent(const compiler::PhysicalPlan& plan, compiler::OpIndex index,
                       const store::InMemoryGraph& graph, SharedParams params, Row& row);

// The cursor of the shortest paths of `op`, a shortest PathBuild whose
// pattern part starts from the rows of an operator (shortest_part_input,
// plan_runner.hpp), for one row of that operator: the part's cursors start
// from `row` alone, and the operator is not built.
BuildResult build_shortest_part(const compiler::PhysicalPlan& plan,
                                const compiler::PathBuildExec& op,
                                const store::InMemoryGraph& graph, SharedParams params, Row row);

// The thread's store-is-stable flag (store_is_stable) is declared with the
// cursors' environments (cursor_support.hpp).

// Sets the flag for the life of the scope and restores the previous value.
class StoreStableScope {
 public:
  explicit StoreStableScope(bool stable) noexcept;
  ~StoreStableScope();
  StoreStableScope(const StoreStableScope&) = delete;
  StoreStableScope& operator=(const StoreStableScope&) = delete;

 private:
  bool saved_;
};

}  // namespace zelk::executor
