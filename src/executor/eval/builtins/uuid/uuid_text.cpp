/*
 * Converts between UUID text and its 16 bytes, and makes random UUIDs from libsodium's generator.
 * Parsing first gathers the digits without hyphens and then pairs them into bytes.
 */
#include "executor/eval/builtins/uuid/uuid_text.hpp"

#include <sodium.h>

namespace zelk::executor::builtins::uuid_ns {

namespace {

int hex_value(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<UuidBytes> parse_uuid(std::string_view text) noexcept {
  char digits[32];
  std::size_t n = 0;
  for (char c : text) {
    if (c == '-') continue;
    // A 33rd character is refused before it could be written past the array.
    if (n == sizeof digits) return std::nullopt;
    digits[n++] = c;
  }
  if (n != sizeof digits) return std::nullopt;
  UuidBytes out{};
  for (std::size_t i = 0; i < out.size(); ++i) {
    const int hi = hex_value(digits[2 * i]);
    const int lo = hex_value(digits[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return out;
}

std::string format_uuid(const UuidBytes& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Hyphens before bytes 4, 6, 8 and 10 give the groups 8-4-4-4-12, so 32 digits and 4 hyphens
    // fill the reserved 36.
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kDigits[bytes[i] >> 4]);
    out.push_back(kDigits[bytes[i] & 15]);
  }
  return out;
}

std::optional<UuidBytes> random_uuid() noexcept {
  // sodium_init is safe to call from several threads and more than once;
  // it fails only when the entropy source cannot be opened.
  static const bool ready = sodium_init() >= 0;
  // The outcome of the first call is kept, so a failed start is not tried again.
  if (!ready) return std::nullopt;
  UuidBytes b{};
  randombytes_buf(b.data(), b.size());
  // The high half of byte 6 becomes 4 (0xAB turns into 0x4B), and the top two bits of byte 8
  // become 10 (0xFF turns into 0xBF).
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
  return b;
}

}  // namespace zelk::executor::builtins::uuid_ns
