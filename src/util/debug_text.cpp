#include "util/debug_text.hpp"

#include <charconv>
#include <cstdint>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace zelk::util {

namespace {

void append_escape(std::string& out, const char* prefix, std::uint32_t value) {
  char buf[16];
  const auto res = std::to_chars(buf, buf + sizeof buf, value, 16);
  out += prefix;
  out.append(buf, res.ptr);
  out += '}';
}

// Whether a code point at or above U+0080 prints as an escape: it shows
// nothing (controls, format characters, separators, blanks other than
// U+0020, unassigned, private-use and surrogate code points) or joins the
// character before it (Grapheme_Extend: combining marks, zero-width
// joiners).
bool escaped_code_point(UChar32 c) {
  switch (u_charType(c)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_SPACE_SEPARATOR:
      return true;
    default:
      return u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND) != 0;
  }
}

// Whether an ASCII byte prints as itself.
bool plain_ascii(std::uint8_t b) { return b >= 0x20 && b < 0x7F && b != '"' && b != '\\'; }

}  // namespace

void append_debug_quoted(std::string& out, std::string_view text) {
  out += '"';
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int64_t>(text.size());
  std::int64_t i = 0;
  while (i < length) {
    // Runs of plain ASCII, the common case, are copied whole.
    std::int64_t run = i;
    while (run < length && plain_ascii(bytes[run])) ++run;
    if (run > i) {
      out.append(text.data() + i, static_cast<std::size_t>(run - i));
      i = run;
      if (i == length) break;
    }
    const std::uint8_t b = bytes[i];
    if (b < 0x80) {
      ++i;
      switch (b) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        case '\0': out += "\\0"; break;
        default: append_escape(out, "\\u{", b); break;  // the other C0 controls and DEL
      }
      continue;
    }
    // U8_NEXT reads at most four bytes and takes an int32 length: the rest of
    // a longer text is read through a window of its next bytes.
    const std::int64_t start = i;
    const auto window = static_cast<std::int32_t>(length - start < 8 ? length - start : 8);
    std::int32_t at = 0;
    UChar32 c = 0;
    U8_NEXT(bytes + start, at, window, c);
    i = start + at;
    if (c < 0) {
      for (std::int64_t k = start; k < i; ++k) append_escape(out, "\\x{", bytes[k]);
    } else if (escaped_code_point(c)) {
      append_escape(out, "\\u{", static_cast<std::uint32_t>(c));
    } else {
      out.append(text.data() + start, static_cast<std::size_t>(i - start));
    }
  }
  out += '"';
}

std::string debug_quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  append_debug_quoted(out, text);
  return out;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace zelk::util
