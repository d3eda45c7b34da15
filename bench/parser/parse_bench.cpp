// Parse time of realistic statements and of pathologically nested ones.
//
// BM_ParseCorpus parses 50 statements (reads, writes, schema commands, 20
// to 2,000 bytes) and reports bytes per second; BM_ParseLargeQuery one
// statement of about 2 KB. BM_Nested* grow the nesting of parentheses,
// lists and casts (as call, as "( ... AS t)" and failed casts that the
// grammar reads twice) and fit the time to n: it must stay linear, also for
// the syntax errors of brackets left open (BM_Unclosed*).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "parser/parse.hpp"
#include "corpus/statement_corpus.hpp"
#include "parser/parse_query.hpp"

namespace {

using zelk::bench::kLargeQuery;

const std::vector<std::string>& corpus() {
  static const std::vector<std::string> c = [] {
    std::vector<std::string> all = zelk::bench::query_statements();
    for (const auto* part : {&zelk::bench::procedure_statements(), &zelk::bench::schema_statements()}) {
      all.insert(all.end(), part->begin(), part->end());
    }
    all.emplace_back(zelk::bench::kLargeQuery);
    return all;
  }();
  return c;
}

std::size_t corpus_bytes() {
  std::size_t total = 0;
  for (const std::string& s : corpus()) total += s.size();
  return total;
}

void BM_ParseCorpus(benchmark::State& state) {
  for (const std::string& s : corpus()) {
    if (!zelk::parser::parse(s)) state.SkipWithError(("does not parse: " + s).c_str());
  }
  for (auto _ : state) {
    for (const std::string& s : corpus()) benchmark::DoNotOptimize(zelk::parser::parse(s));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * corpus_bytes()));
  state.counters["statements"] = static_cast<double>(corpus().size());
}
BENCHMARK(BM_ParseCorpus)->Unit(benchmark::kMicrosecond);

// The same corpus through parse_query: parsing plus lowering into the syntax
// tree. Against BM_ParseCorpus it gives the share spent lowering.
void BM_ParseAndLowerCorpus(benchmark::State& state) {
  for (const std::string& s : corpus()) {
    if (!zelk::parser::parse_query(s)) state.SkipWithError(("does not lower: " + s).c_str());
  }
  for (auto _ : state) {
    for (const std::string& s : corpus()) benchmark::DoNotOptimize(zelk::parser::parse_query(s));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * corpus_bytes()));
  state.counters["statements"] = static_cast<double>(corpus().size());
}
BENCHMARK(BM_ParseAndLowerCorpus)->Unit(benchmark::kMicrosecond);

void BM_ParseLargeQuery(benchmark::State& state) {
  const std::string text = kLargeQuery;
  if (!zelk::parser::parse(text)) state.SkipWithError("large query does not parse");
  for (auto _ : state) benchmark::DoNotOptimize(zelk::parser::parse(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_ParseLargeQuery)->Unit(benchmark::kMicrosecond);

// A syntax error costs a second, tracking run.
void BM_ParseSyntaxError(benchmark::State& state) {
  const std::string text = std::string(kLargeQuery) + " RETURN";
  for (auto _ : state) benchmark::DoNotOptimize(zelk::parser::parse(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseSyntaxError)->Unit(benchmark::kMicrosecond);

std::string repeat(std::string_view s, std::int64_t n) {
  std::string out;
  for (std::int64_t i = 0; i < n; ++i) out += s;
  return out;
}

void run_nested(benchmark::State& state, const std::string& text, bool valid = true) {
  if (zelk::parser::parse(text).has_value() != valid) state.SkipWithError("unexpected parse outcome");
  for (auto _ : state) benchmark::DoNotOptimize(zelk::parser::parse(text));
  state.SetComplexityN(state.range(0));
}

void BM_NestedParentheses(benchmark::State& state) {
  const auto n = state.range(0);
  run_nested(state, "RETURN " + repeat("(", n) + "1" + repeat(")", n));
}
BENCHMARK(BM_NestedParentheses)->RangeMultiplier(2)->Range(250, 2000)->Complexity(benchmark::oN);

void BM_NestedLists(benchmark::State& state) {
  const auto n = state.range(0);
  run_nested(state, "RETURN " + repeat("[", n) + "1" + repeat("]", n));
}
BENCHMARK(BM_NestedLists)->RangeMultiplier(2)->Range(250, 2000)->Complexity(benchmark::oN);

void BM_NestedCasts(benchmark::State& state) {
  const auto n = state.range(0);
  run_nested(state, "RETURN " + repeat("CAST(", n) + "1" + repeat(" AS INTEGER)", n));
}
BENCHMARK(BM_NestedCasts)->RangeMultiplier(2)->Range(250, 2000)->Complexity(benchmark::oN);

void BM_NestedBareCasts(benchmark::State& state) {
  const auto n = state.range(0);
  run_nested(state, "RETURN " + repeat("(", n) + "x" + repeat(" AS INTEGER)", n));
}
BENCHMARK(BM_NestedBareCasts)->RangeMultiplier(2)->Range(250, 2000)->Complexity(benchmark::oN);

void BM_NestedFailedCasts(benchmark::State& state) {
  const auto n = state.range(0);
  run_nested(state, "RETURN " + repeat("CAST(", n) + "x" + repeat(")", n));
}
BENCHMARK(BM_NestedFailedCasts)->RangeMultiplier(2)->Range(250, 2000)->Complexity(benchmark::oN);

void BM_NestedSubscripts(benchmark::State& state) {
  const auto n = state.range(0);
  run_nested(state, "RETURN " + repeat("a[", n) + "0" + repeat("]", n));
}
BENCHMARK(BM_NestedSubscripts)->RangeMultiplier(2)->Range(250, 2000)->Complexity(benchmark::oN);

// One closing parenthesis missing: the untracked run fails and the
// tracking run builds the report.
void BM_NestedParenthesesSyntaxError(benchmark::State& state) {
  const auto n = state.range(0);
  run_nested(state, "RETURN " + repeat("(", n) + "1" + repeat(")", n - 1), false);
}
BENCHMARK(BM_NestedParenthesesSyntaxError)->RangeMultiplier(2)->Range(250, 2000)->Complexity(benchmark::oN);

// Brackets left open, none closed: the expected rules of the constructs the
// grammar reads twice are replayed at every level, and must not pile up.
void BM_UnclosedParentheses(benchmark::State& state) {
  run_nested(state, "RETURN" + repeat("(", state.range(0)), false);
}
BENCHMARK(BM_UnclosedParentheses)->RangeMultiplier(2)->Range(250, 2000)->Complexity(benchmark::oN);

void BM_UnclosedSubqueries(benchmark::State& state) { run_nested(state, repeat("CALL{", state.range(0)), false); }
BENCHMARK(BM_UnclosedSubqueries)->RangeMultiplier(2)->Range(250, 2000)->Complexity(benchmark::oN);

void BM_UnclosedListComprehensions(benchmark::State& state) {
  run_nested(state, "RETURN " + repeat("[x IN", state.range(0)), false);
}
BENCHMARK(BM_UnclosedListComprehensions)->RangeMultiplier(2)->Range(250, 2000)->Complexity(benchmark::oN);

}  // namespace
