#include "executor/eval/regex.hpp"

#include <re2/re2.h>

#include <memory>
#include <string>
#include <unordered_map>

#include "util/per_thread.hpp"

namespace zelk::executor {

namespace {

// A cache key: the anchoring and the pattern text as written (the anchored
// form is a function of it). Stored as one string, the anchoring byte first;
// looked up without building that string.
struct CacheKey {
  RegexAnchoring anchoring;
  std::string_view text;
};

CacheKey split_key(const std::string& stored) noexcept {
  return CacheKey{static_cast<RegexAnchoring>(stored.front()), std::string_view(stored).substr(1)};
}

struct KeyHash {
  using is_transparent = void;
  std::size_t operator()(const CacheKey& k) const noexcept {
    return std::hash<std::string_view>{}(k.text) ^ static_cast<std::size_t>(k.anchoring);
  }
  std::size_t operator()(const std::string& stored) const noexcept { return (*this)(split_key(stored)); }
};

struct KeyEq {
  using is_transparent = void;
  static bool same(const CacheKey& a, const CacheKey& b) noexcept {
    return a.anchoring == b.anchoring && a.text == b.text;
  }
  bool operator()(const CacheKey& a, const std::string& b) const noexcept { return same(a, split_key(b)); }
  bool operator()(const std::string& a, const CacheKey& b) const noexcept { return same(split_key(a), b); }
  bool operator()(const std::string& a, const std::string& b) const noexcept { return a == b; }
};

// Compiled patterns of this thread.
using Cache = std::unordered_map<std::string, std::unique_ptr<const RE2>, KeyHash, KeyEq>;

Cache& thread_cache() {
  thread_local util::PerThread<Cache> cache;
  return cache.get();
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

const RE2* regex_cache_find(std::string_view pattern, RegexAnchoring anchoring) noexcept {
  Cache& cache = thread_cache();
  auto it = cache.find(CacheKey{anchoring, pattern});
  return it == cache.end() ? nullptr : it->second.get();
}

const RE2* regex_cache_insert(std::string_view pattern, RegexAnchoring anchoring,
                              std::unique_ptr<const RE2> compiled) {
  Cache& cache = thread_cache();
  if (cache.size() >= kRegexCacheCapacity) cache.clear();
  std::string key(1, static_cast<char>(anchoring));
  key += pattern;
  auto [it, inserted] = cache.insert_or_assign(std::move(key), std::move(compiled));
  return it->second.get();
}

RegexOutcome full_match(std::string_view text, std::string_view pattern, std::string* fault) {
  if (const RE2* cached = regex_cache_find(pattern, RegexAnchoring::WholeText)) {
    return RE2::FullMatch(text, *cached) ? RegexOutcome::Matched : RegexOutcome::NotMatched;
  }
  if (uses_byte_escape(pattern)) {
    if (fault != nullptr) *fault = "the single-byte escape \\C is not supported";
    return RegexOutcome::InvalidPattern;
  }
  // Compiled as written: RE2's full match anchors both ends itself, and a
  // pattern that is invalid on its own (x)|(y) is not completed by wrapping
  // it in a group.
  RE2::Options options;
  options.set_log_errors(false);
  auto compiled = std::make_unique<const RE2>(re2::StringPiece(pattern.data(), pattern.size()), options);
  if (!compiled->ok()) {
    if (fault != nullptr) *fault = compiled->error();
    return RegexOutcome::InvalidPattern;
  }
  const bool matched = RE2::FullMatch(text, *compiled);
  regex_cache_insert(pattern, RegexAnchoring::WholeText, std::move(compiled));
  return matched ? RegexOutcome::Matched : RegexOutcome::NotMatched;
}

std::string invalid_pattern_message(std::string_view pattern, std::string_view fault) {
  std::string message = "invalid regular expression `";
  message += pattern;
  message += "`: ";
  message += fault;
  return message;
}

std::size_t regex_cache_size() noexcept { return thread_cache().size(); }

}  // namespace zelk::executor
