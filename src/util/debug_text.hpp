// Developer-facing renderings shared by error and value types.
#pragma once

#include <string>
#include <string_view>

namespace zelk::util {

// Appends `text` in double quotes, the one escaping rule of every debug
// text (literals in plans, runtime values, the debug forms quoted in errors,
// the parse-tree dump): a double quote prints as \", a backslash as \\, a
// tab, carriage return, line feed and NUL as \t, \r, \n and \0; every other
// character that does not show as itself (general categories Cc, Cf, Cs, Co,
// Cn, Zl, Zp and Zs but the blank U+0020, and every Grapheme_Extend
// character, which would join the character before it) prints as \u{h}, h
// its code point in lower-case hexadecimal; everything else, precomposed
// accents and emoji included, prints as it is. A byte that does not belong
// to well-formed UTF-8 prints as \x{h}, h the byte in lower-case hexadecimal,
// so no two texts print alike.
void append_debug_quoted(std::string& out, std::string_view text);

// `text` as append_debug_quoted writes it.
std::string debug_quote(std::string_view text);

// ASCII lower-casing; bytes outside A-Z are left alone.
std::string ascii_lower(std::string_view text);

}  // namespace zelk::util
