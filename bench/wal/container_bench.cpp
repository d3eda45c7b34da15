// Database containers. A container holding 1,000,000 nodes (three
// properties each) is opened and closed without writes (its snapshot frame
// is decoded and loaded, the work directory unpacked and removed, the
// container written once more), and with one write before the close (which
// folds the graph into a new snapshot frame), beside the floor of decoding
// and loading the same snapshot bytes from memory. Counters: the
// container's size and its ratio to the snapshot bytes it holds.
// Autocommitted single-node CREATEs into a container against the same into a
// plain log directory (items_per_second; both with a 50 ms group flush, and
// the container at its own 1 s).
#include <benchmark/benchmark.h>

#include <filesystem>

#include "snapshot/codec.hpp"
#include "store/graph/graph.hpp"
#include "store/intern.hpp"
#include "wal/checkpoint/durable_open.hpp"
#include "wal/container/container_graph.hpp"
#include "wal_bench_util.hpp"

namespace {

using namespace zelk;
using namespace zelk::wal;

constexpr std::int64_t kNodes = 1000000;

store::PropertyMap person(std::int64_t i) {
  store::PropertyMap p;
  p.insert(store::intern("name"), store::PropertyValue("person " + std::to_string(i)));
  p.insert(store::intern("age"), store::PropertyValue(20 + i % 50));
  p.insert(store::intern("score"), store::PropertyValue(0.25 * static_cast<double>(i % 13)));
  return p;
}

ContainerOptions options(std::uint32_t interval_ms = 1000) {
  ContainerOptions o;
  o.group_commit_interval_ms = interval_ms;
  o.encoder = [](const store::InMemoryGraph& graph,
                 Lsn lsn) -> std::expected<std::vector<std::uint8_t>, util::AnyError> {
    auto encoded = snapshot::encode_graph_snapshot(graph, lsn.value(), {});
    if (!encoded) return std::unexpected(util::AnyError::from(std::move(encoded.error())));
    return std::move(encoded->bytes);
  };
  o.loader = [](store::InMemoryGraph& graph,
                std::span<const std::uint8_t> bytes) -> std::expected<std::optional<Lsn>, util::AnyError> {
    auto info = snapshot::load_snapshot_into(graph, bytes);
    if (!info) return std::unexpected(util::AnyError::from(std::move(info.error())));
    if (!info->wal_lsn) return std::optional<Lsn>();
    return std::optional<Lsn>(Lsn(*info->wal_lsn));
  };
  return o;
}

struct BigContainer {
  bench::TempDir dir;
  std::filesystem::path path;
  std::uint64_t snapshot_bytes = 0;
};

// Built once: 1,000,000 nodes folded into the container by a checkpoint.
const BigContainer& big_container() {
  static const BigContainer* made = [] {
    auto* c = new BigContainer();
    c->path = c->dir.path() / "big.zelkdb";
    auto db = open_container_graph(c->path, options());
    if (!db) std::abort();
    db->graph.set_mutation_recorder(nullptr);  // built, not logged
    for (std::int64_t i = 0; i < kNodes; ++i) {
      if (!db->graph.try_create_node({"Person"}, person(i))) std::abort();
    }
    if (!db->container->checkpoint(db->graph, *db->recorder)) std::abort();
    auto bytes = db->container->archive()->snapshot_bytes();
    if (!bytes || !*bytes) std::abort();
    c->snapshot_bytes = (*bytes)->size();
    if (!db->container->close(db->graph, *db->recorder)) std::abort();
    return c;
  }();
  return *made;
}

void report_sizes(benchmark::State& state, const BigContainer& c) {
  const auto size = std::filesystem::file_size(c.path);
  state.counters["container_bytes"] = static_cast<double>(size);
  state.counters["snapshot_bytes"] = static_cast<double>(c.snapshot_bytes);
  state.counters["container_per_snapshot"] = static_cast<double>(size) / static_cast<double>(c.snapshot_bytes);
}

void BM_ContainerOpenClose1MNodes(benchmark::State& state) {
  const BigContainer& c = big_container();
  for (auto _ : state) {
    auto db = open_container_graph(c.path, options());
    if (!db || db->graph.node_count() != static_cast<std::uint64_t>(kNodes)) std::abort();
    if (!db->container->close(db->graph, *db->recorder)) std::abort();
  }
  report_sizes(state, c);
  state.SetItemsProcessed(state.iterations() * kNodes);
}
BENCHMARK(BM_ContainerOpenClose1MNodes)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_ContainerOpenWriteFoldClose1MNodes(benchmark::State& state) {
  const BigContainer& c = big_container();
  std::int64_t i = kNodes;
  for (auto _ : state) {
    auto db = open_container_graph(c.path, options());
    if (!db) std::abort();
    if (!db->recorder->arm()) std::abort();
    if (!db->graph.try_create_node({"Person"}, person(i++))) std::abort();
    if (!db->recorder->commit_lsn()) std::abort();
    if (!db->container->close(db->graph, *db->recorder)) std::abort();
  }
  report_sizes(state, c);
  state.SetItemsProcessed(state.iterations() * kNodes);
}
BENCHMARK(BM_ContainerOpenWriteFoldClose1MNodes)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The floor: the same snapshot decoded and loaded from memory.
void BM_SnapshotLoadFloor1MNodes(benchmark::State& state) {
  const BigContainer& c = big_container();
  std::vector<std::uint8_t> bytes;
  {
    auto db = open_container_graph(c.path, options());
    if (!db) std::abort();
    auto snapshot = db->container->archive()->snapshot_bytes();
    if (!snapshot || !*snapshot) std::abort();
    bytes = std::move(**snapshot);
    if (!db->container->close(db->graph, *db->recorder)) std::abort();
  }
  for (auto _ : state) {
    store::InMemoryGraph graph;
    if (!snapshot::load_snapshot_into(graph, bytes)) std::abort();
    benchmark::DoNotOptimize(graph.node_count());
  }
  state.SetItemsProcessed(state.iterations() * kNodes);
}
BENCHMARK(BM_SnapshotLoadFloor1MNodes)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

template <class Db>
void autocommit_loop(benchmark::State& state, Db& db) {
  std::int64_t i = 0;
  for (auto _ : state) {
    if (!db.recorder->arm()) std::abort();
    if (!db.graph.try_create_node({"Person"}, person(i++))) std::abort();
    if (!db.recorder->commit_lsn()) std::abort();
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_AutocommitCreateLogDir(benchmark::State& state) {
  bench::TempDir dir;
  WalConfig config;
  config.dir = dir.path() / "wal";
  config.group_commit_interval_ms = 50;
  auto db = open_durable_graph(config);
  if (!db) std::abort();
  autocommit_loop(state, *db);
}
BENCHMARK(BM_AutocommitCreateLogDir)->UseRealTime();

void BM_AutocommitCreateContainer(benchmark::State& state) {
  bench::TempDir dir;
  auto db = open_container_graph(dir.path() / "g.zelkdb", options(static_cast<std::uint32_t>(state.range(0))));
  if (!db) std::abort();
  autocommit_loop(state, *db);
  if (!db->container->close(db->graph, *db->recorder)) std::abort();
}
BENCHMARK(BM_AutocommitCreateContainer)->Arg(50)->Arg(1000)->UseRealTime();

}  // namespace
