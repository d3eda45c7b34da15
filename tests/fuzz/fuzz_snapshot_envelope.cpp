// Fuzz entry: whole snapshots: envelope, manifest, decryption,
// decompression and body.
//
// The first byte picks how the rest of the input is used and which
// credentials the decoder is given (none, a raw key, a password):
// - raw: the bytes are decoded as a snapshot. That must not crash or
//   allocate without bound; on success the reported counts are those of
//   the decoded payload.
// - built: a random payload (seeded from the input) is encoded with the
//   compression and encryption the input picks, must decode to itself with
//   the matching credentials, and is then damaged as the input's bytes say;
//   half the time the checksum is recomputed after the damage, so that the
//   damage reaches the manifest, the cipher, the decompressor and the body.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

#include "snapshot/codec.hpp"
#include "snapshot/envelope.hpp"
#include "snapshot/random_payload.hpp"
#include "util/blake3.hpp"

namespace {

using namespace zelk;
using snapshot::SnapshotCredentials;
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

constexpr snapshot::PasswordParams kFast{8, 1, 1};

std::optional<SnapshotCredentials> credentials(std::uint64_t choice) {
  switch (choice % 3) {
    case 0: return std::nullopt;
    case 1: return SnapshotCredentials::raw_key("k", snapshot::SnapshotKey{7});
    default: return SnapshotCredentials::with_password("k", "pw", kFast);
  }
}

void check_raw(std::span<const std::uint8_t> input, std::optional<SnapshotCredentials> creds) {
  // Argon2 runs with whatever parameters a manifest asks for, within the
  // codec's bounds; the fuzzer keeps to cheap ones so that it stays fast.
  if (auto view = snapshot::decode_envelope_borrowed(input);
      view && view->manifest.encryption.kind == snapshot::EncryptionManifest::Kind::Password) {
    const snapshot::PasswordParams& p = view->manifest.encryption.params;
    if (p.memory_cost_kib > 4096 || p.time_cost > 2 || p.parallelism > 4) creds.reset();
  }
  auto decoded = snapshot::decode_snapshot(input, creds);
  if (!decoded) {
    require(!decoded.error().display().empty());
    return;
  }
  require(decoded->info.node_count == decoded->payload.nodes.size());
  require(decoded->info.relationship_count == decoded->payload.relationships.size());
}

void check_built(std::span<const std::uint8_t> input, std::uint64_t choice) {
  std::uint64_t seed = 0xcbf29ce484222325ULL;
  for (std::uint8_t b : input.first(std::min<std::size_t>(input.size(), 8))) seed = (seed ^ b) * 0x100000001b3ULL;
  store::testing::RandomValues values(seed);
  const store::SnapshotPayload payload = snapshot::testing::random_payload(values, 4);
  snapshot::SnapshotOptions options;
  if (values.below(2)) options.compression = snapshot::SnapshotCompression::gzip(static_cast<std::uint32_t>(values.below(13)));
  options.encryption = credentials(values.below(3));
  std::optional<std::uint64_t> lsn;
  if (values.below(2)) lsn = values.rng()();
  auto encoded = snapshot::encode_snapshot_with_options_and_info(payload, lsn, options);
  require(encoded.has_value());
  auto decoded = snapshot::decode_snapshot(encoded->bytes, options.encryption);
  require(decoded.has_value() && decoded->info == encoded->info);
  require(decoded->payload.indexes == payload.indexes &&
          decoded->payload.vector_indexes == payload.vector_indexes);

  ByteSource src{input.size() > 8 ? input.subspan(8) : std::span<const std::uint8_t>()};
  Bytes damaged = encoded->bytes;
  const std::size_t damages = 1 + src.below(4);
  for (std::size_t i = 0; i < damages && !damaged.empty(); ++i) {
    // Mostly after the header, where the checksum would otherwise stop it.
    const std::size_t at = src.below(4) == 0 ? src.below(56) % damaged.size()
                                             : (56 + src.below(256) * 256 + src.below(256)) % damaged.size();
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
  if (src.below(2) && damaged.size() >= 56) {
    // Make the header agree with the damaged manifest and body.
    std::uint32_t manifest = 0;
    std::memcpy(&manifest, damaged.data() + 12, 4);
    if (manifest <= damaged.size() - 56) {
      const std::uint64_t body = damaged.size() - 56 - manifest;
      std::memcpy(damaged.data() + 16, &body, 8);
    }
    const util::Blake3Digest digest = util::blake3(std::span<const std::uint8_t>(damaged).subspan(56));
    std::memcpy(damaged.data() + 24, digest.data(), digest.size());
  }
  check_raw(damaged, choice % 2 ? options.encryption : credentials(choice));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::span<const std::uint8_t> rest(data + 1, size - 1);
  if (data[0] & 1) {
    check_built(rest, data[0] >> 1);
  } else {
    check_raw(rest, credentials(data[0] >> 1));
  }
  return 0;
}
