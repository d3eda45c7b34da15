// Runtime values as JSON text and JSON text as runtime values, for the
// `json` builtins.
//
// Writing: Null, Bool, Int, Float, String, List and Map as themselves (a
// NaN or infinite Float as null, map members in ascending byte order of
// their keys), Date and LocalTime as their ISO text, Time, DateTime,
// LocalDateTime and Duration as their text form. Binary, Node,
// Relationship, Path, Point and Vector values, at any depth, cannot be
// written (the text is Null); lists and maps nested deeper than
// kMaxWriteDepth, which bounds the recursion of the text writer, are
// refused with an error naming the limit, whatever the thread's stack.
//
// Reading: one JSON value with optional white space around it and nothing
// else (a NUL byte included); integers within the signed 64-bit range
// become Ints, other numbers Floats (an integer past the range its nearest
// Float), objects Maps (a repeated key keeps its last value). Arrays and
// objects nested kMaxReadDepth deep are refused, and so is a number past
// the 64-bit float range.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "executor/eval/builtins/strings/text_outcome.hpp"
#include "executor/value/zelk_value.hpp"

namespace zelk::executor::builtins::json_ns {

// Nesting at which reading fails: 127 levels of arrays and objects are read.
inline constexpr std::size_t kMaxReadDepth = 128;
// Nesting of lists and maps at which writing fails.
inline constexpr std::size_t kMaxWriteDepth = 1000;

enum class Written : std::uint8_t { Ok, NotRepresentable, TooDeep, TooLarge };

// The JSON text of `value`: compact, or indented by two blanks per level
// when `pretty`; none when it holds a value JSON cannot represent; an error
// message when it nests deeper than kMaxWriteDepth, its unfolding would add
// past the bounds of executor/value/value_size.hpp or its text would pass
// kMaxResultBytes.
Outcome<std::string> encode(const ZelkValue& value, bool pretty);

// The value of JSON text; none for malformed text, trailing content, a
// number outside the 64-bit float range or nesting too deep.
std::optional<ZelkValue> decode(std::string_view text);

}  // namespace zelk::executor::builtins::json_ns
