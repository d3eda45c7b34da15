// Fuzz entry: the codec of index and constraint requests and definitions.
//
// The first byte picks one of the four records and how the rest of the
// input is used:
// - raw: the bytes are decoded as they are. Decoding must not crash or
//   allocate without bound; when it succeeds the record must re-encode, the
//   encoding must be no longer than the input (the codec's forms are
//   canonical or shorter: booleans and flags become 0 or 1, repeated option
//   keys collapse), and it must decode and re-encode to itself.
// - built: the bytes are choices from which a record is built. Its encoding
//   must decode back to an equal record; then the encoding is damaged
//   (flipped and overwritten bytes, hostile 8-byte counts, a cut) as more
//   input bytes say, and decoded again under the raw rules.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "store/schema_records.hpp"
#include "store/schema_codec.hpp"

namespace {

using namespace zelk::store;
using Bytes = std::vector<std::uint8_t>;

void require(bool condition) {
  if (!condition) std::abort();
}

// Choices read off the input; 0 once it is used up.
struct ByteSource {
  std::span<const std::uint8_t> bytes;
  std::size_t pos = 0;
  std::uint64_t below(std::uint64_t n) {
    if (n == 0 || pos >= bytes.size()) return 0;
    return bytes[pos++] % n;
  }
};

struct IndexRequestCodec {
  static auto decode(std::span<const std::uint8_t> b) { return decode_index_request(b); }
  static auto encode(const IndexRequest& r) { return encode_index_request(r); }
  template <class Gen>
  static IndexRequest build(Gen& g, ByteSource&) {
    return g.index_request();
  }
};

struct IndexDefinitionsCodec {
  static auto decode(std::span<const std::uint8_t> b) { return decode_index_definitions(b); }
  static auto encode(const std::vector<IndexDefinition>& v) { return encode_index_definitions(v); }
  template <class Gen>
  static std::vector<IndexDefinition> build(Gen& g, ByteSource& src) {
    std::vector<IndexDefinition> out(src.below(4));
    for (auto& d : out) d = g.index_definition();
    return out;
  }
};

struct ConstraintRequestCodec {
  static auto decode(std::span<const std::uint8_t> b) { return decode_constraint_request(b); }
  static auto encode(const ConstraintRequest& r) { return encode_constraint_request(r); }
  template <class Gen>
  static ConstraintRequest build(Gen& g, ByteSource&) {
    return g.constraint_request();
  }
};

struct ConstraintDefinitionsCodec {
  static auto decode(std::span<const std::uint8_t> b) { return decode_constraint_definitions(b); }
  static auto encode(const std::vector<ConstraintDefinition>& v) {
    return encode_constraint_definitions(v);
  }
  template <class Gen>
  static std::vector<ConstraintDefinition> build(Gen& g, ByteSource& src) {
    std::vector<ConstraintDefinition> out(src.below(4));
    for (auto& d : out) d = g.constraint_definition();
    return out;
  }
};

template <class Codec>
void check_raw(std::span<const std::uint8_t> input) {
  auto decoded = Codec::decode(input);
  if (!decoded) {
    require(decoded.error().kind == StoreCodecError::Kind::Decode);
    require(!decoded.error().message.empty());
    return;
  }
  auto encoded = Codec::encode(*decoded);
  require(encoded.has_value());
  require(encoded->size() <= input.size());
  auto again = Codec::decode(*encoded);
  require(again.has_value());
  auto encoded_again = Codec::encode(*again);
  require(encoded_again.has_value() && *encoded_again == *encoded);
}

template <class Codec>
void check_built(ByteSource& src) {
  zelk::store::testing::SchemaRecords<ByteSource> gen(src);
  auto record = Codec::build(gen, src);
  auto encoded = Codec::encode(record);
  require(encoded.has_value());
  Bytes bytes = *encoded;
  auto back = Codec::decode(bytes);
  require(back.has_value());
  // Option numbers are never NaN here, so records compare equal.
  require(*back == record);

  std::size_t damages = src.below(5);
  for (std::size_t i = 0; i < damages && !bytes.empty(); ++i) {
    std::size_t at = (src.below(256) * 256 + src.below(256)) % bytes.size();
    switch (src.below(4)) {
      case 0: bytes[at] ^= static_cast<std::uint8_t>(1u << src.below(8)); break;
      case 1: bytes[at] = static_cast<std::uint8_t>(src.below(256)); break;
      case 2: {
        static const std::uint64_t kCounts[] = {0, 1, 2, 0x7F, 0xFFFFFFFFull,
                                                0x7FFFFFFFFFFFFFFFull, ~0ull, 1ull << 40};
        std::uint64_t v = kCounts[src.below(std::size(kCounts))];
        if (bytes.size() >= 8) std::memcpy(bytes.data() + at % (bytes.size() - 7), &v, 8);
        break;
      }
      default: bytes.resize(at); break;
    }
  }
  check_raw<Codec>(bytes);
}

template <class Codec>
void run(bool built, std::span<const std::uint8_t> rest) {
  if (built) {
    ByteSource src{rest};
    check_built<Codec>(src);
  } else {
    check_raw<Codec>(rest);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t mode = data[0];
  std::span<const std::uint8_t> rest(data + 1, size - 1);
  const bool built = (mode & 1) != 0;
  switch ((mode >> 1) & 3) {
    case 0: run<IndexRequestCodec>(built, rest); break;
    case 1: run<IndexDefinitionsCodec>(built, rest); break;
    case 2: run<ConstraintRequestCodec>(built, rest); break;
    default: run<ConstraintDefinitionsCodec>(built, rest); break;
  }
  return 0;
}
