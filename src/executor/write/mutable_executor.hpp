// MutableExecutor: the materializing write executor. It runs a physical plan
// that holds write operators (CREATE, MERGE, DELETE, SET, REMOVE, FOREACH,
// and CALL subqueries around them) against a graph it changes in place.
//
// Every operator yields all of its rows before its parent runs. A subtree
// that holds no write operator is handed whole to the read executor
// (executor/read/executor.hpp), so reads see the graph exactly as the
// writes below them left it; the read operators above a write operator run
// over the write operator's rows. CREATE, MERGE, SET and REMOVE pull an
// input made only of UNWIND, projections, filters and SKIP/LIMIT row by
// row, each row processed completely before the next is produced (so a
// later row's expressions see an earlier row's writes, and MERGE finds what
// an earlier row created); any other input is complete before the first
// write. Every change goes through the store's
// mutators, each preceded by the matching constraint check; the store hands
// the mutation events to its recorder, the executor never sees them.
//
// Errors: the first failure ends the run and is returned. Changes made
// before it stay in the graph: the caller runs the statement on a private
// copy and discards it, rolls back its transaction, or deals with a live
// graph it changed (see write_statement.hpp for the statement road). Rows
// built so far are dropped.
//
// Evaluation: every expression of a write clause is evaluated with the error
// channel; an evaluation error (1/0, a bad builtin argument, a passed
// deadline) fails the statement with that error instead of acting as Null.
//
// Existence constraints: with `defer_existence` set, the constraint checks
// made at each write leave existence (and key presence) out, and the
// entities a write may have left short of them are appended to `touched`;
// the caller checks them all once the statement has finished
// (check_touched_existence). Without it the checks are complete at each
// write and `touched` stays empty.
//
// Uniqueness: with `defer_existence` set, uniqueness (of unique and key
// constraints) is decided on the graph the statement leaves, not at each
// write: the writes' checks leave it out, and every entity a write made or
// gave a label or property is appended to `unique_touched`, which the caller
// checks once the statement has finished (check_statement_end), before the
// existence checks. A statement whose writes pass through a duplicate
// (renumbering keys in any row order, swapping two keys, making and deleting
// a node) is then accepted when the state it leaves has none. Without it
// (a statement of one CREATE and nothing else, whose writes only add
// entities, so that a duplicate met at a write stays to the end) each write
// checks uniqueness itself.
//
// Lifetime: the graph must outlive the executor, which holds it by
// reference; plans are passed to each call and only read. One executor
// serves one statement (its main plan and its UNION parts) on one thread.
//
// Parameters: the executor shares the parameter map through a handle and
// never copies it; the cursors it opens share the same handle. A caller
// that owns the map for longer than the executor may hand in a handle that
// does not own it (borrow_params), so that the map is freed where the
// caller chooses (the database frees it after releasing its writer lock).
// A null handle stands for no parameters.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "compiler/plan/physical_op.hpp"
#include "executor/errors.hpp"
#include "executor/eval/deadline.hpp"
#include "executor/eval/eval.hpp"
#include "executor/pull/source.hpp"
#include "executor/value/row.hpp"
#include "executor/write/shared_values.hpp"
#include "store/types/name.hpp"

namespace zelk::store {
class InMemoryGraph;
}  // namespace zelk::store

namespace zelk::executor {

// An entity whose existence constraints are still to be checked.
struct TouchedEntity {
  enum class Kind : std::uint8_t { Node, Relationship };
  Kind kind = Kind::Node;
  std::uint64_t id = 0;
  friend bool operator==(const TouchedEntity&, const TouchedEntity&) = default;
};

using WriteResult = std::expected<void, ExecutorError>;
// The error of a Null value under `key` in a property map that may hold
// none (the maps a MERGE creates).
using NullPropertyRefusal = std::function<ExecutorError(std::string_view key)>;
template <class T>
using WriteValue = std::expected<T, ExecutorError>;

// A handle to `params` that does not own it: the map must outlive every
// holder of the handle.
inline std::shared_ptr<const ParamMap> borrow_params(const ParamMap& params) noexcept {
  return std::shared_ptr<const ParamMap>(std::shared_ptr<const void>(), &params);
}

class MutableExecutor {
 public:
  MutableExecutor(store::InMemoryGraph& graph, std::shared_ptr<const ParamMap> params,
                  std::optional<Deadline> deadline = std::nullopt,
                  bool defer_existence = false) noexcept;
  MutableExecutor(const MutableExecutor&) = delete;
  MutableExecutor& operator=(const MutableExecutor&) = delete;

  // ---- plan entry points ----------------------------------------------------

  // The rows of one operator, its inputs run first; not hydrated. An index
  // outside the plan is a broken invariant (InternalError).
  WriteValue<std::vector<Row>> execute_node(const compiler::PhysicalPlan& plan,
                                            compiler::OpIndex index);
  // The statement's rows of one plan: none when the root is a write
  // operator (or a CALL subquery returning nothing), else the root's rows,
  // hydrated. Fails with QueryTimeout before
  // anything runs when the executor's deadline has passed.
  WriteValue<std::vector<Row>> execute_and_hydrate(const compiler::PhysicalPlan& plan);
  // execute_and_hydrate with the executor's deadline installed for the run
  // and the evaluation error slot emptied first; the thread's deadline state
  // is restored afterwards on every outcome.
  WriteValue<std::vector<Row>> execute_plan_rows(const compiler::PhysicalPlan& plan);

  // Every filled slot named ("_{VarId}" without a column name) and every
  // node and relationship value turned into its map (for one the running
  // plan deleted, the map of its kept record; Null when none is kept); the
  // refusal of a row too deep to hand out (executor/read/hydration.hpp).
  [[nodiscard]] std::optional<ExecutorError> hydrate_row(Row& row) const;
  ZelkValue hydrate_value(ZelkValue value) const;

  // ---- row-level operations -------------------------------------------------
  // Each applies one clause item to one row in place; the write operators
  // and the streaming write cursors are built from them.

  // CREATE of one pattern part: creates what the row does not bind yet,
  // binds the new entities' variables and the path variable. With `merging`
  // (the creation of a MERGE) a Null property value of an entity to create
  // fails the part, naming the key, before the entity is made.
  WriteResult apply_create_pattern_part(Row& row, const analyzer::ResolvedPatternPart& part,
                                        bool merging = false);
  // The bound node of `var`, or a node created from the labels and the
  // property map (and bound to `var` when present); a Null property value
  // is left out, or refused with `refuse_null`.
  WriteValue<std::uint64_t> materialize_node_pattern(
      Row& row, const std::optional<VarId>& var, const compiler::LabelGroups& labels,
      const std::optional<ResolvedExpr>& properties,
      const NullPropertyRefusal* refuse_null = nullptr);
  // The matches of the pattern part for this row, as MATCH finds them, in
  // candidate order: their number; the row carries the first match's
  // bindings and each further match is a copy of the row with its own
  // bindings, appended to `more`. With no match the row is unchanged.
  WriteValue<std::size_t> match_merge_pattern(Row& row, const analyzer::ResolvedPatternPart& part,
                                              std::vector<Row>& more);
  // MERGE for one row: every match, each with the ON MATCH actions applied
  // in written order, or else the created pattern with the ON CREATE
  // actions. The resulting rows are appended to `out` unless it is null.
  WriteResult apply_merge(Row row, const analyzer::ResolvedPatternPart& part,
                          const std::vector<analyzer::ResolvedMergeAction>& actions,
                          std::vector<Row>* out);
  WriteResult apply_set_item(Row& row, const analyzer::ResolvedSetItem& item);
  // The items of one SET for one row, in order, each seeing the writes of
  // those before it; the property writes of consecutive items on one
  // entity are made in one rewrite of its record.
  WriteResult apply_set_items(Row& row, std::span<const analyzer::ResolvedSetItem> items);
  WriteResult apply_remove_item(Row& row, const analyzer::ResolvedRemoveItem& item);
  // Deletes at once what the value names (a node, a relationship, Null, or
  // a list of them, in order), without DELETE's validation pass.
  WriteResult delete_value(const ZelkValue& value, bool detach);
  // One updating clause of a FOREACH body over the rows of the body so far,
  // in place: a MERGE turns each row into its rows (one per match), every
  // other clause keeps them.
  WriteResult apply_foreach_body_clause(std::vector<Row>& rows,
                                        const analyzer::ResolvedClause& clause);

  // ---- state ------------------------------------------------------------------

  store::InMemoryGraph& graph() noexcept { return graph_; }
  const store::InMemoryGraph& graph() const noexcept { return graph_; }
  const ParamMap& params() const noexcept { return params_; }
  // The shared handle to the parameters, for cursors that outlive a call.
  const std::shared_ptr<const ParamMap>& shared_params() const noexcept { return shared_params_; }
  const std::optional<Deadline>& deadline() const noexcept { return deadline_; }
  bool defer_existence() const noexcept { return defer_existence_; }
  const std::vector<TouchedEntity>& touched() const noexcept { return touched_; }
  // Appends the entity to `touched` when existence checks are deferred;
  // does nothing otherwise.
  void touch(TouchedEntity::Kind kind, std::uint64_t id) {
    if (defer_existence_) touched_.push_back(TouchedEntity{kind, id});
  }
  // The stored forms of the row-independent values the statement writes,
  // each converted once and shared by every row that writes it.
  SharedWriteValues& shared_values() noexcept { return shared_values_; }
  // Hands the touched entities over, leaving the list empty.
  std::vector<TouchedEntity> take_touched() noexcept { return std::move(touched_); }
  // The interned form of a property key the plan names (a SET or REMOVE
  // item's), remembered for the statement so that a row does not intern
  // it again. The key's address only finds the entry; its text decides.
  store::Name plan_key(const std::string& key);
  // Appends an entity a write made or changed to `unique_touched` when
  // uniqueness waits for the statement end and some uniqueness or key
  // constraint exists, and, for a write of one property (`key`), lists that
  // key; an entity just appended is not appended again. Does nothing
  // otherwise.
  void touch_unique(TouchedEntity::Kind kind, std::uint64_t id,
                    std::optional<std::string_view> key = std::nullopt);
  // Hands the entities for the statement-end uniqueness checks over, in the
  // order they were written, leaving the list empty.
  std::vector<TouchedEntity> take_unique_touched() noexcept { return std::move(unique_touched_); }
  // The row Argument yields (absent: one empty row). CALL subqueries set it
  // for each outer row and put the previous one back.
  const std::optional<Row>& argument_row() const noexcept { return argument_row_; }
  void set_argument_row(std::optional<Row> row) noexcept { argument_row_ = std::move(row); }

  // ---- profiling ------------------------------------------------------------
  // While a metrics collector is installed on the thread (executor/
  // profile.hpp), each writing operator's run is recorded whole and the
  // reading parts of the plan run through these metered cursors, so that
  // every operator of the plan shows in the profile.

  // The cursor of the reading subtree at `index` (pull pipeline, metered),
  // seeded with `outer` as the row its Argument yields.
  BuildResult open_metered(const compiler::PhysicalPlan& plan, compiler::OpIndex index,
                           const std::optional<Row>& outer) const;
  // That cursor pulled to its end.
  WriteValue<std::vector<Row>> drain_metered(const compiler::PhysicalPlan& plan,
                                             compiler::OpIndex index,
                                             const std::optional<Row>& outer) const;

 private:
  // One updating clause other than MERGE of a FOREACH body for one row.
  WriteResult apply_body_clause_to_row(Row& row, const analyzer::ResolvedClause& clause);
  // execute_node for an operator with a write at or below it.
  WriteValue<std::vector<Row>> execute_writing_node(const compiler::PhysicalPlan& plan,
                                                    compiler::OpIndex index);
  // execute_node's roads apart from its recursion, each in a frame of its
  // own: a chain of writing operators recurses through execute_node once
  // per operator, so that frame is kept small.
  [[gnu::noinline]] WriteValue<std::vector<Row>> execute_reading_node(
      const compiler::PhysicalPlan& plan, compiler::OpIndex index, bool profiled);
  [[gnu::noinline]] WriteValue<std::vector<Row>> execute_profiled_node(
      const compiler::PhysicalPlan& plan, compiler::OpIndex index);

  // Whether the subtree below the operator holds a write operator, from a
  // table computed once per plan.
  bool writes_below(const compiler::PhysicalPlan& plan, compiler::OpIndex index);

  std::optional<Row> argument_row_;
  std::vector<TouchedEntity> touched_;
  std::vector<TouchedEntity> unique_touched_;
  // The keys the uniqueness and key constraints list, read from the graph
  // at the first write that asks (constraints do not change during a
  // statement).
  std::optional<std::vector<std::string>> unique_keys_;
  SharedWriteValues shared_values_;
  // plan_key's entries, each at a slot its key's address picks.
  struct PlanKey {
    const std::string* text = nullptr;
    store::Name name;
  };
  std::array<PlanKey, 8> plan_keys_{};
  std::optional<Deadline> deadline_;
  store::InMemoryGraph& graph_;
  // The handle keeps the map alive (when it owns it); params_ is the map.
  std::shared_ptr<const ParamMap> shared_params_;
  const ParamMap& params_;
  bool defer_existence_ = false;
  // The operator whose rows the statement drops (a writing root), so that
  // it need not keep them.
  const compiler::PhysicalOp* dropped_rows_ = nullptr;
  const compiler::PhysicalPlan* write_table_plan_ = nullptr;
  std::vector<bool> write_table_;
};

}  // namespace zelk::executor
