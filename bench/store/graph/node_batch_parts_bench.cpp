// The three pieces of a node batch that run in parts side by side, each on
// a load's 100,000 person records (id, name, age, city; one label):
//   BM_EncodeRecords      the records' slots and blocks (try_create_nodes on
//                         a graph with no index, so encoding leads)
//   BM_CountDistinct      the label's distinct-value sketches
//   BM_FileEqualityBatch  the equality index's batch on id, into an empty
//                         map and into one holding 900,000 keys (a copy of
//                         the state held, as the statement road holds the
//                         previous graph)
// The inputs are built outside the timing.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "store/graph/distinct_stats.hpp"
#include "store/graph/graph.hpp"
#include "store/index/property_index.hpp"
#include "store/intern.hpp"

namespace zelk::store {
namespace {

constexpr std::uint64_t kRecords = 100'000;

PropertyMap person(std::uint64_t n) {
  static const char* const kCities[] = {"Berlin", "Lisbon", "Osaka", "Quito", "Nairobi", "Perth"};
  PropertyMap p;
  p.insert(intern("id"), PropertyValue(static_cast<std::int64_t>(n)));
  p.insert(intern("name"), PropertyValue("person_" + std::to_string(n)));
  p.insert(intern("age"), PropertyValue(static_cast<std::int64_t>(18 + n % 60)));
  p.insert(intern("city"), PropertyValue(std::string(kCities[n % 6])));
  return p;
}

std::vector<NodeRecord> person_records(std::uint64_t first, std::uint64_t count) {
  Labels labels;
  labels.push_back(intern("Person"));
  std::vector<NodeRecord> out;
  out.reserve(count);
  for (std::uint64_t i = 0; i < count; ++i) out.push_back({first + i, labels, person(first + i)});
  return out;
}

void BM_EncodeRecords(benchmark::State& state) {
  const std::vector<std::string> labels{"Person"};
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<PropertyMap> props;
    props.reserve(kRecords);
    for (std::uint64_t i = 0; i < kRecords; ++i) props.push_back(person(i));
    auto g = std::make_unique<InMemoryGraph>();
    state.ResumeTiming();
    if (!g->try_create_nodes(labels, props)) throw std::runtime_error("nodes");
    state.PauseTiming();
    g.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_EncodeRecords)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_CountDistinct(benchmark::State& state) {
  const std::vector<NodeRecord> records = person_records(0, kRecords);
  const Name label = intern("Person");
  for (auto _ : state) {
    DistinctStats stats;
    stats.add_all_records(label, records);
    benchmark::DoNotOptimize(stats.estimates());
  }
}
BENCHMARK(BM_CountDistinct)->Unit(benchmark::kMillisecond)->Iterations(20);

std::vector<PropertyIndexState::NodeValue> id_values(const std::vector<NodeRecord>& records) {
  std::vector<PropertyIndexState::NodeValue> values;
  values.reserve(records.size());
  const Name id = intern("id");
  for (const NodeRecord& r : records) {
    values.push_back({r.id, std::span<const Name>(r.labels.data(), r.labels.size()), id, r.properties.get(id.view())});
  }
  return values;
}

// Arg: keys held before the batch.
void BM_FileEqualityBatch(benchmark::State& state) {
  const auto held = static_cast<std::uint64_t>(state.range(0));
  PropertyIndexState base;
  base.activate(intern("id"));
  const std::vector<NodeRecord> before = person_records(0, held);
  if (held > 0) base.insert_nodes(id_values(before));
  const std::vector<NodeRecord> records = person_records(held, kRecords);
  const std::vector<PropertyIndexState::NodeValue> values = id_values(records);
  for (auto _ : state) {
    state.PauseTiming();
    auto copy = std::make_unique<PropertyIndexState>(base);
    state.ResumeTiming();
    copy->insert_nodes(values);
    state.PauseTiming();
    copy.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_FileEqualityBatch)->Arg(0)->Arg(900'000)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
}  // namespace zelk::store
