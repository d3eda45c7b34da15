// Loading stored snapshot bytes where they are: bytes in memory read in
// place, the same bytes read a piece at a time, a file read in pieces, and
// the same body under encryption give one answer (the same graph or the
// same error) for every damage of the body.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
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
  // A test below changes the vector after building this object and expects later reads to show the
  // change, so the vector must outlive the object and keep its storage.
  explicit PiecewiseBytes(const Bytes& bytes) : inner_(bytes) {}
  std::uint64_t size() const noexcept override { return inner_.size(); }
  // Just size and read are passed on to inner_. Whatever else StoredBytes offers stays at the base
  // class's behaviour, so a load has to come through here for its bytes.
  CodecResult<void> read(std::uint64_t at, std::span<std::uint8_t> out) override { return inner_.read(at, out); }

 private:
  BufferBytes inner_;
};

// The bytes in a temporary file, loaded from it.
class TempFile {
 public:
  explicit TempFile(const Bytes& bytes) {
    // mkstemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char name[] = "/tmp/zelk_stored_load_XXXXXX";
    fd_ = ::mkstemp(name);
    path_ = name;
    // EXPECT, because a fatal gtest assertion returns from the function and cannot be used in a
    // constructor.
    EXPECT_EQ(::write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // Declare a TempFile before the FileBytes that uses its descriptor: locals are destroyed in
  // reverse order, so the descriptor then stays open as long as its reader.
  ~TempFile() {
    ::close(fd_);
    ::unlink(path_.c_str());
  }
  int fd() const { return fd_; }
  // The file's content replaced by `bytes` in place (shorter: cut).
  void rewrite(const Bytes& bytes) {
    // Writes at offset 0 whatever the descriptor's own position is; the constructor's write left
    // that at the end of the file.
    ASSERT_EQ(::pwrite(fd_, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    // Without the cut, a shorter replacement would keep the old tail: 93 bytes written over 100
    // would still leave a file of 100.
    ASSERT_EQ(::ftruncate(fd_, static_cast<off_t>(bytes.size())), 0);
  }

 private:
  int fd_ = -1;
  std::string path_;
};

const SnapshotKey kKey = [] {
  SnapshotKey key{};
  // The key bytes run 0, 7, 14 and so on, and the cast keeps the low eight bits of each product.
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 7);
  return key;
}();

// The raw key kKey under the id "k".
SnapshotCredentials key_k() {
  SnapshotCredentials credentials;
  credentials.kind = SnapshotCredentials::Kind::RawKey;
  // The id has to equal the one in the manifest: a load given the same key under another id is
  // refused with the missing key error.
  credentials.key_id = "k";
  credentials.key = kKey;
  return credentials;
}

// A snapshot of `manifest` around `body`, lengths and checksum valid.
Bytes sealed(Manifest manifest, const Bytes& body) {
  // Set before the manifest is encoded, since the encoded manifest goes into both the checksum and
  // the output. For an encrypted body this is the length of the stored bytes, not of the plain
  // ones.
  manifest.body_len = body.size();
  const Bytes m = encode_manifest(manifest);
  // The checksum runs over the manifest and then the body. The header that carries it is not part
  // of it, so it can be built last and still stand first.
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
  // Saved with the same default options and no credentials whatever form the input had, so equal
  // graphs can be compared as equal bytes across compressed, encrypted and plain inputs.
  auto again = encode_graph_snapshot(graph, std::nullopt, SnapshotOptions{});
  if (!again) return "save failed: " + again.error().display();
  return std::string(again->bytes.begin(), again->bytes.end());
}

TEST(StoredLoad, EveryRoadGivesTheAnswerOfTheBytesInPlace) {
  store::testing::RandomValues r(71);
  const SnapshotCredentials credentials = key_k();
  for (int round = 0; round < 4; ++round) {
    const store::SnapshotPayload payload = random_payload(r, 4);
    for (const SnapshotCompression compression : {SnapshotCompression::none(), SnapshotCompression::gzip(6)}) {
      SnapshotOptions options;
      options.compression = compression;
      auto good = encode_snapshot_with_options_and_info(payload, std::nullopt, options);
      ASSERT_TRUE(good);
      // The view borrows from good->bytes, so the manifest and the body are copied out before
      // being varied.
      auto view = decode_envelope_borrowed(good->bytes);
      ASSERT_TRUE(view);
      const Manifest manifest = view->manifest;
      const Bytes body(view->body.begin(), view->body.end());
      std::vector<Bytes> bodies = {body};
      // Prefixes, dense at first and then ever further apart: lengths 0, 1, 2 up to 8, then 10,
      // 12, 14, 16, 19. The number of cases grows far more slowly than the body does.
      for (std::size_t n = 0; n < body.size(); n += 1 + n / 8) bodies.emplace_back(body.begin(), body.begin() + n);
      for (std::size_t i = 0; i < body.size(); ++i) {
        Bytes b = body;
        // Even positions get their lowest bit flipped, odd ones all eight: 0x05 becomes 0x04 or
        // 0xFA.
        b[i] ^= (i % 2 == 0 ? 0x01 : 0xFF);
        bodies.push_back(std::move(b));
      }
      bodies.push_back(body);
      bodies.back().insert(bodies.back().end(), {1, 2, 3});
      bodies.push_back(body);
      // resize fills with zeros, so 5 MiB of them follow the body's end, more than the 4194304
      // bytes named in the error that the streamed body test expects for a long tail.
      bodies.back().resize(body.size() + (std::size_t{5} << 20));
      for (const Bytes& b : bodies) {
        // Sealing each damaged body anew makes the lengths and checksum hold, so the load gets
        // past those checks and the damage is met while the body is decoded.
        const Bytes bytes = sealed(manifest, b);
        BufferBytes in_place(bytes);
        // The in-place answer is the reference; the four other loads of this body are compared
        // with it, error text included.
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
        // Encrypted with the nonce that the manifest carries, as the load has just the manifest to
        // take it from.
        auto stored = encrypt_body(b, kKey, encrypted.encryption.nonce);
        ASSERT_TRUE(stored);
        // The checksum covers the encrypted bytes, tag included, so it can be checked without a
        // key.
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
  // Byte 30 lies in the checksum stored in the header; manifest and body stay as they were.
  wrong_checksum[30] ^= 1;
  Bytes tampered = bytes;
  tampered.back() ^= 1;  // the tag, under a checksum no longer valid
  auto view = decode_envelope_borrowed(bytes);
  ASSERT_TRUE(view);
  Bytes bad_tag_body(view->body.begin(), view->body.end());
  bad_tag_body.back() ^= 1;
  // Sealed again so that the checksum holds and the tag is the first thing found wrong.
  const Bytes bad_tag = sealed(view->manifest, bad_tag_body);
  // Fifteen bytes under valid lengths and checksum: what is expected is the decryption error, not
  // one about a truncated body.
  const Bytes short_body = sealed(view->manifest, Bytes(view->body.begin(), view->body.begin() + 15));
  SnapshotCredentials other = *options.encryption;
  // The key itself stays right, so a refusal can come from the id alone. The error names the
  // manifest's id "k", not "other".
  other.key_id = "other";
  // Cases point at byte strings owned by the test, which must outlive them. An empty expected text
  // means that the load succeeds.
  struct Case {
    const Bytes* bytes;
    std::optional<SnapshotCredentials> credentials;
    std::string expected;
  };
  const Bytes cut(bytes.begin(), bytes.begin() + 40);
  // Some cases carry two faults to pin the order of the checks: a bad checksum wins over missing
  // credentials and over a wrong key id, and the tag is reached once both the checksum and the id
  // are right.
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
      // rfind with position 0 matches only at the very start, so npos means that the text does not
      // begin with "error".
      EXPECT_EQ(got.rfind("error", 0), std::string::npos) << got;
    } else {
      EXPECT_EQ(got, c.expected);
    }
    TempFile file(*c.bytes);
    FileBytes from_file(file.fd(), c.bytes->size());
    // Compared with the in-memory answer rather than the expected text, so the case that loads
    // must also give the same graph.
    EXPECT_EQ(outcome(from_file, c.credentials), got);
  }
}

// Stored bytes that `change` rewrites once they have been read whole: a
// load's first read, which checks them, sees them before, its second read,
// which decodes them, after.
class ChangedAfterFirstRead final : public StoredBytes {
 public:
  // The size is taken once, so the load keeps seeing the original length even after the file under
  // it has been cut.
  ChangedAfterFirstRead(StoredBytes& inner, std::function<void()> change)
      : inner_(inner), size_(inner.size()), change_(std::move(change)) {}
  std::uint64_t size() const noexcept override { return size_; }
  CodecResult<void> read(std::uint64_t at, std::span<std::uint8_t> out) override {
    // The read comes before the change, so the read that completes the first pass still returns
    // the old bytes.
    auto ok = inner_.read(at, out);
    read_ += out.size();
    // Counts bytes asked for, not positions: with a size of 100, reads of 60 and 40 set off the
    // change after the second. This relies on the first pass reading nothing twice. The exchange
    // empties change_ before the call, so it runs once.
    if (change_ && read_ >= size_) std::exchange(change_, nullptr)();
    return ok;
  }

 private:
  StoredBytes& inner_;
  std::uint64_t size_;
  std::uint64_t read_ = 0;
  std::function<void()> change_;
};

TEST(StoredLoad, BytesChangedBetweenTheReadsAreRefusedAsTheFirstReadWouldAndNothingLoads) {
  store::testing::RandomValues r(17);
  const SnapshotCredentials credentials = key_k();
  // What the target graph holds before: it must hold it still after a refusal.
  auto before = encode_snapshot_with_options_and_info(random_payload(r, 3), std::nullopt, SnapshotOptions{});
  ASSERT_TRUE(before);
  // Every refusal below expects this one error, also for encrypted snapshots, where a changed byte
  // could otherwise show up as a decryption error.
  const std::string checksum_error = "error: " + SnapshotCodecError::checksum_mismatch().display();
  int valid_others = 0;
  for (const SnapshotCompression compression : {SnapshotCompression::none(), SnapshotCompression::gzip(6)}) {
    SnapshotOptions options;
    options.compression = compression;
    auto good = encode_snapshot_with_options_and_info(random_payload(r, 6), std::nullopt, options);
    ASSERT_TRUE(good);
    auto view = decode_envelope_borrowed(good->bytes);
    ASSERT_TRUE(view);
    const Manifest manifest = view->manifest;
    const Bytes body(view->body.begin(), view->body.end());
    for (const bool encrypt : {false, true}) {
      std::optional<SnapshotCredentials> creds;
      Manifest m = manifest;
      // Takes m by reference, so the encryption fields filled in below count from the first call
      // on. EXPECT is used inside because a fatal assertion cannot return from a lambda that
      // yields Bytes.
      const auto seal = [&](const Bytes& b) {
        if (!encrypt) return sealed(m, b);
        auto stored = encrypt_body(b, kKey, m.encryption.nonce);
        EXPECT_TRUE(stored);
        return sealed(m, *stored);
      };
      if (encrypt) {
        creds = credentials;
        m.encryption.kind = EncryptionManifest::Kind::RawKey;
        m.encryption.key_id = "k";
        m.encryption.nonce[3] = 9;
      }
      const Bytes original = seal(body);
      BufferBytes original_bytes(original);
      const std::string loaded = outcome(original_bytes, creds);
      ASSERT_EQ(loaded.rfind("error", 0), std::string::npos) << loaded;

      // Another snapshot of the same length that loads by itself (a body
      // byte changed, sealed again), where there is one.
      std::optional<Bytes> other;
      // Flips the lowest bit of one byte at a time and stops at the first result that loads and
      // gives a different graph. The body's length is unchanged, so the replacement fits the
      // original's size.
      for (std::size_t i = 0; i < body.size() && !other; ++i) {
        Bytes b = body;
        b[i] ^= 0x01;
        Bytes candidate = seal(b);
        BufferBytes candidate_bytes(candidate);
        const std::string got = outcome(candidate_bytes, creds);
        if (got.rfind("error", 0) == std::string::npos && got != loaded) other = std::move(candidate);
      }
      struct Change {
        std::string name;
        Bytes after;
        std::string expected;
      };
      std::vector<Change> changes;
      if (other) {
        changes.push_back({"another valid snapshot", *other, checksum_error});
        ++valid_others;
      }
      for (const std::size_t at : {std::size_t{0}, body.size() / 2, body.size() - 1}) {
        Bytes b = body;
        b[at] ^= 0xA5;
        changes.push_back({"a body byte, sealed again", seal(b), checksum_error});
        Bytes unsealed = original;
        // Counts back from the end, where the body lies and, when encrypted, the tag after it.
        // Plain, with 500 bytes in all and a body of 300, position 0 is byte 200; encrypted, the
        // tag's length is taken off as well.
        unsealed[unsealed.size() - body.size() - (encrypt ? kTagBytes : 0) + at] ^= 0xA5;
        changes.push_back({"a body byte", unsealed, checksum_error});
      }
      Bytes last = original;
      last.back() ^= 1;  // the tag, when encrypted
      changes.push_back({"the last byte", last, checksum_error});
      // The file ends 7 bytes before the size that the load was told, so its second read runs past
      // the end.
      changes.push_back({"cut short", Bytes(original.begin(), original.end() - 7), checksum_error});
      // The second read takes only the body: a change in front of it
      // leaves what was checked, and that loads.
      Bytes header = original;
      header[30] ^= 1;
      changes.push_back({"the stored checksum", header, loaded});
      // The control case: rewriting the file with equal bytes must not by itself cause a refusal.
      changes.push_back({"the same bytes", original, loaded});

      for (const Change& c : changes) {
        SCOPED_TRACE(c.name + (encrypt ? ", encrypted" : "") + (compression.kind == SnapshotCompression::Kind::Gzip ? ", gzip" : ""));
        // A new file for each change, since the one before it was left rewritten.
        TempFile file(original);
        FileBytes from_file(file.fd(), original.size());
        ChangedAfterFirstRead changing(from_file, [&] { file.rewrite(c.after); });
        store::InMemoryGraph graph;
        // The target starts with other contents, so a refused load that had already cleared or
        // partly filled it would show in the comparison below.
        ASSERT_TRUE(load_snapshot_into(graph, before->bytes));
        auto held_before = encode_graph_snapshot(graph, std::nullopt, SnapshotOptions{});
        ASSERT_TRUE(held_before);
        auto got = load_snapshot_into(graph, changing, creds);
        auto now = encode_graph_snapshot(graph, std::nullopt, SnapshotOptions{});
        ASSERT_TRUE(now);
        if (!got) {
          EXPECT_EQ("error: " + got.error().display(), c.expected);
          EXPECT_EQ(now->bytes, held_before->bytes) << "a refused load changed the graph";
        } else {
          // A load that should have been refused fails here too, because the saved bytes are then
          // compared with an error text.
          EXPECT_EQ(std::string(now->bytes.begin(), now->bytes.end()), c.expected);
        }

        // The same in memory, changed in place (same length only).
        if (c.after.size() != original.size()) continue;
        // A fresh copy of the same length, so the change overwrites it in place without moving its
        // storage. It is read through PiecewiseBytes so that the load asks for the bytes again
        // instead of using them where they lie.
        Bytes held = original;
        PiecewiseBytes piecewise(held);
        ChangedAfterFirstRead changing_held(piecewise, [&] { std::copy(c.after.begin(), c.after.end(), held.begin()); });
        EXPECT_EQ(outcome(changing_held, creds), c.expected);
      }
    }
  }
  // The search for another valid snapshot may find none for a given form; this makes sure that the
  // case was tried at least once.
  EXPECT_GT(valid_others, 0) << "no case where the bytes became another valid snapshot";
}

}  // namespace
}  // namespace zelk::snapshot
