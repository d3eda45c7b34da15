#include "store/index/vector_score.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <type_traits>
#include <variant>

#include "store/random_hash.hpp"

// The kernels below must round exactly as the similarity functions of
// store/types/vector.cpp do: coordinates converted to 32-bit floats, each
// pair's sum accumulated in coordinate order, no fused multiply-add (the build
// compiles in ISO mode, where GCC does not contract). Products and
// differences are taken as (target, query); IEEE multiplication is
// commutative and (a - b)² = (b - a)², |a - b| = |b - a| exactly, so the
// results do not depend on which vector is called the query.

namespace zelk::store {
namespace {

inline float f32(double v) { return static_cast<float>(v); }
inline float f32(float v) { return v; }
inline float f32(std::int64_t v) { return static_cast<float>(v); }
inline float f32(std::int32_t v) { return static_cast<float>(v); }
inline float f32(std::int16_t v) { return static_cast<float>(v); }
inline float f32(std::int8_t v) { return static_cast<float>(v); }

enum class SumKind : std::uint8_t { Dot, Euclidean, Manhattan };

SumKind sum_kind(VectorSimilarity similarity) {
  switch (similarity) {
    case VectorSimilarity::Euclidean:
      return SumKind::Euclidean;
    case VectorSimilarity::Manhattan:
      return SumKind::Manhattan;
    case VectorSimilarity::Cosine:
    case VectorSimilarity::Dot:
      break;
  }
  return SumKind::Dot;
}

// The kernels built for one instruction set (see kernels() below).
struct Kernels {
  void (*packed_sums)(SumKind kind, const float* coords, std::size_t blocks, const float* q,
                      std::size_t n, float* out);
  void (*graph_sums4)(SumKind kind, const float* q, const float* const* t, std::size_t n,
                      float* out);
};
const Kernels& kernels() noexcept;

template <SumKind K>
inline float step(float sum, float a, float q) {
  if constexpr (K == SumKind::Dot) {
    return sum + a * q;
  } else if constexpr (K == SumKind::Euclidean) {
    float d = a - q;
    return sum + d * d;
  } else {
    return sum + std::fabs(a - q);
  }
}

// The kernels read the query as `splat`: each coordinate repeated four
// times, so that a block loads a coordinate for four lanes at once.

// One sum in coordinate order: the single-target path.
template <SumKind K, class T>
float sum_one(const float* splat, const T* p, std::size_t n) {
  float s = 0;
  for (std::size_t i = 0; i < n; ++i) s = step<K>(s, f32(p[i]), splat[4 * i]);
  return s;
}

// Four sums side by side, lane j holding target j's sum. Each lane adds in
// coordinate order with IEEE single-precision operations, so every lane
// rounds exactly as sum_one does; the four chains simply overlap.
using F4 = float __attribute__((vector_size(16)));
using I4 = std::int32_t __attribute__((vector_size(16)));

template <SumKind K>
inline F4 step4(F4 sum, F4 a, F4 q) {
  if constexpr (K == SumKind::Dot) {
    return sum + a * q;
  } else if constexpr (K == SumKind::Euclidean) {
    F4 d = a - q;
    return sum + d * d;
  } else {
    I4 bits = reinterpret_cast<I4>(a - q) & 0x7fffffff;  // |a - q|
    return sum + reinterpret_cast<F4>(bits);
  }
}

// Coordinates i..i+3 of one target as 32-bit floats.
template <class T>
inline F4 load4(const T* p) {
  if constexpr (std::is_same_v<T, float>) {
    F4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
  } else {
    return F4{f32(p[0]), f32(p[1]), f32(p[2]), f32(p[3])};
  }
}

// Rows (one target's four coordinates each) to columns (one coordinate of
// four targets each). __builtin_shufflevector is understood by g++ (12 and
// later) and clang alike.
inline void transpose(F4& a, F4& b, F4& c, F4& d) {
  F4 t0 = __builtin_shufflevector(a, b, 0, 4, 1, 5);
  F4 t1 = __builtin_shufflevector(a, b, 2, 6, 3, 7);
  F4 t2 = __builtin_shufflevector(c, d, 0, 4, 1, 5);
  F4 t3 = __builtin_shufflevector(c, d, 2, 6, 3, 7);
  a = __builtin_shufflevector(t0, t2, 0, 1, 4, 5);
  b = __builtin_shufflevector(t0, t2, 2, 3, 6, 7);
  c = __builtin_shufflevector(t1, t3, 0, 1, 4, 5);
  d = __builtin_shufflevector(t1, t3, 2, 3, 6, 7);
}

// G groups of four targets (G = 1 or 2): 4G sums into out[0..4G).
template <SumKind K, class T, int G>
void sums_block(const float* splat, const void* const* targets, std::size_t n, float* out) {
  const T* p[4 * G];
  for (int j = 0; j < 4 * G; ++j) p[j] = static_cast<const T*>(targets[j]);
  F4 acc[G];
  for (int g = 0; g < G; ++g) acc[g] = F4{0, 0, 0, 0};
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    F4 q0, q1, q2, q3;
    std::memcpy(&q0, splat + 4 * i, sizeof q0);
    std::memcpy(&q1, splat + 4 * i + 4, sizeof q1);
    std::memcpy(&q2, splat + 4 * i + 8, sizeof q2);
    std::memcpy(&q3, splat + 4 * i + 12, sizeof q3);
    for (int g = 0; g < G; ++g) {
      F4 c0 = load4(p[4 * g] + i);
      F4 c1 = load4(p[4 * g + 1] + i);
      F4 c2 = load4(p[4 * g + 2] + i);
      F4 c3 = load4(p[4 * g + 3] + i);
      transpose(c0, c1, c2, c3);
      acc[g] = step4<K>(acc[g], c0, q0);
      acc[g] = step4<K>(acc[g], c1, q1);
      acc[g] = step4<K>(acc[g], c2, q2);
      acc[g] = step4<K>(acc[g], c3, q3);
    }
  }
  for (; i < n; ++i) {
    F4 qi;
    std::memcpy(&qi, splat + 4 * i, sizeof qi);
    for (int g = 0; g < G; ++g) {
      F4 c{f32(p[4 * g][i]), f32(p[4 * g + 1][i]), f32(p[4 * g + 2][i]), f32(p[4 * g + 3][i])};
      acc[g] = step4<K>(acc[g], c, qi);
    }
  }
  for (int g = 0; g < G; ++g) {
    for (int j = 0; j < 4; ++j) out[4 * g + j] = acc[g][j];
  }
}

// N = 1: one sum; N = 4 or 8: blocks of four.
template <SumKind K, class T, int N>
void sums(const float* splat, const void* const* targets, std::size_t n, float* out) {
  if constexpr (N == 1) {
    out[0] = sum_one<K>(splat, static_cast<const T*>(targets[0]), n);
  } else {
    sums_block<K, T, N / 4>(splat, targets, n, out);
  }
}

template <SumKind K, int N>
void sums_typed(VectorCoordinateType type, const float* q, const void* const* targets,
                std::size_t n, float* out) {
  switch (type) {
    case VectorCoordinateType::Float64:
      return sums<K, double, N>(q, targets, n, out);
    case VectorCoordinateType::Float32:
      return sums<K, float, N>(q, targets, n, out);
    case VectorCoordinateType::Integer64:
      return sums<K, std::int64_t, N>(q, targets, n, out);
    case VectorCoordinateType::Integer32:
      return sums<K, std::int32_t, N>(q, targets, n, out);
    case VectorCoordinateType::Integer16:
      return sums<K, std::int16_t, N>(q, targets, n, out);
    case VectorCoordinateType::Integer8:
      return sums<K, std::int8_t, N>(q, targets, n, out);
  }
}

template <int N>
void sums_any(SumKind kind, VectorCoordinateType type, const float* q, const void* const* targets,
              std::size_t n, float* out) {
  switch (kind) {
    case SumKind::Dot:
      return sums_typed<SumKind::Dot, N>(type, q, targets, n, out);
    case SumKind::Euclidean:
      return sums_typed<SumKind::Euclidean, N>(type, q, targets, n, out);
    case SumKind::Manhattan:
      return sums_typed<SumKind::Manhattan, N>(type, q, targets, n, out);
  }
}

template <class T>
float sum_of_squares(const T* p, std::size_t n) {
  float s = 0;
  for (std::size_t i = 0; i < n; ++i) {
    float x = f32(p[i]);
    s += x * x;
  }
  return s;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

// ---------------------------------------------------------------- similarity

std::optional<VectorSimilarity> VectorSimilarity::parse(std::string_view name) noexcept {
  if (ascii_iequals(name, "cosine")) return Cosine;
  if (ascii_iequals(name, "euclidean")) return Euclidean;
  if (ascii_iequals(name, "dot") || ascii_iequals(name, "dot_product")) return Dot;
  if (ascii_iequals(name, "manhattan")) return Manhattan;
  return std::nullopt;
}

std::string_view VectorSimilarity::name() const noexcept {
  switch (kind_) {
    case Cosine:
      return "Cosine";
    case Euclidean:
      return "Euclidean";
    case Dot:
      return "Dot";
    case Manhattan:
      return "Manhattan";
  }
  return "Cosine";
}

std::optional<VectorSimilarity> VectorSimilarity::from_name(std::string_view name) noexcept {
  for (Kind k : {Cosine, Euclidean, Dot, Manhattan}) {
    if (VectorSimilarity(k).name() == name) return k;
  }
  return std::nullopt;
}

std::optional<double> VectorSimilarity::score(const ZelkVector& a,
                                              const ZelkVector& b) const noexcept {
  switch (kind_) {
    case Cosine:
      return cosine_similarity_bounded(a, b);
    case Euclidean: {
      auto d = euclidean_distance_squared(a, b);
      if (!d) return std::nullopt;
      return 1.0 / (1.0 + *d);
    }
    case Dot:
      return dot_product(a, b);
    case Manhattan: {
      auto d = manhattan_distance(a, b);
      if (!d) return std::nullopt;
      return 1.0 / (1.0 + *d);
    }
  }
  return std::nullopt;
}

// ---------------------------------------------------------------- quantization

std::optional<ZelkVector> quantize_to_int8(const ZelkVector& v) {
  std::vector<RawCoordinate> raw;
  std::visit(
      [&](const auto& values) {
        raw.reserve(values.size());
        for (auto c : values) {
          float y = f32(c) * 127.0f;
          std::int64_t q = 0;
          if (!std::isnan(y)) {
            float r = std::round(y);
            q = r <= -128.0f ? -128 : r >= 127.0f ? 127 : static_cast<std::int64_t>(r);
          }
          raw.push_back(RawCoordinate::of_int(q));
        }
      },
      v.values.storage());
  auto out = ZelkVector::try_new(raw, v.dimension, VectorCoordinateType::Integer8);
  if (!out) return std::nullopt;
  return std::move(*out);
}

// ---------------------------------------------------------------- kernel

ScoreTarget ScoreTarget::of(const ZelkVector& v) noexcept {
  ScoreTarget t;
  t.dimension = v.dimension;
  t.type = v.values.coordinate_type();
  std::visit(
      [&](const auto& values) {
        t.data = values.data();
        t.len = values.size();
        t.norm_sq = sum_of_squares(values.data(), values.size());
        t.root = std::sqrt(t.norm_sq);
      },
      v.values.storage());
  return t;
}

void ScoreQuery::reset(VectorSimilarity similarity, const ZelkVector& query) {
  similarity_ = similarity;
  dimension_ = query.dimension;
  coords_.clear();
  std::visit(
      [&](const auto& values) {
        coords_.reserve(values.size());
        for (auto c : values) coords_.push_back(f32(c));
      },
      query.values.storage());
  usable_ = coords_.size() == dimension_;
  norm_sq_ = sum_of_squares(coords_.data(), coords_.size());
  splat_.resize(4 * coords_.size());
  for (std::size_t i = 0; i < coords_.size(); ++i) {
    for (std::size_t j = 0; j < 4; ++j) splat_[4 * i + j] = coords_[i];
  }
}

namespace {

// The score of a pair from its sum under similarity S. `query_norm_sq` is
// the query's sum of squares and `query_root` its square root, taken once
// per query: the same float every pair would compute; likewise
// `target_root` for the target (read only for cosine).
template <VectorSimilarity::Kind S>
inline std::optional<double> finish_with_root(float sum, float target_norm_sq, float target_root,
                                              float query_norm_sq, float query_root) noexcept {
  if constexpr (S == VectorSimilarity::Cosine) {
    if (target_norm_sq == 0 || query_norm_sq == 0) return std::nullopt;
    float denominator = target_root * query_root;
    if (denominator == 0) return std::nullopt;
    double bounded = (static_cast<double>(sum / denominator) + 1.0) * 0.5;
    if (bounded < 0.0) return 0.0;
    if (bounded > 1.0) return 1.0;
    return bounded;
  } else if constexpr (S == VectorSimilarity::Dot) {
    return static_cast<double>(sum);
  } else {
    return 1.0 / (1.0 + static_cast<double>(sum));
  }
}

// finish_with_root, the target's root taken here.
template <VectorSimilarity::Kind S>
inline std::optional<double> finish_as(float sum, float target_norm_sq, float query_norm_sq,
                                       float query_root) noexcept {
  const float target_root = S == VectorSimilarity::Cosine ? std::sqrt(target_norm_sq) : 0.0f;
  return finish_with_root<S>(sum, target_norm_sq, target_root, query_norm_sq, query_root);
}

// out[v] = the score of sums[v] against a target of sum of squares
// norm_sq[v], for v < count: one similarity for the whole run.
template <VectorSimilarity::Kind S>
void finish_run(const float* sums, const float* norm_sq, std::size_t count, float query_norm_sq,
                std::optional<double>* out) noexcept {
  const float root = std::sqrt(query_norm_sq);
  for (std::size_t v = 0; v < count; ++v) out[v] = finish_as<S>(sums[v], norm_sq[v], query_norm_sq, root);
}

}  // namespace

std::optional<double> ScoreQuery::finish(float sum, float target_norm_sq) const noexcept {
  const float root = std::sqrt(norm_sq_);
  switch (similarity_) {
    case VectorSimilarity::Cosine:
      return finish_as<VectorSimilarity::Cosine>(sum, target_norm_sq, norm_sq_, root);
    case VectorSimilarity::Euclidean:
      return finish_as<VectorSimilarity::Euclidean>(sum, target_norm_sq, norm_sq_, root);
    case VectorSimilarity::Manhattan:
      return finish_as<VectorSimilarity::Manhattan>(sum, target_norm_sq, norm_sq_, root);
    case VectorSimilarity::Dot:
      return finish_as<VectorSimilarity::Dot>(sum, target_norm_sq, norm_sq_, root);
  }
  return std::nullopt;
}

std::optional<double> ScoreQuery::score(const ScoreTarget& target) const noexcept {
  if (!usable_ || target.dimension != dimension_ || target.len != dimension_) return std::nullopt;
  float sum = 0;
  const void* p = target.data;
  sums_any<1>(sum_kind(similarity_), target.type, splat_.data(), &p, dimension_, &sum);
  return finish(sum, target.norm_sq);
}

void ScoreQuery::score_many(std::span<const ScoreTarget* const> targets,
                            std::span<std::optional<double>> out) const noexcept {
  const SumKind kind = sum_kind(similarity_);
  auto comparable = [&](const ScoreTarget& t) {
    return usable_ && t.dimension == dimension_ && t.len == dimension_;
  };
  std::size_t i = 0;
  while (i < targets.size()) {
    const ScoreTarget& first = *targets[i];
    if (!comparable(first)) {
      out[i] = std::nullopt;
      ++i;
      continue;
    }
    // A block of up to 8 consecutive comparable targets of one coordinate
    // type; a short block is padded with its first target.
    const void* ptrs[8];
    std::size_t count = 0;
    while (count < 8 && i + count < targets.size()) {
      const ScoreTarget& t = *targets[i + count];
      if (!comparable(t) || t.type != first.type) break;
      ptrs[count++] = t.data;
    }
    float result[8];
    if (count == 1) {
      sums_any<1>(kind, first.type, splat_.data(), ptrs, dimension_, result);
    } else if (count <= 4) {
      for (std::size_t j = count; j < 4; ++j) ptrs[j] = ptrs[0];
      sums_any<4>(kind, first.type, splat_.data(), ptrs, dimension_, result);
    } else {
      for (std::size_t j = count; j < 8; ++j) ptrs[j] = ptrs[0];
      sums_any<8>(kind, first.type, splat_.data(), ptrs, dimension_, result);
    }
    float norm_sq[8];
    for (std::size_t j = 0; j < count; ++j) norm_sq[j] = targets[i + j]->norm_sq;
    finish(result, norm_sq, count, out.data() + i);
    i += count;
  }
}

// ---------------------------------------------------------------- packed

namespace {

template <class T>
void pack_lane(float* block, std::size_t lane, const void* data, std::size_t n) {
  const T* p = static_cast<const T*>(data);
  for (std::size_t i = 0; i < n; ++i) block[i * PackedVectors::kLanes + lane] = f32(p[i]);
}

}  // namespace

void PackedVectors::add(const ScoreTarget& t) {
  const std::size_t v = norm_sq_.size();
  const std::size_t lane = v % kLanes;
  if (lane == 0) coords_.resize(coords_.size() + dimension_ * kLanes, 0.0f);
  float* block = coords_.data() + (v / kLanes) * dimension_ * kLanes;
  switch (t.type) {
    case VectorCoordinateType::Float64:
      pack_lane<double>(block, lane, t.data, dimension_);
      break;
    case VectorCoordinateType::Float32:
      pack_lane<float>(block, lane, t.data, dimension_);
      break;
    case VectorCoordinateType::Integer64:
      pack_lane<std::int64_t>(block, lane, t.data, dimension_);
      break;
    case VectorCoordinateType::Integer32:
      pack_lane<std::int32_t>(block, lane, t.data, dimension_);
      break;
    case VectorCoordinateType::Integer16:
      pack_lane<std::int16_t>(block, lane, t.data, dimension_);
      break;
    case VectorCoordinateType::Integer8:
      pack_lane<std::int8_t>(block, lane, t.data, dimension_);
      break;
  }
  norm_sq_.push_back(t.norm_sq);
}

namespace {

// The sums of one block of packed vectors: lane j adds its products (or
// differences) one coordinate after the other, exactly as sum_one does, so
// each lane rounds as the similarity functions round; the lanes run side by
// side in vector registers. Built for the baseline and, where the processor
// has it, for AVX2 (eight lanes in one register; no fused multiply-add, so
// the roundings stay those of separate operations).
template <SumKind K>
inline void block_sums(const float* block, const float* q, std::size_t n, float* out) {
  constexpr std::size_t L = PackedVectors::kLanes;
  float acc[L] = {};
  for (std::size_t i = 0; i < n; ++i) {
    const float qi = q[i];
    const float* c = block + i * L;
    for (std::size_t j = 0; j < L; ++j) acc[j] = step<K>(acc[j], c[j], qi);
  }
  for (std::size_t j = 0; j < L; ++j) out[j] = acc[j];
}

[[gnu::always_inline]] inline void packed_sums(SumKind kind, const float* coords,
                                               std::size_t blocks, const float* q,
                                               std::size_t n, float* out) {
  constexpr std::size_t L = PackedVectors::kLanes;
  for (std::size_t b = 0; b < blocks; ++b) {
    const float* block = coords + b * n * L;
    switch (kind) {
      case SumKind::Dot:
        block_sums<SumKind::Dot>(block, q, n, out + b * L);
        break;
      case SumKind::Euclidean:
        block_sums<SumKind::Euclidean>(block, q, n, out + b * L);
        break;
      case SumKind::Manhattan:
        block_sums<SumKind::Manhattan>(block, q, n, out + b * L);
        break;
    }
  }
}

}  // namespace

void ScoreQuery::score_packed(const PackedVectors& vectors,
                              std::span<std::optional<double>> out) const {
  const std::size_t count = vectors.size();
  if (!usable_ || vectors.dimension() != dimension_) {
    for (std::size_t v = 0; v < count; ++v) out[v] = std::nullopt;
    return;
  }
  constexpr std::size_t L = PackedVectors::kLanes;
  // A stretch of blocks at a time, so that the sums stay in the cache.
  constexpr std::size_t kStretch = 64;
  const SumKind kind = sum_kind(similarity_);
  const auto sum_blocks = kernels().packed_sums;
  float sums[kStretch * L];
  const std::size_t blocks = (count + L - 1) / L;
  for (std::size_t b = 0; b < blocks; b += kStretch) {
    const std::size_t n = std::min(kStretch, blocks - b);
    sum_blocks(kind, vectors.coords_.data() + b * dimension_ * L, n, coords_.data(), dimension_,
               sums);
    const std::size_t first = b * L;
    const std::size_t last = std::min(count, first + n * L);
    finish(sums, vectors.norm_sq_.data() + first, last - first, out.data() + first);
  }
}

// ---------------------------------------------------------------- graph scores

namespace {

constexpr std::size_t kGraphLanes = 8;

// The fixed tree that adds the lanes of one sum.
inline float add_lanes(const float* l) {
  return ((l[0] + l[1]) + (l[2] + l[3])) + ((l[4] + l[5]) + (l[6] + l[7]));
}

// The lane sums of four targets (32-bit floats, n coordinates each) against
// the query q: out[t] for target t. The body is written once over eight-
// wide vectors; the AVX2 build runs each lane group in one register, the
// baseline build in two, with the same operations in the same order, so
// both give the same bits. No fused multiply-add: the build does not
// contract, and AVX2 alone does not offer it.
[[gnu::always_inline]] inline void graph_sums4(SumKind kind, const float* q,
                                               const float* const* t, std::size_t n,
                                               float* out) {
  using F8 = float __attribute__((vector_size(32)));
  using I8 = std::int32_t __attribute__((vector_size(32)));
  F8 acc0 = {}, acc1 = {}, acc2 = {}, acc3 = {};
  const std::size_t whole = n - n % kGraphLanes;
  for (std::size_t i = 0; i < whole; i += kGraphLanes) {
    F8 qv, a0, a1, a2, a3;
    std::memcpy(&qv, q + i, sizeof qv);
    std::memcpy(&a0, t[0] + i, sizeof a0);
    std::memcpy(&a1, t[1] + i, sizeof a1);
    std::memcpy(&a2, t[2] + i, sizeof a2);
    std::memcpy(&a3, t[3] + i, sizeof a3);
    if (kind == SumKind::Dot) {
      acc0 += a0 * qv;
      acc1 += a1 * qv;
      acc2 += a2 * qv;
      acc3 += a3 * qv;
    } else if (kind == SumKind::Euclidean) {
      a0 -= qv;
      a1 -= qv;
      a2 -= qv;
      a3 -= qv;
      acc0 += a0 * a0;
      acc1 += a1 * a1;
      acc2 += a2 * a2;
      acc3 += a3 * a3;
    } else {
      acc0 += reinterpret_cast<F8>(reinterpret_cast<I8>(a0 - qv) & 0x7fffffff);
      acc1 += reinterpret_cast<F8>(reinterpret_cast<I8>(a1 - qv) & 0x7fffffff);
      acc2 += reinterpret_cast<F8>(reinterpret_cast<I8>(a2 - qv) & 0x7fffffff);
      acc3 += reinterpret_cast<F8>(reinterpret_cast<I8>(a3 - qv) & 0x7fffffff);
    }
  }
  float lanes[4][kGraphLanes];
  std::memcpy(lanes[0], &acc0, sizeof acc0);
  std::memcpy(lanes[1], &acc1, sizeof acc1);
  std::memcpy(lanes[2], &acc2, sizeof acc2);
  std::memcpy(lanes[3], &acc3, sizeof acc3);
  for (std::size_t j = 0; j < 4; ++j) {
    for (std::size_t i = whole; i < n; ++i) {
      float& lane = lanes[j][i - whole];
      switch (kind) {
        case SumKind::Dot:
          lane = step<SumKind::Dot>(lane, t[j][i], q[i]);
          break;
        case SumKind::Euclidean:
          lane = step<SumKind::Euclidean>(lane, t[j][i], q[i]);
          break;
        case SumKind::Manhattan:
          lane = step<SumKind::Manhattan>(lane, t[j][i], q[i]);
          break;
      }
    }
    out[j] = add_lanes(lanes[j]);
  }
}

// The kernels above, built once for the baseline and once for AVX2 (the
// set the compiler's own multi-versioning would pick; no FMA, so nothing
// contracts). Each set runs the same operations in the same order, so both
// give the same bits.
void packed_sums_baseline(SumKind kind, const float* coords, std::size_t blocks, const float* q,
                          std::size_t n, float* out) {
  packed_sums(kind, coords, blocks, q, n, out);
}
void graph_sums4_baseline(SumKind kind, const float* q, const float* const* t, std::size_t n,
                          float* out) {
  graph_sums4(kind, q, t, n, out);
}
constexpr Kernels kBaselineKernels{packed_sums_baseline, graph_sums4_baseline};

#if defined(__x86_64__) || defined(__i386__)
#define ZELK_SCORE_AVX2 1
__attribute__((target("avx2"))) void packed_sums_avx2(SumKind kind, const float* coords,
                                                      std::size_t blocks, const float* q,
                                                      std::size_t n, float* out) {
  packed_sums(kind, coords, blocks, q, n, out);
}
__attribute__((target("avx2"))) void graph_sums4_avx2(SumKind kind, const float* q,
                                                      const float* const* t, std::size_t n,
                                                      float* out) {
  graph_sums4(kind, q, t, n, out);
}
constexpr Kernels kAvx2Kernels{packed_sums_avx2, graph_sums4_avx2};
#endif

const Kernels* kernels_of(ScoreKernelSet set) noexcept {
  switch (set) {
    case ScoreKernelSet::Baseline:
      return &kBaselineKernels;
    case ScoreKernelSet::Avx2:
#ifdef ZELK_SCORE_AVX2
      __builtin_cpu_init();
      if (__builtin_cpu_supports("avx2")) return &kAvx2Kernels;
#endif
      break;
  }
  return nullptr;
}

// The set in use: chosen at first use, through a plain pointer rather than
// the compiler's multi-versioning, whose resolvers run while the program is
// being loaded, before a sanitizer's runtime is ready. Concurrent first uses
// choose the same set.
std::atomic<const Kernels*> chosen_kernels{nullptr};

const Kernels* processor_kernels() noexcept {
  const Kernels* k = kernels_of(ScoreKernelSet::Avx2);
  return k ? k : &kBaselineKernels;
}

const Kernels& kernels() noexcept {
  const Kernels* k = chosen_kernels.load(std::memory_order_relaxed);
  if (!k) {
    k = processor_kernels();
    chosen_kernels.store(k, std::memory_order_relaxed);
  }
  return *k;
}

// A target's coordinates as 32-bit floats: in place when they are, else
// converted into `buffer`.
const float* graph_coordinates(const ScoreTarget& t, std::vector<float>& buffer) {
  if (t.type == VectorCoordinateType::Float32) return static_cast<const float*>(t.data);
  buffer.resize(t.len);
  auto convert = [&](const auto* p) {
    for (std::size_t i = 0; i < t.len; ++i) buffer[i] = f32(p[i]);
  };
  switch (t.type) {
    case VectorCoordinateType::Float64:
      convert(static_cast<const double*>(t.data));
      break;
    case VectorCoordinateType::Float32:
      break;
    case VectorCoordinateType::Integer64:
      convert(static_cast<const std::int64_t*>(t.data));
      break;
    case VectorCoordinateType::Integer32:
      convert(static_cast<const std::int32_t*>(t.data));
      break;
    case VectorCoordinateType::Integer16:
      convert(static_cast<const std::int16_t*>(t.data));
      break;
    case VectorCoordinateType::Integer8:
      convert(static_cast<const std::int8_t*>(t.data));
      break;
  }
  return buffer.data();
}

}  // namespace

std::uint64_t graph_point_hash(const ScoreTarget& t, std::uint64_t seed) {
  std::vector<float> buffer;
  const float* xs = graph_coordinates(t, buffer);
  std::uint64_t h = seeded_hash_u64(t.dimension ^ (std::uint64_t{t.len} << 32), seed);
  for (std::size_t i = 0; i < t.len; ++i) {
    // -0.0 is the point 0.0.
    const std::uint32_t bits = xs[i] == 0.0f ? 0u : std::bit_cast<std::uint32_t>(xs[i]);
    h = seeded_hash_u64(h ^ bits, seed);
  }
  return h;
}

bool same_graph_point(const ScoreTarget& a, const ScoreTarget& b) {
  if (a.dimension != b.dimension || a.len != b.len) return false;
  std::vector<float> buffer_a;
  std::vector<float> buffer_b;
  const float* xa = graph_coordinates(a, buffer_a);
  const float* xb = graph_coordinates(b, buffer_b);
  for (std::size_t i = 0; i < a.len; ++i) {
    if (!(xa[i] == xb[i])) return false;
  }
  return true;
}

void GraphScoreQuery::reset(VectorSimilarity similarity, const ScoreTarget& query) {
  similarity_ = similarity;
  dimension_ = query.dimension;
  usable_ = query.len == query.dimension;
  // ScoreTarget::of sums the squares of the coordinates taken as 32-bit
  // floats, in order: exactly ScoreQuery's query norm.
  norm_sq_ = query.norm_sq;
  root_ = std::sqrt(norm_sq_);
  coords_ = graph_coordinates(query, owned_);
}

std::optional<double> GraphScoreQuery::score(const ScoreTarget& target) const {
  std::optional<double> out;
  const ScoreTarget* one = &target;
  score_many(std::span<const ScoreTarget* const>(&one, 1),
             std::span<std::optional<double>>(&out, 1));
  return out;
}

void GraphScoreQuery::score_many(std::span<const ScoreTarget* const> targets,
                                 std::span<std::optional<double>> out) const {
  switch (similarity_) {
    case VectorSimilarity::Cosine:
      return score_all<VectorSimilarity::Cosine>(targets, out);
    case VectorSimilarity::Euclidean:
      return score_all<VectorSimilarity::Euclidean>(targets, out);
    case VectorSimilarity::Manhattan:
      return score_all<VectorSimilarity::Manhattan>(targets, out);
    case VectorSimilarity::Dot:
      return score_all<VectorSimilarity::Dot>(targets, out);
  }
}

template <VectorSimilarity::Kind S>
void GraphScoreQuery::score_all(std::span<const ScoreTarget* const> targets,
                                std::span<std::optional<double>> out) const {
  const SumKind kind = sum_kind(S);
  const auto sum_four = kernels().graph_sums4;
  // Converted coordinates of targets that are not 32-bit floats, one
  // buffer per place in a group.
  struct Converted {
    std::vector<float> at[4];
  };
  thread_local std::unique_ptr<Converted> scratch;
  if (!scratch) scratch = std::make_unique<Converted>();
  std::vector<float>* converted = scratch->at;
  std::size_t i = 0;
  while (i < targets.size()) {
    // Up to four comparable targets; a short group repeats its first.
    const float* coords[4];
    std::size_t at[4];
    std::size_t count = 0;
    for (; i < targets.size() && count < 4; ++i) {
      const ScoreTarget& t = *targets[i];
      if (!comparable(t)) {
        out[i] = std::nullopt;
        continue;
      }
      coords[count] = graph_coordinates(t, converted[count]);
      at[count++] = i;
    }
    if (count == 0) break;
    for (std::size_t j = count; j < 4; ++j) coords[j] = coords[0];
    float sums[4];
    sum_four(kind, coords_, coords, dimension_, sums);
    for (std::size_t j = 0; j < count; ++j) {
      const ScoreTarget& t = *targets[at[j]];
      out[at[j]] = finish_with_root<S>(sums[j], t.norm_sq, t.root, norm_sq_, root_);
    }
  }
}

std::vector<ScoreKernelSet> runnable_score_kernel_sets() {
  std::vector<ScoreKernelSet> sets;
  for (ScoreKernelSet set : {ScoreKernelSet::Baseline, ScoreKernelSet::Avx2}) {
    if (kernels_of(set)) sets.push_back(set);
  }
  return sets;
}

ScoreKernelSet score_kernel_set() noexcept {
  return &kernels() == &kBaselineKernels ? ScoreKernelSet::Baseline : ScoreKernelSet::Avx2;
}

bool use_score_kernel_set(ScoreKernelSet set) noexcept {
  const Kernels* k = kernels_of(set);
  if (!k) return false;
  chosen_kernels.store(k, std::memory_order_relaxed);
  return true;
}

void ScoreQuery::finish(const float* sums, const float* norm_sq, std::size_t count,
                        std::optional<double>* out) const noexcept {
  switch (similarity_) {
    case VectorSimilarity::Cosine:
      return finish_run<VectorSimilarity::Cosine>(sums, norm_sq, count, norm_sq_, out);
    case VectorSimilarity::Euclidean:
      return finish_run<VectorSimilarity::Euclidean>(sums, norm_sq, count, norm_sq_, out);
    case VectorSimilarity::Manhattan:
      return finish_run<VectorSimilarity::Manhattan>(sums, norm_sq, count, norm_sq_, out);
    case VectorSimilarity::Dot:
      return finish_run<VectorSimilarity::Dot>(sums, norm_sq, count, norm_sq_, out);
  }
}

}  // namespace zelk::store
