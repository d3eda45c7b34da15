// The snapshot codec as the managed snapshots' writer and loader of files
// and the containers' encoder and loader of bytes: what the database wires
// in, for the tests (read failures of a file are left as the codec says
// them).
#pragma once

#include "snapshot/codec.hpp"
#include "wal/checkpoint/managed_snapshots.hpp"

namespace zelk::wal::testing {

inline SnapshotEncoder codec_encoder(snapshot::SnapshotOptions options = {}) {
  return [options](const store::InMemoryGraph& graph,
                   Lsn lsn) -> std::expected<std::vector<std::uint8_t>, util::AnyError> {
    auto encoded = snapshot::encode_graph_snapshot(graph, lsn.value(), options);
    if (!encoded) return std::unexpected(util::AnyError::from(std::move(encoded.error())));
    return std::move(encoded->bytes);
  };
}

inline std::expected<std::optional<Lsn>, util::AnyError> loaded_lsn(
    const std::expected<snapshot::SnapshotInfo, snapshot::SnapshotLoadError>& info) {
  if (!info) return std::unexpected(util::AnyError::from(info.error()));
  if (!info->wal_lsn) return std::optional<Lsn>();
  return std::optional<Lsn>(Lsn(*info->wal_lsn));
}

inline SnapshotLoader codec_loader() {
  return [](store::InMemoryGraph& graph, std::span<const std::uint8_t> bytes)
             -> std::expected<std::optional<Lsn>, util::AnyError> {
    return loaded_lsn(snapshot::load_snapshot_into(graph, bytes));
  };
}

// A failed write into the file is a util::IoError, as the writer's
// contract says.
inline SnapshotFileWriter codec_file_writer(snapshot::SnapshotOptions options = {}) {
  return [options](const store::InMemoryGraph& graph, Lsn lsn, int fd) -> std::expected<void, util::AnyError> {
    auto written = snapshot::write_graph_snapshot_file(graph, lsn.value(), options, fd);
    if (written) return {};
    const auto& cause = written.error().io_cause();
    if (written.error().kind() == snapshot::SnapshotCodecError::Kind::Io && cause &&
        cause->kind != util::IoErrorKind::OutOfMemory) {
      return std::unexpected(util::AnyError::from(*cause));
    }
    return std::unexpected(util::AnyError::from(written.error()));
  };
}

inline SnapshotFileLoader codec_file_loader(std::optional<snapshot::SnapshotCredentials> credentials) {
  return [credentials](store::InMemoryGraph& graph, int fd,
                       std::uint64_t size) -> std::expected<std::optional<Lsn>, util::AnyError> {
    snapshot::FileBytes stored(fd, size);
    return loaded_lsn(snapshot::load_snapshot_into(graph, stored, credentials));
  };
}

// The loader of plain snapshots. It copies no empty credentials into the
// loader: g++ 12 under AddressSanitizer takes the copy of an empty optional
// for a read of its uninitialized value.
inline SnapshotFileLoader codec_file_loader() {
  return [](store::InMemoryGraph& graph, int fd,
            std::uint64_t size) -> std::expected<std::optional<Lsn>, util::AnyError> {
    snapshot::FileBytes stored(fd, size);
    return loaded_lsn(snapshot::load_snapshot_into(graph, stored, std::nullopt));
  };
}

}  // namespace zelk::wal::testing
