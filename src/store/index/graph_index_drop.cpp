// InMemoryGraph: dropping indexes.
//
// No two locks are held at once: the constraint catalogue (read, the owner
// check), then the index catalogue (write), then the store of each affected
// index family, one at a time.
#include "store/graph/graph.hpp"

namespace zelk::store {

std::expected<std::optional<IndexDefinition>, DropIndexError> InMemoryGraph::drop_named_index_inner(
    std::string_view name, bool if_exists, bool record) {
  if (std::optional<std::string> owner = constraint_owning_index(name)) {
    return std::unexpected(DropIndexError::owned_by_constraint(std::string(name), std::move(*owner)));
  }
  std::optional<IndexDefinition> removed;
  {
    IndexCatalogCell::WriteGuard catalog = index_catalog_write();
    removed = catalog->remove(name);
  }
  if (!removed) {
    if (if_exists) return std::optional<IndexDefinition>();
    return std::unexpected(DropIndexError::not_found(std::string(name)));
  }

  const IndexDefinition& definition = *removed;
  const StoredIndexEntity entity = definition.entity;
  const bool scoped = definition.label && !definition.label->empty();
  switch (definition.kind) {
    case StoredIndexKind::Range:
      if (!scoped) break;
      for (const std::string& property : definition.properties) {
        range_indexes(entity).write()->release_scope(*definition.label, property);
      }
      break;
    case StoredIndexKind::Text:
      if (!scoped) break;
      for (const std::string& property : definition.properties) {
        text_indexes(entity).write()->release_scope(*definition.label, property);
      }
      break;
    case StoredIndexKind::Point:
      if (!scoped) break;
      for (const std::string& property : definition.properties) {
        point_indexes(entity).write()->release_scope(*definition.label, property);
      }
      break;
    case StoredIndexKind::Lookup:
      break;
    case StoredIndexKind::Vector:
      deactivate_vector_index(entity, definition.name);
      break;
    case StoredIndexKind::Fulltext:
      deactivate_fulltext_index(entity, definition.name);
      break;
  }
  if (record && recorder_) recorder_->record(MutationEvent::DropIndex{std::string(name), if_exists});
  return removed;
}

void InMemoryGraph::deactivate_vector_index(StoredIndexEntity entity, std::string_view name) {
  VectorRegistryCell& cell = vector_indexes(entity);
  // Only a registry that holds the name is copied and changed.
  if (cell.read()->get(name) == nullptr) return;
  cell.write()->deactivate(name);
}

void InMemoryGraph::deactivate_fulltext_index(StoredIndexEntity entity, std::string_view name) {
  bool found = false;
  {
    auto registry = fulltext_indexes(entity).write();
    found = registry->deactivate(name);
  }
  // The count moves only with an index that was there: lowering it for a
  // missing name would let it fall below the number of live indexes (and
  // wrap), after which writes would skip upkeep of indexes that exist.
  if (found) lower_active_fulltext_count();
}

}  // namespace zelk::store
