// The stack guard of operator chains.
//
// The executors run a plan one native frame (or a few) per operator: the
// push pipeline's run() recurses from the root to the leaves and rows then
// climb back through one sink per operator; the cursor builder recurses the
// same way and each pull descends through one cursor per operator; the
// write executor runs each operator's input before the operator. A
// statement of a few thousand clauses (an UNWIND pipeline, one SET per
// field, a long hop pattern) nests nothing, yet chains as many operators,
// so the depth of these recursions follows the statement's length.
//
// Every such recursion asks chain_room_left() before it descends, with the
// floor the analyzer's guard uses (the parser's and analyzer's refusals and
// this one agree on how much stack is kept back). The rows' and pulls' own
// way back through the chain is guarded by a ChainGuardSink or a
// ChainGuardSource placed every kChainGuardSpacing operators, which checks
// the same floor once per row; the frames between two guards fit in the
// stack kept back. Past the floor the statement fails with
// chain_too_deep(plan): "query plan too deep: the calling thread's stack has
// no room for its N chained operators".
#pragma once

#include <cstddef>
#include <cstdint>

#include "compiler/plan/physical_op.hpp"
#include "executor/errors.hpp"
#include "executor/pull/source.hpp"
#include "executor/read/pipeline.hpp"

namespace zelk::executor {

// A guard every this many operators of a chain (none on shallower plans).
inline constexpr std::size_t kChainGuardSpacing = 8;

// True while the calling thread's stack has room for one more operator.
bool chain_room_left() noexcept;

// The longest chain of operators in the plan: an operator counts one more
// than the longest of its input and inner plan.
std::size_t plan_chain_depth(const compiler::PhysicalPlan& plan);

// The refusal of a plan whose chain the calling thread's stack cannot hold.
ExecutorError chain_too_deep(const compiler::PhysicalPlan& plan);

// Counts the levels of one recursion for as long as it lives.
class ChainLevel {
 public:
  explicit ChainLevel(std::size_t& depth) noexcept : depth_(depth) { ++depth_; }
  ~ChainLevel() { --depth_; }
  ChainLevel(const ChainLevel&) = delete;
  ChainLevel& operator=(const ChainLevel&) = delete;

 private:
  std::size_t& depth_;
};

// Whether an operator at `depth` of a chain gets a guard on its rows' way.
inline bool chain_guard_due(std::size_t depth) noexcept {
  return depth != 0 && depth % kChainGuardSpacing == 0;
}

// Passes every row (and every node id) on to `down` while the stack has
// room, and stops the run with chain_too_deep otherwise.
class ChainGuardSink final : public RowSink, public NodeInput {
 public:
  ChainGuardSink(PipelineContext& ctx, const compiler::PhysicalPlan& plan, RowSink& down) noexcept
      : ctx_(ctx), plan_(plan), down_(down) {}
  Step push(Row& row) override;
  Step push_node(std::uint64_t id) override;
  void expect_rows(std::size_t n) override { down_.expect_rows(n); }
  NodeInput* node_input(VarId var) override;

 private:
  Step refuse();

  PipelineContext& ctx_;
  const compiler::PhysicalPlan& plan_;
  RowSink& down_;
  NodeInput* down_nodes_ = nullptr;
};

// Pulls from `input` while the stack has room, and fails with
// chain_too_deep otherwise. The plan must outlive the cursor.
class ChainGuardSource final : public RowSource {
 public:
  ChainGuardSource(RowSourcePtr input, const compiler::PhysicalPlan& plan) noexcept
      : input_(std::move(input)), plan_(plan) {}
  // Releases the chain below without recursing through it: a guard met
  // while an outer guard is releasing hands its input to that guard's loop,
  // so a chain of any length is torn down in frames of kChainGuardSpacing
  // operators, on whatever thread drops the cursor.
  ~ChainGuardSource() override;
  ChainGuardSource(const ChainGuardSource&) = delete;
  ChainGuardSource& operator=(const ChainGuardSource&) = delete;
  PullResult next_row(Row& out) override;

 private:
  RowSourcePtr input_;
  const compiler::PhysicalPlan& plan_;
};

}  // namespace zelk::executor
