// ScopedPropertyKey: the key of one scope of the range, text and point
// indexes, a (label or relationship type, property key) pair of owned names.
// Node indexes scope by label, relationship indexes by type.
//
// Ordered by the scope name bytewise, then by the property name bytewise.
// ScopedPropertyMap<V> is the hash map the registries keep their scopes in:
// hashed with a per-map random seed (the names come from query text), and
// looked up by a pair of string views without building owned strings.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "store/cow/cow_hasher.hpp"
#include "store/random_hash.hpp"

namespace zelk::store {

struct ScopedPropertyKey {
  std::string label;     // node label or relationship type
  std::string property;  // property key

  friend bool operator==(const ScopedPropertyKey&, const ScopedPropertyKey&) = default;
  friend std::strong_ordering operator<=>(const ScopedPropertyKey& a, const ScopedPropertyKey& b) noexcept {
    if (auto c = std::string_view(a.label) <=> std::string_view(b.label); c != 0) return c;
    return std::string_view(a.property) <=> std::string_view(b.property);
  }
};

// A borrowed (label, property) pair, for lookups.
struct ScopedPropertyKeyView {
  std::string_view label;
  std::string_view property;

  ScopedPropertyKeyView(std::string_view l, std::string_view p) noexcept : label(l), property(p) {}
  ScopedPropertyKeyView(const ScopedPropertyKey& k) noexcept : label(k.label), property(k.property) {}  // NOLINT

  friend bool operator==(ScopedPropertyKeyView a, ScopedPropertyKeyView b) noexcept {
    return a.label == b.label && a.property == b.property;
  }
};

// For the copy-on-write containers: both names, each followed by 0xff.
inline void hash_append(KeyHasher& h, const ScopedPropertyKey& k) noexcept {
  hash_append(h, std::string_view(k.label));
  hash_append(h, std::string_view(k.property));
}

// Keyed hash of the pair; every instance draws its own seed.
struct ScopedPropertyKeyHash {
  using is_transparent = void;
  std::uint64_t seed = next_hash_seed();

  std::size_t operator()(ScopedPropertyKeyView k) const noexcept {
    // The property's hash is keyed by the label's, so ("ab", "c") and
    // ("a", "bc") hash apart.
    std::uint64_t h = seeded_hash_bytes(k.label, seed);
    return static_cast<std::size_t>(seeded_hash_bytes(k.property, seeded_hash_u64(h, seed)));
  }
  std::size_t operator()(const ScopedPropertyKey& k) const noexcept { return (*this)(ScopedPropertyKeyView(k)); }
};

struct ScopedPropertyKeyEq {
  using is_transparent = void;
  bool operator()(ScopedPropertyKeyView a, ScopedPropertyKeyView b) const noexcept { return a == b; }
};

template <class V>
using ScopedPropertyMap = std::unordered_map<ScopedPropertyKey, V, ScopedPropertyKeyHash, ScopedPropertyKeyEq>;

// What registering one more index on a scope did.
enum class ScopeActivation : std::uint8_t {
  Created,  // the scope is new and empty: the caller fills it from the data
  Shared,   // the scope existed and is already filled and kept current
  Refused,  // no scope: the label or type name is empty
};

// The bytes of one label of a caller's list: std::string, std::string_view,
// char pointers, or an interned Name (anything with view()).
template <class T>
std::string_view scope_name_view(const T& name) noexcept {
  if constexpr (requires { name.view(); }) {
    return name.view();
  } else {
    return std::string_view(name);
  }
}

}  // namespace zelk::store
