// Write execution against the store's mutators. Report ratios: the machines
// are shared and noisy.
//
//   BM_UnwindCreate_Statement   UNWIND $rows AS r CREATE (:P {id: r.id,
//                               name: r.name}), 100k rows, end to end from
//                               the compiled plan (a fresh graph each run)
//   BM_UnwindCreate_StoreDirect the same 100k nodes made with try_create_node
//                               directly (labels and property maps built in
//                               the loop)
//   BM_Merge_Indexed / _NoIndex UNWIND $ids AS i MERGE (n:P {id: i}) over a
//                               graph of 100k :P nodes, 100k ids of which
//                               half exist, with and without a RANGE index
//                               on :P(id)
//   BM_Merge_PerStatement       one MERGE statement per id (10k statements
//                               from one compiled plan), indexed
//   BM_RelLoadByKey/<nodes>     UNWIND $rows AS r MATCH (a:P {id: r.src}),
//                               (b:P {id: r.dst}) CREATE (a)-[:KNOWS {since:
//                               r.since}]->(b): one batch of 100k rows with
//                               random ends, run on a copy of a graph of
//                               <nodes> indexed :P nodes and two
//                               relationships per node (a copy as the
//                               database's write path makes); compare the
//                               two sizes: the rate must not fall with scale
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "analyzer/analyzer.hpp"
#include "compiler/compiler.hpp"
#include "executor/write/write_statement.hpp"
#include "parser/parse_query.hpp"
#include "store/graph/graph.hpp"
#include "store/index/index_catalog.hpp"
#include "store/intern.hpp"

namespace zelk::executor {
namespace {

constexpr std::int64_t kRows = 100'000;

compiler::CompiledQuery compile(const std::string& text, const store::InMemoryGraph& graph) {
  auto document = parser::parse_query(text);
  if (!document) throw std::runtime_error("does not parse: " + text);
  analyzer::Analyzer analyzer;
  auto resolved = analyzer.analyze(*document);
  if (!resolved) throw std::runtime_error("does not analyze: " + text);
  return compiler::Compiler::compile(*resolved, graph.graph_stats());
}

ZelkValue row_list() {
  ZelkValue::List rows;
  rows.reserve(kRows);
  for (std::int64_t i = 0; i < kRows; ++i) {
    ValueMap::Entries entries;
    entries.emplace_back("id", ZelkValue(i));
    entries.emplace_back("name", ZelkValue("name" + std::to_string(i)));
    rows.emplace_back(ValueMap::from_entries(std::move(entries)));
  }
  return ZelkValue(std::move(rows));
}

void BM_UnwindCreate_Statement(benchmark::State& state) {
  ParamMap params;
  params.insert_or_assign("rows", row_list());
  const store::InMemoryGraph empty;
  const compiler::CompiledQuery query =
      compile("UNWIND $rows AS r CREATE (:P {id: r.id, name: r.name})", empty);
  for (auto _ : state) {
    state.PauseTiming();
    auto graph = std::make_unique<store::InMemoryGraph>();
    state.ResumeTiming();
    auto rows = execute_write_statement(*graph, query, params);
    if (!rows || graph->node_count() != static_cast<std::uint64_t>(kRows)) {
      state.SkipWithError("statement failed");
      break;
    }
    state.PauseTiming();
    graph.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_UnwindCreate_Statement)->Unit(benchmark::kMillisecond);

void BM_UnwindCreate_StoreDirect(benchmark::State& state) {
  const store::Name id = store::intern("id");
  const store::Name name = store::intern("name");
  for (auto _ : state) {
    state.PauseTiming();
    auto graph = std::make_unique<store::InMemoryGraph>();
    state.ResumeTiming();
    for (std::int64_t i = 0; i < kRows; ++i) {
      store::PropertyMap props;
      props.insert(id, store::PropertyValue(i));
      props.insert(name, store::PropertyValue("name" + std::to_string(i)));
      auto created = graph->try_create_node({"P"}, std::move(props));
      benchmark::DoNotOptimize(created);
    }
    state.PauseTiming();
    graph.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_UnwindCreate_StoreDirect)->Unit(benchmark::kMillisecond);

std::unique_ptr<store::InMemoryGraph> people(bool indexed, std::int64_t count = kRows) {
  auto graph = std::make_unique<store::InMemoryGraph>();
  if (indexed) {
    store::IndexRequest request;
    request.kind = store::StoredIndexKind::Range;
    request.entity = store::StoredIndexEntity::Node;
    request.label = "P";
    request.properties = {"id"};
    if (!graph->register_index_with_recording(std::move(request), false, false)) {
      throw std::runtime_error("index not created");
    }
  }
  const store::Name id = store::intern("id");
  for (std::int64_t i = 0; i < count; ++i) {
    store::PropertyMap props;
    props.insert(id, store::PropertyValue(i));
    (void)graph->try_create_node({"P"}, std::move(props));
  }
  return graph;
}

void merge_bench(benchmark::State& state, bool indexed) {
  ZelkValue::List ids;
  for (std::int64_t i = 0; i < kRows; ++i) ids.emplace_back(kRows / 2 + i);
  ParamMap params;
  params.insert_or_assign("ids", ZelkValue(std::move(ids)));
  const std::unique_ptr<store::InMemoryGraph> base = people(indexed);
  const compiler::CompiledQuery query = compile("UNWIND $ids AS i MERGE (n:P {id: i})", *base);
  for (auto _ : state) {
    state.PauseTiming();
    store::InMemoryGraph graph = base->clone();
    state.ResumeTiming();
    auto rows = execute_write_statement(graph, query, params);
    if (!rows || graph.node_count() != static_cast<std::uint64_t>(kRows + kRows / 2)) {
      state.SkipWithError("statement failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_Merge_Indexed(benchmark::State& state) { merge_bench(state, true); }
void BM_Merge_NoIndex(benchmark::State& state) { merge_bench(state, false); }
BENCHMARK(BM_Merge_Indexed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Merge_NoIndex)->Unit(benchmark::kMillisecond);

void BM_Merge_PerStatement(benchmark::State& state) {
  constexpr std::int64_t kStatements = 10'000;
  const std::unique_ptr<store::InMemoryGraph> base = people(true);
  const compiler::CompiledQuery query = compile("MERGE (n:P {id: $id})", *base);
  for (auto _ : state) {
    state.PauseTiming();
    store::InMemoryGraph graph = base->clone();
    state.ResumeTiming();
    for (std::int64_t i = 0; i < kStatements; ++i) {
      ParamMap params;
      params.insert_or_assign("id", ZelkValue(kRows - kStatements / 2 + i));
      auto rows = execute_write_statement(graph, query, std::move(params));
      benchmark::DoNotOptimize(rows);
    }
  }
  state.SetItemsProcessed(state.iterations() * kStatements);
}
BENCHMARK(BM_Merge_PerStatement)->Unit(benchmark::kMillisecond);

void BM_RelLoadByKey(benchmark::State& state) {
  const std::int64_t nodes = state.range(0);
  std::mt19937_64 random(42);
  auto node = [&] {
    return static_cast<std::int64_t>(random() % static_cast<std::uint64_t>(nodes));
  };
  const std::unique_ptr<store::InMemoryGraph> base = people(true, nodes);
  const store::Name since = store::intern("since");
  for (std::int64_t i = 0; i < 2 * nodes; ++i) {
    store::PropertyMap props;
    props.insert(since, store::PropertyValue(std::int64_t{2000}));
    const auto src = static_cast<std::uint64_t>(node());
    const auto dst = static_cast<std::uint64_t>(node());
    (void)base->create_relationship(src, dst, "KNOWS", std::move(props));
  }
  ZelkValue::List rows;
  rows.reserve(kRows);
  for (std::int64_t i = 0; i < kRows; ++i) {
    ValueMap::Entries entries;
    entries.emplace_back("src", ZelkValue(node()));
    entries.emplace_back("dst", ZelkValue(node()));
    entries.emplace_back("since", ZelkValue(std::int64_t{1990} + i % 35));
    rows.emplace_back(ValueMap::from_entries(std::move(entries)));
  }
  ParamMap params;
  params.insert_or_assign("rows", ZelkValue(std::move(rows)));
  const compiler::CompiledQuery query = compile(
      "UNWIND $rows AS r MATCH (a:P {id: r.src}), (b:P {id: r.dst}) "
      "CREATE (a)-[:KNOWS {since: r.since}]->(b)",
      *base);
  const std::uint64_t expected = base->relationship_count() + kRows;
  for (auto _ : state) {
    state.PauseTiming();
    auto graph = std::make_unique<store::InMemoryGraph>(base->clone());
    state.ResumeTiming();
    auto result = execute_write_statement(*graph, query, params);
    if (!result || graph->relationship_count() != expected) {
      state.SkipWithError("statement failed");
      break;
    }
    graph.reset();  // what the batch copied is released, as a replaced version is
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_RelLoadByKey)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zelk::executor
