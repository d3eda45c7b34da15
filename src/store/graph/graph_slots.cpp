// InMemoryGraph: record slots, adjacency upkeep and the id lists per label
// and per relationship type.
#include <unistd.h>

#include <algorithm>
#include <limits>
#include <new>
#include <string>

#include "store/intern.hpp"
#include "store/graph/graph.hpp"

namespace zelk::store {

namespace {

// Refused as an id because id + 1, used as the needed length and as the next id, would wrap to 0.
constexpr std::uint64_t kMaxId = std::numeric_limits<std::uint64_t>::max();
// Slot vectors never reach this length.
constexpr std::uint64_t kSlotLimit = std::uint64_t{1} << 60;
// What one slot costs: a node has its slot, two adjacency lists and its
// positions in its labels' lists; a relationship its slot and its position
// in its type's list.
constexpr std::uint64_t kNodeSlotBytes =
    sizeof(InMemoryGraph::Slot) + 2 * sizeof(AdjList) + sizeof(ListPositions);
constexpr std::uint64_t kRelSlotBytes = sizeof(InMemoryGraph::Slot) + sizeof(std::uint32_t);

std::uint64_t machine_memory_bytes() noexcept {
  static const std::uint64_t bytes = [] {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long page_size = ::sysconf(_SC_PAGE_SIZE);
    // With no usable answer from the system the memory bound is effectively lifted, and kSlotLimit
    // still applies.
    if (pages <= 0 || page_size <= 0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size);
  }();
  return bytes;
}

// Why `needed` slots of `slot_bytes` each cannot be allocated, or nothing.
// Slots are dense, so an id read from a file that lies past what this
// machine could ever hold is refused here instead of growing the vectors
// until the process runs out of memory.
std::optional<std::string> slot_growth_refusal(std::uint64_t needed, std::uint64_t slot_bytes) {
  if (needed >= kSlotLimit) return std::string("capacity overflow");
  const std::uint64_t memory = machine_memory_bytes();
  // Dividing the memory avoids the overflow that needed * slot_bytes could run into: 1000 bytes
  // and slots of 24 allow 41, so 42 are refused. The bound is the machine's whole memory, not what
  // is free, so growth that passes here can still fail and be rolled back.
  if (needed > memory / slot_bytes) {
    return std::to_string(needed) + " slots of " + std::to_string(slot_bytes) +
           " bytes exceed the " + std::to_string(memory) + " bytes of memory of this machine";
  }
  return std::nullopt;
}

// Does nothing when the vector is already at or below len, so a rollback may call it on vectors
// that never grew.
template <class T>
void shrink_to(ChunkedVec<T>& vec, std::uint64_t len) {
  while (vec.len() > len) vec.pop();
}
template <class T>
void shrink_to(SparseVec<T>& vec, std::uint64_t len) {
  if (vec.len() > len) vec.resize(len);
}

// Grows vec to len default elements; on exhausted memory it is put back to
// its length before the call and false is answered.
template <class T>
bool grow_to(ChunkedVec<T>& vec, std::uint64_t len) {
  const std::uint64_t before = vec.len();
  try {
    while (vec.len() < len) vec.push(T());
    return true;
  } catch (const std::bad_alloc&) {
    shrink_to(vec, before);
    return false;
  }
}
// As grow_to, a chunk's part of the run at a time (node slots, their
// adjacency lists and relationship slots grow by runs of rows ahead of a
// batch).
template <class T>
bool grow_run_to(ChunkedVec<T>& vec, std::uint64_t len) {
  const std::uint64_t before = vec.len();
  try {
    vec.grow_default(len);
    return true;
  } catch (const std::bad_alloc&) {
    shrink_to(vec, before);
    return false;
  }
}
// Unlike the ChunkedVec overload, this one undoes nothing on failure; the callers shrink the
// vector back to the old length themselves.
template <class T>
bool grow_to(SparseVec<T>& vec, std::uint64_t len) {
  try {
    if (vec.len() < len) vec.resize(len);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

std::string no_slab_slot(std::string_view kind, std::uint64_t id) {
  return std::string(kind) + " id " + std::to_string(id) + " leaves no valid slab slot";
}

std::string slots_failed(std::string_view kind, std::uint64_t id, std::uint64_t needed,
                         std::string_view why, bool adjacency = false) {
  return std::string(kind) + " id " + std::to_string(id) + " requires " + std::to_string(needed) +
         (adjacency ? " adjacency slots" : " slots") + ", but allocation failed: " +
         std::string(why);
}

}  // namespace

// Node slots, both adjacency vectors and the label positions are indexed by node id and kept at
// one length: either all four grow or none does. That is why testing node_slots_ alone is enough
// to return early. A new slot is empty, so the node still counts as absent until put_node_at_slot
// fills it.
std::expected<std::uint64_t, std::string> InMemoryGraph::ensure_node_slot_checked(
    std::uint64_t id) {
  if (id == kMaxId) return std::unexpected(no_slab_slot("node", id));
  const std::uint64_t needed = id + 1;
  if (node_slots_.len() >= needed) return id;
  if (auto why = slot_growth_refusal(needed, kNodeSlotBytes)) {
    return std::unexpected(slots_failed("node", id, needed, *why));
  }
  const std::uint64_t before = node_slots_.len();
  // A failure here has already restored node_slots_, and the other three vectors are untouched, so
  // there is nothing more to undo.
  if (!grow_run_to(node_slots_, needed)) {
    return std::unexpected(slots_failed("node", id, needed, "out of memory"));
  }
  // The chain stops at the first failure, leaving some vectors grown and others not; cutting all
  // four to the length before the call makes them equal again.
  if (!grow_run_to(outgoing_, needed) || !grow_run_to(incoming_, needed) ||
      !grow_to(node_label_positions_, needed)) {
    shrink_to(outgoing_, before);
    shrink_to(incoming_, before);
    shrink_to(node_label_positions_, before);
    shrink_to(node_slots_, before);
    return std::unexpected(slots_failed("node", id, needed, "out of memory", true));
  }
  return id;
}

// Works as ensure_node_slot_checked does, for the two vectors indexed by relationship id.
// attach_relationship writes into the type positions without growing them, so this must have
// succeeded for the id first.
std::expected<std::uint64_t, std::string> InMemoryGraph::ensure_rel_slot_checked(
    std::uint64_t id) {
  if (id == kMaxId) return std::unexpected(no_slab_slot("relationship", id));
  const std::uint64_t needed = id + 1;
  if (relationship_slots_.len() >= needed) return id;
  if (auto why = slot_growth_refusal(needed, kRelSlotBytes)) {
    return std::unexpected(slots_failed("relationship", id, needed, *why));
  }
  const std::uint64_t before = relationship_slots_.len();
  if (!grow_run_to(relationship_slots_, needed) || !grow_to(relationship_type_positions_, needed)) {
    shrink_to(relationship_type_positions_, before);
    shrink_to(relationship_slots_, before);
    return std::unexpected(slots_failed("relationship", id, needed, "out of memory"));
  }
  return id;
}

// Fills or replaces the record alone; the label lists are kept by insert_node_label_index and
// remove_node_label_index, which the caller has to run. The slot must exist, so
// ensure_node_slot_checked comes first. The blob that was there is handed back, or nothing if the
// slot was empty.
std::optional<Blob> InMemoryGraph::put_node_at_slot(std::uint64_t id, const NodeRecord& record) {
  if (id >= node_slots_.len()) {
    throw InternalError("node slot " + std::to_string(id) + " does not exist");
  }
  // Encoding comes before the exchange, so an exception out of it leaves the slot and the count as
  // they were.
  Blob blob = encode_node(record, label_names_, property_key_names_);
  std::optional<Blob> previous = node_slots_.get_mut(id).exchange(std::move(blob));
  // Replacing a record leaves the count alone; only filling an empty slot raises it.
  if (!previous) ++node_count_;
  return previous;
}

// Stores the record only: adjacency and the type's list are filled by attach_relationship.
std::optional<Blob> InMemoryGraph::put_rel_at_slot(std::uint64_t id,
                                                   const RelationshipRecord& record) {
  if (id >= relationship_slots_.len()) {
    throw InternalError("relationship slot " + std::to_string(id) + " does not exist");
  }
  Blob blob = encode_relationship(record.src, record.dst, record.rel_type, record.properties,
                                  relationship_type_names_, property_key_names_);
  std::optional<Blob> previous = relationship_slots_.get_mut(id).exchange(std::move(blob));
  if (!previous) ++relationship_count_;
  return previous;
}

// Files the relationship under both ends, each entry naming the other end: relationship 9 from
// node 2 to node 5 puts neighbour 5 in the outgoing list of 2 and neighbour 2 in the incoming list
// of 5. Call it once per stored relationship, since a second call would push the same entries
// again.
void InMemoryGraph::attach_relationship(const RelationshipRecord& record) {
  const std::uint32_t type_id = relationship_type_names_.id_or_insert(record.rel_type);
  adjacency_push(record.src, AdjacencySide::Outgoing, {record.dst, record.id, type_id});
  adjacency_push(record.dst, AdjacencySide::Incoming, {record.src, record.id, type_id});
  // A position comes back only for an id outside the list's dense prefix; inside it, the id itself
  // implies the position.
  if (const auto position = id_list_push(relationships_by_type_, record.rel_type.view(), record.id)) {
    relationship_type_positions_.get_mut(record.id) = recorded_position(*position);
  }
}

std::expected<void, std::string> InMemoryGraph::bump_next_rel_id_past(std::uint64_t id) {
  if (id == kMaxId) {
    return std::unexpected("relationship id " + std::to_string(id) +
                           " leaves no valid next relationship id");
  }
  // The counter never goes back: at 10, id 4 leaves it at 10 and id 12 raises it to 13.
  next_relationship_id_ = std::max(next_relationship_id_, id + 1);
  return {};
}

void InMemoryGraph::adjacency_push(std::uint64_t node, AdjacencySide side, AdjEntry entry) {
  // May grow the node vectors, so the list is looked up only afterwards.
  if (!ensure_node_slot_checked(node)) return;
  ChunkedVec<AdjList>& lists = side == AdjacencySide::Outgoing ? outgoing_ : incoming_;
  lists.get_mut(node).push(entry.neighbour, entry.relationship, entry.type_id);
}

void InMemoryGraph::adjacency_remove(std::uint64_t node, AdjacencySide side,
                                     std::uint64_t relationship) {
  ChunkedVec<AdjList>& lists = side == AdjacencySide::Outgoing ? outgoing_ : incoming_;
  // A node past the end has no list to remove from, and removal does not grow the vectors.
  if (node >= lists.len()) return;
  lists.get_mut(node).remove(relationship);
}

void InMemoryGraph::insert_node_label_index(std::uint64_t id, std::string_view label) {
  insert_node_label_index(id, intern(label));
}

// The label gets its dictionary id before the node enters the list, which remove_node_label_index
// relies on. The id must not be in this label's list yet, because removal takes out a single
// entry.
void InMemoryGraph::insert_node_label_index(std::uint64_t id, Name label) {
  if (!ensure_node_slot_checked(id)) return;
  const std::uint32_t label_id = label_names_.id_or_insert(label);
  if (const auto position = id_list_push(nodes_by_label_, label.view(), id)) {
    node_label_positions_.get_mut(id).set(label_id, *position);
  }
}

void InMemoryGraph::remove_node_label_index(std::uint64_t id, std::string_view label) {
  // Checking the lists first avoids interning a name that labels no node.
  if (nodes_by_label_.contains(label)) remove_node_label_index(id, intern(label));
}

void InMemoryGraph::remove_node_label_index(std::uint64_t id, Name label) {
  // A label in the lists has a dictionary id: inserting it gave it one.
  const std::optional<std::uint32_t> label_id = label_names_.id_of(label);
  const ListPositions* positions = node_label_positions_.get(id);
  // Both kept and had_entry are read before the list changes, because the writes below go to the
  // same vector that positions points into.
  const std::optional<std::uint64_t> kept =
      positions != nullptr && label_id ? positions->get(*label_id) : std::nullopt;
  // Asked apart from kept, so that an entry which yields no usable position is still erased at the
  // end.
  const bool had_entry = positions != nullptr && label_id && positions->has(*label_id);
  IdListRemoval removal = id_list_remove(nodes_by_label_, label.view(), id, kept);
  if (!label_id) return;
  // These ids have left the dense prefix, which no longer implies their positions, so each gets an
  // explicit one. With dense_first 10, position 3 belongs to id 13.
  for (std::uint64_t at = removal.fallen.begin; at < removal.fallen.end; ++at) {
    node_label_positions_.get_mut(removal.dense_first + at).set(*label_id, at);
  }
  if (removal.moved) node_label_positions_.get_mut(removal.moved->first).set(*label_id, removal.moved->second);
  // An id inside the dense prefix had no entry, so there is nothing to erase for it.
  if (had_entry) node_label_positions_.get_mut(id).erase(*label_id);
}

// The removed id's own recorded position is left in place. That does no harm, since id_list_remove
// checks a position against the list before using it and a later push outside the prefix
// overwrites it.
void InMemoryGraph::remove_rel_type_index(std::uint64_t id, Name rel_type) {
  const std::uint32_t* position = relationship_type_positions_.get(id);
  IdListRemoval removal = id_list_remove(relationships_by_type_, rel_type.view(), id,
                                         position != nullptr ? position_hint(*position) : std::nullopt);
  for (std::uint64_t at = removal.fallen.begin; at < removal.fallen.end; ++at) {
    relationship_type_positions_.get_mut(removal.dense_first + at) = recorded_position(at);
  }
  if (removal.moved) {
    relationship_type_positions_.get_mut(removal.moved->first) = recorded_position(removal.moved->second);
  }
}

// Walks every label and type list and answers false at the first mismatch. An id in a dense prefix
// must equal dense_first plus its position; an id behind the prefix must have its position
// recorded. It changes nothing, but its cost grows with all entries of all lists.
bool InMemoryGraph::id_list_positions_hold() const {
  std::uint64_t label_entries = 0;
  for (const auto& [label, list] : nodes_by_label_) {
    const std::optional<std::uint32_t> label_id = label_names_.id_of(label);
    if (!label_id) return false;
    std::uint64_t position = 0;
    for (std::uint64_t id : list) {
      const ListPositions* positions = node_label_positions_.get(id);
      if (position < list.dense_len()) {
        // The prefix implies the position and no position is kept.
        if (id != list.dense_first() + position) return false;
        if (positions != nullptr && positions->has(*label_id)) return false;
      } else {
        // An id behind the prefix must not also be claimed by it, or removal would try the wrong
        // place first.
        if (list.dense_position(id)) return false;
        // The expected position goes through the stored form and back, so the comparison uses what
        // a reader of the record would get.
        if (positions == nullptr || positions->get(*label_id) != position_hint(recorded_position(position))) {
          return false;
        }
        ++label_entries;
      }
      ++position;
    }
  }
  std::uint64_t recorded = 0;
  node_label_positions_.for_each_held(
      [&](std::uint64_t, const ListPositions& positions) { recorded += positions.size(); });
  // Every entry behind a prefix was matched above, so a larger total means stale records: 3 such
  // entries but 4 recorded positions leave one for a label whose list does not need it.
  if (recorded != label_entries) return false;
  // No total is compared for types, because relationships removed from a list keep their old
  // number.
  for (const auto& [type, list] : relationships_by_type_) {
    std::uint64_t position = 0;
    for (std::uint64_t id : list) {
      if (position < list.dense_len()) {
        if (id != list.dense_first() + position) return false;
      } else {
        if (list.dense_position(id)) return false;
        const std::uint32_t* recorded = relationship_type_positions_.get(id);
        if (recorded == nullptr || *recorded != recorded_position(position)) return false;
      }
      ++position;
    }
  }
  return true;
}

std::optional<std::uint64_t> InMemoryGraph::id_list_push(IdListMap& map, std::string_view name,
                                                         std::uint64_t id) {
  auto it = map.find(name);
  // The list is made on the first push for a name, and id_list_remove drops it once it is empty.
  if (it == map.end()) it = map.emplace(std::string(name), IdList()).first;
  // Read before the append, while the length is still the position the new id will take. In a list
  // of 5, 6, 7, all dense, pushing 20 returns 3, while an 8 that extends the prefix returns
  // nothing.
  const std::uint64_t position = it->second.len();
  if (it->second.append(id)) return std::nullopt;
  return position;
}

// Takes the id out of the named list and reports which other ids changed how their position is
// known, so that the callers can update their records. An unknown name or an id not in the list
// gives back the default removal.
InMemoryGraph::IdListRemoval InMemoryGraph::id_list_remove(IdListMap& map, std::string_view name,
                                                           std::uint64_t id,
                                                           std::optional<std::uint64_t> kept) {
  IdListRemoval removal;
  auto it = map.find(name);
  if (it == map.end()) return removal;
  IdList& list = it->second;
  const std::uint64_t len = list.len();
  // The id stands in its list once, so its known position (implied by the
  // dense prefix, or kept) is the first one holding it. Without a position
  // that checks out, search, a span at a time.
  std::optional<std::uint64_t> at;
  std::optional<std::uint64_t> hint = list.dense_position(id);
  if (!hint) hint = kept;
  // A kept position may be out of date, so it counts only if the list really holds the id there;
  // the range test must come before at().
  if (hint && *hint < len && list.at(*hint) == id) {
    at = hint;
  } else {
    // base is the number of ids in the leaves already passed: a hit at offset 3 after a leaf of
    // 1024 ids is position 1027. Leaves after the hit are still visited but not searched.
    std::uint64_t base = 0;
    list.for_each_leaf([&](std::span<const std::uint64_t> ids) {
      if (!at) {
        const auto hit = std::find(ids.begin(), ids.end(), id);
        if (hit != ids.end()) at = base + static_cast<std::uint64_t>(hit - ids.begin());
      }
      base += ids.size();
    });
  }
  if (!at) return removal;
  // Read before remove_at, so that the fallen positions are turned into ids against the prefix as
  // it stood.
  removal.dense_first = list.dense_first();
  removal.fallen = list.remove_at(*at);
  // The last id fills the gap, so list order is not kept. Removing position 1 of 5 leaves the
  // former last id at 1, which is reported; removing position 4 leaves a length of 4, and nothing
  // has moved.
  if (*at < list.len()) removal.moved.emplace(list.at(*at), *at);
  // Comes last because list refers into the entry being erased.
  if (list.empty()) map.erase(it);
  return removal;
}

}  // namespace zelk::store
