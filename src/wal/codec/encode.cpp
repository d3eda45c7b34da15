/*
 * Turns graph mutation events and the property values in them into the log's payload bytes, with
 * two sets of functions that walk the data the same way. The size functions add the exact length
 * to a running total and refuse overflow and too deep nesting; the write functions emit the bytes
 * and check neither. Writing is templated on a sink, so one body serves both a growing vector and
 * memory sized beforehand. A change to the layout has to be made on both sides at once, or
 * write_event_into no longer fills exactly what size_event counted.
 */
#include "wal/codec/encode.hpp"

#include <bit>
#include <cstring>
#include <limits>
#include <string>
#include <type_traits>
#include <variant>

#include "store/codec.hpp"
#include "store/schema_codec.hpp"
#include "util/internal_error.hpp"

namespace zelk::wal::codec {

namespace {

using store::MutationEvent;
using store::PropertyValue;
using Bytes = std::vector<std::uint8_t>;

// ---- sinks ------------------------------------------------------------------

// Appends to a byte vector.
struct VecSink {
  // The caller's own vector: bytes go after whatever it already held.
  Bytes& out;
  void byte(std::uint8_t b) { out.push_back(b); }
  void bytes(const void* data, std::size_t n) {
    if (n == 0) return;
    const auto* p = static_cast<const std::uint8_t*>(data);
    out.insert(out.end(), p, p + n);
  }
};

// Writes into memory already sized for what follows.
struct RawSink {
  // The next byte to write. Nothing here knows where the memory ends; the room has to come from
  // the matching size function.
  std::uint8_t* p;
  void byte(std::uint8_t b) noexcept { *p++ = b; }
  void bytes(const void* data, std::size_t n) noexcept {
    // Empty data may come with a null pointer, which memcpy must not be given even for a length of
    // 0.
    if (n != 0) std::memcpy(p, data, n);
    p += n;
  }
};

// Writes a fixed-width number in little-endian order on little- and big-endian hosts alike: a
// 32-bit 1 becomes 01 00 00 00. The width is that of T, so the type of the argument is part of the
// format; changing a field's type changes the layout and the constants in the size functions.
template <class Sink, class T>
inline void put(Sink& out, T value) {
  static_assert(std::is_trivially_copyable_v<T>);
  if constexpr (std::endian::native == std::endian::big && sizeof(T) > 1) {
    using U = std::conditional_t<sizeof(T) == 8, std::uint64_t,
                                 std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint16_t>>;
    // Floating-point coordinates go through an unsigned type of the same width, as std::byteswap
    // takes only integers.
    U bits = std::byteswap(std::bit_cast<U>(value));
    out.bytes(&bits, sizeof bits);
  } else {
    out.bytes(&value, sizeof value);
  }
}

// Counts and lengths take 8 bytes whatever the width of size_t; this is the 8 that the size
// functions add for each of them.
template <class Sink>
inline void put_count(Sink& out, std::size_t n) {
  put(out, static_cast<std::uint64_t>(n));
}

// Length in bytes, then the bytes, with no terminator: the key "age" takes 8 + 3 = 11.
template <class Sink>
inline void put_text(Sink& out, std::string_view s) {
  put_count(out, s.size());
  out.bytes(s.data(), s.size());
}

template <class Sink>
inline void put_byte_string(Sink& out, const Bytes& b) {
  put_count(out, b.size());
  out.bytes(b.data(), b.size());
}

// Three fields of 4 bytes, 12 in all; size_leaf counts on that for each value with a date.
template <class Sink>
void put_date(Sink& out, std::int32_t year, std::uint32_t month, std::uint32_t day) {
  put(out, year);
  put(out, month);
  put(out, day);
}

// Four fields of 4 bytes, 16 in all.
template <class Sink>
void put_time(Sink& out, std::uint32_t hour, std::uint32_t minute, std::uint32_t second,
              std::uint32_t nanosecond) {
  put(out, hour);
  put(out, minute);
  put(out, second);
  put(out, nanosecond);
}

// ---- sizes --------------------------------------------------------------------

WalError overflow() { return WalError::encode("payload length overflows usize"); }

// False means the sum did not fit; `running` then holds the wrapped value, so a total has to be
// thrown away after a failure.
inline bool add(std::size_t& running, std::size_t n) {
  return !__builtin_add_overflow(running, n, &running);
}

WalResult<void> size_value_at(const PropertyValue& value, std::size_t& running,
                              std::size_t depth);

// Adds the encoded length of a value that holds no other values. The constants are the one-byte
// tag plus the fixed fields write_leaf puts out, so the two switches have to change together.
// Staying out of line keeps its locals from adding to the stack frames size_value_at recurses
// through.
[[gnu::noinline]] WalResult<void> size_leaf(const PropertyValue& value, std::size_t& running) {
  using K = PropertyValue::Kind;
  const auto& s = value.storage();
  std::size_t n = 0;
  switch (value.kind()) {
    case K::Null: n = 1; break;
    case K::Bool: n = 2; break;
    case K::Int:
    case K::Float: n = 9; break;
    case K::String:
      // Tag and length, 1 + 8; the text itself is added at the end of the function.
      if (!add(running, 9)) return std::unexpected(overflow());
      n = std::get<std::string>(s).size();
      break;
    case K::Binary: {
      const auto& b = std::get<store::ZelkBinary>(s);
      // Tag and segment count; each segment then brings its own 8-byte length. Segments of 3 and 5
      // bytes give 9 + 11 + 13 = 33.
      if (!add(running, 9)) return std::unexpected(overflow());
      for (const auto& seg : b.segments) {
        if (!add(running, 8) || !add(running, seg.size())) return std::unexpected(overflow());
      }
      return {};
    }
    case K::List:
    case K::Map: throw InternalError("size_leaf called with a container value");
    // Tag plus fields: 1 + 12 for a date, 1 + 16 for a local time, and 4 more for the offset of a
    // Time.
    case K::Date: n = 13; break;
    case K::Time: n = 21; break;
    case K::LocalTime: n = 17; break;
    case K::DateTime: {
      const auto& v = std::get<store::ZelkDateTime>(s);
      // 1 + 12 + 16 + 4 for tag, date, time and offset, the same with or without a zone. A zone
      // adds its name as text, so one named UTC brings 33 to 44.
      if (!add(running, 33)) return std::unexpected(overflow());
      if (!v.zone) return {};
      if (!add(running, 8)) return std::unexpected(overflow());
      n = v.zone->name().size();
      break;
    }
    case K::LocalDateTime: n = 29; break;
    case K::Duration: n = 33; break;
    // Tag, x, y, the flag for z and a 4-byte srid make 22; z adds 8.
    case K::Point: n = std::get<store::ZelkPoint>(s).z ? 30 : 22; break;
    case K::Vector: {
      const auto& v = std::get<store::ZelkVector>(s);
      std::size_t width = std::visit(
          [](const auto& c) { return sizeof(typename std::decay_t<decltype(c)>::value_type); },
          v.values.storage());
      std::size_t body;
      // Width times count can overflow by itself, so it is checked before it joins the total. The
      // 18 below are tag, dimension, coordinate code and count (1 + 8 + 1 + 8): three 4-byte
      // coordinates take 18 + 12 = 30.
      if (__builtin_mul_overflow(width, v.values.len(), &body)) return std::unexpected(overflow());
      if (!add(running, 18)) return std::unexpected(overflow());
      n = body;
      break;
    }
  }
  if (!add(running, n)) return std::unexpected(overflow());
  return {};
}

// Adds the length of any value, going down through lists and maps. `depth` counts the containers
// around this value: a container is accepted only while that is below kMaxValueNesting, a leaf
// also when it equals it. With the outermost value at 0, at most kMaxValueNesting containers can
// sit inside one another, which also bounds the recursion.
WalResult<void> size_value_at(const PropertyValue& value, std::size_t& running,
                              std::size_t depth) {
  using K = PropertyValue::Kind;
  const auto kind = value.kind();
  if (kind != K::List && kind != K::Map) return size_leaf(value, running);
  const auto too_deep = [] {
    return std::unexpected(WalError::encode("property value nesting exceeds " +
                                            std::to_string(store::kMaxValueNesting) + " levels"));
  };
  if (depth >= store::kMaxValueNesting) return too_deep();
  if (kind == K::List) {
    const auto& list = std::get<PropertyValue::List>(value.storage());
    if (const auto packed = list.packed_bytes(); !packed.empty()) {
      // Its nesting was bounded when it was packed; here it sits `depth`
      // levels down.
      if (depth + list.packed_depth() > store::kMaxValueNesting) return too_deep();
      // Packed bytes begin with the list's own tag and count, so this returns before the 9 below
      // is added.
      if (!add(running, packed.size())) return std::unexpected(overflow());
      return {};
    }
  }
  // Tag and count, for lists and maps alike. A list of two Ints comes to 9 + 9 + 9 = 27.
  if (!add(running, 9)) return std::unexpected(overflow());
  if (kind == K::List) {
    for (const auto& e : std::get<PropertyValue::List>(value.storage())) {
      if (auto r = size_value_at(e, running, depth + 1); !r) return r;
    }
  } else {
    for (const auto& [k, e] : std::get<PropertyValue::Map>(value.storage())) {
      // Map keys are bare text without a tag: 8 for the length and the bytes of the key.
      if (!add(running, 8) || !add(running, k.size())) return std::unexpected(overflow());
      if (auto r = size_value_at(e, running, depth + 1); !r) return r;
    }
  }
  return {};
}

// ---- values ---------------------------------------------------------------------

constexpr std::uint8_t kVectorCodes[] = {1, 2, 3, 4, 5, 6};  // by VectorCoordinateType::Kind

// Writes the tag and fields of a value that holds no other values. The order of the fields is the
// format: they carry no names, so a reader can tell them apart only by position.
template <class Sink>
[[gnu::noinline]] void write_leaf(Sink& out, const PropertyValue& value) {
  using K = PropertyValue::Kind;
  namespace tag = store::codec_tag;
  const auto& s = value.storage();
  switch (value.kind()) {
    case K::Null: out.byte(tag::kNull); return;
    case K::Bool:
      out.byte(tag::kBool);
      out.byte(std::get<bool>(s) ? 1 : 0);
      return;
    case K::Int:
      out.byte(tag::kInt);
      put(out, std::get<std::int64_t>(s));
      return;
    case K::Float:
      out.byte(tag::kFloat);
      // The raw bits go out, so negative zero and the payload of a NaN survive.
      put(out, std::bit_cast<std::uint64_t>(std::get<double>(s)));
      return;
    case K::String:
      out.byte(tag::kString);
      put_text(out, std::get<std::string>(s));
      return;
    case K::Binary: {
      const auto& b = std::get<store::ZelkBinary>(s);
      out.byte(tag::kBinary);
      put_count(out, b.segments.size());
      for (const auto& seg : b.segments) put_byte_string(out, seg);
      return;
    }
    // write_value_to handles both containers itself and does not pass them on.
    case K::List:
    case K::Map: return;  // write_value_to
    case K::Date: {
      const auto& v = std::get<store::ZelkDate>(s);
      out.byte(tag::kDate);
      put_date(out, v.year, v.month, v.day);
      return;
    }
    case K::Time: {
      const auto& v = std::get<store::ZelkTime>(s);
      out.byte(tag::kTime);
      put_time(out, v.hour, v.minute, v.second, v.nanosecond);
      put(out, v.offset_seconds);
      return;
    }
    case K::LocalTime: {
      const auto& v = std::get<store::ZelkLocalTime>(s);
      out.byte(tag::kLocalTime);
      put_time(out, v.hour, v.minute, v.second, v.nanosecond);
      return;
    }
    case K::DateTime: {
      const auto& v = std::get<store::ZelkDateTime>(s);
      // The tag alone tells a reader whether a zone name follows the offset; there is no flag byte
      // for it.
      out.byte(v.zone ? tag::kDateTimeZoned : tag::kDateTime);
      put_date(out, v.year, v.month, v.day);
      put_time(out, v.hour, v.minute, v.second, v.nanosecond);
      put(out, v.offset_seconds);
      // A zone travels by its name, never by the process's registry number.
      if (v.zone) put_text(out, v.zone->name());
      return;
    }
    case K::LocalDateTime: {
      const auto& v = std::get<store::ZelkLocalDateTime>(s);
      out.byte(tag::kLocalDateTime);
      put_date(out, v.year, v.month, v.day);
      put_time(out, v.hour, v.minute, v.second, v.nanosecond);
      return;
    }
    case K::Duration: {
      const auto& v = std::get<store::ZelkDuration>(s);
      out.byte(tag::kDuration);
      put(out, v.months);
      put(out, v.days);
      put(out, v.seconds);
      put(out, v.nanoseconds);
      return;
    }
    case K::Point: {
      const auto& v = std::get<store::ZelkPoint>(s);
      out.byte(tag::kPoint);
      put(out, std::bit_cast<std::uint64_t>(v.x));
      put(out, std::bit_cast<std::uint64_t>(v.y));
      // Both forms of a point share one tag, so this flag is what tells a reader whether 8 bytes
      // of z come before the srid.
      out.byte(v.z ? 1 : 0);
      if (v.z) put(out, std::bit_cast<std::uint64_t>(*v.z));
      put(out, v.srid);
      return;
    }
    case K::Vector: {
      const auto& v = std::get<store::ZelkVector>(s);
      out.byte(tag::kVector);
      put_count(out, v.dimension);
      // The kind's number is the index into kVectorCodes, so a new or reordered kind needs that
      // table changed with it.
      out.byte(kVectorCodes[v.values.coordinate_type().kind()]);
      std::visit(
          [&out](const auto& coords) {
            put_count(out, coords.size());
            // On a little-endian host the array in memory already has the log's byte order and is
            // copied in one piece; the other branch turns each coordinate and gives the same
            // bytes.
            if constexpr (std::endian::native == std::endian::little) {
              out.bytes(coords.data(), coords.size() * sizeof(coords[0]));
            } else {
              for (auto c : coords) put(out, c);
            }
          },
          v.values.storage());
      return;
    }
  }
}

// Writes any value, recursing through containers and leaving the rest to write_leaf. It has no
// depth limit and reports no error, so too deep a value has to be turned down by size_value
// beforehand.
template <class Sink>
void write_value_to(Sink& out, const PropertyValue& value) {
  using K = PropertyValue::Kind;
  const auto& s = value.storage();
  switch (value.kind()) {
    case K::List: {
      const auto& l = std::get<PropertyValue::List>(s);
      if (const auto packed = l.packed_bytes(); !packed.empty()) {
        // The log's value bytes are the store codec's: a packed list is
        // already what this would write.
        out.bytes(packed.data(), packed.size());
        return;
      }
      out.byte(store::codec_tag::kList);
      put_count(out, l.size());
      for (const auto& e : l) write_value_to(out, e);
      return;
    }
    case K::Map: {
      const auto& m = std::get<PropertyValue::Map>(s);
      out.byte(store::codec_tag::kMap);
      put_count(out, m.size());
      // Entries go out in the map's own iteration order; nothing is sorted here.
      for (const auto& [k, e] : m) {
        put_text(out, k);
        write_value_to(out, e);
      }
      return;
    }
    default: write_leaf(out, value); return;
  }
}

// Laid out like a Map value without its tag, since the place in the event already says what
// follows. An empty map is a count of 0, 8 bytes.
template <class Sink>
void write_properties_to(Sink& out, const store::PropertyMap& properties) {
  put_count(out, properties.size());
  for (const auto& [key, value] : properties) {
    put_text(out, key.view());
    write_value_to(out, value);
  }
}

// ---- events ---------------------------------------------------------------------

WalResult<Bytes> encode_request(const MutationEvent& event) {
  // Sizing and writing both call this for the same event, so the request is encoded twice and has
  // to come out at the same length each time.
  if (const auto* e = event.get_if<MutationEvent::CreateIndex>()) {
    auto bytes = store::encode_index_request(e->request);
    if (!bytes) {
      return std::unexpected(WalError::encode("CreateIndex encode failed: " + bytes.error().display()));
    }
    return std::move(*bytes);
  }
  // std::get throws for any other kind of event, so callers come here only with CreateIndex or
  // CreateConstraint.
  const auto& e = std::get<MutationEvent::CreateConstraint>(event.storage());
  auto bytes = store::encode_constraint_request(e.request);
  if (!bytes) {
    return std::unexpected(
        WalError::encode("CreateConstraint encode failed: " + bytes.error().display()));
  }
  return std::move(*bytes);
}

// Writes the tag and then the fields of one event. Only the encoding of an index or constraint
// request can return an error, and by then the tag is already in the sink.
template <class Sink>
WalResult<void> write_event_to(Sink& out, const MutationEvent& event) {
  using E = MutationEvent;
  // The kind's number plus one, so a kind numbered 0 is written as 1. The numbering is thereby
  // part of the log format: renumbering the kinds would change what the tags in existing logs
  // mean.
  out.byte(static_cast<std::uint8_t>(static_cast<std::uint8_t>(event.kind()) + 1));
  return std::visit(
      [&out, &event](const auto& e) -> WalResult<void> {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, E::CreateNode>) {
          put(out, e.id);
          put_count(out, e.labels.size());
          for (const auto& label : e.labels) put_text(out, label);
          write_properties_to(out, e.properties);
        } else if constexpr (std::is_same_v<T, E::CreateRelationship>) {
          put(out, e.id);
          put(out, e.src);
          put(out, e.dst);
          put_text(out, e.rel_type);
          write_properties_to(out, e.properties);
        } else if constexpr (std::is_same_v<T, E::SetNodeProperty>) {
          put(out, e.node_id);
          put_text(out, e.key.view());
          write_value_to(out, e.value);
        } else if constexpr (std::is_same_v<T, E::RemoveNodeProperty>) {
          put(out, e.node_id);
          put_text(out, e.key.view());
        } else if constexpr (std::is_same_v<T, E::AddNodeLabel> ||
                             std::is_same_v<T, E::RemoveNodeLabel>) {
          put(out, e.node_id);
          put_text(out, e.label);
        } else if constexpr (std::is_same_v<T, E::SetRelationshipProperty>) {
          put(out, e.rel_id);
          put_text(out, e.key.view());
          write_value_to(out, e.value);
        } else if constexpr (std::is_same_v<T, E::RemoveRelationshipProperty>) {
          put(out, e.rel_id);
          put_text(out, e.key.view());
        } else if constexpr (std::is_same_v<T, E::DeleteRelationship>) {
          put(out, e.rel_id);
        } else if constexpr (std::is_same_v<T, E::DeleteNode> ||
                             std::is_same_v<T, E::DetachDeleteNode>) {
          put(out, e.node_id);
        } else if constexpr (std::is_same_v<T, E::Clear>) {
          // The tag alone.
        } else if constexpr (std::is_same_v<T, E::CreateIndex>) {
          auto bytes = encode_request(event);
          if (!bytes) return std::unexpected(std::move(bytes.error()));
          put_byte_string(out, *bytes);
          // The flag follows the length-prefixed request as a byte of its own, the one size_event
          // counts with fixed(1).
          out.byte(e.if_not_exists ? 1 : 0);
        } else if constexpr (std::is_same_v<T, E::CreateConstraint>) {
          auto bytes = encode_request(event);
          if (!bytes) return std::unexpected(std::move(bytes.error()));
          put_byte_string(out, *bytes);
          out.byte(e.if_not_exists ? 1 : 0);
        } else if constexpr (std::is_same_v<T, E::DropIndex>) {
          put_text(out, e.name);
          out.byte(e.if_exists ? 1 : 0);
        } else {
          // An event type without a branch above ends up here and stops the build; size_event has
          // the same guard, so neither side can miss a new type.
          static_assert(std::is_same_v<T, E::DropConstraint>);
          put_text(out, e.name);
          out.byte(e.if_exists ? 1 : 0);
        }
        return {};
      },
      event.storage());
}

}  // namespace

// Adds to `running` without resetting it, so several values can be summed into one total. The
// value counts as outermost, with the full nesting limit available.
WalResult<void> size_value(const PropertyValue& value, std::size_t& running) {
  return size_value_at(value, running, 0);
}

void write_value(Bytes& out, const PropertyValue& value) {
  VecSink sink{out};
  write_value_to(sink, value);
}

void write_date_fields(Bytes& out, std::int32_t year, std::uint32_t month, std::uint32_t day) {
  VecSink sink{out};
  put_date(sink, year, month, day);
}

void write_time_fields(Bytes& out, std::uint32_t hour, std::uint32_t minute, std::uint32_t second,
                       std::uint32_t nanosecond) {
  VecSink sink{out};
  put_time(sink, hour, minute, second, nanosecond);
}

// Serves text and byte strings alike, since put_text and put_byte_string share one layout.
WalResult<void> size_string(std::size_t& running, std::size_t length) {
  if (!add(running, 8) || !add(running, length)) return std::unexpected(overflow());
  return {};
}

// A map with the one property age holding an Int takes 8 for the count, 8 + 3 for the key and 9
// for the value, 28 in all. The map itself does not count as a nesting level.
WalResult<void> size_properties(std::size_t& running, const store::PropertyMap& properties) {
  if (!add(running, 8)) return std::unexpected(overflow());
  for (const auto& [key, value] : properties) {
    if (auto r = size_string(running, key.size()); !r) return r;
    if (auto r = size_value(value, running); !r) return r;
  }
  return {};
}

void write_properties(Bytes& out, const store::PropertyMap& properties) {
  VecSink sink{out};
  write_properties_to(sink, properties);
}

// Adds the exact length write_event and write_event_into produce for the event, tag included.
// Index and constraint requests are encoded in full just to learn their length, and a request that
// cannot be encoded already fails here. After a failure `running` may be partly advanced and is of
// no use.
WalResult<void> size_event(const MutationEvent& event, std::size_t& running) {
  using E = MutationEvent;
  if (!add(running, 1)) return std::unexpected(overflow());
  return std::visit(
      [&running, &event](const auto& e) -> WalResult<void> {
        using T = std::decay_t<decltype(e)>;
        auto fixed = [&running](std::size_t n) -> WalResult<void> {
          if (!add(running, n)) return std::unexpected(overflow());
          return {};
        };
        if constexpr (std::is_same_v<T, E::CreateNode>) {
          // The node's id and the label count, 8 bytes each.
          if (auto r = fixed(16); !r) return r;
          for (const auto& label : e.labels) {
            if (auto r = size_string(running, label.size()); !r) return r;
          }
          return size_properties(running, e.properties);
        } else if constexpr (std::is_same_v<T, E::CreateRelationship>) {
          // Three ids of 8 bytes: the relationship, its source and its destination.
          if (auto r = fixed(24); !r) return r;
          if (auto r = size_string(running, e.rel_type.size()); !r) return r;
          return size_properties(running, e.properties);
        } else if constexpr (std::is_same_v<T, E::SetNodeProperty> ||
                             std::is_same_v<T, E::SetRelationshipProperty>) {
          // Setting age to an Int takes 1 for the tag, 8 for the id, 11 for the key and 9 for the
          // value, 29 in all.
          if (auto r = fixed(8); !r) return r;
          if (auto r = size_string(running, e.key.size()); !r) return r;
          return size_value(e.value, running);
        } else if constexpr (std::is_same_v<T, E::RemoveNodeProperty> ||
                             std::is_same_v<T, E::RemoveRelationshipProperty>) {
          if (auto r = fixed(8); !r) return r;
          return size_string(running, e.key.size());
        } else if constexpr (std::is_same_v<T, E::AddNodeLabel> ||
                             std::is_same_v<T, E::RemoveNodeLabel>) {
          if (auto r = fixed(8); !r) return r;
          return size_string(running, e.label.size());
        } else if constexpr (std::is_same_v<T, E::DeleteRelationship> ||
                             std::is_same_v<T, E::DeleteNode> ||
                             std::is_same_v<T, E::DetachDeleteNode>) {
          return fixed(8);
        } else if constexpr (std::is_same_v<T, E::Clear>) {
          return {};
        } else if constexpr (std::is_same_v<T, E::CreateIndex> ||
                             std::is_same_v<T, E::CreateConstraint>) {
          auto bytes = encode_request(event);
          if (!bytes) return std::unexpected(std::move(bytes.error()));
          if (auto r = size_string(running, bytes->size()); !r) return r;
          return fixed(1);
        } else {
          static_assert(std::is_same_v<T, E::DropIndex> || std::is_same_v<T, E::DropConstraint>);
          if (auto r = size_string(running, e.name.size()); !r) return r;
          return fixed(1);
        }
      },
      event.storage());
}

// Appends one event. On an error the vector keeps the bytes written so far, so a caller that goes
// on using it has to cut it back to its old length.
WalResult<void> write_event(Bytes& out, const MutationEvent& event) {
  VecSink sink{out};
  return write_event_to(sink, event);
}

// Writes the event at `out`, which must have at least the room size_event counted, as nothing
// checks bounds on the way. Answers the position just past the last byte, so events can be written
// back to back. After an error the memory may hold the start of the event.
WalResult<std::uint8_t*> write_event_into(std::uint8_t* out, const MutationEvent& event) {
  RawSink sink{out};
  if (auto r = write_event_to(sink, event); !r) return std::unexpected(std::move(r.error()));
  return sink.p;
}

}  // namespace zelk::wal::codec
