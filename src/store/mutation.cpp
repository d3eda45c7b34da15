#include "store/mutation.hpp"

namespace zelk::store {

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
  return "?";
}

}  // namespace zelk::store
