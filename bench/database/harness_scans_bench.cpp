// The three scans of the peer comparison over a graph of the comparison's
// shape, built once through the statement road as a program would load it:
// persons {id, name, age, city} made by `UNWIND $rows AS r CREATE` in
// batches of 100,000 rows into an in-memory database with an index on
// :Person(id), then (when asked) KNOWS relationships matched by key.
//
//   ScanTopK     MATCH (p:Person) RETURN p.id AS id, p.age AS age
//                ORDER BY age DESC, id ASC LIMIT 10
//   ScanFilter   MATCH (p:Person) WHERE p.age > 50 AND p.name STARTS WITH 'A'
//                RETURN count(*)
//   ScanGroupBy  MATCH (p:Person) RETURN p.city AS city, count(*) AS n,
//                avg(p.age) AS mean_age ORDER BY city
//
// ZELK_BENCH_PERSONS sets the number of persons (default 1,000,000, the
// comparison's large scale; 100,000 is its medium one), ZELK_BENCH_KNOWS
// the number of relationships (default 0: the scans read persons only, and
// loading ten million relationships takes about a minute). Names are two or
// three syllables, ages 18..90 and cities one of 50, drawn as the comparison
// draws them (not the same draws). Report ratios: the machines are shared
// and noisy.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <sys/resource.h>

#include "database/database.hpp"
#include "database/error.hpp"
#include "executor/read/scan/node_column.hpp"

namespace zelk::database {
namespace {

constexpr std::int64_t kBatch = 100'000;

std::int64_t env_count(const char* name, std::int64_t fallback) {
  const char* env = std::getenv(name);
  return env != nullptr ? std::strtoll(env, nullptr, 10) : fallback;
}

constexpr std::array<const char*, 36> kSyllables = {
    "al", "an", "ar", "ba", "bel", "cor", "da", "del", "el", "en", "fa", "gor", "ha",
    "in", "is", "ka", "la", "li", "lo", "ma", "mi", "na", "no", "or", "ra", "ri",
    "sa", "se", "ta", "ti", "to", "ul", "va", "ve", "za", "zo"};

std::string make_name(std::mt19937_64& rnd) {
  std::uniform_int_distribution<std::size_t> pick(0, kSyllables.size() - 1);
  const int parts = 2 + (std::uniform_real_distribution<double>(0, 1)(rnd) < 0.4 ? 1 : 0);
  std::string out;
  for (int i = 0; i < parts; ++i) out += kSyllables[pick(rnd)];
  out[0] = static_cast<char>(out[0] - 'a' + 'A');
  return out;
}

bool run(Database& db, const std::string& text, ParamMap params = {}) {
  return db.execute_rows_with_params_deadline(text, std::move(params), std::nullopt).has_value();
}

Database& database() {
  static const std::shared_ptr<Database> kept = [] {
    std::shared_ptr<Database> owned = Database::in_memory();
    Database* out = owned.get();
    const std::int64_t n = env_count("ZELK_BENCH_PERSONS", 1'000'000);
    const std::int64_t m = env_count("ZELK_BENCH_KNOWS", 0);
    std::mt19937_64 rnd(42);
    std::vector<std::string> cities;
    while (cities.size() < 50) {
      static constexpr std::array<const char*, 5> kEnds = {"ton", "burg", "ville", "stad", "field"};
      std::string city = make_name(rnd) + kEnds[rnd() % kEnds.size()];
      bool seen = false;
      for (const std::string& c : cities) seen = seen || c == city;
      if (!seen) cities.push_back(std::move(city));
    }
    run(*out, "CREATE INDEX FOR (n:Person) ON (n.id)");
    const std::string create =
        "UNWIND $rows AS r CREATE (:Person {id: r.id, name: r.name, age: r.age, city: r.city})";
    for (std::int64_t first = 0; first < n; first += kBatch) {
      executor::ZelkValue::List rows;
      for (std::int64_t i = first; i < std::min(n, first + kBatch); ++i) {
        executor::ValueMap::Entries entries;
        entries.emplace_back("id", executor::ZelkValue(i));
        entries.emplace_back("name", executor::ZelkValue(make_name(rnd)));
        entries.emplace_back("age", executor::ZelkValue(static_cast<std::int64_t>(18 + rnd() % 73)));
        entries.emplace_back("city", executor::ZelkValue(cities[rnd() % cities.size()]));
        rows.emplace_back(executor::ValueMap::from_entries(std::move(entries)));
      }
      ParamMap params;
      params.insert_or_assign("rows", executor::ZelkValue(std::move(rows)));
      if (!run(*out, create, std::move(params))) std::abort();
    }
    const std::string link =
        "UNWIND $rows AS r MATCH (a:Person {id: r.src}), (b:Person {id: r.dst}) "
        "CREATE (a)-[:KNOWS {since: r.since}]->(b)";
    for (std::int64_t first = 0; first < m; first += kBatch) {
      executor::ZelkValue::List rows;
      for (std::int64_t j = first; j < std::min(m, first + kBatch); ++j) {
        executor::ValueMap::Entries entries;
        entries.emplace_back("src", executor::ZelkValue(static_cast<std::int64_t>(rnd() % n)));
        entries.emplace_back("dst", executor::ZelkValue(static_cast<std::int64_t>(rnd() % n)));
        entries.emplace_back("since", executor::ZelkValue(static_cast<std::int64_t>(1990 + rnd() % 36)));
        rows.emplace_back(executor::ValueMap::from_entries(std::move(entries)));
      }
      ParamMap params;
      params.insert_or_assign("rows", executor::ZelkValue(std::move(rows)));
      if (!run(*out, link, std::move(params))) std::abort();
    }
    return owned;
  }();
  return *kept;
}

double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto secs = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec * 1e-6; };
  return secs(usage.ru_utime) + secs(usage.ru_stime);
}

// Arg 0: every record read (node columns off); 1: node columns on (built
// by the untimed first run).
void scan(benchmark::State& state, const std::string& text) {
  Database& db = database();
  executor::detail::set_node_columns_enabled(state.range(0) != 0);
  if (!db.execute_rows_with_params_deadline(text, {}, std::nullopt)) {
    state.SkipWithError("the query failed");
    return;
  }
  const double cpu_before = cpu_seconds();
  for (auto _ : state) {
    auto rows = db.execute_rows_with_params_deadline(text, {}, std::nullopt);
    if (!rows) {
      state.SkipWithError(ZelkError::from_anyhow(rows.error()).message().c_str());
      return;
    }
    benchmark::DoNotOptimize(&*rows);
  }
  state.counters["columns_built"] = static_cast<double>(executor::detail::node_columns_built());
  // CPU time of every thread per run: steadier than the wall clock on a
  // busy machine.
  state.counters["cpu_ms_all_threads"] =
      (cpu_seconds() - cpu_before) * 1e3 / static_cast<double>(state.iterations());
}

void BM_ScanTopK(benchmark::State& state) {
  scan(state,
       "MATCH (p:Person) RETURN p.id AS id, p.age AS age ORDER BY age DESC, id ASC LIMIT 10");
}
void BM_ScanFilter(benchmark::State& state) {
  scan(state, "MATCH (p:Person) WHERE p.age > 50 AND p.name STARTS WITH 'A' RETURN count(*)");
}
void BM_ScanGroupBy(benchmark::State& state) {
  scan(state,
       "MATCH (p:Person) RETURN p.city AS city, count(*) AS n, avg(p.age) AS mean_age ORDER BY city");
}
BENCHMARK(BM_ScanTopK)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ScanFilter)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ScanGroupBy)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace zelk::database
