// The hot string builtins over 1M short strings, one call per iteration (the
// Time column is the cost of one call through eval_function): toUpper on
// ASCII and on non-ASCII text (ICU), string.contains beside the CONTAINS
// operator, a regular-expression search whose pattern stays in the
// per-thread cache beside one that misses it on every call, and split.
#include <benchmark/benchmark.h>

#include <array>
#include <random>
#include <string>
#include <vector>

#include "analyzer/builtins_meta/builtin_catalogue.hpp"
#include "ast/expr.hpp"
#include "executor/eval/binops.hpp"
#include "executor/eval/functions.hpp"
#include "executor/value/zelk_value.hpp"
#include "store/graph/graph.hpp"

namespace {

using zelk::executor::ZelkValue;

constexpr std::size_t kStrings = 1'000'000;

// Short strings like "Name_48213 item", ASCII or with a few non-ASCII
// letters ("Straße_48213 élan").
const std::vector<ZelkValue>& strings(bool ascii) {
  static const auto build = [](bool plain) {
    std::vector<ZelkValue> out;
    out.reserve(kStrings);
    std::mt19937_64 rng(42);
    using Words = std::array<const char*, 4>;
    const Words heads = plain ? Words{"Name", "City", "Word", "Item"}
                              : Words{"Stra\xC3\x9F" "e", "\xC3\x89t\xC3\xA9", "Gr\xC3\xBC\xC3\x9F",
                                      "\xCE\x9F\xCE\xB4\xCF\x8C\xCF\x82"};
    const Words tails = plain ? Words{"item", "x1", "alpha", "zz"}
                              : Words{"\xC3\xA9lan", "x1", "\xC3\xA0 la", "\xC3\xB1"};
    for (std::size_t i = 0; i < kStrings; ++i) {
      std::string s = heads[rng() % 4];
      s += '_';
      s += std::to_string(rng() % 100000);
      s += ' ';
      s += tails[rng() % 4];
      out.emplace_back(std::move(s));
    }
    return out;
  };
  static const std::vector<ZelkValue> plain = build(true);
  static const std::vector<ZelkValue> mixed = build(false);
  return ascii ? plain : mixed;
}

const zelk::store::InMemoryGraph& graph() {
  static const zelk::store::InMemoryGraph g;
  return g;
}

zelk::analyzer::FunctionId function(std::string_view name) {
  return *zelk::analyzer::builtins_meta::resolve_function(name);
}

// One call per iteration with the i-th string as first argument and the
// given further arguments.
void run_calls(benchmark::State& state, std::string_view name, const std::vector<ZelkValue>& subjects,
               std::vector<ZelkValue> rest) {
  const auto fn = function(name);
  std::vector<ZelkValue> args(1 + rest.size());
  for (std::size_t k = 0; k < rest.size(); ++k) args[k + 1] = std::move(rest[k]);
  std::size_t i = 0;
  for (auto _ : state) {
    // The subject is copied into the argument array, as the evaluator
    // builds its arguments (BM_CopySubject measures that copy alone).
    args[0] = subjects[i];
    benchmark::DoNotOptimize(zelk::executor::eval_function(fn, args, graph()));
    i = i + 1 == subjects.size() ? 0 : i + 1;
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_ToUpperAscii(benchmark::State& state) { run_calls(state, "toupper", strings(true), {}); }
BENCHMARK(BM_ToUpperAscii);

void BM_ToUpperNonAscii(benchmark::State& state) { run_calls(state, "toupper", strings(false), {}); }
BENCHMARK(BM_ToUpperNonAscii);

void BM_ContainsBuiltin(benchmark::State& state) {
  run_calls(state, "string.contains", strings(true), {ZelkValue("x1")});
}
BENCHMARK(BM_ContainsBuiltin);

// The CONTAINS operator on the same operands, for comparison.
void BM_ContainsOperator(benchmark::State& state) {
  const auto& subjects = strings(true);
  const ZelkValue needle("x1");
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(zelk::executor::eval_binary(zelk::executor::BinaryOp::Contains, subjects[i], needle));
    i = i + 1 == subjects.size() ? 0 : i + 1;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ContainsOperator);

// A copy of the subject alone: the floor under every call above.
void BM_CopySubject(benchmark::State& state) {
  const auto& subjects = strings(true);
  std::size_t i = 0;
  ZelkValue slot;
  for (auto _ : state) {
    slot = subjects[i];
    benchmark::DoNotOptimize(slot);
    i = i + 1 == subjects.size() ? 0 : i + 1;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CopySubject);

void BM_RegexMatchCached(benchmark::State& state) {
  run_calls(state, "string.matches", strings(true), {ZelkValue("/^[A-Z][a-z]+_[0-9]+ x/")});
}
BENCHMARK(BM_RegexMatchCached);

// 200 distinct patterns in turn: more than the cache holds, so every call
// compiles its pattern.
void BM_RegexMatchUncached(benchmark::State& state) {
  const auto fn = function("string.matches");
  const auto& subjects = strings(true);
  std::vector<ZelkValue> patterns;
  for (int p = 0; p < 200; ++p) patterns.emplace_back("/^[A-Z][a-z]+_[0-9]+ x" + std::to_string(p) + "?/");
  std::vector<ZelkValue> args(2);
  std::size_t i = 0;
  std::size_t p = 0;
  for (auto _ : state) {
    args[0] = subjects[i];
    args[1] = patterns[p];
    benchmark::DoNotOptimize(zelk::executor::eval_function(fn, args, graph()));
    i = i + 1 == subjects.size() ? 0 : i + 1;
    p = p + 1 == patterns.size() ? 0 : p + 1;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RegexMatchUncached);

void BM_SplitText(benchmark::State& state) { run_calls(state, "split", strings(true), {ZelkValue("_")}); }
BENCHMARK(BM_SplitText);

void BM_SplitRegex(benchmark::State& state) { run_calls(state, "split", strings(true), {ZelkValue("/[_ ]/")}); }
BENCHMARK(BM_SplitRegex);

}  // namespace
