// The little-endian primitives every snapshot layer reads and writes with:
// the bounds-checked cursor BodyReader, its writer twins, and the string
// dictionary coding.
//
// Layout: integers little-endian, no padding. A u64 vector is a u64 count
// and that many 8-byte values; a u32 vector a u64 count and 4-byte values;
// a string vector a u64 count and, per string, a u64 byte length and the
// UTF-8 bytes; a block a u64 byte length and the bytes.
//
// The reader's input is untrusted: every read is checked against the bytes
// that remain, a count is compared with the unread bytes before anything is
// reserved, and a failed reservation is an error, never a crash.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <new>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "store/utf8.hpp"
#include "snapshot/errors.hpp"

namespace zelk::snapshot {

class BodyReader {
 public:
  explicit BodyReader(std::span<const std::uint8_t> bytes) noexcept : bytes_(bytes) {}

  std::size_t position() const noexcept { return pos_; }
  std::size_t remaining() const noexcept { return bytes_.size() - pos_; }

  // n bytes at the position: "snapshot body offset overflow" when the end
  // position overflows, "truncated snapshot body" past the end.
  CodecResult<std::span<const std::uint8_t>> read_exact(std::uint64_t n);
  CodecResult<std::uint8_t> read_u8();
  CodecResult<std::uint32_t> read_u32();
  // 8 raw bytes (u64 and f64 fields).
  CodecResult<std::array<std::uint8_t, 8>> read_array();
  CodecResult<std::uint64_t> read_u64();
  // A u64 length or count.
  CodecResult<std::uint64_t> read_len() { return read_u64(); }
  // A u64 length, then that many bytes (borrowed).
  CodecResult<std::span<const std::uint8_t>> read_bytes();
  // As read_bytes, copied out; "invalid UTF-8 string: {}" when the bytes are
  // not UTF-8.
  CodecResult<std::string> read_string();

  // A u64 count refused with "{item} count {n} exceeds remaining snapshot
  // body" when it is greater than the unread bytes.
  CodecResult<std::uint64_t> read_count(std::string_view item);
  CodecResult<std::vector<std::uint64_t>> read_u64_vec();
  CodecResult<std::vector<std::uint32_t>> read_u32_vec();
  CodecResult<std::vector<std::string>> read_string_vec();

  // "trailing bytes in snapshot body: {n}" while unread bytes remain.
  CodecResult<void> finish() const;

  // An empty vector with room for `count` items: "{item} count {n} is too
  // large to allocate" when the memory cannot be had.
  template <class T>
  static CodecResult<std::vector<T>> vec_with_capacity(std::uint64_t count, std::string_view item) {
    std::vector<T> out;
    try {
      out.reserve(static_cast<std::size_t>(count));
    } catch (const std::bad_alloc&) {
      return std::unexpected(too_large(item, count));
    } catch (const std::length_error&) {
      return std::unexpected(too_large(item, count));
    }
    return out;
  }
  // As vec_with_capacity, reserving at most kMaxUpfrontItems: for values
  // that nest (list items, map entries), whose counts each pass the
  // remaining-bytes check on their own but together would reserve the input
  // size once per nesting level. Those vectors grow with what arrives.
  static constexpr std::uint64_t kMaxUpfrontItems = 1024;
  template <class T>
  static CodecResult<std::vector<T>> vec_with_bounded_capacity(std::uint64_t count,
                                                               std::string_view item) {
    auto out = vec_with_capacity<T>(std::min(count, kMaxUpfrontItems), item);
    if (!out) return std::unexpected(too_large(item, count));
    return out;
  }

  static SnapshotCodecError truncated();
  static SnapshotCodecError too_large(std::string_view item, std::uint64_t count);

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t pos_ = 0;
};

// The description of the first UTF-8 fault in the bytes, or nothing when
// they are well-formed (the store's check).
using store::utf8_fault;

// ---- writers: each appends to `out` and cannot fail -----------------------

void write_u8(std::vector<std::uint8_t>& out, std::uint8_t value);
void write_u32(std::vector<std::uint8_t>& out, std::uint32_t value);
void write_u64(std::vector<std::uint8_t>& out, std::uint64_t value);
inline void write_len(std::vector<std::uint8_t>& out, std::uint64_t value) { write_u64(out, value); }
void write_bytes(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> bytes);
void write_bytes(std::vector<std::uint8_t>& out, std::string_view bytes);
void write_u64_vec(std::vector<std::uint8_t>& out, std::span<const std::uint64_t> values);
void write_u32_vec(std::vector<std::uint8_t>& out, std::span<const std::uint32_t> values);
void write_string_vec(std::vector<std::uint8_t>& out, std::span<const std::string> values);

// ---- string dictionaries ---------------------------------------------------

struct StringDictionary {
  std::vector<std::string> dictionary;  // distinct strings, first-appearance order
  std::vector<std::uint32_t> ids;       // one per input string
};

// Fails with "string dictionary ids are too large to allocate" or "string
// dictionary too large" (2^32 distinct strings).
CodecResult<StringDictionary> dictionary_encode_strings(std::span<const std::string> strings);
// One copy of the entry per id; "invalid label dictionary id" for an id not
// below the dictionary's length.
CodecResult<std::vector<std::string>> decode_dictionary_strings(
    std::span<const std::string> dictionary, std::span<const std::uint32_t> ids);

}  // namespace zelk::snapshot
