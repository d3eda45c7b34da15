/*
 * Opens a compiled statement as one cursor tree and, in execute_compiled_pull, drains it. Each
 * entry goes through open_query_with_room, which refuses an overlong chain and then runs
 * open_query where the stack has room. open_query builds the parts and joins them when there is a
 * UNION, and naming_errors wraps the outcome, so build and pull errors alike name their variables.
 */
#include "executor/pull/pull_executor.hpp"

#include "executor/chain_guard.hpp"
#include "executor/eval/eval_errors.hpp"
#include "executor/read/row_ops.hpp"
#include "executor/pull/builder.hpp"
#include "executor/pull/deadline_source.hpp"
#include "executor/pull/naming_source.hpp"
#include "executor/pull/rows/hydration.hpp"
#include "executor/pull/rows/union.hpp"
#include "executor/read/executor.hpp"

namespace zelk::executor {

using namespace compiler;

namespace {

BuildResult open_part(const PhysicalPlan& plan, const store::InMemoryGraph& graph,
                      const SharedParams& params) {
  auto root = build_streaming_dispatch(plan, plan.root, graph, params, std::nullopt);
  if (!root) return root;
  return std::make_unique<HydratingSource>(std::move(*root), graph);
}

BuildResult open_query(const CompiledQuery& query, const store::InMemoryGraph& graph,
                       ParamMap params) {
  const SharedParams shared = std::make_shared<const ParamMap>(std::move(params));
  // Set before the first part is built, because LentPlan reads the flag in its constructor to
  // decide whether ended cursors are kept for a restart.
  const StoreStableScope stable(true);
  // Done ahead of the parts, so a refused count fails the open before a cursor exists.
  if (auto ok = check_statement_counts(query, EvalContext{graph, *shared}); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  auto main = open_part(query.plan, graph, shared);
  if (!main || query.union_parts.empty()) return main;
  std::vector<RowSourcePtr> parts;
  parts.reserve(query.union_parts.size() + 1);
  parts.push_back(std::move(*main));
  bool distinct = false;
  for (const UnionPlan& part : query.union_parts) {
    auto cursor = open_part(part.plan, graph, shared);
    if (!cursor) return cursor;
    parts.push_back(std::move(*cursor));
    // One part without ALL makes the whole union distinct: parts with all set to true, false, true
    // leave distinct true.
    distinct = distinct || !part.all;
  }
  return std::make_unique<UnionSource>(std::move(parts), distinct);
}

// open_query where the stack holds the query's chain, behind a
// ChainRoomSource when pulling it may want more stack than the puller has;
// a chain longer than a statement may hold is refused before it is built.
BuildResult open_query_with_room(const CompiledQuery& query, const store::InMemoryGraph& graph,
                                 ParamMap params) {
  if (auto refused = chain_refusal(query)) return std::unexpected(std::move(*refused));
  // The lambda moves params out, so it can serve one call only; a second would open the query with
  // moved-from parameters.
  return with_room_source(
      with_chain_room(query.chain_depth, [&] { return open_query(query, graph, std::move(params)); }),
      query.chain_depth);
}

}  // namespace

BuildResult PullExecutor::open_compiled(const CompiledQuery& query) {
  // Comes before the build, which may itself evaluate expressions, so that an error left on this
  // thread by earlier work is not taken for this statement's.
  clear_eval_error();
  return naming_errors(open_query_with_room(query, graph_, std::move(params_)), query);
}

BuildResult compiled_to_streaming(const CompiledQuery& query, const store::InMemoryGraph& graph,
                                  ParamMap params) {
  return naming_errors(open_query_with_room(query, graph, std::move(params)), query);
}

std::expected<std::vector<Row>, ExecutorError> execute_compiled_pull(
    const store::InMemoryGraph& graph, const ParamMap& params, const CompiledQuery& query,
    std::optional<Deadline> deadline) {
  // Declared before the executor and the cursor, so it is still in force while drain pulls and is
  // destroyed after them.
  const RunDeadlineScope scope(deadline);
  // A deadline that has already passed ends the run before anything is built; without a deadline,
  // eval_tripped is not asked.
  if (deadline && (eval_tripped() || MonotonicClock::now() >= *deadline)) {
    return std::unexpected(ExecutorError::query_timeout());
  }
  PullExecutor executor(graph, params);
  auto cursor = executor.open_compiled(query);
  if (!cursor) return std::unexpected(std::move(cursor.error()));
  return drain(**cursor);
}

}  // namespace zelk::executor
