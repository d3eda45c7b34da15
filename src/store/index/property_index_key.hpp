// PropertyIndexKey: the normalized, totally ordered and hashable form of a
// stored property value, the key of the equality index, of the range index
// and of the uniqueness probes of constraints.
//
// Nine variants, in key order: Null, Bool, Int, Float, String, Bytes, List,
// Map, Temporal. Keys order by variant first, so every Int sorts before
// every Float and Int 1 and Float 1.0 are two different keys. Within a
// variant:
//   Bool     false before true
//   Int      signed order
//   Float    the order-preserving image of the double (FloatImage): numeric
//            order, -0.0 folded onto 0.0, -inf first and +inf last
//   String   bytes, a proper prefix first
//   Bytes    the concatenated bytes of all segments, a proper prefix first;
//            how the bytes are split into segments never matters
//   List     element by element, then the shorter first
//   Map      entries in ascending name order, name bytes then value key,
//            then the map with fewer entries first
//   Temporal kind (TemporalKind), then the instant (signed 128-bit
//            nanoseconds, UTC for values with an offset), then the offset,
//            then the zone (none before any zone, then by id)
//
// A value without a key is never indexed: a NaN, a duration, a point, a
// vector, a list or map holding one anywhere, and a list or map nested
// deeper than any stored value can be (kMaxValueNesting).
//
// Copying a key shares its string and copies lists, maps, byte segments and
// temporal keys (which are held on the heap to keep every key 16 bytes).
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "store/cow/cow_hasher.hpp"
#include "store/cow/cow_ptr.hpp"
#include "store/types/property_value.hpp"
#include "store/types/view_value.hpp"

namespace zelk::store {

__extension__ typedef __int128 Int128;

inline constexpr Int128 kMinInstant = static_cast<Int128>(static_cast<unsigned __int128>(1) << 127);
inline constexpr Int128 kMaxInstant = ~kMinInstant;

// Temporal kinds in their key order.
enum class TemporalKind : std::uint8_t { Date = 0, LocalTime = 1, Time = 2, LocalDateTime = 3, DateTime = 4 };

// The unsigned image of a double whose unsigned order is the numeric order.
std::uint64_t float_image(double value) noexcept;
// The double of an image (0.0 for the image of -0.0).
double float_of_image(std::uint64_t image) noexcept;

class PropertyIndexKey {
 public:
  enum class Tag : std::uint8_t { Null, Bool, Int, Float, String, Bytes, List, Map, Temporal };

  struct FloatKey {
    std::uint64_t image;
  };
  // A shared immutable string.
  using SharedString = CowPtr<std::string>;
  using List = std::vector<PropertyIndexKey>;
  // Ascending by name bytes, each name once.
  using Map = std::vector<std::pair<std::string, PropertyIndexKey>>;

  struct TemporalKey {
    // The instant as two halves, so that the key keeps 8-byte alignment.
    std::int64_t instant_hi = 0;
    std::uint64_t instant_lo = 0;
    std::int32_t offset = 0;  // seconds east of UTC
    std::uint16_t zone = 0;   // 0: no zone
    TemporalKind kind = TemporalKind::Date;

    Int128 instant() const noexcept {
      return static_cast<Int128>((static_cast<unsigned __int128>(static_cast<std::uint64_t>(instant_hi)) << 64) |
                                 instant_lo);
    }
    static TemporalKey make(TemporalKind kind, Int128 instant, std::int32_t offset, std::uint16_t zone) noexcept {
      auto bits = static_cast<unsigned __int128>(instant);
      return TemporalKey{static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 64)),
                         static_cast<std::uint64_t>(bits), offset, zone, kind};
    }
  };

  PropertyIndexKey() noexcept : rep_() {}  // Null
  // An Int key, the usual one, is copied and moved in place, and a key
  // that owns nothing (Null, Bool, Int, Float) is dropped without a call:
  // the variant's own copy, move and destruction dispatch through a table
  // per key, which counts where keys are made and dropped per entry (a
  // batch's filings, a copied leaf, the old leaf it replaces).
  PropertyIndexKey(const PropertyIndexKey& other) : rep_(copy_rep(other.rep_)) {}
  PropertyIndexKey(PropertyIndexKey&& other) noexcept : rep_(move_rep(std::move(other.rep_))) {}
  PropertyIndexKey& operator=(const PropertyIndexKey& other) {
    rep_ = other.rep_;
    return *this;
  }
  PropertyIndexKey& operator=(PropertyIndexKey&& other) noexcept {
    rep_ = std::move(other.rep_);
    return *this;
  }
  ~PropertyIndexKey() {
    if (rep_.index() > kLastPlain) std::destroy_at(&rep_);
  }
  static PropertyIndexKey of_bool(bool b) noexcept { return PropertyIndexKey(std::in_place_index<1>, b); }
  static PropertyIndexKey of_int(std::int64_t i) noexcept { return PropertyIndexKey(std::in_place_index<2>, i); }
  // The key of a non-NaN double (-0.0 gives the key of 0.0).
  static PropertyIndexKey of_float(double f) noexcept {
    return PropertyIndexKey(std::in_place_index<3>, FloatKey{float_image(f)});
  }
  static PropertyIndexKey of_float_image(std::uint64_t image) noexcept {
    return PropertyIndexKey(std::in_place_index<3>, FloatKey{image});
  }
  static PropertyIndexKey of_string(std::string_view s) {
    return PropertyIndexKey(std::in_place_index<4>, SharedString::make(s));
  }
  static PropertyIndexKey of_bytes(ZelkBinary b) {
    return PropertyIndexKey(std::in_place_index<5>, Boxed<ZelkBinary>(std::move(b)));
  }
  static PropertyIndexKey of_list(List l) {
    return PropertyIndexKey(std::in_place_index<6>, Boxed<List>(std::move(l)));
  }
  // The entries must be sorted by name with no name twice.
  static PropertyIndexKey of_map(Map m) {
    return PropertyIndexKey(std::in_place_index<7>, Boxed<Map>(std::move(m)));
  }
  static PropertyIndexKey of_temporal(TemporalKey t) {
    return PropertyIndexKey(std::in_place_index<8>, Boxed<TemporalKey>(t));
  }

  // The key of a value, or nothing when the value cannot be indexed.
  static std::optional<PropertyIndexKey> from_value(const PropertyValue& value);
  // The same for a borrowed stored value: Null, Bool, Int, Float and String
  // are read directly, other kinds are decoded and passed to from_value.
  static std::optional<PropertyIndexKey> from_value_ref(const ValueRef& value);

  Tag tag() const noexcept { return static_cast<Tag>(rep_.index()); }
  bool is_temporal() const noexcept { return tag() == Tag::Temporal; }

  // Payload accessors; asking for another variant is a caller bug.
  bool as_bool() const { return std::get<1>(rep_); }
  std::int64_t as_int() const { return std::get<2>(rep_); }
  std::uint64_t as_float_image() const { return std::get<3>(rep_).image; }
  std::string_view as_string() const { return *std::get<4>(rep_); }
  const ZelkBinary& as_bytes() const { return *std::get<5>(rep_); }
  const List& as_list() const { return *std::get<6>(rep_); }
  const Map& as_map() const { return *std::get<7>(rep_); }
  const TemporalKey& as_temporal() const { return *std::get<8>(rep_); }

  // Two Ints, the most common keys, compare in place; other pairs out of
  // line.
  friend std::strong_ordering operator<=>(const PropertyIndexKey& a, const PropertyIndexKey& b) noexcept {
    if (a.rep_.index() == 2 && b.rep_.index() == 2) return *std::get_if<2>(&a.rep_) <=> *std::get_if<2>(&b.rep_);
    return compare(a, b);
  }
  friend bool operator==(const PropertyIndexKey& a, const PropertyIndexKey& b) noexcept {
    if (a.rep_.index() == 2 && b.rep_.index() == 2) return *std::get_if<2>(&a.rep_) == *std::get_if<2>(&b.rep_);
    return equal(a, b);
  }

  // Developer form: Int(1), Float(1.5), String("a"), Temporal(Date, 0, 0, 0), ...
  std::string debug() const;

 private:
  // An exclusively owned heap value that copies deeply; keeps the key small.
  template <class T>
  class Boxed {
   public:
    explicit Boxed(T v) : p_(std::make_unique<T>(std::move(v))) {}
    Boxed(const Boxed& o) : p_(std::make_unique<T>(*o.p_)) {}
    Boxed(Boxed&&) noexcept = default;
    Boxed& operator=(const Boxed& o) {
      p_ = std::make_unique<T>(*o.p_);
      return *this;
    }
    Boxed& operator=(Boxed&&) noexcept = default;
    const T& operator*() const noexcept { return *p_; }

   private:
    std::unique_ptr<T> p_;
  };

  // Every alternative is one word, so a key is 16 bytes: the equality
  // index holds one per distinct value.
  using Rep = std::variant<std::monostate, bool, std::int64_t, FloatKey, SharedString, Boxed<ZelkBinary>, Boxed<List>,
                           Boxed<Map>, Boxed<TemporalKey>>;
  static Rep copy_rep(const Rep& rep) {
    if (const std::int64_t* i = std::get_if<2>(&rep)) return Rep(std::in_place_index<2>, *i);
    return rep;
  }
  static Rep move_rep(Rep&& rep) noexcept {
    if (const std::int64_t* i = std::get_if<2>(&rep)) return Rep(std::in_place_index<2>, *i);
    return std::move(rep);
  }
  static std::strong_ordering compare(const PropertyIndexKey& a, const PropertyIndexKey& b) noexcept;
  static bool equal(const PropertyIndexKey& a, const PropertyIndexKey& b) noexcept;

  // The alternatives up to this index own nothing: their destruction does
  // nothing and may be skipped.
  static constexpr std::size_t kLastPlain = 3;
  static_assert([]<std::size_t... I>(std::index_sequence<I...>) {
    return (std::is_trivially_destructible_v<std::variant_alternative_t<I, Rep>> && ...);
  }(std::make_index_sequence<kLastPlain + 1>()));

  template <std::size_t I, class... Args>
  explicit PropertyIndexKey(std::in_place_index_t<I> index, Args&&... args)
      : rep_(index, std::forward<Args>(args)...) {}

  // In a union so that the destructor above decides when the variant's
  // destructor runs.
  union {
    Rep rep_;
  };
};
static_assert(sizeof(PropertyIndexKey) == 16);

// The instant, offset and zone of a temporal value's key; the kind is the
// value's. Computed in 128-bit arithmetic, so no field of any temporal value
// can overflow it.
PropertyIndexKey::TemporalKey temporal_key_of(const ZelkDate& v) noexcept;
PropertyIndexKey::TemporalKey temporal_key_of(const ZelkLocalTime& v) noexcept;
PropertyIndexKey::TemporalKey temporal_key_of(const ZelkTime& v) noexcept;
PropertyIndexKey::TemporalKey temporal_key_of(const ZelkLocalDateTime& v) noexcept;
PropertyIndexKey::TemporalKey temporal_key_of(const ZelkDateTime& v) noexcept;

// KeyHasher input: the tag, then the payload (Bool its byte; Int and Float
// their 64 bits; String its bytes and 0xff; Bytes the total length and every
// byte; List the count and each element; Map the count and each name, 0xff
// and value; Temporal kind, instant high and low halves, offset, 1 and the
// zone or 0). Equal keys hash equally whatever the byte segmentation.
void hash_append(KeyHasher& h, const PropertyIndexKey& key) noexcept;

// key_hash(PropertyIndexKey::of_int(i)), without making the key: for probes
// of many integer keys.
constexpr std::uint64_t int_key_hash(std::int64_t i) noexcept {
  KeyHasher h;
  h.write_u64(static_cast<std::uint64_t>(PropertyIndexKey::Tag::Int));
  h.write_int(i);
  return h.finish();
}

// Routes of the equality index's tries (CowMap). An Int key routes by its
// block of kIntRouteBlock consecutive values: its route is the block's own
// route with the low 32 bits varied by the key's place in the block. The
// blocks spread evenly over the trie, whatever the keys, as hashes do, and
// since a block holds at most 16 keys, a leaf always has room for several;
// but the keys of one block share a leaf, so a batch of consecutive (or
// clustered) ids writes a sixteenth as many leaves as one key per leaf
// would, and copies no more of a version it shares them with. The hash the
// leaves keep (hash_of_route: tags, slots) takes its low byte from the
// route's, so the 16 keys of a block have 16 different tags, and keys of
// other blocks random ones. Every other key routes by its hash.
inline constexpr unsigned kIntRouteBlockBits = 4;
inline constexpr std::int64_t kIntRouteBlock = std::int64_t{1} << kIntRouteBlockBits;
// Odd, so that a block's 16 places differ in the low byte; below 2^28, so
// that they differ in the low 32 bits alone.
inline constexpr std::uint64_t kIntRoutePlaceMultiplier = 0x9e3779b;

constexpr std::uint64_t int_key_route(std::int64_t i) noexcept {
  const std::uint64_t block = route_of_hash(int_key_hash(i >> kIntRouteBlockBits));
  const auto place = static_cast<std::uint64_t>(i & (kIntRouteBlock - 1));
  return block ^ (place * kIntRoutePlaceMultiplier);
}

inline std::uint64_t key_route(const PropertyIndexKey& key) noexcept {
  if (key.tag() == PropertyIndexKey::Tag::Int) return int_key_route(key.as_int());
  return route_of_hash(key_hash(key));
}

std::ostream& operator<<(std::ostream& out, const PropertyIndexKey& key);

}  // namespace zelk::store
