// KeyHasher: the one hasher of the copy-on-write hash maps (routing in the
// trie and addressing inside its leaf tables) and of the name-keyed maps of
// the equality index. Deterministic (no random seed): the trie's shape, and
// with it where a write splits and what it copies, depends only on the keys.
//
// Keys feed it through hash_append(KeyHasher&, const K&), found among the
// overloads below or by argument-dependent lookup next to the key type.
#pragma once

#include <array>
#include <bit>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace zelk::store {

class KeyHasher {
 public:
  static constexpr std::uint64_t kIntMultiplier = 0x517cc1b727220a95ULL;
  static constexpr std::uint64_t kFnvOffset = 0xcbf29ce484222325ULL;
  static constexpr std::uint64_t kFnvPrime = 0x100000001b3ULL;

  // An integer of any width, zero-extended to 64 bits (signed values by their
  // bit pattern at their own width).
  constexpr void write_u64(std::uint64_t x) noexcept { state_ = (std::rotl(state_, 5) ^ x) * kIntMultiplier; }
  template <std::integral I>
  constexpr void write_int(I x) noexcept {
    write_u64(static_cast<std::uint64_t>(static_cast<std::make_unsigned_t<I>>(x)));
  }

  // A byte string, FNV-1a style; a zero state first becomes the FNV offset
  // basis (also for an empty string).
  constexpr void write_bytes(std::span<const std::uint8_t> bytes) noexcept {
    if (state_ == 0) state_ = kFnvOffset;
    for (std::uint8_t b : bytes) state_ = (state_ ^ b) * kFnvPrime;
  }
  constexpr void write_bytes(std::string_view bytes) noexcept {
    if (state_ == 0) state_ = kFnvOffset;
    for (char c : bytes) state_ = (state_ ^ static_cast<std::uint8_t>(c)) * kFnvPrime;
  }

  constexpr std::uint64_t finish() const noexcept {
    std::uint64_t h = state_;
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ULL;
    h ^= h >> 33;
    return h;
  }

  constexpr std::uint64_t state() const noexcept { return state_; }

 private:
  std::uint64_t state_ = 0;
};

// Text: its bytes, then the integer 0xff.
inline void hash_append(KeyHasher& h, std::string_view s) noexcept {
  h.write_bytes(s);
  h.write_u64(0xff);
}
inline void hash_append(KeyHasher& h, const std::string& s) noexcept { hash_append(h, std::string_view(s)); }

// A byte array (a trigram): its length, then its bytes.
template <std::size_t N>
void hash_append(KeyHasher& h, const std::array<std::uint8_t, N>& a) noexcept {
  h.write_u64(N);
  h.write_bytes(std::span<const std::uint8_t>(a));
}

// Integers (ids, counters): themselves, zero-extended.
template <std::integral I>
void hash_append(KeyHasher& h, I x) noexcept {
  h.write_int(x);
}

// Grid cells: both coordinates, first then second.
inline void hash_append(KeyHasher& h, const std::pair<std::int32_t, std::int32_t>& cell) noexcept {
  h.write_int(cell.first);
  h.write_int(cell.second);
}

template <class K>
std::uint64_t key_hash(const K& key) noexcept {
  KeyHasher h;
  hash_append(h, key);
  return h.finish();
}

// Routes spread the finish value over the trie's digits. The multiplier is
// odd, so a route determines its hash (kRouteInverse undoes it).
inline constexpr std::uint64_t kRouteMultiplier = 0x9e3779b97f4a7c15ULL;
inline constexpr std::uint64_t kRouteInverse = [] {
  std::uint64_t x = kRouteMultiplier;  // Newton's iteration for the inverse mod 2^64
  for (int i = 0; i < 6; ++i) x *= 2 - kRouteMultiplier * x;
  return x;
}();
static_assert(kRouteMultiplier * kRouteInverse == 1);

constexpr std::uint64_t route_of_hash(std::uint64_t hash) noexcept { return hash * kRouteMultiplier; }
constexpr std::uint64_t hash_of_route(std::uint64_t route) noexcept { return route * kRouteInverse; }

// A key's route in a CowMap trie. A key type may give its own (an overload
// found next to it by argument-dependent lookup) to place keys that are
// written together in the same leaves; such a route must still spread its
// keys evenly over every digit, and its low 32 bits must vary from key to
// key as a hash's do: the map's leaf tables keep hash_of_route of it.
template <class K>
std::uint64_t key_route(const K& key) noexcept {
  return route_of_hash(key_hash(key));
}

// The hash a CowMap's leaf tables keep of a key (tags, slots): the one its
// route determines, which for a key of the default route is key_hash.
template <class K>
std::uint64_t map_hash(const K& key) noexcept {
  return hash_of_route(key_route(key));
}

// Functor for standard hash containers keyed the same way.
struct KeyHash {
  template <class K>
  std::size_t operator()(const K& key) const noexcept {
    return static_cast<std::size_t>(key_hash(key));
  }
};

}  // namespace zelk::store
