// Payload checks of snapshot loading.
#include "store/graph/snapshot.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "store/intern.hpp"

namespace zelk::store {

namespace {

// Used both as the one id that is refused and as the ceiling for the slot arithmetic below. Id n
// needs n + 1 slots, and for this value that sum would wrap to 0.
constexpr std::uint64_t kMaxId = std::numeric_limits<std::uint64_t>::max();

// The unexpected converts to the result type of the checks here, so a failing check can return it
// directly.
std::unexpected<SnapshotError> refuse(std::string message) {
  return std::unexpected(SnapshotError::decode(std::move(message)));
}

std::string no_slab_slot(std::string_view what, std::uint64_t id) {
  return std::string(what) + " " + std::to_string(id) + " leaves no valid slab slot";
}

// The id's own checks: not the largest value, below the counter.
std::expected<void, SnapshotError> check_id(std::string_view kind, std::uint64_t id,
                                            std::uint64_t next) {
  // Tested before the counter so that this id gets the slab slot message. Once the counter has
  // passed validate_next_id, the comparison below would refuse it too, with other words.
  if (id == kMaxId) return refuse(no_slab_slot(kind, id));
  // The counter is the next id to hand out, so with next 5 the ids 0 to 4 pass, and with next 0 no
  // id does.
  if (id >= next) {
    return refuse(std::string(kind) + " id " + std::to_string(id) + " is not below next " +
                  std::string(kind) + " id " + std::to_string(next));
  }
  return {};
}

}  // namespace

std::uint64_t snapshot_slot_allowance() noexcept {
  // Computed on the first call and kept, so every later check in the process measures against the
  // same figure.
  static const std::uint64_t slots = [] {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long page_size = ::sysconf(_SC_PAGE_SIZE);
    // sysconf answers -1 when it cannot tell. Zero then drops out of the maximum in
    // check_sparseness, which leaves the two fixed bounds in force.
    if (pages <= 0 || page_size <= 0) return std::uint64_t{0};
    const std::uint64_t memory = static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size);
    // With 16 GiB of memory an eighth is 2 GiB, which at 128 bytes a slot allows 16,777,216 slots.
    return memory / 8 / kSnapshotSlotBytes;
  }();
  return slots;
}

namespace {

// Slots are dense: a record at id n costs n + 1 slots of its kind.
std::expected<void, SnapshotError> check_sparseness(std::string_view kind, std::uint64_t max_id,
                                                    std::uint64_t records) {
  // Without records max_id is only the caller's starting 0 and stands for no id.
  if (records == 0) return {};
  // The product is capped at kMaxId instead of wrapping to a small bound. It exceeds the free
  // 1,048,576 slots only from 1,025 records on: 5,000 records allow 5,120,000.
  const std::uint64_t per_record =
      records > kMaxId / kSnapshotSlotsPerRecord ? kMaxId : records * kSnapshotSlotsPerRecord;
  // A graph that kept few of many created records is still loadable as long
  // as its empty slots take a bounded share of this machine's memory; past
  // that, ids far beyond the record count are refused before anything grows.
  const std::uint64_t allowed =
      std::max({kSnapshotFreeSlots, per_record, snapshot_slot_allowance()});
  // max_id is below its counter, so max_id + 1 does not wrap.
  if (max_id + 1 <= allowed) return {};
  return refuse(std::string(kind) + " id " + std::to_string(max_id) + " needs " +
                std::to_string(max_id + 1) + " slots, but " + std::to_string(records) + " " +
                std::string(kind) + " records allow at most " + std::to_string(allowed));
}

std::expected<void, SnapshotError> check_properties(std::string_view kind, std::uint64_t id,
                                                    const PropertyMap& properties) {
  for (const auto& [key, value] : properties) {
    const auto k = value.kind();
    // Only lists and maps can nest, so other kinds skip the depth walk.
    if (k != PropertyValue::Kind::List && k != PropertyValue::Kind::Map) continue;
    if (nesting_depth(value) > kMaxValueNesting) {
      return refuse(std::string(kind) + " " + std::to_string(id) + " property `" + key.str() +
                    "`: property value nesting exceeds " + std::to_string(kMaxValueNesting) +
                    " levels");
    }
  }
  return {};
}

}  // namespace

std::expected<void, SnapshotError> validate_next_id(std::string_view kind, std::uint64_t value) {
  // Only the largest value is refused. A counter of 0 passes, as an empty graph may have it.
  if (value == kMaxId) return refuse(no_slab_slot("next " + std::string(kind) + " id", value));
  return {};
}

namespace {

// The id checks over records reached through `node_id(i)` and `rel(i)`
// (a relationship's id, source and target).
template <class NodeId, class Rel>
std::expected<void, SnapshotError> check_ids(std::uint64_t next_node_id, std::uint64_t next_relationship_id,
                                             std::size_t nodes, NodeId node_id, std::size_t rels, Rel rel) {
  // Both counters come first because the later steps build on them: an id below a counter that is
  // not kMaxId can be incremented without wrapping.
  if (auto ok = validate_next_id("node", next_node_id); !ok) return ok;
  if (auto ok = validate_next_id("relationship", next_relationship_id); !ok) return ok;
  std::uint64_t max_node = 0;
  for (std::size_t i = 0; i < nodes; ++i) {
    const std::uint64_t id = node_id(i);
    if (auto ok = check_id("node", id, next_node_id); !ok) return ok;
    max_node = std::max(max_node, id);
  }
  std::uint64_t max_rel = 0;
  for (std::size_t i = 0; i < rels; ++i) {
    const auto [id, src, dst] = rel(i);
    if (auto ok = check_id("relationship", id, next_relationship_id); !ok) return ok;
    // The ends are compared with the largest value only. Whether a node with that id is among the
    // records is not decided here.
    if (src == kMaxId) return refuse(no_slab_slot("relationship source node", src));
    if (dst == kMaxId) return refuse(no_slab_slot("relationship target node", dst));
    max_rel = std::max(max_rel, id);
  }
  // Sparseness waits until both loops are through, since it needs the final maxima. An id fault in
  // any record is therefore reported before a sparse payload is.
  if (auto ok = check_sparseness("node", max_node, nodes); !ok) return ok;
  return check_sparseness("relationship", max_rel, rels);
}

}  // namespace

std::expected<void, SnapshotError> validate_snapshot_ids(const SnapshotIds& ids) {
  return check_ids(
      ids.next_node_id, ids.next_relationship_id, ids.node_ids.size(),
      [&](std::size_t i) { return ids.node_ids[i]; }, ids.relationship_ids.size(),
      [&](std::size_t i) {
        // Sources and targets are read at the relationship id's index with no length check of
        // their own, so the three columns must be equally long.
        return std::array<std::uint64_t, 3>{ids.relationship_ids[i], ids.relationship_sources[i],
                                            ids.relationship_targets[i]};
      });
}

std::expected<void, SnapshotError> validate_snapshot_catalog(
    const std::vector<IndexDefinition>& indexes, const std::vector<ConstraintDefinition>& constraints) {
  for (const IndexDefinition& index : indexes) {
    for (const auto& [option, value] : index.options) {
      // The comparison is strict: a value exactly kMaxSchemaNesting levels deep is accepted.
      if (nesting_depth(value, kMaxSchemaNesting) > kMaxSchemaNesting) {
        return refuse("index `" + index.name + "`: option `" + option + "` nests deeper than " +
                      std::to_string(kMaxSchemaNesting) + " levels");
      }
    }
  }
  for (const ConstraintDefinition& constraint : constraints) {
    for (const StoredPropertyTypeTerm& term : constraint.kind.type().terms) {
      if (nesting_depth(term, kMaxSchemaNesting) > kMaxSchemaNesting) {
        return refuse("constraint `" + constraint.name + "`: property type term nests deeper than " +
                      std::to_string(kMaxSchemaNesting) + " levels");
      }
    }
  }
  return {};
}

std::expected<void, SnapshotError> validate_snapshot_records(const SnapshotPayload& payload) {
  const auto& nodes = payload.nodes;
  const auto& rels = payload.relationships;
  // Runs the same template as validate_snapshot_ids, reading ids out of whole records instead of
  // columns, so both ways in give the same order of checks and the same messages.
  if (auto ok = check_ids(
          payload.next_node_id, payload.next_relationship_id, nodes.size(),
          [&](std::size_t i) { return nodes[i].id; }, rels.size(),
          [&](std::size_t i) { return std::array<std::uint64_t, 3>{rels[i].id, rels[i].src, rels[i].dst}; });
      !ok) {
    return ok;
  }
  return validate_snapshot_catalog(payload.indexes, payload.constraints);
}

std::expected<void, SnapshotError> validate_node_record(const NodeRecord& record) {
  const std::size_t n = record.labels.size();
  std::optional<Name> repeated;
  // Up to eight labels are compared pairwise, at most 28 comparisons and no allocation. Longer
  // lists are sorted, which avoids quadratic work on a large record.
  if (n <= 8) {
    // The break below leaves only the inner loop, so the outer condition tests `repeated` as well.
    // Starting at 1 means that no label or a single one needs no comparison.
    for (std::size_t i = 1; i < n && !repeated; ++i) {
      for (std::size_t j = 0; j < i; ++j) {
        if (record.labels[i] == record.labels[j]) {
          repeated = record.labels[i];
          break;
        }
      }
    }
  } else {
    // Views are sorted rather than the labels themselves, so the record keeps its label order.
    std::vector<std::string_view> names;
    names.reserve(n);
    for (const Name& label : record.labels) names.push_back(label.view());
    std::sort(names.begin(), names.end());
    // Sorting has put equal names side by side, so comparing neighbours finds any repeat. With
    // several repeated labels this reports the first in sorted order, while the pairwise search
    // reports the one whose second occurrence comes first.
    auto at = std::adjacent_find(names.begin(), names.end());
    if (at != names.end()) repeated = intern(*at);
  }
  if (repeated) {
    return refuse("node " + std::to_string(record.id) + " carries label `" + repeated->str() +
                  "` twice");
  }
  return check_properties("node", record.id, record.properties);
}

std::expected<void, SnapshotError> validate_relationship_record(const RelationshipRecord& record) {
  // A relationship record has no label list to check, so only the nesting of its properties
  // remains.
  return check_properties("relationship", record.id, record.properties);
}

}  // namespace zelk::store
