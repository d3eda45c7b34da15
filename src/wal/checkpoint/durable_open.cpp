#include "wal/checkpoint/durable_open.hpp"

#include <string>

#include "wal/checkpoint/snapshot_files.hpp"
#include "wal/io/file.hpp"
#include "wal/replay/replay_into.hpp"

namespace zelk::wal {

namespace {

// A log whose oldest segment starts above lsn 1 had its beginning removed
// by checkpoints: those records live only in a snapshot. Unless the loaded
// snapshot covers every lsn before the log's start, opening would present
// part of the database as the whole; the error names the gap and where the
// snapshot that fills it is to be found.
WalError uncovered_log_start(const std::filesystem::path& wal_dir, Lsn log_start,
                             const std::optional<SnapshotConfig>& snapshot_config, const DurableGraph& loaded) {
  const std::uint64_t covered = loaded.snapshot_lsn.value();
  const std::string gap = "lsn " + std::to_string(covered + 1) + " to " + std::to_string(log_start.value() - 1);
  std::string text = "the log in " + wal_dir.string() + " starts at lsn " + log_start.display() + ", and " +
                     gap + " are in no loaded snapshot (checkpoints moved them into snapshot files); ";
  if (!snapshot_config) {
    text += "open it with the snapshot directory its checkpoints wrote (`snapshot_dir`)";
  } else if (!loaded.snapshot_path) {
    text += "the snapshot directory " + snapshot_config->dir.string() +
            " holds no snapshot: open it with the snapshot directory its checkpoints wrote, or "
            "restore that directory's snapshot files";
  } else {
    text += "the snapshot " + loaded.snapshot_path->string() + " covers lsn 1 to " + std::to_string(covered) +
            " only: restore the newer snapshot files of the snapshot directory " +
            snapshot_config->dir.string();
  }
  return WalError::malformed(std::move(text));
}

}  // namespace

std::expected<DurableGraph, util::AnyError> open_durable_graph(
    const WalConfig& wal_config, const std::optional<SnapshotConfig>& snapshot_config,
    SnapshotFileWriter writer, SnapshotFileLoader loader) {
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
      // A file that cannot be read at all (a directory in its place) fails
      // here, as opening it.
      std::uint8_t first = 0;
      if (*size > 0) {
        if (auto got = file->read_at({&first, 1}, 0); !got) {
          return std::unexpected(util::AnyError::from(std::move(got.error())).context("open snapshot " + path.string()));
        }
      }
      if (!loader) return std::unexpected(util::AnyError::msg("no snapshot loader").context("load snapshot " + path.string()));
      // Read where it is, a piece at a time: a failed read is the file's,
      // anything else the snapshot's.
      auto lsn = loader(out.graph, file->fd(), *size);
      if (!lsn) {
        if (const util::IoError* cause = lsn.error().downcast<util::IoError>()) {
          WalError read = WalError::io(util::IoError::make(cause->kind, "read " + path.string() + ": " + cause->message));
          return std::unexpected(util::AnyError::from(std::move(read)).context("open snapshot " + path.string()));
        }
        return std::unexpected(std::move(lsn.error()).context("load snapshot " + path.string()));
      }
      out.snapshot_path = path;
      out.snapshot_lsn = lsn->value_or(Lsn(0));
    }
    out.snapshots = std::make_shared<ManagedSnapshotStore>(*snapshot_config, std::move(writer));
  }
  // Each committed transaction is applied as recovery reads its commit; a
  // replay failure is reported after every refusal of recovery, as when
  // the whole log was read first.
  Replay replay(out.graph);
  WalConfig config = wal_config;
  bool uncovered = false;
  config.refuse_uncovered_start = [&](Lsn start) {
    uncovered = true;
    return uncovered_log_start(wal_config.dir, start, snapshot_config, out);
  };
  auto opened = Wal::open(config, out.snapshot_lsn, &replay);
  if (!opened) {
    // A damaged log names the folder it was read from, as the caller gave
    // it; a log without its beginning says where that is to be found.
    const bool damaged = opened.error().is_corruption() && !uncovered;
    util::AnyError failure = util::AnyError::from(std::move(opened.error()));
    if (damaged) failure = std::move(failure).context("read write-ahead log " + wal_config.dir.string());
    return std::unexpected(std::move(failure));
  }
  // Only the holder of the log's lock sweeps a failed checkpoint's
  // temporary files: an open refused because another handle (or process)
  // holds it must not remove that handle's checkpoint under way.
  if (snapshot_config) sweep_checkpoint_leftovers(snapshot_config->dir);
  out.recovery = std::move(opened->outcome);
  if (auto r = replay.result(); !r) {
    return std::unexpected(util::AnyError::from(std::move(r.error())));
  }
  out.wal = std::move(opened->wal);
  out.recorder = std::make_shared<WalRecorder>(out.wal);
  out.graph.set_mutation_recorder(out.recorder);
  return out;
}

}  // namespace zelk::wal
