// The vector and byte-string builtins against their reference points:
//
//   BM_CosineBuiltin      vector.similarity(a, b) (cosine) through
//                         eval_function, FLOAT32 vectors of dimension 1536
//   BM_CosineStoreKernel  the vector index's scoring kernel (ScoreQuery)
//                         on the same pair: the builtin should cost the same
//   BM_Base64RoundTrip    bytes.base64_encode then bytes.base64_decode of
//                         1 MB through eval_function
//   BM_GzipRoundTrip      bytes.compress then bytes.decompress (gzip) of
//                         1 MB of text-like bytes through eval_function
//   BM_GzipDecompress     bytes.decompress alone of the same data (the
//                         round trip is mostly compression at level 6)
//   BM_Memcpy             copying the same 1 MB: the bandwidth ceiling
//
// The byte benchmarks report MB/s of input; compare them with BM_Memcpy.
// Report ratios: the machines are shared and noisy.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "analyzer/builtins_meta/builtin_catalogue.hpp"
#include "executor/eval/functions.hpp"
#include "executor/value/zelk_value.hpp"
#include "store/graph/graph.hpp"
#include "store/index/vector_score.hpp"

namespace {

using zelk::executor::ZelkValue;
using zelk::store::ZelkVector;

constexpr std::size_t kDimension = 1536;
constexpr std::size_t kBytes = 1 << 20;

const zelk::store::InMemoryGraph& graph() {
  static const zelk::store::InMemoryGraph g;
  return g;
}

zelk::analyzer::FunctionId function(std::string_view name) {
  return *zelk::analyzer::builtins_meta::resolve_function(name);
}

ZelkVector random_vector(std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> coord(-1.0f, 1.0f);
  std::vector<float> xs(kDimension);
  for (float& x : xs) x = coord(rng);
  return ZelkVector{kDimension, zelk::store::VectorValues(std::move(xs))};
}

// Words from a small vocabulary with numbers: compresses about as well as
// ordinary text.
const std::vector<std::uint8_t>& text_bytes() {
  static const std::vector<std::uint8_t> bytes = [] {
    const char* words[] = {"graph ", "node ", "edge ", "vector ", "index ", "the ", "of ", "query "};
    std::mt19937_64 rng(7);
    std::string s;
    while (s.size() < kBytes) {
      s += words[rng() % 8];
      if (rng() % 4 == 0) s += std::to_string(rng() % 10000) + ' ';
    }
    s.resize(kBytes);
    return std::vector<std::uint8_t>(s.begin(), s.end());
  }();
  return bytes;
}

void BM_CosineBuiltin(benchmark::State& state) {
  const std::vector<ZelkValue> args{ZelkValue(random_vector(1)), ZelkValue(random_vector(2))};
  const auto id = function("vector.similarity");
  for (auto _ : state) {
    ZelkValue v = zelk::executor::eval_function(id, args, graph());
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_CosineBuiltin);

void BM_CosineStoreKernel(benchmark::State& state) {
  const ZelkVector a = random_vector(1);
  const ZelkVector b = random_vector(2);
  const zelk::store::ScoreQuery query(zelk::store::VectorSimilarity::Cosine, b);
  const zelk::store::ScoreTarget target = zelk::store::ScoreTarget::of(a);
  for (auto _ : state) {
    std::optional<double> s = query.score(target);
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_CosineStoreKernel);

void BM_Base64RoundTrip(benchmark::State& state) {
  const std::vector<ZelkValue> input{ZelkValue(zelk::store::ZelkBinary::from_bytes(text_bytes()))};
  const auto encode = function("bytes.base64_encode");
  const auto decode = function("bytes.base64_decode");
  for (auto _ : state) {
    const std::vector<ZelkValue> text{zelk::executor::eval_function(encode, input, graph())};
    ZelkValue back = zelk::executor::eval_function(decode, text, graph());
    benchmark::DoNotOptimize(back);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBytes));
}
BENCHMARK(BM_Base64RoundTrip);

void BM_GzipRoundTrip(benchmark::State& state) {
  const std::vector<ZelkValue> input{ZelkValue(zelk::store::ZelkBinary::from_bytes(text_bytes()))};
  const auto compress = function("bytes.compress");
  const auto decompress = function("bytes.decompress");
  for (auto _ : state) {
    const std::vector<ZelkValue> packed{zelk::executor::eval_function(compress, input, graph())};
    ZelkValue back = zelk::executor::eval_function(decompress, packed, graph());
    benchmark::DoNotOptimize(back);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBytes));
}
BENCHMARK(BM_GzipRoundTrip);

void BM_GzipDecompress(benchmark::State& state) {
  const std::vector<ZelkValue> input{ZelkValue(zelk::store::ZelkBinary::from_bytes(text_bytes()))};
  const std::vector<ZelkValue> packed{
      zelk::executor::eval_function(function("bytes.compress"), input, graph())};
  const auto decompress = function("bytes.decompress");
  for (auto _ : state) {
    ZelkValue back = zelk::executor::eval_function(decompress, packed, graph());
    benchmark::DoNotOptimize(back);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBytes));
}
BENCHMARK(BM_GzipDecompress);

void BM_Memcpy(benchmark::State& state) {
  const std::vector<std::uint8_t>& src = text_bytes();
  std::vector<std::uint8_t> dst(src.size());
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), src.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBytes));
}
BENCHMARK(BM_Memcpy);

}  // namespace
