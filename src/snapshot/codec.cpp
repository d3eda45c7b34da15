// The snapshot encoder and decoder: columns, compression, encryption and
// envelope in order, and back.
#include "snapshot/codec.hpp"
#include "snapshot/graph_loader.hpp"

#include <cstring>

#include <sodium.h>

#include <unistd.h>

#include <cerrno>

#include "snapshot/body.hpp"
#include "snapshot/body_writer.hpp"
#include "snapshot/stream.hpp"
#include "util/blake3.hpp"
#include "snapshot/columnar.hpp"
#include "snapshot/compression.hpp"
#include "snapshot/encryption.hpp"
#include "snapshot/envelope.hpp"
#include "store/graph/graph.hpp"

namespace zelk::snapshot {


namespace {

SnapshotCodecError save_out_of_memory() {
  return SnapshotCodecError::io(
      util::IoError::make(util::IoErrorKind::OutOfMemory, std::string(kSaveOutOfMemory)));
}

// Any failure to get memory, from the allocator or a library, reads the same.
template <class T>
CodecResult<T> say_out_of_memory(CodecResult<T> result) {
  if (!result && result.error().kind() == SnapshotCodecError::Kind::Io && result.error().io_cause() &&
      result.error().io_cause()->kind == util::IoErrorKind::OutOfMemory) {
    return std::unexpected(save_out_of_memory());
  }
  return result;
}

struct Encoded {
  Manifest manifest;
  SnapshotInfo info;
};

// The body (written by `write_body` into the sink it is given) through
// gzip and encryption into `end`; the manifest describes what reached it.
template <class WriteBody>
CodecResult<Encoded> encode_body(WriteBody&& write_body, ByteSink& end, std::uint64_t& body_len,
                                 std::optional<std::uint64_t> wal_lsn, const SnapshotOptions& options) {
  std::optional<PreparedEncryption> encryption;
  if (options.encryption) {
    auto prepared = prepare_encryption(*options.encryption);
    if (!prepared) return std::unexpected(prepared.error());
    encryption.emplace(std::move(*prepared));
  }
  class Counting final : public ByteSink {
   public:
    Counting(ByteSink& next, std::uint64_t& count) : next_(next), count_(count) {}
    CodecResult<void> write(std::span<const std::uint8_t> bytes) override {
      count_ += bytes.size();
      return next_.write(bytes);
    }
    CodecResult<void> finish() override { return next_.finish(); }

   private:
    ByteSink& next_;
    std::uint64_t& count_;
  } counting(end, body_len);
  ByteSink* head = &counting;
  std::unique_ptr<ByteSink> cipher, gzip;
  if (encryption) {
    cipher = make_encrypt_sink(*head, encryption->key, encryption->manifest.nonce);
    head = cipher.get();
  }
  if (options.compression.kind == SnapshotCompression::Kind::Gzip) {
    gzip = make_gzip_sink(*head, options.compression.level);
    head = gzip.get();
  }
  CodecResult<BodyCounts> counts = write_body(*head);
  if (!counts) return std::unexpected(counts.error());
  if (auto ok = head->finish(); !ok) return std::unexpected(ok.error());

  Encoded out;
  Manifest& manifest = out.manifest;
  manifest.format_version = kManifestVersion;
  manifest.wal_lsn = wal_lsn;
  manifest.node_count = counts->nodes;
  manifest.relationship_count = counts->relationships;
  manifest.compression = options.compression;
  if (encryption) manifest.encryption = encryption->manifest;
  manifest.body_len = body_len;
  out.info.format_version = kSnapshotFormatVersion;
  out.info.wal_lsn = wal_lsn;
  out.info.node_count = counts->nodes;
  out.info.relationship_count = counts->relationships;
  out.info.compression = options.compression;
  out.info.encrypted = manifest.encryption.kind != EncryptionManifest::Kind::None;
  if (out.info.encrypted) out.info.key_id = manifest.encryption.key_id;
  return out;
}

template <class WriteBody>
CodecResult<EncodedPieces> encode_pieces(WriteBody&& write_body, std::optional<std::uint64_t> wal_lsn,
                                         const SnapshotOptions& options) {
  try {
    PiecesSink body;
    std::uint64_t body_len = 0;
    auto encoded = encode_body(write_body, body, body_len, wal_lsn, options);
    if (!encoded) return std::unexpected(encoded.error());
    const std::vector<std::uint8_t> manifest = encode_manifest(encoded->manifest);
    util::Blake3Hasher hasher;
    hasher.update(manifest);
    for (const auto& piece : body.pieces()) hasher.update(piece);
    std::vector<std::uint8_t> head = envelope_header(manifest.size(), body_len, hasher.finalize());
    head.insert(head.end(), manifest.begin(), manifest.end());
    EncodedPieces out;
    out.bytes.size = head.size() + body_len;
    out.bytes.pieces.reserve(body.pieces().size() + 1);
    out.bytes.pieces.emplace_back(head.begin(), head.end());
    for (auto& piece : body.pieces()) out.bytes.pieces.push_back(std::move(piece));
    out.info = std::move(encoded->info);
    return out;
  } catch (const std::bad_alloc&) {
    return std::unexpected(save_out_of_memory());
  }
}

CodecResult<EncodedSnapshot> into_encoded(CodecResult<EncodedPieces> pieces) {
  if (!pieces) return std::unexpected(say_out_of_memory(std::move(pieces)).error());
  try {
    EncodedSnapshot out;
    out.bytes = pieces->bytes.into_bytes();
    out.info = std::move(pieces->info);
    return out;
  } catch (const std::bad_alloc&) {
    return std::unexpected(save_out_of_memory());
  }
}

}  // namespace

CodecResult<EncodedSnapshot> encode_snapshot_with_options_and_info(
    const store::SnapshotPayload& payload, std::optional<std::uint64_t> wal_lsn,
    const SnapshotOptions& options) {
  return into_encoded(encode_pieces(
      [&](ByteSink& sink) { return write_payload_body(payload, sink); }, wal_lsn, options));
}

CodecResult<EncodedSnapshot> encode_graph_snapshot(const store::InMemoryGraph& graph,
                                                   std::optional<std::uint64_t> wal_lsn,
                                                   const SnapshotOptions& options) {
  return into_encoded(encode_graph_snapshot_pieces(graph, wal_lsn, options));
}

CodecResult<EncodedPieces> encode_graph_snapshot_pieces(const store::InMemoryGraph& graph,
                                                        std::optional<std::uint64_t> wal_lsn,
                                                        const SnapshotOptions& options) {
  return say_out_of_memory(encode_pieces(
      [&](ByteSink& sink) { return write_graph_body(graph, sink); }, wal_lsn, options));
}

CodecResult<SnapshotInfo> write_graph_snapshot_file(const store::InMemoryGraph& graph,
                                                    std::optional<std::uint64_t> wal_lsn,
                                                    const SnapshotOptions& options, int fd) {
  const auto io = [](int err) { return std::unexpected(SnapshotCodecError::io(util::IoError::from_errno(err))); };
  try {
    // Room for the header and manifest (whose length does not depend on
    // the body), then the body as it is written, then the header and
    // manifest over the room; the checksum is taken reading the body back.
    Manifest sizing;
    sizing.wal_lsn = wal_lsn;
    sizing.compression = options.compression;
    if (options.encryption) {
      sizing.encryption.kind = options.encryption->kind == SnapshotCredentials::Kind::RawKey
                                   ? EncryptionManifest::Kind::RawKey
                                   : EncryptionManifest::Kind::Password;
      sizing.encryption.key_id = options.encryption->key_id;
    }
    const std::size_t head_len = kEnvelopeHeaderBytes + encode_manifest(sizing).size();
    if (::lseek(fd, static_cast<off_t>(head_len), SEEK_SET) < 0) return io(errno);
    FileSink file(fd);
    std::uint64_t body_len = 0;
    auto encoded = say_out_of_memory(encode_body(
        [&](ByteSink& sink) { return write_graph_body(graph, sink); }, file, body_len, wal_lsn, options));
    if (!encoded) return std::unexpected(encoded.error());
    const std::vector<std::uint8_t> manifest = encode_manifest(encoded->manifest);
    if (kEnvelopeHeaderBytes + manifest.size() != head_len) {
      return std::unexpected(SnapshotCodecError::encode("manifest length changed while saving"));
    }
    util::Blake3Hasher hasher;
    hasher.update(manifest);
    std::vector<std::uint8_t> piece(std::size_t{1} << 20);
    for (std::uint64_t at = 0; at < body_len;) {
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), body_len - at));
      const ssize_t n = ::pread(fd, piece.data(), want, static_cast<off_t>(head_len + at));
      if (n < 0) {
        if (errno == EINTR) continue;
        return io(errno);
      }
      if (n == 0) return io(EIO);
      hasher.update(std::span<const std::uint8_t>(piece.data(), static_cast<std::size_t>(n)));
      at += static_cast<std::uint64_t>(n);
    }
    std::vector<std::uint8_t> head = envelope_header(manifest.size(), body_len, hasher.finalize());
    head.insert(head.end(), manifest.begin(), manifest.end());
    for (std::size_t done = 0; done < head.size();) {
      const ssize_t n = ::pwrite(fd, head.data() + done, head.size() - done, static_cast<off_t>(done));
      if (n < 0) {
        if (errno == EINTR) continue;
        return io(errno);
      }
      if (n == 0) return io(EIO);
      done += static_cast<std::size_t>(n);
    }
    return encoded->info;
  } catch (const std::bad_alloc&) {
    return std::unexpected(save_out_of_memory());
  }
}

namespace {

// Stored bytes read at a time while they are checked.
constexpr std::size_t kScanPiece = std::size_t{1} << 20;

// What a load may interpret once the envelope is checked: the manifest,
// where the body starts, and for an encrypted body its decryptor. Bytes
// not in memory are read again to be decoded, and that read is checked
// again: `recheck` holds the checksum's state over the manifest (and a
// fresh tag checker), to be compared with `checksum` at the body's end.
struct OpenedEnvelope {
  Manifest manifest;
  std::uint64_t body_offset = 0;
  std::unique_ptr<StreamDecryptor> decryptor;
  util::Blake3Digest checksum{};
  std::unique_ptr<StoredRecheck> recheck;
};

// The key of an encrypted body as a decryptor and two tag checkers, one
// for each read of the body (the key itself wiped), or why there is none.
struct Keyed {
  std::unique_ptr<StreamDecryptor> decryptor;
  std::unique_ptr<TagChecker> tag;
  std::unique_ptr<TagChecker> retag;
};
CodecResult<Keyed> keyed(const EncryptionManifest& manifest, const std::optional<SnapshotCredentials>& credentials) {
  auto key = snapshot_key_for(manifest, credentials);
  if (!key) return std::unexpected(key.error());
  Keyed out;
  out.decryptor = std::make_unique<StreamDecryptor>(*key, manifest.nonce);
  out.tag = std::make_unique<TagChecker>(*key, manifest.nonce);
  out.retag = std::make_unique<TagChecker>(*key, manifest.nonce);
  sodium_memzero(key->data(), key->size());
  return out;
}

// Every check of the envelope before its body is decoded, in the order of
// their errors: header and lengths, the checksum over manifest and body,
// the manifest, the credentials, and an encrypted body's tag. The manifest
// and body are read once for the checksum and the tag together (the
// manifest parsed and the key made beforehand, but neither is trusted nor
// reported before the checksum holds).
CodecResult<OpenedEnvelope> open_envelope(StoredBytes& stored,
                                          const std::optional<SnapshotCredentials>& credentials) {
  const std::uint64_t total = stored.size();
  std::array<std::uint8_t, kEnvelopeHeaderBytes> header{};
  if (total >= header.size()) {
    if (auto ok = stored.read(0, header); !ok) return std::unexpected(ok.error());
  }
  auto lengths = check_envelope_header(header, total);
  if (!lengths) return std::unexpected(lengths.error());
  OpenedEnvelope out;
  out.body_offset = kEnvelopeHeaderBytes + lengths->manifest_len;
  const std::uint64_t body_len = lengths->body_len;

  std::vector<std::uint8_t> manifest_copy;
  std::span<const std::uint8_t> manifest_bytes;
  if (auto whole = stored.in_place()) {
    manifest_bytes = whole->subspan(kEnvelopeHeaderBytes, static_cast<std::size_t>(lengths->manifest_len));
  } else {
    manifest_copy.resize(static_cast<std::size_t>(lengths->manifest_len));
    if (auto ok = stored.read(kEnvelopeHeaderBytes, manifest_copy); !ok) return std::unexpected(ok.error());
    manifest_bytes = manifest_copy;
  }
  auto manifest = parse_manifest(manifest_bytes, body_len);
  const bool encrypted = manifest && manifest->encryption.kind != EncryptionManifest::Kind::None;
  std::optional<CodecResult<Keyed>> key;
  if (encrypted) key = keyed(manifest->encryption, credentials);
  TagChecker* tag = key && *key && body_len >= kTagBytes ? (**key).tag.get() : nullptr;
  const std::uint64_t ciphertext_len = body_len >= kTagBytes ? body_len - kTagBytes : 0;

  util::Blake3Hasher hasher;
  hasher.update(manifest_bytes);
  std::array<std::uint8_t, kTagBytes> stored_tag{};
  const auto take = [&](std::uint64_t at, std::span<const std::uint8_t> piece) {
    hasher.update(piece);
    if (tag == nullptr) return;
    if (at < ciphertext_len) {
      tag->update(piece.first(static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), ciphertext_len - at))));
    }
    // The part of the piece within the tag, the body's last bytes.
    const std::uint64_t end = at + piece.size();
    if (end > ciphertext_len) {
      const std::uint64_t from = std::max(at, ciphertext_len);
      std::memcpy(stored_tag.data() + (from - ciphertext_len), piece.data() + (from - at),
                  static_cast<std::size_t>(end - from));
    }
  };
  if (auto whole = stored.in_place()) {
    take(0, whole->subspan(static_cast<std::size_t>(out.body_offset)));
  } else {
    std::vector<std::uint8_t> piece(static_cast<std::size_t>(std::min<std::uint64_t>(body_len, kScanPiece)));
    for (std::uint64_t at = 0; at < body_len;) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), body_len - at));
      if (auto ok = stored.read(out.body_offset + at, {piece.data(), n}); !ok) return std::unexpected(ok.error());
      take(at, {piece.data(), n});
      at += n;
    }
  }
  if (hasher.finalize() != lengths->checksum) return std::unexpected(SnapshotCodecError::checksum_mismatch());
  if (!manifest) return std::unexpected(manifest.error());
  out.manifest = std::move(*manifest);
  if (encrypted) {
    if (!*key) return std::unexpected(key->error());
    if (tag == nullptr || !tag->verify(stored_tag)) return std::unexpected(SnapshotCodecError::decrypt());
    out.decryptor = std::move((**key).decryptor);
  }
  if (!stored.in_place()) {
    out.checksum = lengths->checksum;
    out.recheck = std::make_unique<StoredRecheck>();
    out.recheck->hasher.update(manifest_bytes);
    if (encrypted) out.recheck->tag = std::move((**key).retag);
  }
  return out;
}

// After the second read of a body: the rest of it read, and what was read
// checked as the first read was, with the same errors. A body decoded
// from bytes that changed since they were checked is refused here, before
// anything decoded from them is handed on.
CodecResult<void> recheck_body(StoredBytes& stored, const OpenedEnvelope& envelope, StoredBodySource& raw,
                               std::uint64_t stored_len) {
  const auto changed = [](const SnapshotCodecError& e) {
    return e.kind() == SnapshotCodecError::Kind::Io && e.io_cause() &&
           e.io_cause()->kind == util::IoErrorKind::UnexpectedEof;
  };
  if (auto ok = raw.drain(); !ok) {
    if (changed(ok.error())) return std::unexpected(SnapshotCodecError::checksum_mismatch());
    return std::unexpected(ok.error());
  }
  StoredRecheck& recheck = *envelope.recheck;
  std::array<std::uint8_t, kTagBytes> tag{};
  if (recheck.tag) {
    if (auto ok = stored.read(envelope.body_offset + stored_len, tag); !ok) {
      if (changed(ok.error())) return std::unexpected(SnapshotCodecError::checksum_mismatch());
      return std::unexpected(ok.error());
    }
    recheck.hasher.update(tag);
  }
  if (recheck.hasher.finalize() != envelope.checksum) return std::unexpected(SnapshotCodecError::checksum_mismatch());
  if (recheck.tag && !recheck.tag->verify(tag)) return std::unexpected(SnapshotCodecError::decrypt());
  return {};
}

}  // namespace

CodecResult<DecodedSnapshot> decode_snapshot(std::span<const std::uint8_t> bytes,
                                             const std::optional<SnapshotCredentials>& credentials) {
  BufferBytes stored(bytes);
  return decode_snapshot(stored, credentials);
}

namespace {

// The body of stored bytes decoded into columns (with `sink`, the property
// values go to it), and what the manifest says of it; the record counts
// are the columns'.
CodecResult<std::pair<ColumnarSnapshot, SnapshotInfo>> decode_stored(
    StoredBytes& stored, const std::optional<SnapshotCredentials>& credentials, ColumnarValueSink* sink) {
  auto envelope = open_envelope(stored, credentials);
  if (!envelope) return std::unexpected(envelope.error());
  const Manifest& manifest = envelope->manifest;

  // A body in memory, stored in clear, is read where it is; any other is
  // read (and decrypted) a piece at a time.
  const std::optional<std::span<const std::uint8_t>> in_place =
      envelope->decryptor ? std::nullopt : stored.in_place();
  const std::uint64_t stored_len =
      envelope->decryptor ? manifest.body_len - kTagBytes : manifest.body_len;
  std::optional<StoredBodySource> raw;
  if (!in_place) {
    raw.emplace(stored, envelope->body_offset, stored_len, envelope->decryptor.get(), envelope->recheck.get());
  }
  const auto body = [&] {
    return in_place->subspan(static_cast<std::size_t>(envelope->body_offset),
                             static_cast<std::size_t>(manifest.body_len));
  };

  auto columns = [&]() -> CodecResult<ColumnarSnapshot> {
    if (manifest.compression.kind == SnapshotCompression::Kind::Gzip) {
      // Inflated while it is decoded: only the bytes not yet decoded are
      // held, a body whose bytes stop making sense is refused where they
      // do, and its columns may not pass the counts the manifest declares.
      auto source = in_place ? GzipBodySource::open(body()) : GzipBodySource::open(*raw, stored_len);
      if (!source) return std::unexpected(source.error());
      BodyReader reader(**source);
      const ColumnarSnapshot::Declared declared{manifest.node_count, manifest.relationship_count};
      return ColumnarSnapshot::decode_binary(reader, &declared, true, sink);
    }
    if (in_place) {
      BodyReader reader(body());
      return ColumnarSnapshot::decode_binary(reader, nullptr, true, sink);
    }
    BodyReader reader(*raw);
    return ColumnarSnapshot::decode_binary(reader, nullptr, true, sink);
  }();
  // Bytes read a second time are what was checked, or their decoding
  // (whatever it gave) is refused as the first read would have refused
  // them. Running out of memory is said as it is.
  const bool out_of_memory = !columns && columns.error().kind() == SnapshotCodecError::Kind::Io &&
                             columns.error().io_cause() &&
                             columns.error().io_cause()->kind == util::IoErrorKind::OutOfMemory;
  if (envelope->recheck && !out_of_memory) {
    if (auto held = recheck_body(stored, *envelope, *raw, stored_len); !held) return std::unexpected(held.error());
  }
  if (!columns) return std::unexpected(columns.error());

  SnapshotInfo info;
  info.format_version = manifest.format_version;
  info.wal_lsn = manifest.wal_lsn;
  // Counted from what was decoded: the manifest's counts are the writer's
  // word, the records are what a load installs.
  info.node_count = columns->node_ids.size();
  info.relationship_count = columns->relationship_ids.size();
  info.compression = manifest.compression;
  info.encrypted = manifest.encryption.kind != EncryptionManifest::Kind::None;
  if (info.encrypted) info.key_id = manifest.encryption.key_id;
  return std::pair<ColumnarSnapshot, SnapshotInfo>(std::move(*columns), std::move(info));
}

}  // namespace

CodecResult<DecodedSnapshot> decode_snapshot(StoredBytes& stored,
                                             const std::optional<SnapshotCredentials>& credentials) {
  auto decoded = decode_stored(stored, credentials, nullptr);
  if (!decoded) return std::unexpected(decoded.error());
  auto payload = std::move(decoded->first).into_payload();
  if (!payload) return std::unexpected(payload.error());
  DecodedSnapshot out;
  out.info = std::move(decoded->second);
  out.payload = std::move(*payload);
  return out;
}

std::string SnapshotLoadError::display() const {
  if (const SnapshotCodecError* e = codec()) return e->display();
  return std::get<store::SnapshotError>(error).display();
}

std::expected<SnapshotInfo, SnapshotLoadError> load_snapshot_into(
    store::InMemoryGraph& graph, std::span<const std::uint8_t> bytes,
    const std::optional<SnapshotCredentials>& credentials) {
  BufferBytes stored(bytes);
  return load_snapshot_into(graph, stored, credentials);
}

std::expected<SnapshotInfo, SnapshotLoadError> load_snapshot_into(
    store::InMemoryGraph& graph, StoredBytes& bytes,
    const std::optional<SnapshotCredentials>& credentials) {
  const auto out_of_memory = [] {
    return std::unexpected(SnapshotLoadError{SnapshotCodecError::io(
        util::IoError::make(util::IoErrorKind::OutOfMemory, std::string(kLoadOutOfMemory)))});
  };
  try {
    // Each record goes into the graph being built as soon as its values
    // are decoded.
    GraphLoader loader;
    auto decoded = decode_stored(bytes, credentials, &loader);
    if (!decoded) {
      const SnapshotCodecError& e = decoded.error();
      if (e.kind() == SnapshotCodecError::Kind::Io && e.io_cause() &&
          e.io_cause()->kind == util::IoErrorKind::OutOfMemory) {
        return out_of_memory();
      }
      return std::unexpected(SnapshotLoadError{decoded.error()});
    }
    // The graph is built aside and put in place only when complete: a
    // failure, memory included, leaves `graph` as it was.
    if (auto loaded = loader.finish(std::move(decoded->first), graph); !loaded) {
      return std::unexpected(std::move(loaded.error()));
    }
    return decoded->second;
  } catch (const std::bad_alloc&) {
    return out_of_memory();
  }
}

bool has_snapshot_magic(std::span<const std::uint8_t> bytes) noexcept {
  return bytes.size() >= kSnapshotMagic.size() &&
         std::memcmp(bytes.data(), kSnapshotMagic.data(), kSnapshotMagic.size()) == 0;
}

store::SnapshotMeta snapshot_meta(const SnapshotInfo& info) {
  store::SnapshotMeta meta;
  meta.format_version = info.format_version;
  meta.node_count = info.node_count;
  meta.relationship_count = info.relationship_count;
  meta.lsn = info.wal_lsn;
  return meta;
}

}  // namespace zelk::snapshot
