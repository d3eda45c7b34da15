/*
 * Keeps vectors in named indexes and answers similarity queries over them, either by scoring every
 * stored vector or through an HNSW graph. Upkeep finds entries by label and property, while
 * queries, fills and restores go by name. Registry copies share entries, entries share backend
 * data, and each write detaches the piece it changes through make_mut just before changing it. The
 * cell at the end adds locking: reads share the lock, and writes take it exclusively and detach
 * the registry first. A deferred index is activated empty, then filled once from collected data.
 */
#include "store/index/vector_index.hpp"

#include <algorithm>
#include <atomic>
#include <utility>

#include "util/held_alone.hpp"
#include "util/sanitizer.hpp"

namespace zelk::store {

using util::make_mut;

// ---------------------------------------------------------------- flat

FlatBackend::FlatBackend()
    : vectors_(std::make_shared<std::map<std::uint64_t, Item>>()),
      cache_(std::make_shared<PackCache>()) {}

// The target is computed from the heap copy, not from the argument, because it points into the
// vector it describes. When make_mut copies a shared map, the copied items share the same vectors,
// so their targets stay valid.
void FlatBackend::insert(std::uint64_t id, const ZelkVector& vector) {
  auto stored = std::make_shared<const ZelkVector>(vector);
  ScoreTarget target = ScoreTarget::of(*stored);
  make_mut(vectors_)[id] = Item{std::move(stored), target};
  // A new cache object is made rather than the old one cleared: copies of this backend may still
  // hold the old one, and it still matches their vectors.
  cache_ = std::make_shared<PackCache>();
}

void FlatBackend::remove(std::uint64_t id) {
  // Returning before make_mut spares a map copy and keeps the packed cache when the id is not
  // stored.
  if (!vectors_->contains(id)) return;
  make_mut(vectors_).erase(id);
  cache_ = std::make_shared<PackCache>();
}

// The pointer is borrowed from the stored item; a caller must not keep it across a write that
// replaces or removes the id.
const ZelkVector* FlatBackend::get(std::uint64_t id) const {
  auto it = vectors_->find(id);
  return it == vectors_->end() ? nullptr : it->second.vector.get();
}

// The cache holds one dimension at a time. After a search with 3 coordinates, one with 4 rebuilds
// the pack and replaces it, and the next with 3 builds again. The returned shared pointer keeps a
// pack alive for a search still using it after such a replacement.
std::shared_ptr<const FlatBackend::Packed> FlatBackend::packed_for(std::size_t dimension) const {
  // The callback constructs an empty pointer over the old one without destroying it, since a
  // thread absent from the child may have been partway through assigning it at the fork.
  util::fork_guard::renew_if_inherited(
      cache_->made_in, cache_->mutex,
      [](void* cache) noexcept { new (&static_cast<PackCache*>(cache)->packed) std::shared_ptr<const Packed>(); },
      cache_.get());
  // Held through the whole build, so searches arriving together wait and then reuse one pack
  // instead of each building their own.
  std::lock_guard lock(cache_->mutex);
  if (cache_->packed && cache_->packed->vectors.dimension() == dimension) return cache_->packed;
  auto packed = std::make_shared<Packed>(Packed{{}, PackedVectors(dimension)});
  for (const auto& [id, item] : *vectors_) {
    // Vectors of another dimension, or that do not hold their dimension's
    // coordinates, never score against the query.
    if (item.target.dimension != dimension || item.target.len != dimension) continue;
    // Ids and vectors grow in step, so position i in one belongs to position i in the other;
    // search relies on this to turn a score back into an id.
    packed->ids.push_back(id);
    packed->vectors.add(item.target);
  }
  cache_->packed = packed;
  return packed;
}

std::vector<VectorHit> FlatBackend::search(VectorSimilarity similarity, const ZelkVector& q,
                                           const EntityIdSet* restriction) const {
  const ScoreQuery sq(similarity, q);
  const std::shared_ptr<const Packed> packed = packed_for(q.dimension);
  std::vector<std::optional<double>> scores(packed->ids.size());
  sq.score_packed(packed->vectors, scores);
  std::vector<VectorHit> hits;
  // Hits can exceed neither the restriction nor the scores: 5 permitted ids against 1000 packed
  // vectors reserve room for 5.
  hits.reserve(restriction != nullptr ? std::min(restriction->size(), scores.size()) : scores.size());
  for (std::size_t i = 0; i < scores.size(); ++i) {
    // An absent score means the vector cannot be compared with the query, so it yields no hit.
    if (!scores[i]) continue;
    // The restriction filters hits after scoring; a small one shortens the result but not the
    // scoring pass.
    if (restriction != nullptr && !restriction->contains(packed->ids[i])) continue;
    hits.push_back({packed->ids[i], *scores[i]});
  }
  return hits;
}

// ---------------------------------------------------------------- registry

VectorIndexEntry& VectorIndexRegistry::mutable_entry(Entries::iterator it) {
  // The reference is to this registry's own entry. Callers first settle that the entry will
  // change, since this step may copy it.
  return make_mut(it->second);
}

void VectorIndexRegistry::activate(std::string name, std::string label, std::string property,
                                   VectorSimilarity similarity, bool hnsw, HnswParams params) {
  auto entry = std::make_shared<VectorIndexEntry>();
  if (hnsw) {
    // The seed must be taken here, while name still holds its text; the last statement moves it
    // into the map.
    entry->backend = HnswBackend(similarity, params, hnsw_seed_for_name(name));
  }
  entry->label = std::move(label);
  entry->property = std::move(property);
  entry->similarity = similarity;
  entry->awaiting_fill = true;
  entries_.insert_or_assign(std::move(name), std::move(entry));
}

bool VectorIndexRegistry::deactivate(std::string_view name) {
  auto it = entries_.find(name);
  if (it == entries_.end()) return false;
  entries_.erase(it);
  return true;
}

const VectorIndexEntry* VectorIndexRegistry::get(std::string_view name) const {
  auto it = entries_.find(name);
  return it == entries_.end() ? nullptr : it->second.get();
}

// Entries are keyed by name, so this walks them until one matches both label and property.
bool VectorIndexRegistry::covers(std::string_view label, std::string_view property) const {
  for (const auto& [name, entry] : entries_) {
    if (entry->label == label && entry->property == property) return true;
  }
  return false;
}

std::vector<std::string> VectorIndexRegistry::names() const {
  std::vector<std::string> out;
  out.reserve(entries_.size());
  for (const auto& [name, entry] : entries_) out.push_back(name);
  return out;
}

void VectorIndexRegistry::insert_for(std::string_view label, std::string_view property,
                                     std::uint64_t id, const ZelkVector& vector) {
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->second->label != label || it->second->property != property) continue;
    VectorIndexEntry& entry = mutable_entry(it);
    std::visit([&](auto& backend) { backend.insert(id, vector); }, entry.backend);
  }
}

void VectorIndexRegistry::remove_for(std::string_view label, std::string_view property,
                                     std::uint64_t id) {
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    const VectorIndexEntry& current = *it->second;
    if (current.label != label || current.property != property) continue;
    // Presence is tested through the shared, const entry, so that an entity the index never held
    // does not cause a copy. The two backends answer the question through different methods, hence
    // the compile-time branch.
    bool present = std::visit(
        [&](const auto& backend) {
          if constexpr (std::is_same_v<std::decay_t<decltype(backend)>, FlatBackend>) {
            return backend.get(id) != nullptr;
          } else {
            return backend.contains(id);
          }
        },
        current.backend);
    if (!present) continue;  // nothing to change, so nothing to copy
    VectorIndexEntry& entry = mutable_entry(it);
    std::visit([&](auto& backend) { backend.remove(id); }, entry.backend);
  }
}

void VectorIndexRegistry::insert_many_for(std::string_view label, std::string_view property,
                                          std::span<const HnswInsertion> items) {
  // Without this return, matching entries would be detached from their copies for no change.
  if (items.empty()) return;
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->second->label != label || it->second->property != property) continue;
    VectorIndexEntry& entry = mutable_entry(it);
    if (auto* hnsw = std::get_if<HnswBackend>(&entry.backend)) {
      hnsw->insert_many(items);
    } else {
      auto& flat = std::get<FlatBackend>(entry.backend);
      for (const HnswInsertion& item : items) flat.insert(item.id, *item.vector);
    }
  }
}

void VectorIndexRegistry::backfill(std::string_view label, std::string_view property,
                                   std::span<const EntityVector> pairs) {
  std::vector<HnswInsertion> items;
  items.reserve(pairs.size());
  // Each item borrows the vector inside pairs, so pairs must stay alive and unmoved until
  // insert_many_for returns.
  for (const EntityVector& p : pairs) items.push_back({p.id, &p.vector});
  insert_many_for(label, property, items);
}

VectorFillOutcome VectorIndexRegistry::fill_once(std::string_view name,
                                                 std::span<const EntityVector> pairs) {
  auto it = entries_.find(name);
  if (it == entries_.end()) return VectorFillOutcome::NoSuchIndex;
  if (!it->second->awaiting_fill) return VectorFillOutcome::AlreadyFilled;
  // Copied because the backfill may detach this very entry while it is still comparing label and
  // property with the others.
  const std::string label = it->second->label;
  const std::string property = it->second->property;
  // Every entry on the same pair receives the vectors, but only the named one is marked filled.
  // With a and b both on one pair, filling a also puts the vectors into b, and b's own later fill
  // stores the same ids again.
  backfill(label, property, pairs);
  // Cleared only after the backfill, so an exception thrown during it leaves the entry still
  // awaiting its fill.
  mutable_entry(entries_.find(name)).awaiting_fill = false;
  return VectorFillOutcome::Filled;
}

std::optional<std::vector<VectorHit>> VectorIndexRegistry::query(
    std::string_view name, const ZelkVector& q, std::uint64_t k,
    const EntityIdSet* restriction) const {
  const VectorIndexEntry* entry = get(name);
  if (entry == nullptr) return std::nullopt;
  if (const auto* flat = std::get_if<FlatBackend>(&entry->backend)) {
    // The flat backend stores no similarity of its own and is handed the entry's; the HNSW backend
    // received its own when it was built.
    return flat->search(entry->similarity, q, restriction);
  }
  return std::get<HnswBackend>(entry->backend).search(q, k, restriction);
}

std::vector<VectorIndexSnapshot> VectorIndexRegistry::to_snapshots(
    StoredIndexEntity entity) const {
  std::vector<VectorIndexSnapshot> out;
  for (const auto& [name, entry] : entries_) {
    const auto* hnsw = std::get_if<HnswBackend>(&entry->backend);
    if (hnsw == nullptr) continue;
    VectorIndexSnapshot s{name, entity, entry->label, entry->property, {hnsw->to_snapshot()}};
    s.data.hnsw.similarity = entry->similarity;
    out.push_back(std::move(s));
  }
  return out;
}

std::expected<bool, HnswSnapshotError> VectorIndexRegistry::restore(
    const VectorIndexSnapshot& snapshot) {
  auto it = entries_.find(snapshot.name);
  // All four conditions are checked before the saved graph is rebuilt, so a snapshot of a dropped
  // or redefined index costs only a lookup.
  if (it == entries_.end() || it->second->label != snapshot.label ||
      it->second->property != snapshot.property || !it->second->is_hnsw()) {
    return false;
  }
  auto backend = HnswBackend::from_snapshot(snapshot.data.hnsw);
  // The rebuild finishes before the entry is detached, which is what leaves the registry untouched
  // on an error.
  if (!backend) return std::unexpected(std::move(backend.error()));
  VectorIndexEntry& entry = mutable_entry(it);
  entry.similarity = snapshot.data.hnsw.similarity;
  // The awaiting_fill flag keeps its value: a restore does not count as the entry's fill.
  entry.backend = std::move(*backend);
  return true;
}

// ---------------------------------------------------------------- cell

VectorRegistryCell::VectorRegistryCell() : registry_(std::make_shared<VectorIndexRegistry>()) {}

// Only the registry pointer is taken over; the new cell starts with its own unlocked mutexes and
// its own fork generations.
VectorRegistryCell::VectorRegistryCell(const VectorRegistryCell& other) {
  other.renew();
  std::shared_lock lock(other.lock_);
  registry_ = other.registry_;
}

// A graph, and with it this cell, often lives on the stack: both locks tell
// the sanitizer of their end, so a cell made later at the same address does
// not inherit their lock order.
VectorRegistryCell::~VectorRegistryCell() {
  util::sanitizer::mutex_destroyed(fill_mutex_);
  util::sanitizer::mutex_destroyed(lock_);
}

// The source's lock is released before this cell's is taken. Holding both would let two threads
// assigning a to b and b to a wait on each other forever.
VectorRegistryCell& VectorRegistryCell::operator=(const VectorRegistryCell& other) {
  if (this == &other) return *this;
  std::shared_ptr<VectorIndexRegistry> shared;
  {
    other.renew();
    std::shared_lock lock(other.lock_);
    shared = other.registry_;
  }
  renew();
  std::unique_lock lock(lock_);
  registry_ = std::move(shared);
  return *this;
}

// The raw pointer stays good for the guard's life, because replacing the registry needs the
// exclusive lock.
VectorRegistryCell::ReadGuard VectorRegistryCell::read() const {
  renew();
  std::shared_lock lock(lock_);
  const VectorIndexRegistry* registry = registry_.get();
  return ReadGuard(std::move(lock), registry);
}

VectorRegistryCell::WriteGuard VectorRegistryCell::write() {
  renew();
  std::unique_lock lock(lock_);
  // Must follow the lock: it may replace registry_, which readers load under the shared lock.
  VectorIndexRegistry& registry = make_mut(registry_);
  return WriteGuard(std::move(lock), &registry);
}

void VectorRegistryCell::renew() const noexcept { util::fork_guard::renew_if_inherited(made_in_, lock_); }

namespace {

// Held shared by every fill while it changes a registry that other graph
// versions' readers share, and exclusively around fork(): a child never
// finds a registry half filled, nor its lock held by a filling thread it
// does not have.
std::shared_mutex& fill_across_fork() {
  // Allocated once and never freed, so the mutex outlives static destruction and remains usable by
  // fork handling until the process ends.
  static std::shared_mutex* const mutex = [] {
    auto* m = new std::shared_mutex();
    util::fork_guard::hold_across_fork(util::fork_guard::Order::VectorFills, "vector fills", *m);
    return m;
  }();
  return *mutex;
}

}  // namespace

VectorFillOutcome VectorRegistryCell::fill_pending(std::string_view name, const Collect& collect) {
  // The fill mutex guards nothing but the order of fills: a child renews it
  // when a filling thread it does not have held it at the fork.
  util::fork_guard::renew_if_inherited(fill_made_in_, fill_mutex_, nullptr, nullptr);
  std::lock_guard fill(fill_mutex_);
  std::string label;
  std::string property;
  {
    // This guard must end with the block: the same thread later asks for the exclusive lock, which
    // would never be granted while it held the shared one. Label and property are copied out
    // because the entry may change or vanish once the lock is gone.
    ReadGuard registry = read();
    const VectorIndexEntry* entry = registry->get(name);
    if (entry == nullptr) return VectorFillOutcome::NoSuchIndex;
    if (!entry->awaiting_fill) return VectorFillOutcome::AlreadyFilled;
    label = entry->label;
    property = entry->property;
  }
  std::vector<EntityVector> pairs = collect(label, property);
  std::shared_lock no_fork(fill_across_fork());
  WriteGuard registry = write();
  // The name is looked up again here, so an index dropped during the collection gives NoSuchIndex
  // and the collected pairs are discarded.
  return registry->fill_once(name, pairs);
}

}  // namespace zelk::store
