// Helpers for the tests of indexes on a graph: requests, a recorder.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "store/graph/graph_test_util.hpp"
#include "store/memory/graph.hpp"

namespace zelk::store::testing {

inline IndexRequest index_request(StoredIndexKind kind, std::optional<std::string> label,
                                  std::vector<std::string> properties,
                                  std::optional<std::string> name = std::nullopt,
                                  StoredIndexEntity entity = StoredIndexEntity::Node) {
  IndexRequest r;
  r.name = std::move(name);
  r.kind = kind;
  r.entity = entity;
  r.label = std::move(label);
  r.properties = std::move(properties);
  return r;
}

// Registers and expects a new index; answers its definition.
inline IndexDefinition create_index(InMemoryGraph& g, IndexRequest request) {
  auto outcome = g.register_index_with_recording(std::move(request), false, true);
  if (!outcome) throw std::runtime_error(outcome.error().display());
  if (!outcome->created) throw std::runtime_error("index not created");
  return outcome->definition;
}

}  // namespace zelk::store::testing
