#include "store/index/vector_score.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "store/index/hnsw.hpp"
#include "store/index/vector/hnsw_model.hpp"
#include "store/index/vector/vector_test_util.hpp"

namespace zelk::store {
namespace {

using testing::f32v;
using testing::f64v;
using testing::i8v;
using VS = VectorSimilarity;

const VectorCoordinateType kTypes[] = {
    VectorCoordinateType::Float64,   VectorCoordinateType::Float32,
    VectorCoordinateType::Integer64, VectorCoordinateType::Integer32,
    VectorCoordinateType::Integer16, VectorCoordinateType::Integer8};

// Coordinates in [-3, 3) for float types, integers in [-100, 100] else.
ZelkVector random_vector(std::mt19937& rng, VectorCoordinateType type, std::size_t dim) {
  std::uniform_real_distribution<double> dist(-3.0, 3.0);
  std::uniform_int_distribution<int> small(-100, 100);
  std::vector<RawCoordinate> raw;
  const bool is_float = type == VectorCoordinateType::Float32 || type == VectorCoordinateType::Float64;
  for (std::size_t i = 0; i < dim; ++i) {
    raw.push_back(is_float ? RawCoordinate::of_float(dist(rng)) : RawCoordinate::of_int(small(rng)));
  }
  auto v = ZelkVector::try_new(raw, dim, type);
  EXPECT_TRUE(v);
  return *v;
}

// Equal scores to the bit, or both absent.
bool same(std::optional<double> a, std::optional<double> b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || std::memcmp(&*a, &*b, sizeof(double)) == 0;
}

TEST(VectorSimilarity, ParsesNamesInAnyAsciiCase) {
  const std::pair<const char*, std::optional<VS>> cases[] = {
      {"cosine", VS::Cosine},       {"COSINE", VS::Cosine},
      {"CoSiNe", VS::Cosine},       {"euclidean", VS::Euclidean},
      {"dot", VS::Dot},             {"dot_product", VS::Dot},
      {"DOT_PRODUCT", VS::Dot},     {"Manhattan", VS::Manhattan},
      {" cosine", {}},              {"cosine ", {}},
      {"", {}},                     {"dotproduct", {}},
      {"l2", {}},                   {"cos", {}},
  };
  for (auto [text, expected] : cases) EXPECT_EQ(VS::parse(text), expected) << text;
}

TEST(VectorSimilarity, SerialisedNamesRoundTrip) {
  for (VS s : {VS::Cosine, VS::Euclidean, VS::Dot, VS::Manhattan}) {
    EXPECT_EQ(VS::from_name(s.name()), s);
  }
  EXPECT_EQ(VS(VS::Dot).name(), "Dot");
  EXPECT_EQ(VS::from_name("cosine"), std::nullopt);
}

TEST(VectorSimilarity, ScoresOfTheDefinedEdgeCases) {
  ZelkVector d3 = f64v({1, 2, 3});
  ZelkVector d4 = f64v({1, 2, 3, 4});
  for (VS s : {VS::Cosine, VS::Euclidean, VS::Dot, VS::Manhattan}) {
    EXPECT_EQ(s.score(d3, d4), std::nullopt) << s.name();
  }
  EXPECT_EQ(VS(VS::Euclidean).score(d3, d3), 1.0);
  EXPECT_EQ(VS(VS::Cosine).score(f64v({1, 0}), f64v({2, 0})), 1.0);
  EXPECT_EQ(VS(VS::Cosine).score(f64v({1, 0}), f64v({-1, 0})), 0.0);
  EXPECT_EQ(VS(VS::Cosine).score(f64v({1, 0}), f64v({0, 0})), std::nullopt);
  EXPECT_EQ(VS(VS::Dot).score(f64v({1, 2}), f64v({3, -4})), -5.0);
  EXPECT_EQ(VS(VS::Euclidean).score(f64v({0, 0}), f64v({1, 1})), 1.0 / 3.0);
  EXPECT_EQ(VS(VS::Manhattan).score(f64v({0, 0}), f64v({1, -2})), 0.25);
}

TEST(QuantizeToInt8, ScalesRoundsAndClamps) {
  auto q = quantize_to_int8(f64v({0.5, -0.5, 0.25, 1.0, 2.0, -2.0}));
  ASSERT_TRUE(q);
  EXPECT_EQ(*q, i8v({64, -64, 32, 127, 127, -128}));
  EXPECT_EQ(quantize_to_int8(i8v({1, -1})), i8v({127, -127}));
  EXPECT_EQ(quantize_to_int8(i8v({2})), i8v({127}));
  // 64-bit floats are first rounded to 32 bits; huge values clamp.
  EXPECT_EQ(quantize_to_int8(f64v({1e300, -1e300, 0.0039})), i8v({127, -128, 0}));
  EXPECT_EQ(quantize_to_int8(ZelkVector{}), std::nullopt);
}

TEST(HnswSeed, FollowsTheNameHash) {
  EXPECT_EQ(hnsw_seed_for_name(""), 0xB813DA370069B3C2ULL);
  EXPECT_EQ(hnsw_seed_for_name("a"), 0x201E38B0DE191D35ULL);
}

// The kernel interleaves several sums; each must still round exactly as the
// similarity functions do, for every coordinate type and measure.
TEST(ScoreQuery, MatchesTheSimilarityFunctionsBitForBit) {
  std::mt19937 rng(7);
  auto make = [&](VectorCoordinateType type, std::size_t dim) { return random_vector(rng, type, dim); };
  const auto& types = kTypes;
  for (std::size_t dim : {1u, 3u, 17u, 128u}) {
    ZelkVector q = make(VectorCoordinateType::Float64, dim);
    // Targets of mixed types, a wrong dimension and a zero vector, so that
    // blocks of every width and the fallbacks all run.
    std::vector<ZelkVector> vs;
    for (int i = 0; i < 30; ++i) vs.push_back(make(types[(i / 3) % 6], dim));
    vs.push_back(make(VectorCoordinateType::Float32, dim + 1));
    vs.push_back(f32v(std::vector<float>(dim, 0.0f)));
    std::vector<ScoreTarget> targets;
    for (const auto& v : vs) targets.push_back(ScoreTarget::of(v));
    std::vector<const ScoreTarget*> ptrs;
    for (const auto& t : targets) ptrs.push_back(&t);
    // The packed form holds the targets of the query's dimension (31 of
    // them: blocks of eight and a padded last block).
    PackedVectors packed(dim);
    std::vector<std::size_t> packed_of;
    for (std::size_t i = 0; i < targets.size(); ++i) {
      if (targets[i].dimension != dim) continue;
      packed.add(targets[i]);
      packed_of.push_back(i);
    }
    PackedVectors other_dimension(dim + 1);
    other_dimension.add(targets[30]);
    for (VS s : {VS::Cosine, VS::Euclidean, VS::Dot, VS::Manhattan}) {
      ScoreQuery sq(s, q);
      std::vector<std::optional<double>> many(ptrs.size());
      sq.score_many(ptrs, many);
      for (std::size_t i = 0; i < vs.size(); ++i) {
        auto expected = s.score(vs[i], q);
        EXPECT_TRUE(same(sq.score(targets[i]), expected)) << s.name() << " dim " << dim << " #" << i;
        EXPECT_TRUE(same(many[i], expected)) << s.name() << " dim " << dim << " #" << i;
      }
      // The packed kernel under every instruction set the processor runs.
      testing::for_each_score_kernel_set([&] {
        std::vector<std::optional<double>> from_packed(packed.size());
        sq.score_packed(packed, from_packed);
        for (std::size_t v = 0; v < packed.size(); ++v) {
          EXPECT_TRUE(same(from_packed[v], s.score(vs[packed_of[v]], q)))
              << s.name() << " dim " << dim << " packed #" << packed_of[v];
        }
        std::vector<std::optional<double>> none(1, 0.0);
        sq.score_packed(other_dimension, none);
        EXPECT_EQ(none[0], std::nullopt);
      });
    }
  }
}

// Graph scores: the lane order written out one coordinate at a time (the
// model's), under every instruction set this processor runs; absent where
// the exact score is; symmetric; and within float rounding of the exact
// score.
void graph_scores_follow_the_lane_order() {
  std::mt19937 rng(11);
  auto make = [&](VectorCoordinateType type, std::size_t dim) { return random_vector(rng, type, dim); };
  const auto& types = kTypes;
  for (std::size_t dim : {1u, 7u, 8u, 13u, 128u, 131u}) {
    std::vector<ZelkVector> vs;
    for (int i = 0; i < 24; ++i) vs.push_back(make(types[i % 6], dim));
    vs.push_back(make(VectorCoordinateType::Float32, dim + 1));
    vs.push_back(f32v(std::vector<float>(dim, 0.0f)));
    std::vector<ScoreTarget> targets;
    for (const auto& v : vs) targets.push_back(ScoreTarget::of(v));
    std::vector<const ScoreTarget*> ptrs;
    for (const auto& t : targets) ptrs.push_back(&t);
    for (VS s : {VS::Cosine, VS::Euclidean, VS::Dot, VS::Manhattan}) {
      const testing::HnswModel model(s, HnswParams{}, 1);
      for (std::size_t qi : {std::size_t{0}, std::size_t{1}, std::size_t{5}}) {
        GraphScoreQuery gq;
        gq.reset(s, targets[qi]);
        std::vector<std::optional<double>> many(ptrs.size());
        gq.score_many(ptrs, many);
        for (std::size_t i = 0; i < vs.size(); ++i) {
          const auto label = std::string(s.name()) + " dim " + std::to_string(dim) + " q" +
                             std::to_string(qi) + " #" + std::to_string(i);
          const auto expected = model.graph_score(vs[i], vs[qi]);
          EXPECT_TRUE(same(gq.score(targets[i]), expected)) << label;
          EXPECT_TRUE(same(many[i], expected)) << label;
          // Symmetric: either vector may be the query.
          GraphScoreQuery back;
          back.reset(s, targets[i]);
          EXPECT_TRUE(same(back.score(targets[qi]), expected)) << label;
          const auto exact = s.score(vs[i], vs[qi]);
          ASSERT_EQ(expected.has_value(), exact.has_value()) << label;
          if (exact) {
            // Rounding grows with the terms summed, not with their sum: a
            // dot product is held to the product of the norms.
            double scale = std::max(1.0, std::abs(*exact));
            if (s == VS::Dot) {
              scale = std::max(scale, std::sqrt(static_cast<double>(targets[i].norm_sq) *
                                                targets[qi].norm_sq));
            }
            EXPECT_NEAR(*expected, *exact, 1e-5 * scale) << label;
          }
        }
      }
    }
  }
  // A query that does not hold its dimension's coordinates scores nothing.
  ZelkVector broken = f32v({1, 2, 3});
  broken.dimension = 4;
  GraphScoreQuery gq;
  gq.reset(VS::Dot, ScoreTarget::of(broken));
  const ZelkVector four = f32v({1, 2, 3, 4});
  EXPECT_EQ(gq.score(ScoreTarget::of(four)), std::nullopt);
}

TEST(GraphScoreQuery, FollowsTheLaneOrderAndStaysCloseToTheExactScore) {
  testing::for_each_score_kernel_set(graph_scores_follow_the_lane_order);
}

}  // namespace
}  // namespace zelk::store
