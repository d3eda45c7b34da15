// The statement road: routing, then the main road of compiled statements.
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "ast/document.hpp"
#include "database/database.hpp"
#include "database/memory_road.hpp"
#include "database/procedures/procedure_road.hpp"
#include "database/road/compile.hpp"
#include "database/road/key_probe_memo.hpp"
#include "database/road/plan_shape.hpp"
#include "database/road/routing.hpp"
#include "database/road/runners.hpp"
#include "database/road/write_paths.hpp"
#include "database/schema/schema_command.hpp"
#include "executor/eval/deadline.hpp"
#include "executor/read/key_probe_run.hpp"
#include "database/show/show_road.hpp"
#include "parser/parse_query.hpp"
#include "store/graph/graph.hpp"
#include "wal/recorder/wal_recorder.hpp"

namespace zelk::database {

namespace {

// The procedure name of a standalone CALL, parts joined with ".", or none
// for any other statement.
std::optional<std::string> standalone_procedure_name(const ast::Document& document) {
  const auto* query = document.get_if<ast::Query>();
  if (query == nullptr) return std::nullopt;
  const auto* call = query->get_if<ast::StandaloneCall>();
  if (call == nullptr) return std::nullopt;
  const ast::ProcedureName* name = nullptr;
  if (const auto* inv = call->procedure.get_if<ast::ProcedureInvocation>()) {
    name = &inv->name;
  } else {
    name = call->procedure.get_if<ast::ProcedureName>();
  }
  std::string joined;
  for (std::size_t i = 0; name != nullptr && i < name->parts.size(); ++i) {
    if (i > 0) joined += '.';
    joined += name->parts[i];
  }
  return joined;
}

}  // namespace

Result<StatementRows> Database::execute_rows_with_params_deadline(
    std::string_view text, ParamMap params, std::optional<executor::Deadline> deadline,
    RowsHandOver* hand_over) {
  return run_memory_road("statement",
                         [&] { return route_statement(text, std::move(params), deadline, hand_over); });
}

Result<StatementRows> Database::route_statement(std::string_view text, ParamMap params,
                                                std::optional<executor::Deadline> deadline,
                                                RowsHandOver* hand_over) {
  if (is_schema_statement(text)) {
    auto parsed = parser::parse_query(text);
    if (!parsed) return std::unexpected(util::AnyError::from(std::move(parsed.error())));
    if (parsed->is<ast::ShowIndexesCommand>() || parsed->is<ast::ShowConstraintsCommand>()) {
      return run_show_document(*this, *parsed, params, deadline);
    }
    if (!parsed->is<ast::Query>()) {
      const ast::Document& document = *parsed;
      // A schema command returns no rows.
      auto late = hand_over_rowless_early(hand_over, {});
      if (!late) return std::unexpected(std::move(late.error()));
      const std::optional<BeforeCommit> before_commit =
          *late ? std::optional(rows_before_commit(**late, nullptr)) : std::nullopt;
      auto writer = lock_writer(writer_);
      if (!writer) return std::unexpected(util::AnyError::from(std::move(writer.error())));
      auto rows = run_on_copy(
          std::move(*writer),
          [&](store::InMemoryGraph& graph) {
            return schema::execute_schema_command(document, params, graph);
          },
          before_commit ? &*before_commit : nullptr);
      if (!rows) return std::unexpected(std::move(rows.error()));
      return StatementRows{};
    }
  } else if (has_procedure_prefix(text)) {
    SharedDocument document = plan_cache_.document(text);
    if (!document) {
      auto parsed = parser::parse_query(text);
      if (!parsed) return std::unexpected(util::AnyError::from(std::move(parsed.error())));
      document = std::make_shared<const ast::Document>(std::move(*parsed));
    }
    // A procedure there is none of goes on to the analysis, which names
    // it and the procedures there are, as on every road.
    if (auto name = standalone_procedure_name(*document)) {
      if (auto procedure = procedures::index_procedure_named(*name)) {
        const auto& call = *document->get_if<ast::Query>()->get_if<ast::StandaloneCall>();
        return run_index_procedure(*this, *procedure, call, params);
      }
    }
  }
  return run_main_road(text, std::move(params), deadline, hand_over);
}

// The most nodes a probe run by execute_cached_key_probe may find: its
// caller may hold a lock other threads wait on, so a key held by many nodes
// takes the statement road.
constexpr std::size_t kMaxHeldProbeIds = 256;

namespace {

// Whether a cached plan may run on the short road from any call.
bool short_road_plan(const SharedPlan& plan) {
  return plan->key_probe && plan->key_probe->prepared && plan->key_probe->reads_only;
}

}  // namespace

bool Database::execute_cached_key_probe(std::string_view text, const ParamMap& params,
                                        KeyProbeMemo& memo, std::uint64_t values_serial,
                                        KeyProbeAnswer& out) {
  // Only the short road is taken here; every other case, error included,
  // is left to the statement road, which answers it as before. A text
  // whose cached plan starts from a key probe is a reading MATCH query: the
  // statement road routes it to run_main_road, which this follows.
  if (executor::active_deadline()) return false;
  // The memo's plan is the plan cache's for the same text and version: a
  // plan is cached per text and version number, and the number is raised
  // by every change of the graph. The number is read here without the
  // store's lock and checked again under it before the probe runs.
  const std::uint64_t version = live_.version();
  if (!memo.plan || memo.version != version) {
    // A plan is cached per text and version: one found not to run here
    // stays so for the version.
    if (memo.other_plan_version == version) return false;
    // Nothing here waits for a lock: another thread holding the cache's
    // mutex sends this call the statement road, as the log's and the
    // store's locks below do.
    std::optional<std::optional<SharedPlan>> cached = plan_cache_.try_get(text, version);
    if (!cached) return false;
    std::optional<SharedPlan>& plan = *cached;
    if (!plan || !short_road_plan(*plan)) {
      memo.plan.reset();
      if (plan) memo.other_plan_version = version;
      return false;
    }
    memo.plan = std::move(*plan);
    memo.version = version;
    ++memo.plan_serial;
    memo.facts = {};
  }
  const compiler::CompiledQuery& plan = *memo.plan;
  // A plan whose one parameter is the probe's needs no check here: the
  // short road declines a call without it, and the statement road reports
  // it missing.
  if (plan.parameters.size() != 1 && !ensure_parameters(plan.parameters, params)) {
    return false;
  }
  // A flush or a force holds the recorder's lock for its I/O: its
  // poisoning is read without it.
  if (has_wal_recorder() && recorder_->poisoned_now()) return false;
  const bool values_only = values_serial != 0 && values_serial == memo.plan_serial;
  // The probe reads the current version under the store's read lock, which
  // keeps any writer out until it ends (it runs in about a microsecond), so
  // the version needs no reference of its own. A writer holding the lock
  // (an in-place write holds it for its whole run) declines the call at
  // once, as does a graph changed since the plan was taken: the statement
  // road answers them, waiting for the writer as every read does.
  return live_.try_read_current([&](const store::InMemoryGraph& graph, std::uint64_t current) {
    if (current != memo.version) return false;
    // What StatementDeadline does around a statement when no deadline is
    // active (checked above): the tripped flag starts and ends clear.
    executor::clear_eval_tripped();
    if (values_only) {
      if (plan.key_probe->kind == compiler::KeyProbeShape::Kind::Count) {
        out.count =
            executor::run_key_probe_count(plan, graph, params, kMaxHeldProbeIds, &memo.facts);
        executor::clear_eval_tripped();
        if (!out.count) return false;
        out.values_only = true;
        out.value_rows = 1;
        return true;
      }
      auto rows = executor::run_key_probe_values(plan, graph, params, kMaxHeldProbeIds,
                                                 &memo.facts, out.values);
      executor::clear_eval_tripped();
      if (!rows) return false;
      if (*rows == 0) {
        // No row: the plan's columns, as the statement road gives them.
        out.rows.columns = plan_result_columns(plan.plan);
        return true;
      }
      out.values_only = true;
      out.value_rows = *rows;
      return true;
    }
    auto rows = executor::run_key_probe_shape(plan, graph, params, kMaxHeldProbeIds);
    executor::clear_eval_tripped();
    if (!rows) return false;
    out.rows.rows = std::move(*rows);
    if (out.rows.rows.empty()) out.rows.columns = plan_result_columns(plan.plan);
    return true;
  }).value_or(false);
}

Result<StatementRows> Database::run_main_road(std::string_view text, ParamMap params,
                                              std::optional<executor::Deadline> deadline,
                                              RowsHandOver* hand_over) {
  VersionedGraph current = live_.current();
  auto plan = compile_query_cached(text, current.graph, current.version);
  if (!plan) return std::unexpected(std::move(plan.error()));
  if (auto ok = ensure_parameters((*plan)->parameters, params); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  StatementRows out;
  if (is_writing_query(**plan)) {
    current.graph.reset();
    auto rows = run_write(*plan, std::move(params), deadline, hand_over);
    if (!rows) return std::unexpected(std::move(rows.error()));
    out.rows = std::move(*rows);
    if (out.rows.empty()) out.columns = plan_result_columns((*plan)->plan);
    return out;
  }
  if (auto poisoned = wal_poisoned()) return std::unexpected(std::move(*poisoned));
  StatementDeadline scope(deadline);
  auto rows = run_read_plan(**plan, *current.graph, params);
  if (!rows) return std::unexpected(std::move(rows.error()));
  out.rows = std::move(*rows);
  if (out.rows.empty()) out.columns = plan_result_columns((*plan)->plan);
  return out;
}

}  // namespace zelk::database
