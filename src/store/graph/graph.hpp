// InMemoryGraph: the store. Every node and relationship in its stored form
// (one Blob per record, store/encoded.hpp) in a slot numbered by its id, the
// graph's name dictionaries, both adjacency directions of every node, the id
// lists per label and per relationship type, the index and constraint
// holders, the distinct-value statistics, the id counters, and the two
// optional observers of changes (store/mutation.hpp).
//
// Copying (clone) is cheap: the copy shares every large structure with its
// source, and the first write to a shared piece, in either graph, copies
// only that piece; a write to one graph never shows in the other. Only the
// two small ordered maps of id lists are copied entry by entry.
//
// Threads: a graph is changed by one owner holding it exclusively, or read by
// any number of threads at once; the database's locks see to that. Reads take
// no lock. The index holders carry their own reader-writer locks because a
// few reads change index state; mutators reach them without contention.
//
// Ids are slot numbers from counters that only grow; a deleted record's slot
// stays empty and its id is not handed out again, until clear().
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "store/dict.hpp"
#include "store/encoded.hpp"
#include "store/cow/adjacency.hpp"
#include "store/graph/catalog_cell.hpp"
#include "store/cow/chunked_vec.hpp"
#include "store/constraint/constraint_catalog.hpp"
#include "store/constraint/constraint_enforce.hpp"
#include "store/graph/distinct_stats.hpp"
#include "store/index/fulltext_index.hpp"
#include "store/graph/graph_id_lists.hpp"
#include "store/index/index_catalog.hpp"
#include "store/index/point_index.hpp"
#include "store/index/equality_probe_cache.hpp"
#include "store/index/property_index.hpp"
#include "store/cow/shared_cell.hpp"
#include "store/cow/sparse_vec.hpp"
#include "store/index/sorted_property_index.hpp"
#include "store/graph/stats.hpp"
#include "store/graph/write_error.hpp"
#include "store/index/stored_index_entity.hpp"
#include "store/index/text_index.hpp"
#include "store/index/vector_index.hpp"
#include "store/mutation.hpp"
#include "store/traits.hpp"
#include "store/types/graph.hpp"
#include "store/types/view.hpp"
#include "util/white_space.hpp"

namespace zelk::store {

// Labels and relationship types are normalized by trimming the Unicode
// White_Space at either end; a statement trims the names it writes alike.
using util::trim_unicode_white_space;

// One of a node's two adjacency lists.
enum class AdjacencySide : std::uint8_t { Outgoing, Incoming };

// Whether a record handed to index upkeep was just created or just deleted.
enum class RecordChange : std::uint8_t { Created, Deleted };

// The options a VECTOR index reads when it is filled, after their silent
// fallbacks: "vector.similarity_function" (a name VectorSimilarity::parse
// takes, else cosine), "vector.indexProvider" ("hnsw" in any ASCII case,
// else flat), "vector.hnsw.m", "vector.hnsw.ef_construction",
// "vector.hnsw.ef_search" (integers above 0, else 16, 200, 100),
// "vector.hnsw.quantization" ("int8" in any ASCII case, else none) and
// "vector.populate.async" (a boolean, else false).
struct VectorIndexOptions {
  VectorSimilarity similarity = VectorSimilarity::Cosine;
  bool hnsw = false;
  HnswParams params;
  bool populate_async = false;
};
VectorIndexOptions vector_index_options(const IndexOptions& options);
// "cellSize": an integer above 0 or a finite number above 0, else 100.0.
double point_cell_size_option(const IndexOptions& options);

// The visiting callbacks of try_for_each_adjacent_entry answer nothing to go
// on with the walk, or a value to stop it; the walk answers nothing when it
// completed, else the value of the stop.
template <class B>
using WalkStep = std::optional<B>;

// The snapshot payload types (store/snapshot.hpp).
struct SnapshotPayload;
struct SnapshotMeta;
class SnapshotError;
struct RelationshipEnds;  // store/graph/adjacency_batch.hpp
class BatchKeys;         // store/graph/batch_keys.hpp

class InMemoryGraph {
 public:
  using Slot = BlobSlot;
  using IdList = store::IdList;
  using IdListMap = std::map<std::string, IdList, std::less<>>;

  // The empty graph.
  InMemoryGraph();
  ~InMemoryGraph();
  // Copying is clone(), which says what is and is not carried over.
  InMemoryGraph(const InMemoryGraph&) = delete;
  InMemoryGraph& operator=(const InMemoryGraph&) = delete;
  // The moved-from graph is left empty, without observers.
  InMemoryGraph(InMemoryGraph&& other) noexcept;
  InMemoryGraph& operator=(InMemoryGraph&& other) noexcept;

  // An isolated copy sharing all large data copy-on-write. The copy has no
  // mutation recorder and no deleted-record sink. Safe to call from any
  // number of threads on a graph nobody is changing.
  InMemoryGraph clone() const;

  // Replace (or, with null, remove) the observer; the previous one is
  // released. An observer sees only changes made after it was installed.
  void set_mutation_recorder(std::shared_ptr<MutationRecorder> recorder);
  void set_deleted_record_sink(std::shared_ptr<DeletedRecordSink> sink);
  const std::shared_ptr<MutationRecorder>& mutation_recorder() const noexcept { return recorder_; }
  const std::shared_ptr<DeletedRecordSink>& deleted_record_sink() const noexcept {
    return deleted_sink_;
  }

  // Hands the event to the installed recorder, or drops it.
  void emit(MutationEvent event);

  // ---- counters -----------------------------------------------------------

  std::uint64_t node_count() const noexcept { return node_count_; }
  std::uint64_t relationship_count() const noexcept { return relationship_count_; }
  std::uint64_t next_node_id() const noexcept { return next_node_id_; }
  std::uint64_t next_relationship_id() const noexcept { return next_relationship_id_; }
  // Log replay and snapshot loading restore the counters they carry. A
  // counter only grows: a lower value is ignored, so no live id can be
  // handed out again.
  void raise_next_node_id(std::uint64_t id) noexcept { next_node_id_ = std::max(next_node_id_, id); }
  void raise_next_relationship_id(std::uint64_t id) noexcept {
    next_relationship_id_ = std::max(next_relationship_id_, id);
  }

  // The counters that let writers skip index and constraint work while
  // nothing needs it; raised and lowered by the index and constraint code.
  std::atomic<std::uint64_t>& active_node_property_indexes() noexcept {
    return active_node_property_indexes_;
  }
  std::atomic<std::uint64_t>& active_relationship_property_indexes() noexcept {
    return active_relationship_property_indexes_;
  }
  std::atomic<std::uint64_t>& active_fulltext_indexes() noexcept { return active_fulltext_indexes_; }
  std::uint64_t active_node_property_index_count() const noexcept {
    return active_node_property_indexes_.load(std::memory_order_relaxed);
  }
  std::uint64_t active_relationship_property_index_count() const noexcept {
    return active_relationship_property_indexes_.load(std::memory_order_relaxed);
  }
  std::uint64_t active_fulltext_index_count() const noexcept {
    return active_fulltext_indexes_.load(std::memory_order_relaxed);
  }
  std::atomic<std::uint64_t>& constraint_count() noexcept { return constraint_count_; }
  // While this is false every constraint check of a write passes.
  bool has_constraints() const noexcept { return constraint_count_.load(std::memory_order_acquire) != 0; }

  // ---- write interface (GraphStorageMut) -----------------------------------
  // Each keeps every derived structure current, hands the pre-image of a
  // deleted record to the sink, and then hands exactly one event to the
  // recorder. A refusal is decided before anything changes: it changes
  // nothing, records nothing and consumes no id. The writes that take
  // property values refuse, with a GraphWriteError naming the key and the
  // bound, a value whose lists and maps nest deeper than kMaxValueNesting
  // levels, which the stored form cannot hold: such a value is legal in a
  // query, so its refusal is an error for the caller to report.

  // Labels are trimmed, empty ones and repeats dropped. Refused for a value
  // nested too deeply, when the node id counter is exhausted or when the
  // slots cannot grow.
  std::expected<NodeRecord, GraphWriteError> try_create_node(std::vector<std::string> labels,
                                                             PropertyMap properties);
  // The `ahead`-th node created from now on (0: the next one) would get an
  // id and a slot: true, with its slot made (which no reader can tell).
  // False when try_create_node would refuse it for ids or room.
  bool ready_node_slot(std::uint64_t ahead);
  // One node per property map, all with the same labels, exactly as that
  // many try_create_node calls in order would make them (ids, stored bytes,
  // label lists, statistics, indexes, one event each); every refusal is
  // decided before the first node, so a refused batch changes nothing.
  // Answers the first id.
  std::expected<std::uint64_t, GraphWriteError> try_create_nodes(std::span<const std::string> labels,
                                                                std::span<PropertyMap> properties);
  // Refused when an end is not a live node, the trimmed type is empty, for a
  // value nested too deeply, when the id counter is exhausted or when the
  // slots cannot grow.
  std::expected<RelationshipRecord, GraphWriteError> create_relationship(std::uint64_t src, std::uint64_t dst,
                                                                         std::string_view rel_type,
                                                                         PropertyMap properties);
  // What create_relationship would refuse of a relationship of this type
  // with these properties between two live nodes, before ids and room: an
  // empty trimmed type, a value nested too deeply. Changes nothing.
  std::optional<GraphWriteError> relationship_refusal(std::string_view rel_type,
                                                      const PropertyMap& properties) const;
  // The `ahead`-th relationship created from now on (0: the next one) would
  // get an id and a slot: true, with its slot made (which no reader can
  // tell). False when create_relationship would refuse it for ids or room.
  bool ready_relationship_slot(std::uint64_t ahead);
  // One relationship of `rel_type` per record (its src, dst and properties;
  // the id and type are filled in; the properties are moved into the events
  // when a recorder is set, else left for the caller to free), exactly as
  // that many create_relationship calls in order would make them (ids,
  // stored bytes, adjacency order, type lists, statistics, indexes, one
  // event each); every refusal is decided before the first relationship, so
  // a refused batch changes nothing. Answers the first id.
  std::expected<std::uint64_t, GraphWriteError> try_create_relationships(
      std::string_view rel_type, std::span<RelationshipRecord> records);
  // Asks the processor to start loading what create_relationship(src, dst)
  // reads first: stage 0 the two node slots and adjacency entries, stage 1
  // the lists those entries point to. A batch calls stage 0 a few
  // relationships ahead and stage 1 fewer ahead, so that the cache misses of
  // ends far apart in memory overlap. Changes nothing.
  void prefetch_relationship_ends(std::uint64_t src, std::uint64_t dst, int stage) const noexcept;
  // True when the node exists and the property was set (setting the value
  // it already has included), false when the node is missing; refused for a
  // value nested too deeply. Test the refusal before the answer: a refused
  // write converts to false as a boolean test of the result would not.
  std::expected<bool, GraphWriteError> set_node_property(std::uint64_t id, std::string key, PropertyValue value);
  // The same for a key already interned (a writer that sets one key over
  // many records interns it once).
  std::expected<bool, GraphWriteError> set_node_property(std::uint64_t id, Name key, PropertyValue value);
  // True when the node existed and had the key.
  bool remove_node_property(std::uint64_t id, std::string_view key);
  // The label is trimmed; true when it was added.
  bool add_node_label(std::uint64_t id, std::string_view label);
  // The label is compared as given, untrimmed; true when it was removed.
  bool remove_node_label(std::uint64_t id, std::string_view label);
  // What a batch of label changes did: the labels taken, from the first,
  // and how many of them changed the node.
  struct LabelChangesDone {
    std::size_t taken = 0;
    std::size_t changed = 0;
  };
  // Adds the labels in order, exactly as one call of add_node_label per
  // label would (the same dictionary ids, upkeep and events in the same
  // order), rewriting the stored record once: n labels cost O(n) plus
  // their upkeep, not O(n^2). A label that would not be added (empty once
  // trimmed, or held by then) is passed over; with `stop_at_unchanged` it
  // ends the batch there instead. A missing node takes none.
  LabelChangesDone add_node_labels(std::uint64_t id, std::span<const std::string_view> labels,
                                   bool stop_at_unchanged = false);
  // Removes the labels in order, as one call of remove_node_label per label
  // would, rewriting the stored record once; likewise for a label the node
  // does not hold by then.
  LabelChangesDone remove_node_labels(std::uint64_t id, std::span<const std::string_view> labels,
                                      bool stop_at_unchanged = false);
  // As set_node_property, for a relationship.
  std::expected<bool, GraphWriteError> set_relationship_property(std::uint64_t id, std::string key,
                                                                 PropertyValue value);
  std::expected<bool, GraphWriteError> set_relationship_property(std::uint64_t id, Name key,
                                                                 PropertyValue value);
  bool remove_relationship_property(std::uint64_t id, std::string_view key);
  // One change of a batch of property changes: the key and its new value,
  // or nothing to remove the key.
  struct PropertyChange {
    Name key;
    std::optional<PropertyValue> value;
  };
  // What a batch of property changes did.
  struct PropertyChangesDone {
    bool found = false;      // the record exists (else nothing changed)
    std::size_t taken = 0;   // the changes taken, from the first
    std::optional<GraphWriteError> refused;  // why change `taken` was not
  };
  // Applies `changes` to the node in order, exactly as one call of
  // set_node_property (a value) or remove_node_property (nothing) per change
  // would: the same dictionary ids, upkeep and events in the same order,
  // the values moved out. The stored record is rewritten once, so m
  // changes to a record of k properties cost O(k + m log m), not O(k m).
  // A removal of a key the node lacks at its turn changes nothing and
  // records nothing; with `stop_at_absent_removal` it ends the batch there
  // instead. A value nested too deeply ends the batch with its refusal.
  // Whatever ends the batch, the changes before it stay made.
  PropertyChangesDone change_node_properties(std::uint64_t id, std::span<PropertyChange> changes,
                                             bool stop_at_absent_removal = false);
  // As change_node_properties, for a relationship.
  PropertyChangesDone change_relationship_properties(std::uint64_t id, std::span<PropertyChange> changes,
                                                     bool stop_at_absent_removal = false);
  // True when it existed and was deleted.
  bool delete_relationship(std::uint64_t id);
  // True when it existed, had no relationships, and was deleted.
  bool delete_node(std::uint64_t id);
  // Deletes the node's relationships (outgoing first, then incoming, a
  // self-loop once), then the node, then records DetachDeleteNode.
  void detach_delete_node(std::uint64_t id);
  // Back to the empty graph, ids from 0 again; keeps the observers, calls
  // no sink and records only Clear.
  void clear();

  // ---- record slots, adjacency and id lists ---------------------------------
  // Building blocks of the create and delete mutators, of snapshot loading
  // and of log replay. Callers check that a slot is free and that endpoints
  // exist; these take exclusive access.

  // Grows the node slots and both adjacency vectors so that `id` has a slot.
  // Refused (with nothing changed) for the largest id, for a growth the
  // machine's memory could not hold (an absurd id read from a file), and
  // when allocation fails.
  std::expected<std::uint64_t, std::string> ensure_node_slot_checked(std::uint64_t id);
  std::expected<std::uint64_t, std::string> ensure_rel_slot_checked(std::uint64_t id);
  // Encode the record into its slot (which must exist), adding new names to
  // the dictionaries; the live count grows when the slot was empty. Answer
  // the slot's previous block.
  std::optional<Blob> put_node_at_slot(std::uint64_t id, const NodeRecord& record);
  std::optional<Blob> put_rel_at_slot(std::uint64_t id, const RelationshipRecord& record);
  // Adjacency of both ends and the type's id list.
  void attach_relationship(const RelationshipRecord& record);
  std::expected<void, std::string> bump_next_rel_id_past(std::uint64_t id);
  // Appends to one adjacency list of the node (growing the slots to hold it
  // first; nothing happens when that is refused).
  void adjacency_push(std::uint64_t node, AdjacencySide side, AdjEntry entry);
  // Removes the first entry of the relationship from one adjacency list.
  void adjacency_remove(std::uint64_t node, AdjacencySide side, std::uint64_t relationship);
  void insert_node_label_index(std::uint64_t id, std::string_view label);
  void remove_node_label_index(std::uint64_t id, std::string_view label);
  // The same for an interned label.
  void insert_node_label_index(std::uint64_t id, Name label);
  void remove_node_label_index(std::uint64_t id, Name label);

  // Labels trimmed of white space, empty ones and repeats dropped (first
  // kept, order kept), interned.
  static Labels normalize_labels(std::span<const std::string> labels);
  // What creating a record adds besides its slot: label lists, statistics
  // and indexes for a node; adjacency, the type's list, statistics and
  // indexes for a relationship.
  void on_node_created(const NodeRecord& record);
  // The same for records created one after the other, in their order: each
  // structure ends as after on_node_created of each, and every index holder
  // is locked (and made this graph's own) at most once for the batch.
  void on_nodes_created(std::span<const NodeRecord> records);
  // The parts of on_nodes_created, each touching its own structures: the
  // label id lists; the distinct-value statistics; the equality index; the
  // secondary indexes. A batch of new nodes runs them side by side.
  void add_created_nodes_to_label_lists(std::span<const NodeRecord> records);
  void add_created_nodes_to_distinct_stats(std::span<const NodeRecord> records);
  void add_created_nodes_to_equality_index(std::span<const NodeRecord> records);
  // The same, calling `gathered` once the values to index are read off the
  // records (and before any is filed), or once none is found to be.
  void add_created_nodes_to_equality_index(std::span<const NodeRecord> records,
                                           const std::function<void()>& gathered);
  void add_created_nodes_to_secondary_indexes(std::span<const NodeRecord> records);
  // The slots and every structure of new nodes whose ids were just taken
  // and whose slots exist, the structures brought up to date side by side.
  void create_node_batch_side_by_side(std::span<const NodeRecord> records);
  // Puts a batch's new records into their empty slots, encoded as
  // put_node_at_slot would.
  void put_new_nodes_at_slots(std::span<const NodeRecord> records);
  void on_relationship_created(const RelationshipRecord& record);
  // What a new relationship changes beside its slot, its adjacency and its
  // type's id list: the distinct-value statistics, the equality index and
  // the secondary indexes.
  void index_created_relationship(const RelationshipRecord& record);
  // The equality index's part of index_created_relationship.
  void equality_index_created_relationship(const RelationshipRecord& record);
  // The slots and every structure of new relationships of one type (their
  // ids taken, their slots grown, their ends checked), the outgoing lists,
  // the incoming lists and the rest brought up to date side by side.
  // `ends` holds, per record, where its ends' slots and lists lay when the
  // batch was checked (only ever prefetched); the records hold their ids
  // and type already, and `keys` their keys, run after run.
  void create_relationship_batch_side_by_side(std::span<RelationshipRecord> records, Name type,
                                              std::span<const RelationshipEnds> ends,
                                              std::span<const BatchKeys> keys);
  // Encodes new relationships of consecutive ids into their (grown, empty)
  // slots, a large batch in parts side by side; every key of the records
  // has its id in `key_ids` or the dictionary already.
  void put_new_relationships_at_slots(std::span<const RelationshipRecord> records, std::uint32_t type_id,
                                      const KeyIdCache& key_ids);
  // Hands the creation events of `records`, in order, to the recorder (when
  // one is installed); they take the records' properties, which are left
  // in the records when there is none.
  void record_created_relationships(std::span<RelationshipRecord> records, Name type);

  // ---- read interface (GraphStorage) ----------------------------------------
  // Reads never change the graph and take no lock. A missing id answers
  // absent or empty; only stored bytes that contradict their encoding end
  // the call with an InternalError.

  std::optional<NodeRecord> node(std::uint64_t id) const;
  // Calls f with a view of the node's stored bytes and answers f's result;
  // absent for a missing node. No record is built, no name looked up unless
  // f asks. The view must not outlive the call.
  template <class F>
  auto with_node(std::uint64_t id, F&& f) const -> std::optional<std::invoke_result_t<F&, const NodeRef&>> {
    const Blob* blob = node_blob(id);
    if (blob == nullptr) return std::nullopt;
    const NodeRef view(StoredNode(*blob, names(), id));
    return f(view);
  }
  std::optional<std::pair<std::uint64_t, std::uint64_t>> relationship_endpoints(
      std::uint64_t id) const;
  // The length of the label's id list; 0 for an unknown label.
  std::uint64_t node_count_by_label(std::string_view label) const;
  // Appends up to 1024 ids from the cursor on: with a label, positions in
  // its id list; without, node slots. Answers whether more may remain.
  bool scan_node_ids(std::optional<std::string_view> label, std::uint64_t& cursor,
                     std::vector<std::uint64_t>& out) const;
  std::vector<std::uint64_t> all_node_ids() const;
  std::vector<std::uint64_t> all_rel_ids() const;
  // (relationship id, neighbour id) pairs: outgoing first, then incoming,
  // each in list order. No type names accept every type; unknown names are
  // dropped, and when none is known nothing is answered.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> expand_ids(
      std::uint64_t node, Direction direction, std::span<const std::string> rel_types) const;

  // ---- reads beside the interface -------------------------------------------

  std::optional<RelRef> rel_at(std::uint64_t id) const;
  // Outgoing entries, then incoming ones whose neighbour is another node;
  // every type.
  std::vector<std::uint64_t> relationship_ids_for_direction(std::uint64_t node) const;
  // The node's adjacency list of one side, or null when it has none.
  const AdjList* adjacency(std::uint64_t node, AdjacencySide side) const noexcept;
  // Asks the processor to start loading the node's list of that side. A walk
  // over many nodes calls it a few nodes ahead, so that the loads of lists
  // scattered over the heap overlap instead of waiting one after another.
  void prefetch_adjacency(std::uint64_t node, AdjacencySide side) const noexcept {
    if (const AdjList* list = adjacency(node, side)) list->prefetch();
  }
  // Resolves relationship type names once for a walk.
  TypeFilter type_filter(std::span<const std::string> rel_types) const;

  // Walks one adjacency list of `node` in entry order, passing over
  // self-loops when asked and types the filter rejects, and calls
  // cb(neighbour id, relationship id) -> WalkStep<B>. Answers the value of
  // the first stop, or nothing when the list was walked to its end.
  template <class F>
  auto try_for_each_adjacent_entry(std::uint64_t node, const TypeFilter& filter,
                                   const AdjList& list, bool skip_self_loops, F&& cb) const
      -> std::invoke_result_t<F&, std::uint64_t, std::uint64_t> {
    using Step = std::invoke_result_t<F&, std::uint64_t, std::uint64_t>;
    const bool any = filter.kind() == TypeFilter::Kind::Any;
    for (AdjIter it = list.iter(); it != std::default_sentinel; ++it) {
      const AdjEntry& e = *it;
      if (skip_self_loops && e.neighbour == node) continue;
      if (!any && !filter.matches(e.type_id)) continue;
      Step step = cb(e.neighbour, e.relationship);
      if (step) return step;
    }
    return Step();
  }

  // The expansion walk expand_ids makes, with a callback: nothing for a
  // missing node or a filter that accepts nothing; Right and Undirected walk
  // the outgoing list, Left and Undirected then the incoming list (skipping
  // self-loops when Undirected); the first stop ends it.
  template <class F>
  auto try_expand(std::uint64_t node, Direction direction, const TypeFilter& filter, F&& cb) const
      -> std::invoke_result_t<F&, std::uint64_t, std::uint64_t> {
    using Step = std::invoke_result_t<F&, std::uint64_t, std::uint64_t>;
    if (node_blob(node) == nullptr || filter.kind() == TypeFilter::Kind::Nothing) return Step();
    if (direction != Direction::Left) {
      if (const AdjList* out = adjacency(node, AdjacencySide::Outgoing)) {
        Step step = try_for_each_adjacent_entry(node, filter, *out, false, cb);
        if (step) return step;
      }
    }
    if (direction != Direction::Right) {
      if (const AdjList* in = adjacency(node, AdjacencySide::Incoming)) {
        return try_for_each_adjacent_entry(node, filter, *in, direction == Direction::Undirected,
                                           cb);
      }
    }
    return Step();
  }

  // Every live record of one slot vector, ascending id, as (id, view).
  template <class Ref, class Stored>
  class RecordRange;
  using NodeRange = RecordRange<NodeRef, StoredNode>;
  using RelRange = RecordRange<RelRef, StoredRel>;
  // Every live node, ascending id, as (id, view).
  NodeRange iter_nodes() const;
  // Every live relationship, ascending id, as (id, view).
  RelRange iter_rels() const;
  // The ids of the occupied relationship slots, ascending.
  class RelIdRange;
  RelIdRange iter_rel_ids() const;

  // ---- dictionaries and lists (read access for the index code and tests) ---

  NamesContext names() const noexcept {
    return {&label_names_, &relationship_type_names_, &property_key_names_};
  }
  const NameDict& label_names() const noexcept { return label_names_; }
  const NameDict& relationship_type_names() const noexcept { return relationship_type_names_; }
  const NameDict& property_key_names() const noexcept { return property_key_names_; }
  const IdListMap& nodes_by_label() const noexcept { return nodes_by_label_; }
  const IdListMap& relationships_by_type() const noexcept { return relationships_by_type_; }
  std::uint64_t node_slot_count() const noexcept { return node_slots_.len(); }
  std::uint64_t relationship_slot_count() const noexcept { return relationship_slots_.len(); }
  std::uint64_t adjacency_len(AdjacencySide side) const noexcept {
    return side == AdjacencySide::Outgoing ? outgoing_.len() : incoming_.len();
  }
  // Asks the processor to start loading a node's slot (the address of its
  // record), for a reader that will need it after other work.
  void prefetch_node_slot(std::uint64_t id) const noexcept {
    if (const Slot* slot = node_slots_.get(id)) __builtin_prefetch(slot);
  }
  // The stored block of a live node or relationship, or null.
  const Blob* node_blob(std::uint64_t id) const noexcept {
    const Slot* slot = node_slots_.get(id);
    return slot != nullptr && *slot ? &**slot : nullptr;
  }
  // The slots of the node ids that share `id`'s chunk of the slot vector,
  // and the first of those ids; no slots past the last id. A reader of ids
  // in ascending order (NodeBlobCursor) looks a chunk up once.
  struct NodeSlotRun {
    std::uint64_t first = 0;
    std::span<const Slot> slots;
  };
  NodeSlotRun node_slot_run(std::uint64_t id) const noexcept {
    const auto* chunk = node_slots_.chunk_identity(id);
    if (chunk == nullptr) return {};
    return {id & ~std::uint64_t{ChunkedVec<Slot>::kChunkLen - 1}, std::span<const Slot>(*chunk)};
  }
  // The chunk of slots that node_slot_run(id) views, as a shared reference
  // (empty past the last id): its slots, and so the records they hold, stay
  // as they are while it is held, whatever the graph does meanwhile.
  CowPtr<ChunkedVec<Slot>::Chunk> node_slot_chunk(std::uint64_t id) const noexcept {
    return node_slots_.chunk_ref(id);
  }
  const Blob* rel_blob(std::uint64_t id) const noexcept {
    const Slot* slot = relationship_slots_.get(id);
    return slot != nullptr && *slot ? &**slot : nullptr;
  }
  // Whether every id in the label and type lists stands where its recorded
  // position says (a full walk; tests).
  bool id_list_positions_hold() const;
  // The chunks of kept list positions made so far (none while every list
  // is dense; tests and benchmarks).
  std::size_t kept_position_chunks() const noexcept {
    return node_label_positions_.chunk_count() + relationship_type_positions_.chunk_count();
  }
  // Whether the two graphs share the chunk holding the node's slot (tests).
  bool shares_node_slot_with(const InMemoryGraph& other, std::uint64_t id) const noexcept {
    const auto* mine = node_slots_.chunk_identity(id);
    return mine != nullptr && mine == other.node_slots_.chunk_identity(id);
  }

  // ---- statistics -------------------------------------------------------------

  // Counts from the counters and id lists, distinct values from the
  // maintained sketches, index coverage from the index catalogue; never a
  // scan of records.
  GraphStats graph_stats() const;

  // ---- index and constraint holders -----------------------------------------
  // Each sits behind its own reader-writer lock (the equality index's two
  // states share one). Readers of a graph version take the read side; the
  // two reads that build index state (the equality lookup, the vector
  // search of an index still populating) and the registration and drop
  // paths take the write side, which copies a structure another graph
  // version still shares. At most one of these locks is held at a time.

  using PropertyIndexPair = std::pair<PropertyIndexState, PropertyIndexState>;
  using IndexCatalogCell = CatalogCell<IndexCatalog>;

  // The equality index: nodes first, relationships second.
  SharedCell<PropertyIndexPair>& property_indexes() const noexcept { return property_indexes_; }
  IndexCatalogCell& index_catalog() const noexcept { return index_catalog_; }
  // The catalogue's write guard (registration and drops take it directly).
  IndexCatalogCell::WriteGuard index_catalog_write() const { return index_catalog_.write(); }
  SharedCell<ConstraintCatalog>& constraint_catalog() noexcept { return constraint_catalog_; }
  const SharedCell<ConstraintCatalog>& constraint_catalog() const noexcept {
    return constraint_catalog_;
  }
  // Distinct-value statistics per (label, key) and per (type, key).
  const DistinctStats& node_distinct() const noexcept { return node_distinct_; }
  const DistinctStats& relationship_distinct() const noexcept { return relationship_distinct_; }
  // Snapshot loading installs statistics built in bulk.
  void set_distinct_stats(DistinctStats nodes, DistinctStats relationships) {
    node_distinct_ = std::move(nodes);
    relationship_distinct_ = std::move(relationships);
  }
  SharedCell<TrigramRegistry>& text_indexes(StoredIndexEntity entity) const noexcept {
    return entity == StoredIndexEntity::Node ? node_text_indexes_ : relationship_text_indexes_;
  }
  SharedCell<SortedPropertyIndex>& range_indexes(StoredIndexEntity entity) const noexcept {
    return entity == StoredIndexEntity::Node ? node_range_indexes_ : relationship_range_indexes_;
  }
  SharedCell<PointRegistry>& point_indexes(StoredIndexEntity entity) const noexcept {
    return entity == StoredIndexEntity::Node ? node_point_indexes_ : relationship_point_indexes_;
  }
  SharedCell<FulltextRegistry>& fulltext_indexes(StoredIndexEntity entity) const noexcept {
    return entity == StoredIndexEntity::Node ? node_fulltext_indexes_
                                             : relationship_fulltext_indexes_;
  }
  VectorRegistryCell& vector_indexes(StoredIndexEntity entity) const noexcept {
    return entity == StoredIndexEntity::Node ? node_vector_indexes_ : relationship_vector_indexes_;
  }

  // ---- constraints (graph_constraint.cpp) -------------------------------------
  // The catalogue sits behind its reader-writer lock; constraint_count()
  // counts its definitions so that every write check costs one atomic load
  // while there are none.

  // CREATE CONSTRAINT, log replay and snapshot load. The label (type) is
  // trimmed of white space first, as the mutators store names. In order: the
  // catalogue's creation checks (an equivalent constraint satisfies IF NOT
  // EXISTS; a taken name or a conflicting kind fails either way); for a
  // uniqueness kind the index catalogue's (an index of that name, a RANGE
  // index already covering the schema); the checks again under the write
  // lock, and the definition filed; the stored data validated; for a
  // uniqueness kind the owned RANGE index registered (no event of its own);
  // then the CreateConstraint event and the raised count. A failure leaves
  // the catalogue's definitions, the indexes, the count and the recorder as
  // they were.
  std::expected<RegisterConstraintOutcome, CreateConstraintError> register_constraint(
      ConstraintRequest request, bool if_not_exists);
  // DROP CONSTRAINT and its replay: the definition, then its owned index,
  // the count lowered, the DropConstraint event. A missing name is Absent
  // with `if_exists` (nothing recorded), NotFound without.
  std::expected<DropConstraintOutcome, DropConstraintError> drop_named_constraint(
      std::string_view name, bool if_exists);
  // The catalogue for writing (copied first while another graph shares it).
  SharedCell<ConstraintCatalog>::WriteGuard constraint_catalog_write() {
    return constraint_catalog_.write();
  }
  // Every definition, by ascending name.
  std::vector<ConstraintDefinition> list_constraints() const;
  // The first record of the definition's label or type, in id order, that
  // breaks it (duplicates are reported at the second holder); no lock.
  std::optional<ConstraintViolation> validate_existing_data_for_constraint(
      const ConstraintDefinition& definition) const;

  // ---- constraint checks (graph_constraint_check.cpp) -------------------------
  // Asked before a write: nothing when the write keeps every constraint,
  // else "[{code}] {violation text}" of the first broken one (definitions in
  // name order). They change nothing. Names are compared as the mutators
  // store them (labels and types trimmed of white space). An id without a
  // live record answers nothing (the mutator reports it). The deferring
  // forms leave presence to the statement-end checks, and with
  // UniquenessCheck::AtStatementEnd uniqueness too (as does the set-property
  // check): the caller then runs the statement-end uniqueness checks on
  // every entity such a write made or changed.

  std::optional<std::string> check_node_create_against_constraints(
      std::span<const std::string> labels, const PropertyMap& properties) const;
  std::optional<std::string> check_node_create_deferring_existence(
      std::span<const std::string> labels, const PropertyMap& properties,
      UniquenessCheck uniqueness = UniquenessCheck::AtWrite) const;
  // Only the added label's constraints, against the node's properties.
  std::optional<std::string> check_node_add_label_against_constraints(
      std::uint64_t id, std::string_view label) const;
  std::optional<std::string> check_node_add_label_deferring_existence(
      std::uint64_t id, std::string_view label,
      UniquenessCheck uniqueness = UniquenessCheck::AtWrite) const;
  // Whether a constraint on records of this kind lists the key: only then
  // do the single-property checks below read the record (without one they
  // pass whatever it holds).
  bool constraint_lists_key(StoredIndexEntity entity, std::string_view key) const;
  // Property types and uniqueness of the constraints listing the key.
  std::optional<std::string> check_node_set_property_against_constraints(
      std::uint64_t id, std::string_view key, const PropertyValue& value,
      UniquenessCheck uniqueness = UniquenessCheck::AtWrite) const;
  // Presence of the constraints listing the key, whether or not the node
  // has it now.
  std::optional<std::string> check_node_remove_property_against_constraints(
      std::uint64_t id, std::string_view key) const;
  std::optional<std::string> check_node_replace_properties_against_constraints(
      std::uint64_t id, const PropertyMap& properties) const;
  std::optional<std::string> check_node_replace_properties_deferring_existence(
      std::uint64_t id, const PropertyMap& properties,
      UniquenessCheck uniqueness = UniquenessCheck::AtWrite) const;
  std::optional<std::string> check_relationship_create_against_constraints(
      std::string_view rel_type, const PropertyMap& properties) const;
  std::optional<std::string> check_relationship_create_deferring_existence(
      std::string_view rel_type, const PropertyMap& properties,
      UniquenessCheck uniqueness = UniquenessCheck::AtWrite) const;
  std::optional<std::string> check_relationship_set_property_against_constraints(
      std::uint64_t id, std::string_view key, const PropertyValue& value,
      UniquenessCheck uniqueness = UniquenessCheck::AtWrite) const;
  std::optional<std::string> check_relationship_remove_property_against_constraints(
      std::uint64_t id, std::string_view key) const;
  std::optional<std::string> check_relationship_replace_properties_against_constraints(
      std::uint64_t id, const PropertyMap& properties) const;
  std::optional<std::string> check_relationship_replace_properties_deferring_existence(
      std::uint64_t id, const PropertyMap& properties,
      UniquenessCheck uniqueness = UniquenessCheck::AtWrite) const;
  // Statement end: presence of the stored record.
  std::optional<std::string> check_node_existence_constraints(std::uint64_t id) const;
  std::optional<std::string> check_relationship_existence_constraints(std::uint64_t id) const;
  // Statement end: the uniqueness of the stored record, under every
  // uniqueness or key constraint of its labels (its type) whose keys it all
  // holds, against the other live records; definitions in name order.
  std::optional<std::string> check_node_uniqueness_constraints(std::uint64_t id) const;
  std::optional<std::string> check_relationship_uniqueness_constraints(std::uint64_t id) const;

  // The uniqueness probe's candidates from the equality index: the ids held
  // for (scope, key, value) when the key is already active there for the
  // entity (never activated here) and the value has an index key; none when
  // the index cannot answer.
  std::optional<std::vector<std::uint64_t>> equality_candidates(StoredIndexEntity entity,
                                                                std::string_view scope,
                                                                std::string_view key,
                                                                const PropertyValue& value) const;
  // ---- index registration and population (graph_index_register.cpp) ---------

  // The one way an index comes into being (schema commands, log replay,
  // snapshot loading, constraint registration). Files the request in the
  // catalogue (named, or given a generated name), fills the structures from
  // the stored data, and, with `record` set and a recorder installed, records
  // CreateIndex with the request as filed (its name included, so a replay
  // files the same name). A clash or an equivalent index fails (or, with
  // `if_not_exists`, answers the existing definition marked not created)
  // and changes nothing. The answered definition of a new index reads
  // Online even when an asynchronous VECTOR index is filed Populating.
  std::expected<IndexRegistration, CreateIndexError> register_index_with_recording(
      IndexRequest request, bool if_not_exists, bool record);
  // Fills the structures of a newly filed definition from the stored data.
  void populate_index_data(const IndexDefinition& definition);
  // Builds the equality index of the property for nodes (or relationships)
  // unless it is active: two walks over the live entities under the write
  // side of the equality index's lock. Safe on a shared graph version.
  void ensure_node_property_index(std::string_view property) const;
  void ensure_relationship_property_index(std::string_view property) const;
  // Creates (or replaces) the vector index entry and, unless deferred,
  // fills it from the stored vectors.
  void activate_vector_index(StoredIndexEntity entity, std::string name, std::string label,
                             std::string property, VectorSimilarity similarity, bool hnsw,
                             HnswParams params, bool defer);
  // Inserts the vectors of every live entity of the label (type) holding a
  // vector under the property into every index of that label and property.
  void backfill_vector_index(StoredIndexEntity entity, std::string_view label,
                             std::string_view property) const;
  // The (id, vector) pairs backfill inserts, ascending id; locks nothing.
  std::vector<EntityVector> collect_vectors(StoredIndexEntity entity, std::string_view label,
                                            std::string_view property) const;

  // ---- index drops (graph_index_drop.cpp) -------------------------------------

  // Drops an index by name: refused while a constraint owns it; a name not
  // in the catalogue answers nothing with `if_exists`, else NotFound. Then
  // tears down its data (scopes lose one user, vector and full-text entries
  // go) and, with `record` and a recorder, records DropIndex. Answers the
  // removed definition.
  std::expected<std::optional<IndexDefinition>, DropIndexError> drop_named_index_inner(
      std::string_view name, bool if_exists, bool record);
  // The constraint owning the named index, if any (read under the
  // constraint catalogue's read lock).
  std::optional<std::string> constraint_owning_index(std::string_view index_name) const;
  void deactivate_vector_index(StoredIndexEntity entity, std::string_view name);
  // Removes the full-text index of that name; the active count is lowered
  // only when there was one, so it never wraps below zero.
  void deactivate_fulltext_index(StoredIndexEntity entity, std::string_view name);

  // ---- index-backed lookups and searches (graph_index_lookup.cpp) -----------
  // Each takes the read side of one lock, copies its answer out and
  // releases it. Candidate lookups answer absent when no index can answer
  // (the caller scans) and otherwise a superset, ascending, that the caller
  // re-checks entity by entity.

  // The nodes (of the label, if given) whose property equals the value
  // (stored equality: Int 1 and Float 1.0 differ), ascending. Builds the
  // equality index of the property (and, without a label, its all-scope
  // part) on first use; a value without an index key is answered by a scan.
  std::vector<std::uint64_t> find_node_ids_by_property(std::optional<std::string_view> label,
                                                       std::string_view property,
                                                       const PropertyValue& value) const;
  // The same for several forms of one searched value (an integer and the
  // same number as a float): the ids of each form in turn, forms in the
  // given order, an id met again left out. Answered under one lock and one
  // walk to the property's value map when an index serves the label.
  std::vector<std::uint64_t> find_node_ids_by_property_forms(std::optional<std::string_view> label,
                                                             std::string_view property,
                                                             std::span<const PropertyValue> forms) const;
  // The equality lookup of a repeated probe, by keys made by the caller:
  // appends to `out` the ids of the nodes of `label` (non-empty) whose
  // property has each key in turn (ascending within a key), reading the
  // id sets in place under one read lock. A Float key is passed over while
  // the index never filed one. False, with nothing appended, when the
  // property has no active index or the label is empty: the caller then
  // takes find_node_ids_by_property_forms, which builds the index. The ids
  // of distinct keys are disjoint (a node holds one value of a property),
  // so no id is appended twice.
  bool append_node_ids_by_keys(std::string_view label, std::string_view property,
                               std::span<const PropertyIndexKey> keys,
                               std::vector<std::uint64_t>& out) const;
  // The same, for a probe made call after call with one label and property:
  // the walk from the two names to the value map is kept in `cache` against
  // the index cell's stamp and read from it while the cell is unchanged.
  bool append_node_ids_by_keys(std::string_view label, std::string_view property,
                               std::span<const PropertyIndexKey> keys,
                               std::vector<std::uint64_t>& out, EqualityProbeCache& cache) const;
  // That cached probe for one integer value (its Int key, then its Float
  // key while the index may hold one), the ids written to `out`
  // in the order it appends them: the number of ids found, or nothing when
  // it would answer false. When they number more than `out` holds, `out`
  // is left partly written.
  std::optional<std::size_t> probe_node_ids_by_int(std::string_view label, std::string_view property,
                                                   std::int64_t value, std::span<std::uint64_t> out,
                                                   EqualityProbeCache& cache) const;
  // The lookups of many values at once, each by the keys made from it: the
  // keys of value i are keys[key_ends[i-1] .. key_ends[i]) (from 0 for the
  // first). Appends to `out` the ids append_node_ids_by_keys would give for
  // each value in turn, and to `out_ends` where each value's ids end; all
  // under one read lock. False, with nothing appended, when that call would
  // answer false.
  bool append_node_ids_by_key_runs(std::string_view label, std::string_view property,
                                   std::span<const PropertyIndexKey> keys,
                                   std::span<const std::uint32_t> key_ends,
                                   std::vector<std::uint64_t>& out,
                                   std::vector<std::uint32_t>& out_ends) const;
  // append_node_ids_by_key_runs of integer values, one key each (the Int
  // key of keys[i]), when the Int keys alone are those lookups: false, with
  // nothing appended, when that call would answer false or a Float key may
  // be filed (then an integer's Float form must be looked up too).
  bool append_node_ids_by_int_keys(std::string_view label, std::string_view property,
                                   std::span<const std::int64_t> keys, std::vector<std::uint64_t>& out,
                                   std::vector<std::uint32_t>& out_ends) const;
  // Null bounds are open sides.
  std::optional<std::vector<std::uint64_t>> node_range_candidates(
      std::string_view label, std::string_view property, const PropertyValue* lower,
      const PropertyValue* upper) const;
  std::optional<std::vector<std::uint64_t>> relationship_range_candidates(
      std::string_view type, std::string_view property, const PropertyValue* lower,
      const PropertyValue* upper) const;
  // At most `limit` ids in index order after the resume point (a resume
  // value without an index key counts as none); absent without a RANGE
  // index on the scope or for a bound without a key.
  std::optional<std::vector<std::uint64_t>> node_range_ordered_chunk(
      std::string_view label, std::string_view property, const PropertyValue* lower,
      const PropertyValue* upper, bool descending, const PropertyValue* resume_value,
      std::uint64_t resume_id, std::size_t limit) const;
  std::optional<std::vector<std::uint64_t>> node_range_other_temporal_kind_ids(
      std::string_view label, std::string_view property, const PropertyValue& value) const;
  std::optional<std::vector<std::uint64_t>> relationship_range_other_temporal_kind_ids(
      std::string_view type, std::string_view property, const PropertyValue& value) const;
  std::optional<std::vector<std::uint64_t>> node_text_candidates(std::string_view label,
                                                                 std::string_view property,
                                                                 std::string_view pattern) const;
  std::optional<std::vector<std::uint64_t>> relationship_text_candidates(
      std::string_view type, std::string_view property, std::string_view pattern) const;
  // CONTAINS through a TEXT index: the string candidates of a pattern united
  // with the entities whose value is a List (membership); for a searched
  // value that is not a string (no pattern), those list holders alone.
  // Absent without an index on the scope or for a pattern under 3 bytes.
  std::optional<std::vector<std::uint64_t>> node_text_contains_candidates(
      std::string_view label, std::string_view property, std::optional<std::string_view> pattern) const;
  std::optional<std::vector<std::uint64_t>> relationship_text_contains_candidates(
      std::string_view type, std::string_view property, std::optional<std::string_view> pattern) const;
  std::optional<std::vector<std::uint64_t>> node_point_within_bbox(std::string_view label,
                                                                   std::string_view property,
                                                                   double x1, double y1, double x2,
                                                                   double y2) const;
  std::optional<std::vector<std::uint64_t>> relationship_point_within_bbox(
      std::string_view type, std::string_view property, double x1, double y1, double x2,
      double y2) const;
  std::optional<std::vector<std::uint64_t>> node_point_within_distance(
      std::string_view label, std::string_view property, double x, double y,
      double distance) const;
  std::optional<std::vector<std::uint64_t>> relationship_point_within_distance(
      std::string_view type, std::string_view property, double x, double y,
      double distance) const;
  // The hits of the named vector index (node indexes first): flat indexes
  // answer every scorable entity unranked, HNSW indexes at most k ranked
  // hits. An index still populating is filled first, once however many
  // searches race to it, and marked Online. Unknown names answer nothing.
  std::vector<VectorHit> vector_search(std::string_view name, const ZelkVector& query,
                                       std::uint64_t k, const EntityIdSet* restriction) const;
  // The hits of the named full-text index (node indexes first), best first.
  std::vector<FulltextHit> fulltext_search(std::string_view name, const FulltextQuery& query) const;
  // The same for a query text (parse_fulltext_query); a text the query
  // syntax refuses, one without terms among them, matches nothing
  // (FulltextIndex::query).
  std::vector<FulltextHit> fulltext_search(std::string_view name, std::string_view text) const;
  // Copies of the definitions in ascending byte order of their names.
  std::vector<IndexDefinition> list_indexes() const;
  std::optional<IndexDefinition> get_index(std::string_view name) const;

  // ---- snapshot payload (graph_snapshot.cpp) --------------------------------

  // Every live record, the index and constraint definitions, the saved HNSW
  // vector indexes and the two counters. Changes nothing; takes the vector
  // registries' read locks one after the other, then the index catalogue's
  // read lock with the constraint catalogue's nested inside it.
  SnapshotPayload snapshot_payload() const;
  // The same without the records (nodes and relationships empty): what a
  // snapshot writer that reads the records in place needs beside them.
  SnapshotPayload snapshot_catalog() const;
  // Replaces the whole graph by the one the payload describes (records,
  // dictionaries, adjacency, id lists, statistics, indexes, constraints,
  // counters). The graph is built aside and put in place only when every
  // step succeeded: a failure leaves this graph, its recorder and its sink
  // exactly as they were. On success the installed recorder moves into the
  // new graph, which has no deleted-record sink; nothing is recorded.
  std::expected<SnapshotMeta, SnapshotError> load_snapshot_payload(SnapshotPayload payload);
  // The same built from a snapshot's parts handed in one batch at a time
  // (store/graph/snapshot_builder.hpp), so that a loader never holds every
  // record beside the graph it builds.
  class SnapshotBuilder;

  // ---- index upkeep (graph_index_upkeep.cpp) --------------------------------
  // Called by the mutators at their fixed steps. Each returns at once while
  // its index kind has nothing active.

  // Whether the property key is active in the equality index of nodes or of
  // relationships.
  bool node_key_indexed(std::string_view key) const;
  bool relationship_key_indexed(std::string_view key) const;
  // Files the id under (scope, key, value) of the equality index for every
  // scope (a node's labels, the empty scope for a node without labels; a
  // relationship's type), or takes it out.
  void equality_insert_with_scopes(StoredIndexEntity entity, std::uint64_t id,
                                   std::span<const Name> scopes, Name key,
                                   const PropertyValue& value);
  void equality_remove_with_scopes(StoredIndexEntity entity, std::uint64_t id,
                                   std::span<const Name> scopes, Name key,
                                   const PropertyValue& value);
  // A node's properties filed under, or taken out of, one scope of the
  // equality index (the empty name: the unlabelled scope), for every
  // activated key.
  void index_node_scope_properties_if_active(std::uint64_t id, Name scope,
                                             const PropertyMap& properties);
  void unindex_node_scope_properties_if_active(std::uint64_t id, Name scope,
                                               const PropertyMap& properties);
  // TEXT, RANGE, POINT, vector and full-text upkeep of one property change
  // under the given scopes (either value may be absent), in that order.
  void update_secondary_property(StoredIndexEntity entity, std::span<const Name> scopes,
                                 std::uint64_t id, Name key, const PropertyValue* previous,
                                 const PropertyValue* value);
  void maintain_node_secondary_indexes(const NodeRecord& record, RecordChange change);
  void maintain_relationship_secondary_indexes(const RelationshipRecord& record,
                                               RecordChange change);
  // The (label or type, key) pairs of every ONLINE RANGE, TEXT, POINT and
  // VECTOR index, read under the index catalogue's read lock.
  void add_indexed_pairs(GraphStats& stats) const;

 private:
  struct CloneTag {};
  InMemoryGraph(CloneTag, const InMemoryGraph& source);

  // The refusal of a write whose event the installed recorder could not
  // keep (MutationRecorder::largest_event), or nothing. Cheap without a
  // recorder or when the recorder keeps every event.
  std::optional<GraphWriteError> unrecordable(const EventParts& parts) const;
  void take_from(InMemoryGraph& other) noexcept;

  // Appends the id to the name's list (made when missing); answers the
  // position it took, or none when the list implies it (its dense prefix).
  static std::optional<std::uint64_t> id_list_push(IdListMap& map, std::string_view name, std::uint64_t id);
  // What a removal from an id list changed in the positions to keep: the
  // id that moved and its new position, if one did, and the positions
  // whose ids fell out of the list's dense prefix (their position is
  // their id's offset from `dense_first`).
  struct IdListRemoval {
    std::optional<std::pair<std::uint64_t, std::uint64_t>> moved;
    IdList::Fallen fallen;
    std::uint64_t dense_first = 0;
  };
  // Takes the id out of the name's list by moving the last id into its
  // place (the entry goes when the list empties). `kept` is the id's kept
  // position, if any; the dense prefix answers for the ids it holds.
  static IdListRemoval id_list_remove(IdListMap& map, std::string_view name, std::uint64_t id,
                                      std::optional<std::uint64_t> kept);
  void remove_rel_type_index(std::uint64_t id, Name rel_type);
  // A node's label names, read off its stored block.
  Labels stored_labels(const Blob& blob) const;
  // The relationship's type name, read off its stored block.
  Name stored_type(const Blob& blob) const;
  // Constraint registration's index steps (graph_constraint.cpp): the
  // index catalogue's objection to the owned index of a uniqueness
  // constraint, registering that index (its failure as ConflictsWithIndex),
  // and dropping it with the constraint.
  std::optional<CreateConstraintError> check_owned_index_room(const ConstraintRequest& request) const;
  std::optional<CreateConstraintError> register_owned_index(const ConstraintDefinition& definition);
  void drop_owned_index(const std::string& name);
  // The frame of every write check: nothing while no constraint exists,
  // else `check` run under the catalogue's read lock and its violation
  // turned into the check's message.
  template <class F>
  std::optional<std::string> run_constraint_check(F&& check) const;
  // A record as the index upkeep sees it: its scopes (a node's labels, a
  // relationship's type), id and properties.
  struct IndexedRecord {
    std::span<const Name> scopes;
    std::uint64_t id = 0;
    const PropertyMap* properties = nullptr;
  };
  // A run of records as the index upkeep sees them, read in place: either
  // IndexedRecords made by the caller, or node records, each seen as its
  // labels, id and properties (a batch of new nodes needs no list of its
  // own, which would be as long as the batch). Record i is made when asked.
  class IndexedRecords {
   public:
    IndexedRecords(std::span<const IndexedRecord> records) noexcept  // NOLINT: a list of them is one
        : indexed_(records.data()), size_(records.size()) {}
    IndexedRecords(const std::vector<IndexedRecord>& records) noexcept  // NOLINT: likewise
        : IndexedRecords(std::span<const IndexedRecord>(records)) {}
    explicit IndexedRecords(std::span<const NodeRecord> nodes) noexcept : nodes_(nodes.data()), size_(nodes.size()) {}

    std::size_t size() const noexcept { return size_; }
    IndexedRecord operator[](std::size_t i) const noexcept {
      if (indexed_ != nullptr) return indexed_[i];
      const NodeRecord& node = nodes_[i];
      return {std::span<const Name>(node.labels.data(), node.labels.size()), node.id, &node.properties};
    }

    class iterator {
     public:
      iterator(const IndexedRecords* records, std::size_t at) noexcept : records_(records), at_(at) {}
      IndexedRecord operator*() const noexcept { return (*records_)[at_]; }
      iterator& operator++() noexcept {
        ++at_;
        return *this;
      }
      bool operator==(const iterator& other) const noexcept { return at_ == other.at_; }

     private:
      const IndexedRecords* records_;
      std::size_t at_;
    };
    iterator begin() const noexcept { return {this, 0}; }
    iterator end() const noexcept { return {this, size_}; }

   private:
    const IndexedRecord* indexed_ = nullptr;
    const NodeRecord* nodes_ = nullptr;
    std::size_t size_ = 0;
  };
  // The RANGE upkeep of records created one after the other: each indexed
  // (scope, key) pair looked up once and its entries filed in record order.
  void insert_created_range_entries(StoredIndexEntity entity, const IndexedRecords& records);
  // The TEXT, RANGE, POINT, vector and full-text upkeep of records created
  // or deleted one after the other, in their order.
  void maintain_record_secondary_indexes(StoredIndexEntity entity, const IndexedRecords& records,
                                         RecordChange change);
  // Files a FULLTEXT index's entry and fills it.
  void activate_fulltext_index(const IndexDefinition& definition);
  // The active full-text count moves by one, saturating at both ends.
  void raise_active_fulltext_count() noexcept;
  bool lower_active_fulltext_count() noexcept;
  // Rewrites one property of the record (Key: its text or its interned
  // Name); false when the record is missing or keeps its bytes.
  template <class Key>
  bool edit_node_property(std::uint64_t id, Key key, const PropertyValue* value,
                          std::optional<PropertyValue>& previous);
  PropertyChangesDone change_properties(StoredIndexEntity entity, std::uint64_t id,
                                        std::span<PropertyChange> changes, bool stop_at_absent_removal);
  // The statistics and index upkeep of one property of a record whose
  // scopes (a node's labels, a relationship's type) are `scopes` going from
  // `previous` to `value` (null: absent), after its record was rewritten.
  void property_upkeep(StoredIndexEntity entity, std::uint64_t id, std::span<const Name> scopes, Name key,
                       const PropertyValue* previous, const PropertyValue* value);
  template <class Key>
  bool edit_rel_property(std::uint64_t id, Key key, const PropertyValue* value,
                         std::optional<PropertyValue>& previous);
  // set_node_property and set_relationship_property once the record is
  // known to exist and the write to be recordable.
  bool set_node_property_named(std::uint64_t id, Name key, PropertyValue value);
  bool set_relationship_property_named(std::uint64_t id, Name key, PropertyValue value);

  ChunkedVec<Slot> node_slots_;
  ChunkedVec<Slot> relationship_slots_;
  NameDict label_names_;
  NameDict relationship_type_names_;
  NameDict property_key_names_;
  ChunkedVec<AdjList> outgoing_;
  ChunkedVec<AdjList> incoming_;
  IdListMap nodes_by_label_;
  IdListMap relationships_by_type_;
  // Where each node stands in its labels' lists and each relationship in
  // its type's list, by id, for the ids outside their list's dense prefix
  // (grown with the slots, holding nothing for the others; 32-bit, see
  // graph_id_lists.hpp).
  SparseVec<ListPositions> node_label_positions_;
  SparseVec<std::uint32_t> relationship_type_positions_;
  // The equality index of nodes, then of relationships. Declared before the
  // index catalogue because a copy reads it first. The index holders are
  // mutable: a few reads (the lazy equality build, the fill of a vector
  // index still populating) change them under their write locks.
  mutable SharedCell<PropertyIndexPair> property_indexes_;
  mutable IndexCatalogCell index_catalog_;
  mutable SharedCell<TrigramRegistry> node_text_indexes_;
  mutable SharedCell<TrigramRegistry> relationship_text_indexes_;
  mutable SharedCell<SortedPropertyIndex> node_range_indexes_;
  mutable SharedCell<SortedPropertyIndex> relationship_range_indexes_;
  mutable SharedCell<PointRegistry> node_point_indexes_;
  mutable SharedCell<PointRegistry> relationship_point_indexes_;
  mutable SharedCell<FulltextRegistry> node_fulltext_indexes_;
  mutable SharedCell<FulltextRegistry> relationship_fulltext_indexes_;
  mutable VectorRegistryCell node_vector_indexes_;
  mutable VectorRegistryCell relationship_vector_indexes_;
  DistinctStats node_distinct_;
  DistinctStats relationship_distinct_;
  SharedCell<ConstraintCatalog> constraint_catalog_;
  std::shared_ptr<MutationRecorder> recorder_;
  std::shared_ptr<DeletedRecordSink> deleted_sink_;

  std::uint64_t next_node_id_ = 0;
  std::uint64_t next_relationship_id_ = 0;
  std::uint64_t node_count_ = 0;
  std::uint64_t relationship_count_ = 0;
  mutable std::atomic<std::uint64_t> active_node_property_indexes_{0};
  mutable std::atomic<std::uint64_t> active_relationship_property_indexes_{0};
  std::atomic<std::uint64_t> active_fulltext_indexes_{0};
  std::atomic<std::uint64_t> constraint_count_{0};
};

// ---- slot walks ---------------------------------------------------------------

// node_blob for ids read mostly in ascending order (scans): the chunk of
// slots of the last id looked up is kept, so the next ids of that chunk
// cost one load instead of a walk down the slot vector. Only for a graph
// that does not change while the cursor is used.
class NodeBlobCursor {
 public:
  explicit NodeBlobCursor(const InMemoryGraph& graph) noexcept : graph_(&graph) {}
  const Blob* get(std::uint64_t id) noexcept {
    if (id - run_.first >= run_.slots.size()) {
      run_ = graph_->node_slot_run(id);
      if (id - run_.first >= run_.slots.size()) return nullptr;
    }
    const InMemoryGraph::Slot& slot = run_.slots[id - run_.first];
    return slot ? &*slot : nullptr;
  }

 private:
  const InMemoryGraph* graph_;
  InMemoryGraph::NodeSlotRun run_;
};

// Walks a slot vector in ascending index, stopping at occupied slots.
class OccupiedSlotIter {
 public:
  using Slot = InMemoryGraph::Slot;
  OccupiedSlotIter() = default;
  explicit OccupiedSlotIter(const ChunkedVec<Slot>& slots) : it_(slots.begin()) { skip(); }
  std::uint64_t id() const noexcept { return id_; }
  const Blob& blob() const noexcept { return **it_; }
  void advance() {
    ++it_;
    ++id_;
    skip();
  }
  bool done() const noexcept { return it_ == std::default_sentinel; }

 private:
  void skip() {
    while (it_ != std::default_sentinel && !*it_) {
      ++it_;
      ++id_;
    }
  }
  ChunkedVec<Slot>::Iter it_;
  std::uint64_t id_ = 0;
};

template <class Ref, class Stored>
class InMemoryGraph::RecordRange {
 public:
  class Iter {
   public:
    using value_type = std::pair<std::uint64_t, Ref>;
    using difference_type = std::ptrdiff_t;
    Iter(const ChunkedVec<Slot>& slots, NamesContext names) : at_(slots), names_(names) {}
    value_type operator*() const { return {at_.id(), Ref(Stored(at_.blob(), names_, at_.id()))}; }
    Iter& operator++() {
      at_.advance();
      return *this;
    }
    void operator++(int) { at_.advance(); }
    bool operator==(std::default_sentinel_t) const noexcept { return at_.done(); }

   private:
    OccupiedSlotIter at_;
    NamesContext names_;
  };
  Iter begin() const { return Iter(*slots_, names_); }
  std::default_sentinel_t end() const noexcept { return {}; }

 private:
  friend class InMemoryGraph;
  RecordRange(const ChunkedVec<Slot>& slots, NamesContext names) : slots_(&slots), names_(names) {}
  const ChunkedVec<Slot>* slots_;
  NamesContext names_;
};

class InMemoryGraph::RelIdRange {
 public:
  class Iter {
   public:
    using value_type = std::uint64_t;
    using difference_type = std::ptrdiff_t;
    explicit Iter(const ChunkedVec<Slot>& slots) : at_(slots) {}
    std::uint64_t operator*() const noexcept { return at_.id(); }
    Iter& operator++() {
      at_.advance();
      return *this;
    }
    void operator++(int) { at_.advance(); }
    bool operator==(std::default_sentinel_t) const noexcept { return at_.done(); }

   private:
    OccupiedSlotIter at_;
  };
  Iter begin() const { return Iter(*slots_); }
  std::default_sentinel_t end() const noexcept { return {}; }

 private:
  friend class InMemoryGraph;
  explicit RelIdRange(const ChunkedVec<Slot>& slots) : slots_(&slots) {}
  const ChunkedVec<Slot>* slots_;
};

inline InMemoryGraph::NodeRange InMemoryGraph::iter_nodes() const {
  return NodeRange(node_slots_, names());
}
inline InMemoryGraph::RelRange InMemoryGraph::iter_rels() const {
  return RelRange(relationship_slots_, names());
}
inline InMemoryGraph::RelIdRange InMemoryGraph::iter_rel_ids() const {
  return RelIdRange(relationship_slots_);
}

static_assert(GraphStorageMut<InMemoryGraph>);

}  // namespace zelk::store
