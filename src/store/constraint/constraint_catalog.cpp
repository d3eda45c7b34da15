/*
 * Converts constraint requests into stored definitions and back, decides whether a new constraint
 * may join those already filed, and edits the name-keyed map that holds them. Creation is split in
 * two: check_creation only reads, while insert refuses nothing but a taken name, so the check has
 * to run first for equivalent or conflicting constraints to be caught. Both halves of that check
 * rest on same_schema: equivalence adds equal kinds to it, conflict adds the kind table. The index
 * check reads a separate IndexCatalog and matters only to kinds that own an index.
 */
#include "store/constraint/constraint_catalog.hpp"

namespace zelk::store {

std::string_view tag_name(ConstraintKind::Tag tag) noexcept {
  switch (tag) {
    case ConstraintKind::Tag::Unique: return "Unique";
    case ConstraintKind::Tag::Exists: return "Exists";
    case ConstraintKind::Tag::NodeKey: return "NodeKey";
    case ConstraintKind::Tag::RelationshipKey: return "RelationshipKey";
    case ConstraintKind::Tag::PropertyType: return "PropertyType";
  }
  // Reached only with a value outside the enumeration. A new enumerator needs its own case above,
  // or it would be reported as Unique.
  return "Unique";
}

ConstraintDefinition definition_from_request(ConstraintRequest request) {
  ConstraintDefinition d;
  // Runs before the moves below, because it reads both the name and the kind of the request. After
  // them the index could be given an emptied name.
  if (request.kind.is_uniqueness()) d.owned_index = request.name;
  d.name = std::move(request.name);
  d.label = std::move(request.label);
  d.properties = std::move(request.properties);
  d.kind = std::move(request.kind);
  d.entity = request.entity;
  return d;
}

ConstraintRequest request_from_definition(const ConstraintDefinition& definition) {
  // The values are matched to the members of ConstraintRequest by position. Name and label are
  // both strings, so swapping them would still compile. owned_index is left behind because
  // definition_from_request derives it again from kind and name.
  return ConstraintRequest{definition.name, definition.label, definition.properties,
                           definition.kind, definition.entity};
}

std::optional<std::string> owned_index_name(const ConstraintDefinition& definition) {
  if (definition.owned_index) return definition.owned_index;
  if (definition.kind.is_uniqueness()) return definition.name;
  return std::nullopt;
}

IndexRequest owned_index_request(const ConstraintDefinition& definition) {
  IndexRequest r;
  // Taken from the constraint's name and not from owned_index. The two agree as long as the
  // definition was built by definition_from_request.
  r.name = definition.name;
  r.kind = StoredIndexKind::Range;
  r.entity = definition.entity;
  r.label = definition.label;
  r.properties = definition.properties;
  return r;
}

bool same_schema(const ConstraintRequest& request,
                 const ConstraintDefinition& definition) noexcept {
  // Lists compare element by element, so {a, b} and {b, a} are two schemas: neither an equivalence
  // nor a conflict is found between them.
  return request.entity == definition.entity && request.label == definition.label &&
         request.properties == definition.properties;
}

bool constraint_equivalent(const ConstraintRequest& request,
                           const ConstraintDefinition& definition) noexcept {
  return request.kind == definition.kind && same_schema(request, definition);
}

bool kinds_conflict_for_validation(const ConstraintKind& existing,
                                   const ConstraintKind& requested) noexcept {
  using Tag = ConstraintKind::Tag;
  // The table gives the same answer with the two kinds swapped, and a change to one row needs its
  // mirror changed too. Two equal kinds yield false here; check_creation has already caught them
  // as equivalent.
  switch (existing.tag()) {
    case Tag::Unique:
      return requested.tag() == Tag::NodeKey || requested.tag() == Tag::RelationshipKey;
    case Tag::NodeKey:
    case Tag::RelationshipKey: return requested.tag() == Tag::Unique;
    case Tag::PropertyType:
      return requested.tag() == Tag::PropertyType && !(requested.type() == existing.type());
    case Tag::Exists: return false;
  }
  return false;
}

// ---- errors ---------------------------------------------------------------

std::string CreateConstraintError::display() const {
  switch (kind_) {
    case Kind::EquivalentExists: return "equivalent constraint already exists: " + payload_;
    case Kind::ConflictingExists: return "conflicting constraint already exists: " + payload_;
    case Kind::NameInUse: return "a constraint with the same name already exists: " + payload_;
    case Kind::IndexNameInUse: return "an index with the same name already exists: " + payload_;
    case Kind::ConflictsWithIndex: return "constraint conflicts with existing index: " + payload_;
    case Kind::UnsupportedPropertyType:
      return "property type unsupported in constraint: " + payload_;
    case Kind::CreationFailed: return "[50N11] constraint creation failed. " + payload_;
    // No prefix is added, so the payload has to be the whole message.
    case Kind::Unsupported: return payload_;
  }
  return payload_;
}

std::string DropConstraintError::display() const {
  if (kind_ == Kind::NotFound) return "no constraint named `" + text_ + "` exists in the catalog";
  return text_;
}

// ---- catalogue ------------------------------------------------------------

std::vector<ConstraintDefinition> ConstraintCatalog::list() const {
  std::vector<ConstraintDefinition> out;
  out.reserve(definitions_.size());
  for (const auto& [name, definition] : definitions_) out.push_back(definition);
  return out;
}

const ConstraintDefinition* ConstraintCatalog::get(std::string_view name) const {
  // The map's transparent comparator accepts the string_view without building a std::string. The
  // returned pointer refers into the map and is good only until that entry is erased.
  auto it = definitions_.find(name);
  return it == definitions_.end() ? nullptr : &it->second;
}

const ConstraintDefinition* ConstraintCatalog::find_equivalent(
    const ConstraintRequest& request) const {
  for (const auto& [name, definition] : definitions_) {
    if (constraint_equivalent(request, definition)) return &definition;
  }
  return nullptr;
}

const ConstraintDefinition* ConstraintCatalog::find_same_schema(
    const ConstraintRequest& request) const {
  for (const auto& [name, definition] : definitions_) {
    if (same_schema(request, definition)) return &definition;
  }
  return nullptr;
}

std::expected<std::optional<ConstraintDefinition>, CreateConstraintError>
ConstraintCatalog::check_creation(const ConstraintRequest& request, bool if_not_exists) const {
  using Kind = CreateConstraintError::Kind;
  // Equivalence is asked before the name, so a match under another name wins. If `a` is Unique on
  // (:P {x}), asking for `b` with the same kind and schema returns the definition of `a` under
  // if_not_exists, and `b` is not needed.
  if (const ConstraintDefinition* equivalent = find_equivalent(request)) {
    if (if_not_exists) return *equivalent;
    return std::unexpected(CreateConstraintError(Kind::EquivalentExists, equivalent->name));
  }
  if (get(request.name) != nullptr) {
    return std::unexpected(CreateConstraintError(Kind::NameInUse, request.name));
  }
  // Every same-schema definition is weighed, not only the first: Exists,
  // PropertyType and a uniqueness kind may share a schema, and the
  // conflicting one need not come first in name order.
  for (const auto& [name, definition] : definitions_) {
    if (same_schema(request, definition) &&
        kinds_conflict_for_validation(definition.kind, request.kind)) {
      return std::unexpected(CreateConstraintError(Kind::ConflictingExists, definition.name));
    }
  }
  // Success without a definition tells the caller to go on and create. The definition returned
  // further up is also a success, but tells it that nothing is left to create.
  return std::optional<ConstraintDefinition>();
}

bool ConstraintCatalog::insert(ConstraintDefinition definition) {
  if (definitions_.contains(definition.name)) return false;
  // The key is a copy of its own, taken before the move, so it does not depend on the order in
  // which emplace builds key and value.
  std::string key = definition.name;
  definitions_.emplace(std::move(key), std::move(definition));
  return true;
}

std::expected<DropConstraintOutcome, DropConstraintError> ConstraintCatalog::try_drop(
    std::string_view name, bool if_exists) {
  auto it = definitions_.find(name);
  if (it == definitions_.end()) {
    if (if_exists) return DropConstraintOutcome{DropConstraintOutcome::Kind::Absent, std::nullopt};
    return std::unexpected(DropConstraintError::not_found(std::string(name)));
  }
  // Moved out before the erase, which destroys the entry. The map key is a separate string, so
  // emptying the definition does not disturb the map's order.
  DropConstraintOutcome out{DropConstraintOutcome::Kind::Dropped, std::move(it->second)};
  definitions_.erase(it);
  return out;
}

// ---- index catalogue ------------------------------------------------------

std::optional<CreateConstraintError> check_index_catalog_for_constraint(
    const IndexCatalog& indexes, const ConstraintRequest& request) {
  using Kind = CreateConstraintError::Kind;
  if (!request.kind.is_uniqueness()) return std::nullopt;
  if (indexes.get(request.name) != nullptr) {
    return CreateConstraintError(Kind::IndexNameInUse, request.name);
  }
  // Only a RANGE index on exactly this schema clashes: an index on {a} does not stand in the way
  // of a constraint on {a, b}. The label is tested for presence before it is dereferenced, so an
  // index without one is passed over.
  for (const auto& [name, index] : indexes.definitions()) {
    if (index.kind == StoredIndexKind::Range && index.entity == request.entity &&
        index.label && *index.label == request.label && index.properties == request.properties &&
        index.name != request.name) {
      std::string detail = "(:" + request.label + " {";
      for (std::size_t i = 0; i < request.properties.size(); ++i) {
        if (i != 0) detail += ", ";
        detail += request.properties[i];
      }
      detail += "}) already covered by index `" + index.name + "`";
      return CreateConstraintError(Kind::ConflictsWithIndex, std::move(detail));
    }
  }
  return std::nullopt;
}

}  // namespace zelk::store
