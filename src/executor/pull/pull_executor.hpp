// The entries of the pull pipeline: open a compiled reading statement as one
// cursor tree, and pull its rows.
//
//   PullExecutor(graph, params).open_compiled(query)
//       empties the thread's evaluation error slot, then builds the tree;
//   compiled_to_streaming(query, graph, params)
//       the same for callers that keep the cursor (query streams,
//       transactions); it leaves the error slot alone;
//   execute_compiled_pull(graph, params, query, deadline)
//       the whole statement: installs the deadline for the run (as the read
//       executor does), opens, drains; the rows equal those of
//       execute_compiled (executor/read/executor.hpp), in the same order.
//
// The tree of each query part is its root operator's cursor, wrapped for
// profiling and the deadline (see builder.hpp) and by a HydratingSource on
// top; the parts
// of a UNION are joined by a UnionSource (de-duplicating unless every part
// is UNION ALL). Trees are built with the store-is-stable flag set: the
// graph version must not change while the tree lives (a reading statement's
// version never does). A failed build drops what was built and answers the
// error: a bad SKIP or LIMIT, or a write operator's read-only error ("this
// query modifies the graph, but it was executed in read-only mode (CREATE at
// plan node 3)"); a write statement never runs through these entries.
//
// Profiling: install a collector (executor/profile.hpp) on the thread
// before opening; every operator's cursor then counts its rows and calls.
//
// A tree is lazy at every length: a pull costs the work of the rows it
// needs, and each level of a chain moves the row it yields rather than
// copying it (nested plans run in the outer row: source.hpp), so a chain of
// n operators costs O(n) per row.
//
// Pulling: RowSource::next_row (source.hpp), or drain() for all rows. A
// passed deadline ends a pull with QueryTimeout; an evaluation error with
// RuntimeError. The graph, the compiled query and the deadline state are
// the caller's; the tree holds its own count of the parameters. A statement
// whose chain is longer than a statement may hold is refused before it is
// built (executor/chain_guard.hpp), and a long chain is built and pulled
// where the stack has room for it.
#pragma once

#include <expected>
#include <optional>
#include <vector>

#include "executor/eval/deadline.hpp"
#include "executor/eval/eval.hpp"
#include "executor/pull/source.hpp"

namespace zelk::store {
class InMemoryGraph;
}  // namespace zelk::store

namespace zelk::compiler {
struct CompiledQuery;
}  // namespace zelk::compiler

namespace zelk::executor {

class PullExecutor {
 public:
  PullExecutor(const store::InMemoryGraph& graph, ParamMap params) noexcept
      : graph_(graph), params_(std::move(params)) {}
  // Consumes the executor's parameters.
  BuildResult open_compiled(const compiler::CompiledQuery& query);

 private:
  const store::InMemoryGraph& graph_;
  ParamMap params_;
};

BuildResult compiled_to_streaming(const compiler::CompiledQuery& query,
                                  const store::InMemoryGraph& graph, ParamMap params);

std::expected<std::vector<Row>, ExecutorError> execute_compiled_pull(
    const store::InMemoryGraph& graph, const ParamMap& params,
    const compiler::CompiledQuery& query, std::optional<Deadline> deadline = std::nullopt);

}  // namespace zelk::executor
