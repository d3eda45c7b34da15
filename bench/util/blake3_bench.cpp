// BLAKE3 throughput on 64 MiB against memcpy of the same bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "util/blake3.hpp"

namespace {

// Hashes and copies one shared 64 MiB buffer, so the two throughput figures compare directly. The
// buffer is built on the first call, which both benchmarks make before their timed loop, and is
// only read afterwards.
std::vector<std::uint8_t>& data() {
  static std::vector<std::uint8_t> d = [] {
    std::vector<std::uint8_t> v(64u << 20);
    // 251 is prime, so the pattern doesn't line up with power-of-two blocks: byte 1024 holds 20,
    // not 0.
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<std::uint8_t>(i % 251);
    return v;
  }();
  return d;
}

void BM_Blake3_64MiB(benchmark::State& state) {
  auto& d = data();
  for (auto _ : state) benchmark::DoNotOptimize(zelk::util::blake3(d));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * d.size()));
}
BENCHMARK(BM_Blake3_64MiB)->Unit(benchmark::kMillisecond);

void BM_Memcpy_64MiB(benchmark::State& state) {
  auto& d = data();
  // Sizing the vector zero-fills it, so its pages are already touched before the first timed copy.
  std::vector<std::uint8_t> out(d.size());
  for (auto _ : state) {
    std::memcpy(out.data(), d.data(), d.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * d.size()));
}
BENCHMARK(BM_Memcpy_64MiB)->Unit(benchmark::kMillisecond);

}  // namespace
