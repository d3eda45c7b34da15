// What a key read does once the equality index has answered a node id,
// over a graph of 100,000 Person nodes with 1M KNOWS relationships and one
// of 1M with 10M (random ends; each node holds id, name, age and city):
//   - Lookup: the node's slot, its record and three of its properties
//     (name, age, city), the bytes of the two texts touched;
//   - Count: the node's outgoing list and the count of its KNOWS entries;
//   - Slot: the node slot's address alone (the walk down the slot vector).
// Start nodes are random, and each call's id depends on the last call's
// answer, so calls do not overlap: the time is one call's chain of
// dependent loads, as one call at a time from a host language makes it.
// Growth from the small graph to the large one is what the figures are
// for. Run one size per process (--benchmark_filter=.../100000/ or
// .../1000000/): the first size's blocks stay on the pools' free lists.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "store/intern.hpp"
#include "store/graph/graph.hpp"
#include "store/stored_fields.hpp"

namespace zelk::store {
namespace {

constexpr std::size_t kBatch = 100'000;
constexpr std::size_t kStarts = std::size_t{1} << 20;

struct Fixture {
  std::uint64_t nodes = 0;
  std::unique_ptr<InMemoryGraph> graph;
  std::vector<std::uint64_t> starts;  // kStarts random node ids
};

// Built once per size (the last size asked for is kept).
Fixture& fixture(std::uint64_t nodes, std::uint64_t rels) {
  static Fixture f;
  if (f.graph && f.nodes == nodes) return f;
  f.graph.reset();
  f.graph = std::make_unique<InMemoryGraph>();
  f.nodes = nodes;
  static const char* const kCities[] = {"Berlin", "Lisbon", "Osaka", "Quito", "Nairobi", "Perth"};
  const std::vector<std::string> labels{"Person"};
  const Name id = intern("id"), name = intern("name"), age = intern("age"), city = intern("city");
  for (std::uint64_t at = 0; at < nodes; at += kBatch) {
    std::vector<PropertyMap> props(std::min<std::uint64_t>(kBatch, nodes - at));
    for (std::uint64_t i = 0; i < props.size(); ++i) {
      const std::uint64_t n = at + i;
      props[i].insert(id, PropertyValue(static_cast<std::int64_t>(n)));
      props[i].insert(name, PropertyValue("person_" + std::to_string(n)));
      props[i].insert(age, PropertyValue(static_cast<std::int64_t>(18 + n % 60)));
      props[i].insert(city, PropertyValue(std::string(kCities[n % 6])));
    }
    if (!f.graph->try_create_nodes(labels, props)) throw std::runtime_error("nodes");
  }
  std::mt19937_64 rng(42);
  std::uniform_int_distribution<std::uint64_t> node(0, nodes - 1);
  for (std::uint64_t at = 0; at < rels; at += kBatch) {
    std::vector<RelationshipRecord> batch;
    batch.reserve(kBatch);
    for (std::uint64_t i = at; i < std::min(rels, at + kBatch); ++i) {
      batch.push_back({0, node(rng), node(rng), Name(), PropertyMap()});
    }
    if (!f.graph->try_create_relationships("KNOWS", batch)) throw std::runtime_error("rels");
  }
  f.starts.resize(kStarts);
  for (std::uint64_t& s : f.starts) s = node(rng);
  return f;
}

// The next start: random, but reached only once `last` is known (its top
// bit is never set, so it only orders the loads).
inline std::uint64_t next_start(const Fixture& f, std::size_t& at, std::uint64_t last) {
  at = (at + 1 + (last >> 63)) & (kStarts - 1);
  return f.starts[at];
}

void BM_Lookup(benchmark::State& state) {
  Fixture& f = fixture(static_cast<std::uint64_t>(state.range(0)), static_cast<std::uint64_t>(state.range(1)));
  const InMemoryGraph& g = *f.graph;
  const NameDict& names = g.property_key_names();
  const std::uint32_t keys[3] = {*names.id_of("name"), *names.id_of("age"), *names.id_of("city")};
  std::size_t at = 0;
  std::uint64_t last = 0;
  for (auto _ : state) {
    const std::uint64_t id = next_start(f, at, last);
    const Blob* blob = g.node_blob(id);
    ValueRef fields[3];
    read_node_fields(blob->bytes(), keys, fields);
    last = static_cast<std::uint64_t>(fields[1].as_int()) + fields[0].as_string().back() +
           fields[2].as_string().front();
    benchmark::DoNotOptimize(last);
  }
}

void BM_Count(benchmark::State& state) {
  Fixture& f = fixture(static_cast<std::uint64_t>(state.range(0)), static_cast<std::uint64_t>(state.range(1)));
  const InMemoryGraph& g = *f.graph;
  const std::string knows[1] = {"KNOWS"};
  const TypeFilter filter = g.type_filter(knows);
  std::size_t at = 0;
  std::uint64_t last = 0;
  for (auto _ : state) {
    const std::uint64_t id = next_start(f, at, last);
    const AdjList* list = g.adjacency(id, AdjacencySide::Outgoing);
    last = list != nullptr ? count_matching_entries(*list, filter) : 0;
    benchmark::DoNotOptimize(last);
  }
}

void BM_Slot(benchmark::State& state) {
  Fixture& f = fixture(static_cast<std::uint64_t>(state.range(0)), static_cast<std::uint64_t>(state.range(1)));
  const InMemoryGraph& g = *f.graph;
  std::size_t at = 0;
  std::uint64_t last = 0;
  for (auto _ : state) {
    const std::uint64_t id = next_start(f, at, last);
    last = reinterpret_cast<std::uintptr_t>(g.node_blob(id)) & 1;
    benchmark::DoNotOptimize(last);
  }
}

#define SIZES ->Args({100'000, 1'000'000})->Args({1'000'000, 10'000'000})->Unit(benchmark::kNanosecond)

BENCHMARK(BM_Slot) SIZES;
BENCHMARK(BM_Count) SIZES;
BENCHMARK(BM_Lookup) SIZES;

}  // namespace
}  // namespace zelk::store
