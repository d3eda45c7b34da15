// Fuzz entry: the columnar snapshot body and its vector-index section.
//
// The first byte picks how the rest of the input is used:
// - body: the bytes are decoded as a body and turned into a payload. That
//   must not crash or allocate without bound; when it succeeds, the payload
//   must encode again (unless its values nest too deep to write), and that
//   encoding must decode and re-encode to itself.
// - section: the bytes are read as the vector-index JSON section; what is
//   read must write back to a text that reads to the same entries and
//   writes to itself.
// - built: a random payload (seeded from the input) is encoded, must decode
//   to itself, and is then damaged as the input's bytes say (flipped and
//   overwritten bytes, hostile 8-byte counts, a cut) and decoded under the
//   body rules.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "snapshot/columnar.hpp"
#include "snapshot/random_payload.hpp"
#include "snapshot/vector_section.hpp"
#include "store/graph/graph.hpp"

namespace {

using namespace zelk;
using Bytes = std::vector<std::uint8_t>;

void require(bool condition) {
  if (!condition) std::abort();
}

struct ByteSource {
  std::span<const std::uint8_t> bytes;
  std::size_t pos = 0;
  std::uint64_t below(std::uint64_t n) {
    if (n == 0 || pos >= bytes.size()) return 0;
    return bytes[pos++] % n;
  }
};

snapshot::CodecResult<Bytes> encode(const store::SnapshotPayload& payload) {
  auto columns = snapshot::ColumnarSnapshot::from_payload(payload);
  if (!columns) return std::unexpected(columns.error());
  return columns->encode_binary();
}

void check_body(std::span<const std::uint8_t> input) {
  auto columns = snapshot::ColumnarSnapshot::decode_binary(input);
  if (!columns) {
    require(columns.error().kind() == snapshot::SnapshotCodecError::Kind::Decode);
    require(!columns.error().message().empty());
    return;
  }
  auto payload = std::move(*columns).into_payload();
  if (!payload) {
    require(payload.error().kind() == snapshot::SnapshotCodecError::Kind::Decode);
    return;
  }
  // A small payload is also handed to the store, which checks it whole.
  if (payload->next_node_id <= 4096 && payload->next_relationship_id <= 4096) {
    store::InMemoryGraph g;
    (void)g.load_snapshot_payload(*payload);
  }
  auto bytes = encode(*payload);
  if (!bytes) {
    // Lists and maps inside stored values add to the nesting of the cells
    // around them: a decoded payload may nest deeper than a body may hold.
    require(bytes.error().kind() == snapshot::SnapshotCodecError::Kind::Encode);
    return;
  }
  auto again = snapshot::ColumnarSnapshot::decode_binary(*bytes);
  require(again.has_value());
  auto again_payload = std::move(*again).into_payload();
  require(again_payload.has_value());
  auto bytes_again = encode(*again_payload);
  require(bytes_again.has_value() && *bytes_again == *bytes);
}

void check_section(std::span<const std::uint8_t> input) {
  auto entries = snapshot::decode_vector_section(input);
  if (!entries) {
    require(!entries.error().empty());
    return;
  }
  auto text = snapshot::encode_vector_section(*entries);
  require(text.has_value());
  auto back = snapshot::decode_vector_section(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text->data()), text->size()));
  require(back.has_value() && *back == *entries);
  require(*snapshot::encode_vector_section(*back) == *text);
}

void check_built(std::span<const std::uint8_t> input) {
  std::uint64_t seed = 0xcbf29ce484222325ULL;
  for (std::uint8_t b : input.first(std::min<std::size_t>(input.size(), 8))) seed = (seed ^ b) * 0x100000001b3ULL;
  store::testing::RandomValues values(seed);
  const store::SnapshotPayload payload = snapshot::testing::random_payload(values);
  auto bytes = encode(payload);
  require(bytes.has_value());
  auto columns = snapshot::ColumnarSnapshot::decode_binary(*bytes);
  require(columns.has_value());
  auto back = std::move(*columns).into_payload();
  require(back.has_value());
  require(back->nodes.size() == payload.nodes.size() && back->indexes == payload.indexes &&
          back->constraints == payload.constraints && back->vector_indexes == payload.vector_indexes);

  ByteSource src{input.size() > 8 ? input.subspan(8) : std::span<const std::uint8_t>()};
  Bytes damaged = *bytes;
  const std::size_t damages = src.below(5);
  for (std::size_t i = 0; i < damages && !damaged.empty(); ++i) {
    const std::size_t at = (src.below(256) * 256 + src.below(256)) % damaged.size();
    switch (src.below(4)) {
      case 0: damaged[at] ^= static_cast<std::uint8_t>(1u << src.below(8)); break;
      case 1: damaged[at] = static_cast<std::uint8_t>(src.below(256)); break;
      case 2: {
        static const std::uint64_t kCounts[] = {0, 1, 2, 0x7F, 0xFFFFFFFFull,
                                                0x7FFFFFFFFFFFFFFFull, ~0ull, 1ull << 40};
        const std::uint64_t v = kCounts[src.below(std::size(kCounts))];
        if (damaged.size() >= 8) std::memcpy(damaged.data() + at % (damaged.size() - 7), &v, 8);
        break;
      }
      default: damaged.resize(at); break;
    }
  }
  check_body(damaged);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::span<const std::uint8_t> rest(data + 1, size - 1);
  switch (data[0] % 3) {
    case 0: check_body(rest); break;
    case 1: check_section(rest); break;
    default: check_built(rest); break;
  }
  return 0;
}
