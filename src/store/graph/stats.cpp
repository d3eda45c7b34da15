#include "store/graph/stats.hpp"

#include "store/graph/graph.hpp"

namespace zelk::store {

bool GraphStats::has_node_range_index(std::string_view label, std::string_view key) const {
  return node_range_indexed.contains(std::pair<std::string, std::string>(label, key));
}

std::optional<std::uint64_t> GraphStats::estimate_node_property_equality(
    std::string_view label, std::string_view key) const {
  auto count = label_counts.find(label);
  if (count == label_counts.end()) return std::nullopt;
  std::uint64_t distinct = 1;
  if (node_distinct_values) {
    auto it = node_distinct_values->find(std::pair<std::string, std::string>(label, key));
    if (it != node_distinct_values->end()) distinct = std::max<std::uint64_t>(it->second, 1);
  }
  const std::uint64_t n = count->second;
  return n / distinct + (n % distinct != 0 ? 1 : 0);
}

GraphStats InMemoryGraph::graph_stats() const {
  GraphStats stats;
  stats.node_count = node_count_;
  stats.relationship_count = relationship_count_;
  for (const auto& [label, ids] : nodes_by_label_) stats.label_counts.emplace(label, ids.len());
  for (const auto& [type, ids] : relationships_by_type_) stats.type_counts.emplace(type, ids.len());
  stats.node_distinct_values = node_distinct_.distinct_values();
  stats.relationship_distinct_values = relationship_distinct_.distinct_values();
  add_indexed_pairs(stats);
  return stats;
}

}  // namespace zelk::store
