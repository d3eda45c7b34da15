// Durable single-statement writes: one CREATE of a node with three
// properties per autocommitted statement, through the recorder into the log
// on this machine's temporary directory, with the log forced by the group
// flusher (50 ms interval) and with a forced sync after every commit
// (compare items_per_second). Also the bytes the log grows by per CREATE,
// and the time of a checkpoint of a 1,000,000-node graph with the snapshot
// codec (uncompressed), written into its file as it is encoded.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "snapshot/codec.hpp"
#include "store/graph/graph.hpp"
#include "store/intern.hpp"
#include "wal/checkpoint/durable_open.hpp"
#include "wal/checkpoint/managed_snapshots.hpp"
#include "wal_bench_util.hpp"

namespace {

using namespace zelk;
using namespace zelk::wal;

store::PropertyMap person(std::int64_t i) {
  store::PropertyMap p;
  p.insert(store::intern("name"), store::PropertyValue("person " + std::to_string(i)));
  p.insert(store::intern("age"), store::PropertyValue(20 + i % 50));
  p.insert(store::intern("score"), store::PropertyValue(0.25 * static_cast<double>(i % 13)));
  return p;
}

std::uint64_t log_bytes(const std::filesystem::path& dir) {
  std::uint64_t total = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    if (e.path().extension() == ".wal") total += e.file_size();
  }
  return total;
}

void autocommit(benchmark::State& state, bool sync_each) {
  bench::TempDir dir;
  WalConfig config;
  config.dir = dir.path();
  config.group_commit_interval_ms = 50;
  auto db = open_durable_graph(config);
  if (!db) std::abort();
  const std::uint64_t before = log_bytes(dir.path());
  std::int64_t i = 0;
  for (auto _ : state) {
    if (!db->recorder->arm()) std::abort();
    if (!db->graph.try_create_node({"Person"}, person(i++))) std::abort();
    if (!db->recorder->commit_lsn()) std::abort();
    if (sync_each && !db->recorder->force_fsync()) std::abort();
  }
  if (!db->recorder->flush()) std::abort();
  state.SetItemsProcessed(state.iterations());
  state.counters["log_bytes_per_create"] =
      static_cast<double>(log_bytes(dir.path()) - before) / static_cast<double>(state.iterations());
}

void BM_AutocommitCreateGroupFlush(benchmark::State& state) { autocommit(state, false); }
BENCHMARK(BM_AutocommitCreateGroupFlush)->UseRealTime();

void BM_AutocommitCreateSyncEach(benchmark::State& state) { autocommit(state, true); }
BENCHMARK(BM_AutocommitCreateSyncEach)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_Checkpoint1MNodes(benchmark::State& state) {
  bench::TempDir dir;
  WalConfig config;
  config.dir = dir.path() / "wal";
  config.group_commit_interval_ms = 3600 * 1000;
  auto db = open_durable_graph(config);
  if (!db) std::abort();
  db->graph.set_mutation_recorder(nullptr);  // the graph is built, not logged
  for (std::int64_t i = 0; i < 1000000; ++i) {
    if (!db->graph.try_create_node({"Person"}, person(i))) std::abort();
  }
  ManagedSnapshotStore store(
      SnapshotConfig{dir.path() / "snapshots", std::nullopt, 0},
      [](const store::InMemoryGraph& g, Lsn lsn, int fd) -> std::expected<void, util::AnyError> {
        auto written = snapshot::write_graph_snapshot_file(g, lsn.value(), {}, fd);
        if (!written) return std::unexpected(util::AnyError::from(std::move(written.error())));
        return {};
      });
  std::filesystem::create_directories(dir.path() / "snapshots");
  std::uint64_t bytes = 0;
  for (auto _ : state) {
    auto done = store.checkpoint(db->graph, *db->recorder);
    if (!done) std::abort();
    bytes = done->bytes;
  }
  state.counters["snapshot_bytes"] = static_cast<double>(bytes);
  state.SetItemsProcessed(state.iterations() * 1000000);
}
BENCHMARK(BM_Checkpoint1MNodes)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
