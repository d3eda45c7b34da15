// The store's part of a person load: statements of 100,000 new Person
// nodes (id, name, age, city; ids ascending) made by try_create_nodes over a
// graph with a RANGE index on Person(id), as the statement road writes them:
// each statement into a fresh copy of the graph, which then replaces it (the
// previous version stays shared meanwhile). The time is that of the store's
// batch (slots and records, label lists, statistics, both indexes); the
// property maps are built outside the timing. Beside the wall time, the CPU
// time of every thread of the process over the timed calls: on a shared
// machine it moves less than the wall time does.
//   BM_PersonStatements/n   n nodes in all, time per statement
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "store/graph/graph.hpp"
#include "store/intern.hpp"

namespace zelk::store {
namespace {

constexpr std::uint64_t kStatement = 100'000;

double process_cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

std::vector<PropertyMap> person_maps(std::uint64_t first, std::uint64_t count) {
  static const char* const kCities[] = {"Berlin", "Lisbon", "Osaka", "Quito", "Nairobi", "Perth"};
  const Name id = intern("id"), name = intern("name"), age = intern("age"), city = intern("city");
  std::vector<PropertyMap> props(count);
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint64_t n = first + i;
    props[i].insert(id, PropertyValue(static_cast<std::int64_t>(n)));
    props[i].insert(name, PropertyValue("person_" + std::to_string(n)));
    props[i].insert(age, PropertyValue(static_cast<std::int64_t>(18 + n % 60)));
    props[i].insert(city, PropertyValue(std::string(kCities[n % 6])));
  }
  return props;
}

void BM_PersonStatements(benchmark::State& state) {
  const auto n = static_cast<std::uint64_t>(state.range(0));
  const std::vector<std::string> labels{"Person"};
  std::uint64_t statements = 0;
  double timed_ms = 0;
  double cpu_ms = 0;
  for (auto _ : state) {
    state.PauseTiming();
    InMemoryGraph g;
    IndexRequest request;
    request.kind = StoredIndexKind::Range;
    request.entity = StoredIndexEntity::Node;
    request.label = "Person";
    request.properties = {"id"};
    if (!g.register_index_with_recording(std::move(request), false, false)) throw std::runtime_error("index");
    for (std::uint64_t at = 0; at < n; at += kStatement) {
      std::vector<PropertyMap> props = person_maps(at, std::min(kStatement, n - at));
      InMemoryGraph copy = g.clone();
      state.ResumeTiming();
      const auto start = std::chrono::steady_clock::now();
      const double cpu_start = process_cpu_ms();
      if (!copy.try_create_nodes(labels, props)) throw std::runtime_error("nodes");
      timed_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
      cpu_ms += process_cpu_ms() - cpu_start;
      state.PauseTiming();
      g = std::move(copy);
      ++statements;
    }
    g = InMemoryGraph();
    state.ResumeTiming();
  }
  state.counters["ms_per_statement"] = timed_ms / static_cast<double>(statements);
  state.counters["cpu_ms_per_statement"] = cpu_ms / static_cast<double>(statements);
}
BENCHMARK(BM_PersonStatements)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace zelk::store
