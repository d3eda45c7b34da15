// Loading relationships between nodes found by key, in batches through the
// statement road:
//   UNWIND $rows AS r MATCH (a:Person {id: r.src}), (b:Person {id: r.dst})
//   CREATE (a)-[:KNOWS {since: r.since}]->(b)
// with 100,000 rows a statement, into an in-memory database holding 100,000
// persons with an index on :Person(id). Each benchmark loads 10 batches
// (1,000,000 relationships between random ends) into a fresh database.
//
//   BulkRelationships_Runs       the loaders' statement: relationships are
//                                made a run of rows at a time, the ends of
//                                the next ones loading meanwhile
//   BulkRelationships_RowByRow   the same statement returning the new
//                                relationship's count, which makes each
//                                relationship as its row arrives (the road
//                                every such statement took before), for the
//                                before/after ratio
// Report ratios (both in one run): the machines are shared and noisy.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "database/database.hpp"
#include "database/error.hpp"
#include "run_statement.hpp"

namespace zelk::database {
namespace {

constexpr std::int64_t kPersons = 100'000;
constexpr std::int64_t kBatch = 100'000;
constexpr std::int64_t kBatches = 10;

executor::ZelkValue person_ids() {
  executor::ZelkValue::List ids;
  ids.reserve(kPersons);
  for (std::int64_t i = 0; i < kPersons; ++i) ids.emplace_back(i);
  return executor::ZelkValue(std::move(ids));
}

executor::ZelkValue knows_rows(std::mt19937_64& rnd) {
  std::uniform_int_distribution<std::int64_t> end(0, kPersons - 1);
  std::uniform_int_distribution<std::int64_t> year(1990, 2024);
  executor::ZelkValue::List rows;
  rows.reserve(kBatch);
  for (std::int64_t i = 0; i < kBatch; ++i) {
    executor::ValueMap::Entries entries;
    entries.emplace_back("src", executor::ZelkValue(end(rnd)));
    entries.emplace_back("dst", executor::ZelkValue(end(rnd)));
    entries.emplace_back("since", executor::ZelkValue(year(rnd)));
    rows.emplace_back(executor::ValueMap::from_entries(std::move(entries)));
  }
  return executor::ZelkValue(std::move(rows));
}

void bulk_relationships(benchmark::State& state, const std::string& create) {
  const std::string text =
      "UNWIND $rows AS r MATCH (a:Person {id: r.src}), (b:Person {id: r.dst}) " + create;
  for (auto _ : state) {
    state.PauseTiming();
    auto db = Database::in_memory();
    if (!run_statement(state, *db, "CREATE INDEX FOR (n:Person) ON (n.id)", {})) return;
    ParamMap persons;
    persons.insert_or_assign("ids", person_ids());
    if (!run_statement(state, *db, "UNWIND $ids AS i CREATE (:Person {id: i})", std::move(persons))) return;
    std::mt19937_64 rnd(42);
    state.ResumeTiming();
    for (std::int64_t b = 0; b < kBatches; ++b) {
      state.PauseTiming();
      ParamMap params;
      params.insert_or_assign("rows", knows_rows(rnd));
      state.ResumeTiming();
      if (!run_statement(state, *db, text, std::move(params))) return;
    }
    state.PauseTiming();
    db.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kBatch * kBatches);
}

void BM_BulkRelationships_Runs(benchmark::State& state) {
  bulk_relationships(state, "CREATE (a)-[:KNOWS {since: r.since}]->(b)");
}
void BM_BulkRelationships_RowByRow(benchmark::State& state) {
  bulk_relationships(state, "CREATE (a)-[k:KNOWS {since: r.since}]->(b) RETURN count(k) AS c");
}
BENCHMARK(BM_BulkRelationships_Runs)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_BulkRelationships_RowByRow)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
}  // namespace zelk::database
