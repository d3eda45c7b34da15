// The measuring, cutting, padding, comparing and stepping functions of the
// `string` namespace, over plain UTF-8 text. Lengths, positions and widths
// count characters; the prefix, suffix and containment tests compare bytes.
// Whitespace is the Unicode White_Space property. The dispatcher
// (string_ns.hpp) checks argument kinds and turns absent results into Null.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "executor/eval/builtins/strings/text_outcome.hpp"

namespace zelk::executor::builtins::string_ns {

enum class TrimSide { Both, Left, Right };

std::int64_t length(std::string_view s) noexcept;
std::string reverse(std::string_view s);
std::string_view trim(std::string_view s, TrimSide side) noexcept;
// The side named by an ASCII-case-insensitive word "both", "left", "right".
std::optional<TrimSide> trim_side_from_word(std::string_view word) noexcept;
bool is_blank(std::string_view s) noexcept;

// At most `length` characters from character position `start` (a negative
// start counts as 0); everything from `start` without a length; "" for a
// length <= 0 or a start at or beyond the end.
std::string_view slice(std::string_view s, std::int64_t start, std::optional<std::int64_t> length) noexcept;
// The first (last) n characters; "" for n <= 0, all of s when it is shorter.
std::string_view prefix(std::string_view s, std::int64_t n) noexcept;
std::string_view suffix(std::string_view s, std::int64_t n) noexcept;
// The character at position i (negative i counts from the end); none when
// the position lies outside the text.
std::optional<std::string_view> char_at(std::string_view s, std::int64_t i) noexcept;
std::optional<std::int64_t> code_at(std::string_view s, std::int64_t i) noexcept;

// s padded to `width` characters with `fill` (not empty) repeated cyclically
// on `side` ("left", "right" or "both", matched exactly; the right gets the
// odd character). s unchanged when it is not shorter than the width; Null for
// another side; an error when the result would pass kMaxResultBytes.
Outcome<std::string> pad(std::string_view s, std::int64_t width, std::string_view fill,
                         std::string_view side, std::string_view function);
// s repeated n times (n >= 0); an error when the result would pass
// kMaxResultBytes.
Outcome<std::string> repeat(std::string_view s, std::int64_t n);

bool starts_with(std::string_view s, std::string_view p) noexcept;
bool ends_with(std::string_view s, std::string_view p) noexcept;
bool contains(std::string_view s, std::string_view p) noexcept;

// The smallest string greater than every string beginning with s: the last
// character stepped to its successor (U+D7FF to U+E000), dropping trailing
// U+10FFFF characters first; none for "" or when nothing can be stepped.
std::optional<std::string> prefix_end(std::string_view s);

// Lower-case hexadecimal digits of n's 64-bit two's-complement pattern.
std::string hex(std::int64_t n);

}  // namespace zelk::executor::builtins::string_ns
