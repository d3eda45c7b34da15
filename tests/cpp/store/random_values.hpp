// Random property values of every variant, for round-trip tests and the
// fuzz driver. Deterministic for a given engine seed.
#pragma once

#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "store/types/property_value.hpp"
#include "store/types/temporal_zone.hpp"

namespace zelk::store::testing {

// Each draw advances the one engine, so a value depends on the seed and on all draws made before
// it. Adding, removing or reordering a draw changes the values that follow for the same seed.
class RandomValues {
 public:
  explicit RandomValues(std::uint64_t seed) : rng_(seed) {}

  std::mt19937_64& rng() { return rng_; }
  // A number in [0, n); n of 0 gives 0 instead of dividing by zero, and then draws nothing.
  std::uint64_t below(std::uint64_t n) { return n == 0 ? 0 : rng_() % n; }

  // max_len counts pieces, not bytes: 12 pieces can reach 48 bytes, since the longest takes four.
  // Whole pieces are joined, so the text is valid UTF-8 whatever the length.
  std::string text(std::size_t max_len = 12) {
    static const char* const kPieces[] = {"a", "b", "z", "Z", "é", "€", "𝄞", " ", "\n", "0"};
    std::string s;
    std::size_t n = below(max_len + 1);
    for (std::size_t i = 0; i < n; ++i) s += kPieces[below(std::size(kPieces))];
    return s;
  }

  // Four of six draws pick a special value; the other two take 64 random bits as they are, which
  // also reaches subnormals and NaNs with other payloads.
  double any_double() {
    switch (below(6)) {
      case 0: return 0.0;
      case 1: return -0.0;
      case 2: return std::numeric_limits<double>::quiet_NaN();
      case 3: return std::numeric_limits<double>::infinity();
      default: {
        std::uint64_t bits = rng_();
        double d;
        std::memcpy(&d, &bits, 8);
        return d;
      }
    }
  }

  std::int64_t any_int() {
    switch (below(4)) {
      // The cast comes before the subtraction so that it is signed: the range is -100 to 99.
      case 0: return static_cast<std::int64_t>(below(200)) - 100;
      case 1: return std::numeric_limits<std::int64_t>::min();
      case 2: return std::numeric_limits<std::int64_t>::max();
      default: return static_cast<std::int64_t>(rng_());
    }
  }

  ZelkVector vector() {
    std::size_t n = 1 + below(5);
    ZelkVector v;
    // The dimension must equal the number of values filled in below; both are n, from 1 to 5.
    v.dimension = n;
    switch (below(6)) {
      case 0: v.values = VectorValues(fill<double>(n, [&] { return any_double(); })); break;
      case 1: v.values = VectorValues(fill<float>(n, [&] { return static_cast<float>(any_double()); })); break;
      case 2: v.values = VectorValues(fill<std::int64_t>(n, [&] { return any_int(); })); break;
      case 3: v.values = VectorValues(fill<std::int32_t>(n, [&] { return static_cast<std::int32_t>(rng_()); })); break;
      case 4: v.values = VectorValues(fill<std::int16_t>(n, [&] { return static_cast<std::int16_t>(rng_()); })); break;
      default: v.values = VectorValues(fill<std::int8_t>(n, [&] { return static_cast<std::int8_t>(rng_()); })); break;
    }
    return v;
  }

  // A value of variant `kind` (containers nest at most `depth` more levels).
  PropertyValue of_kind(PropertyValue::Kind kind, int depth) {
    using K = PropertyValue::Kind;
    // The bound is exclusive: u32(13) gives months 0 to 12 and u32(32) days 0 to 31, so a date
    // need not exist in the calendar.
    auto u32 = [&](std::uint32_t n) { return static_cast<std::uint32_t>(below(n)); };
    auto i32 = [&] { return static_cast<std::int32_t>(rng_()); };
    switch (kind) {
      case K::Null: return PropertyValue();
      case K::Bool: return PropertyValue(below(2) == 1);
      case K::Int: return PropertyValue(any_int());
      case K::Float: return PropertyValue(any_double());
      case K::String: return PropertyValue(text());
      case K::Binary: {
        ZelkBinary b;
        std::size_t segs = below(4);
        for (std::size_t i = 0; i < segs; ++i) {
          std::vector<std::uint8_t> seg(below(6));
          for (auto& c : seg) c = static_cast<std::uint8_t>(rng_());
          // The length is added up before the move, which leaves seg empty.
          b.len += seg.size();
          b.segments.push_back(std::move(seg));  // empty segments too
        }
        return PropertyValue(std::move(b));
      }
      case K::List: {
        PropertyValue::List l;
        // At depth 0 a container stays empty, which ends the recursion between any and of_kind.
        std::size_t n = depth > 0 ? below(5) : 0;
        for (std::size_t i = 0; i < n; ++i) l.push_back(any(depth - 1));
        return PropertyValue(std::move(l));
      }
      case K::Map: {
        PropertyValue::Map m;
        std::size_t n = depth > 0 ? below(5) : 0;
        // Keys may repeat or be empty; a repeated one overwrites, so the map can hold fewer than n
        // entries.
        for (std::size_t i = 0; i < n; ++i) m.insert_or_assign(text(4), any(depth - 1));
        return PropertyValue(std::move(m));
      }
      case K::Date: return PropertyValue(ZelkDate{i32(), u32(13), u32(32)});
      case K::Time: return PropertyValue(ZelkTime{u32(24), u32(60), u32(60), u32(1000000000), i32()});
      case K::LocalTime: return PropertyValue(ZelkLocalTime{u32(24), u32(60), u32(60), u32(1000000000)});
      case K::DateTime: {
        ZelkDateTime v;
        v.year = i32();
        v.month = u32(13);
        v.day = u32(32);
        v.hour = u32(24);
        v.nanosecond = u32(1000000000);
        v.offset_seconds = i32();
        // The first draw decides whether there is a zone, the second which one.
        if (below(2)) v.zone = ZoneId::lookup(below(2) ? "Europe/Paris" : "UTC");
        return PropertyValue(v);
      }
      case K::LocalDateTime:
        return PropertyValue(ZelkLocalDateTime{i32(), u32(13), u32(32), u32(24), u32(60), u32(60),
                                               u32(1000000000)});
      case K::Duration:
        return PropertyValue(ZelkDuration{any_int(), any_int(), any_int(), any_int()});
      case K::Point: {
        ZelkPoint p;
        p.x = any_double();
        p.y = any_double();
        if (below(2)) p.z = any_double();
        p.srid = below(2) ? kSridCartesian : static_cast<std::uint32_t>(rng_());
        return PropertyValue(p);
      }
      case K::Vector: return PropertyValue(vector());
    }
    // Reached only by a number that is none of the kinds above.
    return PropertyValue();
  }

  PropertyValue any(int depth = 3) {
    // 16 is the number of kinds of_kind handles, and the cast relies on their being numbered 0 to
    // 15. A kind numbered beyond that is not drawn until this bound grows with it.
    return of_kind(static_cast<PropertyValue::Kind>(below(16)), depth);
  }

 private:
  template <class T, class F>
  static std::vector<T> fill(std::size_t n, F f) {
    // f runs once per element, in order, so a vector of n values takes n calls.
    std::vector<T> out(n);
    for (auto& x : out) x = f();
    return out;
  }

  std::mt19937_64 rng_;
};

}  // namespace zelk::store::testing
