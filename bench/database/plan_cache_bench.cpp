// Cost of finding a compiled plan again in a full cache: the per-call
// lookup of a program that runs one statement per parameter.
//
//   PlanCacheSameText   the same text every call (one statement in a loop)
//   PlanCacheTwoTexts   two texts taking turns
//   PlanCacheManyTexts  a different one of 256 texts every call
// Each cache holds 256 texts of about 60 bytes, the length of a small
// MATCH statement. Report ratios (before/after in one run).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "ast/document.hpp"
#include "compiler/plan/physical_op.hpp"
#include "database/plan_cache.hpp"

namespace {

using zelk::database::PlanCache;

struct Filled {
  PlanCache cache;
  std::vector<std::string> texts;
  Filled() {
    for (int i = 0; i < 256; ++i) {
      texts.push_back("MATCH (:Person {id: $id})-[:KNOWS]->(b:Person) RETURN count(b) AS n" +
                      std::to_string(i));
      cache.insert_with_document(texts.back(), 1, std::make_shared<const zelk::ast::Document>(),
                                 std::make_shared<const zelk::compiler::CompiledQuery>());
    }
  }
};

void run(benchmark::State& state, std::size_t stride, std::size_t count) {
  static Filled* const filled = new Filled();
  std::size_t at = 0;
  for (auto _ : state) {
    auto plan = filled->cache.get(filled->texts[(at * stride) % count], 1);
    benchmark::DoNotOptimize(plan);
    ++at;
  }
}

void BM_PlanCacheSameText(benchmark::State& state) { run(state, 0, 256); }
void BM_PlanCacheTwoTexts(benchmark::State& state) { run(state, 1, 2); }
void BM_PlanCacheManyTexts(benchmark::State& state) { run(state, 97, 256); }

}  // namespace

BENCHMARK(BM_PlanCacheSameText);
BENCHMARK(BM_PlanCacheTwoTexts);
BENCHMARK(BM_PlanCacheManyTexts);
