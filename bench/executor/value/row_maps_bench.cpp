// The maps of a converted parameter list: 100k rows of three entries made
// (as the Python conversion makes them: entries reserved, placed in key
// order) and freed, with and without an arena scope open. Report ratios:
// the machines are shared and noisy.
//
//   BM_ParamRowMaps/<scope>/<heap>   scope 1: made inside an ArenaScope;
//                                    heap 1: two million small blocks of
//                                    mixed sizes kept live and every third
//                                    one freed first, as a loaded store
//                                    leaves the general allocator
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "executor/value/zelk_value.hpp"
#include "util/scoped_arena.hpp"

namespace zelk::executor {
namespace {

constexpr std::int64_t kRows = 100'000;

// Keeps a fragmented general heap for the whole run once asked for.
void fragment_heap() {
  static std::vector<std::unique_ptr<char[]>>* kept = [] {
    auto* blocks = new std::vector<std::unique_ptr<char[]>>();
    blocks->reserve(2'000'000);
    for (std::size_t i = 0; i < 2'000'000; ++i) blocks->emplace_back(new char[24 + (i * 37) % 232]);
    for (std::size_t i = 0; i < blocks->size(); i += 3) (*blocks)[i].reset();
    return blocks;
  }();
  benchmark::DoNotOptimize(kept);
}

void BM_ParamRowMaps(benchmark::State& state) {
  const bool scoped = state.range(0) != 0;
  if (state.range(1) != 0) fragment_heap();
  for (auto _ : state) {
    ZelkValue::List rows;
    {
      std::optional<util::ArenaScope> scope;
      if (scoped) scope.emplace();
      rows.reserve(kRows);
      for (std::int64_t i = 0; i < kRows; ++i) {
        ValueMap::Entries entries;
        entries.reserve(3);
        entries.emplace_back("dst", ZelkValue(i * 7));
        entries.emplace_back("since", ZelkValue(1990 + i % 36));
        entries.emplace_back("src", ZelkValue(i));
        rows.emplace_back(ValueMap::from_sorted_unique(std::move(entries)));
      }
    }
    benchmark::DoNotOptimize(rows.data());
    rows.clear();
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_ParamRowMaps)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zelk::executor
