/*
 * Plans each clause list into an arena of logical operators, rewrites the arena in place and
 * lowers it to physical operators. Operators name each other by their index in the arena, so the
 * steps after planning must keep positions stable. A whole statement shares one census and one
 * counter for hidden variables across its UNION parts.
 */
#include "compiler/compiler.hpp"

#include <utility>

#include "compiler/optimizer/passes.hpp"
#include "compiler/plan/chain_depth.hpp"
#include "compiler/planner/planner.hpp"

namespace zelk::compiler {

std::vector<PhysicalOp> lower(std::vector<LogicalOp> ops) {
  std::vector<PhysicalOp> out;
  out.reserve(ops.size());
  for (LogicalOp& op : ops) {
    out.push_back(std::visit(
        [](auto&& r) -> PhysicalOp {
          using T = std::decay_t<decltype(r)>;
          if constexpr (std::is_same_v<T, LogicalOp::NodeScan>) {
            // Without labels only the input and the variable are carried over, as the label list
            // is empty.
            if (r.labels.empty()) return NodeScanExec{r.input, r.var};
            return std::move(r);
          } else {
            return std::move(r);
          }
        },
        std::move(op.node)));
  }
  return out;
}

PhysicalPlan compile_physical(const std::vector<ResolvedClause>& clauses, const StatsView& stats,
                              const VarCensus& census, std::uint32_t& next_hidden) {
  Planner planner(stats, census, next_hidden);
  const OpIndex root = plan_query(planner, clauses);
  std::set<OpIndex> bound_scans = planner.bound_scans();
  std::vector<LogicalOp> ops = planner.take_arena();
  optimize(ops, stats, bound_scans);
  // `root` was taken before the passes ran and still holds, because lower puts each operator at
  // its old index.
  return PhysicalPlan{lower(std::move(ops)), root};
}

PhysicalPlan compile_physical(const ResolvedQuery& resolved, const store::GraphStats& stats) {
  VarCensus census = take_var_census(resolved);
  std::uint32_t next_hidden = census.next_free;
  return compile_physical(resolved.clauses, StatsView(stats), census, next_hidden);
}

CompiledQuery Compiler::compile(const ResolvedQuery& resolved, const store::GraphStats& stats) {
  const StatsView view(stats);
  const VarCensus census = take_var_census(resolved);
  // Every part advances this counter by reference: if it starts at 7 and the first part takes 7
  // and 8, the next part begins at 9.
  std::uint32_t next_hidden = census.next_free;
  CompiledQuery out;
  out.plan = compile_physical(resolved.clauses, view, census, next_hidden);
  for (const auto& part : resolved.unions) {
    out.union_parts.push_back(
        UnionPlan{compile_physical(part.clauses, view, census, next_hidden), part.all});
  }
  out.parameters = resolved.parameters;
  out.variable_names = resolved.variable_names;
  out.count_variable_read = resolved.count_variable_read;
  // This and the chain depth are worked out from `out` itself, so they must follow the filling of
  // the plan and the union parts.
  out.key_probe = find_key_probe_shape(out);
  out.chain_depth = query_chain_depth(out);
  return out;
}

}  // namespace zelk::compiler
