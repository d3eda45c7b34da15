// Developer-facing renderings shared by error and value types.
#pragma once

#include <string>
#include <string_view>

namespace zelk::util {

// `text` in double quotes with \" \\ \n \r \t \0 escaped and other control
// characters as \u{..}; other characters, UTF-8 included, stay as they are.
std::string debug_quote(std::string_view text);

// ASCII lower-casing; bytes outside A-Z are left alone.
std::string ascii_lower(std::string_view text);

}  // namespace zelk::util
