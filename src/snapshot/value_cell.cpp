// ValueCell: conversions from and to PropertyValue and the wire form.
#include "snapshot/value_cell.hpp"

#include <algorithm>
#include <utility>

#include "store/codec.hpp"
#include "store/packed_list.hpp"

namespace zelk::snapshot {

namespace {

using store::PropertyValue;

// One message for the list and map branches of encode_at, with the limit taken from
// kMaxCellNesting so that text and check cannot disagree.
SnapshotCodecError too_deep_to_encode() {
  return SnapshotCodecError::encode("property value nests lists and maps deeper than " +
                                    std::to_string(kMaxCellNesting) + " levels");
}

// The same wording for input whose nesting goes past the limit, reported as a decode error by
// decode_at.
SnapshotCodecError too_deep_to_decode() {
  return SnapshotCodecError::decode("property value nests lists and maps deeper than " +
                                    std::to_string(kMaxCellNesting) + " levels");
}

// Shared body of both from_property_value overloads. For an lvalue V is a reference type, so kMove
// is false and the contents are copied; for an rvalue kMove is true and they are moved where
// possible. Lists and maps recurse by calling from_property_value on each element, which picks
// copy or move again per element.
template <class V>
ValueCell convert(V&& value) {
  constexpr bool kMove = !std::is_lvalue_reference_v<V>;
  using Storage = ValueCell::Storage;
  // The forward only casts, so nothing has been moved yet when value.kind() is read on the next
  // line.
  auto&& storage = std::forward<V>(value).storage();
  switch (value.kind()) {
    case PropertyValue::Kind::Null: return ValueCell();
    case PropertyValue::Kind::Bool: return ValueCell(Storage(std::get<bool>(storage)));
    case PropertyValue::Kind::Int: return ValueCell(Storage(std::get<std::int64_t>(storage)));
    case PropertyValue::Kind::Float: return ValueCell(Storage(std::get<double>(storage)));
    case PropertyValue::Kind::String: {
      if constexpr (kMove) {
        // The alternatives are chosen by index, and the index has to agree with the tag byte
        // decode_at and decode_leaf read for the same type: 4 string, 5 list, 6 map, 7 stored, 8
        // binary.
        return ValueCell(Storage(std::in_place_index<4>, std::move(std::get<std::string>(storage))));
      } else {
        return ValueCell(Storage(std::in_place_index<4>, std::get<std::string>(storage)));
      }
    }
    case PropertyValue::Kind::Binary: {
      auto&& binary = std::get<store::ZelkBinary>(storage);
      if constexpr (kMove) {
        // Only the segments are kept. The total length is left behind and is added up again in
        // into_property_value.
        return ValueCell(Storage(std::in_place_index<8>, std::move(binary.segments)));
      } else {
        return ValueCell(Storage(std::in_place_index<8>, binary.segments));
      }
    }
    case PropertyValue::Kind::List: {
      auto&& list = std::get<PropertyValue::List>(storage);
      ValueCell::List cells;
      cells.reserve(list.size());
      // Elements of a list held alone are moved out; those of a list
      // another value shares are copied.
      bool moved = false;
      if constexpr (kMove) {
        if (list.is_unshared()) {
          for (auto& item : list) cells.push_back(ValueCell::from_property_value(std::move(item)));
          moved = true;
        }
      }
      if (!moved) {
        // Reached for an lvalue and also for an rvalue whose list is shared; the const view keeps
        // the iteration read-only, as other values may still use these elements.
        for (const auto& item : std::as_const(list)) cells.push_back(ValueCell::from_property_value(item));
      }
      return ValueCell(Storage(std::in_place_index<5>, std::move(cells)));
    }
    case PropertyValue::Kind::Map: {
      auto&& map = std::get<PropertyValue::Map>(storage);
      ValueCell::Map pairs;
      pairs.reserve(map.size());
      // The pairs are kept in the map's own iteration order. Keys are copied even when the value
      // is moved, since a map's keys are const while they sit in it.
      for (auto&& [key, item] : map) {
        if constexpr (kMove) {
          pairs.emplace_back(key, ValueCell::from_property_value(std::move(item)));
        } else {
          pairs.emplace_back(key, ValueCell::from_property_value(item));
        }
      }
      return ValueCell(Storage(std::in_place_index<6>, std::move(pairs)));
    }
    // Every kind without a cell form of its own is wrapped whole and later written by the store
    // codec (see encode_leaf).
    default: {
      if constexpr (kMove) {
        return ValueCell(Storage(std::in_place_index<7>, ValueCell::Stored{std::move(value)}));
      } else {
        return ValueCell(Storage(std::in_place_index<7>, ValueCell::Stored{value}));
      }
    }
  }
}

}  // namespace

ValueCell ValueCell::from_property_value(const PropertyValue& value) { return convert(value); }

ValueCell ValueCell::from_property_value(PropertyValue&& value) { return convert(std::move(value)); }

// Consumes the cell: strings, segments and nested cells are moved out, so the cell must not be
// read for its value afterwards. Recurses once per level of nesting.
PropertyValue ValueCell::into_property_value() && {
  switch (tag()) {
    case Tag::Null: return PropertyValue();
    case Tag::Bool: return PropertyValue(std::get<bool>(storage_));
    case Tag::Int: return PropertyValue(std::get<std::int64_t>(storage_));
    case Tag::Float: return PropertyValue(std::get<double>(storage_));
    case Tag::String: return PropertyValue(std::move(std::get<std::string>(storage_)));
    case Tag::List: {
      List& cells = std::get<List>(storage_);
      PropertyValue::List list;
      list.reserve(cells.size());
      for (ValueCell& cell : cells) list.push_back(std::move(cell).into_property_value());
      return PropertyValue(std::move(list));
    }
    case Tag::Map: {
      // std::map orders the keys by their bytes; assigning in cell order
      // lets a later pair of a key replace an earlier one.
      PropertyValue::Map map;
      // A decoded map cell may hold the same key twice, as decode_at appends pairs without
      // comparing keys: a=1 followed by a=2 becomes a map with a=2 alone.
      for (auto& [key, cell] : std::get<Map>(storage_)) {
        map.insert_or_assign(std::move(key), std::move(cell).into_property_value());
      }
      return PropertyValue(std::move(map));
    }
    case Tag::Stored: return std::move(std::get<Stored>(storage_).value);
    case Tag::Binary: {
      store::ZelkBinary binary;
      binary.segments = std::move(std::get<Segments>(storage_));
      // The length is derived from the segments, so segments of 3 and 5 bytes add 8.
      for (const auto& segment : binary.segments) binary.len += segment.size();
      return PropertyValue(std::move(binary));
    }
  }
  return PropertyValue();
}

// Appends to `out`. After an error the bytes written up to that point are still there, so a caller
// has to discard them.
CodecResult<void> ValueCell::encode_binary(std::vector<std::uint8_t>& out) const {
  return encode_at(out, 0);
}

CodecResult<void> ValueCell::encode_at(std::vector<std::uint8_t>& out, std::size_t depth) const {
  // Lists and maps recurse through here alone; everything else is written
  // by encode_leaf, whose frame the recursion does not carry.
  if (tag() == Tag::List) {
    // `depth` counts the containers around this one. With a limit of 2, [[1]] is written, since
    // the scalar is not checked, but [[[]]] fails at its innermost list even though that is empty.
    // decode_at applies the same bound, so whatever nesting is written can be read back.
    if (depth >= kMaxCellNesting) return std::unexpected(too_deep_to_encode());
    const List& cells = std::get<List>(storage_);
    write_u8(out, static_cast<std::uint8_t>(Tag::List));
    write_len(out, cells.size());
    for (const ValueCell& cell : cells) {
      if (auto ok = cell.encode_at(out, depth + 1); !ok) return ok;
    }
    return {};
  }
  if (tag() == Tag::Map) {
    if (depth >= kMaxCellNesting) return std::unexpected(too_deep_to_encode());
    const Map& pairs = std::get<Map>(storage_);
    write_u8(out, static_cast<std::uint8_t>(Tag::Map));
    write_len(out, pairs.size());
    for (const auto& [key, cell] : pairs) {
      // Key before cell: decode_at reads the key of a pair before the tag of its value.
      write_bytes(out, std::string_view(key));
      if (auto ok = cell.encode_at(out, depth + 1); !ok) return ok;
    }
    return {};
  }
  return encode_leaf(out);
}

CodecResult<void> ValueCell::encode_leaf(std::vector<std::uint8_t>& out) const {
  // The tag goes first because the reader needs it to know how to take the bytes that follow.
  write_u8(out, static_cast<std::uint8_t>(tag()));
  switch (tag()) {
    case Tag::Null: return {};
    case Tag::Bool: write_u8(out, std::get<bool>(storage_) ? 1 : 0); return {};
    case Tag::Int: write_u64(out, static_cast<std::uint64_t>(std::get<std::int64_t>(storage_))); return {};
    // The bit pattern is written, not a rounded or textual form, so negative zero and NaN payloads
    // survive the round trip.
    case Tag::Float: write_u64(out, std::bit_cast<std::uint64_t>(std::get<double>(storage_))); return {};
    case Tag::String: write_bytes(out, std::string_view(std::get<std::string>(storage_))); return {};
    case Tag::Stored: {
      const PropertyValue& value = std::get<Stored>(storage_).value;
      // The length stands before the value, so the size has to be known before any byte of the
      // value is written. It must equal what write_property_value then appends, since the reader
      // takes exactly that many bytes.
      auto size = store::property_value_encoded_size(value);
      if (!size) return std::unexpected(SnapshotCodecError::encode(size.error().display()));
      write_len(out, *size);
      if (auto ok = store::write_property_value(out, value); !ok) {
        return std::unexpected(SnapshotCodecError::encode(ok.error().display()));
      }
      return {};
    }
    case Tag::Binary: {
      const Segments& segments = std::get<Segments>(storage_);
      // A segment count, then each segment with its own length, so the division into segments is
      // kept and not just the joined bytes.
      write_len(out, segments.size());
      for (const auto& segment : segments) write_bytes(out, std::span<const std::uint8_t>(segment));
      return {};
    }
    case Tag::List:
    case Tag::Map: break;  // encode_at's
  }
  return {};
}

CodecResult<ValueCell> ValueCell::decode_binary(BodyReader& reader) {
  return decode_at(reader, 0, std::nullopt);
}

// Reads the same wire form as decode_binary, but a list at the top is built directly as a packed
// list, converting each element as soon as it is decoded, so that the whole list never exists as
// cells.
CodecResult<PropertyValue> ValueCell::decode_value(BodyReader& reader) {
  const auto converted = [](CodecResult<ValueCell> cell) -> CodecResult<PropertyValue> {
    if (!cell) return std::unexpected(cell.error());
    return std::move(*cell).into_property_value();
  };
  auto tag = reader.read_u8();
  if (!tag) return std::unexpected(tag.error());
  // The tag byte is already consumed and cannot be read again, so it is handed on as first_tag.
  if (*tag != static_cast<std::uint8_t>(Tag::List)) return converted(decode_at(reader, 0, *tag));
  auto count = reader.read_count("list value");
  if (!count) return std::unexpected(count.error());
  return store::read_packed_list(
      *count, store::packed_list_room(*count, reader.remaining()),
      [&] { return converted(decode_at(reader, 1, std::nullopt)); },
      [] { return BodyReader::out_of_memory(); });
}

// Each turn of the outer loop reads one cell header or leaf; the inner loop then closes whatever
// that completes. For a list of two ints, the list is pushed with left = 2, the first int brings
// it to 1 and the outer loop goes on, the second brings it to 0, and the list is popped and
// returned because nothing is open.
CodecResult<ValueCell> ValueCell::decode_at(BodyReader& reader, std::size_t depth,
                                            std::optional<std::uint8_t> first_tag) {
  // Without recursion: the lists and maps being filled wait on an explicit
  // stack, so nesting costs heap, never the thread's stack.
  struct Open {
    ValueCell container;      // a List or a Map
    std::uint64_t left = 0;   // items still to read
    std::string key;          // a map's key for the item being read
  };
  std::vector<Open> open;
  while (true) {
    // Runs before every value directly inside a map, including the one after a nested container
    // has closed. The key waits in the Open entry because its value may itself take many turns to
    // finish.
    if (!open.empty() && open.back().container.tag() == Tag::Map) {
      auto key = reader.read_string();
      if (!key) return std::unexpected(key.error());
      open.back().key = std::move(*key);
    }
    // The exchange empties first_tag, so it stands in for the first tag only and all later ones
    // come from the reader.
    auto tag = first_tag ? CodecResult<std::uint8_t>(*std::exchange(first_tag, std::nullopt)) : reader.read_u8();
    if (!tag) return std::unexpected(tag.error());
    ValueCell done;
    if (*tag == 5 || *tag == 6) {
      const bool is_list = *tag == 5;
      const std::string_view item = is_list ? "list value" : "map entry";
      auto count = reader.read_count(item);
      if (!count) return std::unexpected(count.error());
      // open.size() containers are waiting here and `depth` more are held by the caller; together
      // they are the depth encode_at would have passed for this one.
      if (open.size() + depth >= kMaxCellNesting) return std::unexpected(too_deep_to_decode());
      Open next;
      if (is_list) {
        auto cells = BodyReader::vec_with_bounded_capacity<ValueCell>(*count, item);
        if (!cells) return std::unexpected(cells.error());
        next.container = ValueCell(Storage(std::in_place_index<5>, std::move(*cells)));
      } else {
        auto pairs = BodyReader::vec_with_bounded_capacity<std::pair<std::string, ValueCell>>(*count, item);
        if (!pairs) return std::unexpected(pairs.error());
        next.container = ValueCell(Storage(std::in_place_index<6>, std::move(*pairs)));
      }
      // An empty container is finished at once. If it were pushed, the decrement of left from 0
      // would wrap around and the container would wait for items that do not exist.
      if (*count != 0) {
        next.left = *count;
        open.push_back(std::move(next));
        continue;
      }
      done = std::move(next.container);
    } else {
      auto leaf = decode_leaf(reader, *tag);
      if (!leaf) return std::unexpected(leaf.error());
      done = std::move(*leaf);
    }
    // Hand the finished cell to the container waiting for it; a container
    // that thereby becomes full is finished in turn.
    while (true) {
      if (open.empty()) return done;
      Open& top = open.back();
      if (top.container.tag() == Tag::List) {
        std::get<List>(top.container.storage_).push_back(std::move(done));
      } else {
        std::get<Map>(top.container.storage_).emplace_back(std::move(top.key), std::move(done));
      }
      if (--top.left != 0) break;
      // The container is moved out before pop_back destroys its entry, then goes round again as an
      // item of the next one out.
      done = std::move(top.container);
      open.pop_back();
    }
  }
}

CodecResult<ValueCell> ValueCell::decode_leaf(BodyReader& reader, std::uint8_t tag) {
  switch (tag) {
    case 0: return ValueCell();
    case 1: {
      auto b = reader.read_u8();
      if (!b) return std::unexpected(b.error());
      // Any nonzero byte reads as true, so a 2 is accepted and would be written again as 1.
      return ValueCell(Storage(*b != 0));
    }
    case 2: {
      auto v = reader.read_u64();
      if (!v) return std::unexpected(v.error());
      return ValueCell(Storage(static_cast<std::int64_t>(*v)));
    }
    case 3: {
      auto v = reader.read_u64();
      if (!v) return std::unexpected(v.error());
      return ValueCell(Storage(std::bit_cast<double>(*v)));
    }
    case 4: {
      auto s = reader.read_string();
      if (!s) return std::unexpected(s.error());
      return ValueCell(Storage(std::in_place_index<4>, std::move(*s)));
    }
    case 7: {
      auto bytes = reader.read_bytes();
      if (!bytes) return std::unexpected(bytes.error());
      // The value has to be decoded from its own length-prefixed bytes alone; a failure of the
      // store codec is passed on as a snapshot decode error with the same text.
      auto value = store::decode_property_value(*bytes);
      if (!value) return std::unexpected(SnapshotCodecError::decode(value.error().display()));
      return ValueCell(Storage(std::in_place_index<7>, Stored{std::move(*value)}));
    }
    case 8: {
      auto count = reader.read_count("binary segment");
      if (!count) return std::unexpected(count.error());
      auto segments =
          BodyReader::vec_with_bounded_capacity<std::vector<std::uint8_t>>(*count, "binary segment");
      if (!segments) return std::unexpected(segments.error());
      for (std::uint64_t i = 0; i < *count; ++i) {
        auto bytes = reader.read_bytes();
        if (!bytes) return std::unexpected(bytes.error());
        // Each segment is copied into a vector the cell owns.
        segments->emplace_back(bytes->begin(), bytes->end());
      }
      return ValueCell(Storage(std::in_place_index<8>, std::move(*segments)));
    }
    // 5 and 6 never arrive here, as decode_at handles them itself, so this is reached for 9 and
    // above.
    default:
      return std::unexpected(
          SnapshotCodecError::decode("invalid property value tag " + std::to_string(tag)));
  }
}

}  // namespace zelk::snapshot
