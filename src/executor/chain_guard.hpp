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
// So the chain is counted when the plan is built (compiler/plan/
// chain_depth.hpp) and a statement longer than kMaxChainedOperators is
// refused by every road before anything runs (chain_refusal). A chain within
// it runs where the stack has room for it (with_chain_room): on the calling
// thread when its stack holds chain_stack_room(depth), else on a helper
// thread with that much stack, which takes over the statement's per-thread
// state (deadline, profiling collector, statement clock) while the caller
// waits. A cursor tree that long is pulled the same way (ChainRoomSource),
// in batches on one helper held for the life of the cursor, so that
// draining a stream starts one thread, not one a row.
// When that helper cannot be started (no memory or address space for its
// stack), the statement is refused saying so before anything of it runs.
//
// Every recursion still asks chain_room_left() before it descends, with the
// floor the analyzer's guard uses (the parser's and analyzer's refusals and
// this one agree on how much stack is kept back). The rows' and pulls' own
// way back through the chain is guarded by a ChainGuardSink or a
// ChainGuardSource placed every kChainGuardSpacing operators, which checks
// the same floor once per row; the frames between two guards fit in the
// stack kept back. Past the floor (a caller that runs a plan on a stack of
// its own, not through the roads) the statement fails with
// chain_too_deep(plan): "query plan too deep: the calling thread's stack has
// no room for its N chained operators".
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <utility>
#include <vector>

#include "compiler/plan/chain_depth.hpp"
#include "compiler/plan/physical_op.hpp"
#include "executor/errors.hpp"
#include "executor/pull/source.hpp"
#include "executor/read/pipeline.hpp"
#include "util/stack_room.hpp"

namespace zelk::executor {

// A guard every this many operators of a chain (none on shallower plans).
inline constexpr std::size_t kChainGuardSpacing = 8;

// True while the calling thread's stack has room for one more operator.
bool chain_room_left() noexcept;

using compiler::plan_chain_depth;

// The refusal of a plan whose chain the calling thread's stack cannot hold.
ExecutorError chain_too_deep(const compiler::PhysicalPlan& plan);

// The refusal of a statement longer than kMaxChainedOperators, before it
// runs: "query plan too deep: N chained operators, and a statement may hold
// at most 10000 chained operators"; nothing for any other.
std::optional<ExecutorError> chain_refusal(const compiler::CompiledQuery& query);

// The stack a chain of `depth` operators takes on any road, with room for
// the frames above and below it.
std::size_t chain_stack_room(std::size_t depth) noexcept;

// Whether a chain of `depth` operators may need more stack than a thread
// running the engine's work has (util::kWorkRoom): a cursor tree that deep
// is pulled through a ChainRoomSource.
inline bool chain_wants_room(std::size_t depth) noexcept {
  return chain_stack_room(depth) > util::kWorkRoom;
}

// The statement's per-thread state that a run reads, taken on the calling
// thread and put in place on the helper that runs the statement for it.
class CarriedRunState {
 public:
  // Takes the calling thread's state.
  CarriedRunState();
  ~CarriedRunState();
  CarriedRunState(const CarriedRunState&) = delete;
  CarriedRunState& operator=(const CarriedRunState&) = delete;

  // Runs body() with the state in place on this (helper) thread, and puts
  // the helper's own back afterwards; a deadline seen passed there counts
  // as seen on the calling thread too.
  template <class F>
  auto run(F&& body) -> std::invoke_result_t<F> {
    const Installed installed(*this);
    return std::forward<F>(body)();
  }

 private:
  struct Saved;
  class Installed {
   public:
    explicit Installed(CarriedRunState& state);
    ~Installed();
    Installed(const Installed&) = delete;
    Installed& operator=(const Installed&) = delete;

   private:
    CarriedRunState& state_;
  };
  Saved* saved_;
};

// Runs body() where the stack holds a chain of `depth` operators: on the
// calling thread when it has chain_stack_room(depth) left, else on a helper
// thread with that much stack, carrying the statement's per-thread state.
// When no such helper can be started, nothing runs: util::HelperUnavailable
// (a std::bad_alloc) goes up to the statement's road, which reports it as
// the resource failure it is (database::run_memory_road).
template <class F>
auto with_chain_room(std::size_t depth, F&& body) -> std::invoke_result_t<F> {
  const std::size_t room = chain_stack_room(depth);
  if (util::stack_room() >= room) return std::forward<F>(body)();
  CarriedRunState state;
  return util::with_stack_room(room, [&] { return state.run(std::forward<F>(body)); });
}

// A cursor tree whose chain wants more stack than a pulling thread may
// have: its pulls run where the chain has room, as with_chain_room does,
// on one helper held for the cursor's life (taken at the first pull that needs it, given back when the cursor
// is dropped, on whatever thread), which holds nothing of the tree between
// pulls. A pull that goes to the helper pulls a batch of rows there, one
// row the first time, then twice as many each time up to kMaxBatch, handed
// out in order, then the end or failure that stopped the batch: the first
// row is computed alone, when it is asked for, and a long stream costs a
// hop to the helper per kMaxBatch rows, not per row. A signal that
// interrupts the puller's wait for a batch (Ctrl-C) ends the batch after
// the row being computed (util/signal_wait.hpp): the pull answers then, as
// a pull in place does after its row, and the next pulls hand out the rest
// of the batch before another hop. Each batch carries the puller's
// per-thread state anew. A thread with the room pulls in place, one row at
// a time.
class ChainRoomSource final : public RowSource {
 public:
  static constexpr std::size_t kMaxBatch = 64;

  ChainRoomSource(RowSourcePtr input, std::size_t depth) noexcept
      : input_(std::move(input)), depth_(depth) {}
  PullResult next_row(Row& out) override;

 private:
  // Pulls the next batch on the helper.
  void pull_batch(std::size_t room);

  util::HeldHelper helper_;
  RowSourcePtr input_;
  std::size_t depth_;
  // The batch: its rows, the next one to hand out, and what stopped it (the
  // end, a failure, or an exception thrown by the pull), if anything did.
  std::vector<Row> batch_;
  std::size_t at_ = 0;
  std::optional<PullResult> stopped_;
  std::exception_ptr thrown_;
  std::size_t next_batch_ = 1;
};

// `cursor` behind a ChainRoomSource when a chain of `depth` wants one.
BuildResult with_room_source(BuildResult cursor, std::size_t depth);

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
  bool restart() noexcept override { return input_->restart(); }

 private:
  RowSourcePtr input_;
  const compiler::PhysicalPlan& plan_;
};

}  // namespace zelk::executor
