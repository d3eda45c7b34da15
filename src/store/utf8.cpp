#include "store/utf8.hpp"

#include <cstring>

namespace zelk::store {

namespace {

struct Fault {
  std::size_t at;
  const char* what;
  bool cut;  // a sequence that the end of the bytes cuts short
};

std::optional<Fault> first_fault(std::span<const std::uint8_t> s) {
  std::size_t i = 0;
  const std::size_t n = s.size();
  auto bad = [](std::size_t at, const char* what, bool cut = false) { return Fault{at, what, cut}; };
  while (i < n) {
    // Eight ASCII bytes at a time.
    if (i + 8 <= n) {
      std::uint64_t chunk;
      std::memcpy(&chunk, s.data() + i, 8);
      if ((chunk & 0x8080808080808080ULL) == 0) {
        i += 8;
        continue;
      }
    }
    std::uint8_t c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len;
    std::uint8_t lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;  // no overlong forms
      if (c == 0xED) hi = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;  // no overlong forms
      if (c == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
    } else {
      return bad(i, "invalid leading byte");
    }
    for (std::size_t k = 1; k < len; ++k) {
      if (i + k >= n) return bad(i, "incomplete sequence", true);
      std::uint8_t b = s[i + k];
      std::uint8_t min = k == 1 ? lo : 0x80;
      std::uint8_t max = k == 1 ? hi : 0xBF;
      if (b < min || b > max) return bad(i, "invalid sequence");
    }
    i += len;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> utf8_fault(std::span<const std::uint8_t> s) {
  auto fault = first_fault(s);
  if (!fault) return std::nullopt;
  return std::string(fault->what) + " at byte offset " + std::to_string(fault->at);
}

bool is_utf8_prefix(std::span<const std::uint8_t> s) {
  auto fault = first_fault(s);
  return !fault || fault->cut;
}

}  // namespace zelk::store
