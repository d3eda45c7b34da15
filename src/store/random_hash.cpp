/*
 * Derives hashes and per-table seeds from one seed drawn per process. Everything passes through
 * mix, with fixed constants xored in to keep the operands apart. Seeds change between runs and
 * bytes are loaded in host order, so a hash means nothing outside its process.
 */
#include "store/random_hash.hpp"

#include <atomic>
#include <chrono>
#include <cstring>
#include <random>

namespace zelk::store {
namespace {

constexpr std::uint64_t kP0 = 0xa0761d6478bd642fULL;
constexpr std::uint64_t kP1 = 0xe7037ed1a0b428dbULL;
constexpr std::uint64_t kP2 = 0x8ebc6af09c88c6e3ULL;
constexpr std::uint64_t kP3 = 0x589965cc75374cc3ULL;

// 64x64 -> 128 multiply folded back to 64 bits.
inline std::uint64_t mix(std::uint64_t a, std::uint64_t b) noexcept {
  unsigned __int128 r = static_cast<unsigned __int128>(a) * b;
  return static_cast<std::uint64_t>(r) ^ static_cast<std::uint64_t>(r >> 64);
}

inline std::uint64_t load64(const char* p) noexcept {
  // The pointer may be unaligned, so the bytes are copied rather than read through a cast.
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

inline std::uint64_t load32(const char* p) noexcept {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

std::uint64_t draw_seed() noexcept {
  std::uint64_t seed = 0;
  try {
    std::random_device rd;
    seed = (static_cast<std::uint64_t>(rd()) << 32) ^ rd();
  } catch (...) {
    // No entropy device: fall back to the clock and an address, which still
    // differ from run to run.
    seed = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    seed ^= reinterpret_cast<std::uintptr_t>(&seed);
  }
  // The low bit is forced on, so the seed is never zero.
  return mix(seed ^ kP0, kP1) | 1;
}

}  // namespace

std::uint64_t process_hash_seed() noexcept {
  static const std::uint64_t seed = draw_seed();
  return seed;
}

std::uint64_t next_hash_seed() noexcept {
  static std::atomic<std::uint64_t> counter{0};
  std::uint64_t n = counter.fetch_add(1, std::memory_order_relaxed);
  // Without the + 1 the first call would multiply by zero, and its result would be the process
  // seed itself.
  return mix(process_hash_seed() ^ kP2, (n + 1) * kP1) ^ process_hash_seed();
}

std::uint64_t seeded_hash_bytes(std::string_view bytes, std::uint64_t seed) noexcept {
  const char* p = bytes.data();
  std::size_t n = bytes.size();
  if (n == 0) return 0;
  std::uint64_t h = seed ^ mix(n ^ kP0, kP1);
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) h = mix(load64(p + i) ^ kP1, load64(p + i + 8) ^ h);
  std::size_t rest = n - i;
  std::uint64_t a = 0;
  std::uint64_t b = 0;
  // The two loads may overlap instead of looping: with 11 bytes left, a takes bytes 0 to 7 and b
  // bytes 3 to 10.
  if (rest >= 8) {
    a = load64(p + i);
    b = load64(p + n - 8);
  } else if (rest >= 4) {
    a = load32(p + i);
    b = load32(p + n - 4);
  } else if (rest > 0) {
    // The three picks cover 1 to 3 bytes: offsets 0, 0, 0 for one, 0, 1, 1 for two and 0, 1, 2 for
    // three.
    a = (static_cast<std::uint64_t>(static_cast<unsigned char>(p[i])) << 16) |
        (static_cast<std::uint64_t>(static_cast<unsigned char>(p[i + rest / 2])) << 8) |
        static_cast<unsigned char>(p[n - 1]);
  }
  h = mix(a ^ kP2 ^ h, b ^ kP3 ^ seed);
  return mix(h ^ kP0, n ^ kP3);
}

std::uint64_t seeded_hash_u64(std::uint64_t value, std::uint64_t seed) noexcept {
  return mix(mix(value ^ kP0, seed ^ kP1) ^ kP2, kP3);
}

}  // namespace zelk::store
