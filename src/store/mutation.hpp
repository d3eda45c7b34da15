// What the graph tells its observers about changes: one MutationEvent per
// change handed to the installed MutationRecorder, and the pre-image of every
// deleted record handed to the installed DeletedRecordSink.
//
// The kind numbers are fixed: the write-ahead log stores kind + 1 as its
// record tag. An event owns its data: strings and values are copies, property
// keys are interned names, and nothing in an event refers into a graph.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "store/constraint/constraint_catalog.hpp"
#include "store/index/index_catalog.hpp"
#include "store/types/graph.hpp"
#include "store/types/name.hpp"
#include "store/types/property_map.hpp"
#include "store/types/property_value.hpp"

namespace zelk::store {

class MutationEvent {
 public:
  enum class Kind : std::uint8_t {
    CreateNode = 0,
    CreateRelationship = 1,
    SetNodeProperty = 2,
    RemoveNodeProperty = 3,
    AddNodeLabel = 4,
    RemoveNodeLabel = 5,
    SetRelationshipProperty = 6,
    RemoveRelationshipProperty = 7,
    DeleteRelationship = 8,
    DeleteNode = 9,
    DetachDeleteNode = 10,
    Clear = 11,
    CreateIndex = 12,
    DropIndex = 13,
    CreateConstraint = 14,
    DropConstraint = 15,
  };

  struct CreateNode {
    std::uint64_t id = 0;
    std::vector<std::string> labels;  // normalized, in the node's order
    PropertyMap properties;
    friend bool operator==(const CreateNode&, const CreateNode&) = default;
  };
  struct CreateRelationship {
    std::uint64_t id = 0;
    std::uint64_t src = 0;
    std::uint64_t dst = 0;
    std::string rel_type;  // trimmed
    PropertyMap properties;
    friend bool operator==(const CreateRelationship&, const CreateRelationship&) = default;
  };
  struct SetNodeProperty {
    std::uint64_t node_id = 0;
    Name key;
    PropertyValue value;
    friend bool operator==(const SetNodeProperty&, const SetNodeProperty&) = default;
  };
  struct RemoveNodeProperty {
    std::uint64_t node_id = 0;
    Name key;
    friend bool operator==(const RemoveNodeProperty&, const RemoveNodeProperty&) = default;
  };
  struct AddNodeLabel {
    std::uint64_t node_id = 0;
    std::string label;  // trimmed
    friend bool operator==(const AddNodeLabel&, const AddNodeLabel&) = default;
  };
  struct RemoveNodeLabel {
    std::uint64_t node_id = 0;
    std::string label;
    friend bool operator==(const RemoveNodeLabel&, const RemoveNodeLabel&) = default;
  };
  struct SetRelationshipProperty {
    std::uint64_t rel_id = 0;
    Name key;
    PropertyValue value;
    friend bool operator==(const SetRelationshipProperty&, const SetRelationshipProperty&) = default;
  };
  struct RemoveRelationshipProperty {
    std::uint64_t rel_id = 0;
    Name key;
    friend bool operator==(const RemoveRelationshipProperty&,
                           const RemoveRelationshipProperty&) = default;
  };
  struct DeleteRelationship {
    std::uint64_t rel_id = 0;
    friend bool operator==(const DeleteRelationship&, const DeleteRelationship&) = default;
  };
  struct DeleteNode {
    std::uint64_t node_id = 0;
    friend bool operator==(const DeleteNode&, const DeleteNode&) = default;
  };
  struct DetachDeleteNode {
    std::uint64_t node_id = 0;
    friend bool operator==(const DetachDeleteNode&, const DetachDeleteNode&) = default;
  };
  struct Clear {
    friend bool operator==(const Clear&, const Clear&) = default;
  };
  struct CreateIndex {
    // The request with the name the index was filed under (a generated
    // name included), so that replaying it files the same name.
    IndexRequest request;
    bool if_not_exists = false;
    friend bool operator==(const CreateIndex&, const CreateIndex&) = default;
  };
  struct DropIndex {
    std::string name;
    bool if_exists = false;
    friend bool operator==(const DropIndex&, const DropIndex&) = default;
  };
  struct CreateConstraint {
    ConstraintRequest request;
    bool if_not_exists = false;
    friend bool operator==(const CreateConstraint&, const CreateConstraint&) = default;
  };
  struct DropConstraint {
    std::string name;
    bool if_exists = false;
    friend bool operator==(const DropConstraint&, const DropConstraint&) = default;
  };

  // One alternative per Kind, in the same order.
  using Storage =
      std::variant<CreateNode, CreateRelationship, SetNodeProperty, RemoveNodeProperty,
                   AddNodeLabel, RemoveNodeLabel, SetRelationshipProperty,
                   RemoveRelationshipProperty, DeleteRelationship, DeleteNode, DetachDeleteNode,
                   Clear, CreateIndex, DropIndex, CreateConstraint, DropConstraint>;

  template <class T>
    requires std::is_constructible_v<Storage, T&&>
  MutationEvent(T&& event) : storage_(std::forward<T>(event)) {}

  Kind kind() const noexcept { return static_cast<Kind>(storage_.index()); }
  const Storage& storage() const noexcept { return storage_; }
  Storage& storage() noexcept { return storage_; }

  // The event as alternative T, or null when it is of another kind.
  template <class T>
  const T* get_if() const noexcept {
    return std::get_if<T>(&storage_);
  }

  friend bool operator==(const MutationEvent&, const MutationEvent&) = default;

 private:
  Storage storage_;
};

// The kind's name: "CreateNode", ..., "DropConstraint".
std::string_view kind_name(MutationEvent::Kind kind) noexcept;

// Receives one event per change of a graph it is installed on, on the
// mutating thread, after the change is complete. It must not call back into
// that graph.
class MutationRecorder {
 public:
  virtual ~MutationRecorder() = default;

  // Takes the event. A recorder that cannot keep it keeps its failure to
  // itself and reports it through poisoned(); the graph keeps the change.
  virtual void record(MutationEvent event) = 0;

  // Takes the events of one batch of changes, in order: the same as
  // recording each in turn, which is what this default does. A recorder
  // that buffers events may take the whole vector at once.
  virtual void record_all(std::vector<MutationEvent> events) {
    for (MutationEvent& event : events) record(std::move(event));
  }

  // Why the recorder stopped accepting events, or nothing while it is
  // healthy. The graph never asks; the database does.
  virtual std::optional<std::string> poisoned() const { return std::nullopt; }

  // The longest event the recorder can keep, in event_bytes's measure, and
  // the text of the refusal of an event `bytes` long. The graph refuses a
  // create or a property write whose event would be longer before anything
  // changes, so that no change is made that the recorder could not keep.
  // The default keeps every event.
  virtual std::size_t largest_event() const noexcept { return SIZE_MAX; }
  virtual std::string event_refusal(std::size_t bytes) const;
};

// The length of an event in the measure of MutationRecorder::largest_event,
// which is that of the write-ahead log's encoding of events: a tag byte, 8
// bytes per id, each name (label, type, key) as an 8-byte length and its
// bytes, a node's labels and an entity's properties each a list behind an
// 8-byte count, each property its key and its value in the store codec's
// form. Given the parts of the event: a created node's labels and
// properties, a created relationship's type and properties, or a property
// write's key and value.
struct EventParts {
  static EventParts node(std::span<const std::string> labels, const PropertyMap& properties) {
    EventParts p;
    p.labels = labels;
    p.labelled = true;
    p.properties = &properties;
    return p;
  }
  static EventParts relationship(std::string_view type, const PropertyMap& properties) {
    EventParts p;
    p.ids = 3;
    p.name = type;
    p.properties = &properties;
    return p;
  }
  static EventParts property(std::string_view key, const PropertyValue& value) {
    EventParts p;
    p.name = key;
    p.value = &value;
    return p;
  }

  std::size_t ids = 1;
  std::span<const std::string> labels;
  bool labelled = false;  // the labels are there (a counted list, maybe empty)
  std::optional<std::string_view> name;
  const PropertyMap* properties = nullptr;
  const PropertyValue* value = nullptr;
};
std::size_t event_bytes(const EventParts& parts);

// Receives the pre-image of every record a graph deletes, before the graph's
// id lists, statistics and indexes forget it and before the matching event.
class DeletedRecordSink {
 public:
  virtual ~DeletedRecordSink() = default;
  virtual void node_deleted(const NodeRecord& record) = 0;
  virtual void relationship_deleted(const RelationshipRecord& record) = 0;
};

}  // namespace zelk::store
