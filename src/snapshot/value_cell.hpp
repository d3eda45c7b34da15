// ValueCell: one property value inside the property columns of a snapshot
// body. It mirrors PropertyValue but keeps the temporal, spatial and vector
// kinds whole, as the store codec encodes them.
//
// Wire form: a tag byte and its payload, integers little-endian.
//   0 Null        nothing
//   1 Bool        one byte, 1 true / 0 false (any non-zero byte reads true)
//   2 Int         8 bytes, signed
//   3 Float       8 bytes, IEEE-754 binary64 bits
//   4 String      u64 byte length, UTF-8 bytes
//   5 List        u64 item count, that many cells
//   6 Map         u64 entry count, per entry a key (u64 length, UTF-8) and a cell
//   7 Stored      u64 byte length, the store codec's encoding of the value
//                 (date, time, local time, date-time, local date-time,
//                 duration, point, vector)
//   8 Binary      u64 segment count, per segment a u64 length and the bytes
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "snapshot/body.hpp"
#include "store/types/property_value.hpp"

namespace zelk::snapshot {

// Lists and maps nest at most this many levels, as in the store codec: the
// decoder refuses deeper input and the encoder deeper values, so nothing is
// written that could not be read back.
inline constexpr std::size_t kMaxCellNesting = store::kMaxValueNesting;

class ValueCell {
 public:
  enum class Tag : std::uint8_t {
    Null = 0,
    Bool = 1,
    Int = 2,
    Float = 3,
    String = 4,
    List = 5,
    Map = 6,
    Stored = 7,
    Binary = 8,
  };

  using List = std::vector<ValueCell>;
  // In cell order; a key may occur twice (the later pair wins on conversion).
  using Map = std::vector<std::pair<std::string, ValueCell>>;
  struct Stored {
    store::PropertyValue value;
    friend bool operator==(const Stored&, const Stored&) = default;
  };
  using Segments = std::vector<std::vector<std::uint8_t>>;
  // One alternative per tag, in tag order.
  using Storage = std::variant<std::monostate, bool, std::int64_t, double, std::string, List, Map,
                               Stored, Segments>;

  ValueCell() noexcept = default;
  explicit ValueCell(Storage storage) noexcept : storage_(std::move(storage)) {}

  Tag tag() const noexcept { return static_cast<Tag>(storage_.index()); }
  const Storage& storage() const noexcept { return storage_; }

  // The conversions; neither fails. Binary keeps its segments; a map keeps
  // the store's key order; date, time, ..., vector become Stored.
  static ValueCell from_property_value(const store::PropertyValue& value);
  static ValueCell from_property_value(store::PropertyValue&& value);
  // The inverse: Binary's length is the sum of its segments; a map's pairs
  // are sorted by key bytes, a later pair replacing an earlier one of the
  // same key.
  store::PropertyValue into_property_value() &&;

  // Appends the cell. Fails with the store codec's text for a stored value
  // it cannot encode, and for lists and maps nested deeper than
  // kMaxCellNesting.
  CodecResult<void> encode_binary(std::vector<std::uint8_t>& out) const;
  // One cell, every count checked against the unread bytes; nesting is
  // read without recursion.
  static CodecResult<ValueCell> decode_binary(BodyReader& reader);
  // One cell decoded straight into the store value it converts to (as
  // decode_binary, then into_property_value, with the same errors); a list
  // into its packed form, its items decoded and converted one at a time,
  // so that no value is held per item.
  static CodecResult<store::PropertyValue> decode_value(BodyReader& reader);

  friend bool operator==(const ValueCell&, const ValueCell&) = default;

 private:
  CodecResult<void> encode_at(std::vector<std::uint8_t>& out, std::size_t depth) const;
  [[gnu::noinline]] CodecResult<void> encode_leaf(std::vector<std::uint8_t>& out) const;
  // decode_binary of a cell `depth` lists and maps down, whose tag was
  // read already when `tag` is given.
  static CodecResult<ValueCell> decode_at(BodyReader& reader, std::size_t depth,
                                          std::optional<std::uint8_t> tag);
  // Every cell but a list or map, after its tag.
  static CodecResult<ValueCell> decode_leaf(BodyReader& reader, std::uint8_t tag);

  Storage storage_;
};

}  // namespace zelk::snapshot
