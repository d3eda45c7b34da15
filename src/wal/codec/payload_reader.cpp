/*
 * Turns the bytes of a logged mutation payload back into events, and judges whether a run of bytes
 * could be the start of such a payload. The free functions at the end check the magic and, for a
 * batch, the event count, then drive a reader over the rest, which descends from event to property
 * list to value. The steps share one cursor that only moves forward, so fields must be read in the
 * order they were written. Failures come back as error results, and a std::bad_alloc thrown on the
 * way is caught in the entry points.
 */
#include "wal/codec/payload_reader.hpp"

#include <bit>
#include <limits>
#include <optional>
#include <type_traits>
#include <utility>

#include "store/byte_order.hpp"
#include "store/codec.hpp"
#include "store/intern.hpp"
#include "store/packed_list.hpp"
#include "store/schema_codec.hpp"
#include "store/types/temporal_zone.hpp"
#include "store/utf8.hpp"
#include "wal/codec/encode.hpp"

namespace zelk::wal::codec {

using store::load_le;
using store::utf8_fault;

namespace {

using store::MutationEvent;
using store::PropertyValue;

WalError decode_error(std::string text) { return WalError::decode(std::move(text)); }

// Shared by read_count and the batch walk, so an impossible event count and an impossible inner
// count are worded alike.
WalError count_exceeds(std::string_view label, std::uint64_t count) {
  return decode_error(std::string(label) + " count " + std::to_string(count) +
                      " exceeds remaining WAL payload");
}

}  // namespace

// Reads one fixed-width field into `var` or returns its error.
#define ZELK_WAL_READ(var, expr)                                       \
  auto var##_r = (expr);                                               \
  if (!var##_r) return std::unexpected(std::move(var##_r.error()));    \
  auto var = std::move(*var##_r)

// Builds the error and nothing else. A caller inside the reader that wants the cut noted for
// ran_out() has to go through short_of instead.
WalError PayloadReader::truncated() { return decode_error("truncated WAL mutation payload"); }

WalError PayloadReader::too_large(std::string_view label, std::uint64_t count) {
  return decode_error(std::string(label) + " count " + std::to_string(count) +
                      " is too large to allocate");
}

WalError PayloadReader::past_end(std::uint64_t n) {
  // Compared by subtraction because pos_ + n could wrap round: with a 64-bit size_t, pos_ 12 and a
  // stored length of 2^64 - 5 would add up to 7 and look as if it fitted.
  if (n > std::numeric_limits<std::size_t>::max() - pos_) {
    // No payload can reach past the address range, so these bytes are not the start of a longer
    // one.
    ran_out_ = false;
    return decode_error("WAL mutation payload offset overflow");
  }
  return short_of(n);
}

// Sets ran_out_ from the declared length, with pos_ still where the failed read began. With 40
// bytes given of 100 declared and pos_ at 38, a u64 needs 8 but has 2; 62 declared bytes are left,
// so ran_out_ becomes true. A reader given its whole payload has the same bytes left by either
// measure, so a read that does not fit leaves it false.
WalError PayloadReader::short_of(std::uint64_t n) noexcept {
  ran_out_ = n <= declared_left();
  return truncated();
}

WalResult<std::span<const std::uint8_t>> PayloadReader::read_bytes() {
  ZELK_WAL_READ(length, read_u64());
  // Taken after the length field and before take moves pos_, so it marks the first byte of the
  // body.
  const std::size_t start = pos_;
  if (auto r = take(length); !r) return std::unexpected(std::move(r.error()));
  return bytes_.subspan(start, static_cast<std::size_t>(length));
}

// Compares the length itself rather than calling take, since on a cut string the text check needs
// pos_ still at the first byte of the text. The view points into the input and is good only as
// long as those bytes are.
WalResult<std::string_view> PayloadReader::read_str() {
  ZELK_WAL_READ(length, read_u64());
  if (length > remaining()) {
    // Cut short: what is given must still be the start of UTF-8 text.
    WalError error = past_end(length);
    // A length that could still be met later is not enough: if 10 bytes are announced and one of
    // the 4 given is 0xFF, which UTF-8 never contains, more bytes cannot mend the text and the
    // payload counts as broken.
    if (ran_out_ && !store::is_utf8_prefix(bytes_.subspan(pos_))) ran_out_ = false;
    return std::unexpected(std::move(error));
  }
  const auto bytes = bytes_.subspan(pos_, static_cast<std::size_t>(length));
  pos_ += bytes.size();
  if (auto fault = utf8_fault(bytes)) {
    return std::unexpected(decode_error("invalid UTF-8 in WAL payload: " + *fault));
  }
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

WalResult<std::string> PayloadReader::read_string() {
  ZELK_WAL_READ(text, read_str());
  return std::string(text);
}

WalResult<std::uint64_t> PayloadReader::read_count(std::string_view label) {
  ZELK_WAL_READ(count, read_u64());
  // Measured against the declared length, so a cut payload is not refused for elements that have
  // yet to come: after the count, 60 declared bytes left allow a count of 60 even if only 5 of
  // them are given. One byte per element is the least that a value can take, so this is a first
  // bound and not proof that the elements fit. A refusal leaves ran_out_ false.
  if (count > declared_left()) return std::unexpected(count_exceeds(label, count));
  return count;
}

// ---- values ---------------------------------------------------------------------

WalResult<PropertyValue> PayloadReader::read_value_at(std::size_t depth) {
  ZELK_WAL_READ(tag, read_u8());
  if (tag == store::codec_tag::kList || tag == store::codec_tag::kMap) {
    // Nesting is bounded, so a hostile payload cannot run the recursion
    // off the stack.
    if (depth >= store::kMaxValueNesting) {
      return std::unexpected(decode_error("property value nesting exceeds " +
                                          std::to_string(store::kMaxValueNesting) + " levels"));
    }
    return tag == store::codec_tag::kList ? read_list(depth) : read_map(depth);
  }
  return read_leaf(tag);
}

// Only the outermost list takes the packed path. Its elements come back through read_value_at
// while in_packed_list_ is set, so a list below it, even one inside a map, is built as a plain
// vector of values. Two lists side by side in a map that is not itself inside a list are each
// packed, as the flag is cleared between them.
WalResult<PropertyValue> PayloadReader::read_list(std::size_t depth) {
  ZELK_WAL_READ(count, read_count("property list value"));
  if (!in_packed_list_) {
    in_packed_list_ = true;
    auto list = store::read_packed_list(
        count, store::packed_list_room(count, remaining()), [&] { return read_value_at(depth + 1); },
        [] { return WalError::out_of_memory("WAL record decoding"); });
    // Cleared before the result is looked at, so a later list read by this reader can be packed
    // again.
    in_packed_list_ = false;
    return list;
  }
  auto items = vec_with_capacity<PropertyValue>("property list value", count);
  if (!items) return std::unexpected(std::move(items.error()));
  for (std::uint64_t i = 0; i < count; ++i) {
    auto item = read_value_at(depth + 1);
    if (!item) return item;
    items->push_back(std::move(*item));
  }
  return PropertyValue(std::move(*items));
}

// Nothing is reserved for the map, so a large count costs memory only as entries arrive. For the
// keys a, c, a the third is not above c and overwrites the first, leaving two entries from a count
// of 3.
WalResult<PropertyValue> PayloadReader::read_map(std::size_t depth) {
  ZELK_WAL_READ(count, read_count("property map entry"));
  PropertyValue::Map map;
  for (std::uint64_t i = 0; i < count; ++i) {
    auto key = read_string();
    if (!key) return std::unexpected(std::move(key.error()));
    auto item = read_value_at(depth + 1);
    if (!item) return item;
    // Keys normally arrive ascending: append at the end; otherwise insert,
    // a repeated key keeping the later value.
    if (map.empty() || std::prev(map.end())->first < *key) {
      map.emplace_hint(map.end(), std::move(*key), std::move(*item));
    } else {
      map.insert_or_assign(std::move(*key), std::move(*item));
    }
  }
  return PropertyValue(std::move(map));
}

WalResult<PropertyValue> PayloadReader::read_binary() {
  ZELK_WAL_READ(count, read_count("binary segment"));
  auto segments = vec_with_capacity<std::vector<std::uint8_t>>("binary segment", count);
  if (!segments) return std::unexpected(std::move(segments.error()));
  store::ZelkBinary binary;
  binary.segments = std::move(*segments);
  for (std::uint64_t i = 0; i < count; ++i) {
    ZELK_WAL_READ(bytes, read_bytes());
    // Empty segments are kept, so the value writes back to the same bytes.
    binary.segments.emplace_back(bytes.begin(), bytes.end());
    // The total over the segments: lengths 3, 0 and 5 give 8, with the empty segment still held in
    // the list.
    binary.len += bytes.size();
  }
  return PropertyValue(std::move(binary));
}

template <class T>
WalResult<store::ZelkVector> PayloadReader::read_coords(std::string_view label,
                                                        std::uint64_t dimension) {
  ZELK_WAL_READ(count, read_count(label));
  // The elements must be there before room for them is made: a count the
  // bytes cannot back ends as a truncated read without allocating.
  if (count > declared_left() / sizeof(T)) return std::unexpected(truncated());
  if (count > remaining() / sizeof(T)) return std::unexpected(short_of(count * sizeof(T)));
  // Memory that cannot be had throws, for decode_event(s) to report.
  std::vector<T> coords(static_cast<std::size_t>(count));
  // An empty vector may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (count != 0) std::memcpy(coords.data(), bytes_.data() + pos_, coords.size() * sizeof(T));
  if constexpr (std::endian::native == std::endian::big && sizeof(T) > 1) {
    // The elements were copied in as stored, little-endian, so each is decoded in place from its
    // own bytes.
    for (auto& c : coords) c = load_le<T>(reinterpret_cast<const std::uint8_t*>(&c));
  }
  pos_ += coords.size() * sizeof(T);
  // The payload carries the length twice, as the dimension before the element code and as this
  // count, and the two have to agree.
  if (count != dimension) {
    return std::unexpected(decode_error("vector dimension mismatch: declared " +
                                        std::to_string(dimension) + ", got " +
                                        std::to_string(count)));
  }
  return store::ZelkVector{static_cast<std::size_t>(dimension),
                           store::VectorValues(std::move(coords))};
}

WalResult<store::ZelkVector> PayloadReader::read_vector() {
  ZELK_WAL_READ(dimension, read_u64());
  ZELK_WAL_READ(code, read_u8());
  // The code sets the element width, and so how many bytes each counted element takes: 8, 4, 8, 4,
  // 2 and 1 for codes 1 to 6.
  switch (code) {
    case 1: return read_coords<double>("float64 vector value", dimension);
    case 2: return read_coords<float>("float32 vector value", dimension);
    case 3: return read_coords<std::int64_t>("int64 vector value", dimension);
    case 4: return read_coords<std::int32_t>("int32 vector value", dimension);
    case 5: return read_coords<std::int16_t>("int16 vector value", dimension);
    case 6: return read_coords<std::int8_t>("int8 vector value", dimension);
    default:
      return std::unexpected(decode_error("unknown vector value tag " + std::to_string(code)));
  }
}

// Nothing in here leads back to read_value_at, so its many locals are gone before any deeper value
// is read. Kept out of line, they add nothing to the frames that pile up with nesting.
WalResult<PropertyValue> PayloadReader::read_leaf(std::uint8_t tag) {
  namespace t = store::codec_tag;
  switch (tag) {
    case t::kNull: return PropertyValue();
    case t::kBool: {
      ZELK_WAL_READ(b, read_u8());
      return PropertyValue(b != 0);
    }
    case t::kInt: {
      ZELK_WAL_READ(i, read_i64());
      return PropertyValue(i);
    }
    case t::kFloat: {
      ZELK_WAL_READ(f, read_f64());
      return PropertyValue(f);
    }
    case t::kString: {
      ZELK_WAL_READ(s, read_string());
      return PropertyValue(std::move(s));
    }
    case t::kDate: {
      ZELK_WAL_READ(year, read_i32());
      ZELK_WAL_READ(month, read_u32());
      ZELK_WAL_READ(day, read_u32());
      return PropertyValue(store::ZelkDate{year, month, day});
    }
    case t::kTime: {
      ZELK_WAL_READ(hour, read_u32());
      ZELK_WAL_READ(minute, read_u32());
      ZELK_WAL_READ(second, read_u32());
      ZELK_WAL_READ(nano, read_u32());
      ZELK_WAL_READ(offset, read_i32());
      return PropertyValue(store::ZelkTime{hour, minute, second, nano, offset});
    }
    case t::kLocalTime: {
      ZELK_WAL_READ(hour, read_u32());
      ZELK_WAL_READ(minute, read_u32());
      ZELK_WAL_READ(second, read_u32());
      ZELK_WAL_READ(nano, read_u32());
      return PropertyValue(store::ZelkLocalTime{hour, minute, second, nano});
    }
    case t::kDateTime:
    // Both tags share the body up to the offset; only the zoned one has a name after it, which
    // must be consumed even when the zone is not found, or the next field would start in the
    // middle of it.
    case t::kDateTimeZoned: {
      store::ZelkDateTime v;
      ZELK_WAL_READ(year, read_i32());
      ZELK_WAL_READ(month, read_u32());
      ZELK_WAL_READ(day, read_u32());
      ZELK_WAL_READ(hour, read_u32());
      ZELK_WAL_READ(minute, read_u32());
      ZELK_WAL_READ(second, read_u32());
      ZELK_WAL_READ(nano, read_u32());
      ZELK_WAL_READ(offset, read_i32());
      v.year = year;
      v.month = month;
      v.day = day;
      v.hour = hour;
      v.minute = minute;
      v.second = second;
      v.nanosecond = nano;
      v.offset_seconds = offset;
      if (tag == t::kDateTimeZoned) {
        ZELK_WAL_READ(name, read_string());
        // A zone the system's zone data no longer knows keeps the value as
        // the fixed offset it had at that instant (the fields are the
        // reading at that offset): the instant survives, and the commit is
        // not lost over a tzdata update.
        if (auto zone = store::ZoneId::lookup(name)) v.zone = *zone;
      }
      return PropertyValue(v);
    }
    case t::kLocalDateTime: {
      ZELK_WAL_READ(year, read_i32());
      ZELK_WAL_READ(month, read_u32());
      ZELK_WAL_READ(day, read_u32());
      ZELK_WAL_READ(hour, read_u32());
      ZELK_WAL_READ(minute, read_u32());
      ZELK_WAL_READ(second, read_u32());
      ZELK_WAL_READ(nano, read_u32());
      return PropertyValue(store::ZelkLocalDateTime{year, month, day, hour, minute, second, nano});
    }
    case t::kDuration: {
      ZELK_WAL_READ(months, read_i64());
      ZELK_WAL_READ(days, read_i64());
      ZELK_WAL_READ(seconds, read_i64());
      ZELK_WAL_READ(nanos, read_i64());
      return PropertyValue(store::ZelkDuration{months, days, seconds, nanos});
    }
    case t::kPoint: {
      store::ZelkPoint p;
      ZELK_WAL_READ(x, read_f64());
      ZELK_WAL_READ(y, read_f64());
      ZELK_WAL_READ(presence, read_u8());
      // The presence byte decides where srid lies: the body is 21 bytes without z and 29 with it.
      // Any other value is refused, as it would leave the position of the rest unknown.
      if (presence > 1) {
        return std::unexpected(
            decode_error("invalid point z-presence tag " + std::to_string(presence)));
      }
      p.x = x;
      p.y = y;
      if (presence == 1) {
        ZELK_WAL_READ(z, read_f64());
        p.z = z;
      }
      ZELK_WAL_READ(srid, read_u32());
      p.srid = srid;
      return PropertyValue(p);
    }
    case t::kVector: {
      ZELK_WAL_READ(v, read_vector());
      return PropertyValue(std::move(v));
    }
    case t::kBinary: return read_binary();
    default:
      return std::unexpected(
          decode_error("unknown WAL property value tag " + std::to_string(tag)));
  }
}

// ---- events ---------------------------------------------------------------------

WalResult<store::PropertyMap> PayloadReader::read_properties() {
  ZELK_WAL_READ(count, read_count("property"));
  store::PropertyMap map;
  map.reserve(static_cast<std::size_t>(std::min(count, kMaxUpfrontElements)));
  for (std::uint64_t i = 0; i < count; ++i) {
    ZELK_WAL_READ(key, read_str());
    auto value = read_value();
    if (!value) return std::unexpected(std::move(value.error()));
    map.insert(store::intern(key), std::move(*value));
  }
  return map;
}

WalResult<std::vector<std::string>> PayloadReader::read_string_vec() {
  ZELK_WAL_READ(count, read_count("string"));
  auto out = vec_with_capacity<std::string>("string", count);
  if (!out) return std::unexpected(std::move(out.error()));
  for (std::uint64_t i = 0; i < count; ++i) {
    ZELK_WAL_READ(s, read_string());
    out->push_back(std::move(s));
  }
  // Moves the vector out of the result object; returning *out would copy every string.
  return std::move(*out);
}

WalResult<MutationEvent> PayloadReader::read_event() {
  using E = MutationEvent;
  ZELK_WAL_READ(tag, read_u8());
  // Tag 0 wraps to 255 here, so the single test below refuses it along with tags above 16. Tags
  // are Kind values plus one: reordering Kind would change what logged bytes mean, and a further
  // kind needs the bound raised as well as a case.
  const auto index = static_cast<std::uint8_t>(tag - 1);
  if (index >= 16) {
    return std::unexpected(decode_error("unknown WAL mutation tag " + std::to_string(tag)));
  }
  switch (static_cast<E::Kind>(index)) {
    case E::Kind::CreateNode: {
      ZELK_WAL_READ(id, read_u64());
      ZELK_WAL_READ(labels, read_string_vec());
      ZELK_WAL_READ(properties, read_properties());
      return E(E::CreateNode{id, std::move(labels), std::move(properties)});
    }
    case E::Kind::CreateRelationship: {
      ZELK_WAL_READ(id, read_u64());
      ZELK_WAL_READ(src, read_u64());
      ZELK_WAL_READ(dst, read_u64());
      ZELK_WAL_READ(rel_type, read_string());
      ZELK_WAL_READ(properties, read_properties());
      return E(E::CreateRelationship{id, src, dst, std::move(rel_type), std::move(properties)});
    }
    case E::Kind::SetNodeProperty:
    case E::Kind::SetRelationshipProperty: {
      ZELK_WAL_READ(id, read_u64());
      ZELK_WAL_READ(key, read_str());
      auto value = read_value();
      if (!value) return std::unexpected(std::move(value.error()));
      const store::Name name = store::intern(key);
      // The two kinds have the same fields on disk, so one case reads both and the tag picks the
      // event type.
      if (index == static_cast<std::uint8_t>(E::Kind::SetNodeProperty)) {
        return E(E::SetNodeProperty{id, name, std::move(*value)});
      }
      return E(E::SetRelationshipProperty{id, name, std::move(*value)});
    }
    case E::Kind::RemoveNodeProperty:
    case E::Kind::RemoveRelationshipProperty: {
      ZELK_WAL_READ(id, read_u64());
      ZELK_WAL_READ(key, read_str());
      const store::Name name = store::intern(key);
      if (index == static_cast<std::uint8_t>(E::Kind::RemoveNodeProperty)) {
        return E(E::RemoveNodeProperty{id, name});
      }
      return E(E::RemoveRelationshipProperty{id, name});
    }
    case E::Kind::AddNodeLabel: {
      ZELK_WAL_READ(id, read_u64());
      ZELK_WAL_READ(label, read_string());
      return E(E::AddNodeLabel{id, std::move(label)});
    }
    case E::Kind::RemoveNodeLabel: {
      ZELK_WAL_READ(id, read_u64());
      ZELK_WAL_READ(label, read_string());
      return E(E::RemoveNodeLabel{id, std::move(label)});
    }
    case E::Kind::DeleteRelationship: {
      ZELK_WAL_READ(id, read_u64());
      return E(E::DeleteRelationship{id});
    }
    case E::Kind::DeleteNode: {
      ZELK_WAL_READ(id, read_u64());
      return E(E::DeleteNode{id});
    }
    case E::Kind::DetachDeleteNode: {
      ZELK_WAL_READ(id, read_u64());
      return E(E::DetachDeleteNode{id});
    }
    case E::Kind::Clear: return E(E::Clear{});
    case E::Kind::CreateIndex: {
      ZELK_WAL_READ(bytes, read_bytes());
      // The store decoder sees just the bytes of this byte string, so it cannot run on into the
      // flag that follows.
      auto request = store::decode_index_request(bytes);
      if (!request) {
        return std::unexpected(
            decode_error("CreateIndex decode failed: " + request.error().display()));
      }
      ZELK_WAL_READ(flag, read_u8());
      return E(E::CreateIndex{std::move(*request), flag != 0});
    }
    case E::Kind::DropIndex: {
      ZELK_WAL_READ(name, read_string());
      ZELK_WAL_READ(flag, read_u8());
      return E(E::DropIndex{std::move(name), flag != 0});
    }
    case E::Kind::CreateConstraint: {
      ZELK_WAL_READ(bytes, read_bytes());
      auto request = store::decode_constraint_request(bytes);
      if (!request) {
        return std::unexpected(
            decode_error("CreateConstraint decode failed: " + request.error().display()));
      }
      ZELK_WAL_READ(flag, read_u8());
      return E(E::CreateConstraint{std::move(*request), flag != 0});
    }
    case E::Kind::DropConstraint: {
      ZELK_WAL_READ(name, read_string());
      ZELK_WAL_READ(flag, read_u8());
      return E(E::DropConstraint{std::move(name), flag != 0});
    }
  }
  return std::unexpected(decode_error("unknown WAL mutation tag " + std::to_string(tag)));
}

#undef ZELK_WAL_READ

// ---- payloads -------------------------------------------------------------------

namespace {

// The size is tested first so that memcmp stays within the payload. A payload under 4 bytes is
// therefore reported as bad magic, not as truncated.
bool has_magic(std::span<const std::uint8_t> payload) {
  return payload.size() >= 4 && std::memcmp(payload.data(), kPayloadMagic, 4) == 0;
}

WalError trailing(std::size_t n) {
  return decode_error("trailing bytes in WAL mutation payload: " + std::to_string(n));
}

WalError out_of_memory() {
  // Every reservation is bounded by the payload's length; this is the
  // machine running out of memory on a large but honest payload.
  return WalError::out_of_memory("WAL record decoding");
}

}  // namespace

WalResult<MutationEvent> decode_event(std::span<const std::uint8_t> payload) {
  if (!has_magic(payload)) return std::unexpected(decode_error("WAL mutation payload has bad magic"));
  try {
    PayloadReader reader(payload.subspan(4));
    auto event = reader.read_event();
    if (!event) return event;
    // One event must use up the payload exactly; leftover bytes turn an otherwise good decode into
    // an error.
    if (reader.remaining() != 0) return std::unexpected(trailing(reader.remaining()));
    return event;
  } catch (const std::bad_alloc&) {
    return std::unexpected(out_of_memory());
  }
}

namespace {

// A batch payload's events, decoded one at a time: `counted(count)` once
// the count is checked, then `each(event)` for every event.
template <class Counted, class Each>
WalResult<void> walk_events(std::span<const std::uint8_t> payload, const Counted& counted,
                            const Each& each) {
  if (!has_magic(payload)) return std::unexpected(decode_error("WAL mutation payload has bad magic"));
  if (payload.size() < 12) return std::unexpected(PayloadReader::truncated());
  const auto count = load_le<std::uint64_t>(payload.data() + 4);
  // Every event takes at least its tag byte.
  if (count > payload.size() - 12) return std::unexpected(count_exceeds("WAL event", count));
  try {
    // Runs before any event is decoded, so the caller can make room or refuse. Both callbacks are
    // called inside the try, so a std::bad_alloc they throw is also reported as running out of
    // memory.
    if (auto r = counted(count); !r) return r;
    PayloadReader reader(payload.subspan(12));
    for (std::uint64_t i = 0; i < count; ++i) {
      auto event = reader.read_event();
      if (!event) return std::unexpected(std::move(event.error()));
      each(std::move(*event));
    }
    if (reader.remaining() != 0) return std::unexpected(trailing(reader.remaining()));
    return {};
  } catch (const std::bad_alloc&) {
    return std::unexpected(out_of_memory());
  }
}

}  // namespace

// Events gather in a local vector, so a failure part way through drops those already decoded and
// the caller gets only the error.
WalResult<std::vector<MutationEvent>> decode_events(std::span<const std::uint8_t> payload) {
  std::vector<MutationEvent> events;
  auto r = walk_events(
      payload,
      [&events](std::uint64_t count) -> WalResult<void> {
        auto reserved = PayloadReader::vec_with_capacity<MutationEvent>("WAL event", count);
        if (!reserved) return std::unexpected(std::move(reserved.error()));
        events = std::move(*reserved);
        return {};
      },
      [&events](MutationEvent&& event) { events.push_back(std::move(event)); });
  if (!r) return std::unexpected(std::move(r.error()));
  return events;
}

WalResult<void> for_each_event(std::span<const std::uint8_t> payload,
                               const std::function<void(MutationEvent&&)>& each) {
  // There is nothing to prepare for the count, as no events are kept. `each` must hold a function:
  // calling an empty one throws std::bad_function_call, which walk_events does not catch.
  return walk_events(
      payload, [](std::uint64_t) -> WalResult<void> { return {}; }, each);
}

WalResult<PayloadPrefix> read_payload_prefix(bool batch, std::span<const std::uint8_t> bytes,
                                             std::size_t declared) {
  using State = PayloadPrefix::State;
  declared = std::max(declared, bytes.size());
  const std::size_t head = batch ? 12 : 4;
  if (declared < head) return PayloadPrefix{};
  const std::size_t magic = std::min<std::size_t>(bytes.size(), 4);
  // Compares as much of the magic as was given, so 2 matching bytes still pass. With no bytes
  // there is nothing to contradict it, and the possibly null data pointer is not used.
  if (magic != 0 && std::memcmp(bytes.data(), kPayloadMagic, magic) != 0) return PayloadPrefix{};
  if (bytes.size() < head) return PayloadPrefix{State::RunsOn, 0};
  std::uint64_t count = 1;
  if (batch) {
    count = load_le<std::uint64_t>(bytes.data() + 4);
    // Every event takes at least its tag byte.
    if (count > declared - head) return PayloadPrefix{};
  }
  try {
    // Positions and declared length both count from after the head here, which is why the head is
    // added back to `end` below.
    PayloadReader reader(bytes.subspan(head), declared - head);
    for (std::uint64_t i = 0; i < count; ++i) {
      // For a batch of 2 events with 40 bytes given of 100 declared, the reader gets 28 bytes. If
      // the first event takes 20 and the second needs more than the 8 left but stays within the
      // declared length, the answer is RunsOn; if the second ends at position 27, it is Ends with
      // end 39.
      if (!reader.read_event()) return PayloadPrefix{reader.ran_out() ? State::RunsOn : State::Broken, 0};
    }
    // Bytes left over are no error here, unlike in decode_event and the batch walk; the caller
    // learns of them by comparing `end` with its own length. A batch with count 0 ends at 12.
    return PayloadPrefix{State::Ends, head + reader.position()};
  } catch (const std::bad_alloc&) {
    return std::unexpected(out_of_memory());
  }
}

}  // namespace zelk::wal::codec
