// How much memory one decoded input from outside (a decompressed snapshot
// body, a container frame) may take before it is refused as malformed
// rather than allocated.
#pragma once

#include <cstdint>

namespace zelk::util {

// Half of the smallest of the machine's physical memory and the process's
// address-space and data-segment limits (RLIMIT_AS, RLIMIT_DATA). Half,
// because what is decoded is then built into a graph at least as large,
// so a body past it could never be loaded anyway; 2^40 bytes where the
// platform says nothing.
std::uint64_t decode_memory_budget() noexcept;

}  // namespace zelk::util
