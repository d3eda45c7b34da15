// The `list` functions that draw random orders: shuffle and sample.
//
// Both permute with the clock-seeded generator (clock_rng.hpp): for i from
// n down to 2, j = next output mod i, swap positions i - 1 and j. The
// dispatcher seeds a fresh generator from the wall clock for every call;
// the generator is a parameter here so that a fixed seed gives a fixed,
// testable permutation.
#pragma once

#include "executor/eval/builtins/clock_rng.hpp"
#include "executor/eval/builtins/dispatch.hpp"

namespace zelk::executor::builtins::list {

// The list's elements in the generator's random order.
ZelkValue shuffle(Args a, ClockSeededGenerator& rng);
// min(count, n) elements from distinct positions in the generator's random
// order; count is max(count, 0) for an Int, 1 when absent or another kind.
ZelkValue sample(Args a, ClockSeededGenerator& rng);

}  // namespace zelk::executor::builtins::list
