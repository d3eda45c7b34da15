// BodyReader, the body writers and the string dictionary coding.
#include "snapshot/body.hpp"

#include <bit>
#include <cstring>
#include <limits>
#include <unordered_map>

#include "store/byte_order.hpp"

namespace zelk::snapshot {

using store::load_le;

namespace {

// Appends the value's bytes lowest first; a big-endian machine swaps them before the copy. memcpy
// is used because the end of `out` need not be aligned for T.
template <class T>
void store_le(std::vector<std::uint8_t>& out, T value) {
  if constexpr (std::endian::native == std::endian::big) value = std::byteswap(value);
  const std::size_t at = out.size();
  out.resize(at + sizeof value);
  std::memcpy(out.data() + at, &value, sizeof value);
}

SnapshotCodecError decode_error(std::string message) {
  return SnapshotCodecError::decode(std::move(message));
}

}  // namespace

SnapshotCodecError BodyReader::out_of_memory() {
  return SnapshotCodecError::io(
      util::IoError::make(util::IoErrorKind::OutOfMemory, "snapshot load ran out of memory"));
}

SnapshotCodecError BodyReader::truncated() { return decode_error("truncated snapshot body"); }

SnapshotCodecError BodyReader::too_large(std::string_view item, std::uint64_t count) {
  return decode_error(std::string(item) + " count " + std::to_string(count) +
                      " is too large to allocate");
}

namespace {

SnapshotCodecError count_exceeds(std::string_view item, std::uint64_t count) {
  return decode_error(std::string(item) + " count " + std::to_string(count) +
                      " exceeds remaining snapshot body");
}

// A streamed body is pulled at least this much at a time.
constexpr std::size_t kPullStep = std::size_t{1} << 20;

}  // namespace

// Goes through the open counts in the order they were read, so the earliest one that does not fit
// is reported. For a count of 100 with `from` 20 and a body ending at 90, 70 bytes are left and
// the count is refused. `end` must not lie before a `from`, or the unsigned difference would wrap.
std::optional<SnapshotCodecError> BodyReader::count_past(std::uint64_t end) const {
  for (const OpenCount& open : open_) {
    if (open.count > end - open.from) return count_exceeds(open.item, open.count);
  }
  return std::nullopt;
}

// Makes n unread bytes available in bytes_ from pos_ on, or returns the error that explains why
// they cannot be had. position() is the same before and after, since base_ gains what pos_ loses.
// A refill may move or replace the window, which is why a span handed out earlier is good only
// until the next read.
CodecResult<void> BodyReader::need(std::uint64_t n) {
  if (n <= remaining()) return {};
  if (source_ == nullptr) return std::unexpected(truncated());
  const std::size_t held = remaining();
  // Meant for when ended_ is set: the three terms then add up to the body's full length. A count
  // which that length disproves is reported in preference to plain truncation.
  const auto at_end = [&]() -> SnapshotCodecError {
    return count_past(position() + remaining() + skimmed_).value_or(truncated());
  };
  if (ended_) return std::unexpected(at_end());
  // n is greater than held here, since the first test returned otherwise, so the difference cannot
  // wrap.
  if (n - held > source_->most_remaining()) {
    // More than the source can still give: the body is short. Its end, when
    // near, tells whether an earlier count was already past it.
    auto more = skim(kLookAhead);
    if (!more) return std::unexpected(more.error());
    return std::unexpected(ended_ ? at_end() : truncated());
  }
  // Keep the unread bytes at the window's start, in a window of the size
  // this read needs (a large value needs a large window once; a window
  // far larger than needed is given back).
  const std::size_t want = static_cast<std::size_t>(std::max<std::uint64_t>(n, kPullStep));
  // A window of 4 MiB left by a look-ahead is kept for reads that want 1 MiB, as it is not more
  // than four times that size; one of 5 MiB is replaced.
  if (window_size_ < want || window_size_ > 4 * want) {
    std::unique_ptr<std::uint8_t[]> grown(new std::uint8_t[want]);
    if (held != 0) std::memcpy(grown.get(), bytes_.data() + pos_, held);
    window_ = std::move(grown);
    window_size_ = want;
  } else if (pos_ != 0 && held != 0) {
    // Both ranges lie in the same window and may overlap, hence memmove.
    std::memmove(window_.get(), bytes_.data() + pos_, held);
  }
  base_ += pos_;
  pos_ = 0;
  std::size_t filled = held;
  while (filled < n) {
    // Asks for all the window can take, not just the bytes missing from n, so that later small
    // reads are served without another pull.
    auto got = source_->pull({window_.get() + filled, want - filled});
    if (!got) {
      // pos_ and base_ have already changed, so the view must be set to match them on this path
      // too.
      bytes_ = {window_.get(), filled};
      return std::unexpected(got.error());
    }
    if (*got == 0) {
      ended_ = true;
      break;
    }
    filled += *got;
  }
  bytes_ = {window_.get(), filled};
  const std::uint64_t end = base_ + filled;
  // Drops the counts that the bytes seen so far have settled. A count of 5,000,000 with `from` 12
  // stays open until the window's end reaches position 5,000,012.
  std::erase_if(open_, [&](const OpenCount& open) { return open.count <= end - open.from; });
  if (filled < n) return std::unexpected(at_end());
  return {};
}

// Pulls into a scratch buffer until the body ends or more than `most` bytes have come; the last
// pull may run past `most`. If ended_ is still false afterwards, more than `most` bytes followed.
// The bytes are counted in skimmed_ but lost, so call this only where decoding is about to stop.
CodecResult<std::uint64_t> BodyReader::skim(std::uint64_t most) {
  std::uint64_t got_total = 0;
  if (source_ == nullptr || ended_) return got_total;
  std::vector<std::uint8_t> scratch(std::min<std::uint64_t>(most, 64 << 10) + 1);
  while (got_total <= most) {
    auto got = source_->pull(scratch);
    if (!got) return std::unexpected(got.error());
    if (*got == 0) {
      ended_ = true;
      break;
    }
    got_total += *got;
  }
  skimmed_ += got_total;
  return got_total;
}

// An Io error is returned as it is, and so is any error over a body held in full. Otherwise the
// look-ahead may replace it with the stream's own failure, or with an earlier count that the
// body's end disproves. It uses up bytes of the source, so nothing should be read after it.
SnapshotCodecError BodyReader::settle(SnapshotCodecError error) {
  if (source_ == nullptr || error.kind() == SnapshotCodecError::Kind::Io) return error;
  auto more = skim(kLookAhead);
  if (!more) return more.error();
  if (!ended_) return error;
  return count_past(position() + remaining() + skimmed_).value_or(std::move(error));
}

// An item takes at least one byte, so the bytes held bound the items they can contain: a streamed
// count of 4,000,000 with 1,000 bytes held reserves room for 1,000.
std::uint64_t BodyReader::room_for(std::uint64_t count) const noexcept {
  if (source_ == nullptr) return count;
  return std::min<std::uint64_t>(count, remaining());
}

CodecResult<std::span<const std::uint8_t>> BodyReader::read_exact(std::uint64_t n) {
  // Compared by subtraction, because position() + n could itself wrap.
  if (n > std::numeric_limits<std::uint64_t>::max() - position()) {
    return std::unexpected(decode_error("snapshot body offset overflow"));
  }
  if (auto ok = need(n); !ok) return std::unexpected(ok.error());
  const std::span<const std::uint8_t> out = bytes_.subspan(pos_, static_cast<std::size_t>(n));
  pos_ += static_cast<std::size_t>(n);
  return out;
}

// This and the other fixed-width reads move pos_ only after need has succeeded, so a failed read
// leaves position() where it was.
CodecResult<std::uint8_t> BodyReader::read_u8() {
  if (auto ok = need(1); !ok) return std::unexpected(ok.error());
  return bytes_[pos_++];
}

CodecResult<std::uint32_t> BodyReader::read_u32() {
  if (auto ok = need(4); !ok) return std::unexpected(ok.error());
  const std::uint32_t v = load_le<std::uint32_t>(bytes_.data() + pos_);
  pos_ += 4;
  return v;
}

CodecResult<std::array<std::uint8_t, 8>> BodyReader::read_array() {
  if (auto ok = need(8); !ok) return std::unexpected(ok.error());
  std::array<std::uint8_t, 8> out;
  std::memcpy(out.data(), bytes_.data() + pos_, 8);
  pos_ += 8;
  return out;
}

CodecResult<std::uint64_t> BodyReader::read_u64() {
  if (auto ok = need(8); !ok) return std::unexpected(ok.error());
  const std::uint64_t v = load_le<std::uint64_t>(bytes_.data() + pos_);
  pos_ += 8;
  return v;
}

CodecResult<std::span<const std::uint8_t>> BodyReader::read_bytes() {
  auto n = read_len();
  if (!n) return std::unexpected(n.error());
  return read_exact(*n);
}

CodecResult<std::string> BodyReader::read_string() {
  auto bytes = read_bytes();
  if (!bytes) return std::unexpected(bytes.error());
  if (auto fault = utf8_fault(*bytes)) {
    return std::unexpected(decode_error("invalid UTF-8 string: " + *fault));
  }
  return std::string(reinterpret_cast<const char*>(bytes->data()), bytes->size());
}

// Compares the count with unread bytes, not with the real size of the items, so it is a lower
// bound that suits items of any width. On a streamed body a count may be returned before it is
// settled; it then goes into open_, and need or settle checks it later.
CodecResult<std::uint64_t> BodyReader::read_count(std::string_view item) {
  auto count = read_len();
  if (!count) return std::unexpected(count.error());
  const std::uint64_t c = *count;
  if (c <= remaining()) return c;
  if (source_ == nullptr) return std::unexpected(count_exceeds(item, c));
  // Streamed: a count the next kLookAhead bytes can settle is settled now,
  // exactly as over the whole body; a larger one is settled when its bytes
  // have arrived, or by the body's end.
  auto pulled = need(std::min(c, kLookAhead));
  // Whether the pull succeeded is looked at only further down: the count may be settled by what
  // did arrive, and a body that ended deserves the count's error rather than a truncation.
  if (c <= remaining()) return c;
  if (ended_) {
    return std::unexpected(count_past(position() + remaining() + skimmed_).value_or(count_exceeds(item, c)));
  }
  if (!pulled) return std::unexpected(pulled.error());
  if (c - remaining() > source_->most_remaining()) return std::unexpected(count_exceeds(item, c));
  // need has not moved position(), so it is still the place just after the count.
  open_.push_back(OpenCount{std::string(item), c, position()});
  return c;
}

namespace {

SnapshotCodecError past_declared(std::uint64_t count, const BodyReader::CountBound& bound) {
  return decode_error("snapshot body does not match its header: body holds " + std::to_string(count) +
                      " " + std::string(bound.what) + ", manifest says " + std::to_string(bound.most));
}

// Shared by the u32 and u64 vectors. The bound is checked before any memory is reserved, and a
// count of 0 gives an empty vector without a further read.
template <class T>
CodecResult<std::vector<T>> read_fixed_vec(BodyReader& reader, std::string_view item,
                                           const BodyReader::CountBound* bound) {
  auto count = reader.read_count(item);
  if (!count) return std::unexpected(count.error());
  if (bound != nullptr && *count > bound->most) return std::unexpected(past_declared(*count, *bound));
  auto out = BodyReader::vec_with_capacity<T>(reader.room_for(*count), item);
  if (!out) return std::unexpected(out.error());
  // The items are fixed-width: a bounds check per piece of them, so a
  // streamed body is copied out as it arrives.
  constexpr std::uint64_t kPiece = (std::uint64_t{1} << 20) / sizeof(T);
  // For 8-byte items a piece is 131,072 items, so a count of 300,000 is read as 131,072, 131,072
  // and 37,856.
  for (std::uint64_t left = *count; left != 0;) {
    const std::uint64_t take = std::min(left, kPiece);
    auto bytes = reader.read_exact(take * sizeof(T));
    if (!bytes) return std::unexpected(bytes.error());
    // The piece must be copied out before the next read_exact, which may overwrite the window it
    // points into.
    const std::size_t at = out->size();
    out->resize(at + static_cast<std::size_t>(take));
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(out->data() + at, bytes->data(), bytes->size());
    } else {
      for (std::size_t i = 0; i < take; ++i) {
        (*out)[at + i] = load_le<T>(bytes->data() + i * sizeof(T));
      }
    }
    left -= take;
  }
  return out;
}

}  // namespace

CodecResult<std::vector<std::uint64_t>> BodyReader::read_u64_vec(const CountBound* bound) {
  return read_fixed_vec<std::uint64_t>(*this, "u64 value", bound);
}

CodecResult<std::vector<std::uint32_t>> BodyReader::read_u32_vec(const CountBound* bound) {
  return read_fixed_vec<std::uint32_t>(*this, "u32 value", bound);
}

// Each string is read with its own length and UTF-8 check, and the first failure drops those
// already read. On a streamed body the vector may outgrow its first reservation.
CodecResult<std::vector<std::string>> BodyReader::read_string_vec(const CountBound* bound) {
  auto count = read_count("string");
  if (!count) return std::unexpected(count.error());
  if (bound != nullptr && *count > bound->most) return std::unexpected(past_declared(*count, *bound));
  auto out = vec_with_capacity<std::string>(room_for(*count), "string");
  if (!out) return std::unexpected(out.error());
  for (std::uint64_t i = 0; i < *count; ++i) {
    auto s = read_string();
    if (!s) return std::unexpected(s.error());
    out->push_back(std::move(*s));
  }
  return out;
}

CodecResult<void> BodyReader::finish() {
  std::uint64_t left = remaining();
  // An exact source can say how much is left, so the trailing bytes are counted without pulling
  // them.
  if (source_ != nullptr && !ended_ && source_->exact()) {
    left += source_->most_remaining();
  } else if (source_ != nullptr && !ended_) {
    // Whether the body ends here: a short look past it, which also checks
    // the stream's own trailer.
    auto more = skim(kLookAhead);
    if (!more) return std::unexpected(more.error());
    left += *more;
    // More than kLookAhead bytes follow, so their exact number is unknown and the message gives
    // the limit instead.
    if (!ended_) {
      return std::unexpected(decode_error("snapshot body does not match its header: more than " +
                                          std::to_string(kLookAhead) + " bytes follow its end"));
    }
  }
  if (left != 0) {
    return std::unexpected(decode_error("trailing bytes in snapshot body: " + std::to_string(left)));
  }
  return {};
}

void write_u8(std::vector<std::uint8_t>& out, std::uint8_t value) { out.push_back(value); }
void write_u32(std::vector<std::uint8_t>& out, std::uint32_t value) { store_le(out, value); }
void write_u64(std::vector<std::uint8_t>& out, std::uint64_t value) { store_le(out, value); }

void write_bytes(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> bytes) {
  write_u64(out, bytes.size());
  out.insert(out.end(), bytes.begin(), bytes.end());
}

void write_bytes(std::vector<std::uint8_t>& out, std::string_view bytes) {
  write_u64(out, bytes.size());
  out.insert(out.end(), bytes.begin(), bytes.end());
}

namespace {

// Writes the count, then the values in one block. The u32 values 1 and 2 take 16 bytes: 8 for the
// count and 4 for each value.
template <class T>
void write_fixed_vec(std::vector<std::uint8_t>& out, std::span<const T> values) {
  write_u64(out, values.size());
  const std::size_t at = out.size();
  out.resize(at + values.size() * sizeof(T));
  if constexpr (std::endian::native == std::endian::little) {
    // An empty span may hold a null pointer, which memcpy must not be given even for zero bytes.
    if (!values.empty()) std::memcpy(out.data() + at, values.data(), values.size() * sizeof(T));
  } else {
    for (std::size_t i = 0; i < values.size(); ++i) {
      const T v = std::byteswap(values[i]);
      std::memcpy(out.data() + at + i * sizeof(T), &v, sizeof(T));
    }
  }
}

}  // namespace

void write_u64_vec(std::vector<std::uint8_t>& out, std::span<const std::uint64_t> values) {
  write_fixed_vec(out, values);
}

void write_u32_vec(std::vector<std::uint8_t>& out, std::span<const std::uint32_t> values) {
  write_fixed_vec(out, values);
}

void write_string_vec(std::vector<std::uint8_t>& out, std::span<const std::string> values) {
  write_u64(out, values.size());
  for (const std::string& s : values) write_bytes(out, s);
}

// Gives each distinct string the next free id and records one id per input: "a", "b", "a" becomes
// the dictionary "a", "b" with ids 0, 1, 0.
CodecResult<StringDictionary> dictionary_encode_strings(std::span<const std::string> strings) {
  StringDictionary out;
  try {
    out.ids.reserve(strings.size());
  } catch (const std::bad_alloc&) {
    return std::unexpected(
        SnapshotCodecError::encode("string dictionary ids are too large to allocate"));
  } catch (const std::length_error&) {
    return std::unexpected(
        SnapshotCodecError::encode("string dictionary ids are too large to allocate"));
  }
  // Ids follow first appearance, so the kind of map does not show.
  std::unordered_map<std::string_view, std::uint32_t> seen;
  for (const std::string& s : strings) {
    // The map's keys are views of the caller's strings, not of out.dictionary, whose strings may
    // move when that vector grows.
    auto it = seen.find(s);
    if (it == seen.end()) {
      // Checked before the cast below: the last id that fits is 2^32 - 1, and a further distinct
      // string is refused rather than wrapped to id 0.
      if (out.dictionary.size() >= (std::uint64_t{1} << 32)) {
        return std::unexpected(SnapshotCodecError::encode("string dictionary too large"));
      }
      const auto id = static_cast<std::uint32_t>(out.dictionary.size());
      out.dictionary.push_back(s);
      it = seen.emplace(std::string_view(s), id).first;
    }
    out.ids.push_back(it->second);
  }
  return out;
}

// The ids are already in memory, so room for all of them is reserved at once. With an empty
// dictionary any id is refused, while an empty id list gives an empty result.
CodecResult<std::vector<std::string>> decode_dictionary_strings(
    std::span<const std::string> dictionary, std::span<const std::uint32_t> ids) {
  auto out = BodyReader::vec_with_capacity<std::string>(ids.size(), "string");
  if (!out) return std::unexpected(out.error());
  for (std::uint32_t id : ids) {
    if (id >= dictionary.size()) {
      return std::unexpected(decode_error("invalid label dictionary id"));
    }
    out->push_back(dictionary[id]);
  }
  return out;
}

}  // namespace zelk::snapshot#include "store/byte_order.hpp"

