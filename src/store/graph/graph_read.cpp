// InMemoryGraph: reads of records, scans and expansion.
#include <algorithm>

#include "store/graph/graph.hpp"

namespace zelk::store {

namespace {

// Ids handed out by one scan call.
constexpr std::size_t kScanBatch = 1024;

// The slot numbers of the occupied slots, ascending, walked chunk by chunk.
std::vector<std::uint64_t> occupied_ids(const ChunkedVec<InMemoryGraph::Slot>& slots,
                                        std::uint64_t live) {
  std::vector<std::uint64_t> out;
  // The live count is just the capacity to reserve; the ids pushed depend on the slots alone, so a
  // wrong count would cost memory or a reallocation but not change the result.
  out.reserve(live);
  std::uint64_t id = 0;
  slots.for_each_leaf([&](std::span<const InMemoryGraph::Slot> leaf) {
    for (const InMemoryGraph::Slot& slot : leaf) {
      if (slot) out.push_back(id);
      // Empty slots count too, so id stays the slot number across chunk borders: slots holding A,
      // nothing, B give 0 and 2.
      ++id;
    }
  });
  return out;
}

}  // namespace

std::optional<NodeRecord> InMemoryGraph::node(std::uint64_t id) const {
  const Blob* blob = node_blob(id);
  if (blob == nullptr) return std::nullopt;
  return StoredNode(*blob, names(), id).to_record();
}

std::optional<RelRef> InMemoryGraph::rel_at(std::uint64_t id) const {
  const Blob* blob = rel_blob(id);
  if (blob == nullptr) return std::nullopt;
  return RelRef(StoredRel(*blob, names(), id));
}

// Decodes just the two varints at the head of the blob, source then target, with pos carrying over
// from one read to the next. The type and the properties stay undecoded, so this relies on the
// encoding keeping both ends first, in this order.
std::optional<std::pair<std::uint64_t, std::uint64_t>> InMemoryGraph::relationship_endpoints(
    std::uint64_t id) const {
  const Blob* blob = rel_blob(id);
  if (blob == nullptr) return std::nullopt;
  const std::span<const std::uint8_t> bytes = blob->bytes();
  std::size_t pos = 0;
  const std::uint64_t src = detail::read_varint(bytes, pos);
  const std::uint64_t dst = detail::read_varint(bytes, pos);
  return std::pair{src, dst};
}

std::uint64_t InMemoryGraph::node_count_by_label(std::string_view label) const {
  auto it = nodes_by_label_.find(label);
  return it == nodes_by_label_.end() ? 0 : it->second.len();
}

// Appends up to kScanBatch ids to out, which is not cleared, and moves cursor past what was looked
// at. With a label the cursor is a position in that label's list, without one a slot number, so a
// scan must start at 0 and keep the same label throughout.
bool InMemoryGraph::scan_node_ids(std::optional<std::string_view> label, std::uint64_t& cursor,
                                  std::vector<std::uint64_t>& out) const {
  if (label) {
    auto it = nodes_by_label_.find(*label);
    if (it == nodes_by_label_.end()) return false;
    const IdList& list = it->second;
    const std::uint64_t len = list.len();
    // The inner min keeps the subtraction from wrapping when the cursor lies past the end. With
    // 1500 ids and the cursor at 1024, take is 476; with the cursor at 2000 it is 0.
    const std::uint64_t take = std::min<std::uint64_t>(kScanBatch, len - std::min(cursor, len));
    list.for_each_span_in(cursor, cursor + take, [&](std::span<const std::uint64_t> ids) {
      out.insert(out.end(), ids.begin(), ids.end());
    });
    cursor += take;
    return cursor < len;
  }
  const std::uint64_t slots = node_slots_.len();
  std::size_t appended = 0;
  while (cursor < slots && appended < kScanBatch) {
    // Slots are contiguous within one chunk only, so each run stops at the chunk's end. The mask
    // needs a power-of-two chunk length: if that were 8, a cursor of 13 would leave 8 - 5 = 3
    // slots.
    const std::uint64_t in_chunk = ChunkedVec<Slot>::kChunkLen - (cursor & (ChunkedVec<Slot>::kChunkLen - 1));
    const std::uint64_t end = cursor + std::min<std::uint64_t>(in_chunk, slots - cursor);
    const Slot* run = node_slots_.get(cursor);
    const std::uint64_t start = cursor;
    while (cursor < end) {
      const bool occupied = run[cursor - start].has_value();
      if (occupied) out.push_back(cursor);
      ++cursor;
      // Only occupied slots fill the batch, so one call may cross long empty stretches. The cursor
      // has already moved on, so the next call does not repeat this id.
      if (occupied && ++appended == kScanBatch) break;
    }
  }
  // True means slots remain, not that one of them is occupied: a further call may append nothing.
  return cursor < slots;
}

std::vector<std::uint64_t> InMemoryGraph::all_node_ids() const {
  return occupied_ids(node_slots_, node_count_);
}

std::vector<std::uint64_t> InMemoryGraph::all_rel_ids() const {
  return occupied_ids(relationship_slots_, relationship_count_);
}

const AdjList* InMemoryGraph::adjacency(std::uint64_t node, AdjacencySide side) const noexcept {
  return side == AdjacencySide::Outgoing ? outgoing_.get(node) : incoming_.get(node);
}

TypeFilter InMemoryGraph::type_filter(std::span<const std::string> rel_types) const {
  return TypeFilter::resolve(rel_types, relationship_type_names_);
}

std::vector<std::pair<std::uint64_t, std::uint64_t>> InMemoryGraph::expand_ids(
    std::uint64_t node, Direction direction, std::span<const std::string> rel_types) const {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
  if (node_blob(node) == nullptr) return out;
  const TypeFilter filter = type_filter(rel_types);
  if (filter.kind() == TypeFilter::Kind::Nothing) return out;
  try_expand(node, direction, filter, [&](std::uint64_t neighbour, std::uint64_t rel) {
    // The pairs hold the relationship first and the neighbour second, the reverse of the
    // callback's arguments.
    out.emplace_back(rel, neighbour);
    return WalkStep<bool>();
  });
  return out;
}

std::vector<std::uint64_t> InMemoryGraph::relationship_ids_for_direction(
    std::uint64_t node) const {
  std::vector<std::uint64_t> out;
  if (const AdjList* list = outgoing_.get(node)) {
    for (const AdjEntry& e : *list) out.push_back(e.relationship);
  }
  if (const AdjList* list = incoming_.get(node)) {
    for (const AdjEntry& e : *list) {
      // A self-loop stands in both lists of its node and was taken from the outgoing one: a
      // relationship from node 3 to node 3 is listed once.
      if (e.neighbour != node) out.push_back(e.relationship);
    }
  }
  return out;
}

}  // namespace zelk::store
