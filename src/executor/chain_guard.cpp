#include "executor/chain_guard.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "analyzer/stack_guard.hpp"
#include "executor/eval/builtins/temporal/statement_clock.hpp"
#include "executor/eval/deadline.hpp"
#include "executor/eval/eval_errors.hpp"
#include "executor/profile.hpp"
#include "executor/pull/builder.hpp"
#include "util/signal_wait.hpp"

namespace zelk::executor {

bool chain_room_left() noexcept { return analyzer::stack_room_left(); }

std::optional<ExecutorError> chain_refusal(const compiler::CompiledQuery& query) {
  if (query.chain_depth <= compiler::kMaxChainedOperators) return std::nullopt;
  return ExecutorError::runtime_error(
      "query plan too deep: " + std::to_string(query.chain_depth) +
      " chained operators, and a statement may hold at most " +
      std::to_string(compiler::kMaxChainedOperators) + " chained operators");
}

namespace {

// The most stack one operator of a chain takes on any road (its frames
// while it is built, runs, pulls or pushes its rows), with a margin, and
// the stack kept for the frames around the chain and below its floor.
constexpr std::size_t kOperatorRoom = 16 * 1024;
constexpr std::size_t kChainBaseRoom = std::size_t{1} << 20;

}  // namespace

std::size_t chain_stack_room(std::size_t depth) noexcept {
  const std::size_t counted = std::min(depth, compiler::kMaxChainedOperators);
  return kChainBaseRoom + counted * kOperatorRoom;
}

struct CarriedRunState::Saved {
  // The calling thread's state.
  std::optional<Deadline> deadline = active_deadline();
  bool tripped = eval_tripped();
  SharedCollector collector = current_collector();
  builtins::temporal::WallClockReading clock = builtins::temporal::statement_clock();
  bool stable = store_is_stable();
  // The helper's own, while the calling thread's is in place.
  std::optional<Deadline> helper_deadline;
  bool helper_tripped = false;
  std::optional<builtins::temporal::StatementClockScope> helper_clock;
  std::optional<CollectorGuard> helper_collector;
  std::optional<StoreStableScope> helper_stable;
  // Whether the run saw the deadline passed.
  bool tripped_there = false;
};

CarriedRunState::CarriedRunState() : saved_(new Saved()) {}

CarriedRunState::~CarriedRunState() {
  if (saved_->tripped_there) set_eval_tripped();
  delete saved_;
}

CarriedRunState::Installed::Installed(CarriedRunState& state) : state_(state) {
  Saved& s = *state.saved_;
  s.helper_deadline = active_deadline();
  s.helper_tripped = eval_tripped();
  set_active_deadline(s.deadline);
  if (s.tripped) {
    set_eval_tripped();
  } else {
    clear_eval_tripped();
  }
  if (s.collector) s.helper_collector.emplace(s.collector);
  s.helper_clock.emplace(s.clock);
  s.helper_stable.emplace(s.stable);
}

CarriedRunState::Installed::~Installed() {
  Saved& s = *state_.saved_;
  s.tripped_there = eval_tripped();
  s.helper_stable.reset();
  s.helper_clock.reset();
  s.helper_collector.reset();
  set_active_deadline(s.helper_deadline);
  if (s.helper_tripped) {
    set_eval_tripped();
  } else {
    clear_eval_tripped();
  }
  clear_eval_error();
}

PullResult ChainRoomSource::next_row(Row& out) {
  if (at_ == batch_.size() && !stopped_ && !thrown_) {
    const std::size_t room = chain_stack_room(depth_);
    if (util::stack_room() >= room) return input_->next_row(out);
    pull_batch(room);
  }
  if (at_ < batch_.size()) {
    out = std::move(batch_[at_++]);
    return true;
  }
  if (thrown_) std::rethrow_exception(std::exchange(thrown_, nullptr));
  // The end or the failure, once: a caller stops pulling after either.
  PullResult last = std::move(*stopped_);
  stopped_.reset();
  return last;
}

void ChainRoomSource::pull_batch(std::size_t room) {
  batch_.clear();
  at_ = 0;
  const std::size_t wanted = next_batch_;
  next_batch_ = std::min(next_batch_ * 2, kMaxBatch);
  CarriedRunState state;
  helper_.with_stack_room(room, [&] {
    state.run([&] {
      // A signal that interrupts the puller's wait ends the batch after
      // the row being computed: the puller is back after it, as it is
      // after a row it pulls itself.
      const util::StopFlag& stop = util::watched_stop();
      try {
        // Each row is pulled into its place in the batch, which has room
        // for them all: nothing in the loop but the pull throws.
        batch_.reserve(wanted);
        while (batch_.size() < wanted) {
          Row& row = batch_.emplace_back();
          PullResult got = input_->next_row(row);
          if (!got || !*got) {
            batch_.pop_back();
            stopped_ = std::move(got);
            return;
          }
          if (stop.raised()) return;
        }
      } catch (...) {
        // Thrown by a pull (the row it began is dropped), after the rows
        // before it, as a row-by-row pull would.
        if (!batch_.empty()) batch_.pop_back();
        thrown_ = std::current_exception();
      }
    });
  });
}

BuildResult with_room_source(BuildResult cursor, std::size_t depth) {
  if (!cursor || !chain_wants_room(depth)) return cursor;
  return std::make_unique<ChainRoomSource>(std::move(*cursor), depth);
}

ExecutorError chain_too_deep(const compiler::PhysicalPlan& plan) {
  return ExecutorError::runtime_error(
      "query plan too deep: the calling thread's stack has no room for its " +
      std::to_string(plan_chain_depth(plan)) + " chained operators");
}

Step ChainGuardSink::refuse() { return ctx_.fail(chain_too_deep(plan_)); }

Step ChainGuardSink::push(Row& row) {
  if (!chain_room_left()) return refuse();
  return down_.push(row);
}

Step ChainGuardSink::push_node(std::uint64_t id) {
  if (!chain_room_left()) return refuse();
  return down_nodes_->push_node(id);
}

NodeInput* ChainGuardSink::node_input(VarId var) {
  down_nodes_ = down_.node_input(var);
  return down_nodes_ != nullptr ? this : nullptr;
}

namespace {
// The inputs waiting to be released by the outermost guard being destroyed
// on this thread; null while no guard is.
thread_local std::vector<RowSourcePtr>* pending_release = nullptr;
}  // namespace

ChainGuardSource::~ChainGuardSource() {
  if (pending_release != nullptr) {
    pending_release->push_back(std::move(input_));
    return;
  }
  std::vector<RowSourcePtr> pending;
  pending_release = &pending;
  RowSourcePtr next = std::move(input_);
  while (next) {
    next.reset();
    if (pending.empty()) break;
    next = std::move(pending.back());
    pending.pop_back();
  }
  pending_release = nullptr;
}

PullResult ChainGuardSource::next_row(Row& out) {
  if (!chain_room_left()) return std::unexpected(chain_too_deep(plan_));
  return input_->next_row(out);
}

}  // namespace zelk::executor
