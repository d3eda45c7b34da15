// Graph patterns matched inside expressions: EXISTS { pattern WHERE cond }
// and pattern comprehensions [pattern WHERE cond | expr] (COUNT { } among
// them, as the size of one).
//
// The pattern is matched from the current row, restricted to the variables
// the subquery reads. Parts are matched in order, each extending every row
// of the parts before it. A node pattern whose variable the row binds to a
// node checks that node; otherwise its candidates come from the equality
// index (a non-empty property map), the first label group's id lists, or all
// nodes. A relationship step walks the adjacency of the node before it; a
// variable-length step walks depth-first, never using a relationship twice,
// and a relationship variable bound to a list of relationships admits only
// that walk. The relationships of one match are pairwise different over all
// steps and parts of the pattern, those the row binds included. A
// shortestPath element matches like a plain chain: every walk qualifies,
// so EXISTS answers as a MATCH of the shortest walks under the same
// conditions would. A comprehension (COUNT { } among them) of a
// shortestPath or allShortestPaths part collects, as a MATCH of it returns,
// the shortest of the matches its condition keeps for each pair of end
// nodes: the first found, or all of that length.
//
// A part's path variable holds the path of the part's match, built as a
// MATCH builds it, from the moment the part is matched: later parts and
// the condition read the path, the part's own property maps read it
// empty. Only a named part builds a path.
//
// A variable of the outer row stays bound whatever it holds. Bound to Null
// (an OPTIONAL MATCH that found nothing) it matches nothing: EXISTS over it
// is false, a comprehension over it empty. Bound to a value of another kind
// than its place in the pattern takes (a node; a relationship; a list of
// relationships for a variable-length step) it raises the error a MATCH
// raises for it, through the evaluation error slot, and nothing is matched.
// The same holds for a relationship variable that one step of the pattern
// binds and a later step of the other length reads.
//
// EXISTS is true at the first row whose condition is neither Null nor
// false; the comprehension collects `expr` over the rows the condition
// keeps. Every candidate, adjacency entry and condition counts an evaluation
// tick; once the deadline has tripped the result is Null. Errors inside
// property maps and conditions go to the evaluation error slot.
//
// The match runs in a loop over an explicit stack of one state per node
// and step of the pattern, on one working row whose slots each step binds
// and empties again, and one list of the relationships in use: a pattern
// of any length costs neither native stack nor a row copy per step.
#pragma once

#include "analyzer/resolved/expr.hpp"
#include "executor/eval/eval.hpp"
#include "executor/value/row.hpp"

namespace zelk::executor {

ZelkValue match_exists_subquery(const analyzer::ResolvedExpr::ExistsSubquery& e, const Row& row,
                                const EvalContext& ctx);
ZelkValue match_pattern_comprehension(const analyzer::ResolvedExpr::PatternComprehension& e,
                                      const Row& row, const EvalContext& ctx);

}  // namespace zelk::executor
