/*
 * Turns one reading of the system clock into the starting state of a generator, taken either from
 * the whole time since the epoch or from its sub-second part alone.
 */
#include "executor/eval/builtins/clock_rng.hpp"

#include <chrono>

namespace zelk::executor::builtins {

namespace {

struct EpochReading {
  bool before_epoch;
  std::uint64_t seconds;
  std::uint64_t nanos;  // sub-second
};

EpochReading read_clock() noexcept {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  // Tested while the count is still signed, as the cast below would turn a negative one into a
  // huge value.
  if (ns < 0) return {true, 0, 0};
  const auto total = static_cast<std::uint64_t>(ns);
  // For example, 1500000000 ns gives 1 second and 500000000 nanos.
  return {false, total / 1000000000u, total % 1000000000u};
}

}  // namespace

ClockSeededGenerator ClockSeededGenerator::full_seed() noexcept {
  const EpochReading r = read_clock();
  if (r.before_epoch) return ClockSeededGenerator(0x9e3779b97f4a7c15ULL);
  const std::uint64_t t = r.seconds * 1000000000u + r.nanos;  // wraps mod 2^64
  return ClockSeededGenerator(t >= 2 ? t : 1);
}

ClockSeededGenerator ClockSeededGenerator::sub_second_seed() noexcept {
  const EpochReading r = read_clock();
  return ClockSeededGenerator(r.before_epoch ? 0 : r.nanos);
}

}  // namespace zelk::executor::builtins
