// Snapshot save and load at one million nodes (one label, two properties)
// and five million relationships (one type, one property), plain, gzip at
// level 1 and password-encrypted (default Argon2id parameters), against
// the store's own snapshot payload build and rebuild in the same run:
//   save = payload build + columns + body bytes (+ gzip, + encryption) + envelope
//   load = envelope + (decryption, gunzip) + columns + payload + graph rebuild
// Each save and load reports its MB/s of snapshot bytes, its seconds, and
// its time as a multiple of the payload build (save) or rebuild (load).
// ZELK_SNAPSHOT_BENCH_DIVISOR=n divides both counts by n for a quick run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>

#include "snapshot/codec.hpp"
#include "store/graph/graph.hpp"
#include "store/intern.hpp"

namespace zelk::snapshot {
namespace {

using store::InMemoryGraph;
using store::Name;
using store::PropertyMap;
using store::PropertyValue;

std::uint64_t divisor() {
  const char* text = std::getenv("ZELK_SNAPSHOT_BENCH_DIVISOR");
  const std::uint64_t n = text != nullptr ? std::strtoull(text, nullptr, 10) : 1;
  return n == 0 ? 1 : n;
}

const std::uint64_t kNodes = 1'000'000 / divisor();
const std::uint64_t kRels = 5'000'000 / divisor();

const InMemoryGraph& big_graph() {
  static const InMemoryGraph g = [] {
    InMemoryGraph out;
    const Name name = store::intern("name");
    const Name age = store::intern("age");
    const Name since = store::intern("since");
    for (std::uint64_t i = 0; i < kNodes; ++i) {
      PropertyMap props;
      props.reserve(2);
      props.insert(age, PropertyValue(static_cast<std::int64_t>(i % 100)));
      props.insert(name, PropertyValue("person" + std::to_string(i)));
      out.try_create_node({"Person"}, std::move(props));
    }
    std::mt19937_64 rng(42);
    std::uniform_int_distribution<std::uint64_t> node(0, kNodes - 1);
    for (std::uint64_t i = 0; i < kRels; ++i) {
      PropertyMap props;
      props.insert(since, PropertyValue(static_cast<std::int64_t>(1990 + i % 30)));
      const std::uint64_t src = node(rng);
      out.create_relationship(src, node(rng), "KNOWS", std::move(props));
    }
    return out;
  }();
  return g;
}

double seconds_of(auto&& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The peers, timed once per run: building the store's payload from the
// graph and rebuilding a graph from it.
struct Peers {
  double build = 0;
  double rebuild = 0;
};

const Peers& peers() {
  static const Peers p = [] {
    Peers out;
    const InMemoryGraph& g = big_graph();
    store::SnapshotPayload payload;
    out.build = seconds_of([&] { payload = g.snapshot_payload(); });
    InMemoryGraph rebuilt;
    out.rebuild = seconds_of([&] {
      if (!rebuilt.load_snapshot_payload(std::move(payload))) std::abort();
    });
    return out;
  }();
  return p;
}

SnapshotOptions options_for(int mode) {
  SnapshotOptions o;
  if (mode == 1) o.compression = SnapshotCompression::gzip(1);
  if (mode == 2) o.encryption = SnapshotCredentials::with_password("default", "correct horse");
  return o;
}

const char* mode_name(int mode) { return mode == 0 ? "plain" : mode == 1 ? "gzip1" : "encrypted"; }

const EncodedSnapshot& saved(int mode) {
  static EncodedSnapshot cache[3];
  static bool ready[3] = {false, false, false};
  if (!ready[mode]) {
    auto encoded = encode_graph_snapshot(big_graph(), std::nullopt, options_for(mode));
    if (!encoded) std::abort();
    cache[mode] = std::move(*encoded);
    ready[mode] = true;
  }
  return cache[mode];
}

void BM_PayloadBuild(benchmark::State& state) {
  const InMemoryGraph& g = big_graph();
  for (auto _ : state) {
    store::SnapshotPayload payload = g.snapshot_payload();
    benchmark::DoNotOptimize(payload);
    state.PauseTiming();
    payload = store::SnapshotPayload();
    state.ResumeTiming();
  }
  state.counters["seconds"] = peers().build;
}
BENCHMARK(BM_PayloadBuild)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_PayloadRebuild(benchmark::State& state) {
  store::SnapshotPayload payload = big_graph().snapshot_payload();
  for (auto _ : state) {
    state.PauseTiming();
    store::SnapshotPayload copy = payload;
    InMemoryGraph g;
    state.ResumeTiming();
    if (!g.load_snapshot_payload(std::move(copy))) state.SkipWithError("load failed");
    state.PauseTiming();
    g = InMemoryGraph();
    state.ResumeTiming();
  }
  state.counters["seconds"] = peers().rebuild;
}
BENCHMARK(BM_PayloadRebuild)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_Save(benchmark::State& state) {
  const int mode = static_cast<int>(state.range(0));
  const InMemoryGraph& g = big_graph();
  const Peers& p = peers();
  std::size_t bytes = 0;
  double took = 0;
  for (auto _ : state) {
    took = seconds_of([&] {
      auto encoded = encode_graph_snapshot(g, std::nullopt, options_for(mode));
      if (!encoded) std::abort();
      bytes = encoded->bytes.size();
      state.PauseTiming();
      encoded = EncodedSnapshot();
      state.ResumeTiming();
    });
  }
  state.SetLabel(mode_name(mode));
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes * state.iterations()));
  state.counters["snapshot_MB"] = static_cast<double>(bytes) / 1e6;
  state.counters["seconds"] = took;
  state.counters["x_payload_build"] = took / p.build;
}
BENCHMARK(BM_Save)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_Load(benchmark::State& state) {
  const int mode = static_cast<int>(state.range(0));
  const EncodedSnapshot& snapshot = saved(mode);
  const Peers& p = peers();
  const std::optional<SnapshotCredentials> credentials = options_for(mode).encryption;
  double took = 0;
  for (auto _ : state) {
    InMemoryGraph g;
    took = seconds_of([&] {
      if (!load_snapshot_into(g, snapshot.bytes, credentials)) std::abort();
    });
    state.PauseTiming();
    if (g.relationship_count() != kRels) std::abort();
    g = InMemoryGraph();
    state.ResumeTiming();
  }
  state.SetLabel(mode_name(mode));
  state.SetBytesProcessed(static_cast<std::int64_t>(snapshot.bytes.size() * state.iterations()));
  state.counters["seconds"] = took;
  state.counters["x_payload_rebuild"] = took / p.rebuild;
}
BENCHMARK(BM_Load)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace zelk::snapshot
