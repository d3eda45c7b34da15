// A compressed body decoded while it is inflated: every body gives the
// error (or the columns) it gives when it is read whole, whatever the steps
// it arrives in; a body whose bytes stop making sense, that passes the
// counts its manifest declares or that goes on past its end is refused
// after a few megabytes of it, with little memory; and large values that
// this engine wrote still load.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "fork_child.hpp"
#include "sanitized.hpp"
#include "snapshot/codec.hpp"
#include "snapshot/columnar.hpp"
#include "snapshot/compression.hpp"
#include "snapshot/envelope.hpp"
#include "snapshot/random_payload.hpp"
#include "snapshot/snapshot_codec_util.hpp"
#include "store/intern.hpp"

namespace zelk::snapshot {
namespace {

using testing::ByteBuilder;
using testing::Bytes;
using testing::error_text;
using testing::random_payload;
using testing::zero_bomb;

// The body in pieces of 1 to 7 bytes (in turn), or of `piece` bytes.
class ChoppedSource final : public BodySource {
 public:
  ChoppedSource(const Bytes& bytes, std::size_t piece) : bytes_(bytes), piece_(piece) {}
  CodecResult<std::size_t> pull(std::span<std::uint8_t> out) override {
    const std::size_t piece = piece_ != 0 ? piece_ : 1 + (turn_++ % 7);
    const std::size_t n = std::min({out.size(), piece, bytes_.size() - at_});
    if (n != 0) std::memcpy(out.data(), bytes_.data() + at_, n);
    at_ += n;
    return n;
  }
  std::uint64_t most_remaining() const noexcept override { return bytes_.size() - at_; }

 private:
  const Bytes& bytes_;
  std::size_t piece_;
  std::size_t at_ = 0;
  std::size_t turn_ = 0;
};

std::string whole(const Bytes& body) { return error_text(ColumnarSnapshot::decode_binary(body)); }

std::string chopped(const Bytes& body, std::size_t piece) {
  ChoppedSource source(body, piece);
  BodyReader reader(source);
  return error_text(ColumnarSnapshot::decode_binary(reader));
}

std::string inflated(const Bytes& body) {
  const Bytes gz = gzip_compress(body, 6).value();
  auto source = GzipBodySource::open(gz);
  if (!source) return source.error().display();
  BodyReader reader(**source);
  return error_text(ColumnarSnapshot::decode_binary(reader));
}

Bytes body_of(const store::SnapshotPayload& payload) {
  return ColumnarSnapshot::from_payload(payload).value().encode_binary().value();
}

// Every prefix, every byte changed two ways, and a byte too many of some
// random bodies: the streamed reader gives exactly the whole reader's
// answer, in any steps.
TEST(StreamedBody, EveryBodyGetsTheAnswerOfTheWholeBody) {
  store::testing::RandomValues r(64);
  for (int round = 0; round < 6; ++round) {
    const Bytes good = body_of(random_payload(r, 4));
    std::vector<Bytes> bodies = {good};
    for (std::size_t n = 0; n < good.size(); ++n) bodies.emplace_back(good.begin(), good.begin() + n);
    for (std::size_t i = 0; i < good.size(); ++i) {
      for (std::uint8_t change : {std::uint8_t{0x01}, std::uint8_t{0xFF}}) {
        Bytes b = good;
        b[i] ^= change;
        bodies.push_back(std::move(b));
      }
    }
    bodies.push_back(good);
    bodies.back().push_back(7);
    for (const Bytes& body : bodies) {
      const std::string expected = whole(body);
      ASSERT_EQ(chopped(body, 0), expected) << "round " << round << ", " << body.size() << " bytes";
      ASSERT_EQ(inflated(body), expected) << "round " << round << ", " << body.size() << " bytes";
    }
  }
}

// A count larger than the reader looks ahead for is settled when the body
// ends: the same text as over the whole body, and a count that the body
// does hold reads through.
TEST(StreamedBody, LargeCountsAreSettledByTheBodysEnd) {
  const std::uint64_t big = BodyReader::kLookAhead * 2;
  const auto head = [] { return ByteBuilder().u32(5).u64(0).u64(0).u64s({}); };
  // The label dictionary claims `big` strings but holds only empty ones
  // for a few megabytes.
  Bytes past = head().u64(big).take();
  past.resize(past.size() + 5 * (1 << 20), 0);
  // A dictionary of `big` empty strings that is all there, and then a
  // cut.
  Bytes held = head().u64(big).take();
  held.resize(held.size() + big * 8, 0);
  for (const Bytes* body : {&past, &held}) {
    const std::string expected = whole(*body);
    EXPECT_EQ(chopped(*body, 65536), expected);
    EXPECT_EQ(inflated(*body), expected);
  }
  EXPECT_EQ(whole(past), "snapshot decode error: string count 8388608 exceeds remaining snapshot body");
  EXPECT_EQ(whole(held), "snapshot decode error: truncated snapshot body");
}

Bytes snapshot_of(const Bytes& gzip_body, std::uint64_t nodes, std::uint64_t relationships) {
  Manifest manifest;
  manifest.node_count = nodes;
  manifest.relationship_count = relationships;
  manifest.compression = SnapshotCompression::gzip(9);
  manifest.body_len = gzip_body.size();
  return encode_envelope(encode_manifest(manifest), gzip_body).value();
}

// What a child that decoded a snapshot saw: the error text and its peak
// resident memory in KiB.
struct Outcome {
  std::string error;
  long peak_kib = 0;
};

// Decodes the snapshot in a child, its address space limited to what is
// mapped plus `limit_mib` (none when 0).

Outcome decode_in_child(const Bytes& snapshot, std::uint64_t limit_mib) {
  int fds[2];
  if (::pipe(fds) != 0) return {"pipe failed", 0};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    if (limit_mib != 0 && !testing::limit_address_space(limit_mib << 20)) ::_exit(3);
    auto decoded = decode_snapshot(snapshot, std::nullopt);
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const std::string text = std::to_string(usage.ru_maxrss) + "\n" + error_text(decoded);
    if (::write(fds[1], text.data(), text.size()) < 0) ::_exit(4);
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  if (zelk::test::wait_child(pid) != 0) return {"child failed", 0};
  const std::size_t nl = text.find('\n');
  if (nl == std::string::npos) return {"no outcome", 0};
  return {text.substr(nl + 1), std::stol(text.substr(0, nl))};
}

long own_peak_kib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Bodies inflating to 1 GiB, each refused after a few megabytes of it:
// the child's peak memory stays far below the inflated size, with and
// without an address-space limit of 1 GiB.
TEST(StreamedBody, BombsAreRefusedWhereTheyStopMakingSense) {
  if (zelk::build_info::kAddressSanitized) {
    GTEST_SKIP() << "an address-space limit leaves no room for the sanitizer's shadow memory";
  }
  const std::uint64_t gib = std::uint64_t{1} << 30;
  store::testing::RandomValues r(5);
  const Bytes valid = body_of(random_payload(r, 4));
  struct Case {
    const char* what;
    Bytes snapshot;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"zeros", snapshot_of(zero_bomb(gib), 1, 0),
       "snapshot decode error: unsupported snapshot body format version 0"},
      {"more nodes than declared",
       snapshot_of(zero_bomb(gib, ByteBuilder().u32(5).u64(0).u64(0).u64(100000000).take()), 1, 0),
       "snapshot decode error: snapshot body does not match its header: body holds 100000000 nodes, "
       "manifest says 1"},
      {"more relationship types than declared",
       snapshot_of(zero_bomb(gib, ByteBuilder().u32(5).u64(1).u64(0).u64s({0}).strs({}).u32s({0, 0}).u32s(
                                      {}).u64s({}).u64s({}).u64s({}).u64(5).take()),
                   1, 0),
       "snapshot decode error: snapshot body does not match its header: body holds 5 relationship types, "
       "manifest says 0"},
      {"a string longer than the body",
       snapshot_of(zero_bomb(gib, ByteBuilder().u32(5).u64(1).u64(0).u64s({0}).u64(1).u64(gib * 64).take()), 1, 0),
       "snapshot decode error: truncated snapshot body"},
      {"a valid body and then zeros", snapshot_of(zero_bomb(gib, valid), 4, 4),
       "snapshot decode error: snapshot body does not match its header: more than 4194304 bytes follow "
       "its end"},
  };
  // What the test program holds before any child starts (the children are
  // forks of it).
  const long base_kib = own_peak_kib();
  for (const Case& c : cases) {
    for (std::uint64_t limit_mib : {std::uint64_t{0}, std::uint64_t{1024}}) {
      const Outcome outcome = decode_in_child(c.snapshot, limit_mib);
      EXPECT_EQ(outcome.error, c.message) << c.what << ", limit " << limit_mib;
      EXPECT_LT(outcome.peak_kib - base_kib, 64 << 10) << c.what << ": peak " << outcome.peak_kib << " KiB";
    }
  }
}

// One property value of 48 MB (compressible), compressed, and compressed
// and encrypted: the snapshot this engine wrote loads back whole.
TEST(StreamedBody, LargeValuesThisEngineWroteStillLoad) {
  store::SnapshotPayload payload;
  store::NodeRecord node;
  node.id = 0;
  std::string big(48 << 20, 'a');
  for (std::size_t i = 0; i < big.size(); i += 4096) big[i] = static_cast<char>('a' + (i / 4096) % 26);
  node.properties.insert(store::intern("text"), store::PropertyValue(big));
  payload.nodes.push_back(std::move(node));
  payload.next_node_id = 1;
  SnapshotKey key{};
  key[0] = 9;
  for (const auto& credentials :
       {std::optional<SnapshotCredentials>(), std::optional(SnapshotCredentials::raw_key("k", key))}) {
    auto encoded = encode_snapshot_with_options_and_info(payload, std::nullopt,
                                                         {SnapshotCompression::gzip(1), credentials});
    ASSERT_TRUE(encoded) << error_text(encoded);
    EXPECT_LT(encoded->bytes.size(), big.size() / 20);
    auto decoded = decode_snapshot(encoded->bytes, credentials);
    ASSERT_TRUE(decoded) << error_text(decoded);
    ASSERT_EQ(decoded->payload.nodes.size(), 1u);
    const store::PropertyValue* value = decoded->payload.nodes[0].properties.get("text");
    ASSERT_NE(value, nullptr);
    EXPECT_TRUE(*value == store::PropertyValue(big));
  }
}

}  // namespace
}  // namespace zelk::snapshot
