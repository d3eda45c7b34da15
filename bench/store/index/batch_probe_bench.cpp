// Equality lookups of many keys in one scope, as a relationship load by key
// makes them: 100,000 random Int keys (a tenth of them missing) probed over
// an index of n keys, appending the ids of each key in key order.
//   BM_ProbeOneByOne/n   scoped_ids_for_key per key
//   BM_ProbeBatch/n      scoped_ids_for_keys over chunks of 1024 keys
//   BM_ProbeBatchInts/n  scoped_ids_for_int_keys over chunks of 1024 integers
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <span>
#include <vector>

#include "store/index/property_index.hpp"
#include "store/intern.hpp"

namespace zelk::store {
namespace {

constexpr std::size_t kProbes = 100'000;

struct Fixture {
  PropertyIndexState index;
  std::vector<PropertyIndexKey> keys;
  std::vector<std::int64_t> ints;  // the same keys as integers
};

const Fixture& fixture(std::uint64_t n) {
  static std::uint64_t built_for = 0;
  static Fixture f;
  if (built_for == n) return f;
  f = Fixture();
  const Name label = intern("Person");
  const Name key = intern("id");
  f.index.activate(key);
  std::vector<PropertyValue> values;
  values.reserve(n);
  for (std::uint64_t i = 0; i < n; ++i) values.emplace_back(static_cast<std::int64_t>(i));
  std::vector<PropertyIndexState::NodeValue> batch;
  batch.reserve(n);
  for (std::uint64_t i = 0; i < n; ++i) batch.push_back({i, std::span<const Name>(&label, 1), key, &values[i]});
  f.index.insert_nodes(batch);
  std::mt19937_64 rng(7);
  std::uniform_int_distribution<std::int64_t> pick(0, static_cast<std::int64_t>(n + n / 9));
  f.keys.reserve(kProbes);
  for (std::size_t i = 0; i < kProbes; ++i) f.keys.push_back(PropertyIndexKey::of_int(pick(rng)));
  f.ints.clear();
  for (const PropertyIndexKey& k : f.keys) f.ints.push_back(k.as_int());
  built_for = n;
  return f;
}

void BM_ProbeOneByOne(benchmark::State& state) {
  const Fixture& f = fixture(static_cast<std::uint64_t>(state.range(0)));
  std::vector<std::uint64_t> out;
  out.reserve(kProbes);
  for (auto _ : state) {
    out.clear();
    for (const PropertyIndexKey& key : f.keys) {
      if (const IdSet* ids = f.index.scoped_ids_for_key("Person", "id", key)) {
        ids->for_each_chunk([&](std::span<const std::uint64_t> run) { out.insert(out.end(), run.begin(), run.end()); });
      }
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kProbes));
}

// Probes `keys` in chunks of 1024 through `probe` (which fills one id set
// pointer per key), appending the ids found in key order.
template <class Key, class Probe>
void probe_in_chunks(benchmark::State& state, std::span<const Key> keys, Probe probe) {
  std::vector<std::uint64_t> out;
  out.reserve(kProbes);
  constexpr std::size_t kChunk = 1024;
  std::array<const IdSet*, kChunk> found;
  for (auto _ : state) {
    out.clear();
    for (std::size_t base = 0; base < keys.size(); base += kChunk) {
      const std::size_t n = std::min(kChunk, keys.size() - base);
      probe(keys.subspan(base, n), std::span(found).first(n));
      for (std::size_t j = 0; j < n; ++j) {
        if (const IdSet* ids = found[j]) {
          ids->for_each_chunk(
              [&](std::span<const std::uint64_t> run) { out.insert(out.end(), run.begin(), run.end()); });
        }
      }
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kProbes));
}

void BM_ProbeBatch(benchmark::State& state) {
  const Fixture& f = fixture(static_cast<std::uint64_t>(state.range(0)));
  probe_in_chunks(state, std::span<const PropertyIndexKey>(f.keys),
                  [&](std::span<const PropertyIndexKey> keys, std::span<const IdSet*> found) {
                    f.index.scoped_ids_for_keys("Person", "id", keys, found);
                  });
}

void BM_ProbeBatchInts(benchmark::State& state) {
  const Fixture& f = fixture(static_cast<std::uint64_t>(state.range(0)));
  probe_in_chunks(state, std::span<const std::int64_t>(f.ints),
                  [&](std::span<const std::int64_t> ints, std::span<const IdSet*> found) {
                    f.index.scoped_ids_for_int_keys("Person", "id", ints, found);
                  });
}

BENCHMARK(BM_ProbeOneByOne)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProbeBatch)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProbeBatchInts)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zelk::store
