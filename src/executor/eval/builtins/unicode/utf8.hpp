// UTF-8 helpers for the text builtins. Runtime strings are always valid
// UTF-8, so decoding trusts the lead byte; it still never reads past the end
// of the text, and a stray byte decodes as U+FFFD rather than misbehaving.
// Positions and lengths the builtins report count characters (Unicode scalar
// values), never grapheme clusters.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zelk::executor::builtins::utf8 {

// The character starting at byte `i` of `text`; advances `i` past it.
// Precondition: i < text.size().
char32_t decode(std::string_view text, std::size_t& i) noexcept;

// The character ending just before byte `end`; moves `end` back to its
// first byte. Precondition: end > 0.
char32_t decode_before(std::string_view text, std::size_t& end) noexcept;

// Appends the UTF-8 encoding of the scalar value `c` to `out`.
void append(std::string& out, char32_t c);

// The number of bytes of the UTF-8 encoding of `c` (1 to 4).
std::size_t encoded_size(char32_t c) noexcept;

// The number of characters of `text`.
std::size_t length(std::string_view text) noexcept;

// The byte offset of character position `chars`, or text.size() when the
// text has no more than `chars` characters.
std::size_t byte_offset(std::string_view text, std::size_t chars) noexcept;

// The byte offset where the last `chars` characters of `text` begin (0 when
// the text has no more than `chars` characters).
std::size_t byte_offset_from_end(std::string_view text, std::size_t chars) noexcept;

// Byte length of the character that starts with lead byte `b` (1 for a
// stray continuation byte, so a walk always advances).
std::size_t sequence_length(unsigned char b) noexcept;

// Whether `bytes` is well-formed UTF-8 (no overlong forms, surrogates or
// values above U+10FFFF).
bool is_valid(std::string_view bytes) noexcept;

// Whether every byte is ASCII.
bool is_ascii(std::string_view text) noexcept;

// The characters of `text` as code points.
std::u32string to_code_points(std::string_view text);

}  // namespace zelk::executor::builtins::utf8
