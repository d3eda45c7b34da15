// The pull pipeline against the materializing read executor. Report ratios:
// the machines are shared and noisy.
//
//   BM_PullLimit10 / BM_PullNoLimit   MATCH (n:L) RETURN n with and without
//       LIMIT 10 over 1M nodes, through the cursors: the LIMIT should touch
//       about 10 rows, not 1M (aim: under 1/1000 of the time without it)
//   BM_Pull<Q> / BM_Read<Q>           the same full scan statement through
//       the cursors and through the read executor: the per-row overhead of
//       the cursor road (aim: within 1.5x)
#include <benchmark/benchmark.h>

#include <cstdint>
#include <stdexcept>
#include <string>

#include "analyzer/analyzer.hpp"
#include "compiler/compiler.hpp"
#include "executor/pull/pull_executor.hpp"
#include "executor/read/executor.hpp"
#include "parser/parse_query.hpp"
#include "store/graph/graph.hpp"
#include "store/intern.hpp"

namespace zelk::executor {
namespace {

constexpr std::uint64_t kNodes = 1'000'000;

// Built once and never freed. compile() reads its statistics, and both runners fetch it first, so
// the build falls outside the timed loops.
const store::InMemoryGraph& graph() {
  static const store::InMemoryGraph* g = [] {
    auto* out = new store::InMemoryGraph();
    const store::Name x = store::intern("x");
    for (std::uint64_t i = 0; i < kNodes; ++i) {
      store::PropertyMap props;
      // Each x from 0 to 999 is held by 1000 nodes, so the filter on even x keeps 500,000 of the
      // million rows.
      props.insert(x, store::PropertyValue(static_cast<std::int64_t>(i % 1000)));
      // Every node carries the label L, so a scan with the label and one without it return the
      // same number of rows.
      out->try_create_node({"L"}, std::move(props));
    }
    return out;
  }();
  return *g;
}

// Each stage is checked before its result is dereferenced, and a bad statement throws instead of
// being timed. Planning uses the statistics of the same graph the statement then runs on.
compiler::CompiledQuery compile(const std::string& text) {
  auto document = parser::parse_query(text);
  if (!document) throw std::runtime_error("does not parse: " + text);
  analyzer::Analyzer analyzer;
  auto resolved = analyzer.analyze(*document);
  if (!resolved) throw std::runtime_error("does not analyze: " + text);
  return compiler::Compiler::compile(*resolved, graph().graph_stats());
}

// The statement is compiled once, outside the loop, so an iteration covers execution and the
// collection of all result rows, not parsing or planning.
void run_pull(benchmark::State& state, const std::string& text) {
  const store::InMemoryGraph& g = graph();
  const compiler::CompiledQuery query = compile(text);
  const ParamMap params;
  std::size_t rows = 0;
  for (auto _ : state) {
    auto result = execute_compiled_pull(g, params, query);
    if (!result) {
      // After SkipWithError the loop must be left at once; returning also leaves the rows counter
      // unset for the failed run.
      state.SkipWithError(result.error().display().c_str());
      return;
    }
    rows = result->size();
    benchmark::DoNotOptimize(result->data());
  }
  // Row count of the last iteration, a check that paired benchmarks did the same work: 10 with the
  // LIMIT, 500,000 for the filter, 1,000,000 for the other scans.
  state.counters["rows"] = static_cast<double>(rows);
}

// The counterpart of run_pull, kept the same step for step so that the two times differ only by
// the executor. The Executor is made once, so its construction is not timed.
void run_read(benchmark::State& state, const std::string& text) {
  const store::InMemoryGraph& g = graph();
  const compiler::CompiledQuery query = compile(text);
  const ParamMap params;
  const Executor executor(g, params);
  std::size_t rows = 0;
  for (auto _ : state) {
    auto result = execute_compiled(executor, query);
    if (!result) {
      state.SkipWithError(result.error().display().c_str());
      return;
    }
    rows = result->size();
    benchmark::DoNotOptimize(result->data());
  }
  state.counters["rows"] = static_cast<double>(rows);
}

// Shared by the pull and read benchmarks, so that each pair runs identical text.
const char* const kNodesQuery = "MATCH (n:L) RETURN n";
const char* const kPropertyQuery = "MATCH (n:L) RETURN n.x AS x";
const char* const kFilterQuery = "MATCH (n:L) WHERE n.x % 2 = 0 RETURN n.x AS x";
const char* const kAllNodesQuery = "MATCH (n) RETURN node.id(n) AS id";

void BM_PullLimit10(benchmark::State& state) { run_pull(state, "MATCH (n:L) RETURN n LIMIT 10"); }
void BM_PullNoLimit(benchmark::State& state) { run_pull(state, kNodesQuery); }
void BM_ReadNoLimit(benchmark::State& state) { run_read(state, kNodesQuery); }
void BM_PullProperty(benchmark::State& state) { run_pull(state, kPropertyQuery); }
void BM_ReadProperty(benchmark::State& state) { run_read(state, kPropertyQuery); }
void BM_PullFilter(benchmark::State& state) { run_pull(state, kFilterQuery); }
void BM_ReadFilter(benchmark::State& state) { run_read(state, kFilterQuery); }
void BM_PullAllNodes(benchmark::State& state) { run_pull(state, kAllNodesQuery); }
void BM_ReadAllNodes(benchmark::State& state) { run_read(state, kAllNodesQuery); }

// Reported in microseconds while the others use milliseconds, so convert before taking the ratio.
// If the scan without LIMIT took 50 ms, the aim of 1/1000 would mean less than 50 us here.
BENCHMARK(BM_PullLimit10)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PullNoLimit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadNoLimit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PullProperty)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadProperty)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PullFilter)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadFilter)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PullAllNodes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadAllNodes)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zelk::executor
