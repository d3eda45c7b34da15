// Full Unicode case mapping (ICU, root locale): one character may map to
// several ("ß" upper-cases to "SS"), and lower-casing applies the final-sigma
// rule. Throws std::bad_alloc when ICU cannot allocate.
#pragma once

#include <string>
#include <string_view>

namespace zelk::executor::builtins::unicode {

// `text` with every character fully upper-cased.
std::string to_upper(std::string_view text);
// `text` with every character fully lower-cased, a capital sigma that ends
// a word becoming the final form.
std::string to_lower(std::string_view text);

// Appends the full upper-case mapping of the single character `c`.
void append_upper(std::string& out, char32_t c);

// The first character of the full upper-case (lower-case) mapping of `c`;
// `c` itself when it has no mapping.
char32_t first_of_upper(char32_t c);
char32_t first_of_lower(char32_t c);

}  // namespace zelk::executor::builtins::unicode
