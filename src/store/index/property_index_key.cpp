/*
 * Turns property values into the keys of the equality index, and orders, hashes and prints those
 * keys. A value enters through from_value or from_value_ref and leaves either as a key or as
 * nullopt, which callers must take as "the index cannot serve this value". Floats and temporals
 * are first reduced to integers, so that comparing and hashing need no floating-point or calendar
 * rules. Comparison, equality and hashing must be changed together: keys that compare equal have
 * to be equal and feed the hasher the same content, or lookups would miss entries that were filed.
 */
#include "store/index/property_index_key.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <ostream>
#include <sstream>

#include "store/types/float_text.hpp"

namespace zelk::store {
namespace {

constexpr std::uint64_t kSignBit = std::uint64_t{1} << 63;
// Both constants are 128 bits wide so that products with them are too: the nanoseconds from the
// epoch to the year 9999 are about 2.5e20, beyond the 9.2e18 a signed 64-bit integer can hold.
constexpr Int128 kNanosPerSecond = 1'000'000'000;
constexpr Int128 kSecondsPerDay = 86'400;

Int128 seconds_of_day(std::uint32_t hour, std::uint32_t minute, std::uint32_t second) noexcept {
  return static_cast<Int128>(hour) * 3600 + static_cast<Int128>(minute) * 60 + static_cast<Int128>(second);
}

// Lists and maps deeper than this have no key: no stored value is nested
// so deeply, and the bound keeps the recursion over keys shallow.
std::optional<PropertyIndexKey> key_of(const PropertyValue& value, std::size_t depth);

// One element without a key leaves the whole list without one, since a key that left it out would
// make different lists look equal. The depth test refuses only containers: a scalar sitting at the
// limit still gets its key.
std::optional<PropertyIndexKey> list_key(const PropertyValue::List& list, std::size_t depth) {
  if (depth >= kMaxValueNesting) return std::nullopt;
  PropertyIndexKey::List keys;
  keys.reserve(list.size());
  for (const PropertyValue& element : list) {
    std::optional<PropertyIndexKey> k = key_of(element, depth + 1);
    if (!k) return std::nullopt;
    keys.push_back(std::move(*k));
  }
  return PropertyIndexKey::of_list(std::move(keys));
}

// The entries keep the map's ascending name order. Comparison and hashing walk them by position,
// so equal maps must always yield the same sequence.
std::optional<PropertyIndexKey> map_key(const PropertyValue::Map& map, std::size_t depth) {
  if (depth >= kMaxValueNesting) return std::nullopt;
  PropertyIndexKey::Map entries;
  entries.reserve(map.size());
  // std::map<std::string, ...> is already ascending by unsigned bytes.
  for (const auto& [name, v] : map) {
    std::optional<PropertyIndexKey> k = key_of(v, depth + 1);
    if (!k) return std::nullopt;
    entries.emplace_back(name, std::move(*k));
  }
  return PropertyIndexKey::of_map(std::move(entries));
}

std::optional<PropertyIndexKey> key_of(const PropertyValue& value, std::size_t depth) {
  using K = PropertyIndexKey;
  switch (value.kind()) {
    case PropertyValue::Kind::Null:
      // Builds an engaged optional around the default key. Null is thus a value that can be
      // indexed, distinct from nullopt, which means no key.
      return std::optional<K>(std::in_place);
    case PropertyValue::Kind::Bool:
      return K::of_bool(*value.get_if<bool>());
    case PropertyValue::Kind::Int:
      return K::of_int(*value.get_if<std::int64_t>());
    case PropertyValue::Kind::Float: {
      double f = *value.get_if<double>();
      // NaN equals nothing, itself included, but its bit image would equal itself, so a key would
      // make an equality lookup find it.
      if (std::isnan(f)) return std::nullopt;
      return K::of_float(f);
    }
    case PropertyValue::Kind::String:
      return K::of_string(*value.get_if<std::string>());
    case PropertyValue::Kind::Binary:
      return K::of_bytes(*value.get_if<ZelkBinary>());
    case PropertyValue::Kind::List:
      return list_key(*value.get_if<PropertyValue::List>(), depth);
    case PropertyValue::Kind::Map:
      return map_key(*value.get_if<PropertyValue::Map>(), depth);
    case PropertyValue::Kind::Date:
      return K::of_temporal(temporal_key_of(*value.get_if<ZelkDate>()));
    case PropertyValue::Kind::Time:
      return K::of_temporal(temporal_key_of(*value.get_if<ZelkTime>()));
    case PropertyValue::Kind::LocalTime:
      return K::of_temporal(temporal_key_of(*value.get_if<ZelkLocalTime>()));
    case PropertyValue::Kind::DateTime:
      return K::of_temporal(temporal_key_of(*value.get_if<ZelkDateTime>()));
    case PropertyValue::Kind::LocalDateTime:
      return K::of_temporal(temporal_key_of(*value.get_if<ZelkLocalDateTime>()));
    case PropertyValue::Kind::Duration:
    case PropertyValue::Kind::Point:
    case PropertyValue::Kind::Vector:
      return std::nullopt;
  }
  return std::nullopt;
}

// Compares the concatenated bytes of two segment lists.
std::strong_ordering compare_bytes(const ZelkBinary& a, const ZelkBinary& b) noexcept {
  // The two sides may be cut into segments at different places, so each keeps its own cursor. For
  // {01 02}{03} against {01}{02 03} the loop compares 01, then 02, then 03, one byte a pass, and
  // finds them equal.
  std::size_t sa = 0, oa = 0, sb = 0, ob = 0;  // segment and offset in it
  while (true) {
    while (sa < a.segments.size() && oa == a.segments[sa].size()) ++sa, oa = 0;
    while (sb < b.segments.size() && ob == b.segments[sb].size()) ++sb, ob = 0;
    bool a_done = sa == a.segments.size();
    bool b_done = sb == b.segments.size();
    // Tested only after exhausted and empty segments are skipped, so trailing empty segments do
    // not count as content. The side that still has bytes is the longer one and sorts after its
    // own prefix.
    if (a_done || b_done) return !a_done ? std::strong_ordering::greater : !b_done ? std::strong_ordering::less
                                                                                   : std::strong_ordering::equal;
    const std::vector<std::uint8_t>& x = a.segments[sa];
    const std::vector<std::uint8_t>& y = b.segments[sb];
    // At least 1, because the skipping above left both cursors inside a segment with bytes
    // remaining; every pass therefore advances.
    std::size_t n = std::min(x.size() - oa, y.size() - ob);
    if (int c = std::memcmp(x.data() + oa, y.data() + ob, n); c != 0) {
      return c < 0 ? std::strong_ordering::less : std::strong_ordering::greater;
    }
    oa += n;
    ob += n;
  }
}

std::strong_ordering compare_text(std::string_view a, std::string_view b) noexcept {
  // std::string_view compares as unsigned bytes (char_traits<char>::compare).
  int c = a.compare(b);
  return c < 0 ? std::strong_ordering::less : c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal;
}

const char* temporal_kind_name(TemporalKind kind) noexcept {
  switch (kind) {
    case TemporalKind::Date: return "Date";
    case TemporalKind::LocalTime: return "LocalTime";
    case TemporalKind::Time: return "Time";
    case TemporalKind::LocalDateTime: return "LocalDateTime";
    case TemporalKind::DateTime: return "DateTime";
  }
  return "?";
}

std::string int128_text(Int128 v) {
  if (v == 0) return "0";
  bool negative = v < 0;
  // Negating in unsigned arithmetic keeps the most negative 128-bit value defined, as it has no
  // positive counterpart in the signed type.
  auto magnitude = negative ? static_cast<unsigned __int128>(0) - static_cast<unsigned __int128>(v)
                            : static_cast<unsigned __int128>(v);
  std::string digits;
  while (magnitude != 0) {
    digits.push_back(static_cast<char>('0' + static_cast<int>(magnitude % 10)));
    magnitude /= 10;
  }
  if (negative) digits.push_back('-');
  // Digits were produced from the lowest up with the sign last: -120 is collected as "021-" and
  // reversed here.
  std::reverse(digits.begin(), digits.end());
  return digits;
}

}  // namespace

// Maps a double to an integer whose unsigned order is the numeric order. Non-negative values get
// the top bit set and so land above all negatives; negatives are complemented, so a larger
// magnitude gives a smaller image. In hex, -2.0 becomes 3FFFFFFFFFFFFFFF, -1.0 becomes
// 400FFFFFFFFFFFFF and 1.0 becomes BFF0000000000000. NaN is turned away by the key builders before
// it gets here.
std::uint64_t float_image(double value) noexcept {
  // Without this the two zeros, which are equal as numbers, would get the neighbouring images
  // 7FFFFFFFFFFFFFFF and 8000000000000000 and be filed under different keys.
  if (value == 0.0) value = 0.0;  // -0.0 folds onto 0.0
  auto bits = std::bit_cast<std::uint64_t>(value);
  return (bits & kSignBit) ? ~bits : (bits | kSignBit);
}

// Inverse of float_image: a set top bit marks a non-negative value. A value that was -0.0 comes
// back as 0.0.
double float_of_image(std::uint64_t image) noexcept {
  std::uint64_t bits = (image & kSignBit) ? (image & ~kSignBit) : ~image;
  return std::bit_cast<double>(bits);
}

// The instant is the day's midnight in nanoseconds, 86,400,000,000,000 for epoch day 1. A local
// date-time at that midnight has the same instant, and only the kind keeps the two keys apart.
PropertyIndexKey::TemporalKey temporal_key_of(const ZelkDate& v) noexcept {
  Int128 days = v.to_epoch_days();
  return PropertyIndexKey::TemporalKey::make(TemporalKind::Date, days * kSecondsPerDay * kNanosPerSecond, 0, 0);
}

PropertyIndexKey::TemporalKey temporal_key_of(const ZelkLocalTime& v) noexcept {
  Int128 instant = seconds_of_day(v.hour, v.minute, v.second) * kNanosPerSecond + v.nanosecond;
  return PropertyIndexKey::TemporalKey::make(TemporalKind::LocalTime, instant, 0, 0);
}

// Subtracting the offset puts the instant on UTC, and it may go negative: 00:30 at offset 3600
// gives -1800 seconds. The offset stays in the key, so 12:00 at 3600 and 11:00 at 0 share the
// instant of 39,600 seconds but are different keys.
PropertyIndexKey::TemporalKey temporal_key_of(const ZelkTime& v) noexcept {
  Int128 secs = seconds_of_day(v.hour, v.minute, v.second) - v.offset_seconds;
  return PropertyIndexKey::TemporalKey::make(TemporalKind::Time, secs * kNanosPerSecond + v.nanosecond,
                                             v.offset_seconds, 0);
}

PropertyIndexKey::TemporalKey temporal_key_of(const ZelkLocalDateTime& v) noexcept {
  Int128 days = v.date().to_epoch_days();
  Int128 secs = days * kSecondsPerDay + seconds_of_day(v.hour, v.minute, v.second);
  return PropertyIndexKey::TemporalKey::make(TemporalKind::LocalDateTime, secs * kNanosPerSecond + v.nanosecond, 0,
                                             0);
}

// Same reduction to UTC as for a time with offset, counted from the epoch. Offset and zone both
// remain in the key, so one moment written in two zones gives two keys.
PropertyIndexKey::TemporalKey temporal_key_of(const ZelkDateTime& v) noexcept {
  Int128 days = ZelkDate{v.year, v.month, v.day}.to_epoch_days();
  Int128 secs = days * kSecondsPerDay + seconds_of_day(v.hour, v.minute, v.second) - v.offset_seconds;
  // A value without a zone gets 0, which hash_append treats as no zone.
  std::uint16_t zone = v.zone ? v.zone->id() : 0;
  return PropertyIndexKey::TemporalKey::make(TemporalKind::DateTime, secs * kNanosPerSecond + v.nanosecond,
                                             v.offset_seconds, zone);
}

std::optional<PropertyIndexKey> PropertyIndexKey::from_value(const PropertyValue& value) { return key_of(value, 0); }

// Must yield the same key as from_value for the same value: an activation scan files entries from
// a ValueRef, while later upkeep removes them by a key made from a PropertyValue. Scalars and
// strings are keyed directly, without decoding.
std::optional<PropertyIndexKey> PropertyIndexKey::from_value_ref(const ValueRef& value) {
  switch (value.kind()) {
    case ValueRef::Kind::Null:
      return std::optional<PropertyIndexKey>(std::in_place);
    case ValueRef::Kind::Bool:
      return of_bool(value.as_bool());
    case ValueRef::Kind::Int:
      return of_int(value.as_int());
    case ValueRef::Kind::Float: {
      double f = value.as_float();
      if (std::isnan(f)) return std::nullopt;
      return of_float(f);
    }
    case ValueRef::Kind::String:
      return of_string(value.as_string());
    case ValueRef::Kind::Other: {
      const OtherValue& other = value.as_other();
      // Durations, points and vectors have no key: skip decoding them.
      switch (other.kind()) {
        case PropertyValue::Kind::Duration:
        case PropertyValue::Kind::Point:
        case PropertyValue::Kind::Vector:
          return std::nullopt;
        default:
          break;
      }
      OtherValue::Got got = other.get();
      return from_value(*got);
    }
  }
  return std::nullopt;
}

std::strong_ordering PropertyIndexKey::compare(const PropertyIndexKey& a, const PropertyIndexKey& b) noexcept {
  using Tag = PropertyIndexKey::Tag;
  // The kind of key decides first, so Int 1 and Float 1.0 are never equal. A numeric lookup that
  // should match both has to probe both forms.
  if (auto c = a.rep_.index() <=> b.rep_.index(); c != 0) return c;
  switch (a.tag()) {
    case Tag::Null:
      return std::strong_ordering::equal;
    case Tag::Bool:
      return a.as_bool() <=> b.as_bool();
    case Tag::Int:
      return a.as_int() <=> b.as_int();
    case Tag::Float:
      return a.as_float_image() <=> b.as_float_image();
    case Tag::String:
      return compare_text(a.as_string(), b.as_string());
    case Tag::Bytes:
      return compare_bytes(a.as_bytes(), b.as_bytes());
    case Tag::List: {
      const PropertyIndexKey::List& x = a.as_list();
      const PropertyIndexKey::List& y = b.as_list();
      // Lexicographic, with a prefix sorting first: [1, 2] comes before [1, 2, 0], which comes
      // before [1, 3].
      std::size_t n = std::min(x.size(), y.size());
      for (std::size_t i = 0; i < n; ++i) {
        if (auto c = x[i] <=> y[i]; c != 0) return c;
      }
      return x.size() <=> y.size();
    }
    case Tag::Map: {
      const PropertyIndexKey::Map& x = a.as_map();
      const PropertyIndexKey::Map& y = b.as_map();
      // Pairs are compared name first, then value, before moving to the next pair: {a: 1, b: 9}
      // precedes {a: 1, c: 0} because b sorts before c, and the values 9 and 0 are not reached.
      std::size_t n = std::min(x.size(), y.size());
      for (std::size_t i = 0; i < n; ++i) {
        if (auto c = compare_text(x[i].first, y[i].first); c != 0) return c;
        if (auto c = x[i].second <=> y[i].second; c != 0) return c;
      }
      return x.size() <=> y.size();
    }
    case Tag::Temporal: {
      const PropertyIndexKey::TemporalKey& x = a.as_temporal();
      const PropertyIndexKey::TemporalKey& y = b.as_temporal();
      if (auto c = x.kind <=> y.kind; c != 0) return c;
      // The high half must be decided before the low half for the two to order as one 128-bit
      // number.
      if (auto c = x.instant_hi <=> y.instant_hi; c != 0) return c;
      if (auto c = x.instant_lo <=> y.instant_lo; c != 0) return c;
      if (auto c = x.offset <=> y.offset; c != 0) return c;
      return x.zone <=> y.zone;
    }
  }
  return std::strong_ordering::equal;
}

// Gives the same answer as compare returning equal, with shorter paths for kinds where order costs
// more than equality.
bool PropertyIndexKey::equal(const PropertyIndexKey& a, const PropertyIndexKey& b) noexcept {
  using Tag = PropertyIndexKey::Tag;
  if (a.rep_.index() != b.rep_.index()) return false;
  switch (a.tag()) {
    case Tag::Int:
      return a.as_int() == b.as_int();
    case Tag::Float:
      return a.as_float_image() == b.as_float_image();
    case Tag::String: {
      // Reads the variant alternative itself, not the text, so that two keys holding the same box
      // are equal without comparing a byte. The index 4 is the position of the string alternative
      // and must follow any reordering of the variant.
      const auto& x = std::get<4>(a.rep_);
      return same_box(x, std::get<4>(b.rep_)) || *x == *std::get<4>(b.rep_);
    }
    case Tag::Bytes:
      // Differing total lengths settle the matter before any segment is walked.
      return a.as_bytes().len == b.as_bytes().len && compare_bytes(a.as_bytes(), b.as_bytes()) == 0;
    default:
      return (a <=> b) == 0;
  }
}

void hash_append(KeyHasher& h, const PropertyIndexKey& key) noexcept {
  using Tag = PropertyIndexKey::Tag;
  // Writing the tag first separates kinds whose payloads could coincide, such as an Int and a
  // Float image with the same 64 bits.
  h.write_u64(static_cast<std::uint64_t>(key.tag()));
  switch (key.tag()) {
    case Tag::Null:
      return;
    case Tag::Bool:
      h.write_int(static_cast<std::uint8_t>(key.as_bool()));
      return;
    case Tag::Int:
      h.write_int(key.as_int());
      return;
    case Tag::Float:
      h.write_u64(key.as_float_image());
      return;
    case Tag::String:
      hash_append(h, key.as_string());
      return;
    case Tag::Bytes: {
      const ZelkBinary& b = key.as_bytes();
      // Equal binaries may be segmented differently, so only the total length is written and no
      // segment's own length. This relies on the hasher treating consecutive pieces like their
      // concatenation.
      h.write_u64(b.len);
      for (const std::vector<std::uint8_t>& segment : b.segments) {
        if (!segment.empty()) h.write_bytes(std::span<const std::uint8_t>(segment));
      }
      return;
    }
    case Tag::List:
      // The count marks where a nested list ends: without it [[1], [2]] and [[1, 2], []] could not
      // be told apart by their elements alone as reliably as by 1, 1 against 2, 0.
      h.write_u64(key.as_list().size());
      for (const PropertyIndexKey& element : key.as_list()) hash_append(h, element);
      return;
    case Tag::Map:
      h.write_u64(key.as_map().size());
      for (const auto& [name, value] : key.as_map()) {
        hash_append(h, std::string_view(name));
        hash_append(h, value);
      }
      return;
    case Tag::Temporal: {
      const PropertyIndexKey::TemporalKey& t = key.as_temporal();
      h.write_int(static_cast<std::uint8_t>(t.kind));
      h.write_int(t.instant_hi);
      h.write_u64(t.instant_lo);
      h.write_int(t.offset);
      // A marker of 1 or 0 says whether a zone number follows, so a key without a zone still
      // writes a definite end.
      if (t.zone != 0) {
        h.write_u64(1);
        h.write_int(t.zone);
      } else {
        h.write_u64(0);
      }
      return;
    }
  }
}

std::string PropertyIndexKey::debug() const {
  std::ostringstream out;
  out << *this;
  return out.str();
}

std::ostream& operator<<(std::ostream& out, const PropertyIndexKey& key) {
  using Tag = PropertyIndexKey::Tag;
  switch (key.tag()) {
    case Tag::Null:
      return out << "Null";
    case Tag::Bool:
      return out << "Bool(" << (key.as_bool() ? "true" : "false") << ")";
    case Tag::Int:
      return out << "Int(" << key.as_int() << ")";
    case Tag::Float:
      // Prints the number recovered from its image, so a stored -0.0 shows as zero.
      return out << "Float(" << float_debug_text(float_of_image(key.as_float_image())) << ")";
    case Tag::String:
      return out << "String(\"" << key.as_string() << "\")";
    case Tag::Bytes:
      return out << "Bytes(" << key.as_bytes().len << " bytes)";
    case Tag::List: {
      out << "List([";
      bool first = true;
      for (const PropertyIndexKey& e : key.as_list()) {
        out << (first ? "" : ", ") << e;
        first = false;
      }
      return out << "])";
    }
    case Tag::Map: {
      out << "Map({";
      bool first = true;
      for (const auto& [name, v] : key.as_map()) {
        out << (first ? "" : ", ") << '"' << name << "\": " << v;
        first = false;
      }
      return out << "})";
    }
    case Tag::Temporal: {
      const PropertyIndexKey::TemporalKey& t = key.as_temporal();
      // The instant goes through int128_text because standard streams have no output operator for
      // 128-bit integers.
      return out << "Temporal(" << temporal_kind_name(t.kind) << ", " << int128_text(t.instant()) << ", " << t.offset
                 << ", " << t.zone << ")";
    }
  }
  return out;
}

}  // namespace zelk::store
