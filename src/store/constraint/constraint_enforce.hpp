// Constraint enforcement: what a record must satisfy to stand under the
// registered constraints, checked when a constraint is created (against the
// stored data) and before every write (against the record the write would
// produce).
//
// The graph's check operations (graph.hpp, "constraint checks") are built
// from these pieces; they hold the constraint catalogue's read lock while
// they run. Nothing here changes a graph or a catalogue.
//
// Uniqueness compares values the same way at creation and at write time: an
// Int never equals a Float, a float NaN equals nothing (a tuple holding one
// is never a duplicate), 0.0 equals -0.0, strings by bytes, other kinds by
// value.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "store/constraint/constraint_catalog.hpp"
#include "store/types/property_map.hpp"
#include "store/types/property_value.hpp"
#include "store/types/view.hpp"

namespace zelk::store {

class InMemoryGraph;

// When a write-time check settles uniqueness: at the write, against the
// graph as it stands then, or at the end of the statement, against the graph
// the statement leaves (the statement-end uniqueness checks of the graph).
// Deciding at the end lets a statement pass through a state that holds a
// duplicate (keys renumbered in any row order, two keys swapped, a node
// made and deleted again) as long as the state it leaves holds none.
enum class UniquenessCheck : std::uint8_t { AtWrite, AtStatementEnd };

// One constraint broken by one record.
class ConstraintViolation {
 public:
  enum class Kind : std::uint8_t {
    MissingProperty,       // a one-property presence constraint: that key
    MissingProperties,     // a several-property presence constraint: all its keys
    PropertyTypeMismatch,  // the key and the type's text
    Uniqueness,            // the keys as one text ("a" or "a, b")
  };

  static ConstraintViolation missing_property(const ConstraintDefinition& definition,
                                              std::string property);
  static ConstraintViolation missing_properties(const ConstraintDefinition& definition);
  static ConstraintViolation property_type_mismatch(const ConstraintDefinition& definition,
                                                    std::string property);
  // The tuple the records share, the record checked (none while it is not
  // yet created) and another record that holds the tuple.
  static ConstraintViolation uniqueness(const ConstraintDefinition& definition,
                                        std::span<const PropertyValue> tuple,
                                        std::optional<std::uint64_t> holder, std::uint64_t other);

  Kind kind() const noexcept { return kind_; }
  const std::string& constraint_name() const noexcept { return constraint_name_; }
  // The constraint's label or relationship type.
  const std::string& label() const noexcept { return label_; }
  StoredIndexEntity entity() const noexcept { return entity_; }
  // MissingProperty and PropertyTypeMismatch: the key; Uniqueness: the keys
  // joined by ", ".
  const std::string& property() const noexcept { return property_; }
  // MissingProperties: every key of the constraint, in its order.
  const std::vector<std::string>& properties() const noexcept { return properties_; }
  // PropertyTypeMismatch: the admitted type's text ("INTEGER | FLOAT").
  const std::string& expected_type() const noexcept { return expected_type_; }
  // Uniqueness: the shared value as a literal ('Ada', or (1, 'x') for
  // several keys), the record checked when it exists, and another record
  // holding the value.
  const std::string& value_text() const noexcept { return value_text_; }
  std::optional<std::uint64_t> holder() const noexcept { return holder_; }
  std::optional<std::uint64_t> other() const noexcept { return other_; }

  // "22N77" for both presence kinds, "22N78" for a type mismatch, "22N79"
  // for uniqueness.
  std::string_view status_code() const noexcept;
  // The text every check answers, its status code once in front:
  // "[22N77] property presence verification failed. NODE with label `L`
  // must have the property `p`", and likewise for the other kinds; a
  // uniqueness text goes on to name the value and the records holding it
  // ("... with the supplied value 'Ada': node 3 and node 0 both hold it").
  std::string display() const;

  friend bool operator==(const ConstraintViolation&, const ConstraintViolation&) = default;

 private:
  ConstraintViolation(Kind kind, const ConstraintDefinition& definition);

  Kind kind_;
  std::string constraint_name_;
  std::string label_;
  StoredIndexEntity entity_;
  std::string property_;
  std::vector<std::string> properties_;
  std::string expected_type_;
  std::string value_text_;
  std::optional<std::uint64_t> holder_;
  std::optional<std::uint64_t> other_;
};

// MissingProperty naming `property` when the definition lists exactly one
// key, else MissingProperties listing all of them.
ConstraintViolation missing_property_violation(const ConstraintDefinition& definition,
                                               std::string_view property);

// Whether the term admits the value: a scalar term its one value variant
// (MAP and ANY nothing); a list term a List whose elements all match the
// element term (Null elements skipped, or refused with NOT NULL; an empty
// list matches); a vector term a Vector of that dimension and coordinate
// type.
bool value_matches_term(const PropertyValue& value, const StoredPropertyTypeTerm& term);
// Whether some term of the type admits the value.
bool value_matches_type(const PropertyValue& value, const StoredPropertyType& type);

// Appends n in decimal and ":" to the key.
void append_len(std::string& key, std::size_t n);
// Appends the value's duplicate-detection key: a text that begins with a
// tag of the value's kind, equal for two values when they are equal under
// the equality of `=` (values_equal): numbers by their nearest double, so
// Int 1 and Float 1.0 meet. Floats, point coordinates and vector
// coordinates write -0.0 as 0.0. Ints beyond 2^53 that round to one double
// meet although they differ, so equal keys are only candidates: the values
// decide (SeenTupleKeys). Answers false when a float NaN stands anywhere in
// the value: such a value equals nothing, and the key must not be used to
// find a duplicate.
bool append_property_value_key(std::string& key, const PropertyValue& value);

// The tuples a creation-time scan has met, by their tuple keys, each with
// the record that held it first.
class SeenTupleKeys {
 public:
  // Adds the tuple of `keys` in `properties` (each present), held by record
  // `id`, under `key`; when a tuple met before under that key is equal to
  // it, value by value under values_equal, nothing is added and the answer
  // is the record that held that tuple.
  std::optional<std::uint64_t> insert(std::string key, std::span<const std::string> keys,
                                      const PropertyMap& properties, std::uint64_t id);
  bool empty() const noexcept { return tuples_.empty(); }

 private:
  struct Met {
    std::vector<PropertyValue> tuple;  // kept only for tuples of wide numbers
    std::uint64_t id = 0;
  };
  std::unordered_map<std::string, std::vector<Met>> tuples_;
};

// Checks one record's properties against one definition, in this order:
//   1. with `check_presence`, for a presence kind, every listed key present
//      (missing_property_violation of the first absent key);
//   2. for PropertyType, the listed key, when present, admitted by the type;
//   3. for a uniqueness kind with every listed key present, the tuple key
//      not yet in `seen` (it is added, held by record `id`; a tuple holding
//      a NaN is skipped).
std::optional<ConstraintViolation> validate_record_against_constraint(
    const ConstraintDefinition& definition, const PropertyMap& properties, SeenTupleKeys& seen,
    bool check_presence, std::uint64_t id);

// A node's labels as a check sees them: the label list of a node about to be
// created (texts trimmed of white space here, as the mutators store them), a
// stored node's labels, or the one label being added (already trimmed).
class ConstraintLabels {
 public:
  static ConstraintLabels texts(std::span<const std::string> labels) noexcept {
    return ConstraintLabels(Storage(std::in_place_index<0>, labels));
  }
  static ConstraintLabels stored(LabelsRef labels) noexcept {
    return ConstraintLabels(Storage(std::in_place_index<1>, labels));
  }
  static ConstraintLabels single(std::string_view label) noexcept {
    return ConstraintLabels(Storage(std::in_place_index<2>, label));
  }

  bool contains(std::string_view label) const;

 private:
  using Storage = std::variant<std::span<const std::string>, LabelsRef, std::string_view>;
  explicit ConstraintLabels(Storage storage) noexcept : v_(storage) {}
  Storage v_;
};

// The record under check: a node (with its id once it exists) or a
// relationship (with its id once it exists, and its trimmed type), and the
// property map it would have.
struct ConstraintRecord {
  StoredIndexEntity entity = StoredIndexEntity::Node;
  std::optional<std::uint64_t> id;
  ConstraintLabels labels = ConstraintLabels::single({});  // nodes
  std::string_view rel_type;                                // relationships
  const PropertyMap* properties = nullptr;

  static ConstraintRecord new_node(std::span<const std::string> labels,
                                   const PropertyMap& properties) {
    return {StoredIndexEntity::Node, std::nullopt, ConstraintLabels::texts(labels), {},
            &properties};
  }
  static ConstraintRecord existing_node(std::uint64_t id, ConstraintLabels labels,
                                        const PropertyMap& properties) {
    return {StoredIndexEntity::Node, id, labels, {}, &properties};
  }
  static ConstraintRecord relationship(std::optional<std::uint64_t> id, std::string_view rel_type,
                                       const PropertyMap& properties) {
    return {StoredIndexEntity::Relationship, id, ConstraintLabels::single({}), rel_type,
            &properties};
  }

  // Whether the definition covers this record: same entity, and its label
  // one of the node's labels or equal to the relationship's type.
  bool covered_by(const ConstraintDefinition& definition) const;
};

// Every definition of the catalogue that covers the record, in name order:
// validate_record_against_constraint with an empty key set and the presence
// flag, then, for a uniqueness kind whose keys are all present and with
// uniqueness checked at the write, the probe for another record holding the
// tuple (the record's own id excluded). The first violation, or none; a
// uniqueness violation of a record not yet created names it by the id its
// creation takes next.
std::optional<ConstraintViolation> check_record_constraints_with(
    const ConstraintCatalog& catalog, const InMemoryGraph& graph, const ConstraintRecord& record,
    bool check_presence, UniquenessCheck uniqueness = UniquenessCheck::AtWrite);

// Another live node carrying the label that holds, for every key, a
// stored value equal to the tuple's value (Int never equals Float; NaN
// equals nothing; 0.0 equals -0.0): its id, or none. Candidates come from
// the equality index when its first key is already active there (never
// activated here), else from the label's id list.
std::optional<std::uint64_t> any_other_node_with_tuple(const InMemoryGraph& graph, std::string_view label,
                               std::span<const std::string> keys,
                               std::span<const PropertyValue> tuple,
                               std::optional<std::uint64_t> exclude);
// The same for relationships of one type.
std::optional<std::uint64_t> any_other_rel_with_tuple(const InMemoryGraph& graph, std::string_view rel_type,
                              std::span<const std::string> keys,
                              std::span<const PropertyValue> tuple,
                              std::optional<std::uint64_t> exclude);

// The values a record holds for `keys` once `key` is set to `value`: the new
// value for that key, the stored one for the others; none when another
// listed key is absent.
std::optional<std::vector<PropertyValue>> constrained_tuple_after_set(
    std::span<const std::string> keys, const PropsRef& stored, std::string_view key,
    const PropertyValue& value);

// The record check of a live node (all its labels) or relationship (its
// type) with a replacement property map; none for an id without a record.
std::optional<ConstraintViolation> check_node_replace_properties_with(
    const ConstraintCatalog& catalog, const InMemoryGraph& graph, std::uint64_t id,
    const PropertyMap& properties, bool check_presence,
    UniquenessCheck uniqueness = UniquenessCheck::AtWrite);
std::optional<ConstraintViolation> check_relationship_replace_properties_with(
    const ConstraintCatalog& catalog, const InMemoryGraph& graph, std::uint64_t id,
    const PropertyMap& properties, bool check_presence,
    UniquenessCheck uniqueness = UniquenessCheck::AtWrite);

}  // namespace zelk::store
