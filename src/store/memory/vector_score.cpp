/*
 * Scores stored vectors against a query in 32-bit float arithmetic and quantizes vectors to 8-bit
 * integers. A ScoreQuery is reset to a query first, which converts and keeps its coordinates,
 * while ScoreTarget::of describes a stored vector without copying it. Scoring then selects a
 * summing kernel by measure, coordinate type and number of targets, and finish turns each raw sum
 * into a score. VectorSimilarity::score takes the other path, through the vector type's own
 * pairwise functions.
 */
#include "store/memory/vector_score.hpp"

#include <cmath>
#include <variant>

// The kernels below must round exactly as the similarity functions of
// store/types/vector.cpp do: coordinates converted to 32-bit floats, each
// pair's sum accumulated in coordinate order, no fused multiply-add (the build
// compiles in ISO mode, where GCC does not contract). Products and
// differences are taken as (target, query); IEEE multiplication is
// commutative and (a - b)² = (b - a)², |a - b| = |b - a| exactly, so the
// results do not depend on which vector is called the query.

namespace zelk::store {
namespace {

// One overload per coordinate type lets the templates below read every storage alike. Integers
// beyond 2^24 may round: 16777217 becomes 16777216.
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
    // Cosine accumulates a plain dot product; the norms enter only in finish.
    case VectorSimilarity::Cosine:
    case VectorSimilarity::Dot:
      break;
  }
  return SumKind::Dot;
}

// K is a template argument, so the choice of measure costs nothing inside the coordinate loop.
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

// N independent sums, one per target, each in coordinate order. The N
// chains do not depend on each other, so the processor runs them side by
// side instead of waiting on one add after another.
template <SumKind K, class T, int N>
void sums(const float* q, const void* const* targets, std::size_t n, float* out) {
  const T* p[N];
  for (int j = 0; j < N; ++j) p[j] = static_cast<const T*>(targets[j]);
  // Summed in a local array because `out` and `q` are both float pointers, which the compiler
  // would have to assume may overlap.
  float s[N];
  for (int j = 0; j < N; ++j) s[j] = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const float qi = q[i];
    for (int j = 0; j < N; ++j) s[j] = step<K>(s[j], f32(p[j][i]), qi);
  }
  for (int j = 0; j < N; ++j) out[j] = s[j];
}

// Turns the runtime coordinate type into a template argument once per call. All N targets must
// hold this type, since sums casts their pointers unchecked.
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

// Entry to the kernels: picks the measure here and the type in sums_typed. `targets` and `out`
// need N entries, and every target at least n coordinates.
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

// Serves targets and queries alike, so both norms are rounded the same way. An empty vector gives
// 0, which finish treats as having no cosine.
template <class T>
float sum_of_squares(const T* p, std::size_t n) {
  float s = 0;
  for (std::size_t i = 0; i < n; ++i) {
    float x = f32(p[i]);
    s += x * x;
  }
  return s;
}

// Folds only A to Z, whatever the locale; "DOT" matches "dot", while "dot " already fails on
// length.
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
  // Compares against name() itself, so the two directions cannot drift apart. Case counts here:
  // "cosine" is refused although parse accepts it.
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
      // Turns a distance into a similarity: equal vectors give 1 / (1 + 0) = 1, a squared distance
      // of 3 gives 0.25.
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
          // For example 0.5 gives 63.5 and rounds to 64, -0.5 gives -64, and 2.0 gives 254, which
          // is clamped to 127.
          float y = f32(c) * 127.0f;
          std::int64_t q = 0;
          if (!std::isnan(y)) {
            float r = std::round(y);
            // The bounds are tested before the cast because converting an infinity or a float too
            // large for the integer type is undefined.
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
        // Computed for every target, since the measure is not known here; only the cosine branch
        // of finish reads it.
        t.norm_sq = sum_of_squares(values.data(), values.size());
      },
      v.values.storage());
  return t;
}

void ScoreQuery::reset(VectorSimilarity similarity, const ZelkVector& query) {
  similarity_ = similarity;
  dimension_ = query.dimension;
  // Clearing keeps the capacity, so a query no longer than an earlier one needs no new allocation.
  coords_.clear();
  std::visit(
      [&](const auto& values) {
        coords_.reserve(values.size());
        for (auto c : values) coords_.push_back(f32(c));
      },
      query.values.storage());
  // A mismatch is not reported here; it makes every later score absent.
  usable_ = coords_.size() == dimension_;
  norm_sq_ = sum_of_squares(coords_.data(), coords_.size());
}

// Expects a sum of the kind sum_kind gives for similarity_, taken over a target that passed the
// dimension checks.
std::optional<double> ScoreQuery::finish(float sum, const ScoreTarget& target) const noexcept {
  switch (similarity_) {
    case VectorSimilarity::Cosine: {
      if (target.norm_sq == 0 || norm_sq_ == 0) return std::nullopt;
      // Multiplying the roots keeps large norms in float range: two sums of squares of 1e30 would
      // overflow if multiplied first, but their roots give 1e30.
      float denominator = std::sqrt(target.norm_sq) * std::sqrt(norm_sq_);
      if (denominator == 0) return std::nullopt;
      // Maps -1..1 onto 0..1. For (3, 4) and (4, 3) the sum is 24 and the denominator 25, so 0.96
      // becomes 0.98. Rounding can carry the quotient slightly past 1, hence the clamps.
      double bounded = (static_cast<double>(sum / denominator) + 1.0) * 0.5;
      if (bounded < 0.0) return 0.0;
      if (bounded > 1.0) return 1.0;
      return bounded;
    }
    case VectorSimilarity::Euclidean:
    case VectorSimilarity::Manhattan:
      // Widened before the addition so that a small sum still counts: in 32-bit floats 1 + 1e-9 is
      // just 1.
      return 1.0 / (1.0 + static_cast<double>(sum));
    case VectorSimilarity::Dot:
      return static_cast<double>(sum);
  }
  return std::nullopt;
}

std::optional<double> ScoreQuery::score(const ScoreTarget& target) const noexcept {
  // Both lengths must match because the kernel reads dimension_ coordinates from each side without
  // a bounds check.
  if (!usable_ || target.dimension != dimension_ || target.len != dimension_) return std::nullopt;
  float sum = 0;
  const void* p = target.data;
  sums_any<1>(sum_kind(similarity_), target.type, coords_.data(), &p, dimension_, &sum);
  return finish(sum, target);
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
      // An incomparable target still fills its own slot, so results stay aligned with `targets`.
      out[i] = std::nullopt;
      ++i;
      continue;
    }
    // A block of up to 8 consecutive comparable targets of one coordinate
    // type; a short block is padded with its first target.
    const void* ptrs[8];
    std::size_t count = 0;
    // The first target passes both tests, so count is at least 1 and the outer loop advances. A
    // target that ends the block starts the next round: 11 alike run as a block of 8, then 3
    // padded to 4.
    while (count < 8 && i + count < targets.size()) {
      const ScoreTarget& t = *targets[i + count];
      if (!comparable(t) || t.type != first.type) break;
      ptrs[count++] = t.data;
    }
    float result[8];
    if (count == 1) {
      sums_any<1>(kind, first.type, coords_.data(), ptrs, dimension_, result);
    } else if (count <= 4) {
      // The kernel dereferences all N pointers, so unused lanes need a readable vector of the same
      // type and length.
      for (std::size_t j = count; j < 4; ++j) ptrs[j] = ptrs[0];
      sums_any<4>(kind, first.type, coords_.data(), ptrs, dimension_, result);
    } else {
      for (std::size_t j = count; j < 8; ++j) ptrs[j] = ptrs[0];
      sums_any<8>(kind, first.type, coords_.data(), ptrs, dimension_, result);
    }
    // Only the first `count` sums are finished; those of the padding lanes are dropped.
    for (std::size_t j = 0; j < count; ++j) out[i + j] = finish(result[j], *targets[i + j]);
    i += count;
  }
}

}  // namespace zelk::store
