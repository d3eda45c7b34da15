// Unicode character properties the text builtins test, from ICU's character
// data: White_Space, Uppercase, Lowercase, Alphabetic, and "numeric" as the
// general categories Nd, Nl and No.
#pragma once

#include "util/white_space.hpp"

namespace zelk::executor::builtins::unicode {

// The White_Space property (shared with the store's text handling).
using util::is_white_space;

bool is_uppercase(char32_t c) noexcept;
bool is_lowercase(char32_t c) noexcept;
bool is_alphabetic(char32_t c) noexcept;
// General category Nd, Nl or No.
bool is_numeric(char32_t c) noexcept;

}  // namespace zelk::executor::builtins::unicode
