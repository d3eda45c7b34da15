// The store codec: the self-describing little-endian byte form of one
// PropertyValue, shared by the stored records (for every value that is not
// null, boolean, integer, float or string), the snapshot body and the codec
// of index and constraint definitions.
//
// A value is one tag byte and its payload; counts and lengths are unsigned
// 64-bit, floats their IEEE-754 bits. The writer cannot fail on a value
// whose lists and maps nest at most kMaxValueNesting levels. The reader
// checks every tag, length and count, because its input may come from a
// file: a count is compared with the unread bytes before anything is
// reserved, nesting is bounded, and a failed decode leaves no partial value
// behind. Every reservation is bounded by the input's length, so an
// allocation that fails is the machine running out of memory on an honest
// input: it throws std::bad_alloc, for the road that decodes to report as
// such, and is never a decode failure.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <expected>
#include <iosfwd>
#include <new>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "store/types/property_value.hpp"

namespace zelk::store {

// Codec tags of the property-value variants.
namespace codec_tag {
inline constexpr std::uint8_t kNull = 0;
inline constexpr std::uint8_t kBool = 1;
inline constexpr std::uint8_t kInt = 2;
inline constexpr std::uint8_t kFloat = 3;
inline constexpr std::uint8_t kString = 4;
inline constexpr std::uint8_t kList = 5;
inline constexpr std::uint8_t kMap = 6;
inline constexpr std::uint8_t kDate = 7;
inline constexpr std::uint8_t kTime = 8;
inline constexpr std::uint8_t kLocalTime = 9;
inline constexpr std::uint8_t kDateTime = 10;  // without a named zone
inline constexpr std::uint8_t kLocalDateTime = 11;
inline constexpr std::uint8_t kDuration = 12;
inline constexpr std::uint8_t kPoint = 13;
inline constexpr std::uint8_t kVector = 14;
inline constexpr std::uint8_t kBinary = 15;
inline constexpr std::uint8_t kDateTimeZoned = 16;
inline constexpr std::uint8_t kLast = 16;
}  // namespace codec_tag

struct StoreCodecError {
  enum class Kind : std::uint8_t { Encode, Decode };

  Kind kind = Kind::Decode;
  std::string message;

  static StoreCodecError encode(std::string message) {
    return {Kind::Encode, std::move(message)};
  }
  static StoreCodecError decode(std::string message) {
    return {Kind::Decode, std::move(message)};
  }

  // "store value encode failed: {}" / "store value decode failed: {}".
  std::string display() const;
  // Encode("...") / Decode("...").
  std::string debug() const;

  friend bool operator==(const StoreCodecError&, const StoreCodecError&) = default;
};

std::ostream& operator<<(std::ostream& out, const StoreCodecError& error);

template <class T>
using CodecResult = std::expected<T, StoreCodecError>;

// Appends year, month, day as three 4-byte fields.
void write_date_fields(std::vector<std::uint8_t>& out, std::int32_t year, std::uint32_t month,
                       std::uint32_t day);
// Appends hour, minute, second, nanosecond as four 4-byte fields.
void write_time_fields(std::vector<std::uint8_t>& out, std::uint32_t hour, std::uint32_t minute,
                       std::uint32_t second, std::uint32_t nanosecond);

// Appends one value: its tag and payload. Fails only for a value nested
// deeper than kMaxValueNesting, which the reader would refuse; `out` is then
// left as it was.
CodecResult<void> write_property_value(std::vector<std::uint8_t>& out, const PropertyValue& value);

// The number of bytes write_property_value appends for `value` (same
// failure).
CodecResult<std::size_t> property_value_encoded_size(const PropertyValue& value);

// Decodes the whole input as exactly one value; bytes left over fail with
// "trailing bytes: {}".
CodecResult<PropertyValue> decode_property_value(std::span<const std::uint8_t> bytes);

// A byte cursor over borrowed input. Every read advances the position on
// success; on failure the position is unspecified and the caller gives up.
class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> bytes) noexcept : bytes_(bytes) {}

  std::size_t position() const noexcept { return pos_; }
  // Unread bytes: the length minus the position, never below zero.
  std::size_t remaining() const noexcept { return pos_ < bytes_.size() ? bytes_.size() - pos_ : 0; }

  CodecResult<std::uint8_t> read_u8();
  // N raw bytes for a fixed-width field ("truncated input" past the end).
  template <std::size_t N>
  CodecResult<std::array<std::uint8_t, N>> read_array() {
    std::array<std::uint8_t, N> out;
    if (remaining() < N) return std::unexpected(truncated());
    std::memcpy(out.data(), bytes_.data() + pos_, N);
    pos_ += N;
    return out;
  }
  // The fixed-width fields, little-endian.
  CodecResult<std::uint32_t> read_u32();
  CodecResult<std::int32_t> read_i32();
  CodecResult<std::uint64_t> read_u64();
  CodecResult<std::int64_t> read_i64();
  CodecResult<double> read_f64();

  // 8-byte length, then that many bytes of UTF-8 text.
  CodecResult<std::string> read_string();
  // 8-byte length, then a view of that many bytes of the input.
  CodecResult<std::span<const std::uint8_t>> read_bytes();
  // An 8-byte element count, refused with "{what} count {n} exceeds
  // remaining input" when it is greater than the unread bytes (every element
  // takes at least one byte).
  CodecResult<std::uint64_t> read_count(std::string_view what);
  // The payload of a vector value (after its tag).
  CodecResult<ZelkVector> read_vector();
  // One tagged value.
  CodecResult<PropertyValue> read_property_value() { return read_value(0); }

  // An empty vector with room for max(count, 4) elements (none for a count
  // of 0); "{what} count {n} is too large to allocate" when no vector can
  // hold that many (std::bad_alloc when the memory cannot be had).
  template <class T>
  static CodecResult<std::vector<T>> vec_with_capacity(std::uint64_t count, std::string_view what) {
    std::vector<T> out;
    if (count == 0) return out;
    try {
      out.reserve(static_cast<std::size_t>(std::max<std::uint64_t>(count, 4)));
    } catch (const std::length_error&) {
      return std::unexpected(too_large(what, count));
    }
    return out;
  }

  // As vec_with_capacity, but reserves at most kMaxUpfrontElements: the
  // elements of a list or binary value are read one by one, so the vector
  // grows with what actually arrives. Without the cap, nested lists that each
  // announce a count just within the unread bytes would reserve the input
  // size once per nesting level.
  static constexpr std::uint64_t kMaxUpfrontElements = 1024;
  template <class T>
  static CodecResult<std::vector<T>> vec_with_bounded_capacity(std::uint64_t count, std::string_view what) {
    std::vector<T> out;
    if (count == 0) return out;
    try {
      out.reserve(static_cast<std::size_t>(std::min(std::max<std::uint64_t>(count, 4), kMaxUpfrontElements)));
    } catch (const std::length_error&) {
      return std::unexpected(too_large(what, count));
    }
    return out;
  }

  static StoreCodecError truncated();
  static StoreCodecError too_large(std::string_view what, std::uint64_t count);

 private:
  // `depth`: lists and maps enclosing the value.
  CodecResult<PropertyValue> read_value(std::size_t depth);
  CodecResult<PropertyValue> read_list(std::size_t depth);
  CodecResult<PropertyValue> read_map(std::size_t depth);
  CodecResult<PropertyValue> read_binary();
  // Every value but a list or map, after its tag.
  [[gnu::noinline]] CodecResult<PropertyValue> read_leaf(std::uint8_t tag);
  template <class T>
  CodecResult<ZelkVector> read_coords(std::uint64_t dimension, std::uint64_t count);
  // Checks that `length` more bytes are there and returns where they start.
  CodecResult<std::size_t> take(std::uint64_t length);

  std::span<const std::uint8_t> bytes_;
  std::size_t pos_ = 0;
};

}  // namespace zelk::store
