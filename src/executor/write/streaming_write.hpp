// Cursors over writing statements, for query streams: a writing statement
// opened as a RowSource whose writes go into a graph the caller holds
// exclusively (a transaction's staged copy under the writer lock) for as
// long as the cursor lives.
//
//   open_mutable_plan_cursor(graph, plan, params)
//       one plan. Two roads:
//       - streaming: the root is CREATE, MERGE, SET or REMOVE over an input
//         that the write executor itself pulls row by row (UNWIND,
//         projections, filters, SKIP/LIMIT over the starting row). The
//         cursor yields no rows; on its first pull it pulls the input one
//         row at a time and applies the root to each row before the next
//         is produced, then checks the deferred existence constraints of
//         everything it wrote, and answers the end.
//       - at once: any other plan runs whole inside the opening with the
//         write executor (rows hydrated, deferred existence checks made);
//         the cursor hands out its rows. An error fails the opening.
//   open_mutable_union_cursor(graph, query, params)
//       a statement with UNION parts: each part is opened as above only
//       once the previous part's rows have all been pulled, so a later
//       part's writes follow every row of the earlier ones; rows are
//       de-duplicated across parts when one part is not UNION ALL.
//
// Either road writes exactly what execute_write_statement writes for the
// same statement on the same graph, and fails where it fails: the
// streaming road is taken only where the write executor pulls its input
// row by row too (so a later row's input sees an earlier row's writes in
// both), DELETE always runs at once (it validates the whole target set
// before deleting anything, so `DELETE a, r` and a node named by several
// rows behave as in execute), and the existence checks are made once for
// the whole statement, as execute makes them.
//
// After an error the cursor is not pulled again; the graph keeps the writes
// made so far, and the caller rolls them back (drops its staged copy). No
// deadline is installed by these cursors; a statement runs under the
// calling thread's deadline, if any. The graph and the plan (query) must
// outlive the cursor; the parameters are owned by it.
#pragma once

#include "compiler/plan/physical_op.hpp"
#include "executor/eval/eval.hpp"
#include "executor/pull/source.hpp"

namespace zelk::store {
class InMemoryGraph;
}  // namespace zelk::store

namespace zelk::executor {

BuildResult open_mutable_plan_cursor(store::InMemoryGraph& graph,
                                     const compiler::PhysicalPlan& plan, ParamMap params);

// The cursor of a whole writing statement: the plan cursor above without
// UNION parts, else the union cursor. Only a plan run at once can fail the
// opening (a UNION statement fails on its first pull instead).
BuildResult open_mutable_union_cursor(store::InMemoryGraph& graph,
                                      const compiler::CompiledQuery& query, ParamMap params);

// Whether open_mutable_plan_cursor takes the streaming road for the plan.
bool plan_streams_writes(const compiler::PhysicalPlan& plan);

}  // namespace zelk::executor
