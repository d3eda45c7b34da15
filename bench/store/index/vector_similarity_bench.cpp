// Vector similarity over two vectors, per pair and as bytes of coordinates
// read per second, at the dimensions of common embedding models. The sums are
// sequential 32-bit float additions by definition, so the add latency bounds
// them; a plain float loop with the same sequential sum is the peer.
#include <benchmark/benchmark.h>

#include <random>

#include "store/types/vector.hpp"

namespace {

using zelk::store::VectorValues;
using zelk::store::ZelkVector;

template <class T>
ZelkVector random_vector(std::size_t dim, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> dist(-1.0, 1.0);
  std::vector<T> xs(dim);
  for (auto& x : xs) x = static_cast<T>(dist(rng));
  return {dim, VectorValues(std::move(xs))};
}

template <class T, class Fn>
void run(benchmark::State& state, Fn fn) {
  auto dim = static_cast<std::size_t>(state.range(0));
  ZelkVector a = random_vector<T>(dim, 1);
  ZelkVector b = random_vector<T>(dim, 2);
  for (auto _ : state) {
    benchmark::DoNotOptimize(a);
    benchmark::DoNotOptimize(fn(a, b));
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * 2 * dim * sizeof(T)));
}

void BM_CosineF32(benchmark::State& s) { run<float>(s, zelk::store::cosine_similarity_raw); }
void BM_DotF32(benchmark::State& s) { run<float>(s, zelk::store::dot_product); }
void BM_EuclideanF32(benchmark::State& s) {
  run<float>(s, zelk::store::euclidean_distance_squared);
}
void BM_CosineF64(benchmark::State& s) { run<double>(s, zelk::store::cosine_similarity_raw); }
void BM_DotF64(benchmark::State& s) { run<double>(s, zelk::store::dot_product); }
void BM_EuclideanF64(benchmark::State& s) {
  run<double>(s, zelk::store::euclidean_distance_squared);
}

// Peer: a bare sequential float dot product over raw arrays.
void BM_PlainLoopDotF32(benchmark::State& state) {
  auto dim = static_cast<std::size_t>(state.range(0));
  ZelkVector a = random_vector<float>(dim, 1);
  ZelkVector b = random_vector<float>(dim, 2);
  const auto& pa = std::get<std::vector<float>>(a.values.storage());
  const auto& pb = std::get<std::vector<float>>(b.values.storage());
  for (auto _ : state) {
    benchmark::DoNotOptimize(pa.data());
    float s = 0;
    for (std::size_t i = 0; i < dim; ++i) s += pa[i] * pb[i];
    benchmark::DoNotOptimize(s);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * 2 * dim * sizeof(float)));
}

BENCHMARK(BM_CosineF32)->Arg(128)->Arg(1536);
BENCHMARK(BM_DotF32)->Arg(128)->Arg(1536);
BENCHMARK(BM_EuclideanF32)->Arg(128)->Arg(1536);
BENCHMARK(BM_CosineF64)->Arg(128)->Arg(1536);
BENCHMARK(BM_DotF64)->Arg(128)->Arg(1536);
BENCHMARK(BM_EuclideanF64)->Arg(128)->Arg(1536);
BENCHMARK(BM_PlainLoopDotF32)->Arg(128)->Arg(1536);

}  // namespace
