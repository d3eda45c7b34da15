// The text and point indexes against a scan of every value in the same run:
// trigram candidates for a substring pattern against str.find over 100,000
// strings, and grid candidates for a small box against testing 100,000
// points; plus the cost of filling each index.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "store/index/point_index.hpp"
#include "store/index/text_index.hpp"

namespace zelk::store {
namespace {

// Compares index lookups that yield candidate ids with full scans applying the same exact test,
// and times filling the indexes. The generated texts and points are kept in function-local statics
// and shared by the registries, the scans and the fill benchmarks. Each entry's id equals its
// position, which lets the index benchmarks fetch a candidate with all[id]. Both roads report a
// "hits" counter for one query, so their answers can be checked against each other.
constexpr std::uint64_t kCount = 100'000;

const std::vector<TextEntry>& texts() {
  static const std::vector<TextEntry> entries = [] {
    static const char* syllables[] = {"ka", "lo", "mi", "ra", "te", "su", "no", "vi", "del", "por", "an", "ex"};
    std::mt19937_64 rng(5);
    std::vector<TextEntry> out;
    for (std::uint64_t id = 0; id < kCount; ++id) {
      std::string s;
      // Gives 4 to 11 syllables, so the step i == 1 below is always reached and each chosen id
      // does get the rare word.
      std::size_t n = 4 + rng() % 8;
      for (std::size_t i = 0; i < n; ++i) {
        s += syllables[rng() % 12];
        // Ids 0, 997, ..., 99,700 qualify, 101 strings in all. The word follows the second
        // syllable, so such a string may begin "kasuzebra".
        if (i == 1 && id % 997 == 0) s += "zebra";  // a rare word
      }
      out.push_back(TextEntry{id, std::move(s)});
    }
    return out;
  }();
  return entries;
}

const TrigramRegistry& text_registry() {
  static const TrigramRegistry r = [] {
    // The scope is activated before it is filled, and the lookups must use the same label and
    // property names.
    TrigramRegistry reg;
    reg.activate_scope("Person", "name");
    reg.fill("Person", "name", texts());
    return reg;
  }();
  return r;
}

const std::vector<PointEntry>& points() {
  static const std::vector<PointEntry> entries = [] {
    std::mt19937_64 rng(6);
    std::uniform_real_distribution<double> coord(0, 10000);
    std::vector<PointEntry> out;
    // Braced initialisers are evaluated left to right, so x is drawn before y and the fixed seed
    // gives the same points each time.
    for (std::uint64_t id = 0; id < kCount; ++id) out.push_back(PointEntry{id, ZelkPoint{coord(rng), coord(rng), std::nullopt, kSridCartesian}});
    return out;
  }();
  return entries;
}

const PointRegistry& point_registry() {
  static const PointRegistry r = [] {
    PointRegistry reg;
    reg.activate_scope("Place", "at", 100);
    reg.fill("Place", "at", points());
    return reg;
  }();
  return r;
}

// Arg 0: a pattern of common trigrams; arg 1: a rare one.
const char* pattern_of(const benchmark::State& state) { return state.range(0) == 0 ? "delporte" : "suzebra"; }

void BM_TextContains_Index(benchmark::State& state) {
  const TrigramRegistry& r = text_registry();
  const std::vector<TextEntry>& all = texts();
  const char* kPattern = pattern_of(state);
  std::size_t hits = 0;
  for (auto _ : state) {
    hits = 0;
    std::optional<std::vector<std::uint64_t>> ids = r.candidates("Person", "name", kPattern);
    // Sharing trigrams with the pattern does not prove that a text contains it, so each candidate
    // is tested with find. The comparison adds 0 or 1.
    for (std::uint64_t id : *ids) hits += all[id].text.find(kPattern) != std::string::npos;
    benchmark::DoNotOptimize(hits);
  }
  state.counters["hits"] = static_cast<double>(hits);
}
void BM_TextContains_Scan(benchmark::State& state) {
  const char* kPattern = pattern_of(state);
  std::size_t hits = 0;
  // Resetting hits in each iteration keeps the counter at the matches of one query, however many
  // iterations run.
  for (auto _ : state) {
    hits = 0;
    for (const TextEntry& e : texts()) hits += e.text.find(kPattern) != std::string::npos;
    benchmark::DoNotOptimize(hits);
  }
  state.counters["hits"] = static_cast<double>(hits);
}

void BM_PointBox_Index(benchmark::State& state) {
  const PointRegistry& r = point_registry();
  const std::vector<PointEntry>& all = points();
  std::size_t hits = 0;
  for (auto _ : state) {
    hits = 0;
    std::optional<std::vector<std::uint64_t>> ids = r.within_bbox("Place", "at", 4000, 4000, 4500, 4500);
    for (std::uint64_t id : *ids) {
      const ZelkPoint& p = all[id].point;
      // Applies the exact box test, edges included, to each candidate. The box covers 500 by 500
      // of a 10,000 by 10,000 area, or 0.25%, so about 250 of the 100,000 points should match. The
      // scan must keep the same bounds for the counters to agree.
      hits += p.x >= 4000 && p.x <= 4500 && p.y >= 4000 && p.y <= 4500;
    }
    benchmark::DoNotOptimize(hits);
  }
  state.counters["hits"] = static_cast<double>(hits);
}
void BM_PointBox_Scan(benchmark::State& state) {
  std::size_t hits = 0;
  for (auto _ : state) {
    hits = 0;
    for (const PointEntry& e : points()) {
      hits += e.point.x >= 4000 && e.point.x <= 4500 && e.point.y >= 4000 && e.point.y <= 4500;
    }
    benchmark::DoNotOptimize(hits);
  }
  state.counters["hits"] = static_cast<double>(hits);
}

void BM_TextFill(benchmark::State& state) {
  for (auto _ : state) {
    // A new registry per iteration makes each fill start from empty; its destruction falls inside
    // the timed loop as well.
    TrigramRegistry reg;
    reg.activate_scope("Person", "name");
    reg.fill("Person", "name", texts());
    benchmark::DoNotOptimize(reg.scope("Person", "name")->trigram_count());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kCount));
}
void BM_PointFill(benchmark::State& state) {
  for (auto _ : state) {
    PointRegistry reg;
    reg.activate_scope("Place", "at", 100);
    reg.fill("Place", "at", points());
    benchmark::DoNotOptimize(reg.scope("Place", "at")->grid.cell_count());
  }
  // Counts points rather than fills, so the rate reads as points indexed per second.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kCount));
}

// Index and scan are registered with the same two arguments, so each pattern has a pair of results
// to compare.
BENCHMARK(BM_TextContains_Index)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TextContains_Scan)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PointBox_Index)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PointBox_Scan)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TextFill)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PointFill)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zelk::store
