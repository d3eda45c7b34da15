// Copies of lists and maps share their payload: a copy, and its release,
// cost the same whatever the value holds. Report the ratio of the largest
// size to the smallest (near 1), not absolute times; the machines are
// shared and noisy.
//
//   BM_CopyList/<n>        a copy of a list of n ints, then its release
//   BM_CopyMapOfLists/<n>  a copy of a map of n keys each holding a list
//   BM_CopyThenWrite/<n>   a copy written once: one level copied (linear
//                          in n, the peer that shows what sharing saves)
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <utility>

#include "executor/value/zelk_value.hpp"

namespace zelk::executor {
namespace {

ZelkValue int_list(std::int64_t n) {
  ZelkValue::List items;
  items.reserve(static_cast<std::size_t>(n));
  for (std::int64_t i = 0; i < n; ++i) items.emplace_back(i);
  return ZelkValue(std::move(items));
}

void BM_CopyList(benchmark::State& state) {
  const ZelkValue source = int_list(state.range(0));
  for (auto _ : state) {
    ZelkValue copy = source;
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_CopyList)->Arg(1 << 10)->Arg(1 << 14)->Arg(1 << 18);

void BM_CopyMapOfLists(benchmark::State& state) {
  ValueMap::Entries entries;
  for (std::int64_t i = 0; i < state.range(0); ++i) entries.emplace_back("k" + std::to_string(i), int_list(16));
  const ZelkValue source(ValueMap::from_entries(std::move(entries)));
  for (auto _ : state) {
    ZelkValue copy = source;
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_CopyMapOfLists)->Arg(1 << 8)->Arg(1 << 12)->Arg(1 << 16);

void BM_CopyThenWrite(benchmark::State& state) {
  const ZelkValue source = int_list(state.range(0));
  for (auto _ : state) {
    ZelkValue copy = source;
    copy.as_list().push_back(ZelkValue(1));
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_CopyThenWrite)->Arg(1 << 10)->Arg(1 << 14)->Arg(1 << 18);

}  // namespace
}  // namespace zelk::executor
