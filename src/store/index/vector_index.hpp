// The VECTOR indexes of one entity kind: a registry of named entries, each
// over one (label or relationship type, property) with a flat or an HNSW
// backend; their upkeep per entity, their queries and their snapshot form.
// VectorRegistryCell is the lock and shared pointer under which a graph
// holds a registry, with the fill-once entry of indexes created deferred.
//
// Copy-on-write throughout: a registry copy shares every entry, an entry copy
// shares its backend's pieces, and a writer copies only what it changes, so
// an older graph version keeps answering with its old vectors.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "store/index/hnsw.hpp"
#include "store/index/stored_index_entity.hpp"
#include "store/index/vector_score.hpp"
#include "store/types/vector.hpp"
#include "util/fork_guard.hpp"

namespace zelk::store {

// The flat backend: every vector as stored on its entity, in ascending id
// order, searched exhaustively.
class FlatBackend {
 public:
  FlatBackend();

  void insert(std::uint64_t id, const ZelkVector& vector);
  void remove(std::uint64_t id);
  // Every permitted entity whose vector scores against q, in ascending id
  // order: neither ranked nor cut (the presenter ranks).
  std::vector<VectorHit> search(VectorSimilarity similarity, const ZelkVector& q,
                                const EntityIdSet* restriction) const;

  std::size_t size() const noexcept { return vectors_->size(); }
  const ZelkVector* get(std::uint64_t id) const;

 private:
  struct Item {
    std::shared_ptr<const ZelkVector> vector;
    ScoreTarget target;  // points into *vector
  };
  // The vectors of one dimension in ascending id order, packed for scoring.
  struct Packed {
    std::vector<std::uint64_t> ids;
    PackedVectors vectors;
  };
  // Built by the first search after a write, for the query's dimension,
  // and shared by every copy of the backend until its next write, which
  // starts a fresh cache (copies taken earlier keep theirs).
  struct PackCache {
    std::mutex mutex;
    std::shared_ptr<const Packed> packed;
    // The fork generation the mutex was made in (see
    // util::fork_guard::renew_if_inherited).
    std::atomic<std::uint64_t> made_in{util::fork_guard::generation()};
  };
  std::shared_ptr<const Packed> packed_for(std::size_t dimension) const;

  std::shared_ptr<std::map<std::uint64_t, Item>> vectors_;
  std::shared_ptr<PackCache> cache_;
};

using VectorBackend = std::variant<FlatBackend, HnswBackend>;

struct VectorIndexEntry {
  VectorBackend backend;
  std::string label;     // node label or relationship type
  std::string property;  // property key holding the vectors
  VectorSimilarity similarity = VectorSimilarity::Cosine;
  // Set when the entry is activated, cleared by its one fill from existing
  // data (VectorIndexRegistry::fill_once).
  bool awaiting_fill = true;

  bool is_hnsw() const noexcept { return std::holds_alternative<HnswBackend>(backend); }
};

// One (entity id, vector) pair of a backfill, in ascending id order.
struct EntityVector {
  std::uint64_t id = 0;
  ZelkVector vector;
};

struct VectorBackendSnapshot {
  HnswSnapshot hnsw;  // the one variant, "Hnsw": flat indexes are not saved

  friend bool operator==(const VectorBackendSnapshot&, const VectorBackendSnapshot&) = default;
};

struct VectorIndexSnapshot {
  std::string name;
  StoredIndexEntity entity = StoredIndexEntity::Node;
  std::string label;
  std::string property;
  VectorBackendSnapshot data;

  friend bool operator==(const VectorIndexSnapshot&, const VectorIndexSnapshot&) = default;
};

// The outcome of a fill-once request.
enum class VectorFillOutcome : std::uint8_t {
  Filled,         // this call filled the entry
  AlreadyFilled,  // the entry was filled before (by activation or another search)
  NoSuchIndex,    // no entry has that name
};

class VectorIndexRegistry {
 public:
  // Creates the entry `name`, replacing (and dropping) an entry of the same
  // name. With `hnsw` an HNSW backend with `params` (m raised to 2) and the
  // level generator seeded from the name, otherwise a flat backend. The new
  // entry holds no vectors and awaits its fill.
  void activate(std::string name, std::string label, std::string property,
                VectorSimilarity similarity, bool hnsw, HnswParams params);
  // Removes the entry; false when there is none.
  bool deactivate(std::string_view name);

  const VectorIndexEntry* get(std::string_view name) const;
  // True when some entry indexes that label and property: the read-side
  // test the write upkeep makes before it takes the exclusive lock.
  bool covers(std::string_view label, std::string_view property) const;
  std::size_t size() const noexcept { return entries_.size(); }
  std::vector<std::string> names() const;

  // Stores (or replaces) the entity's vector in every entry of that label
  // and property, in name order.
  void insert_for(std::string_view label, std::string_view property, std::uint64_t id,
                  const ZelkVector& vector);
  // Takes the entity out of every entry of that label and property.
  void remove_for(std::string_view label, std::string_view property, std::uint64_t id);
  // insert_for of every item, in order, each entry of that label and
  // property taking them as one batch (an HNSW entry through
  // HnswBackend::insert_many, linked on the worker pool when large).
  void insert_many_for(std::string_view label, std::string_view property,
                       std::span<const HnswInsertion> items);
  // insert_many_for of the pairs: what filling an index from existing data
  // does (entries on the same label and property receive the vectors as
  // well).
  void backfill(std::string_view label, std::string_view property,
                std::span<const EntityVector> pairs);
  // Fills the entry `name` from `pairs` (collected for its label and
  // property) when it still awaits its fill, and marks it filled. Run under
  // the registry's exclusive lock, this makes the fill happen once however
  // many callers race to it.
  VectorFillOutcome fill_once(std::string_view name, std::span<const EntityVector> pairs);

  // Absent when no entry has that name. Flat: every permitted, scorable
  // entity in ascending id order (k unused). HNSW: at most k hits, best
  // first, equal scores by ascending id.
  std::optional<std::vector<VectorHit>> query(std::string_view name, const ZelkVector& q,
                                              std::uint64_t k,
                                              const EntityIdSet* restriction) const;

  // One snapshot per HNSW entry in name order; flat entries are skipped.
  std::vector<VectorIndexSnapshot> to_snapshots(StoredIndexEntity entity) const;
  // Loads a saved HNSW graph into the existing entry of the snapshot's name
  // when its label and property match and its backend is HNSW: the entry
  // takes the snapshot's similarity and the rebuilt backend. False when no
  // such entry exists (the snapshot is ignored); an error, with the registry
  // unchanged, when the saved state is refused.
  std::expected<bool, HnswSnapshotError> restore(const VectorIndexSnapshot& snapshot);

 private:
  using Entries = std::map<std::string, std::shared_ptr<VectorIndexEntry>, std::less<>>;
  static VectorIndexEntry& mutable_entry(Entries::iterator it);
  Entries entries_;
};

// A graph's hold on one registry: a reader-writer lock around a shared
// pointer. Copying a cell shares the registry (taken under the source's read
// lock); the first write through either copy copies the registry's top map
// and then only what it changes.
class VectorRegistryCell {
 public:
  VectorRegistryCell();
  VectorRegistryCell(const VectorRegistryCell& other);
  VectorRegistryCell& operator=(const VectorRegistryCell& other);
  ~VectorRegistryCell();

  class ReadGuard {
   public:
    const VectorIndexRegistry& operator*() const noexcept { return *registry_; }
    const VectorIndexRegistry* operator->() const noexcept { return registry_; }

   private:
    friend class VectorRegistryCell;
    ReadGuard(std::shared_lock<std::shared_mutex> lock, const VectorIndexRegistry* registry)
        : lock_(std::move(lock)), registry_(registry) {}
    std::shared_lock<std::shared_mutex> lock_;
    const VectorIndexRegistry* registry_;
  };

  class WriteGuard {
   public:
    VectorIndexRegistry& operator*() const noexcept { return *registry_; }
    VectorIndexRegistry* operator->() const noexcept { return registry_; }

   private:
    friend class VectorRegistryCell;
    WriteGuard(std::unique_lock<std::shared_mutex> lock, VectorIndexRegistry* registry)
        : lock_(std::move(lock)), registry_(registry) {}
    std::unique_lock<std::shared_mutex> lock_;
    VectorIndexRegistry* registry_;
  };

  ReadGuard read() const;
  // The exclusive side, with the registry made this cell's own first.
  WriteGuard write();

  // Collects the (id, vector) pairs of an index's label and property from
  // the graph; runs with no registry lock held.
  using Collect =
      std::function<std::vector<EntityVector>(std::string_view label, std::string_view property)>;

  // Fills the entry `name` from existing data once. Callers are serialised
  // on a fill mutex of their own: the first checks that the entry still
  // awaits its fill, collects with no registry lock held, then fills under
  // the exclusive lock; later callers find it filled and collect nothing.
  // Lock order: the fill mutex, then the process-wide fork guard of fills
  // (shared), then the registry lock. Nothing takes the fill mutex or the
  // guard while it holds a registry lock (callers hold none; the collect
  // function takes no vector registry lock), and a fork takes the guard
  // with neither of the others held, so the three never wait on one another
  // in a cycle.
  VectorFillOutcome fill_pending(std::string_view name, const Collect& collect);

 private:
  // In a forked child, makes the registry lock anew on first use when a
  // thread the child does not have held it at the fork (a reader; a fill
  // never, see fill_pending).
  void renew() const noexcept;

  mutable std::shared_mutex lock_;
  std::mutex fill_mutex_;
  // The fork generations the lock and the fill mutex were made in.
  mutable std::atomic<std::uint64_t> made_in_{util::fork_guard::generation()};
  std::atomic<std::uint64_t> fill_made_in_{util::fork_guard::generation()};
  std::shared_ptr<VectorIndexRegistry> registry_;
};

}  // namespace zelk::store
