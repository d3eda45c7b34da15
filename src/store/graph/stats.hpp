// GraphStats: the summary of one graph version the query planner chooses
// scans and index seeks by. It owns everything it holds and stays valid
// after the graph changes.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "store/graph/distinct_stats.hpp"

namespace zelk::store {

// Estimated distinct values per (label or relationship type, property key):
// read from a graph's statistics as they stood when taken (a copy that
// shares them, so taking it costs the same however many pairs the graph
// has), or given by hand, which goes before the statistics.
class DistinctEstimates {
 public:
  DistinctEstimates() = default;
  explicit DistinctEstimates(DistinctStats stats) : stats_(std::move(stats)) {}

  // The estimate of the pair, or nothing when it has no entry.
  std::optional<std::uint64_t> find(std::string_view name, std::string_view key) const;
  void set(std::string name, std::string key, std::uint64_t estimate);
  // Every pair and its estimate.
  DistinctValues all() const;

 private:
  std::optional<DistinctStats> stats_;
  DistinctValues given_;
};

struct GraphStats {
  // (label or relationship type, property key) pairs.
  using PairSet = std::set<std::pair<std::string, std::string>, std::less<>>;

  std::uint64_t node_count = 0;
  std::uint64_t relationship_count = 0;
  std::map<std::string, std::uint64_t, std::less<>> label_counts;
  std::map<std::string, std::uint64_t, std::less<>> type_counts;
  // Estimated distinct values per (label, key) and per (type, key).
  DistinctEstimates node_distinct_values;
  DistinctEstimates relationship_distinct_values;
  // The pairs an ONLINE index of each kind covers.
  PairSet node_range_indexed;
  PairSet relationship_range_indexed;
  PairSet node_text_indexed;
  PairSet relationship_text_indexed;
  PairSet node_point_indexed;
  PairSet relationship_point_indexed;
  PairSet node_vector_indexed;
  PairSet relationship_vector_indexed;

  bool has_node_range_index(std::string_view label, std::string_view key) const;
  // Nodes with the label whose property equals one given value: the label's
  // count divided by the pair's distinct values (1 when unknown), rounded
  // up; nothing for a label no live node carries.
  std::optional<std::uint64_t> estimate_node_property_equality(std::string_view label,
                                                               std::string_view key) const;
};

}  // namespace zelk::store
