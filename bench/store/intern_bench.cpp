// Interning an already known name: the per-thread cache path that every
// label, type and property key of a query takes. Compared against a plain
// std::unordered_set lookup of the same text.
#include <benchmark/benchmark.h>

#include <string>
#include <unordered_set>
#include <vector>

#include "store/intern.hpp"

namespace {

const std::vector<std::string>& names() {
  static const std::vector<std::string> n = [] {
    std::vector<std::string> v;
    for (const char* base : {"Person", "KNOWS", "name", "age", "created_at", "Organisation",
                             "WORKS_AT", "email"}) {
      v.emplace_back(base);
    }
    for (int i = 0; i < 56; ++i) v.push_back("property_" + std::to_string(i));
    return v;
  }();
  return n;
}

void BM_InternExisting(benchmark::State& state) {
  const auto& n = names();
  for (const auto& s : n) zelk::store::intern(s);
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(zelk::store::intern(n[i]));
    i = (i + 1) & 63;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_InternExisting)->Threads(1)->Threads(8)->UseRealTime();

void BM_UnorderedSetFind(benchmark::State& state) {
  const auto& n = names();
  std::unordered_set<std::string_view> set(n.begin(), n.end());
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(set.find(n[i]));
    i = (i + 1) & 63;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_UnorderedSetFind)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace
