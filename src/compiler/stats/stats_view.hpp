// StatsView: the planner's view of the store's statistics. The compiler
// takes one GraphStats (taken by the caller from the graph version it plans
// against), copies it at the start of compilation and only reads the copy,
// so a plan is built against one unchanging set of numbers. The copy is
// cheap: the distinct-value estimates are shared immutable data and the
// index sets hold one pair per indexed property.
//
// Every lookup answers from the statistics alone and cannot fail. Names are
// compared byte by byte; a label or type without an entry has no count
// (which is not the same as a count of 0).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "store/graph/stats.hpp"

namespace zelk::compiler {

class StatsView {
 public:
  StatsView() = default;
  explicit StatsView(store::GraphStats stats) : stats_(std::move(stats)) {}

  std::uint64_t node_count() const noexcept { return stats_.node_count; }
  std::uint64_t relationship_count() const noexcept { return stats_.relationship_count; }
  // The live nodes carrying `label`; nothing when the label has no entry.
  std::optional<std::uint64_t> label_count(std::string_view label) const;
  // The live relationships of `type`; nothing when the type has no entry.
  std::optional<std::uint64_t> type_count(std::string_view type) const;
  // The sum of the counts of `types` (saturating at 2^64-1), or the
  // relationship count when `types` is empty; nothing when one of the types
  // has no entry.
  std::optional<std::uint64_t> types_count(const std::vector<std::string>& types) const;

  // Whether a distinct-value estimate exists for (label, key).
  bool has_node_distinct_values(std::string_view label, std::string_view key) const;
  // The label's nodes holding one given value of `key`: the label's count
  // divided by the pair's distinct values, rounded up (a missing estimate or
  // one below 1 counts as 1); nothing when the label has no entry.
  std::optional<std::uint64_t> estimate_node_property_equality(std::string_view label,
                                                               std::string_view key) const;

  // Whether an online index of the kind covers (label or type, key).
  bool has_node_range_index(std::string_view label, std::string_view key) const;
  bool has_node_text_index(std::string_view label, std::string_view key) const;
  bool has_node_point_index(std::string_view label, std::string_view key) const;
  bool has_rel_range_index(std::string_view type, std::string_view key) const;
  bool has_rel_text_index(std::string_view type, std::string_view key) const;
  bool has_rel_point_index(std::string_view type, std::string_view key) const;

  const store::GraphStats& stats() const noexcept { return stats_; }

 private:
  store::GraphStats stats_;
};

// Saturating arithmetic on row estimates.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) noexcept;
std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) noexcept;
// a / b rounded up; b must not be 0.
std::uint64_t ceil_div(std::uint64_t a, std::uint64_t b) noexcept;

}  // namespace zelk::compiler
