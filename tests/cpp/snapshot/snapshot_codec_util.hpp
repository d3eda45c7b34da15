// Helpers of the snapshot codec tests: byte strings built field by field,
// and the display text of a failed result.
#pragma once

#include <libdeflate.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "snapshot/body.hpp"

namespace zelk::snapshot::testing {

using Bytes = std::vector<std::uint8_t>;

// Little-endian fields appended in order.
class ByteBuilder {
 public:
  ByteBuilder& u8(std::uint8_t v) {
    write_u8(bytes_, v);
    return *this;
  }
  ByteBuilder& u32(std::uint32_t v) {
    write_u32(bytes_, v);
    return *this;
  }
  ByteBuilder& u64(std::uint64_t v) {
    write_u64(bytes_, v);
    return *this;
  }
  ByteBuilder& str(std::string_view s) {
    write_bytes(bytes_, s);
    return *this;
  }
  // Byte by byte: g++ 12 misreads a range insert into an empty vector as
  // an overflow (-Wstringop-overflow).
  ByteBuilder& raw(std::string_view s) {
    for (char c : s) bytes_.push_back(static_cast<std::uint8_t>(c));
    return *this;
  }
  ByteBuilder& raw(const Bytes& b) {
    for (std::uint8_t c : b) bytes_.push_back(c);
    return *this;
  }
  ByteBuilder& u64s(std::initializer_list<std::uint64_t> values) {
    write_u64_vec(bytes_, std::vector<std::uint64_t>(values));
    return *this;
  }
  ByteBuilder& u32s(std::initializer_list<std::uint32_t> values) {
    write_u32_vec(bytes_, std::vector<std::uint32_t>(values));
    return *this;
  }
  ByteBuilder& strs(std::initializer_list<std::string> values) {
    write_string_vec(bytes_, std::vector<std::string>(values));
    return *this;
  }
  Bytes take() { return std::move(bytes_); }
  const Bytes& bytes() const { return bytes_; }

 private:
  Bytes bytes_;
};

// The display text of a failed result, or "ok".
template <class R>
std::string error_text(const R& result) {
  if (result) return "ok";
  return result.error().display();
}

inline Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Limits the process's address space to what is mapped now plus `extra`
// bytes (for a forked child); false when the limit cannot be set.
inline bool limit_address_space(std::uint64_t extra) {
  std::ifstream status("/proc/self/status");
  std::string line;
  std::uint64_t mapped_kib = 0;
  while (std::getline(status, line)) {
    if (line.starts_with("VmSize:")) mapped_kib = std::stoull(line.substr(7));
  }
  rlimit limit{};
  limit.rlim_cur = limit.rlim_max = (mapped_kib << 10) + extra;
  return ::setrlimit(RLIMIT_AS, &limit) == 0;
}

// A gzip member that inflates to `prefix` and then `zeros` zero bytes (at
// least one): the prefix in stored blocks, then one fixed-Huffman block of
// a literal 0 and matches of length 258 at distance 1 (and one shorter
// match for the rest), about 13 bits per 258 zeros.
inline Bytes zero_bomb(std::uint64_t zeros, const Bytes& prefix = {}) {
  Bytes out = {0x1F, 0x8B, 0x08, 0, 0, 0, 0, 0, 0, 255};
  for (std::size_t at = 0; at < prefix.size();) {
    const std::size_t n = std::min<std::size_t>(prefix.size() - at, 65535);
    out.push_back(0);  // not final, stored; the rest of the byte is padding
    out.push_back(static_cast<std::uint8_t>(n));
    out.push_back(static_cast<std::uint8_t>(n >> 8));
    out.push_back(static_cast<std::uint8_t>(~n));
    out.push_back(static_cast<std::uint8_t>(~n >> 8));
    out.insert(out.end(), prefix.begin() + static_cast<std::ptrdiff_t>(at),
               prefix.begin() + static_cast<std::ptrdiff_t>(at + n));
    at += n;
  }
  std::uint64_t bits = 0;
  int count = 0;
  const auto put = [&](std::uint32_t value, int n) {  // value's n bits, least significant first
    bits |= static_cast<std::uint64_t>(value) << count;
    count += n;
    while (count >= 8) {
      out.push_back(static_cast<std::uint8_t>(bits));
      bits >>= 8;
      count -= 8;
    }
  };
  // Fixed Huffman codes are sent most significant bit first.
  const auto code = [&](std::uint32_t c, int n) {
    std::uint32_t reversed = 0;
    for (int i = 0; i < n; ++i) reversed |= ((c >> i) & 1u) << (n - 1 - i);
    put(reversed, n);
  };
  put(1, 1);           // the final block
  put(1, 2);           // fixed Huffman codes
  code(0x30, 8);       // literal 0
  std::uint64_t left = zeros - 1;
  // Length code 285 (258) and distance code 0 (1), reversed once.
  std::uint32_t longest = 0;
  for (int i = 0; i < 8; ++i) longest |= ((0xC5u >> i) & 1u) << (7 - i);
  for (; left >= 258; left -= 258) put(longest, 13);
  for (; left >= 3; left -= 3) {
    code(0x01, 7);     // length code 257: 3
    code(0, 5);
  }
  for (; left > 0; --left) code(0x30, 8);
  code(0, 7);          // end of block
  if (count > 0) put(0, 8 - count);
  // The CRC-32 and the length of everything inflated.
  std::uint32_t crc = prefix.empty() ? 0 : libdeflate_crc32(0, prefix.data(), prefix.size());
  const Bytes chunk(1 << 20, 0);
  for (std::uint64_t done = 0; done < zeros;) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), zeros - done));
    crc = libdeflate_crc32(crc, chunk.data(), n);
    done += n;
  }
  const std::uint64_t total = prefix.size() + zeros;
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(crc >> (8 * i)));
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(total >> (8 * i)));
  return out;
}

}  // namespace zelk::snapshot::testing
