/*
 * Answers the planner's questions about counts and indexes from the statistics held by StatsView,
 * and supplies integer arithmetic for row estimates. Counts come back as optionals, so a missing
 * entry stays distinct from 0. Sums and products stop at the largest 64-bit value instead of
 * wrapping to a small one that would make a plan look cheap.
 */
#include "compiler/stats/stats_view.hpp"

#include <limits>
#include <string>
#include <utility>

namespace zelk::compiler {
namespace {

// Copies both views into an owned pair for the lookup. The order matters: label or type first,
// then key.
bool has_pair(const store::GraphStats::PairSet& set, std::string_view name, std::string_view key) {
  return set.contains(std::pair<std::string, std::string>(name, key));
}

}  // namespace

std::optional<std::uint64_t> StatsView::label_count(std::string_view label) const {
  auto it = stats_.label_counts.find(label);
  if (it == stats_.label_counts.end()) return std::nullopt;
  return it->second;
}

std::optional<std::uint64_t> StatsView::type_count(std::string_view type) const {
  auto it = stats_.type_counts.find(type);
  if (it == stats_.type_counts.end()) return std::nullopt;
  return it->second;
}

std::optional<std::uint64_t> StatsView::types_count(const std::vector<std::string>& types) const {
  if (types.empty()) return stats_.relationship_count;
  std::uint64_t total = 0;
  for (const std::string& type : types) {
    auto count = type_count(type);
    // One unknown type makes the sum unknown, since a partial total would pass for a real count: 5
    // for the first type and no entry for the second gives nothing, not 5. A type listed twice is
    // added twice.
    if (!count) return std::nullopt;
    total = saturating_add(total, *count);
  }
  return total;
}

bool StatsView::has_node_distinct_values(std::string_view label, std::string_view key) const {
  return stats_.node_distinct_values.find(label, key).has_value();
}

std::optional<std::uint64_t> StatsView::estimate_node_property_equality(
    std::string_view label, std::string_view key) const {
  return stats_.estimate_node_property_equality(label, key);
}

bool StatsView::has_node_range_index(std::string_view label, std::string_view key) const {
  return stats_.has_node_range_index(label, key);
}
bool StatsView::has_node_text_index(std::string_view label, std::string_view key) const {
  return has_pair(stats_.node_text_indexed, label, key);
}
bool StatsView::has_node_point_index(std::string_view label, std::string_view key) const {
  return has_pair(stats_.node_point_indexed, label, key);
}
bool StatsView::has_rel_range_index(std::string_view type, std::string_view key) const {
  return has_pair(stats_.relationship_range_indexed, type, key);
}
bool StatsView::has_rel_text_index(std::string_view type, std::string_view key) const {
  return has_pair(stats_.relationship_text_indexed, type, key);
}
bool StatsView::has_rel_point_index(std::string_view type, std::string_view key) const {
  return has_pair(stats_.relationship_point_indexed, type, key);
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) noexcept {
  std::uint64_t sum = a + b;
  // A wrapped unsigned sum is smaller than either operand: 2^64-1 plus 2 wraps to 1, so the
  // maximum is returned.
  return sum < a ? std::numeric_limits<std::uint64_t>::max() : sum;
}

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) noexcept {
  std::uint64_t product = 0;
  // Comparing with an operand would not do here: 2^32 times 2^32+1 wraps to 2^32, which is no
  // smaller than the first operand.
  if (__builtin_mul_overflow(a, b, &product)) return std::numeric_limits<std::uint64_t>::max();
  return product;
}

std::uint64_t ceil_div(std::uint64_t a, std::uint64_t b) noexcept {
  // Avoids (a + b - 1) / b, whose sum could wrap for a large a. 7 and 3 give 2 + 1 = 3; 6 and 3
  // give 2 + 0 = 2.
  return a / b + (a % b != 0 ? 1 : 0);
}

}  // namespace zelk::compiler
