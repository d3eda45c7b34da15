// Vector values: a dimension (1 to 4096) and a contiguous array of
// coordinates of one element type, their construction from numbers or text,
// their key text and the similarity and norm functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zelk::store {

inline constexpr std::size_t kMaxVectorDimension = 4096;

class VectorCoordinateType {
 public:
  enum Kind : std::uint8_t { Float64, Float32, Integer64, Integer32, Integer16, Integer8 };

  // Implicit both ways, so the enumerators read as values and a type can be
  // used in a switch.
  constexpr VectorCoordinateType(Kind kind) noexcept : kind_(kind) {}
  constexpr operator Kind() const noexcept { return kind_; }
  constexpr Kind kind() const noexcept { return kind_; }

  // Reads a type name: its words (split at white space) compared without
  // regard to ASCII case. FLOAT/FLOAT64, FLOAT32, INT/INT64/INTEGER/INTEGER64
  // or "SIGNED INTEGER", INT32/INTEGER32, INT16/INTEGER16, INT8/INTEGER8.
  static std::optional<VectorCoordinateType> parse(std::string_view text);

  // "FLOAT64", "FLOAT32", "INTEGER", "INTEGER32", "INTEGER16", "INTEGER8".
  std::string_view name() const noexcept;

 private:
  Kind kind_;
};

// The coordinates, one alternative per coordinate type, in the order of
// VectorCoordinateType::Kind.
class VectorValues {
 public:
  using Storage = std::variant<std::vector<double>, std::vector<float>, std::vector<std::int64_t>,
                               std::vector<std::int32_t>, std::vector<std::int16_t>,
                               std::vector<std::int8_t>>;

  VectorValues() = default;
  template <class T>
  explicit VectorValues(std::vector<T> values) : storage_(std::move(values)) {}

  VectorCoordinateType coordinate_type() const noexcept {
    return static_cast<VectorCoordinateType::Kind>(storage_.index());
  }
  std::size_t len() const noexcept;
  const Storage& storage() const noexcept { return storage_; }

  // Floats widened, integers converted.
  std::vector<double> as_f64_vec() const;
  // Integers widened; floats truncated towards zero, saturating at the 64-bit
  // limits, NaN giving 0.
  std::vector<std::int64_t> to_i64_vec() const;

  // Same alternative, same count, equal coordinates (0.0 equals -0.0, NaN
  // equals nothing).
  friend bool operator==(const VectorValues& a, const VectorValues& b) = default;

  // "Float64([1.0, 2.5])", "Integer8([1, 2])".
  std::string debug() const;

 private:
  Storage storage_;
};

// One input number of ZelkVector::try_new.
struct RawCoordinate {
  enum class Kind : std::uint8_t { Int, Float };
  Kind kind = Kind::Int;
  std::int64_t int_value = 0;
  double float_value = 0;

  static RawCoordinate of_int(std::int64_t v) noexcept { return {Kind::Int, v, 0}; }
  static RawCoordinate of_float(double v) noexcept { return {Kind::Float, 0, v}; }
  friend bool operator==(const RawCoordinate&, const RawCoordinate&) = default;
};

struct VectorBuildError {
  enum class Kind : std::uint8_t {
    DimensionOutOfRange,          // dimension
    LengthMismatch,               // dimension, count
    NestedList,                   //
    NotNumeric,                   // text
    NotFinite,                    //
    OutOfRange,                   // text (the value), coordinate_type
    UnrecognizedCoordinateType,   // text
  };

  Kind kind = Kind::NotNumeric;
  std::size_t dimension = 0;
  std::size_t count = 0;
  std::string text;
  VectorCoordinateType coordinate_type = VectorCoordinateType::Float64;

  static VectorBuildError dimension_out_of_range(std::size_t dimension);
  static VectorBuildError length_mismatch(std::size_t dimension, std::size_t count);
  static VectorBuildError nested_list();
  static VectorBuildError not_numeric(std::string text);
  static VectorBuildError not_finite();
  static VectorBuildError out_of_range(std::string value, VectorCoordinateType type);
  static VectorBuildError unrecognized_coordinate_type(std::string text);

  std::string display() const;
  friend bool operator==(const VectorBuildError&, const VectorBuildError&) = default;
};

// Reads "[1, 2.5, -3e2]" into numbers: an optional sign and digits that fit
// in 64 bits is an Int, anything else a decimal float. "[]" is empty.
std::expected<std::vector<RawCoordinate>, VectorBuildError> parse_string_values(
    std::string_view text);

struct ZelkVector {
  std::size_t dimension = 0;
  VectorValues values;

  // Builds a vector of `dimension` coordinates of `type`: checks the
  // dimension, the count, that no float is NaN or infinite, then converts the
  // coordinates in order, failing on the first that does not fit the type.
  static std::expected<ZelkVector, VectorBuildError> try_new(std::span<const RawCoordinate> values,
                                                             std::size_t dimension,
                                                             VectorCoordinateType type);

  std::vector<double> as_f64_vec() const { return values.as_f64_vec(); }
  std::vector<std::int64_t> to_i64_vec() const { return values.to_i64_vec(); }

  // "INTEGER8|2|1.0,2.0": type name, dimension, coordinates as 64-bit floats
  // in their shortest round-trip form.
  std::string to_key_string() const;

  friend bool operator==(const ZelkVector&, const ZelkVector&) = default;

  // "ZelkVector { dimension: 2, values: Float64([1.0, 2.0]) }"
  std::string debug() const;
};

// Similarity and norms. Coordinates are converted to 32-bit floats and summed
// in 32-bit floating point in coordinate order; the result is widened. Absent
// when the dimensions differ or a vector does not hold `dimension`
// coordinates.
std::optional<double> cosine_similarity_raw(const ZelkVector& a, const ZelkVector& b) noexcept;
std::optional<double> cosine_similarity_bounded(const ZelkVector& a, const ZelkVector& b) noexcept;
std::optional<double> dot_product(const ZelkVector& a, const ZelkVector& b) noexcept;
std::optional<double> euclidean_distance_squared(const ZelkVector& a, const ZelkVector& b) noexcept;
std::optional<double> manhattan_distance(const ZelkVector& a, const ZelkVector& b) noexcept;
std::optional<double> hamming_distance(const ZelkVector& a, const ZelkVector& b) noexcept;
std::optional<double> euclidean_norm(const ZelkVector& a) noexcept;
std::optional<double> manhattan_norm(const ZelkVector& a) noexcept;

}  // namespace zelk::store
