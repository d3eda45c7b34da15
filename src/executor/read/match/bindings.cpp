/*
 * Sorts what a row holds under a variable into a SlotState, or into an error when the kind is
 * wrong. Both lookups test in the same order: empty slot, expected kind, Null, then anything else.
 * The two error builders also serve the expansion sink, which raises them itself when a bound
 * target or relationship slot holds the wrong kind.
 */
#include "executor/read/match/bindings.hpp"

namespace zelk::executor {

ExecutorError expected_node_error(VarId var, const ZelkValue& found) {
  return ExecutorError::with_slot_found(ExecutorError::Kind::ExpectedNodeForExpand, var.value,
                                        analyzer::debug_text(var), value_kind(found));
}

ExecutorError expected_relationship_error(VarId var, const ZelkValue& found) {
  return ExecutorError::with_slot_found(ExecutorError::Kind::ExpectedRelationshipForExpand, var.value,
                                        analyzer::debug_text(var), value_kind(found));
}

std::expected<EntityBinding, ExecutorError> node_binding(const Row& row, VarId var) {
  const ZelkValue* v = row.get(var);
  if (v == nullptr) return EntityBinding{};
  if (v->is_node()) return EntityBinding{SlotState::Bound, v->node_id()};
  // The 0 is filler: id has meaning only when the state is Bound.
  if (v->is_null()) return EntityBinding{SlotState::Null, 0};
  return std::unexpected(expected_node_error(var, *v));
}

std::expected<EntityBinding, ExecutorError> rel_binding(const Row& row, VarId var) {
  const ZelkValue* v = row.get(var);
  if (v == nullptr) return EntityBinding{};
  if (v->is_relationship()) return EntityBinding{SlotState::Bound, v->rel_id()};
  if (v->is_null()) return EntityBinding{SlotState::Null, 0};
  return std::unexpected(expected_relationship_error(var, *v));
}

}  // namespace zelk::executor
