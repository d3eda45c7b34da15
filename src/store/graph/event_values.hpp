// What the mutators of the graph hand their events, and the refusal of a
// value nested too deeply, shared by the files that make the mutators.
//
// An event keeps, until its transaction commits, what a property was just
// given: a list as a view of the bytes the record block holds it in (the
// event keeping the block alive), never a value per element; a map's
// lists, and a list whose record is not stored, as packed copies; any other
// value as it is.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "store/encoded.hpp"
#include "store/graph/write_error.hpp"
#include "store/types/name.hpp"
#include "store/types/property_map.hpp"
#include "store/types/property_value.hpp"

namespace zelk::store::detail {

inline GraphWriteError refusal(GraphWriteError::Kind kind, std::string message) {
  return {kind, std::move(message)};
}

// Where an event finds the record block it keeps its lists in.
struct EventBlock {
  const Blob* block;  // null when the record is not stored (yet)
  NamesContext names;
  std::uint64_t id;
  bool relationship;

  std::optional<StoredProps> props() const {
    if (block == nullptr) return std::nullopt;
    return relationship ? StoredRel(*block, names, id).props() : StoredNode(*block, names, id).props();
  }
};

// Whether an event keeps `value` as a view of its record's bytes (a list
// not packed already); every other value is kept by kept_for_event alone.
bool kept_as_view(const PropertyValue& value) noexcept;

// `value`, a list kept_as_view, as a view of `stored`, the bytes the record
// block `block` holds it in; `keeper` (made once per block) keeps the block
// alive.
PropertyValue kept_view(const PropertyValue& value, const std::optional<ValueRef>& stored, const Blob& block,
                        std::shared_ptr<const void>& keeper);

// What an event keeps of the value `key` was just given in the record `at`.
PropertyValue kept_for_event(PropertyValue value, Name key, const EventBlock& at);
// The same for every property of a record just stored: one walk of the
// record beside the map, whatever the number of lists.
PropertyMap kept_for_event(PropertyMap properties, const EventBlock& at);

// The stored form holds lists and maps nested at most kMaxValueNesting
// levels; a deeper value is the caller's to refuse, with its key named.
std::optional<GraphWriteError> too_deep(std::string_view key, const PropertyValue& value);
std::optional<GraphWriteError> too_deep(const PropertyMap& properties);

}  // namespace zelk::store::detail
