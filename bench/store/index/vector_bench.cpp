// HNSW vector index against exact search, on 128-dimensional FLOAT32
// vectors with cosine similarity and the default index options (m 16,
// ef_construction 200, ef_search 100). Every query figure carries its
// recall@10 against the exact answer (the flat backend's exhaustive search,
// ranked) and its queries per second; the exact search over the same
// vectors is the peer.
//
// Data sets, generated here from fixed seeds:
//   0  uniform in [-1, 1), 20,000 vectors
//   1  uniform in [-1, 1), 100,000 vectors (no structure: the hardest case)
//   2  64 Gaussian clusters (sigma 0.15, centres uniform in [-1, 1)), 100,000
//      vectors; queries are fresh draws from the same clusters, so they lie
//      near stored vectors as embedding queries do
//   3  256 Gaussian clusters (sigma 0.25), 100,000 vectors, and queries
//      drawn around 256 other centres: the peer harness's clustered
//      embeddings, whose queries fall between the data's clusters
// The queries of a data set are 200 further draws from its distribution.
//
// BM_HnswEqualRun adds a run of equal vectors to data set 0 and queries
// beside it.
//
// BM_HnswBuildThreads builds data set 0 as a population does (every vector
// of an index created over existing data at once) on a worker arena of 1,
// 2, 4 and 8 threads, with the build's recall@10; BM_HnswInsertOne times one
// insertion into the built data set 0 index, the road of a statement that
// sets one vector.
//
// Each index is built once (BM_HnswBuild, tens of seconds at 100,000) and
// kept for the query benchmarks; run the whole program, or filter on the
// data set, so that queries find it built. BM_HnswRemoval removes a random
// 30% of the vectors and compares the recall over the remaining vectors with
// a fresh build over them.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <random>

#include <oneapi/tbb/task_arena.h>

#include "store/index/hnsw.hpp"
#include "store/index/vector_index.hpp"

namespace {

using zelk::store::EntityIdSet;
using zelk::store::FlatBackend;
using zelk::store::HnswBackend;
using zelk::store::HnswParams;
using zelk::store::HnswSnapshot;
using zelk::store::VectorHit;
using zelk::store::VectorSimilarity;
using zelk::store::VectorValues;
using zelk::store::ZelkVector;

constexpr std::size_t kDim = 128;
constexpr std::size_t kQueries = 200;
constexpr std::uint64_t kK = 10;

struct Shape {
  const char* name;
  std::size_t count;
  std::size_t centres;  // 0: uniform
  float sigma;
};
constexpr Shape kShapes[] = {
    {"uniform 20k", 20000, 0, 0},
    {"uniform 100k", 100000, 0, 0},
    {"clustered 100k", 100000, 64, 0.15f},
    {"clustered 100k wide", 100000, 256, 0.25f},
};

struct Dataset {
  std::vector<ZelkVector> data;
  std::vector<ZelkVector> queries;
  FlatBackend flat;
};

class Generator {
 public:
  Generator(const Shape& shape, unsigned seed)
      : clustered_(shape.centres > 0), sigma_(shape.sigma), rng_(seed) {
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    if (clustered_) {
      centres_.assign(shape.centres, std::vector<float>(kDim));
      for (auto& c : centres_) {
        for (float& x : c) x = unit(rng_);
      }
    }
  }

  ZelkVector next() {
    std::vector<float> xs(kDim);
    if (clustered_) {
      std::normal_distribution<float> noise(0.0f, sigma_);
      std::uniform_int_distribution<std::size_t> pick(0, centres_.size() - 1);
      const auto& c = centres_[pick(rng_)];
      for (std::size_t d = 0; d < kDim; ++d) xs[d] = c[d] + noise(rng_);
    } else {
      std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
      for (float& x : xs) x = unit(rng_);
    }
    return {kDim, VectorValues(std::move(xs))};
  }

 private:
  bool clustered_;
  float sigma_;
  std::mt19937 rng_;
  std::vector<std::vector<float>> centres_;
};

const Dataset& dataset(std::size_t shape) {
  static std::map<std::size_t, std::unique_ptr<Dataset>> cache;
  auto& slot = cache[shape];
  if (!slot) {
    const Shape& s = kShapes[shape];
    slot = std::make_unique<Dataset>();
    Generator gen(s, static_cast<unsigned>(7 + shape));
    for (std::size_t i = 0; i < s.count; ++i) slot->data.push_back(gen.next());
    Generator elsewhere(s, static_cast<unsigned>(1007 + shape));
    for (std::size_t i = 0; i < kQueries; ++i) {
      slot->queries.push_back(shape == 3 ? elsewhere.next() : gen.next());
    }
    for (std::uint64_t id = 0; id < s.count; ++id) slot->flat.insert(id, slot->data[id]);
  }
  return *slot;
}

// The exact top k: the flat search, ranked and cut.
std::vector<VectorHit> exact(const FlatBackend& flat, const ZelkVector& q,
                             const EntityIdSet* restriction) {
  auto hits = flat.search(VectorSimilarity::Cosine, q, restriction);
  zelk::store::rank_vector_hits(hits, kK);
  return hits;
}

double recall(const HnswBackend& index, const Dataset& d, const EntityIdSet* restriction) {
  std::size_t found = 0;
  for (const ZelkVector& q : d.queries) {
    auto truth = exact(d.flat, q, restriction);
    for (const VectorHit& h : index.search(q, kK, nullptr)) {
      for (const VectorHit& t : truth) found += h.id == t.id;
    }
  }
  return static_cast<double>(found) / static_cast<double>(kK * d.queries.size());
}

std::unique_ptr<HnswBackend> build(const Dataset& d, const EntityIdSet* only) {
  auto index = std::make_unique<HnswBackend>(VectorSimilarity::Cosine, HnswParams{},
                                             zelk::store::hnsw_seed_for_name("bench"));
  for (std::uint64_t id = 0; id < d.data.size(); ++id) {
    if (only == nullptr || only->contains(id)) index->insert(id, d.data[id]);
  }
  return index;
}

std::map<std::size_t, std::unique_ptr<HnswBackend>>& built() {
  static std::map<std::size_t, std::unique_ptr<HnswBackend>> cache;
  return cache;
}

const HnswBackend& index_for(std::size_t shape) {
  auto& slot = built()[shape];
  if (!slot) slot = build(dataset(shape), nullptr);
  return *slot;
}

// Arg: data set.
void BM_HnswBuild(benchmark::State& state) {
  const auto shape = static_cast<std::size_t>(state.range(0));
  const Dataset& d = dataset(shape);
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    auto index = build(d, nullptr);
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.counters["vectors_per_s"] = static_cast<double>(d.data.size()) / seconds;
    built()[shape] = std::move(index);
  }
  state.SetLabel(kShapes[shape].name);
}
BENCHMARK(BM_HnswBuild)->Arg(0)->Arg(1)->Arg(2)->Iterations(1)->Unit(benchmark::kSecond);

// Builds the whole data set as one population on `threads` workers.
std::unique_ptr<HnswBackend> populate(const Dataset& d, int threads,
                                      const HnswParams& params = HnswParams{}) {
  auto index = std::make_unique<HnswBackend>(VectorSimilarity::Cosine, params,
                                             zelk::store::hnsw_seed_for_name("bench"));
  std::vector<zelk::store::HnswInsertion> items;
  for (std::uint64_t id = 0; id < d.data.size(); ++id) items.push_back({id, &d.data[id]});
  tbb::task_arena arena(threads);
  arena.execute([&] { index->insert_many(items); });
  return index;
}

// Arg: worker threads. Data set 0.
void BM_HnswBuildThreads(benchmark::State& state) {
  const Dataset& d = dataset(0);
  const int threads = static_cast<int>(state.range(0));
  std::unique_ptr<HnswBackend> index;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    index = populate(d, threads);
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.counters["vectors_per_s"] = static_cast<double>(d.data.size()) / seconds;
  }
  state.counters["recall_at_10"] = recall(*index, d, nullptr);
  state.SetLabel(kShapes[0].name);
}
BENCHMARK(BM_HnswBuildThreads)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

// Args: worker threads, data set. The peer harness's index shape (m 30,
// ef_construction 200), built as one population, with its recall@10 at
// that harness's ef_search of 400.
void BM_HnswPopulateWide(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  const auto shape = static_cast<std::size_t>(state.range(1));
  const Dataset& d = dataset(shape);
  const HnswParams params{30, 200, 400, zelk::store::HnswQuantization::None};
  std::unique_ptr<HnswBackend> index;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    index = populate(d, threads, params);
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.counters["vectors_per_s"] = static_cast<double>(d.data.size()) / seconds;
  }
  state.counters["recall_at_10"] = recall(*index, d, nullptr);
  // Queries per second on the built index, one thread, each query thrice.
  auto start = std::chrono::steady_clock::now();
  for (int round = 0; round < 3; ++round) {
    for (const ZelkVector& q : d.queries) benchmark::DoNotOptimize(index->search(q, kK, nullptr));
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  state.counters["queries_per_s"] = static_cast<double>(3 * d.queries.size()) / seconds;
  state.SetLabel(kShapes[shape].name);
}
BENCHMARK(BM_HnswPopulateWide)
    ->ArgsProduct({{1, 2, 4, 8}, {1, 3}})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

// One insertion of a fresh vector into the data set 0 index (on a copy), as
// a statement that sets one vector does it.
void BM_HnswInsertOne(benchmark::State& state) {
  const HnswBackend& base = index_for(0);
  HnswBackend index = base;
  Generator gen(kShapes[0], 1234);
  std::vector<ZelkVector> fresh;
  for (std::size_t i = 0; i < 2000; ++i) fresh.push_back(gen.next());
  std::uint64_t next = dataset(0).data.size();
  std::size_t i = 0;
  for (auto _ : state) index.insert(next++, fresh[i++ % fresh.size()]);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HnswInsertOne)->Iterations(2000)->Unit(benchmark::kMicrosecond);

// Args: data set, ef_search.
void BM_HnswQuery(benchmark::State& state) {
  const auto shape = static_cast<std::size_t>(state.range(0));
  const Dataset& d = dataset(shape);
  const HnswBackend& base = index_for(shape);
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
  state.SetItemsProcessed(state.iterations());  // queries per second
  state.counters["recall_at_10"] = recall(*index, d, nullptr);
  state.SetLabel(kShapes[shape].name);
}
BENCHMARK(BM_HnswQuery)
    ->ArgsProduct({{0, 1, 2}, {100, 400}})
    ->MinTime(1.0)
    ->Unit(benchmark::kMicrosecond);

// The peer: exhaustive search of the flat backend, ranked and cut to k.
void BM_ExactQuery(benchmark::State& state) {
  const auto shape = static_cast<std::size_t>(state.range(0));
  const Dataset& d = dataset(shape);
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(exact(d.flat, d.queries[i++ % d.queries.size()], nullptr));
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["vectors_per_query"] = static_cast<double>(d.data.size());
  state.SetLabel(kShapes[shape].name);
}
BENCHMARK(BM_ExactQuery)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

// A run of equal vectors beside data set 0: 2,000 copies of one vector
// inserted after it (equal embeddings of repeated text). Reports the
// queries per second of the data set's queries at k 10 (the peer is
// BM_HnswQuery/0/100), the time of a query for the run's vector with k the
// run's length, and how many of the run that query returns (all of them).
void BM_HnswEqualRun(benchmark::State& state) {
  constexpr std::size_t kRun = 2000;
  const Dataset& d = dataset(0);
  HnswBackend index = index_for(0);
  const ZelkVector& copy = d.queries.front();
  for (std::uint64_t i = 0; i < kRun; ++i) index.insert(d.data.size() + i, copy);
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(index.search(d.queries[1 + i++ % (d.queries.size() - 1)], kK, nullptr));
  }
  state.SetItemsProcessed(state.iterations());  // queries per second
  const auto start = std::chrono::steady_clock::now();
  const auto run = index.search(copy, kRun, nullptr);
  state.counters["run_query_us"] =
      std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
  state.counters["run_found"] = static_cast<double>(std::count_if(
      run.begin(), run.end(), [&](const VectorHit& h) { return h.id >= d.data.size(); }));
  state.SetLabel(kShapes[0].name);
}
BENCHMARK(BM_HnswEqualRun)->MinTime(1.0)->Unit(benchmark::kMicrosecond);

// Arg: data set. Removes a random 30% of the built index's vectors (on a
// copy), then reports the recall over the remaining vectors at the default
// ef_search beside that of a fresh build over the same remaining vectors.
void BM_HnswRemoval(benchmark::State& state) {
  const auto shape = static_cast<std::size_t>(state.range(0));
  const Dataset& d = dataset(shape);
  const HnswBackend& base = index_for(shape);
  std::vector<std::uint64_t> ids(d.data.size());
  for (std::uint64_t id = 0; id < ids.size(); ++id) ids[id] = id;
  std::mt19937 rng(99);
  std::shuffle(ids.begin(), ids.end(), rng);
  const std::size_t removed = ids.size() * 3 / 10;
  EntityIdSet remaining(ids.begin() + static_cast<std::ptrdiff_t>(removed), ids.end());
  for (auto _ : state) {
    HnswBackend index = base;
    auto start = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < removed; ++i) index.remove(ids[i]);
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.counters["removals_per_s"] = static_cast<double>(removed) / seconds;
    state.counters["recall_after_removal"] = recall(index, d, &remaining);
  }
  auto fresh = build(d, &remaining);
  state.counters["recall_fresh_build"] = recall(*fresh, d, &remaining);
  state.SetLabel(kShapes[shape].name);
}
BENCHMARK(BM_HnswRemoval)->Arg(0)->Arg(2)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
