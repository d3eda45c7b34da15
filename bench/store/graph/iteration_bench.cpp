// Walking an IdSet, a CowIdMap and an adjacency list against a plain
// std::vector<uint64_t> walk of the same length, in the same run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "store/cow/adjacency.hpp"
#include "store/cow/id_map.hpp"
#include "store/cow/id_set.hpp"

namespace zelk::store {
namespace {

// Shared by each walk as its entry count, so the items-per-second figures compare directly.
// BM_Walk_SmallAdjLists also divides it by 8, so a value that is not a multiple of 8 would leave
// its lists uneven.
constexpr std::uint64_t kCount = 1'000'000;

void BM_Walk_Vector(benchmark::State& state) {
  std::vector<std::uint64_t> v(kCount);
  // Multiples of three, 0 up to 2,999,997, leave gaps between ids; the sets and the map hold the
  // same values, so their sums match this one.
  for (std::uint64_t i = 0; i < kCount; ++i) v[i] = i * 3;
  for (auto _ : state) {
    std::uint64_t sum = 0;
    for (std::uint64_t x : v) sum += x;
    // Without this use of the sum the compiler could drop the whole loop as dead code.
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kCount));
}

// Both sets are function-local statics, so the first call builds both whichever order is asked
// for. Callers fetch the reference before their timing loop, which keeps the build out of the
// measurement.
const IdSet& big_set(bool random_order) {
  auto build = [](bool shuffled) {
    std::vector<std::uint64_t> ids(kCount);
    for (std::uint64_t i = 0; i < kCount; ++i) ids[i] = i * 3;
    if (shuffled) std::shuffle(ids.begin(), ids.end(), std::mt19937_64(1));
    // The constructor already takes ids[0] and the loop offers it again; the walk length equals
    // kCount only because a set keeps one copy.
    IdSet s(ids[0]);
    for (std::uint64_t id : ids) s.insert(id);
    return s;
  };
  static const IdSet appended = build(false);
  static const IdSet scattered = build(true);
  return random_order ? scattered : appended;
}

// Arg 0: ids inserted ascending (chunks of 512); 1: in random order.
void BM_Walk_IdSetIter(benchmark::State& state) {
  const IdSet& s = big_set(state.range(0) != 0);
  for (auto _ : state) {
    std::uint64_t sum = 0;
    for (std::uint64_t id : s) sum += id;
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kCount));
}
void BM_Walk_IdSetIterDesc(benchmark::State& state) {
  const IdSet& s = big_set(state.range(0) != 0);
  for (auto _ : state) {
    std::uint64_t sum = 0;
    for (IdSetIter it = s.iter_desc(); it != std::default_sentinel; ++it) sum += *it;
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kCount));
}
void BM_Walk_IdSetChunks(benchmark::State& state) {
  const IdSet& s = big_set(state.range(0) != 0);
  for (auto _ : state) {
    std::uint64_t sum = 0;
    // The callback gets a span at a time, so the inner loop runs over contiguous ids like the
    // vector walk, without an iterator step per id.
    s.for_each_chunk([&](std::span<const std::uint64_t> ids) {
      for (std::uint64_t id : ids) sum += id;
    });
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kCount));
}

void BM_Walk_CowIdMap(benchmark::State& state) {
  CowIdMap<NoValue> m;
  for (std::uint64_t i = 0; i < kCount; ++i) m.insert(i * 3, NoValue{});
  for (auto _ : state) {
    std::uint64_t sum = 0;
    for (const auto& e : m) sum += e.id;
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kCount));
}

// One adjacency list of 1M entries; neighbour and relationship ids below
// 2^24 (3-byte fields), one-byte type ids.
const AdjList& big_list() {
  static const AdjList l = [] {
    std::mt19937_64 rng(3);
    AdjList out;
    // Relationship ids run from 1,048,576 to 2,048,575, too large for two bytes yet below 2^24;
    // type ids fall in 0 to 7.
    for (std::uint64_t i = 0; i < kCount; ++i) out.push(rng() % (1u << 24), (1u << 20) + i, rng() % 8);
    return out;
  }();
  return l;
}

void BM_Walk_AdjList(benchmark::State& state) {
  const AdjList& l = big_list();
  for (auto _ : state) {
    std::uint64_t sum = 0;
    for (const AdjEntry& e : l) sum += e.neighbour + e.relationship;
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kCount));
}
void BM_Walk_AdjListFiltered(benchmark::State& state) {
  const AdjList& l = big_list();
  // Two of the eight type ids pass, so about a quarter of the entries reach the sum. The item
  // count still covers every entry visited, not just the matches.
  TypeFilter f = TypeFilter::of_ids(std::vector<std::uint32_t>{1, 5});
  for (auto _ : state) {
    std::uint64_t sum = 0;
    for (const AdjEntry& e : l) {
      if (f.matches(e.type_id)) sum += e.neighbour;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kCount));
}

// Many small lists (degree 8, 4-byte entries, inline), as in a sparse graph.
void BM_Walk_SmallAdjLists(benchmark::State& state) {
  std::vector<AdjList> lists(kCount / 8);
  // Entries are dealt round-robin over 125,000 lists, eight to each. As 125,000 is a multiple of
  // both 200 and 250, list 7 receives (7, 7, 1) eight times, and each push must add an entry for
  // the total to stay kCount.
  for (std::uint64_t i = 0; i < kCount; ++i) lists[i % lists.size()].push(i % 200, i % 250, 1);
  for (auto _ : state) {
    std::uint64_t sum = 0;
    for (const AdjList& l : lists) {
      for (const AdjEntry& e : l) sum += e.neighbour;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kCount));
}

BENCHMARK(BM_Walk_Vector)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Walk_IdSetIter)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Walk_IdSetIterDesc)->Arg(0)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Walk_IdSetChunks)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Walk_CowIdMap)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Walk_AdjList)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Walk_AdjListFiltered)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Walk_SmallAdjLists)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace zelk::store
