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

SnapshotCodecError BodyReader::truncated() { return decode_error("truncated snapshot body"); }

SnapshotCodecError BodyReader::too_large(std::string_view item, std::uint64_t count) {
  return decode_error(std::string(item) + " count " + std::to_string(count) +
                      " is too large to allocate");
}

CodecResult<std::span<const std::uint8_t>> BodyReader::read_exact(std::uint64_t n) {
  if (n > std::numeric_limits<std::uint64_t>::max() - pos_) {
    return std::unexpected(decode_error("snapshot body offset overflow"));
  }
  if (n > remaining()) return std::unexpected(truncated());
  const std::span<const std::uint8_t> out = bytes_.subspan(pos_, static_cast<std::size_t>(n));
  pos_ += static_cast<std::size_t>(n);
  return out;
}

CodecResult<std::uint8_t> BodyReader::read_u8() {
  if (remaining() < 1) return std::unexpected(truncated());
  return bytes_[pos_++];
}

CodecResult<std::uint32_t> BodyReader::read_u32() {
  if (remaining() < 4) return std::unexpected(truncated());
  const std::uint32_t v = load_le<std::uint32_t>(bytes_.data() + pos_);
  pos_ += 4;
  return v;
}

CodecResult<std::array<std::uint8_t, 8>> BodyReader::read_array() {
  if (remaining() < 8) return std::unexpected(truncated());
  std::array<std::uint8_t, 8> out;
  std::memcpy(out.data(), bytes_.data() + pos_, 8);
  pos_ += 8;
  return out;
}

CodecResult<std::uint64_t> BodyReader::read_u64() {
  if (remaining() < 8) return std::unexpected(truncated());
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

CodecResult<std::uint64_t> BodyReader::read_count(std::string_view item) {
  auto count = read_len();
  if (!count) return std::unexpected(count.error());
  if (*count > remaining()) {
    return std::unexpected(decode_error(std::string(item) + " count " + std::to_string(*count) +
                                        " exceeds remaining snapshot body"));
  }
  return *count;
}

namespace {

template <class T>
CodecResult<std::vector<T>> read_fixed_vec(BodyReader& reader, std::string_view item) {
  auto count = reader.read_count(item);
  if (!count) return std::unexpected(count.error());
  auto out = BodyReader::vec_with_capacity<T>(*count, item);
  if (!out) return std::unexpected(out.error());
  // The items are fixed-width: one bounds check for all of them.
  if (*count > reader.remaining() / sizeof(T)) return std::unexpected(BodyReader::truncated());
  auto bytes = reader.read_exact(*count * sizeof(T));
  if (!bytes) return std::unexpected(bytes.error());
  out->resize(static_cast<std::size_t>(*count));
  if constexpr (std::endian::native == std::endian::little) {
    if (!out->empty()) std::memcpy(out->data(), bytes->data(), bytes->size());
  } else {
    for (std::size_t i = 0; i < out->size(); ++i) {
      (*out)[i] = load_le<T>(bytes->data() + i * sizeof(T));
    }
  }
  return out;
}

}  // namespace

CodecResult<std::vector<std::uint64_t>> BodyReader::read_u64_vec() {
  return read_fixed_vec<std::uint64_t>(*this, "u64 value");
}

CodecResult<std::vector<std::uint32_t>> BodyReader::read_u32_vec() {
  return read_fixed_vec<std::uint32_t>(*this, "u32 value");
}

CodecResult<std::vector<std::string>> BodyReader::read_string_vec() {
  auto count = read_count("string");
  if (!count) return std::unexpected(count.error());
  auto out = vec_with_capacity<std::string>(*count, "string");
  if (!out) return std::unexpected(out.error());
  for (std::uint64_t i = 0; i < *count; ++i) {
    auto s = read_string();
    if (!s) return std::unexpected(s.error());
    out->push_back(std::move(*s));
  }
  return out;
}

CodecResult<void> BodyReader::finish() const {
  if (remaining() != 0) {
    return std::unexpected(
        decode_error("trailing bytes in snapshot body: " + std::to_string(remaining())));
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

template <class T>
void write_fixed_vec(std::vector<std::uint8_t>& out, std::span<const T> values) {
  write_u64(out, values.size());
  const std::size_t at = out.size();
  out.resize(at + values.size() * sizeof(T));
  if constexpr (std::endian::native == std::endian::little) {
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
    auto it = seen.find(s);
    if (it == seen.end()) {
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

