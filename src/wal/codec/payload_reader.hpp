// PayloadReader: the cursor that decodes a mutation payload (values, events,
// property lists, string lists) from a borrowed byte slice.
//
// The input comes from disk and is untrusted. Every primitive checks the
// bytes left ("truncated WAL mutation payload") and offset arithmetic ("WAL
// mutation payload offset overflow"); every count is compared with the bytes
// left before anything is reserved ("{label} count {n} exceeds remaining WAL
// payload"), element arrays are checked against the bytes their elements
// need, up-front reservations are capped, and lists and maps nest at most
// store::kMaxValueNesting levels. All failures are WalError::Decode; after
// one the position is of no further use.
//
// A reader may be given only the first bytes of a payload whose length is
// known (`declared`, the bytes its record says it holds): counts are then
// checked against the declared length, and a read that needs bytes past
// the given ones but within the declared length fails as truncated with
// ran_out() set, which says that the bytes given can be the start of such
// a payload as far as they go.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <new>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "store/mutation.hpp"
#include "store/types/property_map.hpp"
#include "store/types/property_value.hpp"
#include "wal/errors.hpp"

namespace zelk::wal::codec {

class PayloadReader {
 public:
  explicit PayloadReader(std::span<const std::uint8_t> bytes) noexcept
      : bytes_(bytes), declared_(bytes.size()) {}
  // The first bytes of a payload of `declared` bytes (at least as many).
  PayloadReader(std::span<const std::uint8_t> bytes, std::size_t declared) noexcept
      : bytes_(bytes), declared_(std::max(declared, bytes.size())) {}

  std::size_t position() const noexcept { return pos_; }
  // The bytes given that are left.
  std::size_t remaining() const noexcept { return bytes_.size() - pos_; }
  // Whether the read that failed needed bytes past those given, within the
  // declared length.
  bool ran_out() const noexcept { return ran_out_; }

  WalResult<std::uint8_t> read_u8() {
    if (pos_ >= bytes_.size()) return std::unexpected(short_of(1));
    return bytes_[pos_++];
  }
  // N raw bytes.
  template <std::size_t N>
  WalResult<std::array<std::uint8_t, N>> read_array() {
    std::array<std::uint8_t, N> out;
    if (auto at = take(N); !at) return std::unexpected(std::move(at.error()));
    std::memcpy(out.data(), bytes_.data() + pos_ - N, N);
    return out;
  }
  WalResult<std::uint32_t> read_u32() { return read_le<std::uint32_t>(); }
  WalResult<std::int32_t> read_i32() { return read_le<std::int32_t>(); }
  WalResult<std::uint64_t> read_u64() { return read_le<std::uint64_t>(); }
  WalResult<std::int64_t> read_i64() { return read_le<std::int64_t>(); }
  WalResult<double> read_f64() {
    auto bits = read_le<std::uint64_t>();
    if (!bits) return std::unexpected(std::move(bits.error()));
    return std::bit_cast<double>(*bits);
  }

  // A u64 length and that many bytes, borrowed from the input.
  WalResult<std::span<const std::uint8_t>> read_bytes();
  // A byte string that must be UTF-8 ("invalid UTF-8 in WAL payload: {}"),
  // copied.
  WalResult<std::string> read_string();
  // The same, borrowed from the input.
  WalResult<std::string_view> read_str();
  // A u64 count no greater than the bytes left.
  WalResult<std::uint64_t> read_count(std::string_view label);

  // An empty vector with room for up to kMaxUpfrontElements of `count`
  // elements ("{label} count {n} is too large to allocate" when no vector
  // can hold that many). Elements beyond the cap grow the vector as they
  // arrive, so memory follows what the input really holds. Memory that
  // cannot be had throws std::bad_alloc here and in every read below:
  // decode_event and decode_events report it as running out of memory.
  static constexpr std::uint64_t kMaxUpfrontElements = 1024;
  template <class T>
  static WalResult<std::vector<T>> vec_with_capacity(std::string_view label, std::uint64_t count) {
    std::vector<T> out;
    if (count == 0) return out;
    try {
      out.reserve(static_cast<std::size_t>(std::min(count, kMaxUpfrontElements)));
    } catch (const std::length_error&) {
      return std::unexpected(too_large(label, count));
    }
    return out;
  }

  WalResult<store::PropertyValue> read_value() { return read_value_at(0); }
  // The body of a vector value (after its tag).
  WalResult<store::ZelkVector> read_vector();

  WalResult<store::MutationEvent> read_event();
  // A count and (key, value) pairs; a repeated key keeps the later value.
  WalResult<store::PropertyMap> read_properties();
  // A count and strings.
  WalResult<std::vector<std::string>> read_string_vec();

  static WalError truncated();
  static WalError too_large(std::string_view label, std::uint64_t count);

 private:
  // Checks that n more bytes are there and moves past them.
  WalResult<void> take(std::uint64_t n) {
    if (n <= bytes_.size() - pos_) {
      pos_ += static_cast<std::size_t>(n);
      return {};
    }
    return std::unexpected(past_end(n));
  }
  // The error of a take that does not fit: offset overflow or truncation.
  WalError past_end(std::uint64_t n);
  // The truncation of a read of n bytes that are not all given.
  WalError short_of(std::uint64_t n) noexcept;
  // The declared bytes left.
  std::size_t declared_left() const noexcept { return declared_ - pos_; }
  template <class T>
  WalResult<T> read_le() {
    if (bytes_.size() - pos_ < sizeof(T)) return std::unexpected(short_of(sizeof(T)));
    T value;
    std::memcpy(&value, bytes_.data() + pos_, sizeof value);
    if constexpr (std::endian::native == std::endian::big) {
      value = std::bit_cast<T>(std::byteswap(std::bit_cast<std::make_unsigned_t<T>>(value)));
    }
    pos_ += sizeof(T);
    return value;
  }
  WalResult<store::PropertyValue> read_value_at(std::size_t depth);
  // A list is read into its packed form (store/packed_list.hpp), its
  // elements decoded one at a time; lists inside it are decoded as values
  // on the way, as its elements are.
  WalResult<store::PropertyValue> read_list(std::size_t depth);
  WalResult<store::PropertyValue> read_map(std::size_t depth);
  [[gnu::noinline]] WalResult<store::PropertyValue> read_leaf(std::uint8_t tag);
  WalResult<store::PropertyValue> read_binary();

  // Whether the list being read is packed, so the lists inside it are not.
  bool in_packed_list_ = false;
  template <class T>
  WalResult<store::ZelkVector> read_coords(std::string_view label, std::uint64_t dimension);

  std::span<const std::uint8_t> bytes_;
  std::size_t declared_;
  std::size_t pos_ = 0;
  bool ran_out_ = false;
};

// A single-mutation payload: the magic and exactly one event.
WalResult<store::MutationEvent> decode_event(std::span<const std::uint8_t> payload);
// A batch payload: the magic, a u64 count and that many events, nothing
// after them.
WalResult<std::vector<store::MutationEvent>> decode_events(std::span<const std::uint8_t> payload);
// The same batch with its events handed to `each` one at a time as they
// are decoded, never gathered: the checks and errors of decode_events, in
// its order (the trailing bytes after the last event). Stops at the first
// failure; events before it were handed over.
WalResult<void> for_each_event(std::span<const std::uint8_t> payload,
                               const std::function<void(store::MutationEvent&&)>& each);

// What the first bytes of a payload say about it, read as a single-mutation
// (`batch` false) or a batch payload of `declared` bytes.
struct PayloadPrefix {
  enum class State : std::uint8_t {
    // Every byte given reads as the start of such a payload, which goes on
    // past them (a payload cut short, as a torn write leaves it).
    RunsOn,
    // The payload ends within the bytes given, at `end`: its magic, count
    // and every event read whole. The bytes after it are not its own.
    Ends,
    // The bytes are no such payload (a bad magic, tag, count or text, a
    // length past the declared end).
    Broken,
  };
  State state = State::Broken;
  std::size_t end = 0;
};
// Reads the events of `bytes` one at a time and drops them. Only running
// out of memory fails.
WalResult<PayloadPrefix> read_payload_prefix(bool batch, std::span<const std::uint8_t> bytes,
                                             std::size_t declared);

}  // namespace zelk::wal::codec
