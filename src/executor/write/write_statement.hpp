// The statement road of a writing statement, on a graph the caller holds
// exclusively (the live version under its write lock, a private copy to be
// published, or a transaction's staged graph).
//
//   execute_write_statement(graph, query, params, deadline)
//     1. builds a MutableExecutor with existence checks deferred when
//        statement_defers_existence(query) says so;
//     2. installs the deadline on the thread (an absent one leaves the
//        thread's current deadline in force) and fails with QueryTimeout
//        before anything runs when it has passed;
//     3. runs the main plan (rows hydrated; no
//        rows when its root writes), then each UNION part in order, checking
//        the deadline before each, rows appended; when a UNION part is not
//        ALL the rows are de-duplicated;
//     4. checks, once all parts have run (check_statement_end), the
//        uniqueness of the entities the writes made or changed and then the
//        existence constraints of the touched entities, each in the order
//        they were written; the first failure is a ConstraintViolation;
//     5. restores the thread's deadline state on every outcome.
//   A failure may leave changes in `graph`: the caller discards the copy,
//   rolls back, or deals with the live graph. Nothing else is changed.
//   The parameters are borrowed, never copied: they stay the caller's, who
//   frees them where it chooses (after its writer lock, for the database).
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "compiler/plan/physical_op.hpp"
#include "executor/write/mutable_executor.hpp"

namespace zelk::executor {

WriteValue<std::vector<Row>> execute_write_statement(store::InMemoryGraph& graph,
                                                     const compiler::CompiledQuery& query,
                                                     const ParamMap& params,
                                                     std::optional<Deadline> deadline = std::nullopt);

// Whether the existence checks of the plan's writes wait for the end of the
// statement: the operator array holds a Merge, Set, Remove or Foreach, two
// or more Create operators, or a Delete together with exactly one Create.
// (A single CREATE and nothing else checks each entity as it is created.)
bool plan_defers_existence(const compiler::PhysicalPlan& plan);
// The same for a statement: any of its plans (main or UNION part) defers.
bool statement_defers_existence(const compiler::CompiledQuery& query);

// Whether CREATE settles all its input rows before it creates anything (one
// node pattern without variable, labels and a map of row reads, over UNWIND
// of an Argument, on a graph without constraints), so that it fails before
// any change or not at all: the in-place write path may then run it.
bool creates_settled_rows(const compiler::PhysicalPlan& plan, const compiler::CreateExec& op,
                          const store::InMemoryGraph& graph);

// Whether CREATE makes one relationship between two nodes its input binds
// by key (create_streams_over_node_reads) and settles every input row
// before it makes the first one: no path variable, a property map that
// reads only row values, on a graph without constraints.
// Every error a row can raise is then found before any change, so the
// operator fails before it changes anything or not at all, and the in-place
// write path may run it.
bool creates_settled_relationships(const compiler::PhysicalPlan& plan, const compiler::CreateExec& op,
                                   const store::InMemoryGraph& graph);

// Whether the plan ends without RETURN, and so yields no rows and has no
// columns: its root is a write operator, or a CALL subquery that returns
// nothing.
bool plan_yields_no_rows(const compiler::PhysicalPlan& plan);

// The statement-end checks: each entity in order, a relationship against
// the existence constraints of its type, a node against those of its
// labels; the first failure is a ConstraintViolation carrying the check's
// message. Entities that no longer exist pass.
WriteResult check_touched_existence(const store::InMemoryGraph& graph,
                                    std::span<const TouchedEntity> touched);

// The statement-end uniqueness checks: each entity in the order it was
// written, against the uniqueness and key constraints of its labels or
// type, on the graph as the statement left it; the first failure is a
// ConstraintViolation carrying the check's message. Entities that no longer
// exist pass. (An entity written several times is checked at each of its
// places, all with the same answer: the first one decides.)
WriteResult check_touched_uniqueness(const store::InMemoryGraph& graph,
                                     std::span<const TouchedEntity> touched);

// Everything a writing statement leaves to its end, taken out of the
// executor: check_touched_uniqueness, then check_touched_existence.
WriteResult check_statement_end(MutableExecutor& executor);

}  // namespace zelk::executor
