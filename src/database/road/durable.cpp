// The durable builders and the log duties shared by every writer.
#include <malloc.h>

#include <memory>
#include <utility>

#include "database/database.hpp"
#include "database/memory_road.hpp"
#include "snapshot/codec.hpp"
#include "store/graph/graph.hpp"
#include "wal/checkpoint/durable_open.hpp"
#include "wal/checkpoint/managed_snapshots.hpp"
#include "wal/checkpoint/snapshot_files.hpp"
#include "wal/container/container_graph.hpp"
#include "wal/recorder/commit_errors.hpp"
#include "wal/recorder/wal_recorder.hpp"

namespace zelk::database {

namespace {

// A failure to open storage the caller named. The message keeps the context
// naming the file or folder ("open snapshot /d/x.snap: Permission denied",
// "load snapshot /d/x.snap: snapshot decode error: ..."), which the plain
// conversion drops; the code is the conversion's.
ZelkError opening_failure(const util::AnyError& error) {
  ZelkError converted = ZelkError::from_anyhow(error);
  if (converted.code() == ZelkErrorCode::Internal) return converted;
  if (const util::IoError* io = error.downcast<util::IoError>()) return ZelkError::caller_path_io(error.chain(), *io);
  if (!error.has_context()) return converted;
  return ZelkError(converted.code(), error.chain(), error);
}

// A failure to open a named database, told in the caller's words: the
// message names the database container, and a damaged container is not
// reported in the log's words ("WAL structure is malformed: ..."), since
// the caller named a database, not a log. The code stays the conversion's.
ZelkError named_opening_failure(const std::string& container, const util::AnyError& error) {
  ZelkError converted = opening_failure(error);
  const wal::WalError* wal = error.downcast<wal::WalError>();
  const bool log_wording = wal != nullptr && wal->kind() == wal::WalError::Kind::Malformed;
  const bool names_container = converted.message().find(container) != std::string::npos;
  if (!log_wording && names_container) return converted;
  std::string text = log_wording ? wal->text() : converted.message();
  if (text.find(container) == std::string::npos) {
    text = "database container " + container + " cannot be opened: " + text;
  }
  return ZelkError(converted.code(), std::move(text), error);
}

// What CURRENT may not say: nothing at all (a checkpoint may have truncated
// the log, so replaying it alone would lose data), or a path that is
// absolute or leaves the snapshot directory.
std::optional<ZelkError> check_current_file(const std::filesystem::path& dir) {
  const std::filesystem::path path = dir / wal::kCurrentFileName;
  auto current = wal::read_current_file(dir);
  if (!current) return opening_failure(current.error());
  if (!*current) return std::nullopt;
  const std::string& text = **current;
  constexpr std::string_view kBlanks = " \t\r\n\f\v";
  const auto first = text.find_first_not_of(kBlanks);
  if (first == std::string::npos) {
    return ZelkError(ZelkErrorCode::WalCorruption,
                     "snapshot pointer " + path.string() +
                         " is empty: refusing to open, as the log alone may be missing the "
                         "part a checkpoint truncated");
  }
  const std::string name = text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
  const std::filesystem::path named(name);
  bool escapes = named.is_absolute() || name.find('\\') != std::string::npos;
  for (const auto& part : named) escapes = escapes || part == "..";
  if (escapes) {
    return ZelkError(ZelkErrorCode::WalCorruption,
                     "snapshot pointer " + path.string() + " names `" + name +
                         "`, which is not a file of the snapshot directory: refusing to open");
  }
  return std::nullopt;
}

// The snapshot codec as the log layer's writer and loader of snapshot
// files and encoder and loader of snapshot bytes (the log's library does
// not depend on the codec).

// The lsn a loaded snapshot covers.
std::expected<std::optional<wal::Lsn>, util::AnyError> loaded_lsn(
    const std::expected<snapshot::SnapshotInfo, snapshot::SnapshotLoadError>& info) {
  if (!info) return std::unexpected(util::AnyError::from(info.error()));
  if (!info->wal_lsn) return std::optional<wal::Lsn>();
  return std::optional<wal::Lsn>(wal::Lsn(*info->wal_lsn));
}

// Written straight into the file as it is encoded. A write into the file
// that failed (a full disk) is the file's failure; running out of memory
// keeps its own message.
wal::SnapshotFileWriter snapshot_file_writer(const snapshot::SnapshotOptions& codec) {
  return [codec](const store::InMemoryGraph& graph, wal::Lsn lsn,
                 int fd) -> std::expected<void, util::AnyError> {
    auto written = snapshot::write_graph_snapshot_file(graph, lsn.value(), codec, fd);
    if (written) return {};
    const snapshot::SnapshotCodecError& error = written.error();
    const auto& cause = error.io_cause();
    if (error.kind() == snapshot::SnapshotCodecError::Kind::Io && cause &&
        cause->kind != util::IoErrorKind::OutOfMemory) {
      return std::unexpected(util::AnyError::from(*cause));
    }
    return std::unexpected(util::AnyError::from(error));
  };
}

// The file's reads, watched: a load that failed because a read of the file
// failed reports that read's error as the file's failure.
class WatchedFileBytes final : public snapshot::StoredBytes {
 public:
  WatchedFileBytes(int fd, std::uint64_t size) noexcept : file_(fd, size) {}
  std::uint64_t size() const noexcept override { return file_.size(); }
  snapshot::CodecResult<void> read(std::uint64_t at, std::span<std::uint8_t> out) override {
    auto done = file_.read(at, out);
    if (!done && !failed_read_ && done.error().io_cause()) failed_read_ = *done.error().io_cause();
    return done;
  }
  // The failed read `error` is, if it is one.
  std::optional<util::IoError> read_failure(const snapshot::SnapshotLoadError& error) const {
    const snapshot::SnapshotCodecError* codec = error.codec();
    if (!failed_read_ || codec == nullptr || codec->kind() != snapshot::SnapshotCodecError::Kind::Io ||
        !codec->io_cause() || codec->io_cause()->kind != failed_read_->kind ||
        codec->io_cause()->message != failed_read_->message) {
      return std::nullopt;
    }
    return failed_read_;
  }

 private:
  snapshot::FileBytes file_;
  std::optional<util::IoError> failed_read_;
};

// Read where it is, in two passes (checked, then decoded).
wal::SnapshotFileLoader snapshot_file_loader(std::optional<snapshot::SnapshotCredentials> credentials) {
  return [credentials = std::move(credentials)](store::InMemoryGraph& graph, int fd, std::uint64_t size)
             -> std::expected<std::optional<wal::Lsn>, util::AnyError> {
    WatchedFileBytes stored(fd, size);
    auto info = snapshot::load_snapshot_into(graph, stored, credentials);
    if (!info) {
      if (auto failed = stored.read_failure(info.error())) return std::unexpected(util::AnyError::from(*failed));
    }
    return loaded_lsn(info);
  };
}

wal::SnapshotEncoder snapshot_encoder(const snapshot::SnapshotOptions& codec) {
  return [codec](const store::InMemoryGraph& graph,
                 wal::Lsn lsn) -> std::expected<std::vector<std::uint8_t>, util::AnyError> {
    auto encoded = snapshot::encode_graph_snapshot(graph, lsn.value(), codec);
    if (!encoded) return std::unexpected(util::AnyError::from(std::move(encoded.error())));
    return std::move(encoded->bytes);
  };
}

// A container's snapshot frame body as the codec's stored bytes, read from
// the container where it lies. A read that failed is an Io error of the
// read's own cause (running out of memory stays that).
class FrameBodyBytes final : public snapshot::StoredBytes {
 public:
  explicit FrameBodyBytes(wal::StoredFrameBody& body) noexcept : body_(body) {}
  std::uint64_t size() const noexcept override { return body_.size(); }
  snapshot::CodecResult<void> read(std::uint64_t at, std::span<std::uint8_t> out) override {
    auto done = body_.read(at, out);
    if (done) return {};
    const wal::WalError& e = done.error();
    if (e.kind() == wal::WalError::Kind::Io && e.io_cause()) {
      return std::unexpected(snapshot::SnapshotCodecError::io(*e.io_cause()));
    }
    return std::unexpected(
        snapshot::SnapshotCodecError::io(util::IoError::make(util::IoErrorKind::InvalidData, e.display())));
  }

 private:
  wal::StoredFrameBody& body_;
};

// A failed open throws its graph away and releases the log: running out of
// memory changes nothing on disk either.
std::expected<std::shared_ptr<Database>, ZelkError> open_durable(
    const wal::WalConfig& config, const std::optional<wal::SnapshotConfig>& snapshots,
    const snapshot::SnapshotOptions& codec) {
  return run_memory_road("write-ahead log open", [&]() -> std::expected<std::shared_ptr<Database>, ZelkError> {
    auto opened = wal::open_durable_graph(config, snapshots, snapshot_file_writer(codec),
                                          snapshot_file_loader(codec.encryption));
    if (!opened) return std::unexpected(opening_failure(opened.error()));
    return Database::from_graph_with_wal(std::move(opened->graph), std::move(opened->recorder),
                                         std::move(opened->snapshots));
  });
}

}  // namespace

std::shared_ptr<Database> Database::from_graph_with_wal(
    store::InMemoryGraph graph, std::shared_ptr<wal::WalRecorder> recorder,
    std::shared_ptr<wal::ManagedSnapshotStore> snapshots,
    std::shared_ptr<wal::DatabaseContainer> container) {
  graph.set_mutation_recorder(recorder);
  auto db = std::make_shared<Database>(Private{}, std::make_shared<store::InMemoryGraph>(std::move(graph)));
  db->recorder_ = std::move(recorder);
  db->snapshots_ = std::move(snapshots);
  db->container_ = std::move(container);
  db->fork_hold_.join();
  return db;
}

std::expected<std::shared_ptr<Database>, ZelkError> Database::open_named(
    const std::string& container, const NamedDatabaseConfig& config) {
  wal::ContainerOptions options;
  options.size_limit = config.size_limit;
  options.segment_target_bytes = config.segment_target_bytes;
  options.group_commit_interval_ms = config.group_flush_interval_ms;
  options.checkpoint_every_commits = config.checkpoint_every_commits;
  // The graph is folded in at close too. The snapshot frame is compressed
  // by the container, so the snapshot itself is not; snapshot frames carry
  // no credentials. The container holds its snapshot frame in memory (it
  // rewrites the container from it), so the frame is encoded to bytes.
  options.fold_on_close = true;
  options.encoder = snapshot_encoder(snapshot::SnapshotOptions{});
  options.frame_loader = [](store::InMemoryGraph& graph,
                            wal::StoredFrameBody& body) -> std::expected<std::optional<wal::Lsn>, util::AnyError> {
    FrameBodyBytes stored(body);
    return loaded_lsn(snapshot::load_snapshot_into(graph, stored, std::nullopt));
  };
  auto opened = run_memory_road("database container open", [&]() -> std::expected<std::shared_ptr<Database>, ZelkError> {
    auto opened = wal::open_container_graph(std::filesystem::path(container), std::move(options));
    if (!opened) return std::unexpected(named_opening_failure(container, opened.error()));
    return from_graph_with_wal(std::move(opened->graph), std::move(opened->recorder), nullptr,
                               std::move(opened->container));
  });
  // The pieces the snapshot was read through were freed between the
  // graph's blocks, and glibc keeps them resident until asked to return
  // their pages.
  ::malloc_trim(0);
  return opened;
}

std::expected<void, ZelkError> Database::close_container() {
  // A forked child leaves the parent's container as it is.
  if (!container_ || !recorder_ || fork_hold_.inherited()) return {};
  std::lock_guard writer(writer_);
  if (container_->closed()) return {};
  GraphVersion graph = live_.graph();
  auto closed = container_->close(*graph, *recorder_);
  if (!closed) return std::unexpected(ZelkError::from_anyhow(closed.error()));
  return {};
}

std::expected<std::shared_ptr<Database>, ZelkError> Database::open_with_wal(
    const wal::WalConfig& config) {
  if (!config.enabled) return in_memory();
  return open_durable(config, std::nullopt, snapshot::SnapshotOptions{});
}

std::expected<std::shared_ptr<Database>, ZelkError> Database::open_with_wal_snapshots(
    const wal::WalConfig& config, const wal::SnapshotConfig& snapshots,
    const snapshot::SnapshotOptions& codec) {
  std::error_code ec;
  std::filesystem::create_directories(snapshots.dir, ec);
  if (ec) {
    return std::unexpected(ZelkError::caller_path_io(
        "cannot create snapshot directory " + snapshots.dir.string() + ": " +
            util::IoError::reason(ec.value()),
        util::IoError::from_errno(ec.value())));
  }
  if (!config.enabled) {
    return std::unexpected(ZelkError(ZelkErrorCode::Config, "managed snapshots require WAL enabled"));
  }
  if (auto refused = check_current_file(snapshots.dir)) return std::unexpected(std::move(*refused));
  return open_durable(config, snapshots, codec);
}

std::optional<ZelkError> Database::take_kept_checkpoint_failure() {
  std::lock_guard lock(checkpoint_failure_mutex_);
  checkpoint_failure_kept_.store(false, std::memory_order_relaxed);
  return std::exchange(checkpoint_failure_, std::nullopt);
}

void Database::observe_commit(const store::InMemoryGraph& graph) {
  if (!recorder_) return;
  std::optional<util::AnyError> failure;
  if (snapshots_) {
    if (auto observed = snapshots_->observe_commit(graph, *recorder_); !observed) {
      failure = std::move(observed.error());
    }
  } else if (container_) {
    if (auto observed = container_->observe_commit(graph, *recorder_); !observed) {
      failure = std::move(observed.error());
    }
  }
  if (!failure) return;
  std::lock_guard lock(checkpoint_failure_mutex_);
  checkpoint_failure_ = ZelkError::from_anyhow(*failure);
  checkpoint_failure_kept_.store(true, std::memory_order_release);
}

std::optional<util::AnyError> Database::wal_poisoned() const {
  if (!recorder_) return std::nullopt;
  if (auto reason = recorder_->poisoned_reason()) {
    return util::AnyError::from(wal::WalBufferedCommitError::poisoned(std::move(*reason)));
  }
  return std::nullopt;
}

}  // namespace zelk::database
