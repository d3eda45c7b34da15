/*
 * Converts between owned property values and their borrowed views, and compares the two.
 * `ValueRef::of` and `ValueRef::to_owned` are opposite directions of one mapping, with OtherValue
 * carrying the variants that have no direct slot. For stored bytes, OtherValue answers `kind` from
 * the tag alone, while `get` and `to_owned` decode on every call and keep no cache.
 */
#include "store/types/view_value.hpp"

#include <ostream>

#include "store/codec.hpp"
#include "util/internal_error.hpp"

namespace zelk::store {

namespace {

// Being noreturn, this lets `kind` end its switch without a return value.
[[noreturn]] void undecodable() {
  throw InternalError("a stored property value decodes: it was encoded by this process");
}

}  // namespace

PropertyValue::Kind OtherValue::kind() const {
  using K = PropertyValue::Kind;
  if (owned_) return owned_->kind();
  // Must precede the tag read, because indexing an empty span is undefined.
  if (bytes_.empty()) undecodable();
  switch (bytes_[0]) {
    case codec_tag::kNull: return K::Null;
    case codec_tag::kBool: return K::Bool;
    case codec_tag::kInt: return K::Int;
    case codec_tag::kFloat: return K::Float;
    case codec_tag::kString: return K::String;
    case codec_tag::kList: return K::List;
    case codec_tag::kMap: return K::Map;
    case codec_tag::kDate: return K::Date;
    case codec_tag::kTime: return K::Time;
    case codec_tag::kLocalTime: return K::LocalTime;
    // Two tags share one Kind, so a tag cannot be recovered from the Kind.
    case codec_tag::kDateTime:
    case codec_tag::kDateTimeZoned: return K::DateTime;
    case codec_tag::kLocalDateTime: return K::LocalDateTime;
    case codec_tag::kDuration: return K::Duration;
    case codec_tag::kPoint: return K::Point;
    case codec_tag::kVector: return K::Vector;
    case codec_tag::kBinary: return K::Binary;
    default: undecodable();
  }
}

// Exactly one member of Got is filled: the pointer for an owned value, the optional for a decoded
// one. A reference taken from a decoded Got dies with it.
OtherValue::Got OtherValue::get() const {
  Got got;
  if (owned_) {
    got.ptr_ = owned_;
    return got;
  }
  auto decoded = decode_property_value(bytes_);
  if (!decoded) undecodable();
  got.decoded_.emplace(std::move(*decoded));
  return got;
}

PropertyValue OtherValue::to_owned() const {
  if (owned_) return *owned_;
  auto decoded = decode_property_value(bytes_);
  if (!decoded) undecodable();
  // `*decoded` is an lvalue, so without the move the value would be copied.
  return std::move(*decoded);
}

// Each `std::get` matches the kind just tested; a mismatch would throw inside noexcept and
// terminate. A string result views the characters inside `value`.
ValueRef ValueRef::of(const PropertyValue& value) noexcept {
  using K = PropertyValue::Kind;
  const auto& s = value.storage();
  switch (value.kind()) {
    case K::Null: return ValueRef();
    case K::Bool: return of_bool(std::get<bool>(s));
    case K::Int: return of_int(std::get<std::int64_t>(s));
    case K::Float: return of_float(std::get<double>(s));
    case K::String: return of_string(std::get<std::string>(s));
    default: return of_other(OtherValue::owned(value));
  }
}

PropertyValue ValueRef::to_owned() const {
  switch (kind()) {
    case Kind::Null: return PropertyValue();
    case Kind::Bool: return PropertyValue(as_bool());
    case Kind::Int: return PropertyValue(as_int());
    case Kind::Float: return PropertyValue(as_float());
    case Kind::String: return PropertyValue(std::string(as_string()));
    case Kind::Other: return as_other().to_owned();
  }
  return PropertyValue();
}

// Kinds must agree as well as payloads: an Int 1 does not equal a Float 1.0. Floats follow `==`,
// so NaN equals nothing and -0.0 equals 0.0.
bool operator==(const ValueRef& ref, const PropertyValue& value) {
  using K = PropertyValue::Kind;
  switch (ref.kind()) {
    case ValueRef::Kind::Null: return value.kind() == K::Null;
    case ValueRef::Kind::Bool: {
      const bool* b = value.get_if<bool>();
      return b && *b == ref.as_bool();
    }
    case ValueRef::Kind::Int: {
      const std::int64_t* i = value.get_if<std::int64_t>();
      return i && *i == ref.as_int();
    }
    case ValueRef::Kind::Float: {
      const double* f = value.get_if<double>();
      return f && *f == ref.as_float();
    }
    case ValueRef::Kind::String: {
      const std::string* s = value.get_if<std::string>();
      return s && std::string_view(*s) == ref.as_string();
    }
    case ValueRef::Kind::Other: {
      // Relies on the enum order, with the directly carried kinds placed before Binary; reordering
      // PropertyValue::Kind would break this shortcut.
      if (value.kind() < K::Binary) return false;
      const OtherValue& other = ref.as_other();
      // Different variants never compare equal: no need to decode.
      if (other.kind() != value.kind()) return false;
      // The temporary Got lives until the full expression ends, so the reference stays valid
      // throughout the comparison.
      return *other.get() == value;
    }
  }
  return false;
}

// Goes through an owned copy, so a stored other value is decoded here and may throw.
std::string ValueRef::debug() const { return to_owned().debug(); }

std::ostream& operator<<(std::ostream& out, const ValueRef& value) {
  return out << value.debug();
}

}  // namespace zelk::store
