// Memory of the equality index and of the records it serves, as live heap
// bytes (glibc's in-use count, allocator overhead included) divided by the
// number of entries:
//   BM_EqualityIndexBytesPerKey/n  n distinct Int keys, one id each (a key
//                                  like a person's id), filed straight into
//                                  the index state
//   BM_GraphBytesPerRecord/n       n nodes of the load benchmark's shape
//                                  (one label; id, name, age, city) with the
//                                  equality index on id active, then 10 n
//                                  relationships with one Int property:
//                                  bytes per node and per relationship
// The peer of the first is the raw data: 16 bytes (the key and the id).
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>

#include "store/graph/graph.hpp"
#include "store/index/property_index.hpp"
#include "store/intern.hpp"

namespace zelk::store {
namespace {

std::size_t live_heap_bytes() {
  const struct mallinfo2 info = ::mallinfo2();
  return info.uordblks + info.hblkhd;
}

void BM_EqualityIndexBytesPerKey(benchmark::State& state) {
  const auto n = static_cast<std::uint64_t>(state.range(0));
  const Name label = intern("Person");
  const Name key = intern("id");
  double per_key = 0;
  for (auto _ : state) {
    const std::size_t before = live_heap_bytes();
    {
      PropertyIndexState index;
      index.activate(key);
      for (std::uint64_t i = 0; i < n; ++i) {
        index.insert_with_scopes(i, std::span<const Name>(&label, 1), key,
                                 PropertyValue(static_cast<std::int64_t>(i)));
      }
      per_key = static_cast<double>(live_heap_bytes() - before) / static_cast<double>(n);
    }
  }
  state.counters["bytes_per_key"] = per_key;
  state.counters["raw_bytes_per_key"] = 16;
}
BENCHMARK(BM_EqualityIndexBytesPerKey)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->Iterations(1);

PropertyMap person(std::uint64_t i, std::mt19937_64& rng) {
  static const Name kId = intern("id");
  static const Name kName = intern("name");
  static const Name kAge = intern("age");
  static const Name kCity = intern("city");
  PropertyMap props;
  props.reserve(4);
  props.insert(kId, PropertyValue(static_cast<std::int64_t>(i)));
  props.insert(kName, PropertyValue("Name" + std::to_string(rng() % 1000)));
  props.insert(kAge, PropertyValue(static_cast<std::int64_t>(18 + rng() % 73)));
  props.insert(kCity, PropertyValue("City" + std::to_string(rng() % 50) + "ville"));
  return props;
}

void BM_GraphBytesPerRecord(benchmark::State& state) {
  const auto n = static_cast<std::uint64_t>(state.range(0));
  const std::uint64_t m = 10 * n;
  static const Name kSince = intern("since");
  double per_node = 0;
  double per_rel = 0;
  for (auto _ : state) {
    std::mt19937_64 rng(42);
    const std::size_t before = live_heap_bytes();
    {
      InMemoryGraph g;
      // The first lookup activates the index on id, as a bulk load's MATCH does.
      benchmark::DoNotOptimize(g.find_node_ids_by_property("Person", "id", PropertyValue(std::int64_t{0})));
      for (std::uint64_t i = 0; i < n; ++i) benchmark::DoNotOptimize(g.try_create_node({"Person"}, person(i, rng)));
      const std::size_t nodes = live_heap_bytes();
      for (std::uint64_t i = 0; i < m; ++i) {
        PropertyMap props;
        props.insert(kSince, PropertyValue(static_cast<std::int64_t>(1990 + rng() % 35)));
        benchmark::DoNotOptimize(g.create_relationship(rng() % n, rng() % n, "KNOWS", std::move(props)));
      }
      per_node = static_cast<double>(nodes - before) / static_cast<double>(n);
      per_rel = static_cast<double>(live_heap_bytes() - nodes) / static_cast<double>(m);
    }
  }
  state.counters["bytes_per_node"] = per_node;
  state.counters["bytes_per_rel"] = per_rel;
}
BENCHMARK(BM_GraphBytesPerRecord)->Arg(100'000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace zelk::store
