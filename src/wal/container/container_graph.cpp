#include "wal/container/container_graph.hpp"

#include <string>

#include "wal/replay/replay_into.hpp"

namespace zelk::wal {

namespace {

util::AnyError wal_error(WalError e) { return util::AnyError::from(std::move(e)); }

}  // namespace

std::filesystem::path container_path_for(const std::filesystem::path& database_dir,
                                         std::string_view name) {
  std::string file(name);
  if (!file.ends_with(kContainerExtension)) file += kContainerExtension;
  return database_dir / file;
}

std::expected<ContainerGraph, util::AnyError> open_container_graph(const std::filesystem::path& database_dir,
                                                                   std::string_view name,
                                                                   ContainerOptions options) {
  return open_container_graph(container_path_for(database_dir, name), std::move(options));
}

std::expected<ContainerGraph, util::AnyError> open_container_graph(const std::filesystem::path& container,
                                                                   ContainerOptions options) {
  auto opened = WalArchive::open(container, options.size_limit);
  if (!opened) return std::unexpected(wal_error(std::move(opened.error())));
  std::shared_ptr<WalArchive> archive = std::move(*opened);

  ContainerGraph out;
  if (auto snapshot = archive->take_opened_snapshot()) {
    // A snapshot that does not load refuses the open: going on without it
    // would lose it for good at the next rewrite.
    auto refused = [&](const std::string& why) {
      return util::AnyError::from(WalError::malformed("database container " + container.string() +
                                                      " holds a snapshot frame that could not be loaded: " +
                                                      why));
    };
    if (!options.frame_loader && !options.loader) return std::unexpected(refused("no snapshot loader was given"));
    auto lsn = [&]() -> std::expected<std::optional<Lsn>, util::AnyError> {
      if (options.frame_loader) return options.frame_loader(out.graph, *snapshot);
      // A loader of bytes is given the body whole.
      std::vector<std::uint8_t> body;
      try {
        body.resize(static_cast<std::size_t>(snapshot->size()));
      } catch (const std::exception&) {
        return std::unexpected(wal_error(WalError::out_of_memory("database container read")));
      }
      if (auto r = snapshot->read(0, body); !r) return std::unexpected(wal_error(std::move(r.error())));
      return options.loader(out.graph, body);
    }();
    // A snapshot that could not get its memory is no fault of the frame.
    if (!lsn && lsn.error().memory_failure()) return std::unexpected(std::move(lsn.error()));
    if (!lsn) return std::unexpected(refused(lsn.error().chain()));
    out.snapshot_lsn = lsn->value_or(Lsn(0));
    out.had_snapshot = true;
  }
  if (auto r = archive->prepare_work_dir(out.snapshot_lsn); !r) {
    return std::unexpected(wal_error(std::move(r.error())));
  }
  out.recovered_work_dir = archive->work_dir_kept();

  WalConfig config;
  config.dir = archive->work_dir();
  config.segment_target_bytes = options.segment_target_bytes;
  config.group_commit_interval_ms = options.group_commit_interval_ms;
  // Checkpoints cut the log they folded into the snapshot frame: a log that
  // starts past what the frame covers lacks its beginning, and opening it
  // would serve part of the database as the whole.
  config.refuse_uncovered_start = [&](Lsn start) {
    return WalError::malformed("database container " + container.string() + ": its log starts at lsn " +
                               start.display() + ", and lsn " + std::to_string(out.snapshot_lsn.value() + 1) +
                               " to " + std::to_string(start.value() - 1) + " are in no snapshot frame");
  };
  // Committed transactions are applied as recovery reads them; a replay
  // failure is reported after every refusal of recovery and of the log's
  // start.
  Replay replay(out.graph);
  auto log = Wal::open(config, out.snapshot_lsn, &replay);
  if (!log) return std::unexpected(wal_error(std::move(log.error())));
  out.recovery = std::move(log->outcome);
  if (auto r = replay.result(); !r) {
    return std::unexpected(util::AnyError::from(std::move(r.error())));
  }
  out.wal = std::move(log->wal);
  out.recorder = std::make_shared<WalRecorder>(out.wal, archive);
  out.graph.set_mutation_recorder(out.recorder);

  archive->start(out.wal);
  if (auto r = out.recorder->flush(); !r) {
    // The log is unusable; the work directory stays for the next open.
    (void)out.recorder->close();
    (void)archive->close(std::nullopt, false);
    return std::unexpected(wal_error(std::move(r.error())));
  }
  out.container = std::make_shared<DatabaseContainer>(std::move(archive), std::move(options));
  return out;
}

std::expected<std::optional<Lsn>, util::AnyError> DatabaseContainer::observe_commit(
    const store::InMemoryGraph& graph, WalRecorder& recorder) {
  if (!options_.checkpoint_every_commits) return std::optional<Lsn>();
  const std::uint64_t count = counter_.fetch_add(1, std::memory_order_relaxed) + 1;
  if (count < *options_.checkpoint_every_commits) return std::optional<Lsn>();
  auto done = checkpoint(graph, recorder);
  if (!done) return std::unexpected(std::move(done.error()));
  return std::optional<Lsn>(*done);
}

std::expected<Lsn, util::AnyError> DatabaseContainer::checkpoint(const store::InMemoryGraph& graph,
                                                                 WalRecorder& recorder) {
  if (!options_.encoder) {
    return std::unexpected(util::AnyError::msg("database container checkpoint needs a snapshot encoder"));
  }
  const std::shared_ptr<Wal>& log = recorder.wal();
  {
    // The log is forced without asking the mirror for a copy: the fold
    // below writes the container. A failed force poisons the recorder as
    // its own force would.
    auto state = recorder.state_lock();
    if (state->poison) return std::unexpected(wal_error(WalError::poisoned()));
    auto forced = log->check_healthy();
    if (forced) forced = log->flush_inner(true);
    if (!forced) {
      if (!state->poison) state->poison = forced.error().display();
      return std::unexpected(
          wal_error(std::move(forced.error())).context("WAL fsync before container checkpoint failed"));
    }
  }
  const Lsn s = log->durable_lsn();
  auto bytes = options_.encoder(graph, s);
  if (!bytes) return std::unexpected(std::move(bytes.error()).context("encode database container snapshot failed"));
  // Once the container holds the snapshot, the segments it covers can go
  // (a failure only leaves the log longer).
  auto folded = archive_->fold(*bytes, s, [&] { (void)log->truncate_up_to(s); });
  if (!folded) {
    return std::unexpected(wal_error(std::move(folded.error())).context("fold snapshot into database container failed"));
  }
  counter_.store(0, std::memory_order_relaxed);
  return s;
}

std::expected<void, util::AnyError> DatabaseContainer::close(const store::InMemoryGraph& graph,
                                                             WalRecorder& recorder) {
  if (closed_) return {};
  closed_ = true;
  const bool poisoned = recorder.poisoned_reason().has_value();
  auto log_closed = recorder.close();
  std::optional<util::AnyError> fold_error;
  std::vector<std::uint8_t> bytes;
  std::optional<WalArchive::FinalSnapshot> final_snapshot;
  if (options_.fold_on_close && !poisoned && log_closed) {
    const Lsn s = recorder.wal()->durable_lsn();
    // Nothing logged since the snapshot frame was written: it is already
    // the graph.
    if (s > archive_->snapshot_bound()) {
      if (!options_.encoder) {
        fold_error = util::AnyError::msg("database container checkpoint needs a snapshot encoder");
      } else if (auto encoded = options_.encoder(graph, s); !encoded) {
        fold_error = std::move(encoded.error()).context("encode database container snapshot failed");
      } else {
        bytes = std::move(*encoded);
        final_snapshot = WalArchive::FinalSnapshot{bytes, s};
      }
    }
  }
  auto written = archive_->close(final_snapshot, log_closed.has_value());
  if (!log_closed) {
    return std::unexpected(wal_error(std::move(log_closed.error())).context("close the log of database container " +
                                                                          path().string()));
  }
  if (!written) {
    const char* what = final_snapshot && !archive_->last_error()
                           ? "fold snapshot into database container failed (the container was written without it)"
                           : "write database container failed";
    return std::unexpected(wal_error(std::move(written.error())).context(what));
  }
  if (fold_error) {
    return std::unexpected(std::move(*fold_error).context("the database container was written without a new snapshot"));
  }
  return {};
}

}  // namespace zelk::wal
