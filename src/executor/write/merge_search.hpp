// The search for the matches of a MERGE pattern part for one row (internal
// to executor/write).
//
// A node pattern's candidates come from the store's equality lookup on the
// first entry of its property map that can be looked up (a boolean, a
// number, a string; a number under both its integer and float forms), else
// from its label lists, else from every node; each candidate is then tested
// in full (labels, and every property by the executor's value-matching
// rule, under which 1 matches 1.0 and Null matches nothing the writers
// stored).
//
// A chain is searched as the head's candidates in candidate order, each
// walked depth first along the store's adjacency order, a relationship used
// once per pattern. The matches come out in that order whichever node the
// search starts from (see merge_search.cpp).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "analyzer/resolved/expr.hpp"
#include "compiler/plan/plan_types.hpp"
#include "executor/eval/eval.hpp"
#include "executor/value/row.hpp"
#include "executor/write/mutable_executor.hpp"
#include "store/graph/graph.hpp"

namespace zelk::executor {

// The evaluated property map of a node or relationship pattern: absent
// when the pattern writes none.
using PatternMap = std::optional<ZelkValue>;

// The property map of a pattern, evaluated.
WriteValue<PatternMap> eval_pattern_map(const std::optional<ResolvedExpr>& expr, const Row& row,
                                        const EvalContext& ctx);
// The property map of a node pattern the row does not bind, evaluated and
// refused when it holds a Null.
WriteValue<PatternMap> eval_node_map(const compiler::LabelGroups& labels,
                                     const std::optional<ResolvedExpr>& properties, const Row& row,
                                     const EvalContext& ctx);

// The candidate nodes of a node pattern: ascending by id when looked up by
// property or taken from every node, in label-list order when taken from
// the labels; a superset that merge_node_matches decides on.
std::vector<std::uint64_t> merge_node_candidates(const store::InMemoryGraph& graph,
                                                 const compiler::LabelGroups& labels,
                                                 const PatternMap& properties);
// Whether the node carries the label groups and every property of the map
// (any node passes the properties when the value is absent or not a map);
// false for a node that does not exist.
bool merge_node_matches(const store::InMemoryGraph& graph, std::uint64_t id,
                        const compiler::LabelGroups& labels, const PatternMap& properties);

// Appends to `found` every match of the chain part for the row, in the
// order of the search from the head: the row with the bindings of the
// match (and the path under the part's path variable). The bound
// variables must hold values of their kind (checked by the caller).
WriteResult find_merge_chain_matches(const store::InMemoryGraph& graph, const EvalContext& ctx,
                                     const Row& row, const analyzer::ResolvedPatternPart& part,
                                     const analyzer::ResolvedPatternElement::NodeChain& chain,
                                     std::vector<Row>& found);

}  // namespace zelk::executor
