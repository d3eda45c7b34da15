// One equality probe at a time, as a repeated single-key lookup from Python
// makes them: random Int keys probed over an index of n keys built as the
// bulk load builds it (insert_nodes of 100,000 values per statement, a copy
// of the state held across each statement as a reader's version would).
// Each probe's key depends on the previous probe's answer, so the probes'
// cache and TLB misses follow each other instead of overlapping: the time
// per probe is its latency.
//   BM_DependentProbe/n        scoped_ids_for_key, back to back
//   BM_DependentProbeBusted/n  the same with 256 KiB of other memory read
//                              between probes (what a call's own work
//                              does to the inner caches)
//   BM_BustOnly                that reading alone, to subtract
//   BM_ColdRounds/n            rounds of the same 1,000 keys, each round
//                              after 64 MiB of other memory was written
//                              (outside the timing), as the peer harness
//                              runs its rounds: the index's lines and the
//                              page-table lines that map them start cold,
//                              so a block on a 4 KiB page costs a walk
//                              that misses too
//   BM_IndexBytes/n            heap bytes the built index holds (counter)
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <random>
#include <span>
#include <vector>

#include "store/index/property_index.hpp"
#include "store/intern.hpp"
#include "store/process_memory.hpp"

namespace zelk::store {
namespace {

constexpr std::size_t kProbes = 1 << 16;
constexpr std::size_t kStatement = 100'000;
constexpr std::size_t kBustBytes = 256 << 10;

struct Fixture {
  std::unique_ptr<PropertyIndexState> index;
  std::vector<std::int64_t> keys;  // present keys in random order
  std::size_t bytes = 0;
};

const Fixture& fixture(std::uint64_t n) {
  static std::uint64_t built_for = 0;
  static Fixture f;
  if (built_for == n) return f;
  f = Fixture();
  const std::size_t before = bench::live_heap_bytes();
  f.index = std::make_unique<PropertyIndexState>();
  const Name label = intern("Person");
  const Name key = intern("id");
  f.index->activate(key);
  std::vector<PropertyValue> values;
  std::vector<PropertyIndexState::NodeValue> batch;
  for (std::uint64_t start = 0; start < n; start += kStatement) {
    const std::uint64_t end = std::min<std::uint64_t>(n, start + kStatement);
    const PropertyIndexState reader = *f.index;  // a reader's version, held across the statement
    values.clear();
    batch.clear();
    values.reserve(end - start);
    for (std::uint64_t i = start; i < end; ++i) values.emplace_back(static_cast<std::int64_t>(i));
    for (std::uint64_t i = start; i < end; ++i) {
      batch.push_back({i, std::span<const Name>(&label, 1), key, &values[i - start]});
    }
    f.index->insert_nodes(batch);
    benchmark::DoNotOptimize(&reader);
  }
  values = {};
  batch = {};
  f.bytes = bench::live_heap_bytes() - before;
  std::mt19937_64 rng(11);
  std::uniform_int_distribution<std::int64_t> pick(0, static_cast<std::int64_t>(n) - 1);
  f.keys.resize(kProbes);
  for (std::int64_t& k : f.keys) k = pick(rng);
  built_for = n;
  return f;
}

// A zero the compiler cannot see through, so that a key can be made to
// depend on the previous answer.
volatile std::uint64_t g_zero = 0;

std::vector<std::uint64_t>& bust_buffer() {
  static std::vector<std::uint64_t> buffer(kBustBytes / sizeof(std::uint64_t), 1);
  return buffer;
}

std::uint64_t bust() {
  std::uint64_t sum = 0;
  const std::vector<std::uint64_t>& b = bust_buffer();
  for (std::size_t i = 0; i < b.size(); i += 8) sum += b[i];
  return sum;
}

// Probes key i, whose value depends on the previous answer (`carry`), so
// each probe starts only when the one before has ended.
inline void probe_after(const Fixture& f, std::size_t i, std::uint64_t zero, std::uint64_t& carry,
                        std::uint64_t& found) {
  const std::int64_t k = f.keys[i] + static_cast<std::int64_t>(carry & zero);
  const IdSet* ids = f.index->scoped_ids_for_key("Person", "id", PropertyIndexKey::of_int(k));
  carry = ids != nullptr ? *ids->begin() : 1;
  found += ids != nullptr;
}

template <bool kBust>
void dependent_probes(benchmark::State& state) {
  const Fixture& f = fixture(static_cast<std::uint64_t>(state.range(0)));
  const std::uint64_t zero = g_zero;
  std::uint64_t carry = 0;
  std::uint64_t found = 0;
  for (auto _ : state) {
    for (std::size_t i = 0; i < kProbes; ++i) {
      probe_after(f, i, zero, carry, found);
      if constexpr (kBust) carry += bust() & zero;
    }
  }
  benchmark::DoNotOptimize(found);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kProbes));
  state.counters["ns_per_probe"] = benchmark::Counter(static_cast<double>(state.iterations() * kProbes),
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_DependentProbe(benchmark::State& state) { dependent_probes<false>(state); }
void BM_DependentProbeBusted(benchmark::State& state) { dependent_probes<true>(state); }

void BM_BustOnly(benchmark::State& state) {
  const std::uint64_t zero = g_zero;
  std::uint64_t carry = 0;
  for (auto _ : state) {
    for (std::size_t i = 0; i < kProbes / 16; ++i) carry += bust() & zero;
  }
  benchmark::DoNotOptimize(carry);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * (kProbes / 16)));
}

constexpr std::size_t kRoundKeys = 1000;
constexpr std::size_t kEvictBytes = std::size_t{64} << 20;

void evict() {
  static std::vector<unsigned char> junk(kEvictBytes);
  for (std::size_t i = 0; i < junk.size(); i += 64) junk[i] = static_cast<unsigned char>(junk[i] + 1);
  benchmark::ClobberMemory();
}

void BM_ColdRounds(benchmark::State& state) {
  const Fixture& f = fixture(static_cast<std::uint64_t>(state.range(0)));
  const std::uint64_t zero = g_zero;
  std::uint64_t carry = 0;
  std::uint64_t found = 0;
  for (auto _ : state) {
    state.PauseTiming();
    evict();
    state.ResumeTiming();
    for (std::size_t i = 0; i < kRoundKeys; ++i) probe_after(f, i, zero, carry, found);
  }
  benchmark::DoNotOptimize(found);
  state.counters["ns_per_probe"] = benchmark::Counter(static_cast<double>(state.iterations() * kRoundKeys),
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_IndexBytes(benchmark::State& state) {
  const Fixture& f = fixture(static_cast<std::uint64_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(f.bytes);
  state.counters["bytes_per_key"] = static_cast<double>(f.bytes) / static_cast<double>(state.range(0));
  state.counters["index_MB"] = static_cast<double>(f.bytes) / 1e6;
}

BENCHMARK(BM_DependentProbe)->Arg(100'000)->Arg(1'000'000)->Arg(10'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DependentProbeBusted)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BustOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ColdRounds)->Arg(100'000)->Arg(1'000'000)->Arg(10'000'000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_IndexBytes)->Arg(100'000)->Arg(1'000'000)->Arg(10'000'000)->Iterations(1);

}  // namespace
}  // namespace zelk::store
