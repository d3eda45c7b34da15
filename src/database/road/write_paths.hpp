// The choice between the two write paths (write_paths.cpp).
#pragma once

#include <string>
#include <vector>

#include "compiler/plan/physical_op.hpp"
#include "database/database.hpp"

namespace zelk::store {
class InMemoryGraph;
}  // namespace zelk::store

namespace zelk::database {

// Whether a writing statement may change the live version in place: a
// single-node CREATE over the one starting row (optionally returning its
// variables unchanged) whose labels no node constraint of `current` names,
// or a CREATE of one relationship per row between nodes found by key that
// settles every row first (on a graph without constraints). Such a
// statement cannot fail once it has changed anything. The caller adds
// the conditions that do not depend on the plan (no deadline).
bool runs_in_place(const compiler::CompiledQuery& compiled, const store::InMemoryGraph& current);

// Whether a writing statement returns no rows by its shape (no RETURN in
// its main plan, no UNION part): its result is known before it runs.
bool returns_no_rows(const compiler::CompiledQuery& compiled);

// For a statement that returns no rows by its shape: hands `hand_over`
// the empty result (no rows, `columns`) now, before the statement runs,
// when it takes such a result early. The hand-over still to be given the
// rows after the run (null when none is left to give), or its error.
Result<RowsHandOver*> hand_over_rowless_early(RowsHandOver* hand_over,
                                              std::vector<std::string> columns);

// The step before a write's commit that hands its rows to `hand_over`,
// with the result columns of `plan` when there are none (no columns
// without a plan).
BeforeCommit rows_before_commit(RowsHandOver& hand_over,
                                          const compiler::PhysicalPlan* plan);

}  // namespace zelk::database
