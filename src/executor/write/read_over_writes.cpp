// Read operators above write operators (CREATE ... RETURN, SET ... WITH ...
// MATCH ...): the input's rows are produced first, writes and all, and the
// read executor's row-vector form of the operator runs over them, reading
// the graph as the writes left it.
#include <utility>

#include "executor/read/executor.hpp"
#include "executor/read/expand.hpp"
#include "executor/read/id_seek.hpp"
#include "executor/read/label_scan.hpp"
#include "executor/read/property_scan.hpp"
#include "executor/read/row_ops.hpp"
#include "executor/write/operators.hpp"
#include "util/internal_error.hpp"

namespace zelk::executor {

using namespace compiler;

namespace {

// OPTIONAL MATCH over written rows: the inner plan (which only reads) runs
// from each outer row; an outer row it finds nothing for is kept with the
// pattern's new variables bound to Null.
RowsResult optional_match_over(MutableExecutor& ex, const PhysicalPlan& plan,
                               const OptionalMatchExec& op, std::vector<Row> outer) {
  const Executor reader(ex.graph(), ex.params(), ex.deadline());
  std::vector<Row> out;
  out.reserve(outer.size());
  for (Row& row : outer) {
    auto inner = reader.execute_node_from(plan, op.inner, row);
    if (!inner) return std::unexpected(std::move(inner.error()));
    if (!inner->empty()) {
      for (Row& r : *inner) out.push_back(std::move(r));
      continue;
    }
    for (VarId var : op.new_vars) {
      if (row.get(var) == nullptr) row.insert(var, ZelkValue());
    }
    out.push_back(std::move(row));
  }
  return out;
}

std::optional<OpIndex> input_of(const PhysicalOp& op) {
  return std::visit(
      [](const auto& o) -> std::optional<OpIndex> {
        using T = std::decay_t<decltype(o)>;
        if constexpr (std::is_same_v<T, ArgumentExec>) {
          return std::nullopt;
        } else {
          return o.input;
        }
      },
      op.node);
}

}  // namespace

RowsResult exec_read_over_writes(MutableExecutor& ex, const PhysicalPlan& plan, OpIndex index) {
  const PhysicalOp& op = plan.ops[index];
  const std::optional<OpIndex> input = input_of(op);
  check_invariant(input.has_value(), "an operator above a write operator has an input");
  auto rows = ex.execute_node(plan, *input);
  if (!rows) return rows;
  const store::InMemoryGraph& graph = ex.graph();
  const ParamMap& params = ex.params();
  const EvalContext ctx{graph, params};
  const std::optional<Deadline>& deadline = ex.deadline();
  switch (op.node.index()) {
    case 1: return node_scan_rows(graph, std::move(*rows), op.get_if<NodeScanExec>()->var, deadline);
    case 2:
      return node_by_label_scan_rows(graph, std::move(*rows), *op.get_if<NodeByLabelScanExec>(),
                                     deadline);
    case 3:
      return node_by_id_seek_rows(graph, params, std::move(*rows), *op.get_if<NodeByIdSeekExec>(),
                                  deadline);
    case 4:
      return node_by_property_scan_rows(graph, params, std::move(*rows),
                                        *op.get_if<NodeByPropertyScanExec>(), deadline);
    case 11:
      return rel_by_id_seek_rows(graph, params, std::move(*rows), *op.get_if<RelByIdSeekExec>(),
                                 deadline);
    case 12:
      if (op.get_if<ExpandExec>()->range) break;
      return expand_rows(graph, params, std::move(*rows), *op.get_if<ExpandExec>());
    case 13: return filter_rows_checked(std::move(*rows), op.get_if<FilterExec>()->predicate, ctx);
    case 14: return project_rows_checked(std::move(*rows), *op.get_if<ProjectionExec>(), ctx);
    case 15: return unwind_rows(std::move(*rows), *op.get_if<UnwindExec>(), ctx);
    case 18: return limit_rows(std::move(*rows), *op.get_if<LimitExec>(), ctx);
    case 25:
      return optional_match_over(ex, plan, *op.get_if<OptionalMatchExec>(), std::move(*rows));
    default: break;
  }
  return std::unexpected(
      ExecutorError::runtime_error("operator not supported by the write executor"));
}

}  // namespace zelk::executor
