#include "parser/lower/query_stack_guard.hpp"

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

#include "parser/parse.hpp"
#include "parser/syntax_error.hpp"
#include "util/stack_room.hpp"

namespace zelk::parser {
namespace {

// Stack left untouched below the deepest level: room for the expressions,
// names and literals lowered within one level, for unwinding and for the
// host. A quarter of the stack on threads with small stacks.
constexpr std::size_t kStackReserve = 256 * 1024;
// The stack a statement may use when the thread's bounds are unknown.
constexpr std::size_t kFallbackStackBudget = 1024 * 1024;

// The lowest stack address the lowering may reach on this thread, from the
// thread's stack bounds (looked up once per thread); 0 when they are unknown.
std::uintptr_t bounded_floor() {
  thread_local const std::uintptr_t floor = [] {
    const util::StackBounds& stack = util::thread_stack();
    return stack.low == 0 ? 0 : stack.low + std::min(kStackReserve, stack.size / 4);
  }();
  return floor;
}

// The floor for threads whose bounds are unknown, set by the scope of the
// statement being lowered; 0 outside one.
thread_local std::uintptr_t fallback_floor = 0;

std::uintptr_t here() { return reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0)); }

}  // namespace

LoweringStackScope::LoweringStackScope() : previous_(fallback_floor) {
  if (bounded_floor() == 0) {
    const std::uintptr_t now = here();
    fallback_floor = now > kFallbackStackBudget ? now - kFallbackStackBudget : 0;
  }
}

LoweringStackScope::~LoweringStackScope() { fallback_floor = previous_; }

bool nesting_allowed() {
  const std::uintptr_t floor = bounded_floor() != 0 ? bounded_floor() : fallback_floor;
  return here() > floor;
}

ParseError nesting_error(peg::Node node) {
  // A node's text lies within the statement text, which starts
  // node.start() bytes before it.
  const std::string_view before(node.text().data() - node.start(), node.start());
  const LineColumn at = line_column(before, node.start());
  std::size_t end = node.start() + 1;
  const std::string_view text = node.text();
  if (text.empty()) {
    end = node.start();
  } else {
    std::size_t i = 1;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
    end = node.start() + i;
  }
  return ParseError{"statement nested too deeply at line " + std::to_string(at.line) + ", column " +
                        std::to_string(at.column) +
                        ": the calling thread's stack has no room to lower more levels of nesting (at most " +
                        std::to_string(kMaxNestingDepth) + " are allowed)",
                    Span{node.start(), end}};
}

}  // namespace zelk::parser
