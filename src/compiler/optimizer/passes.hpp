// The rewriting passes over a logical plan, run in this order, each one
// forward sweep over the array (a rewrite is seen by later passes and by
// later operators of the same sweep); every rewrite puts the new operator at
// the position of the one it replaces, so no input index changes. A Filter
// keeps every test but one: the IN test a property IN seek answers exactly,
// which pass 2 takes out of it (the Filter gives way to the seek when that
// was its only test):
//   1. filter pushdown: a Filter that reads none of the columns of the plain
//      Projection below it moves under that projection;
//   2. node access: a Filter over a NodeScan turns the scan into an id seek,
//      or into the cheapest index scan the statistics favour; a property IN
//      seek's own test, when its list reads only literals, parameters,
//      variables and properties (so the seek and the Filter would evaluate
//      it alike), leaves the Filter;
//   3. relationship access: a Filter over a single-hop Expand from a
//      NodeScan turns the expansion into a relationship id seek or index
//      scan;
//   4. ordered range scan: a one-key Sort over filters and projections of a
//      range scan on that key becomes a pass-through Projection and the scan
//      yields its rows in order;
//   5. limit into sort: a Limit over a Sort bounds the rows the sort keeps.
//
// A scan of a variable bound before it (`bound_scans`) checks the row's
// binding instead of enumerating; passes 2 and 3 leave such scans (and the
// expansions reading from them) as they are, so the check is never lost.
#pragma once

#include <set>
#include <vector>

#include "compiler/plan/logical_op.hpp"
#include "compiler/stats/stats_view.hpp"

namespace zelk::compiler {

void pushdown_filters(std::vector<LogicalOp>& ops);
void select_node_access(std::vector<LogicalOp>& ops, const StatsView& stats,
                        const std::set<OpIndex>& bound_scans);
void select_relationship_access(std::vector<LogicalOp>& ops, const StatsView& stats,
                                const std::set<OpIndex>& bound_scans);
void use_ordered_range_scans(std::vector<LogicalOp>& ops);
// `limit + skip` saturates at the largest count, so no literal overflows.
void bound_sorts_by_limits(std::vector<LogicalOp>& ops);

// Passes 1 to 5, in order.
void optimize(std::vector<LogicalOp>& ops, const StatsView& stats,
              const std::set<OpIndex>& bound_scans);

}  // namespace zelk::compiler
