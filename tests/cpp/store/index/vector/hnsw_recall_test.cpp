// Recall of the HNSW backend with the default parameters against the exact
// answer of the flat backend. The vectors are random draws around 100
// random centres, as embeddings cluster; on structureless i.i.d. vectors
// graph search needs a larger ef_search for the same recall (the benchmark
// reports both).
#include <gtest/gtest.h>

#include <cstdio>
#include <random>

#include "store/index/hnsw.hpp"
#include "store/index/vector_index.hpp"

namespace zelk::store {
namespace {

std::vector<ZelkVector> clustered(std::size_t count, std::size_t dim,
                                  const std::vector<std::vector<float>>& centres,
                                  std::mt19937& rng) {
  std::normal_distribution<float> noise(0.0f, 0.3f);
  std::uniform_int_distribution<std::size_t> pick(0, centres.size() - 1);
  std::vector<ZelkVector> out;
  for (std::size_t i = 0; i < count; ++i) {
    const auto& c = centres[pick(rng)];
    std::vector<float> xs(dim);
    for (std::size_t d = 0; d < dim; ++d) xs[d] = c[d] + noise(rng);
    out.push_back({dim, VectorValues(std::move(xs))});
  }
  return out;
}

TEST(HnswRecall, TopTenOfTenThousandRandomVectors) {
  const std::size_t n = 10000;
  const std::size_t dim = 128;
  std::mt19937 rng(2024);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  std::vector<std::vector<float>> centres(100, std::vector<float>(dim));
  for (auto& c : centres) {
    for (float& x : c) x = unit(rng);
  }
  auto data = clustered(n, dim, centres, rng);
  auto queries = clustered(100, dim, centres, rng);

  HnswBackend hnsw(VectorSimilarity::Cosine, HnswParams{}, hnsw_seed_for_name("recall"));
  FlatBackend flat;
  for (std::uint64_t id = 0; id < n; ++id) {
    hnsw.insert(id, data[id]);
    flat.insert(id, data[id]);
  }
  std::size_t found = 0;
  for (const auto& q : queries) {
    auto exact = flat.search(VectorSimilarity::Cosine, q, nullptr);
    rank_vector_hits(exact, 10);
    auto approx = hnsw.search(q, 10, nullptr);
    ASSERT_EQ(approx.size(), 10u);
    for (const auto& a : approx) {
      for (const auto& e : exact) found += a.id == e.id;
    }
  }
  const double recall = static_cast<double>(found) / (10.0 * queries.size());
  std::printf("recall@10 over %zu vectors of dimension %zu: %.3f\n", n, dim, recall);
  EXPECT_GE(recall, 0.95);
}

}  // namespace
}  // namespace zelk::store
