// Plain-text searching, splitting and replacing of the `string` namespace.
// Searches compare bytes; offsets that `find` reports are byte offsets into
// the UTF-8 text. Occurrences are taken left to right without overlap.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "executor/eval/builtins/strings/text_outcome.hpp"

namespace zelk::executor::builtins::string_ns {

// Byte offset of the first occurrence of `sub` (0 for ""), or -1.
std::int64_t find(std::string_view s, std::string_view sub) noexcept;
// Byte offsets of all non-overlapping occurrences; [0] for "".
std::vector<std::int64_t> find_all(std::string_view s, std::string_view sub);
// Number of non-overlapping occurrences of a non-empty `sub`.
std::int64_t count(std::string_view s, std::string_view sub) noexcept;
// The text before (after) the first occurrence of a non-empty `sub`; none
// when `sub` is "" or does not occur.
std::optional<std::string_view> before(std::string_view s, std::string_view sub) noexcept;
std::optional<std::string_view> after(std::string_view s, std::string_view sub) noexcept;

// One piece per character; an empty s gives no piece.
std::vector<std::string_view> split_chars(std::string_view s);
// The pieces between the occurrences of a non-empty separator; [""] for "".
std::vector<std::string_view> split_text(std::string_view s, std::string_view sep);
// Split at several separators: at each position the first separator in list
// order that occurs there ends a piece. `seps` holds the non-empty ones;
// with none, `had_empty` (the list held "") splits into characters and
// otherwise the result is [s].
std::vector<std::string_view> split_any(std::string_view s, const std::vector<std::string_view>& seps,
                                        bool had_empty);

// The maximal runs of non-whitespace characters.
std::vector<std::string_view> words(std::string_view s);

// s with the first `limit` occurrences of `search` replaced literally by
// `replacement` (every occurrence without a limit or for a negative one).
// An empty search matches before every character and at the end. An error
// when the result would pass kMaxResultBytes.
Outcome<std::string> replace_text(std::string_view s, std::string_view search, std::string_view replacement,
                                  std::optional<std::int64_t> limit);

}  // namespace zelk::executor::builtins::string_ns
