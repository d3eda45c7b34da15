// Loading nodes in batches through the statement road:
//   UNWIND $rows AS r CREATE (:Person {id: r.id, name: r.name, age: r.age, city: r.city})
// with 100,000 rows a statement, into an in-memory database with an index
// on :Person(id). Each benchmark loads 10 batches (1,000,000 nodes) into a
// fresh database; the last batch meets 900,000 nodes already there, so a
// cost that grows with the graph shows in the rate.
//
//   BulkCreate_Settled   no constraint: every row is settled before the
//                        first node is made, and the statement changes the
//                        live graph in place
//   BulkCreate_RowByRow  one uniqueness constraint on another label: each
//                        row is created in turn, on a private copy of the
//                        graph published at the end (the road every such
//                        statement took before), for the before/after ratio
// Report ratios (both in one run): the machines are shared and noisy.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "database/database.hpp"
#include "database/error.hpp"
#include "run_statement.hpp"

namespace zelk::database {
namespace {

constexpr std::int64_t kBatch = 100'000;
constexpr std::int64_t kBatches = 10;

executor::ZelkValue person_rows(std::int64_t first) {
  executor::ZelkValue::List rows;
  rows.reserve(kBatch);
  for (std::int64_t i = first; i < first + kBatch; ++i) {
    std::vector<executor::ValueMap::Entry> entries;
    entries.emplace_back("id", executor::ZelkValue(i));
    entries.emplace_back("name", executor::ZelkValue("Name" + std::to_string(i * 7919 % 5000)));
    entries.emplace_back("age", executor::ZelkValue(std::int64_t{18} + i % 73));
    entries.emplace_back("city", executor::ZelkValue("City" + std::to_string(i % 50)));
    rows.emplace_back(executor::ValueMap::from_entries(std::move(entries)));
  }
  return executor::ZelkValue(std::move(rows));
}

void bulk_create(benchmark::State& state, bool constrained) {
  const std::string create =
      "UNWIND $rows AS r CREATE (:Person {id: r.id, name: r.name, age: r.age, city: r.city})";
  for (auto _ : state) {
    state.PauseTiming();
    auto db = Database::in_memory();
    if (!run_statement(state, *db, "CREATE INDEX FOR (n:Person) ON (n.id)", {})) return;
    if (constrained &&
        !run_statement(state, *db, "CREATE CONSTRAINT other FOR (n:Other) REQUIRE n.id IS UNIQUE", {})) {
      return;
    }
    state.ResumeTiming();
    for (std::int64_t b = 0; b < kBatches; ++b) {
      state.PauseTiming();
      ParamMap params;
      params.insert_or_assign("rows", person_rows(b * kBatch));
      state.ResumeTiming();
      if (!run_statement(state, *db, create, std::move(params))) return;
    }
    state.PauseTiming();
    db.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kBatch * kBatches);
}

void BM_BulkCreate_Settled(benchmark::State& state) { bulk_create(state, false); }
void BM_BulkCreate_RowByRow(benchmark::State& state) { bulk_create(state, true); }
BENCHMARK(BM_BulkCreate_Settled)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_BulkCreate_RowByRow)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
}  // namespace zelk::database
