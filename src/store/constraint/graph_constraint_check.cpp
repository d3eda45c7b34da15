// InMemoryGraph: the constraint checks the write executor asks before each
// change and at the end of each writing statement.
//
// Every check returns at once, without a lock, while no constraint exists;
// otherwise it holds the constraint catalogue's read lock for its whole run
// (a uniqueness probe takes the equality index's read lock inside it) and
// visits the definitions in name order, stopping at the first violation.
#include "store/graph/graph.hpp"

namespace zelk::store {

// Runs `check` on the locked catalogue and turns its violation into message text; nullopt means
// that nothing is broken. The callable gets a reference into the guard held here, so it must not
// keep it after returning.
template <class F>
std::optional<std::string> InMemoryGraph::run_constraint_check(F&& check) const {
  // The acquire load lets graphs without constraints skip the lock, so each write costs them one
  // atomic read.
  if (constraint_count_.load(std::memory_order_acquire) == 0) return std::nullopt;
  const auto catalog = constraint_catalog_.read();
  // The count was read before the lock was taken, so the last constraint may have gone in between;
  // the catalogue itself decides.
  if (catalog->empty()) return std::nullopt;
  const std::optional<ConstraintViolation> violation = check(*catalog);
  if (!violation) return std::nullopt;
  // The text is built before the read guard goes out of scope, so callers receive a plain string
  // that needs no lock.
  return violation->display();
}

namespace {

// A plain scan with exact comparison: unlike labels and relationship types, keys are not trimmed
// before they are matched.
bool lists_key(const ConstraintDefinition& definition, std::string_view key) {
  return std::find(definition.properties.begin(), definition.properties.end(), key) !=
         definition.properties.end();
}

}  // namespace

// ---- creation ---------------------------------------------------------------

std::optional<std::string> InMemoryGraph::check_node_create_against_constraints(
    std::span<const std::string> labels, const PropertyMap& properties) const {
  return run_constraint_check([&](const ConstraintCatalog& catalog) {
    // The record is described from the arguments because the node has no stored form or id yet.
    // The `true` includes the presence kinds, so a required key missing from `properties` is
    // reported now.
    return check_record_constraints_with(catalog, *this,
                                         ConstraintRecord::new_node(labels, properties), true);
  });
}

std::optional<std::string> InMemoryGraph::check_node_create_deferring_existence(
    std::span<const std::string> labels, const PropertyMap& properties,
    UniquenessCheck uniqueness) const {
  return run_constraint_check([&](const ConstraintCatalog& catalog) {
    // With `false` the presence kinds are left out, since a later step of the statement may still
    // set the key. A node created without a required key passes here and is caught by
    // check_node_existence_constraints if the key is still absent at the end.
    return check_record_constraints_with(
        catalog, *this, ConstraintRecord::new_node(labels, properties), false, uniqueness);
  });
}

std::optional<std::string> InMemoryGraph::check_relationship_create_against_constraints(
    std::string_view rel_type, const PropertyMap& properties) const {
  return run_constraint_check([&](const ConstraintCatalog& catalog) {
    // The id is nullopt because the relationship is not stored yet. The type is trimmed before
    // matching, so " KNOWS " is held to the constraints of "KNOWS".
    return check_record_constraints_with(
        catalog, *this,
        ConstraintRecord::relationship(std::nullopt, trim_unicode_white_space(rel_type), properties),
        true);
  });
}

std::optional<std::string> InMemoryGraph::check_relationship_create_deferring_existence(
    std::string_view rel_type, const PropertyMap& properties, UniquenessCheck uniqueness) const {
  return run_constraint_check([&](const ConstraintCatalog& catalog) {
    // Leaves out the presence kinds as the node form does;
    // check_relationship_existence_constraints covers them once the statement's writes are stored.
    return check_record_constraints_with(
        catalog, *this,
        ConstraintRecord::relationship(std::nullopt, trim_unicode_white_space(rel_type), properties),
        false, uniqueness);
  });
}

// ---- labels -------------------------------------------------------------------

namespace {

// Judges a stored node as if it had gained `label`, using its present properties. Shared by the
// immediate and the deferring form, which differ in `check_presence` and `uniqueness`.
std::optional<ConstraintViolation> check_added_label(const ConstraintCatalog& catalog,
                                                     const InMemoryGraph& graph, std::uint64_t id,
                                                     std::string_view label, bool check_presence,
                                                     UniquenessCheck uniqueness) {
  const std::string_view text = trim_unicode_white_space(label);
  const Blob* blob = graph.node_blob(id);
  // An unknown id or a label of white space alone counts as no violation, not as an error; a
  // caller that needs the node to exist must test that itself.
  if (blob == nullptr || text.empty()) return std::nullopt;
  // The node's properties are copied only when a constraint of the label
  // exists.
  const bool constrained = std::any_of(
      catalog.definitions().begin(), catalog.definitions().end(), [&](const auto& entry) {
        // The entity test matters because `label` holds a relationship type in relationship
        // definitions, and the same text can serve as both.
        return entry.second.entity == StoredIndexEntity::Node && entry.second.label == text;
      });
  if (!constrained) return std::nullopt;
  const PropertyMap properties = StoredNode(*blob, graph.names(), id).props().to_owned();
  // Only the added label is handed over, not the node's other ones: adding a label changes no
  // property, so constraints of the labels already held keep their result.
  return check_record_constraints_with(
      catalog, graph,
      ConstraintRecord::existing_node(id, ConstraintLabels::single(text), properties),
      check_presence, uniqueness);
}

}  // namespace

std::optional<std::string> InMemoryGraph::check_node_add_label_against_constraints(
    std::uint64_t id, std::string_view label) const {
  return run_constraint_check([&](const ConstraintCatalog& catalog) {
    // Both presence and uniqueness are settled here, before the label is added.
    return check_added_label(catalog, *this, id, label, true, UniquenessCheck::AtWrite);
  });
}

std::optional<std::string> InMemoryGraph::check_node_add_label_deferring_existence(
    std::uint64_t id, std::string_view label, UniquenessCheck uniqueness) const {
  return run_constraint_check([&](const ConstraintCatalog& catalog) {
    // Presence is left to the statement end, and the caller chooses whether uniqueness is too.
    return check_added_label(catalog, *this, id, label, false, uniqueness);
  });
}

// ---- whole property maps ----------------------------------------------------------

std::optional<std::string> InMemoryGraph::check_node_replace_properties_against_constraints(
    std::uint64_t id, const PropertyMap& properties) const {
  return run_constraint_check([&](const ConstraintCatalog& catalog) {
    // The new map is judged before it is stored, with presence included, so the caller can refuse
    // the change while the old properties are still in place.
    return check_node_replace_properties_with(catalog, *this, id, properties, true);
  });
}

std::optional<std::string> InMemoryGraph::check_node_replace_properties_deferring_existence(
    std::uint64_t id, const PropertyMap& properties, UniquenessCheck uniqueness) const {
  return run_constraint_check([&](const ConstraintCatalog& catalog) {
    // Presence waits for check_node_existence_constraints; `uniqueness` tells whether duplicates
    // are looked for now.
    return check_node_replace_properties_with(catalog, *this, id, properties, false, uniqueness);
  });
}

std::optional<std::string> InMemoryGraph::check_relationship_replace_properties_against_constraints(
    std::uint64_t id, const PropertyMap& properties) const {
  return run_constraint_check([&](const ConstraintCatalog& catalog) {
    return check_relationship_replace_properties_with(catalog, *this, id, properties, true);
  });
}

std::optional<std::string>
InMemoryGraph::check_relationship_replace_properties_deferring_existence(
    std::uint64_t id, const PropertyMap& properties, UniquenessCheck uniqueness) const {
  return run_constraint_check([&](const ConstraintCatalog& catalog) {
    // The relationship counterpart of the deferring node form, with presence left to
    // check_relationship_existence_constraints.
    return check_relationship_replace_properties_with(catalog, *this, id, properties, false,
                                                      uniqueness);
  });
}

// ---- single properties ------------------------------------------------------------

bool InMemoryGraph::constraint_lists_key(StoredIndexEntity entity, std::string_view key) const {
  // Says whether some definition for this kind of entity names `key`, whatever its label. A
  // constraint on `email` for one label therefore gives true for `email` on nodes of other labels
  // as well: true means that a check may be needed, not that a record is covered. The lock is
  // released on return, so the answer can be outdated by a later catalogue change.
  if (constraint_count_.load(std::memory_order_acquire) == 0) return false;
  const auto catalog = constraint_catalog_.read();
  return std::any_of(catalog->definitions().begin(), catalog->definitions().end(), [&](const auto& entry) {
    return entry.second.entity == entity && lists_key(entry.second, key);
  });
}

namespace {

// A live record as the single-property checks see it: which definitions
// cover it, and its stored properties.
struct CheckedRecord {
  StoredIndexEntity entity;
  std::uint64_t id;
  // Set for nodes and nullopt for relationships; covered_by relies on this when it dereferences
  // the field.
  std::optional<StoredLabels> labels;  // nodes
  // Left as an empty Name for nodes.
  Name rel_type;                       // relationships
  StoredProps props;

  // Tells whether the definition applies to this record. The entity is compared first because the
  // meaning of `definition.label` depends on it.
  bool covered_by(const ConstraintDefinition& definition) const {
    if (definition.entity != entity) return false;
    if (entity == StoredIndexEntity::Relationship) return definition.label == rel_type.view();
    // A node may carry several labels, so definitions of different labels can cover it at once,
    // and the callers go on through the whole catalogue.
    return LabelsRef(*labels).contains(definition.label);
  }
};

// Loads the record from its stored blob. A nullopt means that no blob exists for the id, which the
// checks below treat as nothing to violate.
std::optional<CheckedRecord> checked_record(const InMemoryGraph& graph, StoredIndexEntity entity,
                                            std::uint64_t id) {
  if (entity == StoredIndexEntity::Node) {
    const Blob* blob = graph.node_blob(id);
    if (blob == nullptr) return std::nullopt;
    auto [labels, props] = StoredNode(*blob, graph.names(), id).split();
    return CheckedRecord{entity, id, labels, Name(), props};
  }
  const Blob* blob = graph.rel_blob(id);
  if (blob == nullptr) return std::nullopt;
  const StoredRel rel(*blob, graph.names(), id);
  return CheckedRecord{entity, id, std::nullopt, rel.rel_type(), rel.props()};
}

// Judges one assignment before it is stored, so the stored properties still show the old value and
// the new one comes from `value`. Type and uniqueness kinds are handled; a kind that is only about
// presence falls through, as this call supplies the key.
std::optional<ConstraintViolation> check_set_property(const ConstraintCatalog& catalog,
                                                      const InMemoryGraph& graph,
                                                      StoredIndexEntity entity, std::uint64_t id,
                                                      std::string_view key,
                                                      const PropertyValue& value,
                                                      UniquenessCheck uniqueness) {
  const std::optional<CheckedRecord> record = checked_record(graph, entity, id);
  if (!record) return std::nullopt;
  for (const auto& [name, definition] : catalog.definitions()) {
    // A definition that does not list the key gives the same result before and after the
    // assignment, so it is skipped before any index probe.
    if (!record->covered_by(definition) || !lists_key(definition, key)) continue;
    if (definition.kind.tag() == ConstraintKind::Tag::PropertyType) {
      // Only the first listed key is typed.
      if (definition.properties.front() == key && !value_matches_type(value, definition.kind.type())) {
        return ConstraintViolation::property_type_mismatch(definition, std::string(key));
      }
      continue;
    }
    // When uniqueness is not checked at the write, the probe is left to check_stored_uniqueness,
    // which reads the record once it is stored.
    if (!definition.kind.is_uniqueness() || uniqueness != UniquenessCheck::AtWrite) continue;
    // The tuple combines the stored values of the other listed keys with the new one. For keys
    // (first, last), a stored first of "A" and a new last of "B", the probe is for ("A", "B").
    const std::optional<std::vector<PropertyValue>> tuple =
        constrained_tuple_after_set(definition.properties, PropsRef(record->props), key, value);
    if (!tuple) continue;
    // The record's own id is passed so that it is not its own duplicate, as when a property is set
    // to the value it already has.
    const std::optional<std::uint64_t> other =
        entity == StoredIndexEntity::Node
            ? any_other_node_with_tuple(graph, definition.label, definition.properties, *tuple, id)
            : any_other_rel_with_tuple(graph, definition.label, definition.properties, *tuple, id);
    if (other) return ConstraintViolation::uniqueness(definition, *tuple, id, *other);
  }
  return std::nullopt;
}

// Only presence kinds can be broken by a removal: a record lacking one of a uniqueness
// definition's keys is not compared, and an absent value has no type to mismatch.
std::optional<ConstraintViolation> check_remove_property(const ConstraintCatalog& catalog,
                                                         const InMemoryGraph& graph,
                                                         StoredIndexEntity entity,
                                                         std::uint64_t id, std::string_view key) {
  const std::optional<CheckedRecord> record = checked_record(graph, entity, id);
  if (!record) return std::nullopt;
  for (const auto& [name, definition] : catalog.definitions()) {
    // The stored properties are not consulted here: a covering presence definition that lists the
    // key is enough to refuse the removal.
    if (definition.kind.is_presence() && record->covered_by(definition) &&
        lists_key(definition, key)) {
      return missing_property_violation(definition, key);
    }
  }
  return std::nullopt;
}

// Looks at the record as stored, so it must run after the statement's writes have been applied. A
// record deleted meanwhile has no blob and passes.
std::optional<ConstraintViolation> check_existence(const ConstraintCatalog& catalog,
                                                   const InMemoryGraph& graph,
                                                   StoredIndexEntity entity, std::uint64_t id) {
  const std::optional<CheckedRecord> record = checked_record(graph, entity, id);
  if (!record) return std::nullopt;
  for (const auto& [name, definition] : catalog.definitions()) {
    if (!definition.kind.is_presence() || !record->covered_by(definition)) continue;
    for (const std::string& key : definition.properties) {
      // Reports the first absent key in the definition's order: with keys (a, b, c) and only `a`
      // stored, the violation names `b`.
      if (!record->props.get(key)) return missing_property_violation(definition, key);
    }
  }
  return std::nullopt;
}

// The stored record against every uniqueness kind covering it whose keys it
// all holds: another live record with the same tuple breaks it.
std::optional<ConstraintViolation> check_stored_uniqueness(const ConstraintCatalog& catalog,
                                                           const InMemoryGraph& graph,
                                                           StoredIndexEntity entity,
                                                           std::uint64_t id) {
  // Reading the stored state allows changes that clash only midway. Two nodes holding 1 and 2 can
  // swap values: after the first write both hold 2, but at the end no duplicate remains.
  const std::optional<CheckedRecord> record = checked_record(graph, entity, id);
  if (!record) return std::nullopt;
  // Declared outside the loop so that its storage is reused from one definition to the next.
  std::vector<PropertyValue> tuple;
  for (const auto& [name, definition] : catalog.definitions()) {
    if (!definition.kind.is_uniqueness() || !record->covered_by(definition)) continue;
    // Needed because an earlier definition may have left a full or partial tuple behind.
    tuple.clear();
    for (const std::string& key : definition.properties) {
      const std::optional<ValueRef> stored = record->props.get(key);
      if (!stored) break;
      tuple.push_back(stored->to_owned());
    }
    // A short tuple means that the loop above stopped at an absent key: one value for two keys
    // gives size 1 against 2, and the definition does not apply.
    if (tuple.size() != definition.properties.size()) continue;
    // The record is already stored with this very tuple, so its id has to be left out of the
    // search.
    const std::optional<std::uint64_t> other =
        entity == StoredIndexEntity::Node
            ? any_other_node_with_tuple(graph, definition.label, definition.properties, tuple, id)
            : any_other_rel_with_tuple(graph, definition.label, definition.properties, tuple, id);
    if (other) return ConstraintViolation::uniqueness(definition, tuple, id, *other);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> InMemoryGraph::check_node_set_property_against_constraints(
    std::uint64_t id, std::string_view key, const PropertyValue& value,
    UniquenessCheck uniqueness) const {
  return run_constraint_check([&](const ConstraintCatalog& catalog) {
    // Has no presence switch, unlike the creation checks; a caller that puts off uniqueness must
    // call check_node_uniqueness_constraints after the write.
    return check_set_property(catalog, *this, StoredIndexEntity::Node, id, key, value, uniqueness);
  });
}

std::optional<std::string> InMemoryGraph::check_relationship_set_property_against_constraints(
    std::uint64_t id, std::string_view key, const PropertyValue& value,
    UniquenessCheck uniqueness) const {
  return run_constraint_check([&](const ConstraintCatalog& catalog) {
    return check_set_property(catalog, *this, StoredIndexEntity::Relationship, id, key, value,
                              uniqueness);
  });
}

std::optional<std::string> InMemoryGraph::check_node_remove_property_against_constraints(
    std::uint64_t id, std::string_view key) const {
  return run_constraint_check([&](const ConstraintCatalog& catalog) {
    // Refuses at once. A statement that may set the key again later relies on
    // check_node_existence_constraints instead.
    return check_remove_property(catalog, *this, StoredIndexEntity::Node, id, key);
  });
}

std::optional<std::string> InMemoryGraph::check_relationship_remove_property_against_constraints(
    std::uint64_t id, std::string_view key) const {
  return run_constraint_check([&](const ConstraintCatalog& catalog) {
    return check_remove_property(catalog, *this, StoredIndexEntity::Relationship, id, key);
  });
}

// ---- statement end ----------------------------------------------------------------

std::optional<std::string> InMemoryGraph::check_node_existence_constraints(std::uint64_t id) const {
  return run_constraint_check([&](const ConstraintCatalog& catalog) {
    // Covers what the deferring node checks left open, and so has to be called for each node the
    // statement changed.
    return check_existence(catalog, *this, StoredIndexEntity::Node, id);
  });
}

std::optional<std::string> InMemoryGraph::check_relationship_existence_constraints(
    std::uint64_t id) const {
  return run_constraint_check([&](const ConstraintCatalog& catalog) {
    return check_existence(catalog, *this, StoredIndexEntity::Relationship, id);
  });
}

std::optional<std::string> InMemoryGraph::check_node_uniqueness_constraints(std::uint64_t id) const {
  return run_constraint_check([&](const ConstraintCatalog& catalog) {
    // Completes the node checks that were told not to probe at the write; every uniqueness
    // definition covering the node is tried, whichever property changed.
    return check_stored_uniqueness(catalog, *this, StoredIndexEntity::Node, id);
  });
}

std::optional<std::string> InMemoryGraph::check_relationship_uniqueness_constraints(
    std::uint64_t id) const {
  return run_constraint_check([&](const ConstraintCatalog& catalog) {
    // Covers deferred relationship writes in the same way, matching definitions by the
    // relationship's type.
    return check_stored_uniqueness(catalog, *this, StoredIndexEntity::Relationship, id);
  });
}

}  // namespace zelk::store
