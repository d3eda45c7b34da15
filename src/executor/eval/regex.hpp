// Whole-text regular-expression matching for `=~`, through a per-thread
// cache of compiled patterns.
//
// A pattern is compiled anchored as ^(?:pattern)$, so the whole text must
// match and an alternation cannot escape the anchors. The engine is RE2
// (linear time; default options: case-sensitive, UTF-8, not multi-line).
// Each thread keeps its own cache of at most 128 compiled patterns; it is
// emptied whole when a new pattern would make it grow past that.
//
// The string builtins search with unanchored patterns through the same
// cache (regex_cache_find / regex_cache_insert): an entry is keyed by the
// pattern text as written together with its anchoring, so one text may be
// cached both ways and the two uses share the one bound.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace re2 {
class RE2;
}  // namespace re2

namespace zelk::executor {

enum class RegexOutcome : std::uint8_t { Matched, NotMatched, InvalidPattern };

// Whether `text` matches `pattern` as a whole. A pattern that does not
// compile (or uses \C, which matches single bytes inside characters) is
// InvalidPattern and is not cached.
RegexOutcome full_match(std::string_view text, std::string_view pattern);

inline constexpr std::size_t kRegexCacheCapacity = 128;

// The number of compiled patterns in the calling thread's cache.
std::size_t regex_cache_size() noexcept;

// How a cached pattern was compiled: anchored to the whole text (`=~`) or
// as written, for searching anywhere in the text (the string builtins).
enum class RegexAnchoring : std::uint8_t { WholeText, Unanchored };

// The calling thread's compiled form of `pattern` with that anchoring, or
// null when it is not cached. The pointer stays valid until the next insert
// on the same thread.
const re2::RE2* regex_cache_find(std::string_view pattern, RegexAnchoring anchoring) noexcept;

// Caches a successfully compiled pattern (emptying the cache first when it
// is full) and returns it, valid until the next insert on the same thread.
const re2::RE2* regex_cache_insert(std::string_view pattern, RegexAnchoring anchoring,
                                   std::unique_ptr<const re2::RE2> compiled);

}  // namespace zelk::executor
