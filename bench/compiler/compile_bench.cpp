// Compile time of realistic statements against their parse time.
//
// The corpus holds the query statements of the parser's corpus (schema
// commands and standalone procedure calls are routed before analysis and
// left out). BM_Parse parses them; BM_AnalyzeCompile analyzes and compiles
// the parsed documents (what a plan-cache miss costs after parsing);
// BM_Compile compiles the analyzed queries alone. "per_statement" is the
// time per statement; the ratio of BM_AnalyzeCompile to BM_Parse is the
// figure to watch. Statements the analyzer refuses are skipped and counted
// in "skipped".
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "analyzer/analyzer.hpp"
#include "compiler/compiler.hpp"
#include "corpus/statement_corpus.hpp"
#include "parser/parse_query.hpp"
#include "store/graph/stats.hpp"

namespace {

const std::vector<std::string>& corpus() {
  static const std::vector<std::string> c = [] {
    std::vector<std::string> all = zelk::bench::query_statements();
    all.emplace_back(zelk::bench::kLargeQuery);
    return all;
  }();
  return c;
}

// Statistics of a small social graph with a few indexes, so the index
// passes do their work.
zelk::store::GraphStats sample_stats() {
  zelk::store::GraphStats stats;
  stats.node_count = 100000;
  stats.relationship_count = 400000;
  for (const char* label : {"Person", "Movie", "Customer", "Order", "Product", "Item", "Account"}) {
    stats.label_counts[label] = 10000;
  }
  stats.type_counts["KNOWS"] = 200000;
  stats.node_range_indexed.emplace("Person", "age");
  stats.node_range_indexed.emplace("Movie", "released");
  stats.node_text_indexed.emplace("Doc", "body");
  return stats;
}

struct Parsed {
  std::string text;
  zelk::ast::Document document;
};

struct Analyzed {
  std::vector<Parsed> parsed;
  std::vector<zelk::analyzer::ResolvedQuery> queries;
  std::size_t skipped = 0;
};

const Analyzed& analyzed_corpus() {
  static const Analyzed a = [] {
    Analyzed out;
    for (const std::string& text : corpus()) {
      auto document = zelk::parser::parse_query(text);
      if (!document) {
        ++out.skipped;
        continue;
      }
      zelk::analyzer::Analyzer analyzer;
      auto resolved = analyzer.analyze(*document);
      if (!resolved) {
        ++out.skipped;
        continue;
      }
      out.parsed.push_back(Parsed{text, std::move(*document)});
      out.queries.push_back(std::move(*resolved));
    }
    return out;
  }();
  return a;
}

void per_statement(benchmark::State& state, std::size_t count) {
  state.counters["per_statement"] = benchmark::Counter(
      static_cast<double>(count), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["statements"] = static_cast<double>(count);
  state.counters["skipped"] = static_cast<double>(analyzed_corpus().skipped);
}

void BM_Parse(benchmark::State& state) {
  const Analyzed& a = analyzed_corpus();
  for (auto _ : state) {
    for (const Parsed& p : a.parsed) benchmark::DoNotOptimize(zelk::parser::parse_query(p.text));
  }
  per_statement(state, a.parsed.size());
}
BENCHMARK(BM_Parse);

void BM_AnalyzeCompile(benchmark::State& state) {
  const Analyzed& a = analyzed_corpus();
  const zelk::store::GraphStats stats = sample_stats();
  for (auto _ : state) {
    for (const Parsed& p : a.parsed) {
      zelk::analyzer::Analyzer analyzer;
      auto resolved = analyzer.analyze(p.document);
      benchmark::DoNotOptimize(zelk::compiler::Compiler::compile(*resolved, stats));
    }
  }
  per_statement(state, a.parsed.size());
}
BENCHMARK(BM_AnalyzeCompile);

void BM_Compile(benchmark::State& state) {
  const Analyzed& a = analyzed_corpus();
  const zelk::store::GraphStats stats = sample_stats();
  for (auto _ : state) {
    for (const auto& q : a.queries) benchmark::DoNotOptimize(zelk::compiler::Compiler::compile(q, stats));
  }
  per_statement(state, a.queries.size());
}
BENCHMARK(BM_Compile);

}  // namespace
