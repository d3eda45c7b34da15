// The checks snapshot loading makes on a payload besides those of record
// placement and registration: the counters, every record id against its
// counter, relationship ends, and the bounds that keep a payload read from
// a file from costing unbounded memory or stack (how sparse its ids may be,
// how deep its values, index options and property type terms may nest).
// InMemoryGraph::load_snapshot_payload (graph_snapshot.cpp) drives them;
// each failure is a SnapshotError::Decode.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <vector>
#include <string_view>

#include "store/schema_codec.hpp"
#include "store/snapshot.hpp"

namespace zelk::store {

// A payload may always place records at ids below this many slots, however
// few records it holds.
inline constexpr std::uint64_t kSnapshotFreeSlots = std::uint64_t{1} << 20;
// Past that, each record of a kind pays for this many slots of its kind:
// slots are dense, so a payload of a few records claiming ids in the
// billions would otherwise allocate gigabytes for nothing. A graph whose
// live records are fewer than one in this many of its ids (almost all of
// them deleted) loads as long as its ids fit snapshot_slot_allowance().
inline constexpr std::uint64_t kSnapshotSlotsPerRecord = 1024;
// What one empty slot is assumed to cost when deciding how sparse a payload
// may be (a node slot with its adjacency and list positions is below this).
inline constexpr std::uint64_t kSnapshotSlotBytes = 128;

// Slots any payload may claim whatever its record count: as many as fit in an
// eighth of this machine's memory at kSnapshotSlotBytes each. A graph that
// kept few of many created records stays loadable within that share.
std::uint64_t snapshot_slot_allowance() noexcept;

// Refuses the largest unsigned 64-bit value as a next-id counter: "next
// {kind} id {value} leaves no valid slab slot".
std::expected<void, SnapshotError> validate_next_id(std::string_view kind, std::uint64_t value);

// The checks on the payload's records as a whole, in this order: the two
// counters; each node id (not the largest value, below the node counter);
// each relationship id likewise, then its source and target (not the
// largest value); how sparse the node ids are, then the relationship ids;
// then the nesting of every index option value and of every property type
// term of a constraint, bounded like the schema codec's (kMaxSchemaNesting),
// since registration walks them recursively.
std::expected<void, SnapshotError> validate_snapshot_records(const SnapshotPayload& payload);

// The same checks in two parts, for a loader that has the records' ids as
// columns before their properties, and the catalogue only after them:
// everything up to the sparseness of relationship ids, then the nesting of
// index options and property type terms.
struct SnapshotIds {
  std::uint64_t next_node_id = 0;
  std::uint64_t next_relationship_id = 0;
  std::span<const std::uint64_t> node_ids;
  std::span<const std::uint64_t> relationship_ids;
  std::span<const std::uint64_t> relationship_sources;  // as many as relationship_ids
  std::span<const std::uint64_t> relationship_targets;
};
std::expected<void, SnapshotError> validate_snapshot_ids(const SnapshotIds& ids);
std::expected<void, SnapshotError> validate_snapshot_catalog(const std::vector<IndexDefinition>& indexes,
                                                             const std::vector<ConstraintDefinition>& constraints);

// The checks on one record that its encoding relies on, made as it is
// placed: a node lists no label twice (each node stands once in each of its
// labels' id lists), and no property value nests lists and maps deeper than
// kMaxValueNesting levels.
std::expected<void, SnapshotError> validate_node_record(const NodeRecord& record);
std::expected<void, SnapshotError> validate_relationship_record(const RelationshipRecord& record);

}  // namespace zelk::store
