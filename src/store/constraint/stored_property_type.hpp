// The value types a property-type constraint admits: an ordered list of
// alternatives (StoredPropertyType), each a scalar type, a list of a term
// (recursively) or a vector of a coordinate type and dimension. A value
// conforms when at least one alternative accepts it, so an empty list admits
// nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zelk::store {

enum class StoredScalarType : std::uint8_t {
  Boolean,
  String,
  Integer,
  Float,
  Date,
  LocalTime,
  ZonedTime,
  LocalDateTime,
  ZonedDateTime,
  Duration,
  Point,
  Map,  // representable, accepts no value
  Any,  // representable, accepts no value
};

inline constexpr std::uint8_t kStoredScalarTypeCount = 13;

// "BOOLEAN", "STRING", "INTEGER", "FLOAT", "DATE", "LOCAL TIME",
// "ZONED TIME", "LOCAL DATETIME", "ZONED DATETIME", "DURATION", "POINT",
// "MAP", "ANY".
std::string_view display_name(StoredScalarType type) noexcept;

enum class StoredVectorCoordType : std::uint8_t { Int8, Int16, Int32, Int64, Float32, Float64 };

inline constexpr std::uint8_t kStoredVectorCoordTypeCount = 6;

// "INT8", "INT16", "INT32", "INT64", "FLOAT32", "FLOAT64".
std::string_view display_name(StoredVectorCoordType type) noexcept;

// One alternative. Copying a term copies its whole element chain.
class StoredPropertyTypeTerm {
 public:
  enum class Kind : std::uint8_t { Scalar, List, Vector };

  static StoredPropertyTypeTerm scalar(StoredScalarType type);
  static StoredPropertyTypeTerm list(StoredPropertyTypeTerm element, bool not_null);
  static StoredPropertyTypeTerm vector(StoredVectorCoordType coord_type, std::uint32_t dimension);

  StoredPropertyTypeTerm(const StoredPropertyTypeTerm& other);
  StoredPropertyTypeTerm& operator=(const StoredPropertyTypeTerm& other);
  StoredPropertyTypeTerm(StoredPropertyTypeTerm&&) noexcept = default;
  StoredPropertyTypeTerm& operator=(StoredPropertyTypeTerm&&) noexcept = default;
  ~StoredPropertyTypeTerm() = default;

  Kind kind() const noexcept { return kind_; }
  // Scalar terms.
  StoredScalarType scalar_type() const noexcept { return scalar_; }
  // List terms.
  const StoredPropertyTypeTerm& element() const noexcept { return *element_; }
  bool not_null() const noexcept { return not_null_; }
  // Vector terms.
  StoredVectorCoordType coord_type() const noexcept { return coord_; }
  std::uint32_t dimension() const noexcept { return dimension_; }

  // "INTEGER", "LIST<STRING>", "LIST<INTEGER NOT NULL>", "VECTOR<FLOAT32>(128)".
  std::string text() const;

  // Same variant and same fields, element chains compared recursively.
  friend bool operator==(const StoredPropertyTypeTerm& a, const StoredPropertyTypeTerm& b) noexcept;

 private:
  StoredPropertyTypeTerm() = default;

  Kind kind_ = Kind::Scalar;
  StoredScalarType scalar_ = StoredScalarType::Boolean;
  bool not_null_ = false;
  StoredVectorCoordType coord_ = StoredVectorCoordType::Int8;
  std::uint32_t dimension_ = 0;
  std::unique_ptr<StoredPropertyTypeTerm> element_;  // List terms only
};

// The number of LIST levels in the term (0 for a scalar or vector term);
// stops counting past `limit` and then answers limit + 1.
std::size_t nesting_depth(const StoredPropertyTypeTerm& term, std::size_t limit);

struct StoredPropertyType {
  std::vector<StoredPropertyTypeTerm> terms;

  // The terms' texts joined by " | ".
  std::string text() const;

  // Same count and equal terms in the same order.
  friend bool operator==(const StoredPropertyType&, const StoredPropertyType&) = default;
};

}  // namespace zelk::store
