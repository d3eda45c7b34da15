// HNSW vector index: build rate and k = 10 query latency over 100,000
// vectors of dimension 128, with recall@10 against the exact answer beside
// each query figure. The peer is the flat backend's exhaustive search over
// the same vectors. Two data sets: i.i.d. uniform coordinates (no structure,
// the hardest case for graph search) and random draws around 100 random
// centres (clustered, as embeddings are).
//
// The build benchmark runs once per data set (a build takes tens of
// seconds) and leaves its index to the query benchmarks; run the whole
// program, or filter on the data set name, so that queries find it built.
#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <memory>
#include <random>

#include "store/index/hnsw.hpp"
#include "store/index/vector_index.hpp"

namespace {

using zelk::store::FlatBackend;
using zelk::store::HnswBackend;
using zelk::store::HnswParams;
using zelk::store::HnswSnapshot;
using zelk::store::VectorHit;
using zelk::store::VectorSimilarity;
using zelk::store::VectorValues;
using zelk::store::ZelkVector;

constexpr std::size_t kCount = 100000;
constexpr std::size_t kDim = 128;
constexpr std::size_t kQueries = 100;
constexpr std::uint64_t kK = 10;

struct Dataset {
  std::vector<ZelkVector> data;
  std::vector<ZelkVector> queries;
  std::vector<std::vector<std::uint64_t>> truth;  // exact top 10 per query
  FlatBackend flat;
};

std::vector<ZelkVector> generate(std::size_t count, bool clustered, std::mt19937& rng,
                                 const std::vector<std::vector<float>>& centres) {
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  std::normal_distribution<float> noise(0.0f, 0.3f);
  std::uniform_int_distribution<std::size_t> pick(0, centres.size() - 1);
  std::vector<ZelkVector> out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    std::vector<float> xs(kDim);
    if (clustered) {
      const auto& c = centres[pick(rng)];
      for (std::size_t d = 0; d < kDim; ++d) xs[d] = c[d] + noise(rng);
    } else {
      for (float& x : xs) x = unit(rng);
    }
    out.push_back({kDim, VectorValues(std::move(xs))});
  }
  return out;
}

const Dataset& dataset(bool clustered) {
  static std::map<bool, std::unique_ptr<Dataset>> cache;
  auto& slot = cache[clustered];
  if (!slot) {
    slot = std::make_unique<Dataset>();
    std::mt19937 rng(clustered ? 11 : 7);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    std::vector<std::vector<float>> centres(100, std::vector<float>(kDim));
    for (auto& c : centres) {
      for (float& x : c) x = unit(rng);
    }
    slot->data = generate(kCount, clustered, rng, centres);
    slot->queries = generate(kQueries, clustered, rng, centres);
    for (std::uint64_t id = 0; id < kCount; ++id) slot->flat.insert(id, slot->data[id]);
    for (const auto& q : slot->queries) {
      auto hits = slot->flat.search(VectorSimilarity::Cosine, q, nullptr);
      zelk::store::rank_vector_hits(hits, kK);
      auto& ids = slot->truth.emplace_back();
      for (const auto& h : hits) ids.push_back(h.id);
    }
  }
  return *slot;
}

std::map<bool, std::unique_ptr<HnswBackend>>& built() {
  static std::map<bool, std::unique_ptr<HnswBackend>> cache;
  return cache;
}

const HnswBackend& index_for(bool clustered) {
  auto& slot = built()[clustered];
  if (!slot) {
    const Dataset& d = dataset(clustered);
    slot = std::make_unique<HnswBackend>(VectorSimilarity::Cosine, HnswParams{},
                                         zelk::store::hnsw_seed_for_name("bench"));
    for (std::uint64_t id = 0; id < kCount; ++id) slot->insert(id, d.data[id]);
  }
  return *slot;
}

double recall(const HnswBackend& index, const Dataset& d) {
  std::size_t found = 0;
  for (std::size_t i = 0; i < d.queries.size(); ++i) {
    for (const VectorHit& h : index.search(d.queries[i], kK, nullptr)) {
      for (std::uint64_t id : d.truth[i]) found += h.id == id;
    }
  }
  return static_cast<double>(found) / static_cast<double>(kK * d.queries.size());
}

// Arg 0: uniform, 1: clustered.
void BM_HnswBuild(benchmark::State& state) {
  const bool clustered = state.range(0) != 0;
  const Dataset& d = dataset(clustered);
  for (auto _ : state) {
    auto index = std::make_unique<HnswBackend>(VectorSimilarity::Cosine, HnswParams{},
                                               zelk::store::hnsw_seed_for_name("bench"));
    auto start = std::chrono::steady_clock::now();
    for (std::uint64_t id = 0; id < kCount; ++id) index->insert(id, d.data[id]);
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.counters["vectors_per_s"] = static_cast<double>(kCount) / seconds;
    built()[clustered] = std::move(index);
  }
  state.SetLabel(clustered ? "clustered" : "uniform");
}
BENCHMARK(BM_HnswBuild)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);

// Args: data set, ef_search (100 is the default).
void BM_HnswQuery(benchmark::State& state) {
  const bool clustered = state.range(0) != 0;
  const Dataset& d = dataset(clustered);
  const HnswBackend& base = index_for(clustered);
  std::unique_ptr<HnswBackend> tuned;
  const HnswBackend* index = &base;
  if (static_cast<std::uint64_t>(state.range(1)) != base.params().ef_search) {
    HnswSnapshot s = base.to_snapshot();
    s.params.ef_search = static_cast<std::uint64_t>(state.range(1));
    tuned = std::make_unique<HnswBackend>(*HnswBackend::from_snapshot(s));
    index = tuned.get();
  }
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(index->search(d.queries[i++ % d.queries.size()], kK, nullptr));
  }
  state.counters["recall_at_10"] = recall(*index, d);
  state.SetLabel(clustered ? "clustered" : "uniform");
}
BENCHMARK(BM_HnswQuery)
    ->Args({0, 100})
    ->Args({0, 200})
    ->Args({0, 400})
    ->Args({1, 100})
    ->Unit(benchmark::kMicrosecond);

// Peer: exhaustive flat search, ranked and cut to k.
void BM_FlatQuery(benchmark::State& state) {
  const bool clustered = state.range(0) != 0;
  const Dataset& d = dataset(clustered);
  std::size_t i = 0;
  for (auto _ : state) {
    auto hits = d.flat.search(VectorSimilarity::Cosine, d.queries[i++ % d.queries.size()], nullptr);
    zelk::store::rank_vector_hits(hits, kK);
    benchmark::DoNotOptimize(hits);
  }
  state.SetLabel(clustered ? "clustered" : "uniform");
}
BENCHMARK(BM_FlatQuery)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
