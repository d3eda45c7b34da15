#include "executor/eval/regex.hpp"

#include <re2/re2.h>

#include <memory>
#include <string>
#include <unordered_map>

namespace zelk::executor {

namespace {

struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept {
    return std::hash<std::string_view>{}(s);
  }
};

// Compiled patterns of this thread, by the pattern text as written (the
// anchored form is a function of it, so either keys the same entries).
using Cache = std::unordered_map<std::string, std::unique_ptr<const RE2>, TextHash, std::equal_to<>>;

Cache& thread_cache() {
  thread_local Cache cache;
  return cache;
}

// Whether the pattern uses the single-byte escape \C (not inside another
// escape such as \\C).
bool uses_byte_escape(std::string_view pattern) noexcept {
  for (std::size_t i = 0; i + 1 < pattern.size(); ++i) {
    if (pattern[i] != '\\') continue;
    if (pattern[i + 1] == 'C') return true;
    ++i;  // skip the escaped character
  }
  return false;
}

}  // namespace

RegexOutcome full_match(std::string_view text, std::string_view pattern) {
  Cache& cache = thread_cache();
  if (auto it = cache.find(pattern); it != cache.end()) {
    return RE2::FullMatch(text, *it->second) ? RegexOutcome::Matched : RegexOutcome::NotMatched;
  }
  if (uses_byte_escape(pattern)) return RegexOutcome::InvalidPattern;
  std::string anchored = "^(?:";
  anchored += pattern;
  anchored += ")$";
  RE2::Options options;
  options.set_log_errors(false);
  auto compiled = std::make_unique<const RE2>(anchored, options);
  if (!compiled->ok()) return RegexOutcome::InvalidPattern;
  const bool matched = RE2::FullMatch(text, *compiled);
  if (cache.size() >= kRegexCacheCapacity) cache.clear();
  cache.emplace(std::string(pattern), std::move(compiled));
  return matched ? RegexOutcome::Matched : RegexOutcome::NotMatched;
}

std::size_t regex_cache_size() noexcept { return thread_cache().size(); }

}  // namespace zelk::executor
