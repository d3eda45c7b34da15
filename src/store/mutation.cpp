/*
 * Sizes events and names their kinds. event_bytes adds up, from borrowed parts, the length an
 * event would take when encoded, without building or encoding it, so that the sum can be compared
 * with a recorder's largest_event. event_refusal words the message for a length over that limit.
 * The kind names are string literals, so the views handed out stay valid for the whole run.
 */
#include "store/mutation.hpp"

#include "store/codec.hpp"

namespace zelk::store {

std::string MutationRecorder::event_refusal(std::size_t bytes) const {
  return "an event of " + std::to_string(bytes) + " bytes exceeds what the recorder can keep";
}

namespace {

// A value's length in the store codec's form; a value the codec refuses
// (nested too deeply) is refused by the graph before it asks, and counts 0.
std::size_t value_bytes(const PropertyValue& value) {
  auto size = property_value_encoded_size(value);
  return size ? *size : 0;
}

}  // namespace

std::size_t event_bytes(const EventParts& parts) {
  // The 1 is the tag byte. Setting "age" to an integer comes to 1 + 8 for the id, 8 + 3 for the
  // key and 9 for the value: 29 bytes.
  std::size_t n = 1 + 8 * parts.ids;
  // A node without labels still pays for its count, which an empty span alone could not tell apart
  // from a relationship.
  if (parts.labelled) n += 8;
  for (const std::string& label : parts.labels) n += 8 + label.size();
  if (parts.name) n += 8 + parts.name->size();
  if (parts.properties != nullptr) {
    n += 8;
    for (const auto& [key, value] : *parts.properties) n += 8 + key.view().size() + value_bytes(value);
  }
  if (parts.value != nullptr) n += value_bytes(*parts.value);
  return n;
}

std::string_view kind_name(MutationEvent::Kind kind) noexcept {
  switch (kind) {
    case MutationEvent::Kind::CreateNode:
      return "CreateNode";
    case MutationEvent::Kind::CreateRelationship:
      return "CreateRelationship";
    case MutationEvent::Kind::SetNodeProperty:
      return "SetNodeProperty";
    case MutationEvent::Kind::RemoveNodeProperty:
      return "RemoveNodeProperty";
    case MutationEvent::Kind::AddNodeLabel:
      return "AddNodeLabel";
    case MutationEvent::Kind::RemoveNodeLabel:
      return "RemoveNodeLabel";
    case MutationEvent::Kind::SetRelationshipProperty:
      return "SetRelationshipProperty";
    case MutationEvent::Kind::RemoveRelationshipProperty:
      return "RemoveRelationshipProperty";
    case MutationEvent::Kind::DeleteRelationship:
      return "DeleteRelationship";
    case MutationEvent::Kind::DeleteNode:
      return "DeleteNode";
    case MutationEvent::Kind::DetachDeleteNode:
      return "DetachDeleteNode";
    case MutationEvent::Kind::Clear:
      return "Clear";
    case MutationEvent::Kind::CreateIndex:
      return "CreateIndex";
    case MutationEvent::Kind::DropIndex:
      return "DropIndex";
    case MutationEvent::Kind::CreateConstraint:
      return "CreateConstraint";
    case MutationEvent::Kind::DropConstraint:
      return "DropConstraint";
  }
  // Reached only by a number that is no enumerator, such as a cast from a stray byte.
  return "?";
}

}  // namespace zelk::store
