// Appends to adjacency lists whose buffers an older graph version still
// shares, as a load statement does while the live version stays readable:
// each round copies every list (sharing its buffer), pushes one entry into
// each copy in a scattered order, then drops the previous round's lists.
// Reported time is per push, the copy and the drop of the old round
// included. Args: lists, entries each list holds before the rounds.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <random>
#include <vector>

#include "store/cow/adjacency.hpp"

namespace zelk::store {
namespace {

void BM_PushIntoSharedLists(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const auto start = static_cast<std::size_t>(state.range(1));
  std::mt19937_64 rng(7);
  std::vector<std::uint32_t> order(n);
  std::iota(order.begin(), order.end(), 0u);
  std::shuffle(order.begin(), order.end(), rng);
  std::uint64_t next_rel = 0;
  std::vector<AdjList> held(n);
  for (std::size_t k = 0; k < start; ++k) {
    for (std::size_t i = 0; i < n; ++i) held[i].push(rng() % n, next_rel++, 0);
  }
  std::size_t pushes = 0;
  for (auto _ : state) {
    std::vector<AdjList> next(held);
    for (const std::uint32_t i : order) next[i].push(rng() % n, next_rel++, 0);
    held = std::move(next);
    pushes += n;
    // Lists that grow long are started again, so every round pushes into
    // lists of about the same lengths.
    if (held[0].count() > start + 16) {
      state.PauseTiming();
      held.assign(n, AdjList());
      for (std::size_t k = 0; k < start; ++k) {
        for (std::size_t i = 0; i < n; ++i) held[i].push(rng() % n, next_rel++, 0);
      }
      state.ResumeTiming();
    }
  }
  state.counters["ns_per_push"] =
      benchmark::Counter(static_cast<double>(pushes), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
// The last: lists long enough that their buffers come from the general
// allocator rather than the block pool (as a load's most connected nodes'
// lists do).
BENCHMARK(BM_PushIntoSharedLists)
    ->Args({200'000, 2})
    ->Args({200'000, 10})
    ->Args({2'000, 300})
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zelk::store
