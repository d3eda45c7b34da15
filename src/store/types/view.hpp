// Record views: NodeRef, RelRef, PropsRef, PropsIter, LabelsRef.
//
// Each view reads either a stored record in place (store/encoded.hpp) or an
// owned record, so the same reading code serves the graph's blocks and
// records held in memory. Views borrow: they must not outlive the graph
// version (block and dictionaries) or the owned record they read, and they
// never lock. Scalars and strings are read without allocating; other values
// are decoded only when asked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "store/encoded.hpp"
#include "store/types/graph.hpp"
#include "store/types/view_value.hpp"

namespace zelk::store {

class PropsIter {
 public:
  explicit PropsIter(StoredPropsIter stored) noexcept : it_(std::move(stored)) {}
  explicit PropsIter(const PropertyMap& owned) noexcept : it_(Owned{owned.begin(), owned.end()}) {}

  // The next (key, value) pair in key-name order, or nothing at the end.
  std::optional<std::pair<Name, ValueRef>> next_shared();

 private:
  struct Owned {
    PropertyMap::const_iterator at;
    PropertyMap::const_iterator end;
  };
  std::variant<StoredPropsIter, Owned> it_;
};

class PropsRef {
 public:
  PropsRef(const StoredProps& stored) noexcept : v_(stored) {}
  PropsRef(const PropertyMap& owned) noexcept : v_(&owned) {}

  // The value of `key`, or nothing. Stored: a name the graph's dictionary
  // lacks answers without reading the record.
  std::optional<ValueRef> get(std::string_view key) const;
  PropsIter iter() const;
  // The keys in key-name order.
  std::vector<Name> keys() const;
  std::size_t size() const;
  PropertyMap to_owned() const;

  bool is_stored() const noexcept { return v_.index() == 0; }

 private:
  std::variant<StoredProps, const PropertyMap*> v_;
};

class LabelsRef {
 public:
  LabelsRef(const StoredLabels& stored) noexcept : v_(stored) {}
  LabelsRef(std::span<const Name> owned) noexcept : v_(owned) {}
  LabelsRef(const Labels& owned) noexcept : v_(std::span<const Name>(owned.data(), owned.size())) {}

  std::size_t size() const noexcept;
  bool empty() const noexcept { return size() == 0; }
  // The label names one by one, in the node's order.
  LabelNames names() const noexcept;
  // Whether the node carries the label of that name.
  bool contains(std::string_view label) const;
  std::vector<std::string> to_strings() const;
  Labels to_owned() const;

 private:
  std::variant<StoredLabels, std::span<const Name>> v_;
};

class NodeRef {
 public:
  NodeRef(const StoredNode& stored) noexcept : v_(stored) {}
  NodeRef(const NodeRecord& owned) noexcept : v_(&owned) {}

  std::uint64_t id() const noexcept;
  LabelsRef labels() const;
  PropsRef properties() const;
  // Stored: a label name the graph has never seen answers false without
  // reading the labels.
  bool has_label(std::string_view label) const;
  NodeRecord to_record() const;

 private:
  std::variant<StoredNode, const NodeRecord*> v_;
};

class RelRef {
 public:
  RelRef(const StoredRel& stored) noexcept : v_(stored) {}
  RelRef(const RelationshipRecord& owned) noexcept : v_(&owned) {}

  std::uint64_t id() const noexcept;
  std::uint64_t src() const noexcept;
  std::uint64_t dst() const noexcept;
  Name rel_type() const;
  PropsRef properties() const;
  RelationshipRecord to_record() const;

 private:
  std::variant<StoredRel, const RelationshipRecord*> v_;
};

}  // namespace zelk::store
