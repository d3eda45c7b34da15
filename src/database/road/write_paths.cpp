// The two write paths. Both serialize on the writer lock.
//
// In place: the live version itself is changed under the live store's write
// lock (made exclusively owned first). Taken only for statements that
// cannot fail once they have changed anything, so a failure never leaves a
// partial change behind: a single node CREATE, optionally returning its
// variables unchanged, whose labels no constraint names, run without a
// deadline, over the one starting row or, returning nothing, over UNWIND
// rows it settles before creating anything (executor::creates_settled_rows).
// The rows a statement returns are measured where they are hydrated, before
// its commit (executor/read/hydration.hpp); those of the in-place shapes
// (the created node, or none) always pass.
//
// Also in place: a CREATE of one relationship per input row between two
// nodes the input finds by key (UNWIND ... MATCH ... CREATE), on a graph
// without constraints, which settles every row before it makes the first
// relationship (executor::creates_settled_relationships).
//
// Readers never see a half-made batch: an in-place run holds the live
// store's write lock from before the first row is read until the version
// number is raised, so a reader that asks for the current version waits
// for the whole statement (about 0.1-0.3 s per 100,000 rows), and a reader
// that already holds the version keeps it unchanged: the run then works on
// a copy made exclusively its own (LiveStore::WriteAccess::exclusive).
//
// Copy and publish: everything else runs on a private copy of the live
// version (copy-on-write, so its cost grows with what it changes), which is
// published as the new version only when the whole statement succeeded. A
// failure discards the copy: a statement that fails changes nothing.
//
// A caller's RowsHandOver (rows_hand_over.hpp) is given the rows between
// the run on the copy and the commit; a statement that returns rows to
// such a caller therefore never runs in place.
#include <set>
#include <string>
#include <utility>

#include "database/change_feed/change_hub.hpp"
#include "database/change_feed/write_capture.hpp"
#include "database/database.hpp"
#include "database/road/plan_shape.hpp"
#include "database/road/runners.hpp"
#include "database/road/write_paths.hpp"
#include "database/write_guard.hpp"
#include "executor/write/write_statement.hpp"
#include "store/graph/graph.hpp"
#include "util/deferred_release.hpp"
#include "wal/recorder/wal_recorder.hpp"
#include "wal/recorder/wal_write_scope.hpp"

namespace zelk::database {

namespace {

using namespace compiler;

// The node labels of the one single-node CREATE that the in-place path
// accepts, or none when the plan has another shape.
std::optional<std::set<std::string>> in_place_create_labels(const CompiledQuery& compiled,
                                                            const store::InMemoryGraph& current) {
  if (!compiled.union_parts.empty()) return std::nullopt;
  const PhysicalPlan& plan = compiled.plan;
  std::size_t writes = 0;
  for (const auto& op : plan.ops) writes += op.is_write() ? 1 : 0;
  if (writes != 1 || plan.root >= plan.ops.size()) return std::nullopt;
  OpIndex at = plan.root;
  const auto* projection = plan.ops[at].get_if<ProjectionExec>();
  if (projection != nullptr) {
    if (projection->distinct) return std::nullopt;
    for (const auto& item : projection->items) {
      if (!item.expr.is<analyzer::ResolvedExpr::Variable>()) return std::nullopt;
    }
    at = projection->input;
    if (at >= plan.ops.size()) return std::nullopt;
  }
  const auto* create = plan.ops[at].get_if<CreateExec>();
  if (create == nullptr || create->input >= plan.ops.size() || create->pattern.parts.size() != 1) {
    return std::nullopt;
  }
  if (!plan.ops[create->input].is<ArgumentExec>() &&
      !executor::creates_settled_rows(plan, *create, current)) {
    return std::nullopt;
  }
  const auto& part = create->pattern.parts.front();
  const auto* node = part.element.get_if<analyzer::ResolvedPatternElement::Node>();
  if (part.binding || node == nullptr) return std::nullopt;
  // Only the created node may be returned: an UNWIND's value may nest deeper
  // than a result may hold, a refusal found only after the nodes were made.
  // Such a statement runs on a copy.
  if (projection != nullptr && !plan.ops[create->input].is<ArgumentExec>()) {
    for (const auto& item : projection->items) {
      if (item.expr.get_if<analyzer::ResolvedExpr::Variable>()->id != node->var) return std::nullopt;
    }
  }
  std::set<std::string> labels;
  for (const auto& group : node->labels) labels.insert(group.begin(), group.end());
  return labels;
}

// Whether the plan is one relationship CREATE, its root, that settles every
// row before it makes anything.
bool settles_relationships(const CompiledQuery& compiled, const store::InMemoryGraph& current) {
  if (!compiled.union_parts.empty()) return false;
  const PhysicalPlan& plan = compiled.plan;
  std::size_t writes = 0;
  for (const auto& op : plan.ops) writes += op.is_write() ? 1 : 0;
  if (writes != 1 || plan.root >= plan.ops.size()) return false;
  const auto* create = plan.ops[plan.root].get_if<CreateExec>();
  return create != nullptr && executor::creates_settled_relationships(plan, *create, current);
}

// When destroyed, hands a bulk load's parameters (a list of thousands of
// rows) to the releasing thread: their free, milliseconds long, no longer
// delays the statement's answer. The next bulk conversion waits for it, so
// no more memory is held at once than before. Smaller parameters are freed
// with the statement's context, as before.
class ParamsFreedLater {
 public:
  explicit ParamsFreedLater(ParamMap& params) noexcept : params_(params) {}
  ParamsFreedLater(const ParamsFreedLater&) = delete;
  ParamsFreedLater& operator=(const ParamsFreedLater&) = delete;
  ~ParamsFreedLater() {
    static constexpr std::size_t kBulkRows = 4096;
    bool bulk = false;
    for (const auto& entry : params_) bulk = bulk || (entry.second.is_list() && entry.second.as_list().size() >= kBulkRows);
    if (!bulk) return;
    try {
      util::release_later([held = std::move(params_)]() mutable noexcept { held = ParamMap(); });
    } catch (...) {
      // No memory for the handover: the parameters were freed here.
    }
  }

 private:
  ParamMap& params_;
};

}  // namespace

bool runs_in_place(const CompiledQuery& compiled, const store::InMemoryGraph& current) {
  if (settles_relationships(compiled, current)) return true;
  auto labels = in_place_create_labels(compiled, current);
  if (!labels) return false;
  for (const auto& constraint : current.list_constraints()) {
    if (constraint.entity == store::StoredIndexEntity::Node && labels->contains(constraint.label)) {
      return false;
    }
  }
  return true;
}

bool returns_no_rows(const CompiledQuery& compiled) {
  return compiled.union_parts.empty() && executor::plan_yields_no_rows(compiled.plan);
}

Result<RowsHandOver*> hand_over_rowless_early(RowsHandOver* hand_over,
                                              std::vector<std::string> columns) {
  if (hand_over == nullptr || !hand_over->early_rowless()) return hand_over;
  StatementRows none{{}, std::move(columns)};
  if (auto taken = hand_over->take(none); !taken) {
    return std::unexpected(util::AnyError::from(std::move(taken.error())));
  }
  return nullptr;
}

BeforeCommit rows_before_commit(RowsHandOver& hand_over, const PhysicalPlan* plan) {
  return [&hand_over, plan](std::vector<executor::Row>& rows) -> Result<void> {
    // The rows are lent to the hand-over for the call, then put back.
    StatementRows lent{std::move(rows), {}};
    if (lent.rows.empty() && plan != nullptr) lent.columns = plan_result_columns(*plan);
    auto taken = hand_over.take(lent);
    rows = std::move(lent.rows);
    if (!taken) return std::unexpected(util::AnyError::from(std::move(taken.error())));
    return {};
  };
}

Result<std::vector<executor::Row>> Database::run_write(const SharedPlan& plan, ParamMap params,
                                                       std::optional<executor::Deadline> deadline,
                                                       RowsHandOver* hand_over) {
  // The executor only borrows the parameters: the context outlives the
  // writer lock (declared before it, so destroyed after it), and a large
  // parameter tree (a bulk load's rows) is freed once other writers may
  // already run.
  StatementContext context{deadline, plan, std::move(params)};
  const ParamsFreedLater freed_later{context.params};
  // A statement without rows hands its empty result over before it takes
  // the writer lock, and then runs as any other; one with rows hands them
  // over after its run, before its commit, so it runs on a copy: a run in
  // place commits as it goes (readers see it once the store's lock goes),
  // and holds that lock, which the hand-over may not hold (it may wait for
  // a thread that waits for the lock).
  if (hand_over != nullptr && returns_no_rows(*plan)) {
    auto late = hand_over_rowless_early(hand_over, {});
    if (!late) return std::unexpected(std::move(late.error()));
    hand_over = *late;
  }
  auto writer = lock_writer(writer_);
  if (!writer) return std::unexpected(util::AnyError::from(std::move(writer.error())));
  // A write whose changes are captured takes the copy path, whose
  // publication builds the change batch.
  if (hand_over == nullptr && !deadline && !change_hub_->capture_enabled() &&
      runs_in_place(*plan, *live_.graph())) {
    return run_in_place(context);
  }
  const std::optional<BeforeCommit> before_commit =
      hand_over != nullptr ? std::optional(rows_before_commit(*hand_over, &plan->plan)) : std::nullopt;
  return run_on_copy(
      std::move(*writer),
      [&](store::InMemoryGraph& graph) { return execute_mutating_optimistic(context, graph); },
      before_commit ? &*before_commit : nullptr);
}

Result<std::vector<executor::Row>> Database::run_on_copy(WriterLock writer, const WriteBody& body,
                                                         const BeforeCommit* before_commit) {
  // The rows of a body that succeeded, handed over; a hand-over's error
  // fails the statement before its commit.
  const auto run_body = [&](store::InMemoryGraph& graph) -> Result<std::vector<executor::Row>> {
    auto rows = body(graph);
    if (!rows || before_commit == nullptr) return rows;
    if (auto taken = (*before_commit)(*rows); !taken) return std::unexpected(std::move(taken.error()));
    return rows;
  };
  WriteGuard guard = stage_locked(std::move(writer));
  store::InMemoryGraph* staged = guard.staged();
  if (staged == nullptr) {
    return std::unexpected(util::AnyError::msg("staged graph already published or taken"));
  }
  if (!recorder_) {
    auto capture = change_feed::capture_if_enabled(*change_hub_, *staged);
    auto rows = run_body(*staged);
    if (capture) staged->set_mutation_recorder(nullptr);
    if (!rows) return rows;
    const auto events = capture ? capture->take() : std::vector<store::MutationEvent>{};
    change_feed::publish_with_changes(*change_hub_, guard, live_, std::nullopt, events);
    return rows;
  }
  const bool capture = change_hub_->capture_enabled();
  staged->set_mutation_recorder(recorder_);
  auto scope = wal::WalWriteScope::arm(recorder_);
  if (!scope) return std::unexpected(util::AnyError::from(std::move(scope.error())));
  auto rows = run_body(*staged);
  // A failed statement is aborted without poisoning: only the private copy
  // saw its events.
  auto outcome = std::move(*scope).finish(!rows.has_value(), capture);
  if (!outcome) return std::unexpected(util::AnyError::from(std::move(outcome.error())));
  if (!rows) return rows;
  // The transaction is in the log: the copy is published whatever the
  // checkpoint does, so that memory never lacks a logged transaction.
  if (outcome->committed) observe_commit(*staged);
  staged->set_mutation_recorder(recorder_);
  const auto lsn = outcome->lsn ? std::optional<std::uint64_t>(outcome->lsn->value()) : std::nullopt;
  change_feed::publish_with_changes(*change_hub_, guard, live_, lsn, outcome->events);
  return rows;
}

Result<std::vector<executor::Row>> Database::run_in_place(const StatementContext& context) {
  if (recorder_) {
    if (auto poisoned = wal_poisoned()) return std::unexpected(std::move(*poisoned));
    if (auto armed = recorder_->arm(); !armed) {
      return std::unexpected(util::AnyError::from(std::move(armed.error())));
    }
  }
  // Only statements that change nothing before they can fail run here, so
  // a failure normally recorded nothing. Should events have been recorded,
  // memory and log would differ: the log is poisoned.
  const auto abort_failed = [this]() noexcept {
    recorder_->abort_poisoning(
        "query mutated the live graph before failing; restart from snapshot + WAL required");
  };
  auto access = live_.write();
  store::InMemoryGraph& graph = access.exclusive();
  // A copy made for exclusive ownership carries no recorder.
  if (recorder_) graph.set_mutation_recorder(recorder_);
  Result<std::vector<executor::Row>> rows;
  try {
    rows = execute_mutating_optimistic(context, graph);
  } catch (...) {
    // Ran out of memory part way: disarmed as after any failure.
    if (recorder_) abort_failed();
    access.raise_version();
    throw;
  }
  if (recorder_) {
    if (!rows) {
      abort_failed();
    } else if (auto committed = recorder_->commit(); !committed) {
      access.raise_version();
      return std::unexpected(util::AnyError::from(std::move(committed.error())));
    } else if (!*committed) {
      observe_commit(graph);
    }
  }
  access.raise_version();
  return rows;
}

}  // namespace zelk::database
