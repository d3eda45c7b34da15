#include "store/index/hnsw.hpp"
#include "store/index/hnsw_node.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <utility>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/parallel_sort.h>
#include <oneapi/tbb/task_arena.h>

#include "util/fork_guard.hpp"
#include "util/held_alone.hpp"
#include "util/internal_error.hpp"
#include "util/sanitizer.hpp"

namespace zelk::store {

namespace {

using namespace hnsw_internal;
using util::make_mut;

constexpr std::uint64_t kMaxU64 = std::numeric_limits<std::uint64_t>::max();

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) noexcept {
  std::uint64_t r;
  if (__builtin_mul_overflow(a, b, &r)) return kMaxU64;
  return r;
}

bool finite_coordinates(const ZelkVector& v) {
  return std::visit(
      [](const auto& values) {
        for (auto c : values) {
          if constexpr (std::is_floating_point_v<std::decay_t<decltype(c)>>) {
            if (!std::isfinite(c)) return false;
          }
        }
        return true;
      },
      v.values.storage());
}

bool well_formed(const ZelkVector& v) {
  return v.dimension >= 1 && v.dimension <= kMaxVectorDimension &&
         v.values.len() == v.dimension && finite_coordinates(v);
}

HnswSnapshotError snapshot_error(HnswSnapshotError::Kind kind, std::string message) {
  return HnswSnapshotError{kind, std::move(message)};
}

}  // namespace

bool candidate_less(const Candidate& a, const Candidate& b) noexcept { return cand_less(a, b); }

std::string_view hnsw_quantization_name(HnswQuantization q) noexcept {
  return q == HnswQuantization::Int8 ? "Int8" : "None";
}

void rank_vector_hits(std::vector<VectorHit>& hits, std::uint64_t k) {
  auto better = [](const VectorHit& a, const VectorHit& b) {
    // Higher scores first: compare the negated scores ascending.
    int c = key_compare(-a.score, -b.score);
    if (c != 0) return c < 0;
    return a.id < b.id;
  };
  // The order is total, so sorting only the first k gives the same hits.
  if (hits.size() > k) {
    std::partial_sort(hits.begin(), hits.begin() + static_cast<std::ptrdiff_t>(k), hits.end(),
                      better);
    hits.resize(static_cast<std::size_t>(k));
  } else {
    std::sort(hits.begin(), hits.end(), better);
  }
}

std::uint64_t bottom_layer_ef(std::uint64_t k, std::uint64_t ef_search, bool restricted) noexcept {
  std::uint64_t ef = std::max(k, ef_search);
  if (!restricted) return ef;
  return std::max(saturating_mul(8, k), saturating_mul(4, ef));
}

std::uint64_t hnsw_seed_for_name(std::string_view name) noexcept {
  std::uint64_t h = 0xCBF29CE484222325ULL;
  for (char c : name) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001B3ULL;
  }
  return h * 0x9E3779B97F4A7C15ULL + 0xBF58476D1CE4E5B9ULL;
}

// ---------------------------------------------------------------- id map

HnswBackend::IdSlotMap::IdSlotMap() : seed_(next_hash_seed()) {}

std::size_t HnswBackend::IdSlotMap::shard_of(std::uint64_t id) const noexcept {
  return static_cast<std::size_t>(seeded_hash_u64(id, seed_) >> 58);
}

std::optional<std::uint32_t> HnswBackend::IdSlotMap::find(std::uint64_t id) const {
  const auto& shard = shards_[shard_of(id)];
  if (!shard) return std::nullopt;
  auto it = shard->find(id);
  if (it == shard->end()) return std::nullopt;
  return it->second;
}

void HnswBackend::IdSlotMap::set(std::uint64_t id, std::uint32_t slot) {
  auto& shard = shards_[shard_of(id)];
  if (!shard) shard = std::make_shared<Shard>();
  make_mut(shard)[id] = slot;
}

void HnswBackend::IdSlotMap::erase(std::uint64_t id) {
  auto& shard = shards_[shard_of(id)];
  if (!shard || !shard->contains(id)) return;
  make_mut(shard).erase(id);
}

// ---------------------------------------------------------------- points

HnswBackend::PointMap::PointMap() : seed_(next_hash_seed()) {}

std::uint64_t HnswBackend::PointMap::hash(const ScoreTarget& t) const {
  return graph_point_hash(t, seed_);
}

void HnswBackend::PointMap::add(std::uint64_t hash, std::uint32_t slot) {
  auto& shard = shards_[hash >> 58];
  if (!shard) shard = std::make_shared<Shard>();
  make_mut(shard).emplace(hash, slot);
}

void HnswBackend::PointMap::erase(std::uint64_t hash, std::uint32_t slot) {
  auto& shard = shards_[hash >> 58];
  if (!shard) return;
  auto [first, last] = shard->equal_range(hash);
  if (std::none_of(first, last, [&](const auto& e) { return e.second == slot; })) return;
  Shard& own = make_mut(shard);
  for (auto [at, end] = own.equal_range(hash); at != end; ++at) {
    if (at->second == slot) {
      own.erase(at);
      return;
    }
  }
}

void HnswBackend::PointMap::find(std::uint64_t hash, std::vector<std::uint32_t>& out) const {
  const auto& shard = shards_[hash >> 58];
  if (!shard) return;
  for (auto [at, end] = shard->equal_range(hash); at != end; ++at) out.push_back(at->second);
}

// ---------------------------------------------------------------- slots

HnswBackend::HnswBackend(VectorSimilarity similarity, HnswParams params, std::uint64_t rng_seed)
    : similarity_(similarity), params_(params), rng_state_(rng_seed) {
  params_.m = std::max<std::uint64_t>(params_.m, 2);
  level_multiplier_ = 1.0 / std::log(static_cast<double>(params_.m));
}

const HnswNode* HnswBackend::node_at(std::uint32_t slot) const noexcept {
  return chunks_[slot >> kChunkBits]->nodes[slot & kChunkMask].get();
}

std::uint64_t HnswBackend::id_at(std::uint32_t slot) const noexcept {
  return chunks_[slot >> kChunkBits]->ids[slot & kChunkMask];
}

HnswNodeChunk& HnswBackend::mutable_chunk(std::uint32_t slot) {
  return make_mut(chunks_[slot >> kChunkBits]);
}

HnswNode& HnswBackend::mutable_node(std::uint32_t slot) {
  auto& node = mutable_chunk(slot).nodes[slot & kChunkMask];
  check_invariant(node != nullptr, "an HNSW slot being changed holds a node");
  return make_mut(node);
}

std::uint32_t HnswBackend::acquire_slot(std::uint64_t id) {
  if (auto slot = slots_by_id_.find(id)) {
    // The id's tombstone: lists that still name it reach the new node.
    --tombstones_;
    return *slot;
  }
  std::uint32_t slot;
  if (!free_slots_.empty()) {
    slot = free_slots_.back();
    free_slots_.pop_back();
  } else {
    check_invariant(slot_count_ < std::numeric_limits<std::uint32_t>::max(),
                    "an HNSW index has fewer than 2^32 slots");
    slot = slot_count_++;
    if ((slot & kChunkMask) == 0) chunks_.push_back(std::make_shared<HnswNodeChunk>());
  }
  mutable_chunk(slot).ids[slot & kChunkMask] = id;
  slots_by_id_.set(id, slot);
  return slot;
}

bool HnswBackend::contains(std::uint64_t id) const noexcept {
  auto slot = slots_by_id_.find(id);
  return slot && node_at(*slot) != nullptr;
}

std::uint32_t HnswBackend::draw_level() noexcept {
  rng_state_ = rng_state_ * 0x5851F42D4C957F2DULL + 0x14057B7EF767814FULL;
  double u = static_cast<double>((rng_state_ >> 11) + 1) / 9007199254740992.0;  // (0, 1]
  double x = -std::log(u) * level_multiplier_;
  if (!(x > 0)) return 0;
  return static_cast<std::uint32_t>(std::floor(x));
}

std::uint64_t HnswBackend::max_connections(std::uint32_t layer) const noexcept {
  return layer == 0 ? saturating_mul(2, params_.m) : params_.m;
}

// A new node's own list keeps every diverse candidate up to m, and at
// layer 0 up to m + m/3 (a third of the room the layer has above m): a
// node gains links only from nodes inserted after it, so the last ones in
// would otherwise be reached through few. On 100,000 uniform 128-d vectors
// (m 30, ef_construction 200) this raises recall@10 at ef_search 400 from
// 0.89 to 0.93; on clustered data, where fewer candidates are diverse, the
// lists and the cost grow little. Passed-over candidates fill a list up to
// m only.
std::uint64_t HnswBackend::own_links(std::uint32_t layer) const noexcept {
  if (layer != 0) return params_.m;
  return std::min(max_connections(0), params_.m + params_.m / 3);
}

// ---------------------------------------------------------------- search

namespace {

// Per-thread scratch of the layer search; a search never runs inside
// another on the same thread.
struct SearchScratch {
  VisitMarks marks;
  std::vector<const ScoreTarget*> targets;
  std::vector<std::uint32_t> slots;
  std::vector<const HnswNode*> nodes;
  std::vector<std::optional<double>> scores;
};

}  // namespace

void HnswBackend::search_layer(const GraphScoreQuery& q, std::uint32_t entry_slot, std::uint32_t layer,
                               std::uint64_t ef, std::vector<Cand>& out) const {
  out.clear();
  const HnswNode* entry = node_at(entry_slot);
  if (entry == nullptr) return;
  auto entry_score = q.score(entry->target);
  if (!entry_score) return;

  // `frontier` is a min-heap (closest on top), `results` a max-heap (worst
  // on top), both in candidate order.
  //
  // A neighbour whose score ties exactly with the node it was reached from
  // is, as a rule, another copy of that node's vector. Up to ef of them join
  // the results as riders: they take no place of the ef, so a run of equal
  // vectors fills one place and not all of them, and the search goes on to
  // the nodes around the run instead of stopping at it; yet a long run is
  // not walked to its end. `counted` is the number of results that are not
  // riders.
  auto worse_first = [](const Cand& a, const Cand& b) { return cand_less(a, b); };
  auto best_first = [](const Cand& a, const Cand& b) { return cand_less(b, a); };
  const Cand first{-*entry_score, entry->id, entry_slot};
  SearchScratch& s = per_thread<SearchScratch>();
  // Reused by every search on this thread, as the scratch is.
  struct Frontier {
    std::vector<Cand> cands;
  };
  std::vector<Cand>& frontier = per_thread<Frontier>().cands;
  frontier.clear();
  frontier.push_back(first);
  std::vector<Cand>& results = out;
  results.push_back(first);
  std::uint64_t counted = 1;
  std::uint64_t riders = 0;

  s.marks.begin(slot_count_);
  s.marks.visit(entry_slot);

  while (!frontier.empty()) {
    std::pop_heap(frontier.begin(), frontier.end(), best_first);
    const Cand c = frontier.back();
    frontier.pop_back();
    if (counted >= ef && c.key > results.front().key) break;
    const HnswNode* node = node_at(c.slot);
    if (node == nullptr || node->level < layer) continue;

    s.targets.clear();
    s.slots.clear();
    s.nodes.clear();
    // Gather the unvisited neighbours first and fetch their nodes and
    // vectors ahead of scoring, so that the memory loads overlap.
    for (std::uint32_t slot : node->neighbors[layer]) {
      if (!s.marks.visit(slot)) continue;
      const HnswNode* n = node_at(slot);
      if (n == nullptr) continue;
      __builtin_prefetch(n);
      s.slots.push_back(slot);
      s.nodes.push_back(n);
    }
    for (const HnswNode* n : s.nodes) {
      prefetch_coordinates(n->target);
      s.targets.push_back(&n->target);
    }
    s.scores.resize(s.targets.size());
    q.score_many(s.targets, s.scores);

    for (std::size_t i = 0; i < s.targets.size(); ++i) {
      if (!s.scores[i]) continue;
      Cand cn{-*s.scores[i], s.nodes[i]->id, s.slots[i]};
      // c was no worse than the worst result when taken, so a rider never
      // is either.
      cn.rider = cn.key == c.key && riders < ef;
      if (!cn.rider && counted >= ef && !(cn.key < results.front().key)) continue;
      frontier.push_back(cn);
      std::push_heap(frontier.begin(), frontier.end(), best_first);
      results.push_back(cn);
      std::push_heap(results.begin(), results.end(), worse_first);
      if (cn.rider) {
        ++riders;
        continue;
      }
      // The worst results leave, riders among them, until ef are counted.
      for (++counted; counted > ef;) {
        std::pop_heap(results.begin(), results.end(), worse_first);
        if (!results.back().rider) --counted;
        results.pop_back();
      }
    }
  }
  std::sort(results.begin(), results.end(), worse_first);
  if (results.size() > ef) results.resize(static_cast<std::size_t>(ef));
}

std::vector<Candidate> HnswBackend::greedy_search_layer_against(const ZelkVector& q,
                                                                std::uint64_t entry,
                                                                std::uint64_t layer,
                                                                std::uint64_t ef) const {
  auto slot = slots_by_id_.find(entry);
  if (!slot) return {};
  // Levels never exceed kMaxHnswLevel, so clamping the layer changes nothing.
  auto layer32 = static_cast<std::uint32_t>(std::min<std::uint64_t>(layer, kMaxHnswLevel + 1));
  const ScoreTarget target = ScoreTarget::of(q);
  GraphScoreQuery sq;
  sq.reset(similarity_, target);
  std::vector<Cand> found;
  search_layer(sq, *slot, layer32, ef, found);
  rescore(q, found);
  std::vector<Candidate> out;
  out.reserve(found.size());
  for (const Cand& c : found) out.push_back({c.key, c.id});
  return out;
}

std::vector<VectorHit> HnswBackend::search(const ZelkVector& q, std::uint64_t k,
                                           const EntityIdSet* restriction) const {
  if (k == 0 || !entry_point_ || live_ == 0) return {};
  std::optional<ZelkVector> quantized;
  const ZelkVector* query = &q;
  if (params_.quantization == HnswQuantization::Int8) {
    quantized = quantize_to_int8(q);
    if (!quantized) return {};
    query = &*quantized;
  }
  // A query for at least as many vectors as it may return gets them all,
  // exactly.
  const std::size_t permitted = restriction != nullptr ? std::min(restriction->size(), live_) : live_;
  if (k >= permitted) return scan(*query, k, restriction);
  const ScoreTarget target = ScoreTarget::of(*query);
  GraphScoreQuery sq;
  sq.reset(similarity_, target);
  std::uint32_t ep = entry_slot_;
  std::vector<Cand> found;
  for (std::uint32_t layer = max_level_; layer >= 1; --layer) {
    search_layer(sq, ep, layer, 1, found);
    if (!found.empty()) ep = found.front().slot;
  }
  const std::uint64_t ef = bottom_layer_ef(k, params_.ef_search, restriction != nullptr);
  search_layer(sq, ep, 0, ef, found);
  // A search that ran out of nodes before its list was full met every node
  // it could reach; when those are fewer than the index holds, the others
  // lie where no step can score them (vectors of another dimension than the
  // entry point's, say), and the exact answer is taken instead.
  if (found.size() < ef && found.size() < live_) return scan(*query, k, restriction);
  add_exact_matches(target, sq, found);
  rescore(*query, found);
  std::vector<VectorHit> hits;
  for (const Cand& c : found) {
    if (hits.size() >= k) break;
    if (restriction != nullptr && !restriction->contains(c.id)) continue;
    hits.push_back({c.id, -c.key});
  }
  return hits;
}

std::vector<VectorHit> HnswBackend::scan(const ZelkVector& q, std::uint64_t k,
                                         const EntityIdSet* restriction) const {
  std::vector<const ScoreTarget*> targets;
  std::vector<std::uint64_t> ids;
  auto add = [&](const HnswNode* n) {
    targets.push_back(&n->target);
    ids.push_back(n->id);
  };
  if (restriction != nullptr && restriction->size() < live_) {
    for (std::uint64_t id : *restriction) {
      auto slot = slots_by_id_.find(id);
      if (!slot) continue;
      if (const HnswNode* n = node_at(*slot)) add(n);
    }
  } else {
    for (std::uint32_t s = 0; s < slot_count_; ++s) {
      const HnswNode* n = node_at(s);
      if (n != nullptr && (restriction == nullptr || restriction->contains(n->id))) add(n);
    }
  }
  std::vector<std::optional<double>> scores(targets.size());
  ScoreQuery(similarity_, q).score_many(targets, scores);
  std::vector<VectorHit> hits;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (scores[i]) hits.push_back({ids[i], *scores[i]});
  }
  rank_vector_hits(hits, k);
  return hits;
}

void HnswBackend::add_exact_matches(const ScoreTarget& q, const GraphScoreQuery& sq,
                                    std::vector<Cand>& found) const {
  struct Scratch {
    std::vector<std::uint32_t> slots;
  };
  auto& slots = per_thread<Scratch>().slots;
  slots.clear();
  points_.find(points_.hash(q), slots);
  bool sorted = false;
  for (std::uint32_t s : slots) {
    const HnswNode* n = node_at(s);
    if (n == nullptr || !same_graph_point(n->target, q)) continue;
    if (!sorted) {
      std::sort(found.begin(), found.end(), [](const Cand& a, const Cand& b) { return a.slot < b.slot; });
      sorted = true;
    }
    auto at = std::lower_bound(found.begin(), found.end(), s,
                               [](const Cand& c, std::uint32_t slot) { return c.slot < slot; });
    if (at != found.end() && at->slot == s) continue;
    if (const auto score = sq.score(n->target)) found.insert(at, Cand{-*score, n->id, s});
  }
}

// The graph is walked with graph scores (see GraphScoreQuery); what a
// search returns carries the exact scores of VectorSimilarity::score, in
// their order. Candidates that no longer score are left out.
void HnswBackend::rescore(const ZelkVector& q, std::vector<Cand>& found) const {
  const ScoreQuery exact(similarity_, q);
  struct Scratch {
    std::vector<const ScoreTarget*> targets;
    std::vector<std::optional<double>> scores;
  };
  Scratch& t = per_thread<Scratch>();
  auto& targets = t.targets;
  auto& scores = t.scores;
  targets.clear();
  for (const Cand& c : found) targets.push_back(&node_at(c.slot)->target);
  scores.resize(targets.size());
  exact.score_many(targets, scores);
  std::size_t kept = 0;
  for (std::size_t i = 0; i < found.size(); ++i) {
    if (!scores[i]) continue;
    found[kept] = found[i];
    found[kept++].key = -*scores[i];
  }
  found.resize(kept);
  std::sort(found.begin(), found.end(), [](const Cand& a, const Cand& b) { return cand_less(a, b); });
}

// ---------------------------------------------------------------- neighbour lists

// Keeps at most `max` of `cands` (keys: their negated scores against the
// node `self_id` whose list is chosen), best first. Walking the candidates
// best first, one is kept when no kept one scores higher against it than
// the node does, until `max` are kept; passed-over ones fill the list up,
// best first, to `fill_to` when fewer were kept. With min(max, fill_to) or
// fewer candidates all are kept.
//
// Equal vectors. Candidates of equal keys are walked nearest id first. A
// candidate lying where the node lies (it scores as high against the node
// as against itself) ties with every kept one lying there too, and such a
// tie passes it over when that kept one's id is nearer to its own than the
// node's id is: so a node of a run of equal vectors keeps the run's
// nearest ids on either side, and the run links up as a chain instead of
// each of its nodes filling its list with the others and with nothing
// else. Passed-over candidates that lie where a kept one lies fill last: a
// second copy of a point already named leads nowhere new.
void HnswBackend::select_neighbors(std::uint64_t self_id, std::vector<Cand>& cands,
                                   std::uint64_t max, std::uint64_t fill_to) const {
  const auto id_gap = [](std::uint64_t a, std::uint64_t b) { return a > b ? a - b : b - a; };
  if (cands.size() <= std::min(max, fill_to)) {
    std::sort(cands.begin(), cands.end(), [](const Cand& a, const Cand& b) {
      return cand_less(a, b);
    });
    return;
  }
  std::sort(cands.begin(), cands.end(), [&](const Cand& a, const Cand& b) {
    const int c = key_compare(a.key, b.key);
    if (c != 0) return c < 0;
    const std::uint64_t ga = id_gap(a.id, self_id);
    const std::uint64_t gb = id_gap(b.id, self_id);
    return ga != gb ? ga < gb : a.id < b.id;
  });
  struct Scratch {
    GraphScoreQuery query;
    std::vector<const ScoreTarget*> all;      // per candidate
    std::vector<const ScoreTarget*> targets;  // the kept ones
    std::vector<std::optional<double>> scores;
    std::vector<Cand> kept;
    std::vector<Cand> passed;
    std::vector<Cand> copies;  // passed over for a kept one lying where they lie
  };
  Scratch& s = per_thread<Scratch>();
  s.kept.clear();
  s.passed.clear();
  s.copies.clear();
  s.targets.clear();
  // Every candidate's node is looked up once and its vector fetched ahead:
  // the walk below reads each of them, most more than once.
  s.all.resize(cands.size());
  for (std::size_t i = 0; i < cands.size(); ++i) {
    const HnswNode* n = node_at(cands[i].slot);
    __builtin_prefetch(n);
    s.all[i] = &n->target;
  }
  for (const ScoreTarget* t : s.all) prefetch_coordinates(*t);
  for (std::size_t i = 0; i < cands.size(); ++i) {
    if (s.kept.size() >= max) break;
    const Cand& c = cands[i];
    s.query.reset(similarity_, *s.all[i]);
    s.scores.resize(s.targets.size());
    // The candidate's score against itself, taken when first needed.
    std::optional<std::optional<double>> own;
    const auto own_key = [&]() -> std::optional<double> {
      if (!own) own = s.query.score(*s.all[i]);
      if (!*own) return std::nullopt;
      return -**own;
    };
    // Scores against the kept ones, a few at a time, until one is closer
    // to the candidate than the node is.
    constexpr std::size_t kBatch = 8;
    bool diverse = true;
    bool copy = false;
    for (std::size_t k = 0; diverse && k < s.targets.size(); k += kBatch) {
      const std::size_t n = std::min(kBatch, s.targets.size() - k);
      s.query.score_many(std::span(s.targets).subspan(k, n), std::span(s.scores).subspan(k, n));
      for (std::size_t j = k; j < k + n; ++j) {
        if (!s.scores[j]) continue;
        const int cmp = key_compare(-*s.scores[j], c.key);
        if (cmp > 0) continue;
        if (cmp == 0) {
          const auto at_self = own_key();
          if (!at_self || key_compare(*at_self, c.key) != 0) continue;
          if (id_gap(c.id, s.kept[j].id) >= id_gap(c.id, self_id)) continue;
        }
        diverse = false;
        // A copy of the kept one scores exactly as it does against the node.
        if (key_compare(c.key, s.kept[j].key) == 0) {
          const auto at_self = own_key();
          copy = at_self && key_compare(-*s.scores[j], *at_self) <= 0;
        }
        break;
      }
    }
    if (diverse) {
      s.kept.push_back(c);
      s.targets.push_back(s.all[i]);
    } else {
      (copy ? s.copies : s.passed).push_back(c);
    }
  }
  const std::uint64_t fill = std::min(max, fill_to);
  for (const auto* pool : {&s.passed, &s.copies}) {
    for (const Cand& c : *pool) {
      if (s.kept.size() >= fill) break;
      s.kept.push_back(c);
    }
  }
  std::sort(s.kept.begin(), s.kept.end(), [](const Cand& a, const Cand& b) {
    return cand_less(a, b);
  });
  cands.assign(s.kept.begin(), s.kept.end());
}

// Appends the members of `node`'s list at `layer` other than `skip`, each
// keyed by its score against the node; members without a node or a score
// are left out.
void HnswBackend::score_list(const HnswNode& node, std::uint32_t layer, std::uint32_t skip,
                             std::vector<Cand>& out) const {
  struct Scratch {
    GraphScoreQuery query;
    std::vector<const ScoreTarget*> targets;
    std::vector<std::uint32_t> slots;
    std::vector<std::optional<double>> scores;
  };
  Scratch& t = per_thread<Scratch>();
  t.query.reset(similarity_, node.target);
  t.targets.clear();
  t.slots.clear();
  for (std::uint32_t s : node.neighbors[layer]) {
    if (s == skip) continue;
    const HnswNode* sn = node_at(s);
    if (sn == nullptr) continue;
    __builtin_prefetch(sn);
    t.targets.push_back(&sn->target);
    t.slots.push_back(s);
  }
  for (const ScoreTarget* target : t.targets) prefetch_coordinates(*target);
  t.scores.resize(t.targets.size());
  t.query.score_many(t.targets, t.scores);
  for (std::size_t j = 0; j < t.targets.size(); ++j) {
    if (t.scores[j]) out.push_back({-*t.scores[j], id_at(t.slots[j]), t.slots[j]});
  }
}

// Replaces the list of `slot` at `layer` by the chosen candidates, keeping
// the callers' records of the nodes it gains and drops.
void HnswBackend::set_list(std::uint32_t slot, std::uint32_t layer,
                           const std::vector<Cand>& chosen) {
  const auto& old = node_at(slot)->neighbors[layer];
  auto names = [](const auto& list, std::uint32_t target, auto slot_of) {
    return std::any_of(list.begin(), list.end(), [&](const auto& e) { return slot_of(e) == target; });
  };
  auto plain = [](std::uint32_t e) { return e; };
  auto of_cand = [](const Cand& c) { return c.slot; };
  for (std::uint32_t o : old) {
    if (names(chosen, o, of_cand)) continue;
    const HnswNode* other = node_at(o);
    if (other == nullptr || other->level < layer) continue;
    std::erase(mutable_node(o).incoming[layer], slot);
  }
  std::vector<std::uint32_t> gained;
  for (const Cand& c : chosen) {
    if (!names(old, c.slot, plain)) gained.push_back(c.slot);
  }
  auto& list = mutable_node(slot).neighbors[layer];
  list.clear();
  for (const Cand& c : chosen) list.push_back(c.slot);
  for (std::uint32_t o : gained) note_caller(o, layer, slot);
}

// Records that `caller`'s list at `layer` names `slot`.
void HnswBackend::note_caller(std::uint32_t slot, std::uint32_t layer, std::uint32_t caller) {
  const HnswNode* n = node_at(slot);
  if (n == nullptr || n->level < layer) return;
  const auto& callers = n->incoming[layer];
  if (std::find(callers.begin(), callers.end(), caller) != callers.end()) return;
  mutable_node(slot).incoming[layer].push_back(caller);
}

// ---------------------------------------------------------------- insertion

void HnswBackend::insert(std::uint64_t id, const ZelkVector& vector) {
  if (contains(id)) remove(id);
  if (auto slot = place(id, vector)) link_node(*slot);
}

// Gives the entity a slot and an unlinked node of a freshly drawn level
// (its vector quantized first for Int8); none when the vector cannot be
// quantized, and then no level is drawn.
std::optional<std::uint32_t> HnswBackend::place(std::uint64_t id, const ZelkVector& vector) {
  std::shared_ptr<const ZelkVector> stored;
  if (params_.quantization == HnswQuantization::Int8) {
    auto q = quantize_to_int8(vector);
    if (!q) return std::nullopt;
    stored = std::make_shared<const ZelkVector>(std::move(*q));
  } else {
    stored = std::make_shared<const ZelkVector>(vector);
  }
  const std::uint32_t level = draw_level();
  const std::uint32_t slot = acquire_slot(id);
  auto node = std::make_shared<HnswNode>();
  node->id = id;
  node->level = level;
  node->vector = std::move(stored);
  node->target = ScoreTarget::of(*node->vector);
  node->point = points_.hash(node->target);
  node->neighbors.resize(static_cast<std::size_t>(level) + 1);
  node->incoming.resize(static_cast<std::size_t>(level) + 1);
  points_.add(node->point, slot);
  mutable_chunk(slot).nodes[slot & kChunkMask] = std::move(node);
  ++live_;
  return slot;
}

// Links the placed node of `slot` into the graph.
bool HnswBackend::keep_as_stray(std::uint32_t slot) {
  const HnswNode& n = *node_at(slot);
  GraphScoreQuery q;
  q.reset(similarity_, n.target);
  const HnswNode* entry = entry_point_ ? node_at(entry_slot_) : nullptr;
  const bool scorable = entry != nullptr && entry->joined ? q.score(entry->target).has_value()
                                                          : q.score(n.target).has_value();
  if (scorable) return false;
  HnswNode& stray = mutable_node(slot);
  stray.joined = false;
  stray.level = 0;
  stray.neighbors.resize(1);
  stray.incoming.resize(1);
  return true;
}

void HnswBackend::link_node(std::uint32_t slot) {
  const bool stray = keep_as_stray(slot);
  const HnswNode& self = *node_at(slot);
  const std::uint64_t id = self.id;
  const std::uint32_t level = self.level;
  // The first node, or the first linked one after strays only, starts the
  // graph.
  if (!entry_point_ || (!stray && !node_at(entry_slot_)->joined)) {
    entry_point_ = id;
    entry_slot_ = slot;
    max_level_ = level;
    return;
  }
  if (stray) return;

  GraphScoreQuery sq;
  sq.reset(similarity_, self.target);
  const std::uint32_t top = max_level_;
  std::uint32_t ep = entry_slot_;
  std::vector<Cand> results;
  for (std::uint32_t lc = top; lc > level; --lc) {
    search_layer(sq, ep, lc, 1, results);
    if (!results.empty()) ep = results.front().slot;
  }

  std::vector<Cand> chosen;
  std::vector<Cand> pruned;
  std::vector<std::uint32_t> was;
  for (std::uint32_t lc = std::min(top, level) + 1; lc-- > 0;) {
    search_layer(sq, ep, lc, params_.ef_construction, results);
    // A list loaded from a saved graph may name this id from before its
    // removal and so lead the search to the new node itself.
    std::erase_if(results, [&](const Cand& c) { return c.slot == slot; });
    chosen = results;
    select_neighbors(id, chosen, own_links(lc), params_.m);
    set_list(slot, lc, chosen);
    // Each chosen neighbour takes the new node into its list; a list that
    // overflows is selected anew from its old members and the new node,
    // keeping a way to every member it drops.
    const std::uint64_t max_conn = max_connections(lc);
    for (const Cand& n : chosen) {
      const HnswNode* nn = node_at(n.slot);
      if (nn == nullptr || nn->level < lc) continue;
      was.assign(nn->neighbors[lc].begin(), nn->neighbors[lc].end());
      pruned.clear();
      score_list(*nn, lc, slot, pruned);
      // n's key is the new node scored against n; scores are symmetric.
      pruned.push_back({n.key, id, slot});
      select_neighbors(nn->id, pruned, max_conn);
      set_list(n.slot, lc, pruned);
      keep_dropped_reachable(n.slot, lc, was);
      // A loaded list may have named this id before, which set_list does
      // not count as a gain.
      const auto& list = node_at(n.slot)->neighbors[lc];
      if (std::find(list.begin(), list.end(), slot) != list.end()) note_caller(slot, lc, n.slot);
    }
    // The new node is reached: when no chosen neighbour kept it, the
    // nearest one, or a node that one reaches, takes it in.
    if (!chosen.empty() && node_at(slot)->incoming[lc].empty()) {
      attach(slot, chosen.front().slot, lc);
    }
    if (!results.empty()) ep = results.front().slot;
  }

  if (level > top) {
    entry_point_ = id;
    entry_slot_ = slot;
    max_level_ = level;
  }
}

// ---------------------------------------------------------------- batch insertion

namespace {

// Below this many new nodes a batch is inserted one node after the other:
// the pool's start-up would cost more than it saves.
constexpr std::size_t kParallelLinkFrom = 256;
// A parallel batch first makes every node of the graph this copy's own (so
// that no node changes place while workers read it); it does so only when
// the batch brings at least one node per this many the graph holds, so the
// copying stays small beside the linking.
constexpr std::size_t kOwnedNodesPerNew = 64;
// Until the graph holds this many nodes they are linked one by one: a
// small graph gains most from each node seeing the one before.
constexpr std::size_t kSerialPrefix = 1024;
// A round links at most one new node per this many the graph holds: its
// nodes search a graph that lacks the others of the round, so the fewer
// there are the closer the graph comes to a sequential build's (on 100,000
// uniform vectors a tenth cost about 0.015 of recall@10, a hundredth about
// 0.005 and a four-hundredth 0.002; a thousandth, with the round's nodes
// scored as each other's candidates, reaches the sequential build's recall,
// 0.891 against 0.8915 at m 30, and still gives each worker tens of nodes
// per round at that size).
constexpr std::size_t kRoundDivisor = 1000;
// ...but at least this many: rounds of a few nodes leave most workers idle
// while a graph of some thousands grows (20,000 vectors at m 16 build in
// two thirds of the time with eight workers), and the round's nodes, scored
// as each other's candidates, lose nothing measurable for it.
constexpr std::size_t kMinRound = 64;

// Sorts by a total order in the pool. Under ThreadSanitizer the sort runs on
// this thread instead: the library's sort moves elements between its
// threads where no body of ours runs, so the hand-offs cannot be marked
// (util/sanitizer.hpp). The order is total, so either gives one sequence.
template <class It, class Order>
void sort_in_pool(It first, It last, const Order& order) {
  if constexpr (util::sanitizer::kThread) {
    std::sort(first, last, order);
  } else {
    tbb::this_task_arena::isolate([&] { tbb::parallel_sort(first, last, order); });
  }
}

}  // namespace

bool HnswBackend::link_in_parallel(std::size_t batch) const {
  return batch >= kParallelLinkFrom && saturating_mul(batch, kOwnedNodesPerNew) >= live_ &&
         tbb::this_task_arena::max_concurrency() > 1 && !util::fork_guard::forked_child();
}

void HnswBackend::insert_many(std::span<const HnswInsertion> items) {
  if (!link_in_parallel(items.size())) {
    for (const HnswInsertion& item : items) insert(item.id, *item.vector);
    return;
  }
  std::vector<std::uint64_t> ids;
  ids.reserve(items.size());
  for (const HnswInsertion& item : items) ids.push_back(item.id);
  std::sort(ids.begin(), ids.end());
  if (std::adjacent_find(ids.begin(), ids.end()) != ids.end()) {
    // A repeated id: the later vector replaces the earlier, one by one.
    for (const HnswInsertion& item : items) insert(item.id, *item.vector);
    return;
  }
  std::vector<std::uint64_t>().swap(ids);

  // The replaced vectors leave first; then every node is placed, its level
  // drawn in batch order exactly as insert() draws it, before any is linked.
  for (const HnswInsertion& item : items) {
    if (contains(item.id)) remove(item.id);
  }
  std::size_t linked = live_;
  std::vector<std::uint32_t> fresh;
  fresh.reserve(items.size());
  for (const HnswInsertion& item : items) {
    if (auto slot = place(item.id, *item.vector)) fresh.push_back(*slot);
  }

  // Every chunk and node this copy's own, so that no worker ever replaces
  // a shared one: node places stay fixed while workers read them.
  for (auto& chunk : chunks_) make_mut(chunk);
  for (std::uint32_t s = 0; s < slot_count_; ++s) {
    if (node_at(s) != nullptr) mutable_node(s);
  }
  std::vector<std::uint8_t> pending(slot_count_, 0);
  for (std::uint32_t s : fresh) pending[s] = 1;

  std::size_t next = 0;
  std::vector<std::uint32_t> members;
  while (next < fresh.size()) {
    if (linked < kSerialPrefix || !node_at(entry_slot_)->joined) {
      pending[fresh[next]] = 0;
      link_node(fresh[next++]);
      ++linked;
      continue;
    }
    const std::size_t round = std::min(fresh.size() - next, std::max(kMinRound, linked / kRoundDivisor));
    members.clear();
    for (std::size_t i = next; i < next + round; ++i) {
      if (keep_as_stray(fresh[i])) {
        pending[fresh[i]] = 0;
      } else {
        members.push_back(fresh[i]);
      }
    }
    if (!members.empty()) link_round(members, pending);
    for (std::uint32_t s : members) pending[s] = 0;
    next += round;
    linked += round;
  }
}

// Links one round of placed nodes, side by side on the worker pool, into
// the graph as it stood before the round: each new node searches that
// graph (no list changes while the searches run) and chooses its own lists;
// then every node chosen by some new nodes selects its list anew from its
// old members and all of them at once. The outcome depends only on the
// graph and the round, never on the number of workers or their timing.
void HnswBackend::link_round(std::span<const std::uint32_t> slots,
                             const std::vector<std::uint8_t>& pending) {
  const std::uint32_t top = max_level_;
  const std::uint32_t entry = entry_slot_;
  // chosen[i][layer]: the list new node i chose on that layer.
  std::vector<std::vector<std::vector<Cand>>> chosen(slots.size());
  tbb::this_task_arena::isolate([&] {
    const util::sanitizer::PoolHandOff hand_off;
    tbb::parallel_for(std::size_t{0}, slots.size(), hand_off.task([&](std::size_t i) {
      const HnswNode& self = *node_at(slots[i]);
      struct Scratch {
        GraphScoreQuery query;
        std::vector<Cand> results;
        std::vector<const ScoreTarget*> peers;
        std::vector<std::uint32_t> peer_slots;
        std::vector<std::optional<double>> peer_scores;
      };
      Scratch& t = per_thread<Scratch>();
      auto& [query, results, peers, peer_slots, peer_scores] = t;
      query.reset(similarity_, self.target);
      std::uint32_t ep = entry;
      for (std::uint32_t lc = top; lc > self.level; --lc) {
        search_layer(query, ep, lc, 1, results);
        if (!results.empty()) ep = results.front().slot;
      }
      chosen[i].resize(static_cast<std::size_t>(std::min(top, self.level)) + 1);
      for (std::uint32_t lc = std::min(top, self.level) + 1; lc-- > 0;) {
        search_layer(query, ep, lc, params_.ef_construction, results);
        if (!results.empty()) ep = results.front().slot;
        // Nodes not linked yet (reached through a loaded list naming a
        // removed id's slot) are no one's neighbours until linked.
        std::erase_if(results, [&](const Cand& c) { return pending[c.slot] != 0; });
        std::vector<Cand>& mine = chosen[i][lc];
        mine = results;
        // The round's other nodes on this layer are candidates too, each
        // scored exactly: a node's nearest may well have come in with it.
        peers.clear();
        peer_slots.clear();
        for (std::uint32_t other : slots) {
          if (other == slots[i]) continue;
          const HnswNode& on = *node_at(other);
          if (on.level < lc) continue;
          peers.push_back(&on.target);
          peer_slots.push_back(other);
        }
        peer_scores.resize(peers.size());
        query.score_many(peers, peer_scores);
        for (std::size_t j = 0; j < peers.size(); ++j) {
          if (peer_scores[j]) mine.push_back({-*peer_scores[j], id_at(peer_slots[j]), peer_slots[j]});
        }
        select_neighbors(self.id, mine, own_links(lc), params_.m);
      }
    }));
  });

  // The reverse links, grouped by the node and layer that receive them.
  struct Link {
    std::uint32_t target;
    std::uint32_t layer;
    Cand from;  // the new node, keyed by its score against the target
  };
  std::vector<Link> links;
  for (std::size_t i = 0; i < slots.size(); ++i) {
    const std::uint64_t id = id_at(slots[i]);
    for (std::uint32_t lc = 0; lc < chosen[i].size(); ++lc) {
      for (const Cand& c : chosen[i][lc]) {
        if (node_at(c.slot)->level >= lc) links.push_back({c.slot, lc, {c.key, id, slots[i]}});
      }
    }
  }
  // (target, layer, new node) is unique: a new node chooses a node at most
  // once per layer. So the order is total and any sort gives it.
  sort_in_pool(links.begin(), links.end(), [](const Link& a, const Link& b) {
    if (a.target != b.target) return a.target < b.target;
    if (a.layer != b.layer) return a.layer < b.layer;
    return a.from.slot < b.from.slot;
  });
  std::vector<std::size_t> starts;
  for (std::size_t j = 0; j < links.size(); ++j) {
    if (j == 0 || links[j].target != links[j - 1].target || links[j].layer != links[j - 1].layer) {
      starts.push_back(j);
    }
  }
  starts.push_back(links.size());
  const std::size_t groups = starts.size() - 1;
  // The changes to the callers' records each changed list makes, gathered
  // per group (and per new node for the lists no group re-selects), then
  // applied per receiving node.
  std::vector<std::vector<CallerNote>> notes(groups + slots.size());
  // The lists the groups of old nodes held before the round.
  std::vector<std::vector<std::uint32_t>> olds(groups);
  tbb::this_task_arena::isolate([&] {
    // Each loop takes the one before back before it hands its own out.
    const util::sanitizer::PoolHandOff hand_off;
    // The new nodes' own lists first: a new node chosen by others of its
    // round selects among its own choice and them, as an old node does.
    tbb::parallel_for(std::size_t{0}, slots.size(), hand_off.task([&](std::size_t i) {
      HnswNode& node = owned_node(slots[i]);
      for (std::uint32_t lc = 0; lc < chosen[i].size(); ++lc) {
        node.neighbors[lc].clear();
        for (const Cand& c : chosen[i][lc]) node.neighbors[lc].push_back(c.slot);
      }
    }));
    hand_off.taken_back();
    tbb::parallel_for(std::size_t{0}, groups, hand_off.task([&](std::size_t g) {
      const std::uint32_t target = links[starts[g]].target;
      const std::uint32_t lc = links[starts[g]].layer;
      HnswNode& node = owned_node(target);
      struct Scratch {
        std::vector<Cand> pruned;
        std::vector<std::uint32_t> was;
        std::vector<std::uint32_t> now;
      };
      auto& [pruned, was, now] = per_thread<Scratch>();
      pruned.clear();
      score_list(node, lc, kNoSlot, pruned);
      for (std::size_t j = starts[g]; j < starts[g + 1]; ++j) {
        // A loaded list may already name a new node's slot.
        const std::uint32_t from = links[j].from.slot;
        std::erase_if(pruned, [&](const Cand& c) { return c.slot == from; });
        pruned.push_back(links[j].from);
      }
      select_neighbors(node.id, pruned, max_connections(lc));
      std::vector<std::uint32_t>& list = node.neighbors[lc];
      std::vector<CallerNote>& mine = notes[g];
      if (pending[target] != 0) {
        // A new node's members were never recorded: all of them are gains.
        list.clear();
        for (const Cand& c : pruned) {
          list.push_back(c.slot);
          mine.push_back({c.slot, lc, target, true});
        }
        return;
      }
      was.assign(list.begin(), list.end());
      olds[g] = was;
      list.clear();
      for (const Cand& c : pruned) list.push_back(c.slot);
      now.assign(list.begin(), list.end());
      std::sort(was.begin(), was.end());
      std::sort(now.begin(), now.end());
      auto w = was.begin();
      auto n = now.begin();
      while (w != was.end() || n != now.end()) {
        if (n == now.end() || (w != was.end() && *w < *n)) {
          mine.push_back({*w++, lc, target, false});
        } else if (w == was.end() || *n < *w) {
          mine.push_back({*n++, lc, target, true});
        } else {
          ++w;
          ++n;
        }
      }
    }));
    hand_off.taken_back();
    // The lists of new nodes that no group re-selected.
    tbb::parallel_for(std::size_t{0}, slots.size(), hand_off.task([&](std::size_t i) {
      const std::uint32_t s = slots[i];
      const HnswNode& node = *node_at(s);
      std::vector<CallerNote>& mine = notes[groups + i];
      for (std::uint32_t lc = 0; lc < node.neighbors.size(); ++lc) {
        const Link probe{s, lc, {}};
        auto at = std::lower_bound(starts.begin(), starts.end() - 1, probe,
                                   [&](std::size_t j, const Link& p) {
                                     const Link& l = links[j];
                                     return l.target != p.target ? l.target < p.target
                                                                 : l.layer < p.layer;
                                   });
        if (at != starts.end() - 1 && links[*at].target == s && links[*at].layer == lc) continue;
        for (std::uint32_t o : node.neighbors[lc]) mine.push_back({o, lc, s, true});
      }
    }));
  });
  apply_caller_notes(notes);
  // The entry point rises as insert() raises it: to the first node, in
  // batch order, above the top level.
  for (std::uint32_t s : slots) {
    const HnswNode& node = *node_at(s);
    if (node.level > max_level_) {
      entry_point_ = node.id;
      entry_slot_ = s;
      max_level_ = node.level;
    }
  }
  // Every old member a group dropped stays reachable from its node, and
  // every new node is reached and reaches the rest. The checks run side by
  // side, reading the graph only; the few lists that fail are repaired one
  // after the other, in group order, so the graph does not depend on the
  // number of workers either (a repair takes no path away, so a list that
  // passed stays passed).
  const std::vector<std::uint8_t> kept = check_in_pool(groups, [&](std::size_t g) {
    return olds[g].empty() || keeps_dropped(links[starts[g]].target, links[starts[g]].layer, olds[g]);
  });
  for (std::size_t g = 0; g < groups; ++g) {
    if (kept[g] == 0) keep_dropped_reachable(links[starts[g]].target, links[starts[g]].layer, olds[g]);
  }
  join_round(slots, top, entry, pending);
}

// Applies the callers' record changes of a round. For each receiving node
// and layer the losses go first, then the gains in ascending caller order,
// each once; so the records come out the same whatever the number of
// workers and whatever order the changes were gathered in.
void HnswBackend::apply_caller_notes(std::vector<std::vector<CallerNote>>& notes) {
  std::vector<CallerNote> all;
  std::size_t total = 0;
  for (const auto& part : notes) total += part.size();
  all.reserve(total);
  for (auto& part : notes) {
    all.insert(all.end(), part.begin(), part.end());
    std::vector<CallerNote>().swap(part);
  }
  auto order = [](const CallerNote& a, const CallerNote& b) {
    if (a.receiver != b.receiver) return a.receiver < b.receiver;
    if (a.layer != b.layer) return a.layer < b.layer;
    if (a.gain != b.gain) return !a.gain;
    return a.caller < b.caller;
  };
  sort_in_pool(all.begin(), all.end(), order);
  std::vector<std::size_t> runs;
  for (std::size_t j = 0; j < all.size(); ++j) {
    if (j == 0 || all[j].receiver != all[j - 1].receiver) runs.push_back(j);
  }
  runs.push_back(all.size());
  tbb::this_task_arena::isolate([&] {
    const util::sanitizer::PoolHandOff hand_off;
    tbb::parallel_for(std::size_t{0}, runs.size() - 1, hand_off.task([&](std::size_t r) {
      const std::uint32_t receiver = all[runs[r]].receiver;
      const HnswNode* n = node_at(receiver);
      if (n == nullptr) return;
      HnswNode& node = owned_node(receiver);
      for (std::size_t j = runs[r]; j < runs[r + 1]; ++j) {
        const CallerNote& note = all[j];
        if (node.level < note.layer) continue;
        auto& callers = node.incoming[note.layer];
        auto it = std::find(callers.begin(), callers.end(), note.caller);
        if (note.gain) {
          if (it == callers.end()) callers.push_back(note.caller);
        } else if (it != callers.end()) {
          callers.erase(it);
        }
      }
    }));
  });
}

// A node of a graph made this copy's own throughout (see insert_many).
HnswNode& HnswBackend::owned_node(std::uint32_t slot) {
  return *chunks_[slot >> kChunkBits]->nodes[slot & kChunkMask];
}

// ---------------------------------------------------------------- snapshots

std::optional<HnswNodeSnapshot> HnswBackend::node(std::uint64_t id) const {
  auto slot = slots_by_id_.find(id);
  if (!slot) return std::nullopt;
  const HnswNode* n = node_at(*slot);
  if (n == nullptr) return std::nullopt;
  HnswNodeSnapshot out{n->id, n->level, *n->vector, {}};
  out.neighbors.reserve(n->neighbors.size());
  for (const auto& list : n->neighbors) {
    auto& ids = out.neighbors.emplace_back();
    ids.reserve(list.size());
    for (std::uint32_t s : list) ids.push_back(id_at(s));
  }
  return out;
}

HnswSnapshot HnswBackend::to_snapshot() const {
  HnswSnapshot out;
  out.similarity = similarity_;
  out.params = params_;
  out.entry_point = entry_point_;
  out.max_level = max_level_;
  out.rng_state = rng_state_;
  std::vector<std::pair<std::uint64_t, std::uint32_t>> live;
  live.reserve(live_);
  for (std::uint32_t s = 0; s < slot_count_; ++s) {
    if (const HnswNode* n = node_at(s)) live.emplace_back(n->id, s);
  }
  std::sort(live.begin(), live.end());
  out.nodes.reserve(live.size());
  for (auto [id, s] : live) out.nodes.push_back(*node(id));
  return out;
}

std::expected<HnswBackend, HnswSnapshotError> HnswBackend::from_snapshot(
    const HnswSnapshot& snapshot) {
  using Kind = HnswSnapshotError::Kind;
  HnswBackend b(snapshot.similarity, snapshot.params, snapshot.rng_state);

  for (const HnswNodeSnapshot& n : snapshot.nodes) {
    const std::string node = "vector index node " + std::to_string(n.id);
    if (n.level > kMaxHnswLevel) {
      return std::unexpected(snapshot_error(
          Kind::LevelTooHigh, node + " has level " + std::to_string(n.level) +
                                  ", above the highest level an index can draw (" +
                                  std::to_string(kMaxHnswLevel) + ")"));
    }
    if (n.neighbors.size() != n.level + 1) {
      return std::unexpected(snapshot_error(
          Kind::ListCount, node + " of level " + std::to_string(n.level) + " has " +
                               std::to_string(n.neighbors.size()) + " neighbour lists instead of " +
                               std::to_string(n.level + 1)));
    }
    for (std::uint32_t j = 0; j < n.neighbors.size(); ++j) {
      if (n.neighbors[j].size() > b.max_connections(j)) {
        return std::unexpected(snapshot_error(
            Kind::ListTooLong, node + " has " + std::to_string(n.neighbors[j].size()) +
                                   " neighbours on layer " + std::to_string(j) +
                                   ", more than the " + std::to_string(b.max_connections(j)) +
                                   " allowed"));
      }
    }
    if (!well_formed(n.vector)) {
      return std::unexpected(snapshot_error(Kind::MalformedVector,
                                            node + " holds a malformed vector"));
    }
  }

  // The later of two nodes with one id wins.
  std::unordered_map<std::uint64_t, std::size_t> winner;
  winner.reserve(snapshot.nodes.size());
  for (std::size_t i = 0; i < snapshot.nodes.size(); ++i) winner[snapshot.nodes[i].id] = i;

  if (!snapshot.entry_point) {
    if (!winner.empty()) {
      return std::unexpected(snapshot_error(
          Kind::NoEntryPoint,
          "vector index has " + std::to_string(winner.size()) + " nodes but no entry point"));
    }
    if (snapshot.max_level != 0) {
      return std::unexpected(snapshot_error(
          Kind::MaxLevelMismatch, "vector index without an entry point has max level " +
                                      std::to_string(snapshot.max_level)));
    }
  } else {
    auto it = winner.find(*snapshot.entry_point);
    if (it == winner.end()) {
      return std::unexpected(snapshot_error(
          Kind::EntryPointMissing,
          "vector index entry point " + std::to_string(*snapshot.entry_point) + " names no node"));
    }
    std::uint64_t entry_level = snapshot.nodes[it->second].level;
    if (snapshot.max_level != entry_level) {
      return std::unexpected(snapshot_error(
          Kind::MaxLevelMismatch,
          "vector index max level " + std::to_string(snapshot.max_level) +
              " differs from the level " + std::to_string(entry_level) + " of its entry point " +
              std::to_string(*snapshot.entry_point)));
    }
    for (const auto& [id, index] : winner) {
      if (snapshot.nodes[index].level > snapshot.max_level) {
        return std::unexpected(snapshot_error(
            Kind::NodeAboveMaxLevel,
            "vector index node " + std::to_string(id) + " has level " +
                std::to_string(snapshot.nodes[index].level) + ", above the max level " +
                std::to_string(snapshot.max_level)));
      }
    }
  }

  // Every id a node or a list names needs a slot.
  std::size_t named = 0;
  for (const HnswNodeSnapshot& n : snapshot.nodes) {
    for (const auto& list : n.neighbors) named += list.size();
  }
  if (winner.size() + named >= std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected(snapshot_error(
        Kind::TooManySlots, "vector index names more entities than an index can hold"));
  }

  for (std::size_t i = 0; i < snapshot.nodes.size(); ++i) {
    const HnswNodeSnapshot& n = snapshot.nodes[i];
    if (winner[n.id] != i) continue;
    std::uint32_t slot = b.acquire_slot(n.id);
    auto node = std::make_shared<HnswNode>();
    node->id = n.id;
    node->level = static_cast<std::uint32_t>(n.level);
    node->vector = std::make_shared<const ZelkVector>(n.vector);
    node->target = ScoreTarget::of(*node->vector);
    node->point = b.points_.hash(node->target);
    node->neighbors.resize(n.neighbors.size());
    node->incoming.resize(n.neighbors.size());
    b.points_.add(node->point, slot);
    b.mutable_chunk(slot).nodes[slot & kChunkMask] = std::move(node);
    ++b.live_;
  }
  for (std::size_t i = 0; i < snapshot.nodes.size(); ++i) {
    const HnswNodeSnapshot& n = snapshot.nodes[i];
    if (winner[n.id] != i) continue;
    std::uint32_t slot = *b.slots_by_id_.find(n.id);
    for (std::size_t j = 0; j < n.neighbors.size(); ++j) {
      std::vector<std::uint32_t> list;
      list.reserve(n.neighbors[j].size());
      for (std::uint64_t other : n.neighbors[j]) {
        auto s = b.slots_by_id_.find(other);
        if (!s) {
          // A link to a removed entity: it gets a tombstone slot.
          s = b.acquire_slot(other);
          ++b.tombstones_;
        }
        list.push_back(*s);
      }
      b.mutable_node(slot).neighbors[j] = std::move(list);
    }
  }
  // The callers' records, from the lists as loaded.
  for (std::uint32_t s = 0; s < b.slot_count_; ++s) {
    const HnswNode* n = b.node_at(s);
    if (n == nullptr) continue;
    for (std::uint32_t j = 0; j < n->neighbors.size(); ++j) {
      for (std::uint32_t o : n->neighbors[j]) {
        b.note_caller(o, j, s);
      }
    }
  }
  b.entry_point_ = snapshot.entry_point;
  if (snapshot.entry_point) {
    b.entry_slot_ = *b.slots_by_id_.find(*snapshot.entry_point);
    b.max_level_ = static_cast<std::uint32_t>(snapshot.max_level);
  }
  // Which loaded nodes the graph can score: those it cannot are strays.
  if (b.entry_point_) {
    const HnswNode& entry = *b.node_at(b.entry_slot_);
    GraphScoreQuery q;
    q.reset(b.similarity_, entry.target);
    const bool entry_joined = q.score(entry.target).has_value();
    for (std::uint32_t s = 0; s < b.slot_count_; ++s) {
      const HnswNode* n = b.node_at(s);
      if (n == nullptr) continue;
      const bool joined = s == b.entry_slot_ ? entry_joined
                          : entry_joined  ? q.score(n->target).has_value()
                                          : false;
      if (!joined) b.mutable_node(s).joined = false;
    }
  }
  b.restore_reachability();
  return b;
}

}  // namespace zelk::store
