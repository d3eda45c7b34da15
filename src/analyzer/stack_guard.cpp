#include "analyzer/stack_guard.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "util/stack_room.hpp"

namespace zelk::analyzer {
namespace {

// Stack left untouched below the deepest level: room for one level of
// analysis, for unwinding and for the host. A quarter of the stack on
// threads with small stacks.
constexpr std::size_t kStackReserve = 256 * 1024;

// The lowest stack address the analysis may reach on this thread, from the
// thread's stack bounds (looked up once per thread); 0 when they are unknown.
std::uintptr_t stack_floor() noexcept {
  thread_local const std::uintptr_t floor = [] {
    const util::StackBounds& stack = util::thread_stack();
    return stack.low == 0 ? 0 : stack.low + std::min(kStackReserve, stack.size / 4);
  }();
  return floor;
}

}  // namespace

bool stack_room_left() noexcept {
  const std::uintptr_t floor = stack_floor();
  // Unknown bounds: the fixed depth limit alone guards the recursion.
  if (floor == 0) return true;
  return reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0)) > floor;
}

}  // namespace zelk::analyzer
