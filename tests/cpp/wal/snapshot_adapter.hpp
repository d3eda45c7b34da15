// The snapshot codec as the managed snapshots' encoder and loader: what the
// database wires in, for the tests.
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

inline SnapshotLoader codec_loader() {
  return [](store::InMemoryGraph& graph, std::span<const std::uint8_t> bytes)
             -> std::expected<std::optional<Lsn>, util::AnyError> {
    auto info = snapshot::load_snapshot_into(graph, bytes);
    if (!info) return std::unexpected(util::AnyError::from(std::move(info.error())));
    if (!info->wal_lsn) return std::optional<Lsn>();
    return std::optional<Lsn>(Lsn(*info->wal_lsn));
  };
}

}  // namespace zelk::wal::testing
