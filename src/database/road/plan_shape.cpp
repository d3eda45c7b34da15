/*
 * Reads facts off a compiled plan without running it. Whether a statement writes is found by
 * scanning the operators of the main plan and then of the UNION parts, while the result columns
 * are found by following input links down from the root to the operator that names them. The plan
 * is a flat vector whose operators refer to each other by index, so each step of that walk is
 * bounds-checked.
 */
#include "database/road/plan_shape.hpp"

#include "executor/pull/shape.hpp"
#include "executor/write/write_statement.hpp"
#include "util/internal_error.hpp"

namespace zelk::database {

namespace {

using namespace compiler;

const PhysicalOp& op_at(const PhysicalPlan& plan, OpIndex index) {
  check_invariant(index < plan.ops.size(), "plan operator index out of range");
  return plan.ops[index];
}

// Appends to the names passed in. An item without a name gives an empty string, so names and items
// keep the same positions.
std::vector<std::string> names_of(const std::vector<ResolvedProjection>& items,
                                  std::vector<std::string> out = {}) {
  for (const auto& item : items) out.push_back(item.name ? *item.name : std::string());
  return out;
}

}  // namespace

bool plan_writes(const PhysicalPlan& plan) {
  for (const auto& op : plan.ops) {
    if (op.is_write()) return true;
  }
  return false;
}

bool is_writing_query(const CompiledQuery& compiled) {
  if (plan_writes(compiled.plan)) return true;
  for (const auto& part : compiled.union_parts) {
    if (plan_writes(part.plan)) return true;
  }
  return false;
}

std::vector<std::string> plan_result_columns(const PhysicalPlan& plan) {
  // A statement without RETURN has no columns, whatever its WITH named.
  if (plan.ops.empty() || executor::plan_yields_no_rows(plan)) return {};
  OpIndex at = plan.root;
  // A walk without a cycle visits each operator at most once, so with 3 operators a fourth full
  // step already proves a cycle; the bound turns an endless loop into the error below.
  for (std::size_t guard = 0; guard <= plan.ops.size(); ++guard) {
    const PhysicalOp& op = op_at(plan, at);
    if (const auto* p = op.get_if<ProjectionExec>()) return names_of(p->items);
    if (const auto* a = op.get_if<HashAggregationExec>()) return executor::aggregation_column_names(*a);
    const OpIndex* next = std::visit(
        [](const auto& r) -> const OpIndex* {
          using T = std::decay_t<decltype(r)>;
          // These operators leave the naming to their input, so the walk goes on there. Any other
          // operator ends it with no columns.
          if constexpr (std::is_same_v<T, FilterExec> || std::is_same_v<T, UnwindExec> ||
                        std::is_same_v<T, SortExec> || std::is_same_v<T, LimitExec> ||
                        std::is_same_v<T, PathBuildExec> || std::is_same_v<T, OptionalMatchExec> ||
                        std::is_same_v<T, CallSubqueryExec> || std::is_same_v<T, CreateExec> ||
                        std::is_same_v<T, MergeExec> || std::is_same_v<T, DeleteExec> ||
                        std::is_same_v<T, SetExec> || std::is_same_v<T, RemoveExec> ||
                        std::is_same_v<T, ForeachExec>) {
            return &r.input;
          } else {
            return nullptr;
          }
        },
        op.node);
    if (next == nullptr) return {};
    at = *next;
  }
  throw InternalError("plan operators form a cycle");
}

}  // namespace zelk::database
