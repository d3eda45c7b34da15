// InMemoryGraph: equality-index lookups of many values under one lock, for
// loads that find the two ends of each relationship by key.
#include "store/graph/graph.hpp"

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
  const bool floats = state.may_hold_float_keys();
  std::size_t k = 0;
  for (const std::uint32_t end : key_ends) {
    for (; k < end; ++k) {
      const PropertyIndexKey& key = keys[k];
      if (key.tag() == PropertyIndexKey::Tag::Float && !floats) continue;
      if (const IdSet* ids = state.scoped_ids_for_key(label, property, key)) {
        ids->for_each_chunk([&](std::span<const std::uint64_t> run) { out.insert(out.end(), run.begin(), run.end()); });
      }
    }
    out_ends.push_back(static_cast<std::uint32_t>(out.size()));
  }
  return true;
}

}  // namespace zelk::store
