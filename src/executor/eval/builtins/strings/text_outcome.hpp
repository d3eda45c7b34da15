// The three ways a text builtin can end: a result, Null (the argument could
// not be used, no error), or an evaluation error with its message (which the
// dispatcher records through the evaluation error slot before giving Null).
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace zelk::executor::builtins {

template <class T>
using Outcome = std::expected<std::optional<T>, std::string>;

// The largest string a builtin builds when the result's size comes from an
// argument (a count, a width, a replacement repeated per match). Beyond it
// the call fails with result_too_large() instead of trying to allocate.
inline constexpr std::size_t kMaxResultBytes = std::size_t{1} << 30;

// "`{function}` result would exceed the maximum string size of 1073741824 bytes"
std::string result_too_large(std::string_view function);

}  // namespace zelk::executor::builtins
