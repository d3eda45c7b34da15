// Distinct-value statistics upkeep: the per-write cost the mutators pay
// (add_all of a node's properties, replace of one property, remove), the
// first write after a copy (copy-on-write of one path), the planner's read of
// the estimates (cached against rebuilt), and bulk loading against
// record-by-record upkeep.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "store/intern.hpp"
#include "store/graph/distinct_stats.hpp"

namespace {

using zelk::store::DistinctBuilder;
using zelk::store::DistinctStats;
using zelk::store::intern;
using zelk::store::Name;
using zelk::store::PropertyMap;
using zelk::store::PropertyValue;

// A person-like record: an int, a short string and a float.
PropertyMap record(std::int64_t i) {
  PropertyMap m;
  m.insert(intern("age"), PropertyValue(i % 90));
  m.insert(intern("name"), PropertyValue("person_" + std::to_string(i)));
  m.insert(intern("score"), PropertyValue(static_cast<double>(i % 1000) * 0.5));
  return m;
}

std::vector<PropertyMap> records(std::size_t n) {
  std::vector<PropertyMap> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) out.push_back(record(static_cast<std::int64_t>(i)));
  return out;
}

// Statistics over `labels` labels, each with the three keys filled.
DistinctStats filled(std::size_t labels, const std::vector<PropertyMap>& recs) {
  DistinctStats s;
  for (std::size_t l = 0; l < labels; ++l) {
    const Name label = intern("Label" + std::to_string(l));
    for (const PropertyMap& m : recs) s.add_all(label, m);
  }
  return s;
}

void BM_DistinctAddAll(benchmark::State& state) {
  const auto recs = records(4096);
  DistinctStats s;
  const Name label = intern("Person");
  std::size_t i = 0;
  for (auto _ : state) {
    s.add_all(label, recs[i]);
    i = (i + 1) & 4095;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DistinctAddAll);

// Remove and re-add one value: the upkeep of a property overwrite.
void BM_DistinctReplace(benchmark::State& state) {
  const auto recs = records(4096);
  DistinctStats s = filled(1, recs);
  const Name label = intern("Label0");
  const Name key = intern("name");
  const PropertyValue a("person_1");
  const PropertyValue b("someone_else");
  bool flip = false;
  for (auto _ : state) {
    if (flip) {
      s.replace(label, key, &b, a);
    } else {
      s.replace(label, key, &a, b);
    }
    flip = !flip;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DistinctReplace);

// The first write after copying statistics of 64 labels copies one path.
void BM_DistinctWriteAfterCopy(benchmark::State& state) {
  const auto recs = records(1024);
  const DistinctStats base = filled(64, recs);
  const Name label = intern("Label7");
  for (auto _ : state) {
    DistinctStats copy = base;
    copy.add_all(label, recs[5]);
    benchmark::DoNotOptimize(copy.layout());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DistinctWriteAfterCopy);

// distinct_values over 64 labels × 3 keys: cached answer against a rebuild
// (a write between calls that changes the set of entries forces the rebuild).
void BM_DistinctValuesCached(benchmark::State& state) {
  const DistinctStats s = filled(64, records(256));
  for (auto _ : state) benchmark::DoNotOptimize(s.distinct_values());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DistinctValuesCached);

void BM_DistinctValuesRebuilt(benchmark::State& state) {
  DistinctStats s = filled(64, records(256));
  // An entry that comes and goes changes the layout, so every read rebuilds.
  const Name label = intern("Fresh");
  const Name key = intern("name");
  const PropertyValue extra("x");
  bool present = false;
  for (auto _ : state) {
    if (present) {
      s.remove(label, key, extra);
    } else {
      s.replace(label, key, nullptr, extra);
    }
    present = !present;
    benchmark::DoNotOptimize(s.distinct_values());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DistinctValuesRebuilt);

// Loading 16 labels × 4096 records: the bulk builder against add_all.
void BM_DistinctLoadBuilder(benchmark::State& state) {
  const auto recs = records(4096);
  for (auto _ : state) {
    DistinctBuilder b;
    for (int l = 0; l < 16; ++l) {
      const Name label = intern("Label" + std::to_string(l));
      for (const PropertyMap& m : recs) b.add_all(label, m);
    }
    benchmark::DoNotOptimize(b.finish().layout());
  }
  state.SetItemsProcessed(state.iterations() * 16 * 4096);
}
BENCHMARK(BM_DistinctLoadBuilder);

void BM_DistinctLoadIncremental(benchmark::State& state) {
  const auto recs = records(4096);
  for (auto _ : state) {
    DistinctStats s = filled(16, recs);
    benchmark::DoNotOptimize(s.layout());
  }
  state.SetItemsProcessed(state.iterations() * 16 * 4096);
}
BENCHMARK(BM_DistinctLoadIncremental);

}  // namespace
