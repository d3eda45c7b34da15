// The store's read interface GraphStorage and write interface
// GraphStorageMut, as concepts: the engine above is generic over the store
// type and binds to these operations statically. InMemoryGraph
// (store/graph/graph.hpp) is the one type that models both.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "store/constraint/constraint_catalog.hpp"
#include "store/graph/write_error.hpp"
#include "store/types/graph.hpp"
#include "store/types/property_map.hpp"
#include "store/types/property_value.hpp"
#include "store/types/vector.hpp"
#include "store/types/view.hpp"

namespace zelk::store {

// Which adjacency of a node an expansion follows: Left the incoming list,
// Right the outgoing list, Undirected both (a self-loop reported once).
enum class Direction : std::uint8_t { Left, Right, Undirected };

// The write-time constraint checks and the constraint listing: each check
// answers nothing when the change keeps every constraint, else the message
// of the first violation.
template <class G>
concept GraphConstraintChecks = requires(const G& g, std::uint64_t id,
                                         std::span<const std::string> labels,
                                         const PropertyMap& properties, std::string_view name,
                                         const PropertyValue& value) {
  { g.check_node_create_against_constraints(labels, properties) } -> std::same_as<std::optional<std::string>>;
  { g.check_node_create_deferring_existence(labels, properties) } -> std::same_as<std::optional<std::string>>;
  { g.check_node_add_label_against_constraints(id, name) } -> std::same_as<std::optional<std::string>>;
  { g.check_node_add_label_deferring_existence(id, name) } -> std::same_as<std::optional<std::string>>;
  { g.check_node_set_property_against_constraints(id, name, value) } -> std::same_as<std::optional<std::string>>;
  { g.check_node_remove_property_against_constraints(id, name) } -> std::same_as<std::optional<std::string>>;
  { g.check_node_replace_properties_against_constraints(id, properties) } -> std::same_as<std::optional<std::string>>;
  { g.check_node_replace_properties_deferring_existence(id, properties) } -> std::same_as<std::optional<std::string>>;
  { g.check_relationship_create_against_constraints(name, properties) } -> std::same_as<std::optional<std::string>>;
  { g.check_relationship_create_deferring_existence(name, properties) } -> std::same_as<std::optional<std::string>>;
  { g.check_relationship_set_property_against_constraints(id, name, value) } -> std::same_as<std::optional<std::string>>;
  { g.check_relationship_remove_property_against_constraints(id, name) } -> std::same_as<std::optional<std::string>>;
  { g.check_relationship_replace_properties_against_constraints(id, properties) } -> std::same_as<std::optional<std::string>>;
  { g.check_relationship_replace_properties_deferring_existence(id, properties) } -> std::same_as<std::optional<std::string>>;
  { g.check_node_existence_constraints(id) } -> std::same_as<std::optional<std::string>>;
  { g.check_relationship_existence_constraints(id) } -> std::same_as<std::optional<std::string>>;
  { g.check_node_uniqueness_constraints(id) } -> std::same_as<std::optional<std::string>>;
  { g.check_relationship_uniqueness_constraints(id) } -> std::same_as<std::optional<std::string>>;
  { g.list_constraints() } -> std::same_as<std::vector<ConstraintDefinition>>;
};

// The index-backed lookups and searches: candidate lookups answer absent
// when no index can answer (the caller scans) and otherwise an ascending
// superset that the caller re-checks.
template <class G>
concept GraphIndexLookups = requires(const G& g, std::string_view name, std::optional<std::string_view> label,
                                     const PropertyValue& value, const PropertyValue* bound, double x) {
  { g.find_node_ids_by_property(label, name, value) } -> std::same_as<std::vector<std::uint64_t>>;
  { g.node_range_candidates(name, name, bound, bound) } -> std::same_as<std::optional<std::vector<std::uint64_t>>>;
  {
    // An engaged but empty vector differs from an absent one: empty means an index answered and
    // nothing can match, absent means the caller must scan. The return type must be exactly this
    // one; a plain vector would convert to it but still fails same_as.
    g.relationship_range_candidates(name, name, bound, bound)
  } -> std::same_as<std::optional<std::vector<std::uint64_t>>>;
  {
    // The arguments only probe types and are never evaluated, so the zeros are not defaults. They
    // are spelled as std::uint64_t{0} and std::size_t{0} because a bare 0 is an int that would
    // also match a pointer parameter. Only nodes have this chunked form; no relationship
    // counterpart is required.
    g.node_range_ordered_chunk(name, name, bound, bound, true, bound, std::uint64_t{0}, std::size_t{0})
  } -> std::same_as<std::optional<std::vector<std::uint64_t>>>;
  {
    // Takes the value by reference where the range lookups take pointers, so a caller must have an
    // actual value in hand and cannot pass null.
    g.node_range_other_temporal_kind_ids(name, name, value)
  } -> std::same_as<std::optional<std::vector<std::uint64_t>>>;
  {
    g.relationship_range_other_temporal_kind_ids(name, name, value)
  } -> std::same_as<std::optional<std::vector<std::uint64_t>>>;
  { g.node_text_candidates(name, name, name) } -> std::same_as<std::optional<std::vector<std::uint64_t>>>;
  { g.relationship_text_candidates(name, name, name) } -> std::same_as<std::optional<std::vector<std::uint64_t>>>;
  {
    // `label` is borrowed here for its type alone: the third argument must accept an optional
    // string view, so a caller may pass an absent one. The plain text lookups above are probed
    // with a string view that is always present.
    g.node_text_contains_candidates(name, name, label)
  } -> std::same_as<std::optional<std::vector<std::uint64_t>>>;
  {
    g.relationship_text_contains_candidates(name, name, label)
  } -> std::same_as<std::optional<std::vector<std::uint64_t>>>;
  { g.node_point_within_bbox(name, name, x, x, x, x) } -> std::same_as<std::optional<std::vector<std::uint64_t>>>;
  {
    // All four numbers are the same double `x`, so the concept checks their count and type but not
    // their order. A store that swapped two coordinates would still satisfy it; the same holds for
    // the distance lookups with their three numbers.
    g.relationship_point_within_bbox(name, name, x, x, x, x)
  } -> std::same_as<std::optional<std::vector<std::uint64_t>>>;
  { g.node_point_within_distance(name, name, x, x, x) } -> std::same_as<std::optional<std::vector<std::uint64_t>>>;
  {
    g.relationship_point_within_distance(name, name, x, x, x)
  } -> std::same_as<std::optional<std::vector<std::uint64_t>>>;
  // This and the three calls below only have to compile on a const store; their return types are
  // left open, so a changed result type shows up where the engine uses it and not here. declval
  // stands in for a vector without constructing one, and the last parameter must accept nullptr.
  g.vector_search(name, std::declval<const ZelkVector&>(), std::uint64_t{10}, nullptr);
  g.fulltext_search(name, name);
  g.list_indexes();
  g.get_index(name);
};

// The read side is the two concepts above plus the reads below, all through a const G&, so a model
// has to declare each of them const. `cursor` and `out` are mutable lvalues, which lets
// scan_node_ids update both in place. with_node is tried with a single callback returning bool, so
// callbacks with other result types are not verified here.
template <class G>
concept GraphStorage = GraphConstraintChecks<G> && GraphIndexLookups<G> && requires(const G& g, std::uint64_t id, std::uint64_t& cursor,
                                std::vector<std::uint64_t>& out, std::string_view name,
                                std::optional<std::string_view> label, Direction direction,
                                std::span<const std::string> types) {
  { g.node(id) } -> std::same_as<std::optional<NodeRecord>>;
  { g.with_node(id, [](const NodeRef&) { return true; }) } -> std::same_as<std::optional<bool>>;
  { g.scan_node_ids(label, cursor, out) } -> std::same_as<bool>;
  { g.all_node_ids() } -> std::same_as<std::vector<std::uint64_t>>;
  { g.all_rel_ids() } -> std::same_as<std::vector<std::uint64_t>>;
  {
    // The pairs come back by value, so the caller holds plain ids and no references into the
    // store. Both halves have the same type, so a swapped order would compile unnoticed.
    g.expand_ids(id, direction, types)
  } -> std::same_as<std::vector<std::pair<std::uint64_t, std::uint64_t>>>;
  {
    g.relationship_endpoints(id)
  } -> std::same_as<std::optional<std::pair<std::uint64_t, std::uint64_t>>>;
  { g.node_count_by_label(name) } -> std::same_as<std::uint64_t>;
  { g.node_count() } -> std::same_as<std::uint64_t>;
  { g.relationship_count() } -> std::same_as<std::uint64_t>;
};

// Includes GraphStorage, so an overload constrained by this concept is preferred over one
// constrained by GraphStorage when a store models both. Here `g` is not const. The std::move calls
// are unevaluated: nothing is moved, and `properties` can appear in two of them. They require
// parameters that accept an rvalue, which rules out a non-const lvalue reference.
template <class G>
concept GraphStorageMut =
    GraphStorage<G> && requires(G& g, std::uint64_t id, std::vector<std::string> labels,
                                PropertyMap properties, std::string key, std::string_view name,
                                PropertyValue value) {
      {
        g.try_create_node(std::move(labels), std::move(properties))
      } -> std::same_as<std::expected<NodeRecord, GraphWriteError>>;
      {
        // The same `id` fills both endpoint positions, so their order is not checked. Like
        // try_create_node, it can fail with a GraphWriteError, although its name lacks the try_
        // prefix.
        g.create_relationship(id, id, name, std::move(properties))
      } -> std::same_as<std::expected<RelationshipRecord, GraphWriteError>>;
      { g.set_node_property(id, std::move(key), std::move(value)) } -> std::same_as<std::expected<bool, GraphWriteError>>;
      { g.remove_node_property(id, name) } -> std::same_as<bool>;
      { g.add_node_label(id, name) } -> std::same_as<bool>;
      { g.remove_node_label(id, name) } -> std::same_as<bool>;
      {
        // There are three outcomes: an error, true or false. Testing the result directly in an
        // `if` only asks whether there was no error, so a successful call holding false still
        // takes the true branch; read the bool with * or value(). The removals return a bare bool
        // and have no way to report a GraphWriteError.
        g.set_relationship_property(id, std::move(key), std::move(value))
      } -> std::same_as<std::expected<bool, GraphWriteError>>;
      { g.remove_relationship_property(id, name) } -> std::same_as<bool>;
      { g.delete_relationship(id) } -> std::same_as<bool>;
      { g.delete_node(id) } -> std::same_as<bool>;
      { g.detach_delete_node(id) } -> std::same_as<void>;
      { g.clear() } -> std::same_as<void>;
    };

}  // namespace zelk::store
