/*
 * Answers an explain request without running the statement: Database::explain takes one current
 * graph version, gets the compiled plan for it, turns that into a tree and fills in row estimates
 * from the same version's statistics. An estimate depends on a node's operator name and details
 * alone, so the scans and id seeks known here can get one and other operators stay without.
 */
#include <utility>

#include "database/database.hpp"
#include "database/query_plan.hpp"
#include "database/road/plan_shape.hpp"
#include "store/graph/graph.hpp"
#include "store/graph/stats.hpp"

namespace zelk::database {

namespace {

using compiler::plan_tree::PlanTreeNode;
using Details = std::map<std::string, std::string>;

// Rounds up without adding to the value first, so a large count cannot overflow: 10 by 4 gives 2 +
// 1 = 3. An absent value stays absent.
std::optional<std::uint64_t> divided_up(std::optional<std::uint64_t> value, std::uint64_t by) {
  if (!value) return std::nullopt;
  return *value / by + (*value % by != 0 ? 1 : 0);
}

std::optional<std::string> node_label(const Details& details) {
  auto it = details.find("labels");
  if (it == details.end()) return std::nullopt;
  return compiler::plan_tree::first_label_of_labels_detail(it->second);
}

std::optional<std::uint64_t> estimate(const PlanTreeNode& node, const store::GraphStats& stats) {
  const std::string& op = node.operator_name;
  const Details& d = node.details;
  if (op == "NodeScan") return stats.node_count;
  if (op == "NodeByLabelScan") return labels_estimate(d, stats);
  if (op == "NodeByPropertyScan") {
    auto key = d.find("key");
    auto label = node_label(d);
    if (key == d.end() || !label) return std::nullopt;
    return stats.estimate_node_property_equality(*label, key->second);
  }
  // A range with both bounds counts as a quarter of the label's nodes, one with a single bound as
  // a third: of 10 nodes, 3 and 4 after rounding up.
  if (op == "NodeByPropertyRangeScan") {
    return divided_up(labels_estimate(d, stats), d.contains("lo") && d.contains("hi") ? 4 : 3);
  }
  if (op == "NodeByTextScan") {
    auto predicate = d.find("predicate");
    const bool contains = predicate != d.end() && predicate->second == "CONTAINS";
    return divided_up(labels_estimate(d, stats), contains ? 2 : 4);
  }
  if (op == "NodeByPointScan") return divided_up(labels_estimate(d, stats), 5);
  if (op == "NodeByIdSeek") {
    if (d.contains("mode")) return std::nullopt;
    return 1;
  }
  // Direction "-" counts two rows for the one relationship, any other direction one; with a mode
  // detail no number is given.
  if (op == "RelByIdSeek") {
    if (d.contains("mode")) return std::nullopt;
    auto direction = d.find("direction");
    return direction != d.end() && direction->second == "-" ? 2 : 1;
  }
  return std::nullopt;
}

}  // namespace

// A label absent from the counts gives no estimate rather than 0, and so does a node without a
// labels detail.
std::optional<std::uint64_t> labels_estimate(const Details& details, const store::GraphStats& stats) {
  auto label = node_label(details);
  if (!label) return std::nullopt;
  auto it = stats.label_counts.find(*label);
  if (it == stats.label_counts.end()) return std::nullopt;
  return it->second;
}

void annotate_node(PlanTreeNode& node, const store::GraphStats& stats) {
  // An explicit stack: plan trees of long statements are deep.
  std::vector<PlanTreeNode*> pending{&node};
  while (!pending.empty()) {
    PlanTreeNode* current = pending.back();
    pending.pop_back();
    current->estimated_rows = estimate(*current, stats);
    // Pushed in reverse so that the first child is popped first. The pointers stay valid because
    // the walk adds no children.
    for (auto it = current->children.rbegin(); it != current->children.rend(); ++it) {
      pending.push_back(&*it);
    }
  }
}

Result<QueryPlan> Database::explain(std::string_view text) {
  VersionedGraph current = live_.current();
  auto plan = compile_query_cached(text, current.graph, current.version);
  if (!plan) return std::unexpected(std::move(plan.error()));
  QueryPlan out;
  out.tree = compiler::plan_tree::plan_tree_from_compiled(**plan);
  annotate_node(out.tree, current.graph->graph_stats());
  out.query = std::string(text);
  out.result_columns = plan_result_columns((*plan)->plan);
  out.mutating = is_writing_query(**plan);
  return out;
}

}  // namespace zelk::database
