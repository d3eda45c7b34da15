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

// Stores a node (relationship) under a variable, changing the id in place
// when the slot already holds one inline: the rebinding of a working row
// once per match costs a store of the id.
inline void bind_node(Row& row, VarId var, std::uint64_t id) {
  if (ZelkValue* v = row.inline_value(var)) {
    if (NodeId* n = v->get_if<NodeId>()) {
      n->id = id;
      return;
    }
  }
  row.insert_inline(var, ZelkValue::node(id));
}
inline void bind_relationship(Row& row, VarId var, std::uint64_t id) {
  if (ZelkValue* v = row.inline_value(var)) {
    if (RelId* r = v->get_if<RelId>()) {
      r->id = id;
      return;
    }
  }
  row.insert_inline(var, ZelkValue::relationship(id));
}
ExecutorError expected_relationship_error(VarId var, const ZelkValue& found);

}  // namespace zelk::executor
