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

// The two Base64 characters of every 12-bit value, first character in the
// low byte: one lookup and one store per half of a three-byte group.
constexpr std::array<std::uint16_t, 4096> make_base64_pairs() {
  std::array<std::uint16_t, 4096> t{};
  for (std::size_t v = 0; v < t.size(); ++v) {
    t[v] = static_cast<std::uint16_t>(static_cast<unsigned char>(kAlphabet[v >> 6]) |
                                      static_cast<unsigned char>(kAlphabet[v & 63]) << 8);
  }
  return t;
}
constexpr std::array<std::uint16_t, 4096> kBase64Pairs = make_base64_pairs();

void put_pair(char* o, std::uint32_t twelve_bits) noexcept {
  const std::uint16_t pair = kBase64Pairs[twelve_bits];
  o[0] = static_cast<char>(pair & 0xFF);
  o[1] = static_cast<char>(pair >> 8);
}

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
    put_pair(o, w >> 12);
    put_pair(o + 2, w & 0xFFF);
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
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  std::uint8_t* o = out.data();
  // Fast path: whole groups of four alphabet characters, read in place.
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t i = 0;
  for (; i + 4 <= text.size(); i += 4, o += 3) {
    const std::uint8_t v1 = kBase64Class[p[i]];
    const std::uint8_t v2 = kBase64Class[p[i + 1]];
    const std::uint8_t v3 = kBase64Class[p[i + 2]];
    const std::uint8_t v4 = kBase64Class[p[i + 3]];
    if ((v1 | v2 | v3 | v4) >= 64) break;
    o[0] = static_cast<std::uint8_t>(v1 << 2 | v2 >> 4);
    o[1] = static_cast<std::uint8_t>(v2 << 4 | v3 >> 2);
    o[2] = static_cast<std::uint8_t>(v3 << 6 | v4);
  }
  // The rest, from the first group holding padding, white space or a bad
  // character (or the last few characters): without its white space, group
  // by group. The groups read so far held no white space, so the rest's
  // groups are those of the whole text with white space removed.
  std::string rest;
  rest.reserve(text.size() - i);
  for (std::size_t j = i; j < text.size(); ++j) {
    if (kBase64Class[p[j]] != kSpace) rest.push_back(static_cast<char>(p[j]));
  }
  if (rest.size() % 4 != 0) return std::nullopt;
  if (!rest.empty()) {
    o = decode_groups(rest, o);
    if (o == nullptr) return std::nullopt;
  }
  out.resize(static_cast<std::size_t>(o - out.data()));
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
