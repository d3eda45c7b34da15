/*
 * Maps text to upper or lower case through ICU's UTF-8 functions, all sharing one lazily opened
 * case map. Pure ASCII text is handled byte by byte and never reaches ICU. Other text goes through
 * map_text, which cuts it into pieces that map_piece appends to a single output string. The
 * single-character functions encode their character and take the same route. A failure inside ICU
 * leaves as an exception, never as partly mapped text.
 */
#include "executor/eval/builtins/unicode/case_map.hpp"

#include <unicode/ucasemap.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <cstdint>
#include <new>

#include "executor/eval/builtins/unicode/utf8.hpp"
#include "util/internal_error.hpp"

namespace zelk::executor::builtins::unicode {
namespace {

// ICU takes 32-bit lengths; longer texts are mapped in pieces cut at
// character boundaries. A cut can only change the final-sigma decision for a
// sigma right at a cut, which needs a text of hundreds of megabytes.
constexpr std::size_t kPieceBytes = std::size_t{1} << 28;

using MapFn = int32_t (*)(const UCaseMap*, char*, int32_t, const char*, int32_t, UErrorCode*);

const UCaseMap* root_case_map() {
  // An initializer that throws leaves the static unset, so only a successful open is kept. Nothing
  // closes the map; it is shared for the life of the process.
  static const UCaseMap* map = [] {
    UErrorCode err = U_ZERO_ERROR;
    UCaseMap* m = ucasemap_open("", U_FOLD_CASE_DEFAULT, &err);
    // Opening it may find no memory, as any call may: a shortage, tried
    // again by the next call.
    if (err == U_MEMORY_ALLOCATION_ERROR) throw std::bad_alloc();
    if (U_FAILURE(err) || m == nullptr) throw InternalError("ICU case map could not be opened");
    return m;
  }();
  return map;
}

void check(UErrorCode err) {
  if (err == U_MEMORY_ALLOCATION_ERROR) throw std::bad_alloc();
  if (U_FAILURE(err)) throw InternalError(std::string("ICU case mapping failed: ") + u_errorName(err));
}

void map_piece(MapFn fn, std::string_view piece, std::string& out) {
  const std::size_t start = out.size();
  // A first guess with room for growth: a 2-byte piece gets 2 + 0 + 16 = 18 bytes. The largest
  // piece, 2^28 bytes, gets 335544336, which still fits int32_t.
  std::size_t capacity = piece.size() + piece.size() / 4 + 16;
  out.resize(start + capacity);
  UErrorCode err = U_ZERO_ERROR;
  int32_t len = fn(root_case_map(), out.data() + start, static_cast<int32_t>(capacity), piece.data(),
                   static_cast<int32_t>(piece.size()), &err);
  // On overflow ICU returns the full length needed, so the second call has exactly enough room.
  // The error code must be reset first, because ICU functions do nothing when handed a failure
  // code. An exact fit without a terminating NUL is only a warning and passes check.
  if (err == U_BUFFER_OVERFLOW_ERROR) {
    capacity = static_cast<std::size_t>(len);
    out.resize(start + capacity);
    err = U_ZERO_ERROR;
    len = fn(root_case_map(), out.data() + start, static_cast<int32_t>(capacity), piece.data(),
             static_cast<int32_t>(piece.size()), &err);
  }
  check(err);
  // Drops the unused tail, so the next piece starts right behind the mapped bytes.
  out.resize(start + static_cast<std::size_t>(len));
}

std::string map_text(MapFn fn, std::string_view text) {
  std::string out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t n = std::min(kPieceBytes, text.size() - pos);
    // Only a cut inside the text needs adjusting: it moves back until the next piece begins with a
    // lead byte. Keeping n at 1 or more guarantees progress.
    if (pos + n < text.size()) {
      while (n > 1 && (static_cast<unsigned char>(text[pos + n]) & 0xC0) == 0x80) --n;
    }
    map_piece(fn, text.substr(pos, n), out);
    pos += n;
  }
  return out;
}

char32_t first_of_mapping(MapFn fn, char32_t c) {
  std::string one;
  utf8::append(one, c);
  std::string mapped = map_text(fn, one);
  // Keeps the character when nothing comes back. Otherwise only the first character counts: "ß"
  // maps to "SS" and gives 'S'.
  if (mapped.empty()) return c;
  std::size_t i = 0;
  return utf8::decode(mapped, i);
}

}  // namespace

std::string to_upper(std::string_view text) {
  if (utf8::is_ascii(text)) {
    std::string out(text);
    for (char& ch : out) {
      if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 32);
    }
    return out;
  }
  return map_text(&ucasemap_utf8ToUpper, text);
}

std::string to_lower(std::string_view text) {
  if (utf8::is_ascii(text)) {
    std::string out(text);
    for (char& ch : out) {
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch + 32);
    }
    return out;
  }
  return map_text(&ucasemap_utf8ToLower, text);
}

void append_upper(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c));
    return;
  }
  std::string one;
  utf8::append(one, c);
  out += map_text(&ucasemap_utf8ToUpper, one);
}

char32_t first_of_upper(char32_t c) {
  if (c < 0x80) return c >= 'a' && c <= 'z' ? c - 32 : c;
  return first_of_mapping(&ucasemap_utf8ToUpper, c);
}

// The character is mapped without neighbours, so a capital sigma gives the ordinary small sigma,
// not the final form.
char32_t first_of_lower(char32_t c) {
  if (c < 0x80) return c >= 'A' && c <= 'Z' ? c + 32 : c;
  return first_of_mapping(&ucasemap_utf8ToLower, c);
}

}  // namespace zelk::executor::builtins::unicode
