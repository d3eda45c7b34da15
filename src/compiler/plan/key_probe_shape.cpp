// Finds the operators of a plan that starts from one key probe (see
// KeyProbeShape in physical_op.hpp). Only the plan's structure is read.
#include "compiler/plan/physical_op.hpp"

namespace zelk::compiler {

namespace {

// Walks down the Filters from `at`, recording them; answers the first
// operator that is not a Filter (ops.size() when the plan is broken).
OpIndex below_filters(const PhysicalPlan& plan, OpIndex at, std::vector<OpIndex>& filters) {
  while (at < plan.ops.size()) {
    const auto* filter = plan.ops[at].get_if<FilterExec>();
    if (filter == nullptr) return at;
    filters.push_back(at);
    at = filter->input;
  }
  return plan.ops.size();
}

// A NodeByPropertyScan that starts the plan and looks one parameter up in
// the scope of one label.
bool is_key_scan(const PhysicalPlan& plan, OpIndex at) {
  if (at >= plan.ops.size()) return false;
  const auto* scan = plan.ops[at].get_if<NodeByPropertyScanExec>();
  return scan != nullptr && !scan->input && !scan->in_list && scan->labels.size() == 1 &&
         scan->labels.front().size() == 1 && scan->value.is<ResolvedExpr::Parameter>();
}

}  // namespace

std::optional<KeyProbeShape> find_key_probe_shape(const CompiledQuery& query) {
  const PhysicalPlan& plan = query.plan;
  if (!query.union_parts.empty() || plan.root >= plan.ops.size()) return std::nullopt;
  KeyProbeShape shape;
  const PhysicalOp& top = plan.ops[plan.root];
  if (const auto* agg = top.get_if<HashAggregationExec>()) {
    if (!agg->group_by.empty() || agg->aggregates.empty()) return std::nullopt;
    const OpIndex at = below_filters(plan, agg->input, shape.target_filters);
    if (at >= plan.ops.size()) return std::nullopt;
    const auto* expand = plan.ops[at].get_if<ExpandExec>();
    // A target that is the scanned node itself counts only the walks back
    // to it: not a count of the expansion's rows.
    if (expand == nullptr || expand->range || expand->rel_properties || expand->unique.any() ||
        expand->direction == Direction::Undirected || expand->dst == expand->src) {
      return std::nullopt;
    }
    shape.kind = KeyProbeShape::Kind::Count;
    shape.expand = at;
    shape.scan = below_filters(plan, expand->input, shape.scan_filters);
    if (!is_key_scan(plan, shape.scan) ||
        plan.ops[shape.scan].get_if<NodeByPropertyScanExec>()->var != expand->src) {
      return std::nullopt;
    }
    return shape;
  }
  if (const auto* proj = top.get_if<ProjectionExec>()) {
    if (proj->distinct || proj->include_existing || proj->items.empty()) return std::nullopt;
    shape.kind = KeyProbeShape::Kind::Project;
    shape.scan = below_filters(plan, proj->input, shape.scan_filters);
    if (!is_key_scan(plan, shape.scan)) return std::nullopt;
    const VarId var = plan.ops[shape.scan].get_if<NodeByPropertyScanExec>()->var;
    for (const ResolvedProjection& item : proj->items) {
      const auto* property = item.expr.get_if<ResolvedExpr::Property>();
      if (property == nullptr) return std::nullopt;
      const auto* base = property->expr->get_if<ResolvedExpr::Variable>();
      if (base == nullptr || base->id != var) return std::nullopt;
    }
    return shape;
  }
  return std::nullopt;
}

}  // namespace zelk::compiler
