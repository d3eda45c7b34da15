// PropertyValue: the value of one property of a node or relationship as the
// store takes and returns it.
//
// A tagged union of 16 variants; the order of PropertyValue::Kind is the
// value's own ordinal (the stored record form and the store codec number
// their tags differently). A value owns all of its payload: copying one is a
// deep copy, and nothing inside a value is shared with another value.
//
// Map keys are plain owned strings, unique, ordered by their UTF-8 bytes
// compared as unsigned bytes (std::string's ordering).
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "store/types/binary.hpp"
#include "store/types/spatial.hpp"
#include "store/types/temporal_date.hpp"
#include "store/types/temporal_datetime.hpp"
#include "store/types/temporal_duration.hpp"
#include "store/types/temporal_time.hpp"
#include "store/types/vector.hpp"

namespace zelk::store {

// Lists and maps nested deeper than this many levels are refused by the
// store codec's reader (and by its writer, so that nothing is written that
// could not be read back). The bound keeps recursion over values, which
// untrusted bytes would otherwise control, far from the stack's end.
inline constexpr std::size_t kMaxValueNesting = 1000;

class PropertyValue {
 public:
  enum class Kind : std::uint8_t {
    Null,
    Bool,
    Int,
    Float,
    String,
    Binary,
    List,
    Map,
    Date,
    Time,
    LocalTime,
    DateTime,
    LocalDateTime,
    Duration,
    Point,
    Vector,
  };

  using List = std::vector<PropertyValue>;
  using Map = std::map<std::string, PropertyValue, std::less<>>;
  // One alternative per Kind, in the same order.
  using Storage = std::variant<std::monostate, bool, std::int64_t, double, std::string, ZelkBinary,
                               List, Map, ZelkDate, ZelkTime, ZelkLocalTime, ZelkDateTime,
                               ZelkLocalDateTime, ZelkDuration, ZelkPoint, ZelkVector>;

  // Null.
  PropertyValue() noexcept = default;

  // Bool only from a real bool, so that pointers and integers never turn
  // into one by accident.
  template <class T>
    requires std::same_as<T, bool>
  PropertyValue(T b) noexcept : storage_(std::in_place_index<1>, b) {}
  // Int from any integer type but bool (an unsigned value above the signed
  // range is the caller's mistake and wraps).
  template <std::integral T>
    requires(!std::same_as<T, bool>)
  PropertyValue(T i) noexcept : storage_(std::in_place_index<2>, static_cast<std::int64_t>(i)) {}
  PropertyValue(double f) noexcept : storage_(std::in_place_index<3>, f) {}
  PropertyValue(std::string s) noexcept : storage_(std::in_place_index<4>, std::move(s)) {}
  PropertyValue(std::string_view s) : storage_(std::in_place_index<4>, s) {}
  PropertyValue(const char* s) : storage_(std::in_place_index<4>, s) {}
  PropertyValue(ZelkBinary b) noexcept : storage_(std::in_place_index<5>, std::move(b)) {}
  PropertyValue(List l) noexcept : storage_(std::in_place_index<6>, std::move(l)) {}
  PropertyValue(Map m) noexcept : storage_(std::in_place_index<7>, std::move(m)) {}
  PropertyValue(ZelkDate v) noexcept : storage_(std::in_place_index<8>, v) {}
  PropertyValue(ZelkTime v) noexcept : storage_(std::in_place_index<9>, v) {}
  PropertyValue(ZelkLocalTime v) noexcept : storage_(std::in_place_index<10>, v) {}
  PropertyValue(ZelkDateTime v) noexcept : storage_(std::in_place_index<11>, v) {}
  PropertyValue(ZelkLocalDateTime v) noexcept : storage_(std::in_place_index<12>, v) {}
  PropertyValue(ZelkDuration v) noexcept : storage_(std::in_place_index<13>, v) {}
  PropertyValue(ZelkPoint v) noexcept : storage_(std::in_place_index<14>, v) {}
  PropertyValue(ZelkVector v) noexcept : storage_(std::in_place_index<15>, std::move(v)) {}

  PropertyValue(const PropertyValue&) = default;
  PropertyValue(PropertyValue&&) noexcept = default;
  PropertyValue& operator=(const PropertyValue&) = default;
  PropertyValue& operator=(PropertyValue&&) noexcept = default;
  ~PropertyValue() = default;

  Kind kind() const noexcept { return static_cast<Kind>(storage_.index()); }
  bool is_null() const noexcept { return kind() == Kind::Null; }

  // The payload of alternative T, or null when the value holds another.
  template <class T>
  const T* get_if() const noexcept {
    return std::get_if<T>(&storage_);
  }
  template <class T>
  T* get_if() noexcept {
    return std::get_if<T>(&storage_);
  }

  const Storage& storage() const noexcept { return storage_; }
  Storage& storage() noexcept { return storage_; }

  // Equality by the value rules: different variants are never equal (Int 1
  // is not Float 1.0); floats by IEEE-754 (NaN equals nothing, 0.0 equals
  // -0.0); byte strings by their joined bytes; lists and maps element by
  // element; temporal values field by field (offset and zone included, so
  // one instant in two zones is two values); durations component by
  // component without normalising; points within 2^-52 per coordinate;
  // vectors by coordinate type and coordinates.
  friend bool operator==(const PropertyValue& a, const PropertyValue& b) noexcept;

  // Developer form: Int(1), Float(1.0), String("a"), List([Int(1)]),
  // Map({"a": Null}), ... Floats in their shortest round-trip text.
  std::string debug() const;

 private:
  Storage storage_;
};

// The name of a kind: "Null", "Bool", ..., "Vector".
std::string_view kind_name(PropertyValue::Kind kind) noexcept;

// The number of list and map levels in the value (0 for a scalar, 1 for a
// list of scalars); stops counting past `limit` and then answers limit + 1.
std::size_t nesting_depth(const PropertyValue& value, std::size_t limit = kMaxValueNesting);

std::ostream& operator<<(std::ostream& out, const PropertyValue& value);

}  // namespace zelk::store
