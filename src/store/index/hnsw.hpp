// The approximate nearest-neighbour graph of an HNSW vector index: insertion
// with deterministic level draws, removal, the greedy layer search, the
// k-nearest query, and the serialisable form that snapshots carry.
//
// Neighbour lists are chosen with the diversity heuristic: a candidate joins
// a node's list only when it is closer to that node than to every neighbour
// already kept, and the nearest of the passed-over candidates fill the list
// up when it would stay short. This holds for a new node's own lists, for
// the lists of its neighbours when the new node overfills them, and for the
// lists a removal repairs: every node that named the removed one re-selects
// its list from its remaining neighbours and the removed node's neighbours.
// A new node keeps up to m diverse neighbours on the upper layers and up to
// m + m/3 on layer 0, filled up to m (see own_links). Runs of equal vectors
// link up as chains (see select_neighbors).
//
// Every layer stays one strongly connected piece after any sequence of
// insertions, batches, replacements and removals, at every m: a list drops
// a member only when the member stays reachable from it by another way, a
// new node is named by a node of the graph, and a removal routes every path
// that went through the removed node round it (hnsw_reach.cpp); a graph
// saved split apart by an earlier build is joined when it is loaded. So a
// search that starts anywhere can reach every node. A query for at least
// as many vectors as the index may return gets all of them, exactly; so
// does one whose graph search runs out of nodes before it has met them all
// (vectors of another dimension than the entry point's); and a query for a
// vector the index holds finds every node holding it (`points_`).
//
// The graph is walked and its lists chosen with graph scores
// (GraphScoreQuery: the similarity's formulas over a sum taken in a fixed
// lane order, the same bits on every machine); what a search returns is
// scored again exactly, with VectorSimilarity::score, and ranked by that.
//
// Layout: nodes live in numbered slots; neighbour lists name slots, so a
// search reaches a neighbour without a map lookup. Each node also records,
// per layer, which nodes name it (`incoming`), so that a removal finds every
// list to repair without a walk over the graph. A removed id keeps its slot
// (a tombstone) for as long as some list may still name it: lists loaded
// from a saved graph can name ids removed before the save, and such a list
// reaches the node again when that id is inserted anew. Tombstones no list
// names are recycled once they outnumber the live nodes.
//
// Copies are cheap: slots are grouped in shared chunks of shared nodes and
// the id-to-slot map in shared shards; a writer copies only the chunk, node
// and shard it changes when another copy still holds them (copy-on-write),
// so a graph version taken earlier keeps its index unchanged. A backend is
// changed only through exclusive access; any number of threads may search
// one concurrently.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "store/index/vector_score.hpp"
#include "store/random_hash.hpp"
#include "store/types/vector.hpp"

namespace zelk::store {

enum class HnswQuantization : std::uint8_t { None = 0, Int8 = 1 };

// "None", "Int8".
std::string_view hnsw_quantization_name(HnswQuantization q) noexcept;

struct HnswParams {
  std::uint64_t m = 16;                 // neighbours kept per node and layer (2m on layer 0)
  std::uint64_t ef_construction = 200;  // candidate list size while inserting
  std::uint64_t ef_search = 100;        // candidate list size while querying
  HnswQuantization quantization = HnswQuantization::None;

  friend bool operator==(const HnswParams&, const HnswParams&) = default;
};

// A search candidate: the negated score (smaller is closer) and the entity.
// Ordered by key ascending, then id ascending. A NaN key sorts after every
// number (NaN keys equal among themselves), which keeps the order total.
struct Candidate {
  double key = 0;
  std::uint64_t id = 0;

  friend bool operator==(const Candidate&, const Candidate&) = default;
};
bool candidate_less(const Candidate& a, const Candidate& b) noexcept;

// One hit of a vector query: the entity and its similarity score.
struct VectorHit {
  std::uint64_t id = 0;
  double score = 0;

  friend bool operator==(const VectorHit&, const VectorHit&) = default;
};

// The entity ids a query may return.
using EntityIdSet = std::set<std::uint64_t>;

// Orders hits by score descending, equal scores (and NaN, which ranks last)
// by id ascending, and keeps the first k: the ranking every presenter of
// vector hits applies.
void rank_vector_hits(std::vector<VectorHit>& hits, std::uint64_t k);

// The bottom-layer list size of a query: max(k, ef_search), or with a
// restriction max(8k, 4 max(k, ef_search)), products saturating.
std::uint64_t bottom_layer_ef(std::uint64_t k, std::uint64_t ef_search, bool restricted) noexcept;

// The level generator's seed for an index name: FNV-1a of the name's bytes,
// times 0x9E3779B97F4A7C15, plus 0xBF58476D1CE4E5B9 (modulo 2^64).
std::uint64_t hnsw_seed_for_name(std::string_view name) noexcept;

// Serialisable form. Levels are 64-bit here so that a loader can hand over
// whatever a file says and from_snapshot can refuse it.
struct HnswNodeSnapshot {
  std::uint64_t id = 0;
  std::uint64_t level = 0;
  ZelkVector vector;
  std::vector<std::vector<std::uint64_t>> neighbors;  // layer 0 first, ids

  friend bool operator==(const HnswNodeSnapshot&, const HnswNodeSnapshot&) = default;
};

struct HnswSnapshot {
  VectorSimilarity similarity = VectorSimilarity::Cosine;
  HnswParams params;
  std::optional<std::uint64_t> entry_point;
  std::uint64_t max_level = 0;
  std::uint64_t rng_state = 0;
  std::vector<HnswNodeSnapshot> nodes;  // ascending id

  friend bool operator==(const HnswSnapshot&, const HnswSnapshot&) = default;
};

// Why a snapshot's HNSW state was refused. The message names the offending
// node and value.
struct HnswSnapshotError {
  enum class Kind : std::uint8_t {
    LevelTooHigh,        // a node level no level draw can produce
    ListCount,           // a node without exactly level + 1 neighbour lists
    ListTooLong,         // a list longer than the layer's connection limit
    MalformedVector,     // dimension outside 1..4096, wrong count, or a non-finite float
    EntryPointMissing,   // the entry point names no node
    NoEntryPoint,        // nodes but no entry point
    MaxLevelMismatch,    // max level differs from the entry point's level
    NodeAboveMaxLevel,   // a node above the max level
    TooManySlots,        // more distinct ids than the index can address
  };
  Kind kind = Kind::LevelTooHigh;
  std::string message;

  friend bool operator==(const HnswSnapshotError&, const HnswSnapshotError&) = default;
};

// One entity of a batch insertion: its id and the vector it now holds.
struct HnswInsertion {
  std::uint64_t id = 0;
  const ZelkVector* vector = nullptr;
};

// No level draw exceeds 53 (u is at least 2^-53 and the multiplier at most
// 1/ln 2); a stored level above this bound is corrupt.
inline constexpr std::uint64_t kMaxHnswLevel = 64;

struct HnswNode;
struct HnswNodeChunk;

class HnswBackend {
 public:
  // An empty graph. `m` is raised to at least 2; the level multiplier is
  // 1 / ln(m); `rng_seed` starts the level generator.
  HnswBackend(VectorSimilarity similarity, HnswParams params, std::uint64_t rng_seed);

  // Rebuilds a backend from its serialised form. The state is checked
  // first: levels within kMaxHnswLevel, exactly level + 1 lists per node,
  // lists within the connection limits, well-formed vectors, an entry point
  // that names a node of the max level and no node above it. Neighbour ids
  // that name no node are kept: removal leaves such links on purpose and
  // searches step over them. A repeated id: the later node wins.
  static std::expected<HnswBackend, HnswSnapshotError> from_snapshot(const HnswSnapshot& snapshot);
  HnswSnapshot to_snapshot() const;

  // Inserts or replaces the entity's vector (quantized first for Int8; a
  // vector that cannot be quantized leaves the entity out).
  void insert(std::uint64_t id, const ZelkVector& vector);
  // Inserts or replaces every entity of the batch. The levels are drawn
  // from the level generator in batch order before any node is linked, so
  // every node gets the level, and the generator ends in the state, that
  // insert() of each in turn gives. A batch of distinct ids that is large
  // beside the graph it joins is linked in rounds, each round's nodes side
  // by side on the worker pool (see link_round); the graph it gives depends
  // on the graph and the batch alone, never on the number of workers.
  // Otherwise each is inserted in turn.
  void insert_many(std::span<const HnswInsertion> items);
  // Takes the entity out; no effect when it has no node.
  void remove(std::uint64_t id);

  // The layer search: at most ef candidates, best first, each node once.
  // Empty when the entry has no node or cannot be scored against q.
  std::vector<Candidate> greedy_search_layer_against(const ZelkVector& q, std::uint64_t entry,
                                                     std::uint64_t layer, std::uint64_t ef) const;

  // The k nearest entities to q as (id, score), best first, equal scores by
  // ascending id; with a restriction only the permitted ids of a widened
  // search. Exact (every permitted vector scored) when k is at least the
  // number of vectors the query may return, and when the graph search runs
  // out of nodes before it has met every node; every node holding q's
  // vector is among the candidates.
  std::vector<VectorHit> search(const ZelkVector& q, std::uint64_t k,
                                const EntityIdSet* restriction) const;

  VectorSimilarity similarity() const noexcept { return similarity_; }
  const HnswParams& params() const noexcept { return params_; }
  double level_multiplier() const noexcept { return level_multiplier_; }
  std::uint64_t rng_state() const noexcept { return rng_state_; }
  std::optional<std::uint64_t> entry_point() const noexcept { return entry_point_; }
  std::uint32_t max_level() const noexcept { return max_level_; }
  // Live nodes.
  std::size_t size() const noexcept { return live_; }
  bool contains(std::uint64_t id) const noexcept;
  // One node in serialisable form (neighbour lists as ids), or none.
  std::optional<HnswNodeSnapshot> node(std::uint64_t id) const;

  // Slots held by removed ids that lists still name (for tests and
  // diagnostics).
  std::size_t tombstones() const noexcept { return tombstones_; }

 private:
  struct Cand;
  struct RepairScratch;
  class IdSlotMap {
   public:
    IdSlotMap();
    std::optional<std::uint32_t> find(std::uint64_t id) const;
    void set(std::uint64_t id, std::uint32_t slot);
    void erase(std::uint64_t id);

   private:
    static constexpr std::size_t kShards = 64;
    using Shard = std::unordered_map<std::uint64_t, std::uint32_t, SeededU64Hasher>;
    std::size_t shard_of(std::uint64_t id) const noexcept;
    std::uint64_t seed_;
    std::array<std::shared_ptr<Shard>, kShards> shards_;
  };

  // The slots of the nodes at each point (see same_graph_point), under the
  // point's hash: a query for a vector the index holds finds every node
  // holding it, whatever way the graph search takes.
  class PointMap {
   public:
    PointMap();
    std::uint64_t hash(const ScoreTarget& t) const;
    void add(std::uint64_t hash, std::uint32_t slot);
    void erase(std::uint64_t hash, std::uint32_t slot);
    // Appends the slots filed under `hash`.
    void find(std::uint64_t hash, std::vector<std::uint32_t>& out) const;

   private:
    static constexpr std::size_t kShards = 64;
    using Shard = std::unordered_multimap<std::uint64_t, std::uint32_t>;
    std::uint64_t seed_;
    std::array<std::shared_ptr<Shard>, kShards> shards_;
  };

  const HnswNode* node_at(std::uint32_t slot) const noexcept;
  std::uint64_t id_at(std::uint32_t slot) const noexcept;
  HnswNodeChunk& mutable_chunk(std::uint32_t slot);
  HnswNode& mutable_node(std::uint32_t slot);
  std::uint32_t acquire_slot(std::uint64_t id);
  std::uint32_t draw_level() noexcept;
  std::uint64_t max_connections(std::uint32_t layer) const noexcept;
  std::uint64_t own_links(std::uint32_t layer) const noexcept;
  void search_layer(const GraphScoreQuery& q, std::uint32_t entry_slot, std::uint32_t layer,
                    std::uint64_t ef, std::vector<Cand>& out) const;
  void rescore(const ZelkVector& q, std::vector<Cand>& found) const;
  // Adds to `found` every node at the query's point it does not hold.
  void add_exact_matches(const ScoreTarget& q, const GraphScoreQuery& sq,
                         std::vector<Cand>& found) const;
  std::optional<std::uint32_t> place(std::uint64_t id, const ZelkVector& vector);
  // A node that cannot be scored against the graph (against the entry
  // point, or against itself while the graph links no node: a cosine vector
  // of zero norm, a vector of another dimension than the entry point's) is
  // one no step of a search reaches: it is kept as a stray, at level 0 and
  // linked nowhere, and it never takes the entry point from a linked node,
  // which would leave every later node unlinked. Queries find strays that
  // they can score by the exact answer (see search). True when the placed
  // node of `slot` is made one.
  bool keep_as_stray(std::uint32_t slot);
  void link_node(std::uint32_t slot);
  bool link_in_parallel(std::size_t batch) const;
  void link_round(std::span<const std::uint32_t> slots, const std::vector<std::uint8_t>& pending);
  HnswNode& owned_node(std::uint32_t slot);
  // One change to a callers' record: `caller`'s list at `layer` gained (or
  // lost) `receiver`.
  struct CallerNote {
    std::uint32_t receiver;
    std::uint32_t layer;
    std::uint32_t caller;
    bool gain;
  };
  void apply_caller_notes(std::vector<std::vector<CallerNote>>& notes);
  void select_neighbors(std::uint64_t self_id, std::vector<Cand>& cands, std::uint64_t max,
                        std::uint64_t fill_to = ~std::uint64_t{0}) const;
  void score_list(const HnswNode& node, std::uint32_t layer, std::uint32_t skip,
                  std::vector<Cand>& out) const;
  void set_list(std::uint32_t slot, std::uint32_t layer, const std::vector<Cand>& chosen);
  void note_caller(std::uint32_t slot, std::uint32_t layer, std::uint32_t caller);
  void relink_after_removal(std::uint32_t slot, std::uint32_t layer, std::uint32_t removed_slot,
                            const std::vector<std::uint32_t>& removed_list);
  void reclaim_tombstones();

  // Reachability upkeep (hnsw_reach.cpp). Whether `target` is reachable
  // from `from` on `layer`, asked of a breadth-first walk that reads at
  // most `budget` lists (false when it finds nothing within them).
  bool reaches(std::uint32_t from, std::uint32_t layer, std::uint32_t target,
               std::size_t budget) const;
  // reaches() for several targets in one walk: found[i] for targets[i].
  void reach_many(std::uint32_t from, std::uint32_t layer, std::span<const std::uint32_t> targets,
                  std::size_t budget, std::vector<std::uint8_t>& found) const;
  // Whether a bounded walk from `from` along the lists (or, backwards,
  // along the callers' records) meets a node for which `inside` is 0.
  bool finds_outside(std::uint32_t from, std::uint32_t layer, bool backwards,
                     const std::vector<std::uint8_t>& inside) const;
  // `from` and the nodes a breadth-first walk from it meets, in that order,
  // at most `limit` of them.
  std::vector<std::uint32_t> walk_order(std::uint32_t from, std::uint32_t layer,
                                        std::size_t limit) const;
  // The members of `old` that `slot`'s list at `layer` no longer names and
  // that no member of the list names either: the dropped members a walk
  // must look for.
  void lost_members(std::uint32_t slot, std::uint32_t layer, std::span<const std::uint32_t> old,
                    std::vector<std::uint32_t>& out) const;
  // Whether `slot` still reaches, within a bounded walk, every member of
  // `old` its list at `layer` dropped (reads only).
  bool keeps_dropped(std::uint32_t slot, std::uint32_t layer,
                     std::span<const std::uint32_t> old) const;
  // `slot`'s list at `layer` was selected anew from `old`: every old member
  // it dropped stays reachable from it, or is taken in by the list's member
  // nearest to it, or lodged.
  void keep_dropped_reachable(std::uint32_t slot, std::uint32_t layer,
                              std::span<const std::uint32_t> old);
  // Makes `target` reachable from `source`: unless it is, lodge().
  bool attach(std::uint32_t target, std::uint32_t source, std::uint32_t layer);
  // The first node in walk order from `source` that can take `target` into
  // its list does (take_in): a nearby one, else any the source reaches.
  // False only when none of them can score `target`.
  bool lodge(std::uint32_t target, std::uint32_t source, std::uint32_t layer);
  // `host` takes `target` into its list at `layer`: into a free place, or
  // in place of its worst member that it still reaches (within `budget`).
  bool take_in(std::uint32_t host, std::uint32_t target, std::uint32_t layer, std::size_t budget);
  // After a round of a batch: every node of the round is reached from the
  // graph as it stood and reaches it, on each of its layers.
  void join_round(std::span<const std::uint32_t> slots, std::uint32_t top,
                  std::uint32_t old_entry, const std::vector<std::uint8_t>& pending);
  // The nearest node to `slot`'s vector, other than `slot`, that a layer
  // search from `start` finds and `usable` admits (a 1 for its slot).
  std::optional<std::uint32_t> nearest_from(std::uint32_t slot, std::uint32_t layer,
                                            std::uint32_t start,
                                            const std::vector<std::uint8_t>& usable) const;
  // `slot` names `to` at `layer`, in place of its worst member when its
  // list is full: for a node that reaches every node through `to`.
  void link_out(std::uint32_t slot, std::uint32_t layer, std::uint32_t to);
  // Makes a loaded graph one strongly connected piece on every layer,
  // linking in what the entry point does not reach or what does not reach
  // it; a graph this build saved is one already and stays as it is.
  void restore_reachability();

  // The exact answer: every permitted node scored against q.
  std::vector<VectorHit> scan(const ZelkVector& q, std::uint64_t k,
                              const EntityIdSet* restriction) const;

  VectorSimilarity similarity_;
  HnswParams params_;
  double level_multiplier_;
  std::uint64_t rng_state_;
  std::optional<std::uint64_t> entry_point_;
  std::uint32_t entry_slot_ = 0;
  std::uint32_t max_level_ = 0;

  std::vector<std::shared_ptr<HnswNodeChunk>> chunks_;
  std::uint32_t slot_count_ = 0;
  std::vector<std::uint32_t> free_slots_;
  IdSlotMap slots_by_id_;
  PointMap points_;
  std::size_t live_ = 0;
  std::size_t tombstones_ = 0;
};

}  // namespace zelk::store
