#include "executor/chain_guard.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "analyzer/stack_guard.hpp"
#include "compiler/plan/op_inputs.hpp"

namespace zelk::executor {

bool chain_room_left() noexcept { return analyzer::stack_room_left(); }

std::size_t plan_chain_depth(const compiler::PhysicalPlan& plan) {
  // Inputs stand before the operators that read them, so one pass in index
  // order sees every input's depth first; an input that does not (a broken
  // plan) counts as one operator.
  std::vector<std::size_t> depth(plan.ops.size(), 1);
  std::size_t deepest = 0;
  for (std::size_t i = 0; i < plan.ops.size(); ++i) {
    compiler::for_each_input(plan.ops[i], [&](compiler::OpIndex input) {
      if (input < i) depth[i] = std::max(depth[i], depth[input] + 1);
    });
    deepest = std::max(deepest, depth[i]);
  }
  return deepest;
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
