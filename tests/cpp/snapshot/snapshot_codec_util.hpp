// Helpers of the snapshot codec tests: byte strings built field by field,
// and the display text of a failed result.
#pragma once

#include <cstdint>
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

}  // namespace zelk::snapshot::testing
