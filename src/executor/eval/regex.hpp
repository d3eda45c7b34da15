// Whole-text regular-expression matching for `=~`, through a per-thread
// cache of compiled patterns.
//
// A pattern is compiled as written and must match the whole text (RE2's
// full match anchors both ends), so an alternation cannot escape the
// anchors, and a pattern that is not valid on its own, such as x)|(y, is
// invalid rather than completed by a wrapping group. The engine is RE2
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
#include <string>
#include <string_view>

namespace re2 {
class RE2;
}  // namespace re2

namespace zelk::executor {

enum class RegexOutcome : std::uint8_t { Matched, NotMatched, InvalidPattern };

// Whether `text` matches `pattern` as a whole. A pattern that does not
// compile (or uses \C, which matches single bytes inside characters) is
// InvalidPattern and is not cached; `fault`, when given, then receives what
// is wrong with it ("missing ): a(b").
RegexOutcome full_match(std::string_view text, std::string_view pattern, std::string* fault = nullptr);

// "invalid regular expression `{pattern}`: {fault}", the error of `=~`.
std::string invalid_pattern_message(std::string_view pattern, std::string_view fault);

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
