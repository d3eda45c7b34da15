// Shared helpers of the vector index tests: vector builders and seeded
// random vectors.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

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

}  // namespace zelk::store::testing
