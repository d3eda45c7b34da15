/*
 * Collects a graph's counts and distinct-value statistics into a GraphStats and estimates from
 * them how many nodes an equality test matches. The estimate divides a label's count by what
 * DistinctEstimates::find answers for the pair. Values set by hand win over the sketches, in
 * single lookups and in the full listing alike.
 */
#include "store/graph/stats.hpp"

#include "store/graph/graph.hpp"

namespace zelk::store {

std::optional<std::uint64_t> DistinctEstimates::find(std::string_view name, std::string_view key) const {
  // The lookup key needs two new strings, which this test spares when nothing was set by hand.
  if (!given_.empty()) {
    if (auto it = given_.find(std::pair<std::string, std::string>(name, key)); it != given_.end()) {
      return it->second;
    }
  }
  if (!stats_) return std::nullopt;
  const DistinctSketch* sketch = stats_->sketch(name, key);
  if (sketch == nullptr) return std::nullopt;
  return sketch->estimate();
}

void DistinctEstimates::set(std::string name, std::string key, std::uint64_t estimate) {
  given_[{std::move(name), std::move(key)}] = estimate;
}

DistinctValues DistinctEstimates::all() const {
  DistinctValues out = stats_ ? *stats_->distinct_values() : DistinctValues();
  // Written last so that a given estimate replaces the one from the statistics.
  for (const auto& [pair, estimate] : given_) out[pair] = estimate;
  return out;
}

bool GraphStats::has_node_range_index(std::string_view label, std::string_view key) const {
  return node_range_indexed.contains(std::pair<std::string, std::string>(label, key));
}

std::optional<std::uint64_t> GraphStats::estimate_node_property_equality(
    std::string_view label, std::string_view key) const {
  auto count = label_counts.find(label);
  if (count == label_counts.end()) return std::nullopt;
  // An unknown pair keeps 1 and so yields the label's whole count. An estimate of 0 is raised to 1
  // to keep the division defined.
  std::uint64_t distinct = 1;
  if (auto estimate = node_distinct_values.find(label, key)) distinct = std::max<std::uint64_t>(*estimate, 1);
  const std::uint64_t n = count->second;
  // Rounds up without a sum that could overflow: 10 nodes over 4 values give 2 + 1 = 3.
  return n / distinct + (n % distinct != 0 ? 1 : 0);
}

GraphStats InMemoryGraph::graph_stats() const {
  GraphStats stats;
  stats.node_count = node_count_;
  stats.relationship_count = relationship_count_;
  for (const auto& [label, ids] : nodes_by_label_) stats.label_counts.emplace(label, ids.len());
  for (const auto& [type, ids] : relationships_by_type_) stats.type_counts.emplace(type, ids.len());
  stats.node_distinct_values = DistinctEstimates(node_distinct_);
  stats.relationship_distinct_values = DistinctEstimates(relationship_distinct_);
  add_indexed_pairs(stats);
  return stats;
}

}  // namespace zelk::store
