// Borrowed property values: ValueRef and OtherValue.
//
// A ValueRef reads one property value where it lies, either in a stored
// record's bytes or in an owned PropertyValue, without copying it. Null,
// booleans, integers, floats and strings are carried directly (a string as a
// view of its bytes); every other variant (Binary to Vector) is an
// OtherValue, which holds the store codec bytes of a stored value, decoded
// only when asked, or a reference to the owned value.
//
// Views borrow: a ValueRef must not outlive the record block or the
// PropertyValue it reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "store/types/property_value.hpp"

namespace zelk::store {

class OtherValue {
 public:
  // The codec bytes of one value, tag first (stored kind).
  static OtherValue stored(std::span<const std::uint8_t> codec_bytes) noexcept {
    OtherValue v;
    v.bytes_ = codec_bytes;
    return v;
  }
  // A reference to an owned value of variant Binary or later (owned kind).
  static OtherValue owned(const PropertyValue& value) noexcept {
    OtherValue v;
    v.owned_ = &value;
    return v;
  }

  bool is_stored() const noexcept { return owned_ == nullptr; }
  std::span<const std::uint8_t> stored_bytes() const noexcept { return bytes_; }

  // The variant of the value, read from the codec tag without decoding.
  PropertyValue::Kind kind() const;

  // The value, borrowed (owned kind) or freshly decoded (stored kind).
  class Got {
   public:
    const PropertyValue& operator*() const noexcept { return ptr_ ? *ptr_ : *decoded_; }
    const PropertyValue* operator->() const noexcept { return &**this; }

   private:
    friend class OtherValue;
    const PropertyValue* ptr_ = nullptr;
    std::optional<PropertyValue> decoded_;
  };
  // Stored bytes that do not decode as exactly one value are a broken
  // invariant (InternalError); memory for the decoded value that cannot be
  // had throws std::bad_alloc, which the road reports as out of memory.
  Got get() const;
  PropertyValue to_owned() const;

 private:
  OtherValue() noexcept = default;

  std::span<const std::uint8_t> bytes_;
  const PropertyValue* owned_ = nullptr;
};

class ValueRef {
 public:
  enum class Kind : std::uint8_t { Null, Bool, Int, Float, String, Other };

  ValueRef() noexcept = default;  // null
  static ValueRef of_bool(bool b) noexcept { return ValueRef(Storage(std::in_place_index<1>, b)); }
  static ValueRef of_int(std::int64_t i) noexcept {
    return ValueRef(Storage(std::in_place_index<2>, i));
  }
  static ValueRef of_float(double f) noexcept {
    return ValueRef(Storage(std::in_place_index<3>, f));
  }
  static ValueRef of_string(std::string_view s) noexcept {
    return ValueRef(Storage(std::in_place_index<4>, s));
  }
  static ValueRef of_other(OtherValue o) noexcept {
    return ValueRef(Storage(std::in_place_index<5>, o));
  }
  // The view of an owned value.
  static ValueRef of(const PropertyValue& value) noexcept;

  Kind kind() const noexcept { return static_cast<Kind>(v_.index()); }
  bool is_null() const noexcept { return kind() == Kind::Null; }
  // The payload; asking for another kind is a caller bug (std::get throws).
  bool as_bool() const { return std::get<1>(v_); }
  std::int64_t as_int() const { return std::get<2>(v_); }
  double as_float() const { return std::get<3>(v_); }
  std::string_view as_string() const { return std::get<4>(v_); }
  const OtherValue& as_other() const { return std::get<5>(v_); }

  PropertyValue to_owned() const;

  // Same answer as to_owned() == value, decoding a stored other value only
  // when `value` is of a variant it could equal.
  friend bool operator==(const ValueRef& ref, const PropertyValue& value);

  // The debug form of the owned value.
  std::string debug() const;

 private:
  using Storage = std::variant<std::monostate, bool, std::int64_t, double, std::string_view,
                               OtherValue>;
  explicit ValueRef(Storage v) noexcept : v_(v) {}

  Storage v_;
};

std::ostream& operator<<(std::ostream& out, const ValueRef& value);

}  // namespace zelk::store
