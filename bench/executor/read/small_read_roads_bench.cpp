// A key lookup that finds one node, on the parallel road (which splits a
// stage only when it has many candidates) against the sequential executor:
// the parallel road's per-run set-up for a small read. Report the ratio of
// the two; the machines are shared and noisy.
//
// The graph: 100000 nodes P {id: i, name, age} with an equality index on
// P.id. Each iteration looks up the next id of a scrambled walk.
//   SmallLookup_{Parallel,Sequential}Road
//       MATCH (p:P {id: $id}) RETURN p.name AS name
//   SmallLookupFilter_{Parallel,Sequential}Road
//       MATCH (p:P {id: $id}) WHERE p.age >= 18 RETURN p.name AS name, p.age AS age
//   SmallLookup3_{Parallel,KeyProbe}Road
//       MATCH (p:P {id: $id}) RETURN p.name AS name, p.age AS age, p.id AS id
//       on the parallel road against the plan's prepared key probe shape
//       (run_key_probe_shape), the road the database takes for it
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "analyzer/analyzer.hpp"
#include "compiler/compiler.hpp"
#include "executor/read/executor.hpp"
#include "executor/read/key_probe_run.hpp"
#include "parser/parse_query.hpp"
#include "store/graph/graph.hpp"
#include "store/intern.hpp"

namespace zelk::executor {
namespace {

constexpr std::uint64_t kNodes = 100000;

const store::InMemoryGraph& graph() {
  static const store::InMemoryGraph* g = [] {
    auto* out = new store::InMemoryGraph();
    store::IndexRequest request;
    request.kind = store::StoredIndexKind::Range;
    request.entity = store::StoredIndexEntity::Node;
    request.label = "P";
    request.properties = {"id"};
    if (!out->register_index_with_recording(std::move(request), false, false)) std::abort();
    const store::Name id = store::intern("id");
    const store::Name name = store::intern("name");
    const store::Name age = store::intern("age");
    for (std::uint64_t i = 0; i < kNodes; ++i) {
      store::PropertyMap props;
      props.insert(id, store::PropertyValue(static_cast<std::int64_t>(i)));
      props.insert(name, store::PropertyValue("person" + std::to_string(i)));
      props.insert(age, store::PropertyValue(static_cast<std::int64_t>(18 + i % 70)));
      out->try_create_node({"P"}, std::move(props));
    }
    return out;
  }();
  return *g;
}

compiler::CompiledQuery compile(const std::string& text) {
  auto document = parser::parse_query(text);
  analyzer::Analyzer analyzer;
  auto resolved = analyzer.analyze(*document);
  return compiler::Compiler::compile(*resolved, graph().graph_stats());
}

// Looks up a new key each iteration through `run()`, which answers
// the rows (empty or nullopt: the lookup failed).
template <class Run>
void lookup_loop(benchmark::State& state, ParamMap& params, std::size_t want_rows, Run run) {
  std::uint64_t at = 0;
  for (auto _ : state) {
    at = (at + 7919) % kNodes;
    params.insert_or_assign("id", ZelkValue(static_cast<std::int64_t>(at)));
    auto rows = run();
    if (!rows || rows->empty() || (want_rows != 0 && rows->size() != want_rows)) {
      state.SkipWithError("lookup failed");
      return;
    }
    benchmark::DoNotOptimize(rows->data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

void run_lookups(benchmark::State& state, const char* text, bool parallel_road) {
  const compiler::CompiledQuery q = compile(text);
  if (!plan_is_parallel_safe(q)) {
    state.SkipWithError("not a plan of the parallel road");
    return;
  }
  ParamMap params;
  const Executor ex(graph(), params);
  lookup_loop(state, params, 0, [&] {
    return parallel_road ? ex.execute_rows_parallel_safe(q.plan) : ex.execute_rows(q.plan);
  });
}

constexpr const char* kLookup = "MATCH (p:P {id: $id}) RETURN p.name AS name";
constexpr const char* kLookupFilter =
    "MATCH (p:P {id: $id}) WHERE p.age >= 18 RETURN p.name AS name, p.age AS age";

void BM_SmallLookup_ParallelRoad(benchmark::State& state) { run_lookups(state, kLookup, true); }
BENCHMARK(BM_SmallLookup_ParallelRoad)->Unit(benchmark::kMicrosecond);
void BM_SmallLookup_SequentialRoad(benchmark::State& state) { run_lookups(state, kLookup, false); }
BENCHMARK(BM_SmallLookup_SequentialRoad)->Unit(benchmark::kMicrosecond);
void BM_SmallLookupFilter_ParallelRoad(benchmark::State& state) {
  run_lookups(state, kLookupFilter, true);
}
BENCHMARK(BM_SmallLookupFilter_ParallelRoad)->Unit(benchmark::kMicrosecond);
void BM_SmallLookupFilter_SequentialRoad(benchmark::State& state) {
  run_lookups(state, kLookupFilter, false);
}
BENCHMARK(BM_SmallLookupFilter_SequentialRoad)->Unit(benchmark::kMicrosecond);

constexpr const char* kLookup3 =
    "MATCH (p:P {id: $id}) RETURN p.name AS name, p.age AS age, p.id AS id";

void run_key_probe_lookups(benchmark::State& state, bool prepared) {
  compiler::CompiledQuery q = compile(kLookup3);
  prepare_key_probe_shape(q);
  if (!q.key_probe || !q.key_probe->prepared) {
    state.SkipWithError("not a key probe shape");
    return;
  }
  ParamMap params;
  const Executor ex(graph(), params);
  lookup_loop(state, params, 1, [&] {
    return prepared ? run_key_probe_shape(q, graph(), params)
                    : std::optional<std::vector<Row>>(*ex.execute_rows_parallel_safe(q.plan));
  });
}

void BM_SmallLookup3_ParallelRoad(benchmark::State& state) { run_key_probe_lookups(state, false); }
BENCHMARK(BM_SmallLookup3_ParallelRoad)->Unit(benchmark::kMicrosecond);
void BM_SmallLookup3_KeyProbeRoad(benchmark::State& state) { run_key_probe_lookups(state, true); }
BENCHMARK(BM_SmallLookup3_KeyProbeRoad)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace zelk::executor
