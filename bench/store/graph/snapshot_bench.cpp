// Snapshot payload at one million nodes (one label, two properties) and five
// million relationships (one type, one property): building the payload from
// the graph, rebuilding a graph from it, and the heap each takes per entity.
// Peer in the same run: building the same graph through the create
// mutators, which is what loading would cost if it replayed creations.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "store/intern.hpp"
#include "store/graph/graph.hpp"
#include "store/snapshot.hpp"

namespace zelk::store {
namespace {

constexpr std::uint64_t kNodes = 1'000'000;
constexpr std::uint64_t kRels = 5'000'000;
constexpr double kEntities = static_cast<double>(kNodes + kRels);

std::size_t live_heap_bytes() {
  const struct mallinfo2 info = ::mallinfo2();
  return info.uordblks + info.hblkhd;
}

PropertyMap person_props(std::uint64_t i) {
  static const Name kName = intern("name");
  static const Name kAge = intern("age");
  PropertyMap props;
  props.reserve(2);
  props.insert(kAge, PropertyValue(static_cast<std::int64_t>(i % 100)));
  props.insert(kName, PropertyValue("person" + std::to_string(i)));
  return props;
}

PropertyMap knows_props(std::uint64_t i) {
  static const Name kSince = intern("since");
  PropertyMap props;
  props.insert(kSince, PropertyValue(static_cast<std::int64_t>(1990 + i % 30)));
  return props;
}

void build(InMemoryGraph& g) {
  for (std::uint64_t i = 0; i < kNodes; ++i) g.try_create_node({"Person"}, person_props(i));
  std::mt19937_64 rng(42);
  std::uniform_int_distribution<std::uint64_t> node(0, kNodes - 1);
  for (std::uint64_t i = 0; i < kRels; ++i) {
    const std::uint64_t src = node(rng);
    g.create_relationship(src, node(rng), "KNOWS", knows_props(i));
  }
}

const InMemoryGraph& big_graph() {
  static const InMemoryGraph g = [] {
    InMemoryGraph out;
    build(out);
    return out;
  }();
  return g;
}

const SnapshotPayload& big_payload() {
  static const SnapshotPayload payload = big_graph().snapshot_payload();
  return payload;
}

void BM_SnapshotPayloadBuild(benchmark::State& state) {
  const InMemoryGraph& g = big_graph();
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::size_t before = live_heap_bytes();
    SnapshotPayload payload = g.snapshot_payload();
    bytes = live_heap_bytes() - before;
    benchmark::DoNotOptimize(payload);
    state.PauseTiming();
    payload = SnapshotPayload();
    state.ResumeTiming();
  }
  state.counters["payload_bytes_per_entity"] = static_cast<double>(bytes) / kEntities;
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * (kNodes + kRels)));
}
BENCHMARK(BM_SnapshotPayloadBuild)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SnapshotPayloadLoad(benchmark::State& state) {
  const SnapshotPayload& payload = big_payload();
  std::size_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    InMemoryGraph g;
    // The payload is consumed by the load, so the graph's share is what
    // the heap holds afterwards over what it held before the copy.
    const std::size_t before = live_heap_bytes();
    SnapshotPayload copy = payload;
    state.ResumeTiming();
    auto meta = g.load_snapshot_payload(std::move(copy));
    state.PauseTiming();
    if (!meta) state.SkipWithError(meta.error().display().c_str());
    bytes = live_heap_bytes() - before;
    g = InMemoryGraph();
    state.ResumeTiming();
  }
  state.counters["graph_bytes_per_entity"] = static_cast<double>(bytes) / kEntities;
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * (kNodes + kRels)));
}
BENCHMARK(BM_SnapshotPayloadLoad)->Unit(benchmark::kMillisecond)->Iterations(3);

// Peer: the same graph built through try_create_node and
// create_relationship.
void BM_BuildThroughMutators(benchmark::State& state) {
  for (auto _ : state) {
    InMemoryGraph g;
    build(g);
    state.PauseTiming();
    g = InMemoryGraph();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * (kNodes + kRels)));
}
BENCHMARK(BM_BuildThroughMutators)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace zelk::store
