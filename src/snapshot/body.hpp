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
#include <memory>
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

// Where a streamed body comes from (an inflating gzip member): bytes in
// order, as many as are asked for at a time.
class BodySource {
 public:
  virtual ~BodySource() = default;
  // Up to out.size() more bytes of the body (at least one while any remain);
  // 0 at its end, and from then on. The source's own failures (a corrupt
  // stream, a checksum that does not match) are errors.
  virtual CodecResult<std::size_t> pull(std::span<std::uint8_t> out) = 0;
  // The most bytes that can still come.
  virtual std::uint64_t most_remaining() const noexcept = 0;
  // Whether exactly most_remaining() bytes still come (stored bytes read
  // as they are): a reader then settles counts and trailing bytes with the
  // texts of a body that is all there.
  virtual bool exact() const noexcept { return false; }
};

class BodyReader {
 public:
  // Over bytes that are all there: every check is against them.
  explicit BodyReader(std::span<const std::uint8_t> bytes) noexcept : bytes_(bytes) {}
  // Over a body that arrives from `source` (which must outlive the reader)
  // while it is read: the reader holds only the bytes not yet read, pulled
  // in steps, so the memory it takes follows what the body really holds.
  // What a body's length settles (a count that passes the bytes that
  // remain, trailing bytes) is settled with the same texts once the end
  // is seen within kLookAhead bytes of where it matters.
  explicit BodyReader(BodySource& source) noexcept : source_(&source) {}

  // Bytes read so far.
  std::uint64_t position() const noexcept { return base_ + pos_; }
  // Bytes known to remain (for a streamed body, those already pulled).
  std::size_t remaining() const noexcept { return bytes_.size() - pos_; }

  // n bytes at the position: "snapshot body offset overflow" when the end
  // position overflows, "truncated snapshot body" past the end. The bytes
  // stay valid until the next read.
  CodecResult<std::span<const std::uint8_t>> read_exact(std::uint64_t n);
  CodecResult<std::uint8_t> read_u8();
  CodecResult<std::uint32_t> read_u32();
  // 8 raw bytes (u64 and f64 fields).
  CodecResult<std::array<std::uint8_t, 8>> read_array();
  CodecResult<std::uint64_t> read_u64();
  // A u64 length or count.
  CodecResult<std::uint64_t> read_len() { return read_u64(); }
  // A u64 length, then that many bytes (borrowed until the next read).
  CodecResult<std::span<const std::uint8_t>> read_bytes();
  // As read_bytes, copied out; "invalid UTF-8 string: {}" when the bytes are
  // not UTF-8.
  CodecResult<std::string> read_string();

  // A u64 count refused with "{item} count {n} exceeds remaining snapshot
  // body" when it is greater than the unread bytes.
  CodecResult<std::uint64_t> read_count(std::string_view item);
  // The most items a counted list may declare where the body's own length
  // cannot tell (a streamed body): a count above `most` is refused with
  // "snapshot body does not match its header: body holds {n} {what},
  // manifest says {most}".
  struct CountBound {
    std::uint64_t most = 0;
    std::string_view what;
  };
  CodecResult<std::vector<std::uint64_t>> read_u64_vec(const CountBound* bound = nullptr);
  CodecResult<std::vector<std::uint32_t>> read_u32_vec(const CountBound* bound = nullptr);
  CodecResult<std::vector<std::string>> read_string_vec(const CountBound* bound = nullptr);

  // "trailing bytes in snapshot body: {n}" while unread bytes remain; for a
  // streamed body whose end is not seen within kLookAhead more bytes,
  // "snapshot body does not match its header: more than {n} bytes follow
  // its end".
  CodecResult<void> finish();

  // The error to report for a decode that failed with `error` here: for a
  // streamed body, a fault of the stream itself or a count that the body's
  // end (when seen within kLookAhead more bytes) shows was already past
  // it; otherwise `error`.
  SnapshotCodecError settle(SnapshotCodecError error);

  // How far a streamed body is read ahead to settle a count or its end.
  static constexpr std::uint64_t kLookAhead = std::uint64_t{4} << 20;

  // An empty vector with room for `count` items: "{item} count {n} is too
  // large to allocate" when the memory cannot be had.
  template <class T>
  static CodecResult<std::vector<T>> vec_with_capacity(std::uint64_t count, std::string_view item) {
    std::vector<T> out;
    try {
      out.reserve(static_cast<std::size_t>(count));
    } catch (const std::bad_alloc&) {
      // The count has passed the remaining-bytes check: the memory is
      // really wanted, and there is none.
      return std::unexpected(out_of_memory());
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
    if (!out) return std::unexpected(out.error());
    return out;
  }
  // The room to reserve for `count` items: all of them where the count has
  // been checked against bytes that are there; for a streamed body no more
  // than the bytes already pulled could hold, the rest growing as it
  // arrives.
  std::uint64_t room_for(std::uint64_t count) const noexcept;

  static SnapshotCodecError truncated();
  // "snapshot load ran out of memory", an Io error of kind OutOfMemory.
  static SnapshotCodecError out_of_memory();
  static SnapshotCodecError too_large(std::string_view item, std::uint64_t count);

 private:
  // A count of a streamed body not yet checked against its remaining bytes.
  struct OpenCount {
    std::string item;
    std::uint64_t count = 0;
    std::uint64_t from = 0;  // position just after the count
  };
  // At least n unread bytes, pulling them from the source as needed.
  CodecResult<void> need(std::uint64_t n);
  // The first open count the body's end (at `end`) shows past it.
  std::optional<SnapshotCodecError> count_past(std::uint64_t end) const;
  // Pulls up to `most` more bytes past those held without keeping them;
  // the number pulled, short only at the end of the body.
  CodecResult<std::uint64_t> skim(std::uint64_t most);

  std::span<const std::uint8_t> bytes_;
  std::size_t pos_ = 0;
  // Streamed bodies only.
  BodySource* source_ = nullptr;
  // The unread bytes pulled so far: bytes_ views the first bytes_.size()
  // of window_size_ (left uninitialised until pulled into).
  std::unique_ptr<std::uint8_t[]> window_;
  std::size_t window_size_ = 0;
  std::uint64_t skimmed_ = 0;         // bytes pulled past the window and not kept
  std::uint64_t base_ = 0;            // position of window_[0] in the body
  bool ended_ = false;                // the source has nothing more
  std::vector<OpenCount> open_;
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
