#include "wal/checkpoint/durable_open.hpp"

#include <fstream>
#include <iterator>

#include "wal/checkpoint/snapshot_files.hpp"
#include "wal/io/file.hpp"
#include "wal/replay/replay_into.hpp"

namespace zelk::wal {

std::expected<DurableGraph, util::AnyError> open_durable_graph(
    const WalConfig& wal_config, const std::optional<SnapshotConfig>& snapshot_config,
    SnapshotEncoder encoder, SnapshotLoader loader) {
  DurableGraph out;
  if (snapshot_config) {
    const auto& dir = snapshot_config->dir;
    if (auto r = io::create_dirs(dir); !r) {
      return std::unexpected(util::AnyError::from(std::move(r.error())).context("create snapshot dir " + dir.string()));
    }
    auto chosen = choose_snapshot(dir);
    if (!chosen) return std::unexpected(std::move(chosen.error()));
    if (*chosen) {
      const auto& path = **chosen;
      auto file = io::File::open_read_only(path);
      if (!file) return std::unexpected(util::AnyError::from(std::move(file.error())).context("open snapshot " + path.string()));
      auto size = file->size();
      if (!size) return std::unexpected(util::AnyError::from(std::move(size.error())).context("open snapshot " + path.string()));
      std::vector<std::uint8_t> bytes(static_cast<std::size_t>(*size));
      auto got = file->read_at(bytes, 0);
      if (!got) return std::unexpected(util::AnyError::from(std::move(got.error())).context("open snapshot " + path.string()));
      bytes.resize(*got);
      if (!loader) return std::unexpected(util::AnyError::msg("no snapshot loader").context("load snapshot " + path.string()));
      auto lsn = loader(out.graph, bytes);
      if (!lsn) return std::unexpected(std::move(lsn.error()).context("load snapshot " + path.string()));
      out.snapshot_path = path;
      out.snapshot_lsn = lsn->value_or(Lsn(0));
    }
    out.snapshots = std::make_shared<ManagedSnapshotStore>(*snapshot_config, std::move(encoder));
  }
  auto opened = Wal::open(wal_config, out.snapshot_lsn);
  if (!opened) return std::unexpected(util::AnyError::from(std::move(opened.error())));
  auto events = std::move(opened->outcome.events);
  out.recovery = std::move(opened->outcome);
  if (auto r = replay_into(out.graph, std::move(events)); !r) {
    return std::unexpected(util::AnyError::from(std::move(r.error())));
  }
  out.wal = std::move(opened->wal);
  out.recorder = std::make_shared<WalRecorder>(out.wal);
  out.graph.set_mutation_recorder(out.recorder);
  return out;
}

}  // namespace zelk::wal
