#include "executor/eval/builtins/bytes/byte_text.hpp"

#include <array>
#include <cstddef>

namespace zelk::executor::builtins::bytes_ns {

namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Base64 character classes: 0..63 the character's value, kPad for "=",
// kSpace for the removed white space, kBad for everything else.
constexpr std::uint8_t kPad = 64;
constexpr std::uint8_t kSpace = 65;
constexpr std::uint8_t kBad = 255;

constexpr std::array<std::uint8_t, 256> make_base64_classes() {
  std::array<std::uint8_t, 256> t{};
  for (auto& v : t) v = kBad;
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
    t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::uint8_t>(i);
  }
  t['='] = kPad;
  for (unsigned char c : {'\t', '\n', '\f', '\r', ' '}) t[c] = kSpace;
  return t;
}
constexpr std::array<std::uint8_t, 256> kBase64Class = make_base64_classes();

// Hexadecimal digit values, 255 for a character that is no digit.
constexpr std::array<std::uint8_t, 256> make_hex_values() {
  std::array<std::uint8_t, 256> t{};
  for (auto& v : t) v = kBad;
  for (int i = 0; i < 10; ++i) t['0' + i] = static_cast<std::uint8_t>(i);
  for (int i = 0; i < 6; ++i) {
    t['a' + i] = static_cast<std::uint8_t>(10 + i);
    t['A' + i] = static_cast<std::uint8_t>(10 + i);
  }
  return t;
}
constexpr std::array<std::uint8_t, 256> kHexValue = make_hex_values();

constexpr std::string_view kHexDigits = "0123456789abcdef";

// Decodes the white-space-free text `t` (a multiple of four characters)
// into `o`, which has room for t.size() / 4 * 3 bytes. The end of the bytes
// written, or null at the first character a group does not accept.
std::uint8_t* decode_groups(std::string_view t, std::uint8_t* o) {
  const auto* p = reinterpret_cast<const unsigned char*>(t.data());
  const auto* const end = p + t.size();
  for (; p != end; p += 4) {
    const std::uint8_t v1 = kBase64Class[p[0]];
    const std::uint8_t v2 = kBase64Class[p[1]];
    const std::uint8_t v3 = kBase64Class[p[2]];
    const std::uint8_t v4 = kBase64Class[p[3]];
    if ((v1 | v2 | v3 | v4) < 64) {  // the common case: four alphabet characters
      o[0] = static_cast<std::uint8_t>(v1 << 2 | v2 >> 4);
      o[1] = static_cast<std::uint8_t>(v2 << 4 | v3 >> 2);
      o[2] = static_cast<std::uint8_t>(v3 << 6 | v4);
      o += 3;
      continue;
    }
    if (v1 > kPad || v2 > kPad) return nullptr;
    const std::uint8_t a = v1 == kPad ? 0 : v1;
    const std::uint8_t b = v2 == kPad ? 0 : v2;
    *o++ = static_cast<std::uint8_t>(a << 2 | b >> 4);
    if (v3 == kPad) continue;
    if (v3 >= 64) return nullptr;
    *o++ = static_cast<std::uint8_t>(b << 4 | v3 >> 2);
    if (v4 == kPad) continue;
    if (v4 >= 64) return nullptr;
    *o++ = static_cast<std::uint8_t>(v3 << 6 | v4);
  }
  return o;
}

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  const std::size_t n = bytes.size();
  std::string out;
  out.resize((n + 2) / 3 * 4);
  char* o = out.data();
  std::size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    const std::uint32_t w = std::uint32_t{bytes[i]} << 16 | std::uint32_t{bytes[i + 1]} << 8 |
                            std::uint32_t{bytes[i + 2]};
    o[0] = kAlphabet[w >> 18];
    o[1] = kAlphabet[w >> 12 & 63];
    o[2] = kAlphabet[w >> 6 & 63];
    o[3] = kAlphabet[w & 63];
    o += 4;
  }
  if (i + 1 == n) {
    const std::uint32_t w = std::uint32_t{bytes[i]} << 16;
    o[0] = kAlphabet[w >> 18];
    o[1] = kAlphabet[w >> 12 & 63];
    o[2] = '=';
    o[3] = '=';
  } else if (i + 2 == n) {
    const std::uint32_t w = std::uint32_t{bytes[i]} << 16 | std::uint32_t{bytes[i + 1]} << 8;
    o[0] = kAlphabet[w >> 18];
    o[1] = kAlphabet[w >> 12 & 63];
    o[2] = kAlphabet[w >> 6 & 63];
    o[3] = '=';
  }
  return out;
}

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  // White space is rare: copy the text without it only when some is found.
  std::string stripped;
  std::string_view t = text;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (kBase64Class[static_cast<unsigned char>(text[i])] != kSpace) continue;
    stripped.reserve(text.size());
    stripped.assign(text.substr(0, i));
    for (std::size_t j = i + 1; j < text.size(); ++j) {
      if (kBase64Class[static_cast<unsigned char>(text[j])] != kSpace) stripped.push_back(text[j]);
    }
    t = stripped;
    break;
  }
  if (t.empty()) return std::vector<std::uint8_t>();
  if (t.size() % 4 != 0) return std::nullopt;
  std::vector<std::uint8_t> out(t.size() / 4 * 3);
  const std::uint8_t* end = decode_groups(t, out.data());
  if (end == nullptr) return std::nullopt;
  out.resize(static_cast<std::size_t>(end - out.data()));
  return out;
}

std::string hex_encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.resize(bytes.size() * 2);
  char* o = out.data();
  for (std::uint8_t b : bytes) {
    *o++ = kHexDigits[b >> 4];
    *o++ = kHexDigits[b & 15];
  }
  return out;
}

std::optional<std::vector<std::uint8_t>> hex_decode(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  std::vector<std::uint8_t> out(text.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const std::uint8_t hi = kHexValue[static_cast<unsigned char>(text[2 * i])];
    const std::uint8_t lo = kHexValue[static_cast<unsigned char>(text[2 * i + 1])];
    if ((hi | lo) > 15) return std::nullopt;
    out[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return out;
}

}  // namespace zelk::executor::builtins::bytes_ns
