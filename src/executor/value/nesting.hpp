// How deep the walks over nested lists and maps recurse on the thread stack.
//
// Runtime values can nest far deeper than any thread stack allows: REDUCE
// can wrap its accumulator once per element ([acc]), so a million elements
// give a million levels of one-element lists. Every walk that descends into
// lists and maps (copy, release, equality, debug text, the orders, hydration)
// takes one NestingLevel per level it recurses; the first levels of a thread
// are granted and cost a thread-local increment, and once they are spent the
// walk goes on with a heap stack of its own, so no depth overflows the stack.
#pragma once

namespace zelk::executor {

// Levels of nested lists and maps one thread recurses through natively.
// AddressSanitizer's redzones make each frame several times larger, so a
// sanitized build recurses through fewer.
#if defined(__SANITIZE_ADDRESS__)
#define ZELK_NESTING_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZELK_NESTING_SANITIZED 1
#endif
#endif
#ifdef ZELK_NESTING_SANITIZED
inline constexpr unsigned kNativeNestingLevels = 16;
#undef ZELK_NESTING_SANITIZED
#else
inline constexpr unsigned kNativeNestingLevels = 64;
#endif

namespace detail {
extern thread_local constinit unsigned nesting_levels;
}  // namespace detail

// One level of native recursion, when the thread has one left.
class NestingLevel {
 public:
  NestingLevel() noexcept : entered_(detail::nesting_levels < kNativeNestingLevels) {
    if (entered_) ++detail::nesting_levels;
  }
  ~NestingLevel() {
    if (entered_) --detail::nesting_levels;
  }
  NestingLevel(const NestingLevel&) = delete;
  NestingLevel& operator=(const NestingLevel&) = delete;

  // False when the budget is spent: the caller walks the rest iteratively.
  bool entered() const noexcept { return entered_; }

 private:
  bool entered_;
};

}  // namespace zelk::executor
