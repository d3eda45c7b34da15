// Snapshot bytes from a graph and back: the public entry of the snapshot
// codec, for saving and loading from Python, managed-snapshot checkpoints
// and database containers.
//
//   encode:  payload -> columnar body -> gzip (optional) -> encryption
//            (optional) -> envelope (header, manifest, BLAKE3 checksum)
//   decode:  the same steps undone in the opposite order; the checksum is
//            verified before any manifest byte is interpreted.
//
// Encoding and decoding keep no state, lock nothing and may run on any
// thread. Every failure is a SnapshotCodecError value; nothing partial is
// returned.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "snapshot/errors.hpp"
#include "snapshot/options.hpp"
#include "snapshot/stream.hpp"
#include "store/snapshot.hpp"

namespace zelk::store {
class InMemoryGraph;
}

namespace zelk::snapshot {

// The envelope's format version, which SnapshotInfo reports.
inline constexpr std::uint32_t kSnapshotFormatVersion = 2;

// One snapshot, as written or as read.
struct SnapshotInfo {
  std::uint32_t format_version = kSnapshotFormatVersion;
  // The log sequence number the snapshot covers, when the writer gave one.
  std::optional<std::uint64_t> wal_lsn;
  // Records in the body. On decoding they are counted from the decoded
  // body, not taken from the manifest.
  std::uint64_t node_count = 0;
  std::uint64_t relationship_count = 0;
  // As recorded in the manifest (the level as requested).
  SnapshotCompression compression;
  bool encrypted = false;
  std::optional<std::string> key_id;  // encrypted snapshots only

  friend bool operator==(const SnapshotInfo&, const SnapshotInfo&) = default;
};

struct EncodedSnapshot {
  std::vector<std::uint8_t> bytes;
  SnapshotInfo info;
};

// A snapshot kept in pieces (header and manifest first), as a save to
// memory produces it: turned into one buffer by whoever needs one, a
// piece at a time.
struct EncodedPieces {
  SnapshotPieces bytes;
  SnapshotInfo info;
};

// The text of a save that could not get the memory it needed (an Io error
// of kind OutOfMemory).
inline constexpr std::string_view kSaveOutOfMemory = "snapshot save ran out of memory";
inline constexpr std::string_view kLoadOutOfMemory = "snapshot load ran out of memory";

struct DecodedSnapshot {
  store::SnapshotPayload payload;
  SnapshotInfo info;
};

// The payload (read only) to snapshot bytes. `wal_lsn`: the log position a
// checkpoint covers; saving from Python passes none.
CodecResult<EncodedSnapshot> encode_snapshot_with_options_and_info(
    const store::SnapshotPayload& payload, std::optional<std::uint64_t> wal_lsn,
    const SnapshotOptions& options);

// The same for one graph version: its snapshot payload, encoded. The caller
// hands in a version nobody changes meanwhile (a clone or a published one).
CodecResult<EncodedSnapshot> encode_graph_snapshot(const store::InMemoryGraph& graph,
                                                   std::optional<std::uint64_t> wal_lsn,
                                                   const SnapshotOptions& options);

// The same, streamed: the body is written column by column from the
// records read in place, through gzip and encryption, and kept in pieces.
CodecResult<EncodedPieces> encode_graph_snapshot_pieces(const store::InMemoryGraph& graph,
                                                        std::optional<std::uint64_t> wal_lsn,
                                                        const SnapshotOptions& options);

// The same written to an open file from its start (which it must be
// positioned at, empty): the body is written as it is encoded, then the
// header and manifest in front of it. On failure the file holds garbage;
// the caller removes it.
CodecResult<SnapshotInfo> write_graph_snapshot_file(const store::InMemoryGraph& graph,
                                                    std::optional<std::uint64_t> wal_lsn,
                                                    const SnapshotOptions& options, int fd);

// Snapshot bytes (read only) to a payload. `credentials` open an encrypted
// snapshot and are ignored for a plain one.
CodecResult<DecodedSnapshot> decode_snapshot(
    std::span<const std::uint8_t> bytes,
    const std::optional<SnapshotCredentials>& credentials = std::nullopt);
// The same from stored bytes read where they are (a buffer in memory, read
// in place, or a file, read twice in pieces: once for the checksum and an
// encrypted body's tag, once to decrypt, inflate and decode it).
CodecResult<DecodedSnapshot> decode_snapshot(StoredBytes& stored,
                                             const std::optional<SnapshotCredentials>& credentials);

// Why loading snapshot bytes into a graph failed: the codec refused the
// bytes, or the store refused the payload they hold.
struct SnapshotLoadError {
  std::variant<SnapshotCodecError, store::SnapshotError> error;

  const SnapshotCodecError* codec() const noexcept { return std::get_if<0>(&error); }
  const store::SnapshotError* payload() const noexcept { return std::get_if<1>(&error); }
  const util::IoError* memory_failure() const noexcept {
    return codec() != nullptr ? codec()->memory_failure() : payload()->memory_failure();
  }
  std::string display() const;
};

// Decodes the bytes and replaces the whole content of `graph` by the
// snapshot's (store::InMemoryGraph::load_snapshot_payload). On failure the
// graph is exactly as it was. Nothing is written to any log and nothing is
// published: the caller loads into a staged graph (an empty one, or a clone
// of the live version), makes the load durable if its database is (a
// checkpoint of the staged graph), and only then publishes it.
std::expected<SnapshotInfo, SnapshotLoadError> load_snapshot_into(
    store::InMemoryGraph& graph, std::span<const std::uint8_t> bytes,
    const std::optional<SnapshotCredentials>& credentials = std::nullopt);
std::expected<SnapshotInfo, SnapshotLoadError> load_snapshot_into(
    store::InMemoryGraph& graph, StoredBytes& stored,
    const std::optional<SnapshotCredentials>& credentials = std::nullopt);

// Whether the bytes begin with the snapshot magic: what loading checks
// before it takes any lock ("snapshot bytes have unrecognized magic").
bool has_snapshot_magic(std::span<const std::uint8_t> bytes) noexcept;

// What a save or load reports to the facade and the binding.
store::SnapshotMeta snapshot_meta(const SnapshotInfo& info);

}  // namespace zelk::snapshot
