#include "wal/checkpoint/managed_snapshots.hpp"

#include <algorithm>
#include <optional>

#include "wal/checkpoint/snapshot_files.hpp"
#include "wal/io/fault.hpp"
#include "wal/io/file.hpp"

namespace zelk::wal {

namespace {

util::AnyError with_context(WalError e, std::string context) {
  return util::AnyError::from(std::move(e)).context(std::move(context));
}

util::AnyError plain(WalError e) { return util::AnyError::from(std::move(e)); }

// Writes `bytes` to a fresh (or truncated) `tmp`, forces and closes it. On
// failure the temporary file is removed: a partial snapshot left behind
// would hold on to the space a full disk needs back.
std::expected<void, util::AnyError> write_forced(const std::filesystem::path& tmp,
                                                 std::span<const std::uint8_t> bytes,
                                                 const char* open_context) {
  auto file = io::File::open_or_create(tmp, true);
  if (!file) return std::unexpected(with_context(std::move(file.error()), open_context + tmp.string()));
  auto done = file->write_all_at(bytes, 0);
  if (done) done = file->sync();
  auto closed = file->close();
  if (done) done = std::move(closed);
  if (!done) {
    (void)io::remove_file(tmp);
    return std::unexpected(plain(std::move(done.error())));
  }
  return {};
}

std::expected<void, util::AnyError> rename_then_sync(const std::filesystem::path& from,
                                                     const std::filesystem::path& to,
                                                     const std::filesystem::path& dir) {
  if (auto r = io::rename_file(from, to); !r) {
    (void)io::remove_file(from);
    return std::unexpected(with_context(std::move(r.error()), "rename " + from.string() + " to " + to.string()));
  }
  if (auto r = io::sync_dir(dir); !r) {
    return std::unexpected(with_context(std::move(r.error()), "sync snapshot dir " + dir.string()));
  }
  return {};
}

}  // namespace

std::expected<std::optional<CheckpointResult>, util::AnyError> ManagedSnapshotStore::observe_commit(
    const store::InMemoryGraph& graph, WalRecorder& recorder) {
  if (!config_.every_commits) return std::optional<CheckpointResult>();
  const std::uint64_t count = counter_.fetch_add(1, std::memory_order_relaxed) + 1;
  if (count < *config_.every_commits) return std::optional<CheckpointResult>();
  auto done = checkpoint(graph, recorder);
  if (!done) {
    // The next attempt waits the configured number of commits again: a
    // disk that is full (or a directory that is unwritable) stays so for a
    // while, and every attempt writes the whole graph.
    counter_.store(0, std::memory_order_relaxed);
    return std::unexpected(std::move(done.error()));
  }
  return std::optional(std::move(*done));
}

std::expected<std::uint64_t, util::AnyError> ManagedSnapshotStore::write_snapshot_file(
    const std::filesystem::path& tmp, const store::InMemoryGraph& graph, Lsn lsn) {
  auto file = io::File::open_or_create(tmp, true);
  if (!file) return std::unexpected(with_context(std::move(file.error()), "open temp snapshot " + tmp.string()));
  // A write failure reads as one of the file's own writes; an encoding
  // failure keeps the writer's error. The writer's own calls do not pass
  // the fault seam: it is asked once for all of them, before the first.
  std::optional<util::AnyError> failure;
  if (io::Fault f = io::check_fault(io::Op::Write, tmp.native()); f.error != 0) {
    failure = plain(WalError::io_errno(f.error, "write " + tmp.string()));
  } else if (auto written = writer_(graph, lsn, file->fd()); !written) {
    if (const util::IoError* cause = written.error().downcast<util::IoError>()) {
      failure = plain(
          WalError::io(util::IoError::make(cause->kind, "write " + tmp.string() + ": " + cause->message)));
    } else {
      failure = std::move(written.error()).context("encode managed snapshot failed");
    }
  }
  std::uint64_t size = 0;
  if (!failure) {
    if (auto got = file->size(); got) {
      size = *got;
    } else {
      failure = plain(std::move(got.error()));
    }
  }
  if (!failure) {
    if (auto r = file->sync(); !r) failure = plain(std::move(r.error()));
  }
  auto closed = file->close();
  if (!failure && !closed) failure = plain(std::move(closed.error()));
  if (failure) {
    // A partial snapshot left behind would hold on to the space a full
    // disk needs back.
    (void)io::remove_file(tmp);
    return std::unexpected(std::move(*failure));
  }
  return size;
}

std::expected<CheckpointResult, util::AnyError> ManagedSnapshotStore::checkpoint(
    const store::InMemoryGraph& graph, WalRecorder& recorder) {
  const std::filesystem::path& dir = config_.dir;
  // 1-2. Everything the graph shows is on stable storage, up to s.
  if (auto r = recorder.force_fsync(); !r) {
    return std::unexpected(with_context(std::move(r.error()), "WAL fsync before managed snapshot failed"));
  }
  const Lsn s = recorder.wal()->durable_lsn();
  const std::filesystem::path path = dir / snapshot_file_name(s);
  const std::filesystem::path tmp = snapshot_tmp_path(path);

  // 3-8. The snapshot, written as it is encoded, complete and forced under
  // a temporary name, then renamed and the directory forced.
  auto size = write_snapshot_file(tmp, graph, s);
  if (!size) return std::unexpected(std::move(size.error()));
  if (auto r = rename_then_sync(tmp, path, dir); !r) return std::unexpected(std::move(r.error()));

  // 10-13. CURRENT names it.
  const std::string name = path.filename().string();
  std::vector<std::uint8_t> current(name.begin(), name.end());
  current.push_back('\n');
  const std::filesystem::path current_path = dir / kCurrentFileName;
  const std::filesystem::path current_tmp = snapshot_tmp_path(current_path);
  if (auto r = write_forced(current_tmp, current, "open temp CURRENT "); !r) {
    return std::unexpected(std::move(r.error()));
  }
  if (auto r = rename_then_sync(current_tmp, current_path, dir); !r) return std::unexpected(std::move(r.error()));

  // 14-16. The log records the checkpoint and loses what the snapshot
  // covers. A truncation failure only leaves the log longer.
  if (auto r = recorder.checkpoint_marker(s); !r) {
    return std::unexpected(with_context(std::move(r.error()), "WAL checkpoint marker failed"));
  }
  if (auto r = recorder.force_fsync(); !r) {
    return std::unexpected(with_context(std::move(r.error()), "WAL fsync after checkpoint marker failed"));
  }
  (void)recorder.truncate_up_to(s);
  counter_.store(0, std::memory_order_relaxed);

  // 18-20. Old snapshots go, oldest first, keeping keep_old of them.
  auto files = snapshot_files(dir);
  if (!files) return std::unexpected(std::move(files.error()));
  std::vector<std::pair<Lsn, std::filesystem::path>> older;
  for (auto& f : *files) {
    if (f.first != s) older.push_back(std::move(f));
  }
  std::stable_sort(older.begin(), older.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  if (older.size() > config_.keep_old) {
    const std::size_t doomed = older.size() - static_cast<std::size_t>(config_.keep_old);
    for (std::size_t i = 0; i < doomed; ++i) {
      if (auto r = io::remove_file(older[i].second); !r) {
        return std::unexpected(with_context(std::move(r.error()), "remove old snapshot " + older[i].second.string()));
      }
    }
  }
  if (auto r = io::sync_dir(dir); !r) {
    return std::unexpected(with_context(std::move(r.error()), "sync snapshot dir " + dir.string()));
  }
  return CheckpointResult{s, path, *size};
}

}  // namespace zelk::wal
