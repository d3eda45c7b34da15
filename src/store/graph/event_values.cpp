/*
 * Chooses, value by value, between a view into a stored record block and a packed copy, and
 * refuses values nested past the limit. Both kept_for_event overloads test with kept_as_view, find
 * the list in the record EventBlock opens, and have kept_view wrap its bytes. The record must
 * therefore already hold the new values when they run.
 */
#include "store/graph/event_values.hpp"

#include "store/packed_list.hpp"
#include "util/internal_error.hpp"

namespace zelk::store::detail {

bool kept_as_view(const PropertyValue& value) noexcept {
  const auto* list = value.get_if<PropertyList>();
  return list != nullptr && !list->empty() && list->packed_bytes().empty();
}

PropertyValue kept_view(const PropertyValue& value, const std::optional<ValueRef>& stored, const Blob& block,
                        std::shared_ptr<const void>& keeper) {
  // A missing key or an unstored reference means record and value disagree, so this throws rather
  // than keep a view without bytes.
  if (!stored || stored->kind() != ValueRef::Kind::Other || !stored->as_other().is_stored()) {
    throw InternalError("a list just stored is read back from its record");
  }
  // The caller's keeper is filled by the first list and reused, so three lists in one record share
  // one Blob copy.
  if (keeper == nullptr) keeper = std::make_shared<const Blob>(block);
  return PropertyValue(PropertyList::packed(stored->as_other().stored_bytes(), keeper,
                                            value.get_if<PropertyList>()->size(), nesting_depth(value)));
}

PropertyValue kept_for_event(PropertyValue value, Name key, const EventBlock& at) {
  // The null block test also guards the dereference of props() below, which is empty without a
  // block.
  if (!kept_as_view(value) || at.block == nullptr) return packed_for_keeping(std::move(value));
  std::shared_ptr<const void> keeper;
  return kept_view(value, at.props()->get(key.view()), *at.block, keeper);
}

PropertyMap kept_for_event(PropertyMap properties, const EventBlock& at) {
  std::shared_ptr<const void> keeper;
  // The record holds exactly the map's entries in the map's order, so one
  // walk of it finds every list.
  std::optional<StoredProps> stored;
  std::optional<StoredPropsIter> walk;
  for (std::size_t i = 0; i < properties.size(); ++i) {
    const auto& entry = properties.entries()[i];
    const auto kind = entry.second.kind();
    if (kind != PropertyValue::Kind::List && kind != PropertyValue::Kind::Map) [[likely]] continue;
    const Name key = entry.first;
    if (!kept_as_view(entry.second) || at.block == nullptr) {
      properties.insert(key, packed_for_keeping(entry.second));
      continue;
    }
    if (!walk) {
      stored = at.props();
      walk.emplace(*stored);
    }
    std::optional<ValueRef> ref;
    // The walk resumes after the previous match: with keys a, b, c, d and lists to view at b and
    // d, the first search consumes a and b, the second c and d. A key out of order would exhaust
    // it, and kept_view would throw.
    while (auto next = walk->next()) {
      if (next->first == key) {
        ref = next->second;
        break;
      }
    }
    properties.insert(key, kept_view(entry.second, ref, *at.block, keeper));
  }
  return properties;
}

std::optional<GraphWriteError> too_deep(std::string_view key, const PropertyValue& value) {
  const auto kind = value.kind();
  if (kind != PropertyValue::Kind::List && kind != PropertyValue::Kind::Map) return std::nullopt;
  // A depth equal to kMaxValueNesting is still accepted.
  if (nesting_depth(value) <= kMaxValueNesting) return std::nullopt;
  return refusal(GraphWriteError::Kind::ValueTooDeep, "property `" + std::string(key) +
                                                          "`: property value nesting exceeds " +
                                                          std::to_string(kMaxValueNesting) + " levels");
}

std::optional<GraphWriteError> too_deep(const PropertyMap& properties) {
  for (const auto& [key, value] : properties) {
    // Only a list or a map can nest; the usual scalar is passed over here.
    const auto kind = value.kind();
    if (kind != PropertyValue::Kind::List && kind != PropertyValue::Kind::Map) [[likely]] continue;
    if (auto error = too_deep(key.view(), value)) return error;
  }
  return std::nullopt;
}

}  // namespace zelk::store::detail
