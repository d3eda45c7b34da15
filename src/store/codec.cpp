/*
 * Turns one property value into tagged little-endian bytes and back. Writing runs in two passes:
 * size_of walks the value, checks nesting and adds up the bytes, then write_unchecked fills a
 * buffer grown by exactly that amount through a bare pointer, so the two walks must agree on the
 * layout of each kind. Reading goes through Reader, whose position moves forward over borrowed
 * input while read_value dispatches on the tag and recurses for lists and maps. Failures travel as
 * StoreCodecError values in CodecResult, not as exceptions, except for a size mismatch in the
 * writer, which throws InternalError.
 */
#include "store/codec.hpp"

#include <bit>
#include <limits>
#include <optional>
#include <ostream>
#include <type_traits>

#include "store/byte_order.hpp"
#include "store/utf8.hpp"
#include "util/debug_text.hpp"
#include "util/internal_error.hpp"

namespace zelk::store {

namespace {

using Bytes = std::vector<std::uint8_t>;

// Shared by the writer and the reader, so that a value too deep to encode and an input too deep to
// decode give the same text after their different prefixes.
std::string nesting_message() {
  return "property value nesting exceeds " + std::to_string(kMaxValueNesting) + " levels";
}

// ---- writing --------------------------------------------------------------

// Writes into memory already sized for the value (property_value_encoded_size).
struct Cursor {
  // Next byte to write. There is no end pointer to compare with, so size_of must have measured the
  // whole value first; helpers take the cursor by reference because this pointer is their only
  // record of progress.
  std::uint8_t* p;
  void push_back(std::uint8_t b) noexcept { *p++ = b; }
  void append(const void* data, std::size_t n) noexcept {
    // An empty string or vector may hand over a null pointer, and memcpy with a null pointer is
    // undefined even for zero bytes.
    if (n != 0) std::memcpy(p, data, n);
    p += n;
  }
};

// Offers the same push_back and append as Cursor, so the put_ templates work on either. This one
// grows the vector as it goes and needs no measuring beforehand, which suits the date and time
// field writers below.
struct Appender {
  Bytes& out;
  void push_back(std::uint8_t b) { out.push_back(b); }
  void append(const void* data, std::size_t n) {
    const auto* q = static_cast<const std::uint8_t*>(data);
    out.insert(out.end(), q, q + n);
  }
};

// Appends the object bytes of a number, least significant first on either kind of machine. The
// 32-bit integer 1 becomes 01 00 00 00.
template <class Out, class T>
void put_le(Out& out, T value) {
  static_assert(std::is_trivially_copyable_v<T>);
  // Single-byte values have no byte order and take the plain branch even on a big-endian machine.
  if constexpr (std::endian::native == std::endian::big && sizeof(T) > 1) {
    using U = std::conditional_t<sizeof(T) == 8, std::uint64_t,
                                 std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint16_t>>;
    // The bits move to an unsigned integer of the same width before swapping, because byteswap
    // accepts integers only and T may be a float or double.
    U bits = std::byteswap(std::bit_cast<U>(value));
    out.append(&bits, sizeof bits);
  } else {
    out.append(&value, sizeof value);
  }
}

// Widens to 64 bits first, so the prefix takes 8 bytes even where size_t is narrower.
template <class Out>
void put_len(Out& out, std::size_t n) {
  put_le(out, static_cast<std::uint64_t>(n));
}

// The length counts bytes, not characters, and no terminator follows. "hi" takes 10 bytes: 8 for
// the length 2, then the two letters.
template <class Out>
void put_text(Out& out, std::string_view s) {
  put_len(out, s.size());
  out.append(s.data(), s.size());
}

// 12 bytes without a tag. The callers emit the tag themselves, which lets the date, both date-time
// forms and write_date_fields share this layout.
template <class Out>
void put_date(Out& out, std::int32_t year, std::uint32_t month, std::uint32_t day) {
  put_le(out, year);
  put_le(out, month);
  put_le(out, day);
}

// 16 bytes without a tag or offset; kinds that carry an offset append it afterwards.
template <class Out>
void put_time(Out& out, std::uint32_t hour, std::uint32_t minute, std::uint32_t second,
              std::uint32_t nanosecond) {
  put_le(out, hour);
  put_le(out, minute);
  put_le(out, second);
  put_le(out, nanosecond);
}

// Indexed by the numeric kind, so the order here must follow that enum. The codes must also match
// the switch in Reader::read_vector, which reads 1 as double, 2 as float, and 3 to 6 as signed
// integers of 64, 32, 16 and 8 bits. A new kind needs an entry here, a case there and a wider
// range check.
constexpr std::uint8_t kVectorCodes[] = {1, 2, 3, 4, 5, 6};  // by VectorCoordinateType::Kind

// Common part of the zoned and unzoned forms. The offset is written for both, so a zoned value
// keeps its offset beside the zone name.
void put_datetime_fields(Cursor& out, const ZelkDateTime& v) {
  put_date(out, v.year, v.month, v.day);
  put_time(out, v.hour, v.minute, v.second, v.nanosecond);
  put_le(out, v.offset_seconds);
}

// Every value but a list or map; out of line, so that the recursion over
// nested containers does not carry its frame.
[[gnu::noinline]] void write_leaf(Cursor& out, const PropertyValue& value) {
  using K = PropertyValue::Kind;
  // Each case below has a counterpart in leaf_size that must count the same bytes; change the two
  // together.
  const auto& s = value.storage();
  switch (value.kind()) {
    case K::Null:
      out.push_back(codec_tag::kNull);
      return;
    case K::Bool:
      out.push_back(codec_tag::kBool);
      out.push_back(std::get<bool>(s) ? 1 : 0);
      return;
    case K::Int:
      // The integer 1 is written as 02 01 00 00 00 00 00 00 00: the tag, then eight payload bytes.
      out.push_back(codec_tag::kInt);
      put_le(out, std::get<std::int64_t>(s));
      return;
    case K::Float:
      out.push_back(codec_tag::kFloat);
      put_le(out, std::get<double>(s));
      return;
    case K::String:
      out.push_back(codec_tag::kString);
      put_text(out, std::get<std::string>(s));
      return;
    case K::Binary: {
      const auto& b = std::get<ZelkBinary>(s);
      out.push_back(codec_tag::kBinary);
      // The segment boundaries are part of the format: a segment count, then a length before each
      // segment. Two segments of 3 and 0 bytes take 1 + 8 + (8 + 3) + (8 + 0) = 28 bytes.
      put_len(out, b.segments.size());
      for (const auto& seg : b.segments) {
        put_len(out, seg.size());
        out.append(seg.data(), seg.size());
      }
      return;
    }
    case K::List:
    case K::Map:
      return;  // write_unchecked
    case K::Date: {
      const auto& v = std::get<ZelkDate>(s);
      out.push_back(codec_tag::kDate);
      put_date(out, v.year, v.month, v.day);
      return;
    }
    case K::Time: {
      const auto& v = std::get<ZelkTime>(s);
      out.push_back(codec_tag::kTime);
      put_time(out, v.hour, v.minute, v.second, v.nanosecond);
      put_le(out, v.offset_seconds);
      return;
    }
    case K::LocalTime: {
      const auto& v = std::get<ZelkLocalTime>(s);
      out.push_back(codec_tag::kLocalTime);
      put_time(out, v.hour, v.minute, v.second, v.nanosecond);
      return;
    }
    case K::DateTime: {
      const auto& v = std::get<ZelkDateTime>(s);
      // The tag alone tells the reader whether a zone name follows, so the choice here and the
      // test before put_text must use the same condition.
      out.push_back(v.zone ? codec_tag::kDateTimeZoned : codec_tag::kDateTime);
      put_datetime_fields(out, v);
      if (v.zone) put_text(out, v.zone->name());
      return;
    }
    case K::LocalDateTime: {
      const auto& v = std::get<ZelkLocalDateTime>(s);
      out.push_back(codec_tag::kLocalDateTime);
      put_date(out, v.year, v.month, v.day);
      put_time(out, v.hour, v.minute, v.second, v.nanosecond);
      return;
    }
    case K::Duration: {
      const auto& v = std::get<ZelkDuration>(s);
      out.push_back(codec_tag::kDuration);
      put_le(out, v.months);
      put_le(out, v.days);
      put_le(out, v.seconds);
      put_le(out, v.nanoseconds);
      return;
    }
    case K::Point: {
      const auto& v = std::get<ZelkPoint>(s);
      out.push_back(codec_tag::kPoint);
      put_le(out, v.x);
      put_le(out, v.y);
      // The presence byte tells the reader whether 8 bytes of z come before the srid; without it
      // the two layouts could not be told apart.
      out.push_back(v.z ? 1 : 0);
      if (v.z) put_le(out, *v.z);
      put_le(out, v.srid);
      return;
    }
    case K::Vector: {
      const auto& v = std::get<ZelkVector>(s);
      out.push_back(codec_tag::kVector);
      // The dimension is stored apart from the coordinate count written below, and read_coords
      // refuses a vector in which the two differ.
      put_len(out, v.dimension);
      out.push_back(kVectorCodes[v.values.coordinate_type().kind()]);
      // The visitor sees the concrete element type, so put_le writes each coordinate at its own
      // width: 8 bytes for a double, 1 for an 8-bit integer.
      std::visit(
          [&out](const auto& coords) {
            put_len(out, coords.size());
            for (auto c : coords) put_le(out, c);
          },
          v.values.storage());
      return;
    }
  }
}

// Writes without checking depth; the caller has checked it.
void write_unchecked(Cursor& out, const PropertyValue& value) {
  using K = PropertyValue::Kind;
  // Recurses for containers only and hands the rest to write_leaf. It must take the same branches
  // as size_of, including the one for packed lists.
  const auto& s = value.storage();
  switch (value.kind()) {
    case K::List: {
      const auto& l = std::get<PropertyValue::List>(s);
      // A non-empty packed form stands for the whole list, tag and count included, so nothing is
      // written around it. An empty one means the elements have to be written one by one.
      if (const auto packed = l.packed_bytes(); !packed.empty()) {
        // Already the bytes this would write.
        out.append(packed.data(), packed.size());
        return;
      }
      out.push_back(codec_tag::kList);
      put_len(out, l.size());
      for (const auto& e : l) write_unchecked(out, e);
      return;
    }
    case K::Map: {
      const auto& m = std::get<PropertyValue::Map>(s);
      out.push_back(codec_tag::kMap);
      put_len(out, m.size());
      // Entries go out in the map's own key order, which lets read_map append at the end instead
      // of searching for each key.
      for (const auto& [k, e] : m) {
        put_text(out, k);
        write_unchecked(out, e);
      }
      return;
    }
    default:
      write_leaf(out, value);
      return;
  }
}

// Byte count of write_leaf(value).
[[gnu::noinline]] std::size_t leaf_size(const PropertyValue& value) {
  using K = PropertyValue::Kind;
  // The constants are the tag plus the fixed fields. A string is 1 + 8 + its bytes, so "hi" gives
  // 11.
  const auto& s = value.storage();
  switch (value.kind()) {
    case K::Null: return 1;
    case K::Bool: return 2;
    case K::Int:
    case K::Float: return 9;
    case K::String: return 9 + std::get<std::string>(s).size();
    case K::Binary: {
      const auto& b = std::get<ZelkBinary>(s);
      std::size_t n = 9;
      for (const auto& seg : b.segments) n += 8 + seg.size();
      return n;
    }
    case K::List:
    case K::Map: return 0;  // size_of
    case K::Date: return 13;
    case K::Time: return 21;
    case K::LocalTime: return 17;
    case K::DateTime: {
      const auto& v = std::get<ZelkDateTime>(s);
      // 1 tag, 12 for the date, 16 for the time and 4 for the offset make 33; a zone adds an
      // 8-byte length and its name.
      return 33 + (v.zone ? 8 + v.zone->name().size() : 0);
    }
    case K::LocalDateTime: return 29;
    case K::Duration: return 33;
    // 1 tag, 8 each for x and y, 1 presence byte and 4 for the srid make 22; z adds 8.
    case K::Point: return std::get<ZelkPoint>(s).z ? 30 : 22;
    case K::Vector: {
      const auto& v = std::get<ZelkVector>(s);
      std::size_t width = std::visit(
          [](const auto& c) { return sizeof(typename std::decay_t<decltype(c)>::value_type); },
          v.values.storage());
      // 18 is the tag, the 8-byte dimension, the type code and the 8-byte count. Three floats give
      // 18 + 4 * 3 = 30. The length used here has to equal the coords.size() that write_leaf loops
      // over.
      return 18 + width * v.values.len();
    }
  }
  return 0;
}

// Byte count of write_unchecked(value); nullopt past the nesting bound.
std::optional<std::size_t> size_of(const PropertyValue& value, std::size_t depth) {
  using K = PropertyValue::Kind;
  // The depth is the number of lists and maps around the value, 0 at the top. Only containers are
  // tested, so a leaf inside the innermost permitted list still passes.
  const auto& s = value.storage();
  switch (value.kind()) {
    case K::List: {
      if (depth >= kMaxValueNesting) return std::nullopt;
      const auto& list = std::get<PropertyValue::List>(s);
      if (const auto packed = list.packed_bytes(); !packed.empty()) {
        // The elements of a packed list are not walked here, so its recorded depth stands in for
        // the recursive check. One with packed depth 3 met at depth 2 counts as reaching level 5.
        if (depth + list.packed_depth() > kMaxValueNesting) return std::nullopt;
        return packed.size();
      }
      // 1 tag and an 8-byte count. A list of null and true measures 9 + 1 + 2 = 12.
      std::size_t n = 9;
      for (const auto& e : list) {
        auto m = size_of(e, depth + 1);
        // One element nested too deeply makes the whole measurement fail, so no partial size
        // escapes.
        if (!m) return std::nullopt;
        n += *m;
      }
      return n;
    }
    case K::Map: {
      if (depth >= kMaxValueNesting) return std::nullopt;
      std::size_t n = 9;
      for (const auto& [k, e] : std::get<PropertyValue::Map>(s)) {
        auto m = size_of(e, depth + 1);
        if (!m) return std::nullopt;
        // The key's 8-byte length, the key and the value. A map from "ab" to the integer 1
        // measures 9 + 8 + 2 + 9 = 28.
        n += 8 + k.size() + *m;
      }
      return n;
    }
    default: return leaf_size(value);
  }
}

// ---- reading --------------------------------------------------------------

}  // namespace

// ---- errors ---------------------------------------------------------------

std::string StoreCodecError::display() const {
  return (kind == Kind::Encode ? "store value encode failed: " : "store value decode failed: ") +
         message;
}

std::string StoreCodecError::debug() const {
  return (kind == Kind::Encode ? "Encode(" : "Decode(") + util::debug_quote(message) + ")";
}

// Streams the quoted debug form, not the sentence that display() builds.
std::ostream& operator<<(std::ostream& out, const StoreCodecError& error) {
  return out << error.debug();
}

StoreCodecError Reader::truncated() { return StoreCodecError::decode("truncated input"); }

StoreCodecError Reader::too_large(std::string_view what, std::uint64_t count) {
  return StoreCodecError::decode(std::string(what) + " count " + std::to_string(count) +
                                 " is too large to allocate");
}

// ---- writer ---------------------------------------------------------------

void write_date_fields(Bytes& out, std::int32_t year, std::uint32_t month, std::uint32_t day) {
  // Goes through the same put_date as whole values, so date fields written on their own have the
  // same layout as those inside a value.
  Appender a{out};
  put_date(a, year, month, day);
}

void write_time_fields(Bytes& out, std::uint32_t hour, std::uint32_t minute, std::uint32_t second,
                       std::uint32_t nanosecond) {
  Appender a{out};
  put_time(a, hour, minute, second, nanosecond);
}

// Runs only the measuring pass, so the cost is a walk over the value without producing any bytes.
CodecResult<std::size_t> property_value_encoded_size(const PropertyValue& value) {
  auto n = size_of(value, 0);
  if (!n) return std::unexpected(StoreCodecError::encode(nesting_message()));
  return *n;
}

CodecResult<void> write_property_value(Bytes& out, const PropertyValue& value) {
  // Measured first (which checks the nesting), so the buffer grows once and
  // the fields are stored without per-field capacity checks.
  auto n = size_of(value, 0);
  // Returning before the resize is what leaves the caller's buffer untouched when the value nests
  // too deeply.
  if (!n) return std::unexpected(StoreCodecError::encode(nesting_message()));
  std::size_t before = out.size();
  out.resize(before + *n);
  // Taken after the resize, which may move the buffer; a pointer obtained earlier could dangle.
  Cursor cursor{out.data() + before};
  write_unchecked(cursor, value);
  // Ends the write with a check that both passes agreed. A mismatch means that leaf_size or
  // size_of has drifted from its writing counterpart, not that the caller passed a bad value.
  if (cursor.p != out.data() + out.size()) {
    throw InternalError("a property value writes the bytes it measured");
  }
  return {};
}

// ---- reader ---------------------------------------------------------------

CodecResult<std::size_t> Reader::take(std::uint64_t length) {
  std::size_t start = pos_;
  // The length comes from the input and can be near the 64-bit maximum. With start 8 and a length
  // of 2^64 - 4 the sum would wrap to 4 and pass the size test below, so the room left is compared
  // before adding.
  if (length > std::numeric_limits<std::uint64_t>::max() - start) {
    return std::unexpected(StoreCodecError::decode("offset overflow"));
  }
  if (start + length > bytes_.size()) return std::unexpected(truncated());
  pos_ = static_cast<std::size_t>(start + length);
  return start;
}

CodecResult<std::uint8_t> Reader::read_u8() {
  if (remaining() < 1) return std::unexpected(truncated());
  return bytes_[pos_++];
}

// This and the next four readers test the width before loading, since load_le receives a bare
// pointer and cannot tell where the input ends. The position moves only after the test has passed.
CodecResult<std::uint32_t> Reader::read_u32() {
  if (remaining() < 4) return std::unexpected(truncated());
  auto v = load_le<std::uint32_t>(bytes_.data() + pos_);
  pos_ += 4;
  return v;
}

CodecResult<std::int32_t> Reader::read_i32() {
  if (remaining() < 4) return std::unexpected(truncated());
  auto v = load_le<std::int32_t>(bytes_.data() + pos_);
  pos_ += 4;
  return v;
}

CodecResult<std::uint64_t> Reader::read_u64() {
  if (remaining() < 8) return std::unexpected(truncated());
  auto v = load_le<std::uint64_t>(bytes_.data() + pos_);
  pos_ += 8;
  return v;
}

CodecResult<std::int64_t> Reader::read_i64() {
  if (remaining() < 8) return std::unexpected(truncated());
  auto v = load_le<std::int64_t>(bytes_.data() + pos_);
  pos_ += 8;
  return v;
}

CodecResult<double> Reader::read_f64() {
  if (remaining() < 8) return std::unexpected(truncated());
  auto v = load_le<double>(bytes_.data() + pos_);
  pos_ += 8;
  return v;
}

CodecResult<std::span<const std::uint8_t>> Reader::read_bytes() {
  auto len = read_u64();
  if (!len) return std::unexpected(std::move(len.error()));
  auto start = take(*len);
  if (!start) return std::unexpected(std::move(start.error()));
  // A view into the input, not a copy, so it must not outlive the bytes given to the Reader. The
  // narrowing cast loses nothing, because take has shown that the length fits in the input.
  return bytes_.subspan(*start, static_cast<std::size_t>(*len));
}

CodecResult<std::string> Reader::read_string() {
  auto bytes = read_bytes();
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  // Checked on the borrowed view, so invalid text is refused before a string is built.
  if (auto fault = utf8_fault(*bytes)) {
    return std::unexpected(StoreCodecError::decode("invalid UTF-8 string: " + *fault));
  }
  return std::string(reinterpret_cast<const char*>(bytes->data()), bytes->size());
}

CodecResult<std::uint64_t> Reader::read_count(std::string_view what) {
  auto count = read_u64();
  if (!count) return count;
  // Keeps a forged count from driving a huge reservation or loop. It is only a coarse bound at one
  // byte per element; read_coords tightens it for wider elements.
  if (*count > remaining()) {
    return std::unexpected(StoreCodecError::decode(std::string(what) + " count " +
                                                   std::to_string(*count) +
                                                   " exceeds remaining input"));
  }
  return count;
}

CodecResult<ZelkVector> Reader::read_vector() {
  auto dimension = read_u64();
  if (!dimension) return std::unexpected(std::move(dimension.error()));
  auto code = read_u8();
  if (!code) return std::unexpected(std::move(code.error()));
  // Refusing other codes here is what allows the default case of the switch below to mean 6.
  if (*code < 1 || *code > 6) {
    return std::unexpected(
        StoreCodecError::decode("unknown vector value tag " + std::to_string(*code)));
  }
  auto count = read_count("vector value");
  if (!count) return std::unexpected(std::move(count.error()));
  switch (*code) {
    case 1: return read_coords<double>(*dimension, *count);
    case 2: return read_coords<float>(*dimension, *count);
    case 3: return read_coords<std::int64_t>(*dimension, *count);
    case 4: return read_coords<std::int32_t>(*dimension, *count);
    case 5: return read_coords<std::int16_t>(*dimension, *count);
    default: return read_coords<std::int8_t>(*dimension, *count);
  }
}

template <class T>
CodecResult<ZelkVector> Reader::read_coords(std::uint64_t dimension, std::uint64_t count) {
  // Every coordinate takes sizeof(T) bytes: a count the input cannot hold
  // would end in a truncated read, so it ends there before anything is
  // reserved.
  if (count > remaining() / sizeof(T)) return std::unexpected(truncated());
  auto coords = vec_with_capacity<T>(count, "vector value");
  if (!coords) return std::unexpected(std::move(coords.error()));
  auto n = static_cast<std::size_t>(count);
  // Stays within the capacity just reserved, so the elements can be filled by index without
  // another allocation.
  coords->resize(n);
  const std::uint8_t* p = bytes_.data() + pos_;
  for (std::size_t i = 0; i < n; ++i) (*coords)[i] = load_le<T>(p + i * sizeof(T));
  pos_ += n * sizeof(T);
  // Compared after the coordinates are consumed, so an input that is both short and mismatched is
  // reported as truncated.
  if (count != dimension) {
    return std::unexpected(StoreCodecError::decode("vector dimension mismatch: declared " +
                                                   std::to_string(dimension) + ", got " +
                                                   std::to_string(count)));
  }
  return ZelkVector{static_cast<std::size_t>(dimension), VectorValues(std::move(*coords))};
}

CodecResult<PropertyValue> Reader::read_list(std::size_t depth) {
  auto count = read_count("property list value");
  if (!count) return std::unexpected(std::move(count.error()));
  // Reserves room for 1024 elements at most, however large the count; push_back grows the vector
  // if more really arrive.
  auto items = vec_with_bounded_capacity<PropertyValue>(*count, "property list value");
  if (!items) return std::unexpected(std::move(items.error()));
  for (std::uint64_t i = 0; i < *count; ++i) {
    auto item = read_value(depth + 1);
    // Passed on as it is because the result type is the same; elsewhere the error has to be moved
    // into a result of another type. The items read so far are destroyed on return.
    if (!item) return item;
    items->push_back(std::move(*item));
  }
  return PropertyValue(std::move(*items));
}

CodecResult<PropertyValue> Reader::read_map(std::size_t depth) {
  auto count = read_count("property map entry");
  if (!count) return std::unexpected(std::move(count.error()));
  PropertyValue::Map map;
  // The count is of entries read, not of entries kept. With keys a, b, a the map ends with two
  // entries, and a holds the third value.
  for (std::uint64_t i = 0; i < *count; ++i) {
    auto key = read_string();
    if (!key) return std::unexpected(std::move(key.error()));
    auto item = read_value(depth + 1);
    if (!item) return item;
    // Keys normally arrive in order: append at the end; otherwise insert,
    // a repeated key taking the later value.
    if (map.empty() || std::prev(map.end())->first < *key) {
      map.emplace_hint(map.end(), std::move(*key), std::move(*item));
    } else {
      map.insert_or_assign(std::move(*key), std::move(*item));
    }
  }
  return PropertyValue(std::move(map));
}

CodecResult<PropertyValue> Reader::read_binary() {
  auto count = read_count("binary segment");
  if (!count) return std::unexpected(std::move(count.error()));
  auto segments = vec_with_bounded_capacity<std::vector<std::uint8_t>>(*count, "binary segment");
  if (!segments) return std::unexpected(std::move(segments.error()));
  ZelkBinary binary;
  binary.segments = std::move(*segments);
  for (std::uint64_t i = 0; i < *count; ++i) {
    auto bytes = read_bytes();
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    // Segments are kept as they came, empty ones included, so the value
    // writes back to the same bytes.
    binary.segments.emplace_back(bytes->begin(), bytes->end());
    // Keeps the total in step with the segments, which are copied out of the borrowed input just
    // above.
    binary.len += bytes->size();
  }
  return PropertyValue(std::move(binary));
}

// Lists and maps recurse through read_value and read_list or read_map only;
// every other payload is read by read_leaf, kept out of line so that its
// many temporaries do not sit in each level's stack frame.
CodecResult<PropertyValue> Reader::read_value(std::size_t depth) {
  if (remaining() < 1) return std::unexpected(truncated());
  const std::uint8_t tag = bytes_[pos_++];
  if (tag == codec_tag::kList || tag == codec_tag::kMap) {
    // The same test as in size_of, so both sides accept the same depth. It runs before the payload
    // is read, which bounds the recursion and so the stack that a hostile-looking or damaged input
    // can use.
    if (depth >= kMaxValueNesting) {
      return std::unexpected(StoreCodecError::decode(nesting_message()));
    }
    return tag == codec_tag::kList ? read_list(depth) : read_map(depth);
  }
  // List and map tags never get this far, so read_leaf has no cases for them.
  return read_leaf(tag);
}

CodecResult<PropertyValue> Reader::read_leaf(std::uint8_t tag_byte) {
  const std::optional<std::uint8_t> tag = tag_byte;

// Reads one fixed-width field into `var` or returns its error.
#define ZELK_READ(var, expr)                                 \
  auto var##_r = (expr);                                     \
  if (!var##_r) return std::unexpected(std::move(var##_r.error())); \
  auto var = *var##_r

  // ZELK_READ declares two variables and returns from this function on failure, so it is used
  // inside braced cases. Fields must be read in the order write_leaf stores them, as nothing in
  // the bytes names a field.
  switch (*tag) {
    case codec_tag::kNull: return PropertyValue();
    case codec_tag::kBool: {
      ZELK_READ(b, read_u8());
      // Any non-zero byte reads as true, while the writer stores only 0 or 1.
      return PropertyValue(b != 0);
    }
    case codec_tag::kInt: {
      ZELK_READ(i, read_i64());
      return PropertyValue(i);
    }
    case codec_tag::kFloat: {
      ZELK_READ(f, read_f64());
      return PropertyValue(f);
    }
    case codec_tag::kString: {
      auto s = read_string();
      if (!s) return std::unexpected(std::move(s.error()));
      return PropertyValue(std::move(*s));
    }
    case codec_tag::kDate: {
      ZELK_READ(year, read_i32());
      ZELK_READ(month, read_u32());
      ZELK_READ(day, read_u32());
      return PropertyValue(ZelkDate{year, month, day});
    }
    case codec_tag::kTime: {
      ZELK_READ(hour, read_u32());
      ZELK_READ(minute, read_u32());
      ZELK_READ(second, read_u32());
      ZELK_READ(nano, read_u32());
      ZELK_READ(offset, read_i32());
      return PropertyValue(ZelkTime{hour, minute, second, nano, offset});
    }
    case codec_tag::kLocalTime: {
      ZELK_READ(hour, read_u32());
      ZELK_READ(minute, read_u32());
      ZELK_READ(second, read_u32());
      ZELK_READ(nano, read_u32());
      return PropertyValue(ZelkLocalTime{hour, minute, second, nano});
    }
    case codec_tag::kDateTime:
    case codec_tag::kDateTimeZoned: {
      ZELK_READ(year, read_i32());
      ZELK_READ(month, read_u32());
      ZELK_READ(day, read_u32());
      ZELK_READ(hour, read_u32());
      ZELK_READ(minute, read_u32());
      ZELK_READ(second, read_u32());
      ZELK_READ(nano, read_u32());
      ZELK_READ(offset, read_i32());
      ZelkDateTime v;
      v.year = year;
      v.month = month;
      v.day = day;
      v.hour = hour;
      v.minute = minute;
      v.second = second;
      v.nanosecond = nano;
      v.offset_seconds = offset;
      // The name follows the offset only under this tag. A name that the lookup does not know
      // fails the whole decode instead of falling back to the bare offset.
      if (*tag == codec_tag::kDateTimeZoned) {
        auto name = read_string();
        if (!name) return std::unexpected(std::move(name.error()));
        auto zone = ZoneId::lookup(*name);
        if (!zone) {
          return std::unexpected(StoreCodecError::decode("unknown time zone `" + *name + "`"));
        }
        v.zone = *zone;
      }
      return PropertyValue(v);
    }
    case codec_tag::kLocalDateTime: {
      ZELK_READ(year, read_i32());
      ZELK_READ(month, read_u32());
      ZELK_READ(day, read_u32());
      ZELK_READ(hour, read_u32());
      ZELK_READ(minute, read_u32());
      ZELK_READ(second, read_u32());
      ZELK_READ(nano, read_u32());
      return PropertyValue(ZelkLocalDateTime{year, month, day, hour, minute, second, nano});
    }
    case codec_tag::kDuration: {
      ZELK_READ(months, read_i64());
      ZELK_READ(days, read_i64());
      ZELK_READ(seconds, read_i64());
      ZELK_READ(nanos, read_i64());
      return PropertyValue(ZelkDuration{months, days, seconds, nanos});
    }
    case codec_tag::kPoint: {
      ZELK_READ(x, read_f64());
      ZELK_READ(y, read_f64());
      ZELK_READ(presence, read_u8());
      // Must be settled before going on, because the byte decides whether the next 8 bytes are z
      // or the srid begins at once.
      if (presence > 1) {
        return std::unexpected(
            StoreCodecError::decode("invalid point z-presence tag " + std::to_string(presence)));
      }
      ZelkPoint p;
      p.x = x;
      p.y = y;
      if (presence == 1) {
        ZELK_READ(z, read_f64());
        p.z = z;
      }
      ZELK_READ(srid, read_u32());
      p.srid = srid;
      return PropertyValue(p);
    }
    case codec_tag::kVector: {
      auto v = read_vector();
      if (!v) return std::unexpected(std::move(v.error()));
      return PropertyValue(std::move(*v));
    }
    case codec_tag::kBinary: return read_binary();
    default:
      return std::unexpected(
          StoreCodecError::decode("invalid property value tag " + std::to_string(*tag)));
  }
#undef ZELK_READ
}

CodecResult<PropertyValue> decode_property_value(std::span<const std::uint8_t> bytes) {
  Reader reader(bytes);
  auto value = reader.read_property_value();
  if (!value) return value;
  // A valid value followed by anything else is still an error. The two bytes 00 00 decode a null
  // and then fail with "trailing bytes: 1".
  if (reader.remaining() != 0) {
    return std::unexpected(
        StoreCodecError::decode("trailing bytes: " + std::to_string(reader.remaining())));
  }
  return value;
}

}  // namespace zelk::store
