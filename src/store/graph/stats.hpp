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

struct GraphStats {
  // (label or relationship type, property key) pairs.
  using PairSet = std::set<std::pair<std::string, std::string>, std::less<>>;

  std::uint64_t node_count = 0;
  std::uint64_t relationship_count = 0;
  std::map<std::string, std::uint64_t, std::less<>> label_counts;
  std::map<std::string, std::uint64_t, std::less<>> type_counts;
  // Estimated distinct values per (label, key) and per (type, key).
  std::shared_ptr<const DistinctValues> node_distinct_values;
  std::shared_ptr<const DistinctValues> relationship_distinct_values;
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
