// RuntimeType: the value types a query can name at run time, for type.of,
// type.is and the casts. A type is read from text (parse), written as text
// (display), taken from a value (of) and tested against another (matches).
//
// Representation: list types nest (LIST<LIST<INTEGER>>), so a type is kept
// as a core type wrapped in `depth` list layers that each carry an element
// type. The core is never a list with an element type; it may be the plain
// List of anything. Nesting therefore costs no allocation and no recursion,
// however deep a type text nests. Types are small values, made per call.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "executor/value/zelk_value.hpp"

namespace zelk::executor::builtins::type_ns {

class RuntimeType {
 public:
  // The variants, in the order of the ZelkValue kinds, and Any last.
  enum class Kind : std::uint8_t {
    Null,
    Boolean,
    Integer,
    Float,
    String,
    Binary,
    List,
    Map,
    Node,
    Relationship,
    Path,
    Date,
    Time,
    LocalTime,
    DateTime,
    LocalDateTime,
    Duration,
    Point,
    Vector,
    Any,
  };

  // A type without payload: List is a list of anything, Vector any vector.
  explicit RuntimeType(Kind kind) noexcept : core_(kind) {}
  // A list whose elements have the given type.
  static RuntimeType list_of(const RuntimeType& element) noexcept;
  // A vector type naming a coordinate type and a dimension, either optional.
  static RuntimeType vector(std::optional<store::VectorCoordinateType> coordinates,
                            std::optional<std::uint64_t> dimension) noexcept;

  // Reads a type from text: trimmed of Unicode white space, ASCII letters
  // upper-cased, white space and '-' turned into '_', then looked up
  // (ANY, NULL, BOOL(EAN), INT(EGER), FLOAT/DOUBLE/REAL, STRING/TEXT,
  // BYTES/BINARY, LIST, MAP, NODE, EDGE/RELATIONSHIP, PATH, DATE, TIME,
  // ZONED_TIME, LOCAL_TIME, DATETIME and its zoned and DATE_TIME spellings,
  // LOCAL_DATETIME, LOCAL_DATE_TIME, DURATION, POINT, VECTOR), or read as
  // LIST<type> or VECTOR<coordinates>[(dimension)]. Nothing when the text
  // names no type.
  static std::optional<RuntimeType> parse(std::string_view text);

  // The type of a value (Null for no value). A list's element type is the
  // type shared by all of its elements, or Any when they differ or the list
  // is empty; a vector carries its coordinate type and dimension. Lists
  // nested to any depth are typed without native recursion.
  static RuntimeType of(const ZelkValue* value);

  // Whether a value of type `actual` (made by `of`) fits `expected`: Any
  // takes everything; a list type without element type takes every list; a
  // list of anything fits only expected element type Any; vectors compare
  // the coordinate type and dimension where both name them; everything else
  // needs the same variant (no numeric widening).
  static bool matches(const RuntimeType& expected, const RuntimeType& actual) noexcept;

  // "NULL", "BOOLEAN", "INTEGER", "FLOAT", "STRING", "BINARY", "LIST" or
  // "LIST<{}>", "MAP", "NODE", "EDGE", "PATH", "DATE", "TIME", "LOCAL_TIME",
  // "DATETIME", "LOCAL_DATETIME", "DURATION", "POINT", "VECTOR",
  // "VECTOR<{}>" or "VECTOR<{}>({})", "ANY".
  std::string display() const;

  // The outermost variant.
  Kind kind() const noexcept { return depth_ > 0 ? Kind::List : core_; }
  // For a list with an element type, that type; else nothing.
  std::optional<RuntimeType> element() const noexcept;
  // The vector payload (only for Vector).
  std::optional<store::VectorCoordinateType> coordinates() const noexcept { return coordinates_; }
  std::optional<std::uint64_t> dimension() const noexcept { return dimension_; }

  // Structural equality.
  friend bool operator==(const RuntimeType&, const RuntimeType&) = default;

 private:
  // The type of a value that is no list with elements.
  static RuntimeType of_leaf(const ZelkValue& value) noexcept;

  std::uint64_t depth_ = 0;  // list layers with element types around the core
  Kind core_;
  std::optional<store::VectorCoordinateType> coordinates_;
  std::optional<std::uint64_t> dimension_;
};

}  // namespace zelk::executor::builtins::type_ns
