// Payload checks of snapshot loading.
#include "store/graph/snapshot.hpp"

#include <unistd.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "store/intern.hpp"

namespace zelk::store {

namespace {

constexpr std::uint64_t kMaxId = std::numeric_limits<std::uint64_t>::max();

std::unexpected<SnapshotError> refuse(std::string message) {
  return std::unexpected(SnapshotError::decode(std::move(message)));
}

std::string no_slab_slot(std::string_view what, std::uint64_t id) {
  return std::string(what) + " " + std::to_string(id) + " leaves no valid slab slot";
}

// The id's own checks: not the largest value, below the counter.
std::expected<void, SnapshotError> check_id(std::string_view kind, std::uint64_t id,
                                            std::uint64_t next) {
  if (id == kMaxId) return refuse(no_slab_slot(kind, id));
  if (id >= next) {
    return refuse(std::string(kind) + " id " + std::to_string(id) + " is not below next " +
                  std::string(kind) + " id " + std::to_string(next));
  }
  return {};
}

}  // namespace

std::uint64_t snapshot_slot_allowance() noexcept {
  static const std::uint64_t slots = [] {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long page_size = ::sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || page_size <= 0) return std::uint64_t{0};
    const std::uint64_t memory = static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size);
    return memory / 8 / kSnapshotSlotBytes;
  }();
  return slots;
}

namespace {

// Slots are dense: a record at id n costs n + 1 slots of its kind.
std::expected<void, SnapshotError> check_sparseness(std::string_view kind, std::uint64_t max_id,
                                                    std::uint64_t records) {
  if (records == 0) return {};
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
  if (value == kMaxId) return refuse(no_slab_slot("next " + std::string(kind) + " id", value));
  return {};
}

std::expected<void, SnapshotError> validate_snapshot_records(const SnapshotPayload& payload) {
  if (auto ok = validate_next_id("node", payload.next_node_id); !ok) return ok;
  if (auto ok = validate_next_id("relationship", payload.next_relationship_id); !ok) return ok;
  std::uint64_t max_node = 0;
  for (const NodeRecord& node : payload.nodes) {
    if (auto ok = check_id("node", node.id, payload.next_node_id); !ok) return ok;
    max_node = std::max(max_node, node.id);
  }
  std::uint64_t max_rel = 0;
  for (const RelationshipRecord& rel : payload.relationships) {
    if (auto ok = check_id("relationship", rel.id, payload.next_relationship_id); !ok) return ok;
    if (rel.src == kMaxId) return refuse(no_slab_slot("relationship source node", rel.src));
    if (rel.dst == kMaxId) return refuse(no_slab_slot("relationship target node", rel.dst));
    max_rel = std::max(max_rel, rel.id);
  }
  if (auto ok = check_sparseness("node", max_node, payload.nodes.size()); !ok) return ok;
  if (auto ok = check_sparseness("relationship", max_rel, payload.relationships.size()); !ok) {
    return ok;
  }
  for (const IndexDefinition& index : payload.indexes) {
    for (const auto& [option, value] : index.options) {
      if (nesting_depth(value, kMaxSchemaNesting) > kMaxSchemaNesting) {
        return refuse("index `" + index.name + "`: option `" + option + "` nests deeper than " +
                      std::to_string(kMaxSchemaNesting) + " levels");
      }
    }
  }
  for (const ConstraintDefinition& constraint : payload.constraints) {
    for (const StoredPropertyTypeTerm& term : constraint.kind.type().terms) {
      if (nesting_depth(term, kMaxSchemaNesting) > kMaxSchemaNesting) {
        return refuse("constraint `" + constraint.name + "`: property type term nests deeper than " +
                      std::to_string(kMaxSchemaNesting) + " levels");
      }
    }
  }
  return {};
}

std::expected<void, SnapshotError> validate_node_record(const NodeRecord& record) {
  const std::size_t n = record.labels.size();
  std::optional<Name> repeated;
  if (n <= 8) {
    for (std::size_t i = 1; i < n && !repeated; ++i) {
      for (std::size_t j = 0; j < i; ++j) {
        if (record.labels[i] == record.labels[j]) {
          repeated = record.labels[i];
          break;
        }
      }
    }
  } else {
    std::vector<std::string_view> names;
    names.reserve(n);
    for (const Name& label : record.labels) names.push_back(label.view());
    std::sort(names.begin(), names.end());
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
  return check_properties("relationship", record.id, record.properties);
}

}  // namespace zelk::store
