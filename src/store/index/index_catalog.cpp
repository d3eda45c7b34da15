/*
 * Keeps an in-memory catalogue of index definitions keyed by name, and renders its kinds, states
 * and errors as text. A request goes through register_request, which looks for a name clash, then
 * for an equivalent definition, and only then picks a name and stores a new entry. The insert
 * method takes a finished definition and checks the name alone. Lookups hand out pointers into the
 * shared definitions_ map, while list and remove return definitions by value. The error factories
 * fill just the fields that display reads for their kind.
 */
#include "store/index/index_catalog.hpp"

namespace zelk::store {

std::string_view display_name(StoredIndexKind kind) noexcept {
  switch (kind) {
    case StoredIndexKind::Range: return "RANGE";
    case StoredIndexKind::Text: return "TEXT";
    case StoredIndexKind::Point: return "POINT";
    case StoredIndexKind::Lookup: return "LOOKUP";
    case StoredIndexKind::Vector: return "VECTOR";
    case StoredIndexKind::Fulltext: return "FULLTEXT";
  }
  // Reached only when kind holds a value outside the listed enumerators; such a value reads as a
  // range index.
  return "RANGE";
}

std::string_view lower_name(StoredIndexKind kind) noexcept {
  switch (kind) {
    case StoredIndexKind::Range: return "range";
    case StoredIndexKind::Text: return "text";
    case StoredIndexKind::Point: return "point";
    case StoredIndexKind::Lookup: return "lookup";
    case StoredIndexKind::Vector: return "vector";
    case StoredIndexKind::Fulltext: return "fulltext";
  }
  return "range";
}

std::string_view lower_name(StoredIndexEntity entity) noexcept {
  return entity == StoredIndexEntity::Node ? "node" : "relationship";
}

std::string_view display_name(StoredIndexState state) noexcept {
  return state == StoredIndexState::Online ? "ONLINE" : "POPULATING";
}

// Carries over everything except the state. The name comes along too, so registering the result in
// a catalogue that still holds the definition stops at the name check.
IndexRequest request_from_definition(const IndexDefinition& definition) {
  return IndexRequest{definition.name,   definition.kind,       definition.entity,
                      definition.label,  definition.labels,     definition.properties,
                      definition.options};
}

// Label Person with properties name and age gives "(:Person {name, age})"; no label and no
// properties gives "(*)". The labels field is not printed.
std::string describe_index(const IndexDefinition& definition) {
  std::string out = "(";
  if (definition.label) {
    out += ':';
    out += *definition.label;
  } else {
    out += '*';
  }
  if (!definition.properties.empty()) {
    out += " {";
    for (std::size_t i = 0; i < definition.properties.size(); ++i) {
      if (i != 0) out += ", ";
      out += definition.properties[i];
    }
    out += '}';
  }
  out += ')';
  return out;
}

// Name, options and state play no part, so a request that differs only in those still counts as
// equivalent.
bool index_equivalent(const IndexRequest& request, const IndexDefinition& definition) noexcept {
  if (request.kind != definition.kind || request.entity != definition.entity) return false;
  switch (request.kind) {
    // Kind and entity already match here, which is enough: there can be one lookup index per
    // entity as far as register_request is concerned.
    case StoredIndexKind::Lookup: return true;
    case StoredIndexKind::Fulltext:
      return request.label == definition.label && request.labels == definition.labels &&
             request.properties == definition.properties;
    default:
      return request.label == definition.label && request.properties == definition.properties;
  }
}

// ---- errors ---------------------------------------------------------------

CreateIndexError CreateIndexError::equivalent_index_exists(IndexDefinition existing) {
  CreateIndexError e;
  e.kind_ = Kind::EquivalentIndexExists;
  e.existing_ = std::move(existing);
  return e;
}

CreateIndexError CreateIndexError::name_exists(IndexDefinition existing) {
  CreateIndexError e;
  e.kind_ = Kind::NameExists;
  e.existing_ = std::move(existing);
  return e;
}

CreateIndexError CreateIndexError::unsupported(std::string message) {
  CreateIndexError e;
  e.kind_ = Kind::Unsupported;
  e.message_ = std::move(message);
  return e;
}

std::string CreateIndexError::display() const {
  switch (kind_) {
    case Kind::EquivalentIndexExists:
      // Dereferencing existing_ relies on the factory for this kind having set it; an Unsupported
      // error leaves it unset and must not come here.
      return "equivalent index already exists: " + describe_index(*existing_);
    case Kind::NameExists:
      return "an index with the same name already exists: " + existing_->name;
    case Kind::Unsupported: return message_;
  }
  return message_;
}

// What first_ holds depends on the kind: an index name here and in owned_by_constraint, but the
// whole message in other.
DropIndexError DropIndexError::not_found(std::string name) {
  DropIndexError e;
  e.kind_ = Kind::NotFound;
  e.first_ = std::move(name);
  return e;
}

DropIndexError DropIndexError::owned_by_constraint(std::string index, std::string constraint) {
  DropIndexError e;
  e.kind_ = Kind::OwnedByConstraint;
  e.first_ = std::move(index);
  e.second_ = std::move(constraint);
  return e;
}

DropIndexError DropIndexError::other(std::string message) {
  DropIndexError e;
  e.kind_ = Kind::Other;
  e.first_ = std::move(message);
  return e;
}

std::string DropIndexError::display() const {
  switch (kind_) {
    case Kind::NotFound: return "no index named `" + first_ + "` exists in the catalog";
    case Kind::OwnedByConstraint:
      return "index `" + first_ + "` is owned by constraint `" + second_ +
             "` and cannot be dropped directly; use DROP CONSTRAINT instead";
    case Kind::Other: return first_;
  }
  return first_;
}

// ---- catalogue ------------------------------------------------------------

std::vector<IndexDefinition> IndexCatalog::list() const {
  std::vector<IndexDefinition> out;
  out.reserve(definitions_.size());
  for (const auto& [name, definition] : definitions_) out.push_back(definition);
  return out;
}

// The pointer refers to the stored entry itself, so it must not be used after remove erases that
// name.
const IndexDefinition* IndexCatalog::get(std::string_view name) const {
  auto it = definitions_.find(name);
  return it == definitions_.end() ? nullptr : &it->second;
}

// Scans linearly and returns the first match in map order; insert does not check equivalence, so
// several may match.
const IndexDefinition* IndexCatalog::find_equivalent(const IndexRequest& request) const {
  for (const auto& [name, definition] : definitions_) {
    if (index_equivalent(request, definition)) return &definition;
  }
  return nullptr;
}

bool IndexCatalog::set_state(std::string_view name, StoredIndexState state) {
  auto it = definitions_.find(name);
  if (it == definitions_.end()) return false;
  it->second.state = state;
  return true;
}

// A Range request on Node with label Person and properties name and age yields
// "index_range_node_Person_name_age". Without a label the properties are left out as well, as in
// "index_lookup_node".
std::string IndexCatalog::generate_name(const IndexRequest& request) {
  std::string base = "index_";
  base += lower_name(request.kind);
  base += '_';
  base += lower_name(request.entity);
  if (request.label) {
    base += '_';
    base += *request.label;
    base += '_';
    for (std::size_t i = 0; i < request.properties.size(); ++i) {
      if (i != 0) base += '_';
      base += request.properties[i];
    }
  }
  std::string candidate = base;
  while (definitions_.contains(candidate)) {
    // The counter is shared by all base names and is not reset here, so suffixes can skip: if it
    // stands at 4, the next clash tries "_5" whatever the base.
    ++name_suffix_counter_;
    candidate = base + '_' + std::to_string(name_suffix_counter_);
  }
  return candidate;
}

// On success the flag tells whether an entry was created. The request is changed only in that
// case, when the final name is written back to it.
std::expected<IndexRegistration, CreateIndexError> IndexCatalog::register_request(
    IndexRequest& request, bool if_not_exists) {
  if (request.name) {
    if (const IndexDefinition* same_name = get(*request.name)) {
      // A name match wins even if the existing index has a different kind, label or properties;
      // the caller gets that definition back.
      if (if_not_exists) return IndexRegistration{*same_name, false};
      return std::unexpected(CreateIndexError::name_exists(*same_name));
    }
  }
  if (const IndexDefinition* equivalent = find_equivalent(request)) {
    if (if_not_exists) return IndexRegistration{*equivalent, false};
    return std::unexpected(CreateIndexError::equivalent_index_exists(*equivalent));
  }
  std::string name = request.name ? *request.name : generate_name(request);

  IndexDefinition definition{name,           request.kind,       request.entity,
                             request.label,  request.labels,     request.properties,
                             request.options, StoredIndexState::Online};
  // The key is copied from name because name is still needed for the write-back below.
  auto [it, inserted] = definitions_.emplace(name, std::move(definition));
  (void)inserted;  // the name was checked free above
  request.name = std::move(name);
  return IndexRegistration{it->second, true};
}

// Keeps the state the definition arrives with, unlike register_request, which stores new entries
// as Online.
bool IndexCatalog::insert(IndexDefinition definition) {
  if (definitions_.contains(definition.name)) return false;
  // A separate key means the emplace does not depend on when definition, and the name inside it,
  // is moved from.
  std::string key = definition.name;
  definitions_.emplace(std::move(key), std::move(definition));
  return true;
}

std::optional<IndexDefinition> IndexCatalog::remove(std::string_view name) {
  auto it = definitions_.find(name);
  if (it == definitions_.end()) return std::nullopt;
  // Moved out before the erase, which destroys the stored entry.
  IndexDefinition out = std::move(it->second);
  definitions_.erase(it);
  return out;
}

}  // namespace zelk::store
