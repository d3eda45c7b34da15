// Loading stored snapshot bytes where they are: bytes in memory read in
// place, the same bytes read a piece at a time, a file read in pieces, and
// the same body under encryption give one answer (the same graph or the
// same error) for every damage of the body.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "snapshot/codec.hpp"
#include "snapshot/encryption.hpp"
#include "snapshot/envelope.hpp"
#include "snapshot/random_payload.hpp"
#include "snapshot/snapshot_codec_util.hpp"
#include "snapshot/stream.hpp"
#include "store/graph/graph.hpp"
#include "util/blake3.hpp"

namespace zelk::snapshot {
namespace {

using testing::Bytes;
using testing::random_payload;

// Bytes in memory that a load may not read in place.
class PiecewiseBytes final : public StoredBytes {
 public:
  explicit PiecewiseBytes(const Bytes& bytes) : inner_(bytes) {}
  std::uint64_t size() const noexcept override { return inner_.size(); }
  CodecResult<void> read(std::uint64_t at, std::span<std::uint8_t> out) override { return inner_.read(at, out); }

 private:
  BufferBytes inner_;
};

// The bytes in a temporary file, loaded from it.
class TempFile {
 public:
  explicit TempFile(const Bytes& bytes) {
    char name[] = "/tmp/zelk_stored_load_XXXXXX";
    fd_ = ::mkstemp(name);
    path_ = name;
    EXPECT_EQ(::write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  ~TempFile() {
    ::close(fd_);
    ::unlink(path_.c_str());
  }
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  std::string path_;
};

const SnapshotKey kKey = [] {
  SnapshotKey key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 7);
  return key;
}();

// A snapshot of `manifest` around `body`, lengths and checksum valid.
Bytes sealed(Manifest manifest, const Bytes& body) {
  manifest.body_len = body.size();
  const Bytes m = encode_manifest(manifest);
  util::Blake3Hasher hasher;
  hasher.update(m);
  hasher.update(body);
  Bytes out = envelope_header(m.size(), body.size(), hasher.finalize());
  out.insert(out.end(), m.begin(), m.end());
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// What loading gives: the graph saved again plainly, or the error.
std::string outcome(StoredBytes& stored, const std::optional<SnapshotCredentials>& credentials) {
  store::InMemoryGraph graph;
  auto loaded = load_snapshot_into(graph, stored, credentials);
  if (!loaded) return "error: " + loaded.error().display();
  auto again = encode_graph_snapshot(graph, std::nullopt, SnapshotOptions{});
  if (!again) return "save failed: " + again.error().display();
  return std::string(again->bytes.begin(), again->bytes.end());
}

TEST(StoredLoad, EveryRoadGivesTheAnswerOfTheBytesInPlace) {
  store::testing::RandomValues r(71);
  SnapshotCredentials credentials;
  credentials.kind = SnapshotCredentials::Kind::RawKey;
  credentials.key_id = "k";
  credentials.key = kKey;
  for (int round = 0; round < 4; ++round) {
    const store::SnapshotPayload payload = random_payload(r, 4);
    for (const SnapshotCompression compression : {SnapshotCompression::none(), SnapshotCompression::gzip(6)}) {
      SnapshotOptions options;
      options.compression = compression;
      auto good = encode_snapshot_with_options_and_info(payload, std::nullopt, options);
      ASSERT_TRUE(good);
      auto view = decode_envelope_borrowed(good->bytes);
      ASSERT_TRUE(view);
      const Manifest manifest = view->manifest;
      const Bytes body(view->body.begin(), view->body.end());
      std::vector<Bytes> bodies = {body};
      for (std::size_t n = 0; n < body.size(); n += 1 + n / 8) bodies.emplace_back(body.begin(), body.begin() + n);
      for (std::size_t i = 0; i < body.size(); ++i) {
        Bytes b = body;
        b[i] ^= (i % 2 == 0 ? 0x01 : 0xFF);
        bodies.push_back(std::move(b));
      }
      bodies.push_back(body);
      bodies.back().insert(bodies.back().end(), {1, 2, 3});
      bodies.push_back(body);
      bodies.back().resize(body.size() + (std::size_t{5} << 20));
      for (const Bytes& b : bodies) {
        const Bytes bytes = sealed(manifest, b);
        BufferBytes in_place(bytes);
        const std::string expected = outcome(in_place, std::nullopt);
        PiecewiseBytes piecewise(bytes);
        ASSERT_EQ(outcome(piecewise, std::nullopt), expected) << b.size() << " bytes";
        TempFile file(bytes);
        FileBytes from_file(file.fd(), bytes.size());
        ASSERT_EQ(outcome(from_file, std::nullopt), expected) << b.size() << " bytes";

        // The same body encrypted: the answer once its tag holds.
        Manifest encrypted = manifest;
        encrypted.encryption.kind = EncryptionManifest::Kind::RawKey;
        encrypted.encryption.key_id = "k";
        encrypted.encryption.nonce[0] = static_cast<std::uint8_t>(round);
        auto stored = encrypt_body(b, kKey, encrypted.encryption.nonce);
        ASSERT_TRUE(stored);
        const Bytes secret = sealed(encrypted, *stored);
        BufferBytes secret_bytes(secret);
        ASSERT_EQ(outcome(secret_bytes, credentials), expected) << b.size() << " bytes";
        TempFile secret_file(secret);
        FileBytes secret_from_file(secret_file.fd(), secret.size());
        ASSERT_EQ(outcome(secret_from_file, credentials), expected) << b.size() << " bytes";
      }
    }
  }
}

TEST(StoredLoad, EnvelopeFaultsComeInTheirOrder) {
  store::testing::RandomValues r(5);
  SnapshotOptions options;
  options.encryption.emplace();
  options.encryption->kind = SnapshotCredentials::Kind::RawKey;
  options.encryption->key_id = "k";
  options.encryption->key = kKey;
  auto good = encode_snapshot_with_options_and_info(random_payload(r, 4), std::nullopt, options);
  ASSERT_TRUE(good);
  const Bytes& bytes = good->bytes;
  Bytes wrong_checksum = bytes;
  wrong_checksum[30] ^= 1;
  Bytes tampered = bytes;
  tampered.back() ^= 1;  // the tag, under a checksum no longer valid
  auto view = decode_envelope_borrowed(bytes);
  ASSERT_TRUE(view);
  Bytes bad_tag_body(view->body.begin(), view->body.end());
  bad_tag_body.back() ^= 1;
  const Bytes bad_tag = sealed(view->manifest, bad_tag_body);
  const Bytes short_body = sealed(view->manifest, Bytes(view->body.begin(), view->body.begin() + 15));
  SnapshotCredentials other = *options.encryption;
  other.key_id = "other";
  struct Case {
    const Bytes* bytes;
    std::optional<SnapshotCredentials> credentials;
    std::string expected;
  };
  const Bytes cut(bytes.begin(), bytes.begin() + 40);
  const std::vector<Case> cases = {
      {&bytes, options.encryption, ""},
      {&cut, options.encryption, "error: " + SnapshotCodecError::decode("truncated snapshot header").display()},
      {&wrong_checksum, std::nullopt, "error: " + SnapshotCodecError::checksum_mismatch().display()},
      {&tampered, other, "error: " + SnapshotCodecError::checksum_mismatch().display()},
      {&bytes, std::nullopt, "error: " + SnapshotCodecError::missing_encryption_key("k").display()},
      {&bytes, other, "error: " + SnapshotCodecError::missing_encryption_key("k").display()},
      {&bad_tag, options.encryption, "error: " + SnapshotCodecError::decrypt().display()},
      {&short_body, options.encryption, "error: " + SnapshotCodecError::decrypt().display()},
  };
  for (const Case& c : cases) {
    BufferBytes in_place(*c.bytes);
    const std::string got = outcome(in_place, c.credentials);
    if (c.expected.empty()) {
      EXPECT_EQ(got.rfind("error", 0), std::string::npos) << got;
    } else {
      EXPECT_EQ(got, c.expected);
    }
    TempFile file(*c.bytes);
    FileBytes from_file(file.fd(), c.bytes->size());
    EXPECT_EQ(outcome(from_file, c.credentials), got);
  }
}

}  // namespace
}  // namespace zelk::snapshot
