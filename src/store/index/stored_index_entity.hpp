// Which kind of entity an index or constraint covers. Shared by the index and
// constraint catalogues and the vector index snapshots.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace zelk::store {

enum class StoredIndexEntity : std::uint8_t { Node = 0, Relationship = 1 };

// "NODE", "RELATIONSHIP".
constexpr std::string_view display_name(StoredIndexEntity entity) noexcept {
  return entity == StoredIndexEntity::Node ? "NODE" : "RELATIONSHIP";
}

// The serialised form: "Node", "Relationship".
constexpr std::string_view serialised_name(StoredIndexEntity entity) noexcept {
  return entity == StoredIndexEntity::Node ? "Node" : "Relationship";
}

constexpr std::optional<StoredIndexEntity> stored_index_entity_from_name(
    std::string_view name) noexcept {
  if (name == "Node") return StoredIndexEntity::Node;
  if (name == "Relationship") return StoredIndexEntity::Relationship;
  return std::nullopt;
}

}  // namespace zelk::store
