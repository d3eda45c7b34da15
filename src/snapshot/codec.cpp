// The snapshot encoder and decoder: columns, compression, encryption and
// envelope in order, and back.
#include "snapshot/codec.hpp"

#include <cstring>

#include "snapshot/body.hpp"
#include "snapshot/columnar.hpp"
#include "snapshot/compression.hpp"
#include "snapshot/encryption.hpp"
#include "snapshot/envelope.hpp"
#include "store/graph/graph.hpp"

namespace zelk::snapshot {

namespace {

CodecResult<EncodedSnapshot> encode_columns(CodecResult<ColumnarSnapshot> columns,
                                            std::optional<std::uint64_t> wal_lsn,
                                            const SnapshotOptions& options) {
  if (!columns) return std::unexpected(columns.error());
  const std::uint64_t node_count = columns->node_ids.size();
  const std::uint64_t relationship_count = columns->relationship_ids.size();
  auto body = columns->encode_binary();
  if (!body) return std::unexpected(body.error());
  *columns = ColumnarSnapshot();  // the columns are no longer needed

  if (options.compression.kind == SnapshotCompression::Kind::Gzip) {
    auto compressed = gzip_compress(*body, options.compression.level);
    if (!compressed) return std::unexpected(compressed.error());
    *body = std::move(*compressed);
  }
  auto encrypted = encrypt_snapshot_body(std::move(*body), options.encryption);
  if (!encrypted) return std::unexpected(encrypted.error());

  Manifest manifest;
  manifest.format_version = kManifestVersion;
  manifest.wal_lsn = wal_lsn;
  manifest.node_count = node_count;
  manifest.relationship_count = relationship_count;
  manifest.compression = options.compression;
  manifest.encryption = encrypted->manifest;
  manifest.body_len = encrypted->body.size();
  auto bytes = encode_envelope(encode_manifest(manifest), encrypted->body);
  if (!bytes) return std::unexpected(bytes.error());

  EncodedSnapshot out;
  out.bytes = std::move(*bytes);
  out.info.format_version = kSnapshotFormatVersion;
  out.info.wal_lsn = wal_lsn;
  out.info.node_count = node_count;
  out.info.relationship_count = relationship_count;
  out.info.compression = options.compression;
  out.info.encrypted = manifest.encryption.kind != EncryptionManifest::Kind::None;
  if (out.info.encrypted) out.info.key_id = manifest.encryption.key_id;
  return out;
}

}  // namespace

CodecResult<EncodedSnapshot> encode_snapshot_with_options_and_info(
    const store::SnapshotPayload& payload, std::optional<std::uint64_t> wal_lsn,
    const SnapshotOptions& options) {
  return encode_columns(ColumnarSnapshot::from_payload(payload), wal_lsn, options);
}

CodecResult<EncodedSnapshot> encode_graph_snapshot(const store::InMemoryGraph& graph,
                                                   std::optional<std::uint64_t> wal_lsn,
                                                   const SnapshotOptions& options) {
  // The payload is ours: its property values move into the columns.
  return encode_columns(ColumnarSnapshot::from_payload(graph.snapshot_payload()), wal_lsn, options);
}

CodecResult<DecodedSnapshot> decode_snapshot(std::span<const std::uint8_t> bytes,
                                             const std::optional<SnapshotCredentials>& credentials) {
  auto envelope = decode_envelope_borrowed(bytes);
  if (!envelope) return std::unexpected(envelope.error());
  const Manifest& manifest = envelope->manifest;

  std::span<const std::uint8_t> body = envelope->body;
  std::vector<std::uint8_t> decrypted;
  if (manifest.encryption.kind != EncryptionManifest::Kind::None) {
    auto plain = decrypt_snapshot_body(body, manifest.encryption, credentials);
    if (!plain) return std::unexpected(plain.error());
    decrypted = std::move(*plain);
    body = decrypted;
  }
  CodecResult<ColumnarSnapshot> columns;
  if (manifest.compression.kind == SnapshotCompression::Kind::Gzip) {
    // Inflated while it is decoded: only the bytes not yet decoded are held,
    // a body whose bytes stop making sense is refused where they do, and
    // its columns may not pass the counts the manifest declares.
    auto source = GzipBodySource::open(body);
    if (!source) return std::unexpected(source.error());
    BodyReader reader(**source);
    const ColumnarSnapshot::Declared declared{manifest.node_count, manifest.relationship_count};
    columns = ColumnarSnapshot::decode_binary(reader, &declared);
  } else {
    columns = ColumnarSnapshot::decode_binary(body);
  }
  if (!columns) return std::unexpected(columns.error());
  decrypted = std::vector<std::uint8_t>();
  auto payload = std::move(*columns).into_payload();
  if (!payload) return std::unexpected(payload.error());

  DecodedSnapshot out;
  out.info.format_version = manifest.format_version;
  out.info.wal_lsn = manifest.wal_lsn;
  // Counted from what was decoded: the manifest's counts are the writer's
  // word, the records are what a load installs.
  out.info.node_count = payload->nodes.size();
  out.info.relationship_count = payload->relationships.size();
  out.info.compression = manifest.compression;
  out.info.encrypted = manifest.encryption.kind != EncryptionManifest::Kind::None;
  if (out.info.encrypted) out.info.key_id = manifest.encryption.key_id;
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
  auto decoded = decode_snapshot(bytes, credentials);
  if (!decoded) return std::unexpected(SnapshotLoadError{decoded.error()});
  auto loaded = graph.load_snapshot_payload(std::move(decoded->payload));
  if (!loaded) return std::unexpected(SnapshotLoadError{loaded.error()});
  return decoded->info;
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
