// Randomly seeded hashing for the store's in-memory hash tables whose keys can
// come from query text (the name interner, the lock table). The seed is drawn
// from the operating system's entropy once per process, so a caller cannot
// precompute keys that collide.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zelk::store {

// The process-wide seed, drawn on first use.
std::uint64_t process_hash_seed() noexcept;

// A fresh seed for a table that wants one of its own: the process seed
// mixed with a per-process counter.
std::uint64_t next_hash_seed() noexcept;

// A fast 64-bit hash of `bytes` keyed by `seed`. The empty input hashes to 0
// under every seed (there is only one empty string, so nothing can collide
// with it on purpose), which lets a compile-time empty name carry its hash.
std::uint64_t seeded_hash_bytes(std::string_view bytes, std::uint64_t seed) noexcept;

// A keyed hash of one 64-bit integer.
std::uint64_t seeded_hash_u64(std::uint64_t value, std::uint64_t seed) noexcept;

// Hasher for unordered containers keyed by integers, each instance with its
// own random seed.
struct SeededU64Hasher {
  std::uint64_t seed = next_hash_seed();
  std::size_t operator()(std::uint64_t value) const noexcept {
    return static_cast<std::size_t>(seeded_hash_u64(value, seed));
  }
};

}  // namespace zelk::store
