// The range index's upkeep of one load statement: insert_all of 100,000
// (id, value) entries into the (Person, id) scope, the ids new and the
// values Int keys. The scope starts empty or holding 900,000 keys (the tenth
// statement of a million-row load), held either only by the index or also
// by a copy (an older graph version a reader keeps), which the batch must
// leave unchanged.
//   BM_RangeInsertAll/held/shared/order
//     held    keys in the scope before the batch (0 or 900,000)
//     shared  1: a copy of the index is held across the batch
//     order   0: keys ascending above every key held (a load by id)
//             1: the batch's keys shuffled (still above every key held)
//             2: the batch's keys interleaved with the keys held (odd keys
//                into a scope of even ones)
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <span>
#include <utility>
#include <vector>

#include "store/index/sorted_property_index.hpp"

namespace zelk::store {
namespace {

constexpr std::uint64_t kBatch = 100'000;

using Entries = std::vector<std::pair<std::uint64_t, const PropertyValue*>>;

// Fills the scope with `held` keys by statements of kBatch, as a load does.
void prefill(SortedPropertyIndex& index, std::uint64_t held, std::uint64_t step, std::vector<PropertyValue>& values) {
  values.clear();
  values.reserve(held);
  for (std::uint64_t i = 0; i < held; ++i) values.emplace_back(static_cast<std::int64_t>(i * step));
  Entries batch;
  for (std::uint64_t lo = 0; lo < held; lo += kBatch) {
    batch.clear();
    for (std::uint64_t i = lo; i < std::min(held, lo + kBatch); ++i) batch.emplace_back(i, &values[i]);
    index.insert_all("Person", "id", batch);
  }
}

void BM_RangeInsertAll(benchmark::State& state) {
  const auto held = static_cast<std::uint64_t>(state.range(0));
  const bool shared = state.range(1) != 0;
  const auto order = state.range(2);
  // Interleaved batches go between the even keys held; the others above.
  const std::uint64_t step = order == 2 ? 2 : 1;
  std::vector<PropertyValue> held_values;
  SortedPropertyIndex base;
  base.activate_scope("Person", "id");
  prefill(base, held, step, held_values);

  std::vector<PropertyValue> values;
  values.reserve(kBatch);
  for (std::uint64_t i = 0; i < kBatch; ++i) {
    const std::uint64_t key = order == 2 ? i * 2 * (held / kBatch == 0 ? 1 : held / kBatch) + 1 : held + i;
    values.emplace_back(static_cast<std::int64_t>(key));
  }
  Entries batch;
  for (std::uint64_t i = 0; i < kBatch; ++i) batch.emplace_back(held + i, &values[i]);
  if (order == 1) {
    std::mt19937_64 rng(7);
    std::vector<const PropertyValue*> shuffled;
    for (const auto& e : batch) shuffled.push_back(e.second);
    std::shuffle(shuffled.begin(), shuffled.end(), rng);
    for (std::size_t i = 0; i < batch.size(); ++i) batch[i].second = shuffled[i];
  }

  for (auto _ : state) {
    state.PauseTiming();
    SortedPropertyIndex index = base;  // shares the scope's pieces with base
    SortedPropertyIndex own;
    if (!shared) {
      // An index holding its pieces alone: filled afresh.
      own.activate_scope("Person", "id");
      prefill(own, held, step, held_values);
      std::swap(index, own);
    }
    state.ResumeTiming();
    index.insert_all("Person", "id", batch);
    state.PauseTiming();
    benchmark::DoNotOptimize(index.scope("Person", "id")->entries.len());
    {
      SortedPropertyIndex gone = std::move(index);
      SortedPropertyIndex gone_too = std::move(own);
    }
    state.ResumeTiming();
  }
  state.counters["keys_per_second"] =
      benchmark::Counter(static_cast<double>(kBatch), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_RangeInsertAll)
    ->ArgNames({"held", "shared", "order"})
    ->Args({0, 0, 0})
    ->Args({900'000, 0, 0})
    ->Args({900'000, 1, 0})
    ->Args({0, 0, 1})
    ->Args({900'000, 1, 1})
    ->Args({900'000, 1, 2})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

}  // namespace
}  // namespace zelk::store
