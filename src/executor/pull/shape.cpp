/*
 * Answers questions about a compiled plan by following operator indexes instead of running
 * anything. The write test scans the operators of the main plan and the union parts, while the
 * streaming test and the column lookup start at one operator and step from input to input. Each
 * step checks the index before it is used.
 */
#include "executor/pull/shape.hpp"

#include <algorithm>

#include "executor/read/match/optional_call.hpp"
#include "util/internal_error.hpp"

namespace zelk::executor {

using namespace compiler;

namespace {

// An item without a name still gives an entry, an empty string, so positions stay aligned with the
// items.
std::string column_text(const ResolvedProjection& item) {
  return item.name ? *item.name : std::string();
}

bool plan_writes(const PhysicalPlan& plan) {
  return std::any_of(plan.ops.begin(), plan.ops.end(),
                     [](const PhysicalOp& op) { return op.is_write(); });
}

// The input of a scan or seek (kinds 1 to 11), or of any operator with a
// required input; nothing for Argument and inputless scans.
std::optional<OpIndex> input_of(const PhysicalOp& op) {
  return std::visit(
      [](const auto& r) -> std::optional<OpIndex> {
        // Decided per operator type at compile time: a type with no input member ends the chain.
        if constexpr (requires { r.input; }) {
          return std::optional<OpIndex>(r.input);
        } else {
          return std::nullopt;
        }
      },
      op.node);
}

}  // namespace

std::vector<std::string> aggregation_column_names(const HashAggregationExec& op) {
  // A result row holds its columns in the order of their variables, which is
  // the order the projection wrote them in, whether grouping key or aggregate.
  std::vector<const ResolvedProjection*> items;
  items.reserve(op.group_by.size() + op.aggregates.size());
  for (const ResolvedProjection& item : op.group_by) items.push_back(&item);
  for (const ResolvedProjection& item : op.aggregates) items.push_back(&item);
  // Keys are collected before aggregates, so sorting restores the written order: a key with output
  // 5 and an aggregate with output 4 come out aggregate first.
  std::stable_sort(items.begin(), items.end(),
                   [](const ResolvedProjection* a, const ResolvedProjection* b) { return a->output < b->output; });
  std::vector<std::string> out;
  out.reserve(items.size());
  for (const ResolvedProjection* item : items) out.push_back(column_text(*item));
  return out;
}

bool classify_stream(const CompiledQuery& query) {
  if (plan_writes(query.plan)) return true;
  return std::any_of(query.union_parts.begin(), query.union_parts.end(),
                     [](const UnionPlan& part) { return plan_writes(part.plan); });
}

bool subtree_is_fully_streaming(const PhysicalPlan& plan, OpIndex index) {
  OpIndex at = index;
  for (;;) {
    check_invariant(at < plan.ops.size(), "plan operator index within the plan");
    const PhysicalOp& op = plan.ops[at];
    if (op.is_write()) return false;
    // The walk follows inputs only, so a CALL body, which hangs off to the side, is searched
    // separately.
    if (const auto* call = op.get_if<CallSubqueryExec>()) {
      if (subtree_has_write(plan, call->inner)) return false;
    }
    const std::optional<OpIndex> next = input_of(op);
    // Reaching an operator without an input means no write was met on the way.
    if (!next) return true;
    at = *next;
  }
}

std::vector<std::string> plan_result_columns(const PhysicalPlan& plan) {
  OpIndex at = plan.root;
  for (;;) {
    check_invariant(at < plan.ops.size(), "plan operator index within the plan");
    const PhysicalOp& op = plan.ops[at];
    // The nearest projection or aggregation at or below the root decides the names; nothing deeper
    // is visited.
    if (const auto* p = op.get_if<ProjectionExec>()) {
      std::vector<std::string> out;
      out.reserve(p->items.size());
      for (const ResolvedProjection& item : p->items) out.push_back(column_text(item));
      return out;
    }
    if (const auto* h = op.get_if<HashAggregationExec>()) return aggregation_column_names(*h);
    const bool passes = op.is_write() || op.is<FilterExec>() || op.is<UnwindExec>() ||
                        op.is<SortExec>() || op.is<LimitExec>() || op.is<PathBuildExec>() ||
                        op.is<OptionalMatchExec>() || op.is<CallSubqueryExec>();
    if (!passes) return {};
    at = *input_of(op);
  }
}

}  // namespace zelk::executor
