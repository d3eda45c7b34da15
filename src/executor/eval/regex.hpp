// Whole-text regular-expression matching for `=~`, through a per-thread
// cache of compiled patterns.
//
// A pattern is compiled anchored as ^(?:pattern)$, so the whole text must
// match and an alternation cannot escape the anchors. The engine is RE2
// (linear time; default options: case-sensitive, UTF-8, not multi-line).
// Each thread keeps its own cache of at most 128 compiled patterns; it is
// emptied whole when a new pattern would make it grow past that.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zelk::executor {

enum class RegexOutcome : std::uint8_t { Matched, NotMatched, InvalidPattern };

// Whether `text` matches `pattern` as a whole. A pattern that does not
// compile (or uses \C, which matches single bytes inside characters) is
// InvalidPattern and is not cached.
RegexOutcome full_match(std::string_view text, std::string_view pattern);

inline constexpr std::size_t kRegexCacheCapacity = 128;

// The number of compiled patterns in the calling thread's cache.
std::size_t regex_cache_size() noexcept;

}  // namespace zelk::executor
