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
//   BulkCreate_SettledWal the settled road into a database with a
//                        write-ahead log in a temporary directory: each
//                        statement's events are handed to the log's
//                        recorder as one batch and committed as one record
//   BulkCreate_RowByRow  one uniqueness constraint on another label: each
//                        row is created in turn, on a private copy of the
//                        graph published at the end (the road every such
//                        statement took before), for the before/after ratio
// Report ratios (both in one run): the machines are shared and noisy.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "database/database.hpp"
#include "database/error.hpp"
#include "run_statement.hpp"
#include "wal/log/wal.hpp"

namespace zelk::database {
namespace {

constexpr std::int64_t kBatch = 100'000;
constexpr std::int64_t kBatches = 10;

executor::ZelkValue person_rows(std::int64_t first) {
  executor::ZelkValue::List rows;
  rows.reserve(kBatch);
  for (std::int64_t i = first; i < first + kBatch; ++i) {
    executor::ValueMap::Entries entries;
    entries.emplace_back("id", executor::ZelkValue(i));
    entries.emplace_back("name", executor::ZelkValue("Name" + std::to_string(i * 7919 % 5000)));
    entries.emplace_back("age", executor::ZelkValue(std::int64_t{18} + i % 73));
    entries.emplace_back("city", executor::ZelkValue("City" + std::to_string(i % 50)));
    rows.emplace_back(executor::ValueMap::from_entries(std::move(entries)));
  }
  return executor::ZelkValue(std::move(rows));
}

// A fresh directory for one database's log, removed with it.
class LogDir {
 public:
  LogDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zelk-bulk-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
  }
  ~LogDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::filesystem::path wal() const { return path_ / "wal"; }

 private:
  std::filesystem::path path_;
};

void bulk_create(benchmark::State& state, bool constrained, bool logged = false) {
  const std::string create =
      "UNWIND $rows AS r CREATE (:Person {id: r.id, name: r.name, age: r.age, city: r.city})";
  for (auto _ : state) {
    state.PauseTiming();
    std::optional<LogDir> dir;
    std::shared_ptr<Database> db;
    if (logged) {
      dir.emplace();
      auto opened = Database::open_with_wal(wal::WalConfig{dir->wal(), 8388608, 50});
      if (!opened) {
        state.SkipWithError(opened.error().message().c_str());
        return;
      }
      db = std::move(*opened);
    } else {
      db = Database::in_memory();
    }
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
void BM_BulkCreate_SettledWal(benchmark::State& state) { bulk_create(state, false, true); }
BENCHMARK(BM_BulkCreate_Settled)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_BulkCreate_SettledWal)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_BulkCreate_RowByRow)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
}  // namespace zelk::database
