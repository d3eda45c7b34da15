/*
 * Follows a textual path through nested Maps and Lists without copying values. walk_path consumes
 * the text from the front while a pointer steps down one child per segment, with parse_index
 * reading the bracketed positions. The first segment that fails ends the walk with null; otherwise
 * the result points at the root or inside it, so it must not outlive the root.
 */
#include "executor/eval/builtins/json/json_path.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>

namespace zelk::executor::builtins::json_ns {

namespace {

// An optional "+" or "-" and one or more decimal digits, within the Int
// range.
std::optional<std::int64_t> parse_index(std::string_view text) noexcept {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // The magnitude is read unsigned so that the most negative Int fits.
  std::uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  constexpr std::uint64_t kMax = static_cast<std::uint64_t>(INT64_MAX);
  if (!negative) {
    if (magnitude > kMax) return std::nullopt;
    return static_cast<std::int64_t>(magnitude);
  }
  if (magnitude > kMax + 1) return std::nullopt;
  // 2^63 has no positive Int to negate, so that magnitude maps straight to INT64_MIN.
  return magnitude == kMax + 1 ? INT64_MIN : -static_cast<std::int64_t>(magnitude);
}

}  // namespace

const ZelkValue* walk_path(const ZelkValue& root, std::string_view path) noexcept {
  if (!path.empty() && path.front() == '$') path.remove_prefix(1);
  const ZelkValue* current = &root;
  while (!path.empty()) {
    const char lead = path.front();
    path.remove_prefix(1);
    if (lead == '.') {
      // The last key finds no delimiter, and min turns npos into the remaining length, which
      // remove_prefix requires.
      const std::size_t end = std::min(path.find_first_of(".["), path.size());
      const std::string_view key = path.substr(0, end);
      path.remove_prefix(end);
      if (key.empty() || !current->is_map()) return nullptr;
      current = current->as_map().find(key);
      if (current == nullptr) return nullptr;
    } else if (lead == '[') {
      const std::size_t close = path.find(']');
      const std::string_view text = path.substr(0, close);
      // Without a "]", close + 1 would wrap to 0 and leave the index text unconsumed.
      path.remove_prefix(close == std::string_view::npos ? path.size() : close + 1);
      const std::optional<std::int64_t> index = parse_index(text);
      if (!index || !current->is_list()) return nullptr;
      const ZelkValue::List& list = current->as_list();
      const auto len = static_cast<std::int64_t>(list.size());
      // In a list of 3, -1 becomes 2, while -4 becomes -1 and is refused below.
      const std::int64_t i = *index < 0 ? *index + len : *index;
      if (i < 0 || i >= len) return nullptr;
      current = &list[static_cast<std::size_t>(i)];
    } else {
      return nullptr;
    }
  }
  return current;
}

}  // namespace zelk::executor::builtins::json_ns
