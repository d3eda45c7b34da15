// Relationship batches as a bulk load makes them: `try_create_relationships`
// over batches of 100,000 records between random ends (one integer
// property each), at 100,000 nodes with 1M relationships and at 1M nodes
// with 3M and 10M, and with a copy of the graph held over each batch. Heap,
// pool-idle and resident growth per relationship
// are counted over the batches. The rate counted is relationships per second of the batches
// alone (node creation and building the records stay out of the timing).
// Run one size per process (--benchmark_filter): a graph freed by an earlier
// run leaves its blocks on the block pool's free lists, and a later run
// would take them in scattered order.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <random>
#include <vector>

#include "store/block_pool.hpp"
#include "store/process_memory.hpp"
#include "store/intern.hpp"
#include "store/graph/graph.hpp"

namespace zelk::store {
namespace {

using bench::live_heap_bytes;
using bench::resident_bytes;

constexpr std::size_t kBatch = 100'000;

// With copies = 1, a copy of the graph is taken before every batch and
// dropped after it, as a database publishing each statement's version to
// readers does: every batch then first copies the list chunks, record
// chunks and index parts it writes.
void BM_RelationshipBatches(benchmark::State& state) {
  const auto nodes = static_cast<std::uint64_t>(state.range(0));
  const auto rels = static_cast<std::uint64_t>(state.range(1));
  const bool copies = state.range(2) != 0;
  const Name since = intern("since");
  std::int64_t made = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto g = std::make_unique<InMemoryGraph>();
    std::vector<PropertyMap> node_props(nodes);
    for (std::uint64_t i = 0; i < nodes; ++i) node_props[i].insert(intern("id"), PropertyValue(static_cast<std::int64_t>(i)));
    const std::vector<std::string> labels{"Person"};
    for (std::uint64_t at = 0; at < nodes; at += kBatch) {
      const std::uint64_t n = std::min<std::uint64_t>(kBatch, nodes - at);
      if (!g->try_create_nodes(labels, std::span<PropertyMap>(node_props).subspan(at, n))) state.SkipWithError("nodes");
    }
    std::mt19937_64 rng(42);
    std::uniform_int_distribution<std::uint64_t> node(0, nodes - 1);
    std::vector<std::vector<RelationshipRecord>> batches;
    for (std::uint64_t at = 0; at < rels; at += kBatch) {
      std::vector<RelationshipRecord>& batch = batches.emplace_back();
      batch.reserve(kBatch);
      for (std::uint64_t i = at; i < std::min(rels, at + kBatch); ++i) {
        PropertyMap p;
        p.insert(since, PropertyValue(static_cast<std::int64_t>(1990 + i % 30)));
        batch.push_back({0, node(rng), node(rng), Name(), std::move(p)});
      }
    }
    const std::size_t heap_before = live_heap_bytes();
    const std::size_t idle_before = bench::pooled_idle_bytes();
    const std::size_t rss_before = resident_bytes();
    state.ResumeTiming();
    for (std::vector<RelationshipRecord>& batch : batches) {
      std::optional<InMemoryGraph> copy;
      if (copies) copy = g->clone();
      if (!g->try_create_relationships("KNOWS", batch)) state.SkipWithError("relationships");
    }
    made += static_cast<std::int64_t>(rels);
    state.PauseTiming();
    // The records' property maps are still held by the batches: heap and
    // resident growth count the graph's part alone.
    const auto per_rel = [&](std::size_t a, std::size_t b) {
      return (static_cast<double>(b) - static_cast<double>(a)) / static_cast<double>(rels);
    };
    state.counters["heap_per_rel"] = per_rel(heap_before, live_heap_bytes());
    state.counters["pool_idle_per_rel"] = per_rel(idle_before, bench::pooled_idle_bytes());
    state.counters["rss_per_rel"] = per_rel(rss_before, resident_bytes());
    batches.clear();
    g.reset();
    state.ResumeTiming();
  }
  state.counters["rels/s"] = benchmark::Counter(static_cast<double>(made), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RelationshipBatches)
    ->Args({100'000, 1'000'000, 0})
    ->Args({1'000'000, 3'000'000, 0})
    ->Args({1'000'000, 10'000'000, 0})
    ->Args({100'000, 1'000'000, 1})
    ->Args({1'000'000, 10'000'000, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

}  // namespace
}  // namespace zelk::store
