// Stand-ins for the constraint structures a graph holds whose code is not
// part of the store yet: the constraint catalogue and the constraint request
// carried by the CreateConstraint mutation event. Each is an empty value
// with a distinct name so that it never collides with the real type; the
// code that brings the real structure replaces its stand-in in the graph's
// fields (graph.hpp) and in the event (store/mutation.hpp).
#pragma once

namespace zelk::store {

// The request of CREATE CONSTRAINT as received.
struct ConstraintRequestStandIn {
  friend bool operator==(const ConstraintRequestStandIn&, const ConstraintRequestStandIn&) = default;
};

// Constraint definitions by name.
struct ConstraintCatalogStandIn {};

}  // namespace zelk::store
