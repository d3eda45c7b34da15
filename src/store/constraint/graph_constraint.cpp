// InMemoryGraph: creating, validating, listing and dropping constraints.
//
// Locks: the constraint catalogue's lock is held only around its checks
// (read) and around filing and removing a definition (write), never while
// the stored data is validated or the owned index is built, and never
// together with the index catalogue's lock.
#include <algorithm>

#include "store/graph/graph.hpp"

namespace zelk::store {

std::expected<RegisterConstraintOutcome, CreateConstraintError> InMemoryGraph::register_constraint(
    ConstraintRequest request, bool if_not_exists) {
  using Outcome = RegisterConstraintOutcome;
  // Labels and types are stored trimmed of white space; a constraint names
  // them the same way, or it would cover no record.
  if (const std::string_view trimmed = trim_unicode_white_space(request.label);
      trimmed.size() != request.label.size()) {
    request.label = std::string(trimmed);
  }
  // 1. The catalogue's checks. Only an equivalent constraint satisfies IF
  //    NOT EXISTS; another constraint under the name, or a conflicting one
  //    on the schema, fails the request either way.
  {
    auto existing = constraint_catalog_.read()->check_creation(request, if_not_exists);
    if (!existing) return std::unexpected(std::move(existing.error()));
    if (*existing) return Outcome{Outcome::Kind::AlreadyExists, std::move(**existing)};
  }
  // 2. A uniqueness kind owns a RANGE index named like it: no index may hold
  //    the name, and no RANGE index may already cover the schema.
  if (request.kind.is_uniqueness()) {
    if (auto clash = check_owned_index_room(request)) return std::unexpected(std::move(*clash));
  }
  // 3 and 4. File the definition, checking again under the write lock:
  //    another registration may have run since the read lock was released.
  ConstraintDefinition definition = definition_from_request(request);
  {
    auto catalog = constraint_catalog_.write();
    auto existing = catalog->check_creation(request, if_not_exists);
    if (!existing) return std::unexpected(std::move(existing.error()));
    if (*existing) return Outcome{Outcome::Kind::AlreadyExists, std::move(**existing)};
    catalog->insert(definition);
  }
  const auto take_back = [&] { (void)constraint_catalog_.write()->try_drop(definition.name, true); };
  // 5. The stored data must already satisfy the constraint.
  if (std::optional<ConstraintViolation> violation =
          validate_existing_data_for_constraint(definition)) {
    take_back();
    return std::unexpected(
        CreateConstraintError(CreateConstraintError::Kind::CreationFailed, violation->display()));
  }
  // 6. The owned RANGE index, filled from the stored data; it records no
  //    event of its own (replaying CreateConstraint rebuilds it).
  if (definition.kind.is_uniqueness()) {
    if (auto failed = register_owned_index(definition)) {
      take_back();
      return std::unexpected(std::move(*failed));
    }
  }
  // 7. The event, then the count the write checks read.
  if (recorder_) recorder_->record(MutationEvent::CreateConstraint{std::move(request), if_not_exists});
  constraint_count_.fetch_add(1);
  return Outcome{Outcome::Kind::Created, std::move(definition)};
}

std::expected<DropConstraintOutcome, DropConstraintError> InMemoryGraph::drop_named_constraint(
    std::string_view name, bool if_exists) {
  std::expected<DropConstraintOutcome, DropConstraintError> dropped =
      constraint_catalog_.write()->try_drop(name, if_exists);
  if (!dropped || dropped->kind == DropConstraintOutcome::Kind::Absent) return dropped;
  if (dropped->definition && dropped->definition->owned_index) {
    // An owned index already gone is no failure.
    drop_owned_index(*dropped->definition->owned_index);
  }
  // Never below 0: a catalogue replaced wholesale (snapshot load) may hold
  // definitions the count did not see.
  std::uint64_t count = constraint_count_.load();
  while (count != 0 && !constraint_count_.compare_exchange_weak(count, count - 1)) {
  }
  if (recorder_) recorder_->record(MutationEvent::DropConstraint{std::string(name), if_exists});
  return dropped;
}

std::vector<ConstraintDefinition> InMemoryGraph::list_constraints() const {
  return constraint_catalog_.read()->list();
}

std::optional<ConstraintViolation> InMemoryGraph::validate_existing_data_for_constraint(
    const ConstraintDefinition& definition) const {
  const bool nodes = definition.entity == StoredIndexEntity::Node;
  const IdListMap& lists = nodes ? nodes_by_label_ : relationships_by_type_;
  const auto list = lists.find(definition.label);
  if (list == lists.end()) return std::nullopt;
  // The label's (type's) records in id order, so the record reported is the
  // first in slot order (for a duplicate, the second holder of the tuple).
  std::vector<std::uint64_t> ids = list->second.to_vec();
  std::sort(ids.begin(), ids.end());
  SeenTupleKeys seen;
  for (std::uint64_t id : ids) {
    PropertyMap properties;
    if (nodes) {
      const Blob* blob = node_blob(id);
      if (blob == nullptr) continue;
      properties = StoredNode(*blob, names(), id).props().to_owned();
    } else {
      const Blob* blob = rel_blob(id);
      if (blob == nullptr) continue;
      properties = StoredRel(*blob, names(), id).props().to_owned();
    }
    if (auto violation = validate_record_against_constraint(definition, properties, seen, true, id)) {
      return violation;
    }
  }
  return std::nullopt;
}

// ---- the owned index ------------------------------------------------------------

std::optional<CreateConstraintError> InMemoryGraph::check_owned_index_room(
    const ConstraintRequest& request) const {
  return check_index_catalog_for_constraint(*index_catalog_.read(), request);
}

std::optional<CreateConstraintError> InMemoryGraph::register_owned_index(
    const ConstraintDefinition& definition) {
  auto registered = register_index_with_recording(owned_index_request(definition), true, false);
  if (!registered) {
    return CreateConstraintError(CreateConstraintError::Kind::ConflictsWithIndex,
                                 registered.error().display());
  }
  // An index met under IF NOT EXISTS is not this constraint's to own (the
  // index catalogue checks before filing rule it out; they ran under
  // another lock).
  if (!registered->created) {
    return CreateConstraintError(
        CreateConstraintError::Kind::ConflictsWithIndex,
        CreateIndexError::equivalent_index_exists(std::move(registered->definition)).display());
  }
  return std::nullopt;
}

void InMemoryGraph::drop_owned_index(const std::string& name) {
  // The owner check of an index drop would refuse: the definition is
  // already out of the catalogue, so it finds no owner.
  (void)drop_named_index_inner(name, true, false);
}

std::optional<std::string> InMemoryGraph::constraint_owning_index(
    std::string_view index_name) const {
  const auto catalog = constraint_catalog_.read();
  for (const auto& [name, definition] : catalog->definitions()) {
    if (definition.owned_index && *definition.owned_index == index_name) return name;
  }
  return std::nullopt;
}

std::optional<std::vector<std::uint64_t>> InMemoryGraph::equality_candidates(
    StoredIndexEntity entity, std::string_view scope, std::string_view key,
    const PropertyValue& value) const {
  if (entity == StoredIndexEntity::Node
          ? active_node_property_indexes_.load(std::memory_order_relaxed) == 0
          : active_relationship_property_indexes_.load(std::memory_order_relaxed) == 0) {
    return std::nullopt;
  }
  const auto indexes = property_indexes_.read();
  const PropertyIndexState& state =
      entity == StoredIndexEntity::Node ? indexes->first : indexes->second;
  const EqualityAnswer answer = state.find_in_scope(scope, key, value);
  if (!answer.answered()) return std::nullopt;
  return answer.to_vec();
}

}  // namespace zelk::store
