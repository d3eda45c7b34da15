// QueryPlan: the explain form of a statement: its operator tree with the
// estimated row counts of the scans and seeks, the query text, the result
// columns of the main plan and whether any plan of it writes.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "compiler/plan_tree/plan_tree.hpp"

namespace zelk::store {
struct GraphStats;
}  // namespace zelk::store

namespace zelk::database {

struct QueryPlan {
  compiler::plan_tree::PlanTreeNode tree;
  std::string query;
  std::vector<std::string> result_columns;
  // The main plan or a UNION part holds Create, Merge, Delete, Set, Remove
  // or Foreach.
  bool mutating = false;
};

// The estimated rows of a node and, recursively, of its children, from the
// statistics of the graph version the plan was compiled against: scans by
// the node count of their label (divided for range, text and point scans),
// property scans by the equality estimate, id seeks by 1 (2 for an
// undirected relationship seek), everything else none.
void annotate_node(compiler::plan_tree::PlanTreeNode& node, const store::GraphStats& stats);
// The node count of the label a node's "labels" detail names, or none.
std::optional<std::uint64_t> labels_estimate(const std::map<std::string, std::string>& details,
                                             const store::GraphStats& stats);

}  // namespace zelk::database
