// The similarity measures of the vector indexes, their parsing, the 8-bit
// quantization of vectors, and a scoring kernel that scores one query against
// many stored vectors with exactly the results of VectorSimilarity::score.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "store/types/vector.hpp"

namespace zelk::store {

class VectorSimilarity {
 public:
  enum Kind : std::uint8_t { Cosine, Euclidean, Dot, Manhattan };

  constexpr VectorSimilarity(Kind kind) noexcept : kind_(kind) {}
  constexpr operator Kind() const noexcept { return kind_; }
  constexpr Kind kind() const noexcept { return kind_; }

  // "cosine", "euclidean", "dot" or "dot_product", "manhattan", in any ASCII
  // letter case; the whole text must match (no surrounding blanks).
  static std::optional<VectorSimilarity> parse(std::string_view name) noexcept;

  // The serialised name: "Cosine", "Euclidean", "Dot", "Manhattan".
  std::string_view name() const noexcept;
  // The inverse of name(), exact bytes.
  static std::optional<VectorSimilarity> from_name(std::string_view name) noexcept;

  // Higher is more similar. Cosine: (c + 1) / 2 clamped to [0, 1];
  // Euclidean: 1 / (1 + squared distance); Dot: the dot product; Manhattan:
  // 1 / (1 + L1 distance). Absent when the dimensions differ, a vector does
  // not hold `dimension` coordinates, or (cosine) either norm is zero.
  std::optional<double> score(const ZelkVector& a, const ZelkVector& b) const noexcept;

 private:
  Kind kind_;
};

// Each coordinate taken as a 32-bit float, times 127 in 32-bit arithmetic,
// rounded half away from zero, clamped to [-128, 127] (NaN gives 0), as an
// Integer8 vector of the same dimension. Absent when that vector cannot be
// built (a dimension outside 1..4096).
std::optional<ZelkVector> quantize_to_int8(const ZelkVector& v);

// The instruction sets the scoring kernels of ScoreQuery::score_packed and
// GraphScoreQuery are built for. Each set runs the same operations in the
// same order, so all give the same bits; the widest set the processor runs
// is chosen at first use.
enum class ScoreKernelSet : std::uint8_t { Baseline, Avx2 };
// The sets this processor runs, the baseline first.
std::vector<ScoreKernelSet> runnable_score_kernel_sets();
// The set in use.
ScoreKernelSet score_kernel_set() noexcept;
// Makes every later score use `set`, so that tests can compare the sets;
// false (and nothing changes) when the processor does not run it.
bool use_score_kernel_set(ScoreKernelSet set) noexcept;

// A stored vector prepared for scoring: its raw coordinates and, for cosine,
// its sum of squares (summed as the similarity functions sum it). It points
// into the vector's storage: the vector must outlive it and stay unchanged.
struct ScoreTarget {
  const void* data = nullptr;
  std::size_t len = 0;        // coordinates held
  std::size_t dimension = 0;  // declared dimension
  VectorCoordinateType type = VectorCoordinateType::Float32;
  float norm_sq = 0;
  float root = 0;  // sqrt(norm_sq), taken once

  static ScoreTarget of(const ZelkVector& v) noexcept;
};

// Graph scores read a target's coordinates as 32-bit floats: two targets
// of one dimension whose coordinates are equal as 32-bit floats are one
// point to them (every graph score takes them alike). The hash of that
// point, keyed by `seed`, and whether two targets are at one point.
std::uint64_t graph_point_hash(const ScoreTarget& t, std::uint64_t seed);
bool same_graph_point(const ScoreTarget& a, const ScoreTarget& b);

// Vectors of one dimension laid out for exhaustive scoring: coordinates as
// 32-bit floats (converted as the similarity functions convert them) in
// blocks of kLanes vectors, coordinate-major inside a block, so that one
// pass scores a block with plain vector arithmetic over contiguous memory.
// Vector v's coordinate i is at coords[(v / kLanes * dimension + i) * kLanes
// + v % kLanes]; the last block is padded with zeros.
class PackedVectors {
 public:
  static constexpr std::size_t kLanes = 8;

  explicit PackedVectors(std::size_t dimension) : dimension_(dimension) {}
  // Appends a target of this dimension holding exactly `dimension`
  // coordinates.
  void add(const ScoreTarget& t);

  std::size_t dimension() const noexcept { return dimension_; }
  std::size_t size() const noexcept { return norm_sq_.size(); }

 private:
  friend class ScoreQuery;
  std::size_t dimension_;
  std::vector<float> coords_;
  std::vector<float> norm_sq_;  // per vector, as ScoreTarget::norm_sq
};

// One query vector converted to 32-bit floats once, scored against any
// number of targets. Every result equals VectorSimilarity::score(target,
// query) bit for bit: the per-pair sums run in coordinate order exactly as
// the similarity functions run them; score_many only interleaves the sums
// of several targets so that they overlap in the processor.
class ScoreQuery {
 public:
  ScoreQuery() = default;
  ScoreQuery(VectorSimilarity similarity, const ZelkVector& query) { reset(similarity, query); }

  // Re-targets this object at another query, reusing its buffer.
  void reset(VectorSimilarity similarity, const ZelkVector& query);

  std::optional<double> score(const ScoreTarget& target) const noexcept;
  // out[i] = score(*targets[i]); `out` holds at least targets.size() slots.
  void score_many(std::span<const ScoreTarget* const> targets,
                  std::span<std::optional<double>> out) const noexcept;
  // out[v] = the score of packed vector v; `out` holds at least
  // vectors.size() slots. Every vector is absent when the dimensions differ.
  void score_packed(const PackedVectors& vectors, std::span<std::optional<double>> out) const;

 private:
  std::optional<double> finish(float sum, float target_norm_sq) const noexcept;
  // finish() of `count` sums at once: out[v] from sums[v] and norm_sq[v].
  void finish(const float* sums, const float* norm_sq, std::size_t count,
              std::optional<double>* out) const noexcept;

  VectorSimilarity similarity_ = VectorSimilarity::Cosine;
  std::vector<float> coords_;  // the query as 32-bit floats
  std::vector<float> splat_;   // each coordinate four times, for the 4-lane kernels
  std::size_t dimension_ = 0;
  bool usable_ = false;  // the query holds exactly `dimension` coordinates
  float norm_sq_ = 0;
};

// A query for walking and linking a graph index. It applies the
// similarity's formulas (norms summed exactly as ScoreQuery sums them) to a
// sum taken in eight interleaved lanes: lane j adds the terms of
// coordinates j, j + 8, j + 16, ... in that order, and the lanes are then
// added in a fixed tree. The in-order sum of ScoreQuery is one chain of
// dependent additions as long as the vector; eight lanes cut that chain to
// an eighth and let the processor score several targets at once. The order
// of every operation is fixed by this code, not by the processor's vector
// width, so every machine computes the same bits and a graph built from the
// same data is the same graph everywhere. A result may differ from
// VectorSimilarity::score in its last bits: scores shown to a caller are
// taken with ScoreQuery. Absent exactly where VectorSimilarity::score is.
class GraphScoreQuery {
 public:
  GraphScoreQuery() = default;

  // Re-targets this object at `query`: it reads the coordinates in place
  // when they are 32-bit floats and converts them into its own buffer
  // otherwise; `query`'s vector must outlive every score taken after.
  void reset(VectorSimilarity similarity, const ScoreTarget& query);

  // Targets whose coordinates are not 32-bit floats are converted into
  // buffers of the calling thread, which may take memory: running out of
  // it throws std::bad_alloc.
  std::optional<double> score(const ScoreTarget& target) const;
  // out[i] = score(*targets[i]); `out` holds at least targets.size() slots.
  void score_many(std::span<const ScoreTarget* const> targets,
                  std::span<std::optional<double>> out) const;

 private:
  bool comparable(const ScoreTarget& t) const noexcept {
    return usable_ && t.dimension == dimension_ && t.len == dimension_;
  }
  template <VectorSimilarity::Kind S>
  void score_all(std::span<const ScoreTarget* const> targets,
                 std::span<std::optional<double>> out) const;

  VectorSimilarity similarity_ = VectorSimilarity::Cosine;
  const float* coords_ = nullptr;  // the query as 32-bit floats
  std::vector<float> owned_;       // their storage when converted
  std::size_t dimension_ = 0;
  bool usable_ = false;
  float norm_sq_ = 0;
  float root_ = 0;  // sqrt(norm_sq_), as every pair would take it
};

}  // namespace zelk::store
