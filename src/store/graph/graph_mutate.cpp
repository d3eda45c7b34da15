// InMemoryGraph: the write interface and the creation upkeep it shares with
// snapshot loading and log replay.
//
// Every mutator decides its refusals before its first change, then updates,
// in order, the record slot, adjacency, the label and type id lists, the
// live counts, the distinct-value statistics, the equality index and the
// secondary indexes; a deleted record's pre-image goes to the sink before
// the lists, statistics and indexes forget it; the event goes to the
// recorder last, and is built only when a recorder is installed.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <unordered_set>
#include <utility>
#include <vector>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_arena.h>
#include <oneapi/tbb/task_group.h>

#include "store/block_pool.hpp"
#include "store/intern.hpp"
#include "store/packed_list.hpp"
#include "store/graph/adjacency_batch.hpp"
#include "store/graph/batch_keys.hpp"
#include "store/graph/event_values.hpp"
#include "store/graph/graph.hpp"
#include "util/deferred_release.hpp"
#include "util/fork_guard.hpp"
#include "util/sanitizer.hpp"

namespace zelk::store {

using detail::kept_for_event;
using detail::refusal;
using detail::too_deep;

namespace {

constexpr std::uint64_t kMaxId = std::numeric_limits<std::uint64_t>::max();

// Batches of new nodes from this size up bring their structures up to date
// side by side; below it, handing work to other threads costs more than
// it saves.
constexpr std::size_t kSideBySideNodes = 2048;
// Batches of new nodes from this size up are encoded in parts of
// kEncodePart records, side by side.
constexpr std::size_t kEncodeInPartsFrom = 16'384;
constexpr std::size_t kEncodePart = 8'192;

// Whether the records' ids run up by one from the first, all below `len`.
bool consecutive_new_ids(std::span<const NodeRecord> records, std::uint64_t len) {
  const std::uint64_t first = records.front().id;
  if (first >= len || records.size() > len - first) return false;
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (records[i].id != first + i) return false;
  }
  return true;
}

// Fills the grown slots of `n` records of consecutive ids from `first`,
// record i's with the blob encode(i) gives, where each part makes its own
// encode by make_encode() (its own encoding state), and adds the slots it
// filled to `count`, also when an encoding throws. A record's bytes
// depend only on the record and dictionaries that hold all its names
// already, so the parts (kEncodePart records each, side by side when
// `in_parts`) only read those and the bytes are those of one by one. Each
// part takes its blocks from a cache of its own, in its records' order, so
// parts do not contend for the pool's lock and the blocks of neighbouring
// records still lie side by side. The slots' paths are made this graph's
// own here first, one chunk at a time, so the parts write into chunks no
// one else holds and touch no shared structure.
template <class MakeEncode>
void fill_consecutive_slots(ChunkedVec<BlobSlot>& slots, std::uint64_t first, std::size_t n, bool in_parts,
                            std::uint64_t& count, MakeEncode make_encode) {
  if (n == 0) return;
  const std::uint64_t last = first + n - 1;
  constexpr unsigned kChunkBits = ChunkedVec<BlobSlot>::kChunkBits;
  constexpr std::uint64_t kChunkMask = (std::uint64_t{1} << kChunkBits) - 1;
  std::vector<BlobSlot*> chunk_base;
  chunk_base.reserve(static_cast<std::size_t>((last >> kChunkBits) - (first >> kChunkBits) + 1));
  for (std::uint64_t c = first >> kChunkBits; c <= (last >> kChunkBits); ++c) {
    const std::uint64_t at = std::max(first, c << kChunkBits);
    chunk_base.push_back(&slots.get_mut(at) - (at & kChunkMask));
  }
  std::atomic<std::uint64_t> filled{0};
  auto encode_part = [&](const tbb::blocked_range<std::size_t>& part) {
    block_pool::LocalCache cache;
    auto encode = make_encode();
    std::uint64_t made = 0;
    struct Count {
      std::atomic<std::uint64_t>& into;
      std::uint64_t& made;
      ~Count() { into.fetch_add(made, std::memory_order_relaxed); }
    } counted{filled, made};
    for (std::size_t i = part.begin(); i != part.end(); ++i) {
      const std::uint64_t id = first + i;
      BlobSlot& slot = chunk_base[(id >> kChunkBits) - (first >> kChunkBits)][id & kChunkMask];
      if (!slot.exchange(encode(i))) ++made;
    }
  };
  try {
    if (in_parts) {
      tbb::this_task_arena::isolate([&] {
        const util::sanitizer::PoolHandOff hand_off;
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, kEncodePart), hand_off.task(encode_part),
                          tbb::simple_partitioner());
      });
    } else {
      encode_part(tbb::blocked_range<std::size_t>(0, n));
    }
  } catch (...) {
    count += filled.load(std::memory_order_relaxed);
    throw;
  }
  count += filled.load(std::memory_order_relaxed);
}

// Likewise for batches of new relationships.
constexpr std::size_t kSideBySideRelationships = 2048;

// A relationship batch's records are checked in runs side by side when it
// has at least two runs of kMinRelationshipCheckRun, in at most
// kMaxRelationshipCheckRuns runs.
constexpr std::size_t kMinRelationshipCheckRun = 16384;
constexpr std::size_t kMaxRelationshipCheckRuns = 4;
std::size_t relationship_check_runs(std::size_t records) noexcept {
  return std::min(kMaxRelationshipCheckRuns, records / kMinRelationshipCheckRun);
}

struct NameHash {
  std::size_t operator()(Name name) const noexcept { return static_cast<std::size_t>(name.hash()); }
};

// What a large batch of property maps needs checked and gathered before
// any node is made, read in one pass of chunks on the worker pool: the
// first map (in batch order) holding a value nested too deeply, and the
// property keys in the order the maps first hold them (each chunk's keys in
// its own first-met order, the chunks in batch order; a key may repeat
// across chunks). A map with the keys of the map before it adds nothing.
struct BatchScan {
  std::optional<std::size_t> too_deep;
  std::vector<Name> keys;
};

BatchScan scan_batch(std::span<const PropertyMap> maps) {
  constexpr std::size_t kChunk = 1024;
  const std::size_t chunks = (maps.size() + kChunk - 1) / kChunk;
  std::vector<std::optional<std::size_t>> deep(chunks);
  std::vector<std::vector<Name>> keys(chunks);
  auto scan = [&](std::size_t c) {
    const std::size_t begin = c * kChunk;
    const std::size_t end = std::min(maps.size(), begin + kChunk);
    std::vector<Name>& met = keys[c];
    // Past a few dozen keys, a set answers which are met already.
    std::unordered_set<Name, NameHash> many;
    auto meet = [&](Name key) {
      if (many.empty()) {
        if (std::ranges::find(met, key) != met.end()) return;
        met.push_back(key);
        if (met.size() > 64) many.insert(met.begin(), met.end());
      } else if (many.insert(key).second) {
        met.push_back(key);
      }
    };
    const PropertyMap* previous = nullptr;
    for (std::size_t i = begin; i < end; ++i) {
      const PropertyMap& map = maps[i];
      if (too_deep(map)) {
        deep[c] = i;
        return;
      }
      const bool same_keys =
          previous != nullptr && previous->size() == map.size() &&
          std::ranges::equal(*previous, map, [](const auto& a, const auto& b) { return a.first == b.first; });
      if (!same_keys) {
        for (const auto& entry : map) meet(entry.first);
      }
      previous = &map;
    }
  };
  if (util::fork_guard::forked_child()) {
    for (std::size_t c = 0; c < chunks; ++c) scan(c);  // no pool in a forked child
  } else {
    tbb::this_task_arena::isolate([&] {
      const util::sanitizer::PoolHandOff hand_off;
      tbb::parallel_for(tbb::blocked_range<std::size_t>(0, chunks, 1),
                        hand_off.task([&](const tbb::blocked_range<std::size_t>& r) {
                          for (std::size_t c = r.begin(); c != r.end(); ++c) scan(c);
                        }));
    });
  }
  BatchScan out;
  for (std::size_t c = 0; c < chunks; ++c) {
    if (deep[c]) {
      out.too_deep = deep[c];
      return out;
    }
    out.keys.insert(out.keys.end(), keys[c].begin(), keys[c].end());
  }
  return out;
}

// The records of a batch of new nodes, made in place in one buffer of their
// own: record i has id first + i, the batch's labels, and the property map
// taken out of properties[i]. A large batch is made in parts side by side,
// so no one thread walks the whole batch (or first touches all of its
// pages). The buffer destroys the records with itself.
class NewNodeRecords {
 public:
  NewNodeRecords() noexcept = default;
  NewNodeRecords(std::uint64_t first, const Labels& labels, std::span<PropertyMap> properties)
      : data_(std::allocator<NodeRecord>().allocate(properties.size())), size_(properties.size()) {
    // Makes records [begin, end); should one throw (copying labels held
    // on the heap), those made are destroyed and the part reports it.
    std::atomic<bool> failed{false};
    auto make = [&](std::size_t begin, std::size_t end) {
      std::size_t i = begin;
      try {
        for (; i < end; ++i) std::construct_at(data_ + i, first + i, labels, std::move(properties[i]));
      } catch (...) {
        std::destroy(data_ + begin, data_ + i);
        failed.store(true, std::memory_order_relaxed);
        return false;
      }
      return true;
    };
    const std::size_t parts = (size_ + kEncodePart - 1) / kEncodePart;
    std::vector<char> made(parts, 0);
    if (size_ < kEncodeInPartsFrom || util::fork_guard::forked_child()) {
      for (std::size_t p = 0; p < parts && !failed.load(std::memory_order_relaxed); ++p) {
        made[p] = make(p * kEncodePart, std::min(size_, (p + 1) * kEncodePart)) ? 1 : 0;
      }
    } else {
      tbb::this_task_arena::isolate([&] {
        const util::sanitizer::PoolHandOff hand_off;
        tbb::parallel_for(std::size_t{0}, parts, hand_off.task([&](std::size_t p) {
          made[p] = make(p * kEncodePart, std::min(size_, (p + 1) * kEncodePart)) ? 1 : 0;
        }));
      });
    }
    if (failed.load(std::memory_order_relaxed)) {
      for (std::size_t p = 0; p < parts; ++p) {
        if (made[p]) std::destroy(data_ + p * kEncodePart, data_ + std::min(size_, (p + 1) * kEncodePart));
      }
      std::allocator<NodeRecord>().deallocate(data_, size_);
      throw std::bad_alloc();
    }
  }
  NewNodeRecords(NewNodeRecords&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
  NewNodeRecords& operator=(NewNodeRecords&& other) noexcept {
    if (this != &other) {
      reset();
      data_ = std::exchange(other.data_, nullptr);
      size_ = std::exchange(other.size_, 0);
    }
    return *this;
  }
  ~NewNodeRecords() { reset(); }

  std::span<NodeRecord> records() const noexcept { return {data_, size_}; }

 private:
  void reset() noexcept {
    if (data_ == nullptr) return;
    std::destroy(data_, data_ + size_);
    std::allocator<NodeRecord>().deallocate(data_, size_);
    data_ = nullptr;
    size_ = 0;
  }

  NodeRecord* data_ = nullptr;
  std::size_t size_ = 0;
};

// The indexed values of a batch of new nodes, for insert_nodes: each
// record's values under active keys, in record order and within a record in
// key order. A large batch with few active keys is gathered in parts side
// by side in one pass: part p writes from p * kGatherPart * (active keys),
// room enough for each of its records to hold every active key, and the
// parts are then closed up in order (nothing moves when every record holds
// them all, a load's usual case). The list is the one a single pass makes.
class IndexedValues {
 public:
  using NodeValue = PropertyIndexState::NodeValue;
  static_assert(std::is_trivially_copyable_v<NodeValue> && std::is_trivially_destructible_v<NodeValue>);

  IndexedValues(const PropertyIndexState& state, std::span<const NodeRecord> records) {
    const std::size_t per_record = state.active().size();
    if (records.size() < kGatherInPartsFrom || per_record > kGatherMostKeys || util::fork_guard::forked_child()) {
      std::size_t most = 0;
      for (const NodeRecord& record : records) most += record.properties.size();
      allocate(most);
      size_ = static_cast<std::size_t>(gather(state, records, 0, records.size(), data_) - data_);
      return;
    }
    allocate(records.size() * per_record);
    const std::size_t parts = (records.size() + kGatherPart - 1) / kGatherPart;
    std::vector<std::size_t> ends(parts, 0);
    tbb::this_task_arena::isolate([&] {
      const util::sanitizer::PoolHandOff hand_off;
      tbb::parallel_for(std::size_t{0}, parts, hand_off.task([&](std::size_t p) {
        NodeValue* from = data_ + p * kGatherPart * per_record;
        const std::size_t end = std::min(records.size(), (p + 1) * kGatherPart);
        ends[p] = static_cast<std::size_t>(gather(state, records, p * kGatherPart, end, from) - data_);
      }));
    });
    size_ = ends[0];
    for (std::size_t p = 1; p < parts; ++p) {
      const std::size_t from = p * kGatherPart * per_record;
      if (from != size_) std::memmove(data_ + size_, data_ + from, (ends[p] - from) * sizeof(NodeValue));
      size_ += ends[p] - from;
    }
  }
  IndexedValues(const IndexedValues&) = delete;
  IndexedValues& operator=(const IndexedValues&) = delete;
  ~IndexedValues() {
    if (data_ != nullptr) std::allocator<NodeValue>().deallocate(data_, capacity_);
  }

  std::size_t size() const noexcept { return size_; }
  const NodeValue& operator[](std::size_t i) const noexcept { return data_[i]; }
  operator std::span<const NodeValue>() const noexcept { return {data_, size_}; }

 private:
  // Batches of new nodes from this size up, with at most kGatherMostKeys
  // active keys, are gathered in parts of kGatherPart records.
  static constexpr std::size_t kGatherInPartsFrom = 16'384;
  static constexpr std::size_t kGatherPart = 8'192;
  static constexpr std::size_t kGatherMostKeys = 4;

  void allocate(std::size_t capacity) {
    if (capacity == 0) return;
    data_ = std::allocator<NodeValue>().allocate(capacity);
    capacity_ = capacity;
  }

  // Writes the values of records [begin, end) from `out` on; returns the end.
  static NodeValue* gather(const PropertyIndexState& state, std::span<const NodeRecord> records,
                           std::size_t begin, std::size_t end, NodeValue* out) {
    // Whether a key is active, remembered for the first few keys met.
    std::vector<std::pair<Name, bool>> seen;
    auto active = [&](Name key) {
      for (const auto& [name, is] : seen) {
        if (name == key) return is;
      }
      const bool is = state.is_active(key.view());
      if (seen.size() < 16) seen.emplace_back(key, is);
      return is;
    };
    // Records of a batch mostly hold equal labels, each in a copy of its
    // own: a record whose labels equal those of the record before it names
    // that record's copy, so insert_nodes, which splits the values into
    // runs of equal labels, tells them apart by their address alone.
    std::span<const Name> scopes;
    for (std::size_t i = begin; i < end; ++i) {
      const NodeRecord& record = records[i];
      const std::span<const Name> own(record.labels.data(), record.labels.size());
      if (i == begin || !std::ranges::equal(scopes, own)) scopes = own;
      for (const auto& [key, value] : record.properties) {
        if (active(key)) std::construct_at(out++, NodeValue{record.id, scopes, key, &value});
      }
    }
    return out;
  }

  NodeValue* data_ = nullptr;
  std::size_t capacity_ = 0;
  std::size_t size_ = 0;
};

}  // namespace

Labels InMemoryGraph::normalize_labels(std::span<const std::string> labels) {
  Labels out;
  if (labels.size() > 1) out.reserve(labels.size());
  // A repeat is found by a scan of the labels kept while they are few, by
  // a set of them in a long list.
  constexpr std::size_t kScanUpTo = 8;
  std::unordered_set<std::string_view> kept;
  const bool long_list = labels.size() > kScanUpTo;
  for (const std::string& raw : labels) {
    const std::string_view label = trim_unicode_white_space(raw);
    if (label.empty()) continue;
    if (long_list ? !kept.insert(label).second : out.contains(label)) continue;
    out.push_back(intern(label));
  }
  return out;
}

Labels InMemoryGraph::stored_labels(const Blob& blob) const {
  const StoredLabels stored = StoredNode(blob, names(), 0).labels();
  Labels out;
  if (stored.size() > 1) out.reserve(stored.size());
  LabelNames it(stored);
  while (std::optional<Name> name = it.next()) out.push_back(*name);
  return out;
}

Name InMemoryGraph::stored_type(const Blob& blob) const {
  return StoredRel(blob, names(), 0).rel_type();
}

// ---- creation ---------------------------------------------------------------

void InMemoryGraph::on_node_created(const NodeRecord& record) { on_nodes_created({&record, 1}); }

void InMemoryGraph::on_nodes_created(std::span<const NodeRecord> records) {
  add_created_nodes_to_label_lists(records);
  add_created_nodes_to_distinct_stats(records);
  add_created_nodes_to_equality_index(records);
  add_created_nodes_to_secondary_indexes(records);
}

void InMemoryGraph::add_created_nodes_to_label_lists(std::span<const NodeRecord> records) {
  for (const NodeRecord& record : records) {
    for (Name label : record.labels) insert_node_label_index(record.id, label);
  }
}

void InMemoryGraph::add_created_nodes_to_distinct_stats(std::span<const NodeRecord> records) {
  // A run of records that each have the same one label (a load's rows) is
  // counted at once, which counts as each record in turn does.
  std::size_t i = 0;
  while (i < records.size()) {
    const NodeRecord& record = records[i];
    if (record.labels.size() == 1) {
      const Name label = record.labels.data()[0];
      std::size_t j = i + 1;
      while (j < records.size() && records[j].labels.size() == 1 && records[j].labels.data()[0] == label) ++j;
      if (j - i > 1) {
        node_distinct_.add_all_records(label, records.subspan(i, j - i));
        i = j;
        continue;
      }
    }
    if (!record.properties.empty()) {
      for (Name label : record.labels) node_distinct_.add_all(label, record.properties);
    }
    ++i;
  }
}

void InMemoryGraph::add_created_nodes_to_equality_index(std::span<const NodeRecord> records) {
  add_created_nodes_to_equality_index(records, [] {});
}

void InMemoryGraph::add_created_nodes_to_equality_index(std::span<const NodeRecord> records,
                                                        const std::function<void()>& gathered) {
  if (active_node_property_indexes_.load(std::memory_order_relaxed) == 0) {
    gathered();
    return;
  }
  // The equality index is made this graph's own (and locked for writing)
  // only when some record holds an indexed key, and then once.
  auto indexed = [](const PropertyIndexState& state, const NodeRecord& record) {
    for (const auto& entry : record.properties) {
      if (state.is_active(entry.first.view())) return true;
    }
    return false;
  };
  const bool any = [&] {
    auto states = property_indexes_.read();
    return std::ranges::any_of(records, [&](const NodeRecord& r) { return indexed(states->first, r); });
  }();
  if (!any) {
    gathered();
    return;
  }
  auto states = property_indexes_.write();
  PropertyIndexState& state = states->first;
  const IndexedValues values(state, records);
  gathered();
  if (values.size() == 1) {
    state.insert_with_scopes(values[0].id, values[0].labels, values[0].property, *values[0].value);
  } else {
    state.insert_nodes(values);
  }
}

void InMemoryGraph::add_created_nodes_to_secondary_indexes(std::span<const NodeRecord> records) {
  maintain_record_secondary_indexes(StoredIndexEntity::Node, IndexedRecords(records), RecordChange::Created);
}

void InMemoryGraph::on_relationship_created(const RelationshipRecord& record) {
  attach_relationship(record);
  index_created_relationship(record);
}

void InMemoryGraph::index_created_relationship(const RelationshipRecord& record) {
  if (!record.properties.empty()) relationship_distinct_.add_all(record.rel_type, record.properties);
  equality_index_created_relationship(record);
  maintain_relationship_secondary_indexes(record, RecordChange::Created);
}

void InMemoryGraph::equality_index_created_relationship(const RelationshipRecord& record) {
  const std::span<const Name> scope(&record.rel_type, 1);
  if (active_relationship_property_indexes_.load(std::memory_order_relaxed) != 0) {
    for (const auto& [key, value] : record.properties) {
      if (relationship_key_indexed(key.view())) {
        equality_insert_with_scopes(StoredIndexEntity::Relationship, record.id, scope, key,
                                    value);
      }
    }
  }
}

std::optional<GraphWriteError> InMemoryGraph::unrecordable(const EventParts& parts) const {
  if (!recorder_) return std::nullopt;
  const std::size_t largest = recorder_->largest_event();
  if (largest == SIZE_MAX) return std::nullopt;
  const std::size_t bytes = event_bytes(parts);
  if (bytes <= largest) return std::nullopt;
  return refusal(GraphWriteError::Kind::EventTooLarge, recorder_->event_refusal(bytes));
}

std::expected<NodeRecord, GraphWriteError> InMemoryGraph::try_create_node(std::vector<std::string> labels,
                                                                         PropertyMap properties) {
  if (auto error = too_deep(properties)) return std::unexpected(std::move(*error));
  if (auto error = unrecordable(EventParts::node(labels, properties))) return std::unexpected(std::move(*error));
  const std::uint64_t id = next_node_id_;
  if (id == kMaxId) return std::unexpected(refusal(GraphWriteError::Kind::IdsExhausted, "node ids are exhausted"));
  if (auto slot = ensure_node_slot_checked(id); !slot) {
    return std::unexpected(refusal(GraphWriteError::Kind::NoRoom, std::move(slot.error())));
  }
  // Normalizing interns the labels, which changes nothing in the graph.
  NodeRecord record{id, normalize_labels(labels), std::move(properties)};
  put_node_at_slot(id, record);
  next_node_id_ = std::max(next_node_id_, id + 1);
  on_node_created(record);
  if (recorder_) {
    recorder_->record(MutationEvent::CreateNode{
        id, record.labels.to_strings(), kept_for_event(record.properties, {node_blob(id), names(), id, false})});
  }
  return record;
}

bool InMemoryGraph::ready_node_slot(std::uint64_t ahead) {
  if (ahead >= kMaxId - next_node_id_) return false;
  return ensure_node_slot_checked(next_node_id_ + ahead).has_value();
}

void InMemoryGraph::create_node_batch_side_by_side(std::span<const NodeRecord> records) {
  // Encoding adds the labels and property keys it meets to the graph's
  // dictionaries, and the label lists look the labels up there. Every name
  // goes in first, in the order encoding the records one by one would add
  // them (a record's labels, then its keys in key order), so the ids are
  // the same and the dictionaries are only read from here on. The caller
  // has put the property keys in already (the two dictionaries are
  // separate, so only the order within each counts).
  for (Name label : records.front().labels) label_names_.id_or_insert(label);
  // The records' slots, the label lists, the distinct-value statistics, the
  // equality index and the secondary indexes are separate structures (the
  // two index families sit behind cells of their own and read nothing of
  // the others): each is brought up to date by one task, in record order,
  // so each ends as creating the records one by one leaves it. Records are
  // encoded, and a label's statistics counted, in parts side by side within
  // their tasks (see put_new_nodes_at_slots). The equality index, the longest task, stays on this
  // thread, which is running already, while the other tasks wait for a
  // worker to take them (or for this thread, once it is done and waits);
  // its memory, the largest share, stays in this thread's heap. A forked
  // child, which has no pool (util/fork_guard.hpp), runs them here in turn.
  if (util::fork_guard::forked_child()) {
    put_new_nodes_at_slots(records);
    add_created_nodes_to_secondary_indexes(records);
    add_created_nodes_to_distinct_stats(records);
    add_created_nodes_to_label_lists(records);
    add_created_nodes_to_equality_index(records);
    return;
  }
  const util::sanitizer::PoolHandOff hand_off;
  tbb::task_group side;
  bool started = false;
  auto start_others = [&] {
    started = true;
    side.run(hand_off.task([&] { put_new_nodes_at_slots(records); }));
    side.run(hand_off.task([&] { add_created_nodes_to_secondary_indexes(records); }));
    side.run(hand_off.task([&] { add_created_nodes_to_distinct_stats(records); }));
    side.run(hand_off.task([&] { add_created_nodes_to_label_lists(records); }));
  };
  try {
    // The other tasks start once the equality index has gathered the
    // values it files: a large batch gathers them in parts, which take
    // every thread while all are free.
    add_created_nodes_to_equality_index(records, start_others);
  } catch (...) {
    // Should the index fail before the others started, they still run, so
    // every other structure ends as it would have.
    if (!started) start_others();
    side.wait();
    throw;
  }
  side.wait();
}

void InMemoryGraph::put_new_nodes_at_slots(std::span<const NodeRecord> records) {
  if (records.size() < kEncodeInPartsFrom || util::fork_guard::forked_child() ||
      !consecutive_new_ids(records, node_slots_.len())) {
    NodeBatchEncoder encoder(label_names_, property_key_names_);
    for (const NodeRecord& record : records) {
      if (record.id >= node_slots_.len()) {
        throw InternalError("node slot " + std::to_string(record.id) + " does not exist");
      }
      Blob blob = encoder.encode(record.labels, record.properties);
      if (!node_slots_.get_mut(record.id).exchange(std::move(blob))) ++node_count_;
    }
    return;
  }
  // Records of consecutive ids are encoded in parts side by side: the two
  // dictionaries hold every label and key of the batch already (the caller
  // put them in).
  fill_consecutive_slots(node_slots_, records.front().id, records.size(), true, node_count_, [&] {
    return [&records, encoder = NodeBatchEncoder(label_names_, property_key_names_)](std::size_t i) mutable {
      return encoder.encode(records[i].labels, records[i].properties);
    };
  });
}

std::expected<std::uint64_t, GraphWriteError> InMemoryGraph::try_create_nodes(
    std::span<const std::string> labels, std::span<PropertyMap> properties) {
  const std::uint64_t first = next_node_id_;
  if (properties.empty()) return first;
  const bool side_by_side = properties.size() >= kSideBySideNodes;
  BatchScan scanned;
  if (side_by_side) {
    scanned = scan_batch(properties);
    if (scanned.too_deep) return std::unexpected(std::move(*too_deep(properties[*scanned.too_deep])));
  } else {
    for (const PropertyMap& props : properties) {
      if (auto error = too_deep(props)) return std::unexpected(std::move(*error));
    }
  }
  if (recorder_ && recorder_->largest_event() != SIZE_MAX) {
    for (const PropertyMap& props : properties) {
      if (auto error = unrecordable(EventParts::node(labels, props))) return std::unexpected(std::move(*error));
    }
  }
  if (properties.size() > kMaxId - first) {
    return std::unexpected(refusal(GraphWriteError::Kind::IdsExhausted, "node ids are exhausted"));
  }
  if (auto slot = ensure_node_slot_checked(first + properties.size() - 1); !slot) {
    return std::unexpected(refusal(GraphWriteError::Kind::NoRoom, std::move(slot.error())));
  }
  const Labels normalized = normalize_labels(labels);
  std::vector<NodeRecord> one_by_one;
  NewNodeRecords side;
  std::span<NodeRecord> records;
  if (!side_by_side) {
    one_by_one.reserve(properties.size());
    for (PropertyMap& props : properties) {
      const std::uint64_t id = next_node_id_++;
      one_by_one.push_back(NodeRecord{id, normalized, std::move(props)});
      put_node_at_slot(id, one_by_one.back());
    }
    records = one_by_one;
    on_nodes_created(records);
  } else {
    for (Name key : scanned.keys) property_key_names_.id_or_insert(key);
    side = NewNodeRecords(first, normalized, properties);
    records = side.records();
    next_node_id_ = first + properties.size();
    create_node_batch_side_by_side(records);
  }
  if (recorder_) {
    // One event per node, in id order, handed over together.
    const std::vector<std::string> label_texts = normalized.to_strings();
    std::vector<MutationEvent> events;
    events.reserve(records.size());
    for (NodeRecord& record : records) {
      events.emplace_back(MutationEvent::CreateNode{
          record.id, label_texts,
          kept_for_event(std::move(record.properties), {node_blob(record.id), names(), record.id, false})});
    }
    recorder_->record_all(std::move(events));
  }
  if (side.records().size() >= kEncodeInPartsFrom) {
    // The caller has its nodes: the records (and the property maps they
    // hold when no event took them) are freed on the releasing thread.
    try {
      util::release_later([held = std::move(side)]() mutable noexcept { held = NewNodeRecords(); });
    } catch (...) {
      // No memory for the handover: the records are freed here.
    }
  }
  return first;
}

std::expected<RelationshipRecord, GraphWriteError> InMemoryGraph::create_relationship(
    std::uint64_t src, std::uint64_t dst, std::string_view rel_type, PropertyMap properties) {
  // The two ends are usually far apart in memory: start loading both slots
  // and the two adjacency lists this call appends to, so that their cache
  // misses overlap instead of following one another.
  __builtin_prefetch(node_slots_.get(src));
  __builtin_prefetch(node_slots_.get(dst));
  __builtin_prefetch(outgoing_.get(src));
  __builtin_prefetch(incoming_.get(dst));
  for (const auto& [end, which] : {std::pair{src, "source"}, std::pair{dst, "target"}}) {
    if (node_blob(end) == nullptr) {
      return std::unexpected(refusal(GraphWriteError::Kind::MissingEndNode,
                                     std::string(which) + " node " + std::to_string(end) + " does not exist"));
    }
  }
  const std::string_view type_text = trim_unicode_white_space(rel_type);
  if (type_text.empty()) {
    return std::unexpected(refusal(GraphWriteError::Kind::EmptyType, "relationship type is empty"));
  }
  if (auto error = too_deep(properties)) return std::unexpected(std::move(*error));
  if (auto error = unrecordable(EventParts::relationship(type_text, properties))) {
    return std::unexpected(std::move(*error));
  }
  const std::uint64_t id = next_relationship_id_;
  if (id == kMaxId) {
    return std::unexpected(refusal(GraphWriteError::Kind::IdsExhausted, "relationship ids are exhausted"));
  }
  if (auto slot = ensure_rel_slot_checked(id); !slot) {
    return std::unexpected(refusal(GraphWriteError::Kind::NoRoom, std::move(slot.error())));
  }
  const Name type = intern(type_text);
  prefetch_adjacency(src, AdjacencySide::Outgoing);
  prefetch_adjacency(dst, AdjacencySide::Incoming);

  RelationshipRecord record{id, src, dst, type, std::move(properties)};
  put_rel_at_slot(id, record);
  next_relationship_id_ = std::max(next_relationship_id_, id + 1);
  on_relationship_created(record);
  if (recorder_) {
    recorder_->record(
        MutationEvent::CreateRelationship{id, src, dst, type.str(),
                                          kept_for_event(record.properties, {rel_blob(id), names(), id, true})});
  }
  return record;
}

std::optional<GraphWriteError> InMemoryGraph::relationship_refusal(
    std::string_view rel_type, const PropertyMap& properties) const {
  if (trim_unicode_white_space(rel_type).empty()) {
    return refusal(GraphWriteError::Kind::EmptyType, "relationship type is empty");
  }
  if (auto error = too_deep(properties)) return error;
  return unrecordable(EventParts::relationship(trim_unicode_white_space(rel_type), properties));
}

bool InMemoryGraph::ready_relationship_slot(std::uint64_t ahead) {
  if (ahead >= kMaxId - next_relationship_id_) return false;
  return ensure_rel_slot_checked(next_relationship_id_ + ahead).has_value();
}

std::expected<std::uint64_t, GraphWriteError> InMemoryGraph::try_create_relationships(
    std::string_view rel_type, std::span<RelationshipRecord> records) {
  const std::uint64_t first = next_relationship_id_;
  if (records.empty()) return first;
  // Every refusal first, in the order create_relationship decides them for
  // the first record that has one. The ends' slots load a few records ahead.
  constexpr std::size_t kAhead = 16;
  const std::string_view type_text = trim_unicode_white_space(rel_type);
  // Where each record's ends keep their slots and adjacency lists, noted in
  // this pass, whose short steps let the loads of many records overlap, so
  // that the making pass starts loading them ahead without first waiting
  // for the chunk tables. The addresses are only ever prefetched: a list
  // copied on write meanwhile is looked up again where it is read.
  auto ends_held = std::make_unique_for_overwrite<RelationshipEnds[]>(records.size());
  const std::span<RelationshipEnds> ends(ends_held.get(), records.size());
  // Notes the ends of records [begin, end) in order and answers the first
  // of them the store refuses (end when none is): the checks only read, so
  // a large batch is checked in runs side by side, and the first refused
  // record of all is the first refused record of the first run that has one.
  //
  // The same pass gives each record the id and the type it gets when the
  // batch is made (a refused batch leaves them in records nothing makes),
  // and notes the keys of its records in the order it first meets them, so
  // that the batch enters them into the dictionary in the order of the
  // records from these lists alone (see BatchKeys).
  const Name type = type_text.empty() ? Name() : intern(type_text);
  const std::size_t runs = relationship_check_runs(records.size());
  std::array<BatchKeys, kMaxRelationshipCheckRuns> run_keys;
  const auto check_run = [&](std::size_t begin, std::size_t end, BatchKeys& keys) {
    for (std::size_t i = begin; i < end; ++i) {
      if (i + kAhead < end) {
        __builtin_prefetch(node_slots_.get(records[i + kAhead].src));
        __builtin_prefetch(node_slots_.get(records[i + kAhead].dst));
      }
      RelationshipRecord& record = records[i];
      ends[i] = {record.src, record.dst,
                 {node_slots_.get(record.src), node_slots_.get(record.dst), outgoing_.get(record.src),
                  incoming_.get(record.dst)}};
      if (node_blob(record.src) == nullptr || node_blob(record.dst) == nullptr || type_text.empty() ||
          too_deep(record.properties) || unrecordable(EventParts::relationship(type_text, record.properties))) {
        return i;
      }
      record.id = first + i;
      record.rel_type = type;
      keys.note(record.properties);
    }
    return end;
  };
  std::size_t refused = records.size();
  std::size_t key_runs = 1;
  if (runs <= 1 || util::fork_guard::forked_child()) {
    refused = check_run(0, records.size(), run_keys[0]);
  } else {
    key_runs = runs;
    std::array<std::size_t, kMaxRelationshipCheckRuns> firsts{};
    const auto run_bounds = [&](std::size_t r) {
      return std::pair{records.size() * r / runs, records.size() * (r + 1) / runs};
    };
    tbb::this_task_arena::isolate([&] {
      const util::sanitizer::PoolHandOff hand_off;
      tbb::parallel_for(tbb::blocked_range<std::size_t>(0, runs, 1),
                        hand_off.task([&](const tbb::blocked_range<std::size_t>& r) {
                          for (std::size_t run = r.begin(); run != r.end(); ++run) {
                            const auto [begin, end] = run_bounds(run);
                            firsts[run] = check_run(begin, end, run_keys[run]);
                          }
                        }));
    });
    for (std::size_t run = 0; run < runs; ++run) {
      if (firsts[run] < run_bounds(run).second) {
        refused = firsts[run];
        break;
      }
    }
  }
  if (refused < records.size()) {
    // The refusal create_relationship gives the first refused record, its
    // checks in that order.
    const RelationshipRecord& record = records[refused];
    for (const auto& [end, which] : {std::pair{record.src, "source"}, std::pair{record.dst, "target"}}) {
      if (node_blob(end) == nullptr) {
        return std::unexpected(refusal(GraphWriteError::Kind::MissingEndNode,
                                       std::string(which) + " node " + std::to_string(end) + " does not exist"));
      }
    }
    if (type_text.empty()) {
      return std::unexpected(refusal(GraphWriteError::Kind::EmptyType, "relationship type is empty"));
    }
    if (auto error = too_deep(record.properties)) return std::unexpected(std::move(*error));
    if (auto error = unrecordable(EventParts::relationship(type_text, record.properties))) {
      return std::unexpected(std::move(*error));
    }
    throw InternalError("a refused relationship record has no refusal");
  }
  if (records.size() > kMaxId - first) {
    return std::unexpected(refusal(GraphWriteError::Kind::IdsExhausted, "relationship ids are exhausted"));
  }
  if (auto slot = ensure_rel_slot_checked(first + records.size() - 1); !slot) {
    return std::unexpected(refusal(GraphWriteError::Kind::NoRoom, std::move(slot.error())));
  }
  if (records.size() >= kSideBySideRelationships) {
    create_relationship_batch_side_by_side(records, type, ends, std::span(run_keys).first(key_runs));
    return first;
  }
  const std::string type_name = recorder_ ? type.str() : std::string();
  for (std::size_t i = 0; i < records.size(); ++i) {
    // The two ends of a relationship are usually far apart in memory: their
    // slots and list entries load a few relationships ahead, the lists those
    // entries point to fewer ahead, so that the cache misses overlap.
    if (i + kAhead < records.size()) {
      for (const void* at : ends[i + kAhead].at) __builtin_prefetch(at);
    }
    if (i + kAhead / 2 < records.size()) {
      prefetch_relationship_ends(records[i + kAhead / 2].src, records[i + kAhead / 2].dst, 1);
    }
    RelationshipRecord& record = records[i];
    record.id = next_relationship_id_++;
    record.rel_type = type;
    put_rel_at_slot(record.id, record);
    on_relationship_created(record);
    if (recorder_) {
      recorder_->record(MutationEvent::CreateRelationship{
          record.id, record.src, record.dst, type_name,
          kept_for_event(std::move(record.properties), {rel_blob(record.id), names(), record.id, true})});
    }
  }
  return first;
}

void InMemoryGraph::create_relationship_batch_side_by_side(std::span<RelationshipRecord> records, Name type,
                                                           std::span<const RelationshipEnds> ends,
                                                           std::span<const BatchKeys> keys) {
  // The type enters the dictionary before any record is encoded, as the
  // first record's encoding would enter it; every record has this type, so
  // its id is the one each would find.
  const std::uint32_t type_id = relationship_type_names_.id_or_insert(type);
  // The outgoing lists, the incoming lists, the slots, the statistics, and
  // the type's id list with the indexes are separate structures: the lists
  // of each side are brought up to date by their own tasks (split by node
  // when the batch is large enough, see adjacency_batch.hpp), the slots
  // and the statistics by a task each, the rest by this thread, each in
  // record order, so each list holds its entries in the order creating the
  // relationships one by one gives them. The tasks touch nothing else: the
  // ends were checked to exist, so their list slots exist, and the records'
  // slots were grown. Each task takes its blocks from a cache of its own,
  // so they do not contend for the block pool's lock. The records'
  // properties are read by several of them, so the events take them only
  // once all are done. The lists need only the records' ends and ids (the
  // ids follow from the first), so their tasks start first, the
  // statistics' next, before this thread enters the keys.
  // A forked child, which has no pool (util/fork_guard.hpp), does each in
  // turn here.
  const bool here = util::fork_guard::forked_child();
  const std::size_t parts =
      here ? 1
           : adjacency_append_parts(records.size(), std::min(outgoing_.len(), incoming_.len()),
                                    static_cast<std::size_t>(tbb::this_task_arena::max_concurrency()));
  // Where the tasks sort the records into parts; made and freed on this
  // thread, after the tasks end.
  const std::size_t scratch_words = parts > 1 ? 2 * records.size() : 0;
  auto scratch = std::make_unique_for_overwrite<std::uint32_t[]>(2 * scratch_words);
  const std::uint64_t first_id = next_relationship_id_;
  const AdjacencyBatch sides[2] = {
      {&outgoing_, true, ends, first_id, type_id, 2},
      {&incoming_, false, ends, first_id, type_id, 3},
  };
  const util::sanitizer::PoolHandOff side_hand_off;
  tbb::task_group side;
  for (std::size_t s = 0; s < 2; ++s) {
    auto append = [&, s] {
      append_adjacency_batch(sides[s], parts, std::span(scratch.get() + s * scratch_words, scratch_words), side,
                             side_hand_off);
    };
    if (here) {
      append();
    } else {
      side.run(side_hand_off.task(append));
    }
  }
  KeyIdCache key_ids(property_key_names_);
  std::size_t indexed_records = 0;
  try {
    // The slots and the statistics read the records' properties: their
    // tasks form a group of their own, waited for (this thread taking part
    // in its tasks only) before the properties go, or pass to the events,
    // while the lists may still be appended to. The statistics need
    // neither the records' ids nor the keys' ids, so their task starts
    // with the lists'.
    tbb::this_task_arena::isolate([&] {
      const util::sanitizer::PoolHandOff readers_hand_off;
      tbb::task_group readers;
      const auto read = [&](auto&& task) {
        if (here) {
          task();
        } else {
          readers.run(readers_hand_off.task(task));
        }
      };
      read([&] { relationship_distinct_.add_all_records(type, records); });
      try {
        // Every key of the batch enters the dictionary in the order
        // encoding the records one by one meets them, so the ids keys new
        // to it get are those; the encoding then only reads the
        // dictionary. The records hold their ids (first_id on) already.
        for (const BatchKeys& run : keys) {
          for (Name key : run.keys()) key_ids.id(key);
        }
        next_relationship_id_ = first_id + records.size();
        // The type's id list and the indexes, in record order, by a task of
        // their own; the slots here, in parts other threads may take up.
        read([&] {
          // The type's id list, found (or made) once: nothing else here adds
          // to or removes from the map of lists.
          auto type_list = relationships_by_type_.find(type.view());
          if (type_list == relationships_by_type_.end()) {
            type_list = relationships_by_type_.emplace(type.str(), IdList()).first;
          }
          IdList& type_ids = type_list->second;
          // The secondary indexes take a run of records at a time (each still
          // in record order).
          constexpr std::size_t kRun = 1024;
          std::vector<IndexedRecord> indexed;
          indexed.reserve(std::min(kRun, records.size()));
          for (std::size_t base = 0; base < records.size(); base += kRun) {
            const std::span<RelationshipRecord> run = records.subspan(base, std::min(kRun, records.size() - base));
            indexed.clear();
            for (RelationshipRecord& record : run) {
              const std::uint64_t position = type_ids.len();
              if (!type_ids.append(record.id)) {
                relationship_type_positions_.get_mut(record.id) = recorded_position(position);
              }
              equality_index_created_relationship(record);
              indexed.push_back({std::span<const Name>(&record.rel_type, 1), record.id, &record.properties});
            }
            maintain_record_secondary_indexes(StoredIndexEntity::Relationship, indexed, RecordChange::Created);
            indexed_records = base + run.size();
          }
        });
        put_new_relationships_at_slots(records, type_id, key_ids);
      } catch (...) {
        if (!here) readers.wait();
        throw;
      }
      if (!here) readers.wait();
    });
  } catch (...) {
    // The events of the records indexed before the failure are recorded,
    // as recording each as it was made would have.
    if (!here) side.wait();
    side_hand_off.taken_back();
    record_created_relationships(records.first(indexed_records), type);
    throw;
  }
  try {
    record_created_relationships(records, type);
  } catch (...) {
    if (!here) side.wait();
    throw;
  }
  if (!here) side.wait();
}

void InMemoryGraph::put_new_relationships_at_slots(std::span<const RelationshipRecord> records,
                                                   std::uint32_t type_id, const KeyIdCache& key_ids) {
  if (records.empty()) return;
  const std::uint64_t first = records.front().id;
  const std::uint64_t last = records.back().id;
  if (last >= relationship_slots_.len()) {
    throw InternalError("relationship slot " + std::to_string(last) + " does not exist");
  }
  // The records hold consecutive ids; every key has its id already.
  fill_consecutive_slots(relationship_slots_, first, records.size(),
                         records.size() >= kEncodeInPartsFrom && !util::fork_guard::forked_child(),
                         relationship_count_, [&] {
                           return [&records, type_id, keys = key_ids](std::size_t i) mutable {
                             const RelationshipRecord& record = records[i];
                             return encode_relationship_with_ids(record.src, record.dst, type_id, record.properties,
                                                                 keys);
                           };
                         });
}

void InMemoryGraph::record_created_relationships(std::span<RelationshipRecord> records, Name type) {
  // With no recorder nothing takes the properties: they stay in the records,
  // which the caller frees (a large batch's maps on its releasing thread,
  // rather than one by one here).
  if (records.empty() || !recorder_) return;
  // The events, in record order, handed to the recorder together; they
  // take the records' properties.
  const std::string type_name = type.str();
  std::vector<MutationEvent> events;
  events.reserve(records.size());
  for (RelationshipRecord& record : records) {
    events.emplace_back(
        MutationEvent::CreateRelationship{
            record.id, record.src, record.dst, type_name,
            kept_for_event(std::move(record.properties), {rel_blob(record.id), names(), record.id, true})});
  }
  recorder_->record_all(std::move(events));
}

void InMemoryGraph::prefetch_relationship_ends(std::uint64_t src, std::uint64_t dst,
                                               int stage) const noexcept {
  if (stage == 0) {
    __builtin_prefetch(node_slots_.get(src));
    __builtin_prefetch(node_slots_.get(dst));
    __builtin_prefetch(outgoing_.get(src));
    __builtin_prefetch(incoming_.get(dst));
  } else {
    prefetch_adjacency(src, AdjacencySide::Outgoing);
    prefetch_adjacency(dst, AdjacencySide::Incoming);
  }
}

// ---- deletion -----------------------------------------------------------------

bool InMemoryGraph::delete_relationship(std::uint64_t id) {
  const Blob* blob = rel_blob(id);
  if (blob == nullptr) return false;
  // Decoded before the slot is emptied, so a record that does not decode
  // ends the call with nothing changed.
  RelationshipRecord record = StoredRel(*blob, names(), id).to_record();
  relationship_slots_.get_mut(id).reset();
  --relationship_count_;
  if (deleted_sink_) deleted_sink_->relationship_deleted(record);

  adjacency_remove(record.src, AdjacencySide::Outgoing, id);
  adjacency_remove(record.dst, AdjacencySide::Incoming, id);
  remove_rel_type_index(id, record.rel_type);
  relationship_distinct_.remove_all(record.rel_type, record.properties);
  if (!record.properties.empty() &&
      active_relationship_property_indexes_.load(std::memory_order_relaxed) != 0) {
    const std::span<const Name> scope(&record.rel_type, 1);
    for (const auto& [key, value] : record.properties) {
      if (relationship_key_indexed(key.view())) {
        equality_remove_with_scopes(StoredIndexEntity::Relationship, id, scope, key,
                                    value);
      }
    }
  }
  maintain_relationship_secondary_indexes(record, RecordChange::Deleted);
  if (recorder_) recorder_->record(MutationEvent::DeleteRelationship{id});
  return true;
}

bool InMemoryGraph::delete_node(std::uint64_t id) {
  const Blob* blob = node_blob(id);
  if (blob == nullptr) return false;
  const AdjList* out = adjacency(id, AdjacencySide::Outgoing);
  const AdjList* in = adjacency(id, AdjacencySide::Incoming);
  if ((out != nullptr && !out->empty()) || (in != nullptr && !in->empty())) return false;
  NodeRecord record = StoredNode(*blob, names(), id).to_record();

  node_slots_.get_mut(id).reset();
  --node_count_;
  // The lists are empty; one that once grew onto the heap gives its buffer
  // back.
  if (out != nullptr && out->on_heap()) outgoing_.get_mut(id) = AdjList();
  if (in != nullptr && in->on_heap()) incoming_.get_mut(id) = AdjList();
  if (deleted_sink_) deleted_sink_->node_deleted(record);

  for (Name label : record.labels) remove_node_label_index(id, label);
  if (!record.properties.empty()) {
    for (Name label : record.labels) node_distinct_.remove_all(label, record.properties);
  }
  if (!record.properties.empty() &&
      active_node_property_indexes_.load(std::memory_order_relaxed) != 0) {
    const std::span<const Name> scopes(record.labels.data(), record.labels.size());
    for (const auto& [key, value] : record.properties) {
      if (node_key_indexed(key.view())) {
        equality_remove_with_scopes(StoredIndexEntity::Node, id, scopes, key, value);
      }
    }
  }
  maintain_node_secondary_indexes(record, RecordChange::Deleted);
  if (recorder_) recorder_->record(MutationEvent::DeleteNode{id});
  return true;
}

void InMemoryGraph::detach_delete_node(std::uint64_t id) {
  if (node_blob(id) == nullptr) return;
  for (std::uint64_t rel : relationship_ids_for_direction(id)) delete_relationship(rel);
  if (delete_node(id) && recorder_) recorder_->record(MutationEvent::DetachDeleteNode{id});
}

void InMemoryGraph::clear() {
  std::shared_ptr<MutationRecorder> recorder = std::move(recorder_);
  std::shared_ptr<DeletedRecordSink> sink = std::move(deleted_sink_);
  *this = InMemoryGraph();
  recorder_ = std::move(recorder);
  deleted_sink_ = std::move(sink);
  if (recorder_) recorder_->record(MutationEvent::Clear{});
}

}  // namespace zelk::store
