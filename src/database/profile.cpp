/*
 * Compiles a statement, runs it with a metrics collector installed and returns its plan together
 * with row count, elapsed time and per-operator figures. The plan comes first and decides the
 * path: a writing statement goes through the database's own execution with an optional hand-over
 * adapter, a reading one is opened and drained here. Both paths leave a row count or an error in
 * one variable, and the closing lines build the final figures from it. The collector is shared by
 * the guard, the adapter and the final snapshot, so it outlives the run.
 */
#include "database/profile.hpp"

#include <chrono>
#include <limits>
#include <memory>
#include <optional>
#include <utility>

#include "database/memory_road.hpp"
#include "database/road/compile.hpp"
#include "database/road/plan_shape.hpp"
#include "executor/eval/builtins/temporal/statement_clock.hpp"
#include "executor/pull/pull_executor.hpp"
#include "store/graph/graph.hpp"

namespace zelk::database {

namespace {

std::uint64_t nanoseconds_since(std::chrono::steady_clock::time_point start) {
  const auto elapsed = std::chrono::steady_clock::now() - start;
  if (elapsed.count() < 0) return 0;
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count();
  return static_cast<std::uint64_t>(ns);
}

// Hands a writing statement's profile over when the road hands its rows
// over: after the run, before the commit (never early: the profile is the
// run's).
class ProfileRowsHandOver final : public RowsHandOver {
 public:
  // Holds references to the caller's result and collector, so it must not outlive the
  // profile_statement call that creates it.
  ProfileRowsHandOver(ProfileHandOver& to, ProfileResult& out,
                      std::chrono::steady_clock::time_point start,
                      const executor::MetricsCollector& collector) noexcept
      : to_(to), out_(out), start_(start), collector_(collector) {}

  // The plan and the mutated flag are already in the result by now; these three fields complete
  // it. An error from the receiver is passed back to the road, which has not committed yet.
  std::expected<void, ZelkError> take(StatementRows& rows) override {
    out_.total_rows = rows.rows.size();
    out_.total_elapsed_ns = nanoseconds_since(start_);
    out_.per_operator = collector_.snapshot();
    return to_.take(out_);
  }
  bool early_rowless() const noexcept override { return false; }

 private:
  ProfileHandOver& to_;
  ProfileResult& out_;
  std::chrono::steady_clock::time_point start_;
  const executor::MetricsCollector& collector_;
};

}  // namespace

Result<ProfileResult> profile_statement(Database& db, std::string_view text, ParamMap params,
                                        ProfileHandOver* hand_over) {
  ProfileResult out;
  SharedPlan plan;
  {
    // Graph and version are taken as a pair, since the plan is cached under that version and
    // compiled from that graph's statistics. The block drops this hold on the graph before the
    // statement runs; the shared plan stays.
    VersionedGraph current = db.live_store().current();
    auto compiled = db.compile_query_cached(text, current.graph, current.version);
    if (!compiled) return std::unexpected(std::move(compiled.error()));
    plan = std::move(*compiled);
  }
  // Checked before the clock starts and before params is moved away by one of the two branches
  // below.
  if (auto ok = ensure_parameters(plan->parameters, params); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  out.plan.tree = compiler::plan_tree::plan_tree_from_compiled(*plan);
  out.plan.query = std::string(text);
  out.plan.result_columns = plan_result_columns(plan->plan);
  out.plan.mutating = is_writing_query(*plan);
  out.mutated = out.plan.mutating;

  auto collector = std::make_shared<executor::MetricsCollector>();
  Result<std::uint64_t> rows = 0;
  const auto start = std::chrono::steady_clock::now();
  {
    // Metering lasts as long as this guard, so the block ends before the closing figures are read.
    const executor::CollectorGuard guard(collector);
    if (out.mutated) {
      std::optional<ProfileRowsHandOver> rows_hand_over;
      if (hand_over != nullptr) rows_hand_over.emplace(*hand_over, out, start, *collector);
      // The road is given the text, not the plan above, which on this path serves for the reported
      // tree and the choice of branch.
      auto result = db.execute_rows_with_params_deadline(
          text, std::move(params), std::nullopt, rows_hand_over ? &*rows_hand_over : nullptr);
      if (result) {
        rows = result->rows.size();
      } else {
        rows = std::unexpected(std::move(result.error()));
      }
    } else {
      // Running out of memory, or of threads for the chain, is reported as
      // the statement road reports it.
      rows = run_memory_road("statement", [&]() -> Result<std::uint64_t> {
        const executor::builtins::temporal::StatementClockScope clock;
        // Declared before the executor and the cursor, so the graph they read from is released
        // after both are gone.
        GraphVersion graph = db.live_store().graph();
        executor::PullExecutor executor(*graph, std::move(params));
        auto cursor = executor.open_compiled(*plan);
        if (!cursor) return std::unexpected(util::AnyError::from(std::move(cursor.error())));
        // The rows are counted, not handed out, but they are hydrated and
        // measured as on the other roads: a row they refuse fails here too.
        auto drained = executor::drain(**cursor);
        if (!drained) return std::unexpected(util::AnyError::from(std::move(drained.error())));
        return drained->size();
      });
    }
  }
  // Overwrites what the hand-over adapter stored. For a writing statement the time now includes
  // everything up to the road's return.
  out.total_elapsed_ns = nanoseconds_since(start);
  if (!rows) return std::unexpected(std::move(rows.error()));
  out.total_rows = *rows;
  out.per_operator = collector->snapshot();
  return out;
}

}  // namespace zelk::database
