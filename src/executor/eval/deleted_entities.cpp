/*
 * Keeps deleted nodes and relationships readable for the rest of a statement. A scope puts a
 * registry on the graph as its sink, and each record reported there is stored, then passed to the
 * sink beneath. relationship_type asks the live graph first and turns to the registry when the id
 * is gone.
 */
#include "executor/eval/deleted_entities.hpp"

#include "executor/eval_failure.hpp"
#include "store/graph/graph.hpp"

namespace zelk::executor {

void DeletedEntities::node_deleted(const store::NodeRecord& record) {
  // try_emplace keeps the first record stored for an id; a repeated report changes nothing.
  if (keep_records_) nodes_.try_emplace(record.id, record);
  if (next_) next_->node_deleted(record);
}

void DeletedEntities::relationship_deleted(const store::RelationshipRecord& record) {
  ends_.try_emplace(record.id, Ends{record.src, record.dst, record.rel_type});
  if (keep_records_) relationships_.try_emplace(record.id, record);
  if (next_) next_->relationship_deleted(record);
}

const store::NodeRecord* DeletedEntities::node(std::uint64_t id) const {
  auto it = nodes_.find(id);
  // The pointer goes into the map, where later insertions do not move it; it lasts as long as the
  // registry.
  return it != nodes_.end() ? &it->second : nullptr;
}

const store::RelationshipRecord* DeletedEntities::relationship(std::uint64_t id) const {
  auto it = relationships_.find(id);
  return it != relationships_.end() ? &it->second : nullptr;
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> DeletedEntities::endpoints(
    std::uint64_t id) const {
  auto it = ends_.find(id);
  if (it == ends_.end()) return std::nullopt;
  return std::make_pair(it->second.src, it->second.dst);
}

std::optional<store::Name> DeletedEntities::type(std::uint64_t id) const {
  auto it = ends_.find(id);
  if (it == ends_.end()) return std::nullopt;
  return it->second.type;
}

const DeletedEntities* deleted_entities(const store::InMemoryGraph& graph) {
  // Looks at the installed sink alone: a registry wrapped by another kind of sink gives null.
  return dynamic_cast<const DeletedEntities*>(graph.deleted_record_sink().get());
}

DeletedEntitiesScope::DeletedEntitiesScope(store::InMemoryGraph& graph, bool keep_records) {
  // graph_ stays null here, so the destructor leaves the enclosing registry in place, and that
  // registry's own keep_records applies.
  if (deleted_entities(graph) != nullptr) return;
  previous_ = graph.deleted_record_sink();
  graph.set_deleted_record_sink(std::make_shared<DeletedEntities>(keep_records, previous_));
  graph_ = &graph;
}

DeletedEntitiesScope::~DeletedEntitiesScope() {
  if (graph_ != nullptr) graph_->set_deleted_record_sink(std::move(previous_));
}

bool entity_deleted(const ZelkValue& value, const store::InMemoryGraph& graph) {
  if (value.is_node()) return graph.node_blob(value.node_id()) == nullptr;
  if (value.is_relationship()) return graph.rel_blob(value.rel_id()) == nullptr;
  return false;
}

std::optional<store::Name> relationship_type(const store::InMemoryGraph& graph, std::uint64_t id) {
  if (auto rel = graph.rel_at(id)) return rel->rel_type();
  const DeletedEntities* deleted = deleted_entities(graph);
  if (deleted == nullptr) return std::nullopt;
  return deleted->type(id);
}

ZelkValue refuse_deleted_read(const ZelkValue& entity, std::optional<std::uint32_t> slot,
                              ExecutorError::EntityRead read, std::string_view key) {
  // The Null returned is a placeholder: the refusal surfaces when a caller such as
  // eval_expr_result takes the recorded error.
  set_eval_failure(
      ExecutorError::deleted_entity_read(slot, entity.is_node(), read, std::string(key)));
  return ZelkValue();
}

}  // namespace zelk::executor
