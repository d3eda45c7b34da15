// Indexes through the graph.
//
// Upkeep: the cost of one property write with one index of the written
// family active, against the same write with no index (the baseline of each
// pair): RANGE (an Int), TEXT (a string), POINT (a point), VECTOR flat and
// HNSW (a 16-d vector), FULLTEXT (a short text). Every node carries the
// other properties too, so the writes also pass the checks of the families
// they do not concern.
//
// HNSW through the graph, on the same 100,000 uniform 128-d vectors as the
// structure benchmark (vector_bench.cpp, BM_HnswBuild/0, BM_HnswQuery/0/100):
// the build as nodes are created under an existing index, the build by
// registering the index over existing nodes, and k = 10 search latency.
// Each build runs once (tens of seconds at 100,000); the 20,000-vector
// builds are repeated beside a peer that inserts straight into a registry.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <random>

#include "store/intern.hpp"
#include "store/graph/graph.hpp"

namespace {

using namespace zelk::store;

ZelkVector f32(std::vector<float> xs) { return {xs.size(), VectorValues(std::move(xs))}; }

IndexRequest request(StoredIndexKind kind, std::string property, IndexOptions options = {}) {
  IndexRequest r;
  r.name = "bench_" + property + "_" + std::string(lower_name(kind));
  r.kind = kind;
  r.label = "Doc";
  r.properties = {std::move(property)};
  r.options = std::move(options);
  return r;
}

IndexOptions hnsw_options() {
  IndexOptions o;
  o.emplace("vector.indexProvider", IndexConfigValue::string("hnsw"));
  return o;
}

// ---- upkeep per write -------------------------------------------------------------

constexpr std::uint64_t kUpkeepNodes = 20000;

struct Family {
  const char* name;
  const char* key;
  StoredIndexKind kind;
  bool hnsw;
};
const Family kFamilies[] = {
    {"range", "n", StoredIndexKind::Range, false},   {"text", "s", StoredIndexKind::Text, false},
    {"point", "at", StoredIndexKind::Point, false},  {"vector_flat", "v", StoredIndexKind::Vector, false},
    {"vector_hnsw", "v", StoredIndexKind::Vector, true}, {"fulltext", "t", StoredIndexKind::Fulltext, false},
};

// Two alternating values of the family's kind, per node.
PropertyValue value_for(const Family& f, std::uint64_t i, std::mt19937& rng) {
  std::uniform_real_distribution<float> unit(-1, 1);
  const std::string key = f.key;
  if (key == "n") return PropertyValue(static_cast<std::int64_t>(rng() % 1000));
  if (key == "s") return PropertyValue("name-" + std::to_string(rng() % 5000));
  if (key == "at") return PropertyValue(ZelkPoint{unit(rng) * 1000, unit(rng) * 1000, {}, kSridCartesian});
  if (key == "v") {
    std::vector<float> xs(16);
    for (float& x : xs) x = unit(rng);
    return PropertyValue(f32(std::move(xs)));
  }
  static const char* words[] = {"red", "fox", "blue", "sky", "quick", "lazy", "dog", "river"};
  return PropertyValue(std::string(words[i % 8]) + " " + words[rng() % 8] + " " + words[rng() % 8]);
}

std::unique_ptr<InMemoryGraph> upkeep_graph(const Family& f, bool indexed) {
  auto g = std::make_unique<InMemoryGraph>();
  std::mt19937 rng(5);
  for (std::uint64_t i = 0; i < kUpkeepNodes; ++i) {
    PropertyMap props;
    for (const Family& other : kFamilies) {
      if (!props.get(other.key)) props.insert(intern(other.key), value_for(other, i, rng));
    }
    g->try_create_node({"Doc"}, std::move(props));
  }
  if (indexed) {
    IndexRequest r = request(f.kind, f.key, f.hnsw ? hnsw_options() : IndexOptions{});
    if (!g->register_index_with_recording(std::move(r), false, false)) std::abort();
  }
  return g;
}

// Args: family, indexed (0: no index at all, the baseline; 1: one index).
void BM_PropertyWriteUpkeep(benchmark::State& state) {
  const Family& f = kFamilies[state.range(0)];
  const bool indexed = state.range(1) != 0;
  auto g = upkeep_graph(f, indexed);
  std::mt19937 rng(9);
  std::vector<PropertyValue> values;
  for (std::uint64_t i = 0; i < 4096; ++i) values.push_back(value_for(f, i, rng));
  std::uint64_t i = 0;
  for (auto _ : state) {
    g->set_node_property(i % kUpkeepNodes, f.key, values[i % values.size()]);
    ++i;
  }
  state.SetLabel(std::string(f.name) + (indexed ? " indexed" : " none"));
}
BENCHMARK(BM_PropertyWriteUpkeep)
    ->ArgsProduct({{0, 1, 2, 3, 4, 5}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

// ---- HNSW through the graph --------------------------------------------------------

constexpr std::size_t kCount = 100000;
constexpr std::size_t kDim = 128;
constexpr std::size_t kQueries = 100;

// The vectors of the structure benchmark's uniform set (same seed, same
// order of draws).
struct Vectors {
  std::vector<ZelkVector> data;
  std::vector<ZelkVector> queries;
};
const Vectors& vectors() {
  static const Vectors v = [] {
    Vectors out;
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    for (int i = 0; i < 100 * static_cast<int>(kDim); ++i) unit(rng);  // the unused centres
    auto draw = [&](std::size_t n) {
      std::vector<ZelkVector> vs;
      for (std::size_t i = 0; i < n; ++i) {
        std::vector<float> xs(kDim);
        for (float& x : xs) x = unit(rng);
        vs.push_back(f32(std::move(xs)));
      }
      return vs;
    };
    out.data = draw(kCount);
    out.queries = draw(kQueries);
    return out;
  }();
  return v;
}

std::unique_ptr<InMemoryGraph>& built_graph() {
  static std::unique_ptr<InMemoryGraph> g;
  return g;
}

PropertyMap vector_props(const ZelkVector& x) {
  PropertyMap props;
  props.insert(intern("v"), PropertyValue(x));
  return props;
}

void report_rate(benchmark::State& state, std::size_t count, std::chrono::steady_clock::time_point start) {
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  state.counters["vectors_per_s"] = static_cast<double>(count) / seconds;
}

// Arg: the number of vectors (the first of the set). The peer: the same
// inserts straight into a registry, without the graph.
void BM_RegistryHnswBuild(benchmark::State& state) {
  const Vectors& v = vectors();
  const auto count = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    VectorIndexRegistry registry;
    registry.activate("bench_v_vector", "Doc", "v", VectorSimilarity::Cosine, true, HnswParams{});
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < count; ++i) registry.insert_for("Doc", "v", i, v.data[i]);
    report_rate(state, count, start);
  }
}
BENCHMARK(BM_RegistryHnswBuild)->Arg(20000)->Iterations(1)->Repetitions(3)->Unit(benchmark::kSecond);

// Creating the nodes under an existing index: every creation inserts.
void BM_GraphHnswBuildOnCreate(benchmark::State& state) {
  const Vectors& v = vectors();
  const auto count = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    auto g = std::make_unique<InMemoryGraph>();
    if (!g->register_index_with_recording(request(StoredIndexKind::Vector, "v", hnsw_options()), false, false)) {
      std::abort();
    }
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < count; ++i) g->try_create_node({"Doc"}, vector_props(v.data[i]));
    report_rate(state, count, start);
    if (count == kCount) built_graph() = std::move(g);
  }
}
BENCHMARK(BM_GraphHnswBuildOnCreate)->Arg(20000)->Iterations(1)->Repetitions(3)->Unit(benchmark::kSecond);
BENCHMARK(BM_GraphHnswBuildOnCreate)->Arg(kCount)->Iterations(1)->Unit(benchmark::kSecond);

// Registering the index over existing nodes: one collecting scan, then the
// inserts.
void BM_GraphHnswBuildByRegistration(benchmark::State& state) {
  const Vectors& v = vectors();
  const auto count = static_cast<std::size_t>(state.range(0));
  InMemoryGraph g;
  for (std::size_t i = 0; i < count; ++i) g.try_create_node({"Doc"}, vector_props(v.data[i]));
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (!g.register_index_with_recording(request(StoredIndexKind::Vector, "v", hnsw_options()), false, false)) {
      std::abort();
    }
    report_rate(state, count, start);
    state.PauseTiming();
    if (!g.drop_named_index_inner("bench_v_vector", false, false)) std::abort();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_GraphHnswBuildByRegistration)->Arg(20000)->Iterations(1)->Repetitions(3)->Unit(benchmark::kSecond);

const InMemoryGraph& query_graph() {
  if (!built_graph()) {
    auto g = std::make_unique<InMemoryGraph>();
    if (!g->register_index_with_recording(request(StoredIndexKind::Vector, "v", hnsw_options()), false, false)) {
      std::abort();
    }
    for (const ZelkVector& x : vectors().data) g->try_create_node({"Doc"}, vector_props(x));
    built_graph() = std::move(g);
  }
  return *built_graph();
}

// k = 10 through vector_search over 100,000 vectors (the graph built by
// BM_GraphHnswBuildOnCreate/100000, or built here when that did not run).
void BM_GraphHnswQuery(benchmark::State& state) {
  const Vectors& v = vectors();
  const InMemoryGraph& g = query_graph();
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(g.vector_search("bench_v_vector", v.queries[i++ % kQueries], 10, nullptr));
  }
}
BENCHMARK(BM_GraphHnswQuery)->Unit(benchmark::kMicrosecond);

// The peer: the same query straight on the graph's registry.
void BM_RegistryHnswQuery(benchmark::State& state) {
  const Vectors& v = vectors();
  const InMemoryGraph& g = query_graph();
  auto registry = g.vector_indexes(StoredIndexEntity::Node).read();
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(registry->query("bench_v_vector", v.queries[i++ % kQueries], 10, nullptr));
  }
}
BENCHMARK(BM_RegistryHnswQuery)->Unit(benchmark::kMicrosecond);

}  // namespace
