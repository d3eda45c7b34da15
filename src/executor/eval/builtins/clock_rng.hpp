// The clock-seeded generator of list.shuffle, list.sample and math.random.
//
// A 64-bit linear congruential generator: one step replaces the state by
// state * 0x5851f42d4c957f2d + 0x14057b7ef767814f (mod 2^64) and yields the
// new state. A generator lives for one call and is seeded afresh from the
// wall clock, so nothing is shared between calls or threads, and two calls
// in the same nanosecond draw the same numbers.
#pragma once

#include <cstdint>

namespace zelk::executor::builtins {

class ClockSeededGenerator {
 public:
  explicit constexpr ClockSeededGenerator(std::uint64_t seed) noexcept : state_(seed) {}

  // Seeded with the nanoseconds since the Unix epoch (mod 2^64; 1 when that
  // is below 2; 0x9e3779b97f4a7c15 for a clock before the epoch). For
  // list.shuffle and list.sample.
  static ClockSeededGenerator full_seed() noexcept;
  // Seeded with the sub-second nanoseconds of the wall clock (0 before the
  // epoch). For math.random.
  static ClockSeededGenerator sub_second_seed() noexcept;

  constexpr std::uint64_t next() noexcept {
    state_ = state_ * 0x5851f42d4c957f2dULL + 0x14057b7ef767814fULL;
    return state_;
  }
  // A uniform index below n (n >= 1): the next output modulo n.
  constexpr std::uint64_t below(std::uint64_t n) noexcept { return next() % n; }
  // The next output divided by 2^64, in [0, 1).
  double unit() noexcept { return static_cast<double>(next()) * 0x1p-64; }

 private:
  std::uint64_t state_;
};

}  // namespace zelk::executor::builtins
