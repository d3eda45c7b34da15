// The constraint catalogue of a graph: one ConstraintDefinition per
// constraint, keyed by name, and the pure decisions of constraint creation
// (equivalence, same schema, conflicting kinds, clashes with the index
// catalogue). Registration against a graph (validating the stored data,
// building the owned RANGE index, recording the event) drives these in
// order:
//
//   1. ConstraintCatalog::check_creation under the catalogue's read lock;
//   2. for uniqueness kinds, check_index_catalog_for_constraint under the
//      index catalogue's read lock;
//   3. definition_from_request;
//   4. under the write lock, check_creation again (another registration may
//      have run in between) and insert;
//   5. validation of the stored data, try_drop on a violation;
//   6. for uniqueness kinds, the owned index from owned_index_request,
//      try_drop when it cannot be registered;
//   7. the CreateConstraint event and the raised constraint count.
//
// Like the index catalogue, this is a plain value held in a CatalogCell.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/index/index_catalog.hpp"
#include "store/index/stored_index_entity.hpp"
#include "store/constraint/stored_property_type.hpp"

namespace zelk::store {

// What a constraint demands of the records of its label or type.
class ConstraintKind {
 public:
  enum class Tag : std::uint8_t { Unique, Exists, NodeKey, RelationshipKey, PropertyType };

  // Records lacking a listed property are exempt; no two others share the
  // value tuple.
  static ConstraintKind unique() noexcept { return ConstraintKind(Tag::Unique); }
  // Every listed property is present.
  static ConstraintKind exists() noexcept { return ConstraintKind(Tag::Exists); }
  // Present and unique (nodes / relationships; the definition's entity,
  // not the kind, decides which records are checked).
  static ConstraintKind node_key() noexcept { return ConstraintKind(Tag::NodeKey); }
  static ConstraintKind relationship_key() noexcept { return ConstraintKind(Tag::RelationshipKey); }
  // The (single) listed property, when present, has a value that `type`
  // admits.
  static ConstraintKind property_type(StoredPropertyType type) {
    ConstraintKind k(Tag::PropertyType);
    k.type_ = std::move(type);
    return k;
  }

  Tag tag() const noexcept { return tag_; }
  // The admitted types of a PropertyType kind (empty for the others).
  const StoredPropertyType& type() const noexcept { return type_; }

  // Exists, NodeKey, RelationshipKey.
  bool is_presence() const noexcept {
    return tag_ == Tag::Exists || tag_ == Tag::NodeKey || tag_ == Tag::RelationshipKey;
  }
  // Unique, NodeKey, RelationshipKey: these own a RANGE index.
  bool is_uniqueness() const noexcept {
    return tag_ == Tag::Unique || tag_ == Tag::NodeKey || tag_ == Tag::RelationshipKey;
  }

  // Same tag, and for PropertyType the same terms in the same order.
  friend bool operator==(const ConstraintKind&, const ConstraintKind&) = default;

 private:
  explicit ConstraintKind(Tag tag) noexcept : tag_(tag) {}

  Tag tag_;
  StoredPropertyType type_;
};

inline constexpr std::uint8_t kConstraintKindCount = 5;

// "Unique", "Exists", "NodeKey", "RelationshipKey", "PropertyType".
std::string_view tag_name(ConstraintKind::Tag tag) noexcept;

struct ConstraintRequest {
  // Always present: constraints are never named by the store.
  std::string name;
  // The node label, or the relationship type.
  std::string label;
  // Property keys in the order given; a PropertyType constraint lists one.
  std::vector<std::string> properties;
  ConstraintKind kind = ConstraintKind::unique();
  StoredIndexEntity entity = StoredIndexEntity::Node;

  friend bool operator==(const ConstraintRequest&, const ConstraintRequest&) = default;
};

struct ConstraintDefinition {
  std::string name;
  std::string label;
  std::vector<std::string> properties;
  // For the uniqueness kinds the name of the owned RANGE index, which is
  // always the constraint's own name; absent otherwise.
  std::optional<std::string> owned_index;
  ConstraintKind kind = ConstraintKind::unique();
  StoredIndexEntity entity = StoredIndexEntity::Node;

  friend bool operator==(const ConstraintDefinition&, const ConstraintDefinition&) = default;
};

// The definition a request files: a copy of it, owning an index named like
// the constraint when its kind is a uniqueness kind.
ConstraintDefinition definition_from_request(ConstraintRequest request);

// The request that rebuilds a definition (snapshot load re-registers stored
// definitions through it).
ConstraintRequest request_from_definition(const ConstraintDefinition& definition);

// The name of the index a definition owns: its owned index when it names
// one, else its own name for a uniqueness kind (a definition read from
// elsewhere may lack the field), else none. Snapshot load skips these
// indexes: the constraint recreates them.
std::optional<std::string> owned_index_name(const ConstraintDefinition& definition);

// The RANGE index a uniqueness constraint owns: named like the constraint,
// on its entity, label and properties, no further labels, no options.
IndexRequest owned_index_request(const ConstraintDefinition& definition);

// Same entity, label and property list (same order); kind and name aside.
bool same_schema(const ConstraintRequest& request,
                 const ConstraintDefinition& definition) noexcept;
// Same schema and equal kind (PropertyType terms compared term by term).
bool constraint_equivalent(const ConstraintRequest& request,
                           const ConstraintDefinition& definition) noexcept;

// Whether an existing constraint of kind `existing` forbids a new one of
// kind `requested` on the same schema: Unique against NodeKey or
// RelationshipKey, NodeKey or RelationshipKey against Unique, and a
// PropertyType against a PropertyType with other terms. Exists conflicts
// with nothing.
bool kinds_conflict_for_validation(const ConstraintKind& existing,
                                   const ConstraintKind& requested) noexcept;

class CreateConstraintError {
 public:
  enum class Kind : std::uint8_t {
    EquivalentExists,
    ConflictingExists,
    NameInUse,
    IndexNameInUse,
    ConflictsWithIndex,
    UnsupportedPropertyType,
    CreationFailed,
    Unsupported,
  };

  CreateConstraintError(Kind kind, std::string payload)
      : kind_(kind), payload_(std::move(payload)) {}

  Kind kind() const noexcept { return kind_; }
  // The name, detail or violation text the message is built around.
  const std::string& payload() const noexcept { return payload_; }

  // "equivalent constraint already exists: {}", "conflicting constraint
  // already exists: {}", "a constraint with the same name already exists:
  // {}", "an index with the same name already exists: {}", "constraint
  // conflicts with existing index: {}", "property type unsupported in
  // constraint: {}", "[50N11] constraint creation failed. {}", "{}".
  std::string display() const;

  friend bool operator==(const CreateConstraintError&, const CreateConstraintError&) = default;

 private:
  Kind kind_;
  std::string payload_;
};

struct RegisterConstraintOutcome {
  enum class Kind : std::uint8_t { Created, AlreadyExists };
  Kind kind = Kind::Created;
  // The new definition, or the existing one an IF NOT EXISTS request met.
  ConstraintDefinition definition;
};

class DropConstraintError {
 public:
  enum class Kind : std::uint8_t { NotFound, Other };

  static DropConstraintError not_found(std::string name) {
    return DropConstraintError(Kind::NotFound, std::move(name));
  }
  static DropConstraintError other(std::string message) {
    return DropConstraintError(Kind::Other, std::move(message));
  }

  Kind kind() const noexcept { return kind_; }
  // "no constraint named `{}` exists in the catalog", or the Other message.
  std::string display() const;

  friend bool operator==(const DropConstraintError&, const DropConstraintError&) = default;

 private:
  DropConstraintError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind_;
  std::string text_;
};

// Dropped carries the removed definition; Absent: no such name, IF EXISTS.
struct DropConstraintOutcome {
  enum class Kind : std::uint8_t { Dropped, Absent };
  Kind kind = Kind::Absent;
  std::optional<ConstraintDefinition> definition;
};

class ConstraintCatalog {
 public:
  using Definitions = std::map<std::string, ConstraintDefinition, std::less<>>;

  // Copies of every definition in ascending byte order of the names.
  std::vector<ConstraintDefinition> list() const;
  // Iteration in name order without copying (the write-time checks scan it).
  const Definitions& definitions() const noexcept { return definitions_; }
  std::size_t size() const noexcept { return definitions_.size(); }
  bool empty() const noexcept { return definitions_.empty(); }

  const ConstraintDefinition* get(std::string_view name) const;
  // The first definition in name order equivalent to the request, or null.
  const ConstraintDefinition* find_equivalent(const ConstraintRequest& request) const;
  // The first definition in name order on the request's schema, whatever
  // its kind, or null.
  const ConstraintDefinition* find_same_schema(const ConstraintRequest& request) const;

  // The catalogue checks of a creation, in this order:
  //   1. an equivalent definition: with `if_not_exists` it is returned (the
  //      request is already satisfied), else EquivalentExists (its name);
  //   2. a definition of the requested name: NameInUse;
  //   3. a definition on the same schema whose kind conflicts with the
  //      requested one (the first such in name order): ConflictingExists
  //      (its name); a same-schema definition that does not conflict is
  //      allowed to coexist.
  // Steps 2 and 3 fail with or without `if_not_exists`: IF NOT EXISTS asks
  // for this constraint to exist, and a different constraint under the name
  // or a conflicting one on the schema does not make it so.
  // An empty optional: nothing stands in the way.
  std::expected<std::optional<ConstraintDefinition>, CreateConstraintError> check_creation(
      const ConstraintRequest& request, bool if_not_exists) const;

  // Files a definition; false, and nothing changes, when its name is taken.
  bool insert(ConstraintDefinition definition);

  // Removes the definition of exactly that name. A missing name is Absent
  // with `if_exists`, NotFound without.
  std::expected<DropConstraintOutcome, DropConstraintError> try_drop(std::string_view name,
                                                                     bool if_exists);

  friend bool operator==(const ConstraintCatalog&, const ConstraintCatalog&) = default;

 private:
  Definitions definitions_;
};

// The index-catalogue checks of a uniqueness constraint (none for the other
// kinds, which own no index): an index named like the constraint gives
// IndexNameInUse; else the first RANGE index, in name order, of the same
// entity, an equal label and the same properties in the same order under
// another name gives ConflictsWithIndex with the detail
// "(:L {a, b}) already covered by index `name`".
std::optional<CreateConstraintError> check_index_catalog_for_constraint(
    const IndexCatalog& indexes, const ConstraintRequest& request);

}  // namespace zelk::store
