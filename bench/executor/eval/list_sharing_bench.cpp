// Lists read in a loop: a list parameter read once per element of a
// comprehension over it, and a REDUCE that appends to (or wraps) its
// accumulator, each run as a whole statement and set against a plain loop
// over the same list. Both must stay linear: report the ratio to the plain
// loop at two sizes (it should not grow with the size); the machines are
// shared and noisy.
//
//   BM_ParameterInComprehension  [x IN $big WHERE size($big) > x]
//   BM_VariableInComprehension   the same over a WITH variable (the peer)
//   BM_ComprehensionPlainLoop    the same count written as a C++ loop
//   BM_ReduceAppend              reduce(acc = [], x IN range(1, n) | acc + [x])
//   BM_AppendPlainLoop           n push_backs into one list (the peer of both REDUCEs)
//   BM_ReduceWrap                reduce(a = [], x IN range(1, n) | [a]): n levels deep,
//                                built, measured and released
//   BM_WrapPlainLoop             the same n levels built and released as a C++ loop
//   BM_ListAtVariable            list.at(l, i) per row over a WITH list of n elements
//   BM_IndexVariable             l[i] per row over the same list (the peer: read in place)
//   BM_UnwindParameterRows       UNWIND $rows AS r RETURN sum(r.age) over n maps of four
//                                fields (a bulk load's batch): the list read in place,
//                                each map copied into its row
//   BM_UnwindCopiedRows          the same over $rows[0..] (the peer: a computed list, made
//                                whole first and then handed out row by row)
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "analyzer/analyzer.hpp"
#include "compiler/compiler.hpp"
#include "executor/read/executor.hpp"
#include "parser/parse_query.hpp"
#include "store/graph/graph.hpp"

namespace zelk::executor {
namespace {

const store::InMemoryGraph& empty_graph() {
  static const store::InMemoryGraph graph;
  return graph;
}

compiler::CompiledQuery compile(const std::string& text) {
  auto document = parser::parse_query(text);
  analyzer::Analyzer analyzer;
  auto resolved = analyzer.analyze(*document);
  return compiler::Compiler::compile(*resolved, empty_graph().graph_stats());
}

ZelkValue int_list(std::int64_t n) {
  ZelkValue::List items;
  items.reserve(static_cast<std::size_t>(n));
  for (std::int64_t i = 0; i < n; ++i) items.emplace_back(i);
  return ZelkValue(std::move(items));
}

void run_statement(benchmark::State& state, const std::string& text, const ParamMap& params) {
  const compiler::CompiledQuery q = compile(text);
  const Executor ex(empty_graph(), params);
  for (auto _ : state) {
    auto rows = execute_compiled(ex, q);
    if (!rows) {
      state.SkipWithError(rows.error().display().c_str());
      return;
    }
    benchmark::DoNotOptimize(rows->data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_ParameterInComprehension(benchmark::State& state) {
  ParamMap params;
  params.insert_or_assign("big", int_list(state.range(0)));
  run_statement(state, "RETURN size([x IN $big WHERE size($big) > x]) AS n", params);
}
BENCHMARK(BM_ParameterInComprehension)->Arg(16000)->Arg(32000)->Unit(benchmark::kMillisecond);

void BM_VariableInComprehension(benchmark::State& state) {
  run_statement(state,
                "WITH range(0, " + std::to_string(state.range(0) - 1) +
                    ") AS l RETURN size([x IN l WHERE size(l) > x]) AS n",
                {});
}
BENCHMARK(BM_VariableInComprehension)->Arg(16000)->Arg(32000)->Unit(benchmark::kMillisecond);

void BM_ComprehensionPlainLoop(benchmark::State& state) {
  const ZelkValue big = int_list(state.range(0));
  for (auto _ : state) {
    ZelkValue::List kept;
    kept.reserve(big.as_list().size());
    for (const ZelkValue& x : big.as_list()) {
      if (static_cast<std::int64_t>(big.as_list().size()) > x.as_int()) kept.push_back(x);
    }
    benchmark::DoNotOptimize(kept.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ComprehensionPlainLoop)->Arg(16000)->Arg(32000)->Unit(benchmark::kMillisecond);

void BM_ReduceAppend(benchmark::State& state) {
  run_statement(state,
                "RETURN size(reduce(acc = [], x IN range(1, " + std::to_string(state.range(0)) +
                    ") | acc + [x])) AS n",
                {});
}
BENCHMARK(BM_ReduceAppend)->Arg(20000)->Arg(40000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_AppendPlainLoop(benchmark::State& state) {
  for (auto _ : state) {
    ZelkValue::List acc;
    for (std::int64_t x = 1; x <= state.range(0); ++x) acc.emplace_back(x);
    benchmark::DoNotOptimize(acc.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_AppendPlainLoop)->Arg(20000)->Arg(40000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_ReduceWrap(benchmark::State& state) {
  run_statement(state,
                "RETURN size(reduce(a = [], x IN range(1, " + std::to_string(state.range(0)) +
                    ") | [a])) AS n",
                {});
}
BENCHMARK(BM_ReduceWrap)->Arg(20000)->Arg(40000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_WrapPlainLoop(benchmark::State& state) {
  for (auto _ : state) {
    ZelkValue a{ZelkValue::List()};
    for (std::int64_t x = 1; x <= state.range(0); ++x) {
      ZelkValue::List wrapped;
      wrapped.push_back(std::move(a));
      a = ZelkValue(std::move(wrapped));
    }
    benchmark::DoNotOptimize(a.as_list().data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_WrapPlainLoop)->Arg(20000)->Arg(40000)->Arg(100000)->Unit(benchmark::kMillisecond);

// 1000 rows, each reading one element of an n-element list variable.
std::string per_row_read(const std::string& read, std::int64_t n) {
  return "WITH range(0, " + std::to_string(n - 1) +
         ") AS l UNWIND range(0, 999) AS i RETURN count(" + read + ") AS c";
}

void BM_ListAtVariable(benchmark::State& state) {
  run_statement(state, per_row_read("list.at(l, i)", state.range(0)), {});
}
BENCHMARK(BM_ListAtVariable)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_IndexVariable(benchmark::State& state) {
  run_statement(state, per_row_read("l[i]", state.range(0)), {});
}
BENCHMARK(BM_IndexVariable)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// n maps {id, name, age, city}.
ZelkValue person_rows(std::int64_t n) {
  ZelkValue::List rows;
  rows.reserve(static_cast<std::size_t>(n));
  for (std::int64_t i = 0; i < n; ++i) {
    ValueMap row;
    row.insert_or_assign("age", ZelkValue(18 + i % 70));
    row.insert_or_assign("city", ZelkValue("City" + std::to_string(i % 50)));
    row.insert_or_assign("id", ZelkValue(i));
    row.insert_or_assign("name", ZelkValue("ab" + std::to_string(i % 13)));
    rows.emplace_back(std::move(row));
  }
  return ZelkValue(std::move(rows));
}

void BM_UnwindParameterRows(benchmark::State& state) {
  ParamMap params;
  params.insert_or_assign("rows", person_rows(state.range(0)));
  run_statement(state, "UNWIND $rows AS r RETURN sum(r.age) AS s", params);
}
BENCHMARK(BM_UnwindParameterRows)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_UnwindCopiedRows(benchmark::State& state) {
  ParamMap params;
  params.insert_or_assign("rows", person_rows(state.range(0)));
  run_statement(state, "UNWIND $rows[0..] AS r RETURN sum(r.age) AS s", params);
}
BENCHMARK(BM_UnwindCopiedRows)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zelk::executor
