// How scans, seeks and expansions read the variables an input row already
// binds.
//
// A scan or expansion whose variable the row already holds tests that value
// instead of enumerating. The slot may be:
//   empty (or beyond the row)  unbound: the operator enumerates;
//   a Node / Relationship      bound: the operator checks it;
//   Null                       bound to nothing (an OPTIONAL MATCH found no
//                              match): the row matches nothing, no error;
//   anything else              an error naming the variable in its debug form
//                              (VarId(3)) and the kind found.
#pragma once

#include <cstdint>
#include <expected>

#include "analyzer/symbols.hpp"
#include "executor/errors.hpp"
#include "executor/value/row.hpp"

namespace zelk::executor {

enum class SlotState : std::uint8_t { Unbound, Bound, Null };

struct EntityBinding {
  SlotState state = SlotState::Unbound;
  std::uint64_t id = 0;  // when Bound
};

// The node a variable holds (ExpectedNodeForExpand for another kind).
std::expected<EntityBinding, ExecutorError> node_binding(const Row& row, VarId var);
// The relationship a variable holds (ExpectedRelationshipForExpand).
std::expected<EntityBinding, ExecutorError> rel_binding(const Row& row, VarId var);

ExecutorError expected_node_error(VarId var, const ZelkValue& found);
ExecutorError expected_relationship_error(VarId var, const ZelkValue& found);

}  // namespace zelk::executor
