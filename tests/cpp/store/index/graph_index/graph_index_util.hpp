// Helpers for the tests of indexes on a graph: requests, a recorder.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "store/graph/graph_test_util.hpp"
#include "store/graph/graph.hpp"
#include "store/index/vector/vector_test_util.hpp"

namespace zelk::store::testing {

// Leaves labels and options at their defaults; fulltext_request and with_options fill those in. An
// unset name is passed on unset.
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
  // Failures are thrown because gtest's ASSERT macros cannot be used in a function that returns a
  // value.
  auto outcome = g.register_index_with_recording(std::move(request), false, true);
  if (!outcome) throw std::runtime_error(outcome.error().display());
  // A successful outcome can still report that nothing was created, which would leave a test
  // working on an index it did not make.
  if (!outcome->created) throw std::runtime_error("index not created");
  return outcome->definition;
}

// Replaces the whole option map, so options set on the request earlier are lost rather than
// merged.
inline IndexRequest with_options(IndexRequest request, IndexOptions options) {
  request.options = std::move(options);
  return request;
}

// The index covers label together with the extra names in labels: L with {M} takes in nodes that
// carry either one.
inline IndexRequest fulltext_request(std::string name, std::optional<std::string> label,
                                     std::vector<std::string> labels,
                                     std::vector<std::string> properties,
                                     StoredIndexEntity entity = StoredIndexEntity::Node) {
  IndexRequest r = index_request(StoredIndexKind::Fulltext, std::move(label), std::move(properties),
                                 std::move(name), entity);
  r.labels = std::move(labels);
  return r;
}

// The ids of hits, in their order.
template <class Hits>
std::vector<std::uint64_t> hit_ids(const Hits& hits) {
  // Order and duplicates are kept, so comparing the result with a list also checks the ranking.
  std::vector<std::uint64_t> out;
  for (const auto& h : hits) out.push_back(h.id);
  return out;
}

using Ids = std::vector<std::uint64_t>;
using OptIds = std::optional<std::vector<std::uint64_t>>;

}  // namespace zelk::store::testing
