// What the files of the HNSW backend share and no one else sees: the node
// and chunk layout, the order of candidates, visit marks and per-thread
// scratch.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_arena.h>

#include "store/index/hnsw.hpp"
#include "store/index/vector_score.hpp"
#include "store/types/vector.hpp"
#include "util/sanitizer.hpp"

namespace zelk::store {

// One node of the graph. `neighbors[layer]` names slots, best first as last
// pruned; a node of level L has L + 1 lists. `target` points into `vector`,
// which is shared and never changed, so a copied node may keep it.
//
// The target comes first and a node starts a cache line, so that fetching
// a node's first line ahead of scoring it brings what scoring reads.
struct alignas(64) HnswNode {
  ScoreTarget target;
  std::uint64_t id = 0;
  std::uint32_t level = 0;
  std::uint64_t point = 0;  // the hash its vector is filed under (PointMap)
  // False for a stray: a node no step of a search can score (see
  // HnswBackend::keep_as_stray), kept at level 0 and linked nowhere.
  bool joined = true;
  std::shared_ptr<const ZelkVector> vector;
  std::vector<std::vector<std::uint32_t>> neighbors;
  // incoming[layer]: the slots of the live nodes whose list at that layer
  // names this node (each once, in no particular order).
  std::vector<std::vector<std::uint32_t>> incoming;
};

namespace hnsw_internal {

inline constexpr std::uint32_t kChunkBits = 6;
inline constexpr std::uint32_t kChunkSize = 1u << kChunkBits;
inline constexpr std::uint32_t kChunkMask = kChunkSize - 1;

// A slot no node has (slots stay below 2^32 - 1).
inline constexpr std::uint32_t kNoSlot = std::numeric_limits<std::uint32_t>::max();

// A total order on keys: numbers ascending (-0.0 equals 0.0), NaN after
// every number, NaNs equal.
inline int key_compare(double a, double b) noexcept {
  bool na = std::isnan(a);
  bool nb = std::isnan(b);
  if (na || nb) return na == nb ? 0 : (na ? 1 : -1);
  return a < b ? -1 : (a > b ? 1 : 0);
}

// Candidate order: key ascending, then id ascending.
template <class C>
bool cand_less(const C& a, const C& b) noexcept {
  int c = key_compare(a.key, b.key);
  if (c != 0) return c < 0;
  return a.id < b.id;
}

// Marks per slot, reset in O(1) by raising the epoch.
struct VisitMarks {
  std::vector<std::uint32_t> marks;
  std::uint32_t epoch = 0;

  void begin(std::size_t slots) {
    if (marks.size() < slots) marks.resize(slots, 0);
    if (++epoch == 0) {
      std::fill(marks.begin(), marks.end(), 0);
      epoch = 1;
    }
  }
  // True the first time a slot is seen in this search.
  bool visit(std::uint32_t slot) {
    if (marks[slot] == epoch) return false;
    marks[slot] = epoch;
    return true;
  }
  bool marked(std::uint32_t slot) const { return marks[slot] == epoch; }
};

// This thread's instance of T, made on first use. Each kind of scratch is
// held through one pointer: the module is loaded after the process starts,
// when little room is left for thread-local variables.
template <class T>
T& per_thread() {
  thread_local std::unique_ptr<T> instance;
  if (!instance) instance = std::make_unique<T>();
  return *instance;
}

// Asks the processor to load a vector's coordinates into the cache.
inline void prefetch_coordinates(const ScoreTarget& t) {
  static constexpr std::size_t kWidth[] = {8, 4, 8, 4, 2, 1};
  const char* p = static_cast<const char*>(t.data);
  const std::size_t bytes = t.len * kWidth[static_cast<std::size_t>(t.type.kind())];
  for (std::size_t off = 0; off < bytes; off += 64) __builtin_prefetch(p + off);
}

// check(i) for each i below `count`, side by side on the worker pool when
// there are enough of them: 1 where it answered true. Each check only reads,
// so the answers are the same whatever the number of workers.
template <class Check>
std::vector<std::uint8_t> check_in_pool(std::size_t count, const Check& check) {
  std::vector<std::uint8_t> out(count, 0);
  constexpr std::size_t kPoolFrom = 16;
  if (count < kPoolFrom) {
    for (std::size_t i = 0; i < count; ++i) out[i] = check(i) ? 1 : 0;
    return out;
  }
  tbb::this_task_arena::isolate([&] {
    const util::sanitizer::PoolHandOff hand_off;
    tbb::parallel_for(std::size_t{0}, count,
                      hand_off.task([&](std::size_t i) { out[i] = check(i) ? 1 : 0; }));
  });
  return out;
}

}  // namespace hnsw_internal

// A candidate with the slot that reaches its node.
struct HnswBackend::Cand {
  double key = 0;
  std::uint64_t id = 0;
  std::uint32_t slot = 0;
  // A layer search's result that takes no place of its ef (search_layer).
  bool rider = false;
};

struct HnswNodeChunk {
  std::array<std::shared_ptr<HnswNode>, hnsw_internal::kChunkSize> nodes;
  // The id each slot was last given; for an empty slot it tells whether the
  // slot is a tombstone (the id still maps to it) or free.
  std::array<std::uint64_t, hnsw_internal::kChunkSize> ids{};
};

}  // namespace zelk::store
