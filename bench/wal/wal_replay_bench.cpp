// Reopening a log of 1,000,000 mixed events (1,000 transactions of 1,000
// events): recovery alone (read, check, decode) and recovery plus replay
// into an empty graph. Items are events.
#include <benchmark/benchmark.h>

#include "store/graph/graph.hpp"
#include "wal/log/wal.hpp"
#include "wal/replay/replay_into.hpp"
#include "wal_bench_util.hpp"

namespace {

using namespace zelk::wal;

constexpr std::size_t kEvents = 1000000;
// kEvents must stay a multiple of this: the fill loop takes a full slice each round, so a
// remainder would read past the end of the events. Now the last round starts at 999000 and ends
// exactly at 1000000.
constexpr std::size_t kPerTx = 1000;

WalConfig config(const std::filesystem::path& dir) {
  WalConfig c;
  c.dir = dir;
  c.group_commit_interval_ms = 3600 * 1000;
  return c;
}

// Built on the first call and shared by both benchmarks, which call it before their timed loops.
// The directory object is never deleted, so the reference stays valid until exit. The writing log
// is destroyed when the lambda returns, before a benchmark reopens the directory.
const bench::TempDir& log_dir() {
  static const bench::TempDir* dir = [] {
    auto* d = new bench::TempDir();
    auto opened = Wal::open(config(d->path()));
    if (!opened) std::abort();
    auto events = bench::mixed_events(kEvents);
    for (std::size_t i = 0; i < kEvents; i += kPerTx) {
      std::vector<zelk::store::MutationEvent> tx(std::make_move_iterator(events.begin() + i),
                                                 std::make_move_iterator(events.begin() + i + kPerTx));
      if (!opened->wal->commit_tx_lsn(std::move(tx))) std::abort();
    }
    return d;
  }();
  return *dir;
}

void BM_WalRecover1M(benchmark::State& state) {
  const auto& dir = log_dir();
  for (auto _ : state) {
    auto opened = Wal::open(config(dir.path()));
    // A recovery that lost events would look faster, so a wrong count aborts.
    if (!opened || opened->outcome.events.size() != kEvents) std::abort();
    benchmark::DoNotOptimize(opened->outcome.events.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kEvents));
}
BENCHMARK(BM_WalRecover1M)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_WalRecoverAndReplay1M(benchmark::State& state) {
  const auto& dir = log_dir();
  for (auto _ : state) {
    auto opened = Wal::open(config(dir.path()));
    if (!opened) std::abort();
    zelk::store::InMemoryGraph graph;
    // Replay consumes the recovered events, so each iteration must reopen the log. Destroying the
    // graph is timed too, as it lives in the loop body.
    if (!replay_into(graph, std::move(opened->outcome.events))) std::abort();
    benchmark::DoNotOptimize(graph.node_count());
  }
  // Three iterations count as 3,000,000 items.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kEvents));
}
BENCHMARK(BM_WalRecoverAndReplay1M)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
