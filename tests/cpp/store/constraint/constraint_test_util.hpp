// Helpers of the constraint tests: requests by kind, and a graph that
// records its events.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "store/graph/graph_test_util.hpp"
#include "store/constraint/constraint_catalog.hpp"
#include "store/graph/graph.hpp"

namespace zelk::store::testing {

inline ConstraintRequest constraint(std::string name, ConstraintKind kind,
                                    std::vector<std::string> properties, std::string label = "L",
                                    StoredIndexEntity entity = StoredIndexEntity::Node) {
  return ConstraintRequest{std::move(name), std::move(label), std::move(properties),
                           std::move(kind), entity};
}

inline ConstraintKind typed(std::vector<StoredPropertyTypeTerm> terms) {
  return ConstraintKind::property_type(StoredPropertyType{std::move(terms)});
}

inline StoredPropertyTypeTerm scalar(StoredScalarType type) {
  return StoredPropertyTypeTerm::scalar(type);
}

// A graph with a recorder installed.
struct RecordedGraph {
  RecordedGraph() { graph.set_mutation_recorder(recorder); }
  // Registers the request and fails the test when it is refused.
  void add(ConstraintRequest request) {
    auto outcome = graph.register_constraint(std::move(request), false);
    ASSERT_TRUE(outcome) << outcome.error().display();
  }
  std::uint64_t node(std::vector<std::string> labels, PropertyMap properties = {}) {
    return graph.try_create_node(std::move(labels), std::move(properties))->id;
  }
  InMemoryGraph graph;
  std::shared_ptr<RecordingRecorder> recorder = std::make_shared<RecordingRecorder>();
};

}  // namespace zelk::store::testing
