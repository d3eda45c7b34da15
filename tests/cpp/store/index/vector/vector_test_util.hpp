// Shared helpers of the vector index tests: vector builders, seeded random
// vectors, and runs under every scoring kernel set.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "store/index/vector_score.hpp"
#include "store/types/vector.hpp"

namespace zelk::store::testing {

inline ZelkVector f32v(std::vector<float> xs) { return {xs.size(), VectorValues(std::move(xs))}; }
inline ZelkVector f64v(std::vector<double> xs) { return {xs.size(), VectorValues(std::move(xs))}; }
inline ZelkVector i8v(std::vector<std::int8_t> xs) {
  return {xs.size(), VectorValues(std::move(xs))};
}

// Coordinates uniform in [-1, 1), as 32-bit floats.
inline std::vector<ZelkVector> random_f32_vectors(std::size_t count, std::size_t dim,
                                                  std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  std::vector<ZelkVector> out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    std::vector<float> xs(dim);
    for (float& x : xs) x = dist(rng);
    out.push_back(f32v(std::move(xs)));
  }
  return out;
}

// Runs `body` once under each scoring kernel set this processor runs (the
// baseline always), then puts back the set that was in use.
template <class Body>
void for_each_score_kernel_set(Body body) {
  const ScoreKernelSet before = score_kernel_set();
  for (ScoreKernelSet set : runnable_score_kernel_sets()) {
    ASSERT_TRUE(use_score_kernel_set(set));
    SCOPED_TRACE(set == ScoreKernelSet::Avx2 ? "AVX2 kernels" : "baseline kernels");
    body();
  }
  use_score_kernel_set(before);
}

}  // namespace zelk::store::testing
