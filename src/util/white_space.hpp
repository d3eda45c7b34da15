// The Unicode White_Space set as label and relationship-type names are
// trimmed with: the store keeps a name so on every write, and a statement
// means the name so wherever it writes one.
#pragma once

#include <string_view>

namespace zelk::util {

// The text without Unicode White_Space (U+0009..U+000D, U+0020, U+0085,
// U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000)
// at either end. A text that begins and ends with a printable ASCII
// character is returned at once.
std::string_view trim_unicode_white_space(std::string_view text) noexcept;

}  // namespace zelk::util
