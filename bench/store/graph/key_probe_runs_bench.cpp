// The two key lookups of a relationship load statement (100,000 rows, a
// source and a target key each, about a tenth missing), as the load makes
// them: each scan's integer keys through append_node_ids_by_int_keys on the
// worker pool, in `runs` runs of rows per scan, a task each, the runs'
// answers joined in row order afterwards. runs = 1 is one task per scan.
// Graphs of 100,000 and 1,000,000 nodes with an equality index on id.
//   BM_KeyProbeRuns/nodes/runs
#include <benchmark/benchmark.h>

#include <oneapi/tbb/task_group.h>

#include <array>
#include <cstdint>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "store/graph/graph.hpp"
#include "store/intern.hpp"

namespace zelk::store {
namespace {

constexpr std::size_t kRows = 100'000;

struct Fixture {
  std::unique_ptr<InMemoryGraph> graph;
  std::array<std::vector<std::int64_t>, 2> keys;
};

const Fixture& fixture(std::uint64_t nodes) {
  static std::uint64_t built_for = 0;
  static Fixture f;
  if (built_for == nodes) return f;
  f = Fixture();
  f.graph = std::make_unique<InMemoryGraph>();
  f.graph->ensure_node_property_index("id");
  const std::vector<std::string> labels{"Person"};
  std::vector<PropertyMap> props(nodes);
  for (std::uint64_t i = 0; i < nodes; ++i) props[i].insert(intern("id"), PropertyValue(static_cast<std::int64_t>(i)));
  for (std::uint64_t at = 0; at < nodes; at += 100'000) {
    const std::uint64_t n = std::min<std::uint64_t>(100'000, nodes - at);
    (void)f.graph->try_create_nodes(labels, std::span<PropertyMap>(props).subspan(at, n));
  }
  std::mt19937_64 rng(11);
  std::uniform_int_distribution<std::int64_t> pick(0, static_cast<std::int64_t>(nodes + nodes / 9));
  for (auto& side : f.keys) {
    side.reserve(kRows);
    for (std::size_t i = 0; i < kRows; ++i) side.push_back(pick(rng));
  }
  built_for = nodes;
  return f;
}

struct Run {
  std::vector<std::uint64_t> ids;
  std::vector<std::uint32_t> ends;
};

void BM_KeyProbeRuns(benchmark::State& state) {
  const Fixture& f = fixture(static_cast<std::uint64_t>(state.range(0)));
  const auto runs = static_cast<std::size_t>(state.range(1));
  std::size_t found = 0;
  for (auto _ : state) {
    std::array<std::vector<Run>, 2> parts;
    std::array<std::vector<std::uint64_t>, 2> ids;
    std::array<std::vector<std::uint32_t>, 2> ends;
    tbb::task_group group;
    for (int side = 0; side < 2; ++side) {
      parts[side].resize(runs);
      for (std::size_t p = 0; p < runs; ++p) {
        group.run([&, side, p] {
          const std::size_t lo = kRows * p / runs;
          const std::size_t hi = kRows * (p + 1) / runs;
          Run& run = parts[side][p];
          (void)f.graph->append_node_ids_by_int_keys("Person", "id", std::span(f.keys[side]).subspan(lo, hi - lo),
                                                     run.ids, run.ends);
        });
      }
    }
    group.wait();
    for (int side = 0; side < 2; ++side) {
      for (const Run& run : parts[side]) {
        const auto offset = static_cast<std::uint32_t>(ids[side].size());
        ids[side].insert(ids[side].end(), run.ids.begin(), run.ids.end());
        for (std::uint32_t end : run.ends) ends[side].push_back(offset + end);
      }
      found = ids[side].size();
    }
    benchmark::DoNotOptimize(ends[0].data());
    benchmark::DoNotOptimize(ends[1].data());
  }
  state.counters["found"] = static_cast<double>(found);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * 2 * kRows));
}
BENCHMARK(BM_KeyProbeRuns)
    ->Args({100'000, 1})
    ->Args({100'000, 4})
    ->Args({1'000'000, 1})
    ->Args({1'000'000, 4})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace zelk::store
