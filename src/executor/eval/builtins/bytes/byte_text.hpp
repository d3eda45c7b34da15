// Byte strings as text: padded standard Base64 and hexadecimal, both ways.
//
// Base64 decoding is forgiving in the ways the `bytes.base64_decode` builtin
// promises: white space anywhere is ignored, each group of four characters
// is decoded by itself (so padding may stand inside the text), and bits past
// the last whole byte are dropped unchecked.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zelk::executor::builtins::bytes_ns {

// The padded Base64 text of `bytes` (alphabet A-Z a-z 0-9 + /, "=" for
// padding); "" for no bytes.
std::string base64_encode(std::span<const std::uint8_t> bytes);

// The bytes of Base64 text: tab, line feed, form feed, carriage return and
// blank are removed wherever they stand; what remains must be a multiple of
// four characters, decoded group by group:
//   c1, c2  an alphabet character or "=" (counting as 0);
//   c3      "=" ends the group after one byte (c4 unread), else alphabet;
//   c4      "=" ends the group after two bytes, else alphabet.
// None for any other character or a length that is not a multiple of four.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

// Two lower-case hexadecimal digits per byte.
std::string hex_encode(std::span<const std::uint8_t> bytes);

// One byte per pair of hexadecimal digits (either case, the first digit the
// high half); none for an odd length or a character that is no digit.
std::optional<std::vector<std::uint8_t>> hex_decode(std::string_view text);

}  // namespace zelk::executor::builtins::bytes_ns
