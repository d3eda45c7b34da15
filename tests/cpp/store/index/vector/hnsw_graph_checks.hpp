// Checks of an HNSW graph's shape shared by the vector index tests.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "store/index/hnsw.hpp"

namespace zelk::store::testing {

// Empty when every layer of the saved graph is one strongly connected
// piece (the entry point reaches every node of the layer along the lists,
// and every node reaches the entry point), the strays (nodes no search
// step can score, kept apart on purpose) aside; otherwise names the first
// layer and node that is not.
inline std::string pieces(const HnswSnapshot& s, const std::set<std::uint64_t>& strays = {}) {
  if (!s.entry_point) return s.nodes.empty() ? "" : "nodes but no entry point";
  std::map<std::uint64_t, const HnswNodeSnapshot*> by_id;
  for (const auto& n : s.nodes) by_id[n.id] = &n;
  for (std::uint64_t layer = 0; layer <= s.max_level; ++layer) {
    std::map<std::uint64_t, std::vector<std::uint64_t>> forward;
    std::map<std::uint64_t, std::vector<std::uint64_t>> backward;
    for (const auto& n : s.nodes) {
      if (n.level < layer) continue;
      for (std::uint64_t o : n.neighbors[layer]) {
        auto it = by_id.find(o);
        if (it == by_id.end() || it->second->level < layer) continue;
        forward[n.id].push_back(o);
        backward[o].push_back(n.id);
      }
    }
    for (const auto* links : {&forward, &backward}) {
      std::map<std::uint64_t, bool> seen{{*s.entry_point, true}};
      std::vector<std::uint64_t> stack{*s.entry_point};
      while (!stack.empty()) {
        const std::uint64_t at = stack.back();
        stack.pop_back();
        auto it = links->find(at);
        if (it == links->end()) continue;
        for (std::uint64_t o : it->second) {
          if (!seen[o]) {
            seen[o] = true;
            stack.push_back(o);
          }
        }
      }
      for (const auto& n : s.nodes) {
        if (n.level >= layer && !seen[n.id] && !strays.contains(n.id)) {
          return "layer " + std::to_string(layer) + ": node " + std::to_string(n.id) +
                 (links == &forward ? " is not reached from" : " does not reach") +
                 " the entry point";
        }
      }
    }
  }
  return "";
}

}  // namespace zelk::store::testing
