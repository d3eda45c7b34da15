// Index upkeep of a bulk node load: n new nodes filed in batches of 100,000
// into the equality index (insert_nodes) and the range index (insert_all),
// against the same entries filed one at a time (insert_with_scopes,
// update). Keys are the nodes' ids, ascending, as a load by id gives them.
//   BM_EqualityBatch/n, BM_EqualityOneByOne/n   time, and live heap bytes per
//                                               key once filed
//   BM_EqualityHeldBatches/n                    ten batches, each into a copy
//                                               while the one before is held
//   BM_RangeBatch/n, BM_RangeOneByOne/n         time
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "store/index/property_index.hpp"
#include "store/index/sorted_property_index.hpp"
#include "store/intern.hpp"

namespace zelk::store {
namespace {

constexpr std::uint64_t kBatch = 100'000;

std::size_t live_heap_bytes() {
  const struct mallinfo2 info = ::mallinfo2();
  return info.uordblks + info.hblkhd;
}

// CPU time of every thread of the process (the filing runs on the pool).
double process_cpu_ms() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

std::vector<PropertyValue> id_values(std::uint64_t n) {
  std::vector<PropertyValue> out;
  out.reserve(n);
  for (std::uint64_t i = 0; i < n; ++i) out.emplace_back(static_cast<std::int64_t>(i));
  return out;
}

void equality(benchmark::State& state, bool batched) {
  const auto n = static_cast<std::uint64_t>(state.range(0));
  const Name label = intern("Person");
  const Name key = intern("id");
  const std::vector<PropertyValue> values = id_values(n);
  double per_key = 0;
  double later_ms = 0;
  double later_cpu_ms = 0;
  for (auto _ : state) {
    later_ms = 0;
    later_cpu_ms = 0;
    const std::size_t before = live_heap_bytes();
    {
      PropertyIndexState index;
      index.activate(key);
      const std::span<const Name> labels(&label, 1);
      std::vector<PropertyIndexState::NodeValue> batch;
      for (std::uint64_t lo = 0; lo < n; lo += kBatch) {
        const std::uint64_t hi = std::min(n, lo + kBatch);
        if (batched) {
          batch.clear();
          for (std::uint64_t i = lo; i < hi; ++i) batch.push_back({i, labels, key, &values[i]});
        }
        const auto start = std::chrono::steady_clock::now();
        const double cpu_start = process_cpu_ms();
        if (batched) {
          index.insert_nodes(batch);
        } else {
          for (std::uint64_t i = lo; i < hi; ++i) index.insert_with_scopes(i, labels, key, values[i]);
        }
        if (lo != 0) {
          later_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
          later_cpu_ms += process_cpu_ms() - cpu_start;
        }
      }
      std::vector<PropertyIndexState::NodeValue>().swap(batch);
      per_key = static_cast<double>(live_heap_bytes() - before) / static_cast<double>(n);
      state.PauseTiming();
    }
    state.ResumeTiming();
  }
  state.counters["bytes_per_key"] = per_key;
  if (n > kBatch) {
    // Batches after the first file into a map held alone, leaves grown in place.
    state.counters["later_batches_ms"] = later_ms;
    state.counters["later_batches_cpu_ms"] = later_cpu_ms;
  }
  state.counters["keys_per_second"] =
      benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_EqualityBatch(benchmark::State& state) { equality(state, true); }
void BM_EqualityOneByOne(benchmark::State& state) { equality(state, false); }
BENCHMARK(BM_EqualityBatch)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_EqualityOneByOne)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->Iterations(3);

// A load of ten batches of 100,000 ascending ids in which every batch
// writes a copy of the index while the version before it stays held (as a
// committed version is while the next statement runs): each batch pays for
// the leaves it copies from the held version. Counters: the last batch's
// time, CPU time (all threads) and what it copied (leaves, entries held by
// them), and the CPU time of all ten batches.
void BM_EqualityHeldBatches(benchmark::State& state) {
  const auto n = static_cast<std::uint64_t>(state.range(0));
  const Name label = intern("Person");
  const Name key = intern("id");
  const std::vector<PropertyValue> values = id_values(n);
  const std::span<const Name> labels(&label, 1);
  double last_ms = 0;
  double last_cpu_ms = 0;
  double cpu_ms = 0;
  double leaves = 0;
  double entries = 0;
  for (auto _ : state) {
    std::vector<PropertyIndexState> versions;
    versions.reserve(n / kBatch + 2);
    versions.emplace_back();
    versions.back().activate(key);
    std::vector<PropertyIndexState::NodeValue> batch;
    for (std::uint64_t lo = 0; lo < n; lo += kBatch) {
      const std::uint64_t hi = std::min(n, lo + kBatch);
      batch.clear();
      for (std::uint64_t i = lo; i < hi; ++i) batch.push_back({i, labels, key, &values[i]});
      versions.push_back(versions.back());
      const auto start = std::chrono::steady_clock::now();
      const double cpu_start = process_cpu_ms();
      versions.back().insert_nodes(batch);
      last_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
      last_cpu_ms = process_cpu_ms() - cpu_start;
      cpu_ms += last_cpu_ms;
    }
    state.PauseTiming();
    const PropertyIndexState& prev = versions[versions.size() - 2];
    const ValueIdMap* before = prev.scoped_value_map("Person", "id");
    const ValueIdMap* after = versions.back().scoped_value_map("Person", "id");
    if (before != nullptr && after != nullptr) {
      const ValueIdMap::Unshared copied = after->unshared_with(*before);
      leaves = static_cast<double>(copied.leaves);
      entries = static_cast<double>(copied.entries);
    }
    versions.clear();
    state.ResumeTiming();
  }
  state.counters["last_batch_ms"] = last_ms;
  state.counters["last_batch_cpu_ms"] = last_cpu_ms;
  state.counters["cpu_ms"] = benchmark::Counter(cpu_ms, benchmark::Counter::kAvgIterations);
  state.counters["last_batch_leaves"] = leaves;
  state.counters["last_batch_leaf_entries"] = entries;
  state.counters["keys_per_second"] =
      benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_EqualityHeldBatches)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->Iterations(3);

void range(benchmark::State& state, bool batched) {
  const auto n = static_cast<std::uint64_t>(state.range(0));
  const std::vector<PropertyValue> values = id_values(n);
  for (auto _ : state) {
    SortedPropertyIndex index;
    index.activate_scope("Person", "id");
    std::vector<std::pair<std::uint64_t, const PropertyValue*>> batch;
    for (std::uint64_t lo = 0; lo < n; lo += kBatch) {
      const std::uint64_t hi = std::min(n, lo + kBatch);
      if (batched) {
        batch.clear();
        for (std::uint64_t i = lo; i < hi; ++i) batch.emplace_back(i, &values[i]);
        index.insert_all("Person", "id", batch);
      } else {
        for (std::uint64_t i = lo; i < hi; ++i) index.update("Person", "id", i, nullptr, &values[i]);
      }
    }
    state.PauseTiming();
    { SortedPropertyIndex gone = std::move(index); }
    state.ResumeTiming();
  }
  state.counters["keys_per_second"] =
      benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_RangeBatch(benchmark::State& state) { range(state, true); }
void BM_RangeOneByOne(benchmark::State& state) { range(state, false); }
BENCHMARK(BM_RangeBatch)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_RangeOneByOne)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace zelk::store
