// The entry of query planning. `Compiler::compile` turns an analyzed
// statement and the graph's statistics into a CompiledQuery: every UNION
// part is planned by the clause planner, rewritten by the optimizer passes
// (optimizer/passes.hpp) and lowered, operator by operator and in place, to
// physical operators.
//
// Compilation is a pure function of its inputs: it reads the query and a
// copy of the statistics, keeps no state between calls and has no error
// result (every analyzed query compiles). A broken invariant of the input
// throws InternalError. Several statements may compile at once.
//
// The planner may add variables of its own (the hidden path of a
// shortestPath part without a path variable, the iteration variable of a
// parameter property map test). They are numbered after the largest VarId
// of the statement, one counter for the whole statement.
#pragma once

#include <cstdint>
#include <set>
#include <vector>

#include "analyzer/resolved/clause.hpp"
#include "compiler/plan/logical_op.hpp"
#include "compiler/plan/physical_op.hpp"
#include "compiler/planner/var_census.hpp"
#include "compiler/stats/stats_view.hpp"
#include "store/graph/stats.hpp"

namespace zelk::compiler {

class Compiler {
 public:
  static CompiledQuery compile(const ResolvedQuery& resolved, const store::GraphStats& stats);
};

// The plan of one query part (its clause list): plan, optimize, lower.
// `census` describes the whole statement; `next_hidden` numbers the
// planner's own variables (see above).
PhysicalPlan compile_physical(const std::vector<ResolvedClause>& clauses, const StatsView& stats,
                              const VarCensus& census, std::uint32_t& next_hidden);
// The plan of the first query part of `resolved` alone.
PhysicalPlan compile_physical(const ResolvedQuery& resolved, const store::GraphStats& stats);

// Lowers each logical operator to the physical operator at the same index:
// a NodeScan with label groups becomes NodeByLabelScan, one without
// NodeScan; Aggregation becomes HashAggregation; every other kind keeps its
// record.
std::vector<PhysicalOp> lower(std::vector<LogicalOp> ops);

}  // namespace zelk::compiler
