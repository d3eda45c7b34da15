// The copy-on-write maps against the standard containers in the same run:
// insert and lookup of 1M keys, clone cost, and bytes one write allocates
// after a clone.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <unordered_map>
#include <vector>

#include "store/alloc_counter.hpp"
#include "store/cow/chunked_vec.hpp"
#include "store/cow/cow.hpp"
#include "store/cow/id_set.hpp"

namespace zelk::store {
namespace {

constexpr std::size_t kMillion = 1'000'000;

// Built on the first call and then shared by reference. The fixed seed gives every container the
// same keys in the same order, so the timings compare like with like.
const std::vector<std::uint64_t>& random_keys() {
  static const std::vector<std::uint64_t> keys = [] {
    std::mt19937_64 rng(42);
    std::vector<std::uint64_t> k(kMillion);
    for (auto& x : k) x = rng();
    return k;
  }();
  return keys;
}
// A permutation of random_keys(), so every lookup finds its key, yet the probes do not follow the
// insertion order, which could favour a container that lays out its entries as they arrive.
const std::vector<std::uint64_t>& shuffled_keys() {
  static const std::vector<std::uint64_t> keys = [] {
    std::vector<std::uint64_t> k = random_keys();
    std::shuffle(k.begin(), k.end(), std::mt19937_64(7));
    return k;
  }();
  return keys;
}

using HashMap = CowMap<std::uint64_t, std::uint64_t>;
using OrdMap = CowOrdMap<std::uint64_t, std::uint64_t>;

// ---- Insert 1M random keys ----------------------------------------------

void BM_Insert_CowMap(benchmark::State& state) {
  for (auto _ : state) {
    // The map lives inside the loop body, so each iteration starts from an empty one, and its
    // destruction counts towards the time. The other insert benchmarks do the same.
    HashMap m;
    for (std::uint64_t k : random_keys()) m.insert(k, k);
    benchmark::DoNotOptimize(m.len());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kMillion));
}
void BM_Insert_StdUnorderedMap(benchmark::State& state) {
  for (auto _ : state) {
    std::unordered_map<std::uint64_t, std::uint64_t> m;
    for (std::uint64_t k : random_keys()) m.emplace(k, k);
    benchmark::DoNotOptimize(m.size());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kMillion));
}
void BM_Insert_CowOrdMap(benchmark::State& state) {
  for (auto _ : state) {
    OrdMap m;
    for (std::uint64_t k : random_keys()) m.insert(k, k);
    benchmark::DoNotOptimize(m.len());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kMillion));
}
void BM_Insert_StdMap(benchmark::State& state) {
  for (auto _ : state) {
    std::map<std::uint64_t, std::uint64_t> m;
    for (std::uint64_t k : random_keys()) m.emplace(k, k);
    benchmark::DoNotOptimize(m.size());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kMillion));
}
void BM_InsertAscending_CowOrdMap(benchmark::State& state) {
  for (auto _ : state) {
    OrdMap m;
    for (std::uint64_t k = 0; k < kMillion; ++k) m.insert(k, k);
    benchmark::DoNotOptimize(m.len());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kMillion));
}
void BM_InsertAscending_StdMap(benchmark::State& state) {
  for (auto _ : state) {
    std::map<std::uint64_t, std::uint64_t> m;
    // The end() hint is right for each ascending key, so std::map places it in amortized constant
    // time without a descent from the root. The peer is thus measured at its best for this order.
    for (std::uint64_t k = 0; k < kMillion; ++k) m.emplace_hint(m.end(), k, k);
    benchmark::DoNotOptimize(m.size());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kMillion));
}
BENCHMARK(BM_Insert_CowMap)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Insert_StdUnorderedMap)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Insert_CowOrdMap)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Insert_StdMap)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InsertAscending_CowOrdMap)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InsertAscending_StdMap)->Unit(benchmark::kMillisecond);

// ---- Lookup 1M present keys in random order ------------------------------

template <class M>
const M& filled() {
  // One static per container type, filled on the first call. The lookup benchmarks call this
  // before their timed loop, which keeps the fill out of the measurement.
  static const M m = [] {
    M out;
    for (std::uint64_t k : random_keys()) {
      // Tells the two families apart by len(), which the standard containers lack. They need
      // emplace, as their two-argument insert expects iterators and not a key and a value.
      if constexpr (requires { out.len(); }) {
        out.insert(k, k);
      } else {
        out.emplace(k, k);
      }
    }
    return out;
  }();
  return m;
}

void BM_Lookup_CowMap(benchmark::State& state) {
  const HashMap& m = filled<HashMap>();
  for (auto _ : state) {
    std::uint64_t sum = 0;
    // Dereferenced without a check, which holds only because shuffled_keys() has exactly the keys
    // that filled() inserted. Summing the values makes each lookup's result count, so the compiler
    // cannot drop any of them.
    for (std::uint64_t k : shuffled_keys()) sum += *m.lookup(k);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kMillion));
}
void BM_Lookup_StdUnorderedMap(benchmark::State& state) {
  const auto& m = filled<std::unordered_map<std::uint64_t, std::uint64_t>>();
  for (auto _ : state) {
    std::uint64_t sum = 0;
    for (std::uint64_t k : shuffled_keys()) sum += m.find(k)->second;
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kMillion));
}
void BM_Lookup_CowOrdMap(benchmark::State& state) {
  const OrdMap& m = filled<OrdMap>();
  for (auto _ : state) {
    std::uint64_t sum = 0;
    for (std::uint64_t k : shuffled_keys()) sum += *m.get(k);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kMillion));
}
void BM_Lookup_StdMap(benchmark::State& state) {
  const auto& m = filled<std::map<std::uint64_t, std::uint64_t>>();
  for (auto _ : state) {
    std::uint64_t sum = 0;
    for (std::uint64_t k : shuffled_keys()) sum += m.find(k)->second;
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kMillion));
}
BENCHMARK(BM_Lookup_CowMap)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lookup_StdUnorderedMap)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lookup_CowOrdMap)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lookup_StdMap)->Unit(benchmark::kMillisecond);

// ---- Clone: constant whatever the size -----------------------------------

template <class M>
M sized(std::size_t n) {
  // Takes the first n of the random keys, so n must not exceed kMillion; the largest argument
  // registered below is exactly that.
  M m;
  for (std::size_t i = 0; i < n; ++i) m.insert(random_keys()[i], i);
  return m;
}

// The copy dies at the end of each iteration, so the time covers a clone and its drop. The source
// m outlives the loop and is never written.
template <class M>
void BM_Clone(benchmark::State& state) {
  const M m = sized<M>(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    M copy = m;
    benchmark::DoNotOptimize(copy);
  }
}
void BM_Clone_StdUnorderedMap(benchmark::State& state) {
  // The contrast to BM_Clone: copying a std::unordered_map duplicates every element, so its time
  // grows with the size.
  std::unordered_map<std::uint64_t, std::uint64_t> m;
  for (std::int64_t i = 0; i < state.range(0); ++i) m.emplace(random_keys()[static_cast<std::size_t>(i)], 0);
  for (auto _ : state) {
    auto copy = m;
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_Clone<HashMap>)->Arg(1000)->Arg(kMillion);
BENCHMARK(BM_Clone<OrdMap>)->Arg(1000)->Arg(kMillion);
BENCHMARK(BM_Clone_StdUnorderedMap)->Arg(1000)->Arg(kMillion)->Unit(benchmark::kMicrosecond);

// ---- Bytes one write allocates after a clone ------------------------------

// Each iteration clones, then inserts one new key (or writes one element)
// into the clone; the counters report bytes and allocations of that write.
template <class Write>
void measure_write_after_clone(benchmark::State& state, Write write) {
  // Overwritten on each iteration, so the counters show the last write alone, not a sum or a mean.
  bench::AllocStats last;
  for (auto _ : state) {
    // A fresh scope per iteration restarts the tally from zero. The clone is made inside write(),
    // so anything it allocates is counted too.
    bench::CountAllocations count;
    write();
    last = count.stats();
  }
  state.counters["bytes_per_write"] = static_cast<double>(last.bytes);
  state.counters["allocs_per_write"] = static_cast<double>(last.calls);
}

void BM_WriteAfterClone_CowMap(benchmark::State& state) {
  const HashMap m = sized<HashMap>(static_cast<std::size_t>(state.range(0)));
  // Small consecutive keys, almost surely absent among random 64-bit ones, so the insert adds an
  // entry. Each goes into a new clone that is then dropped, so m keeps its size however many
  // iterations run.
  std::uint64_t key = 1;
  measure_write_after_clone(state, [&] {
    HashMap c = m;
    c.insert(key++, 0);
    benchmark::DoNotOptimize(c);
  });
}
void BM_WriteAfterClone_CowOrdMap(benchmark::State& state) {
  const OrdMap m = sized<OrdMap>(static_cast<std::size_t>(state.range(0)));
  std::uint64_t key = 1;
  measure_write_after_clone(state, [&] {
    OrdMap c = m;
    c.insert(key++, 0);
    benchmark::DoNotOptimize(c);
  });
}
void BM_WriteAfterClone_IdSet(benchmark::State& state) {
  IdSet s(0);
  // Fills the set with even ids: for an argument of 1000 the loop inserts 2, 4, up to 1998.
  for (std::int64_t i = 1; i < state.range(0); ++i) s.insert(static_cast<std::uint64_t>(i) * 2);
  // Stays odd by stepping in twos, so it never meets an id inserted above. With 1000 as the
  // argument, the first 999 writes use 1 to 1997, between or below those ids; from the 1000th on,
  // 1999 and up, they lie past the largest.
  std::uint64_t id = 1;
  measure_write_after_clone(state, [&] {
    IdSet c = s;
    c.insert(id);
    id += 2;
    benchmark::DoNotOptimize(c);
  });
}
void BM_WriteAfterClone_ChunkedVec(benchmark::State& state) {
  ChunkedVec<std::uint64_t> v;
  for (std::int64_t i = 0; i < state.range(0); ++i) v.push(static_cast<std::uint64_t>(i));
  std::uint64_t i = 0;
  measure_write_after_clone(state, [&] {
    ChunkedVec<std::uint64_t> c = v;
    // Overwrites an existing element, so the length stays the same. The modulo walks the positions
    // in turn and keeps the index in range: with 1000 elements, the 1001st write is back at index
    // 0.
    c.get_mut(i++ % c.len()) = 7;
    benchmark::DoNotOptimize(c);
  });
}
// Two sizes a thousandfold apart show how far the cost of one write depends on the size of the
// container.
BENCHMARK(BM_WriteAfterClone_CowMap)->Arg(1000)->Arg(kMillion);
BENCHMARK(BM_WriteAfterClone_CowOrdMap)->Arg(1000)->Arg(kMillion);
BENCHMARK(BM_WriteAfterClone_IdSet)->Arg(1000)->Arg(kMillion);
BENCHMARK(BM_WriteAfterClone_ChunkedVec)->Arg(1000)->Arg(kMillion);

}  // namespace
}  // namespace zelk::store
