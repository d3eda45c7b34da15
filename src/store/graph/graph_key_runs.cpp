// InMemoryGraph: equality-index lookups of many values under one lock, for
// loads that find the two ends of each relationship by key.
#include <algorithm>
#include <array>

#include "store/graph/graph.hpp"
#include "util/internal_error.hpp"

namespace zelk::store {

bool InMemoryGraph::append_node_ids_by_key_runs(std::string_view label, std::string_view property,
                                                std::span<const PropertyIndexKey> keys,
                                                std::span<const std::uint32_t> key_ends,
                                                std::vector<std::uint64_t>& out,
                                                std::vector<std::uint32_t>& out_ends) const {
  if (label.empty()) return false;
  auto states = property_indexes_.read();
  const PropertyIndexState& state = states->first;
  if (!state.is_active(property)) return false;
  // Keys past the last run's end belong to no value and are not looked up.
  const std::size_t total = key_ends.empty() ? 0 : std::min<std::size_t>(key_ends.back(), keys.size());
  // The keys are probed in chunks by the batch lookup (which overlaps the
  // cache misses of successive keys), then their ids appended in key order,
  // each value's end recorded once its last key is passed.
  constexpr std::size_t kChunk = 1024;
  std::array<const IdSet*, kChunk> found;
  std::size_t value = 0;
  for (std::size_t base = 0; base < total; base += kChunk) {
    const std::size_t n = std::min(kChunk, total - base);
    state.scoped_ids_for_keys(label, property, keys.subspan(base, n), std::span(found).first(n));
    for (std::size_t j = 0; j < n; ++j) {
      for (; value < key_ends.size() && key_ends[value] <= base + j; ++value) {
        out_ends.push_back(static_cast<std::uint32_t>(out.size()));
      }
      if (const IdSet* ids = found[j]) {
        ids->for_each_chunk([&](std::span<const std::uint64_t> run) { out.insert(out.end(), run.begin(), run.end()); });
      }
    }
  }
  for (; value < key_ends.size(); ++value) out_ends.push_back(static_cast<std::uint32_t>(out.size()));
  return true;
}

bool InMemoryGraph::append_node_ids_by_int_keys(std::string_view label, std::string_view property,
                                                std::span<const std::int64_t> keys,
                                                std::vector<std::uint64_t>& out,
                                                std::vector<std::uint32_t>& out_ends) const {
  if (label.empty()) return false;
  auto states = property_indexes_.read();
  const PropertyIndexState& state = states->first;
  if (!state.is_active(property) || state.may_hold_float_keys()) return false;
  constexpr std::size_t kChunk = 1024;
  std::array<const IdSet*, kChunk> found;
  out.reserve(out.size() + keys.size());
  out_ends.reserve(out_ends.size() + keys.size());
  for (std::size_t base = 0; base < keys.size(); base += kChunk) {
    const std::size_t n = std::min(kChunk, keys.size() - base);
    const bool probed = state.scoped_ids_for_int_keys(label, property, keys.subspan(base, n), std::span(found).first(n));
    check_invariant(probed, "integer keys probed alone");
    for (std::size_t j = 0; j < n; ++j) {
      if (const IdSet* ids = found[j]) {
        ids->for_each_chunk([&](std::span<const std::uint64_t> run) {
          if (run.size() == 1) {
            out.push_back(run.front());  // a key of one node, the common case of an id key
          } else {
            out.insert(out.end(), run.begin(), run.end());
          }
        });
      }
      out_ends.push_back(static_cast<std::uint32_t>(out.size()));
    }
  }
  return true;
}

}  // namespace zelk::store
