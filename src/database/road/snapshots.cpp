// Saving the graph to a snapshot and replacing it by one.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <utility>

#include "database/change_feed/change_hub.hpp"
#include "database/database.hpp"
#include "database/memory_road.hpp"
#include "database/snapshot_files.hpp"
#include "snapshot/codec.hpp"
#include "store/graph/graph.hpp"
#include "wal/checkpoint/managed_snapshots.hpp"
#include "wal/codec/split_creation.hpp"
#include "wal/container/container_graph.hpp"
#include "wal/recorder/commit_errors.hpp"
#include "wal/recorder/wal_recorder.hpp"

namespace zelk::database {

namespace {

// A failure on the snapshot path the caller named: what failed, the path
// and the system's reason, shown to the caller with the code.
ZelkError snapshot_path_failure(std::string_view what, const std::string& path, int err) {
  return ZelkError::caller_path_io(std::string(what) + " " + path + ": " + util::IoError::reason(err),
                                   util::IoError::from_errno(err));
}

ZelkError write_failure(const std::string& path, int err) {
  return snapshot_path_failure("cannot write snapshot file", path, err);
}

ZelkError read_failure(const std::string& path, int err) {
  if (err == ENOENT) {
    return ZelkError::caller_path_io("snapshot file not found: " + path, util::IoError::from_errno(err));
  }
  return snapshot_path_failure("cannot read snapshot file", path, err);
}

// Closes the descriptor on every path.
class Fd {
 public:
  explicit Fd(int fd) noexcept : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const noexcept { return fd_; }
  // Closes now; answers the errno of a failed close, or 0.
  int close() noexcept {
    const int fd = std::exchange(fd_, -1);
    return fd >= 0 && ::close(fd) != 0 ? errno : 0;
  }

 private:
  int fd_;
};

// The events that rebuild `graph` from any state when replayed: a Clear,
// the indexes (those of constraints come with them) and constraints, then
// every node and relationship at its id. Each record's event is made from
// the graph as it is handed on and dropped after, so the log encodes the
// batch without a list of every record beside the graph.
//
// Given `largest_event` (the longest event a log record holds), a node or
// relationship whose one creation event would be longer goes as its
// creation with the properties that fit and one write per other property
// (wal::codec::each_creation_part), as the writes that made it were logged:
// such an entity is loaded wherever it could be written. Only a single
// property longer than a record stays one event, which the log refuses as
// it refuses the write of that value. All of them are events of the load's
// one transaction, which a replay applies whole or not at all. Without
// `largest_event`, every entity is one event, unsized here.
class RebuildEvents final : public wal::EventSource {
 public:
  explicit RebuildEvents(const store::InMemoryGraph& graph,
                         std::optional<std::size_t> largest_event = std::nullopt)
      : graph_(graph),
        indexes_(graph.list_indexes()),
        constraints_(graph.list_constraints()),
        largest_event_(largest_event) {}

  wal::WalResult<void> for_each(const Each& each) const override {
    if (auto r = each(store::MutationEvent::Clear{}); !r) return r;
    std::set<std::string> owned;
    for (const auto& constraint : constraints_) {
      if (constraint.owned_index) owned.insert(*constraint.owned_index);
    }
    for (const auto& index : indexes_) {
      if (owned.contains(index.name)) continue;
      auto r = each(store::MutationEvent::CreateIndex{store::request_from_definition(index), false});
      if (!r) return r;
    }
    for (const auto& constraint : constraints_) {
      auto r = each(
          store::MutationEvent::CreateConstraint{store::request_from_definition(constraint), false});
      if (!r) return r;
    }
    for (auto [id, ref] : graph_.iter_nodes()) {
      store::NodeRecord node = ref.to_record();
      using Create = store::MutationEvent::CreateNode;
      auto r = largest_event_
                   ? wal::codec::each_creation_part(
                         Create{node.id, node.labels.to_strings(), std::move(node.properties)}, *largest_event_, each)
                   : each(Create{node.id, node.labels.to_strings(), std::move(node.properties)});
      if (!r) return r;
    }
    for (auto [id, ref] : graph_.iter_rels()) {
      store::RelationshipRecord rel = ref.to_record();
      using Create = store::MutationEvent::CreateRelationship;
      auto r = largest_event_
                   ? wal::codec::each_creation_part(
                         Create{rel.id, rel.src, rel.dst, rel.rel_type.str(), std::move(rel.properties)},
                         *largest_event_, each)
                   : each(Create{rel.id, rel.src, rel.dst, rel.rel_type.str(), std::move(rel.properties)});
      if (!r) return r;
    }
    return {};
  }

 private:
  const store::InMemoryGraph& graph_;
  const std::vector<store::IndexDefinition> indexes_;
  const std::vector<store::ConstraintDefinition> constraints_;
  const std::optional<std::size_t> largest_event_;
};

int fsync_retrying(int fd) noexcept {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

int sync_parent_dir(const std::string& path) noexcept {
  std::filesystem::path parent = std::filesystem::path(path).parent_path();
  if (parent.empty()) parent = ".";
  const int fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  Fd dir(fd);
  if (int err = fsync_retrying(dir.get())) return err;
  return dir.close();
}

// Removes a temporary file on every way out (running out of memory
// throws) unless it was put in place.
class TemporaryFile {
 public:
  explicit TemporaryFile(std::string path) : path_(std::move(path)) {}
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile() {
    if (!kept_) ::unlink(path_.c_str());
  }
  const std::string& path() const noexcept { return path_; }
  void keep() noexcept { kept_ = true; }

 private:
  std::string path_;
  bool kept_ = false;
};

constexpr std::string_view kLoad = "snapshot load";

std::expected<store::SnapshotMeta, ZelkError> write_snapshot_file(const store::InMemoryGraph& graph,
                                                                  const std::string& path,
                                                                  const snapshot::SnapshotOptions& options) {
  TemporaryFile tmp(path + ".tmp");
  const int raw = ::open(tmp.path().c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (raw < 0) {
    tmp.keep();  // not made here: whatever stands there is left as it is
    return std::unexpected(write_failure(path, errno));
  }
  Fd file(raw);
  auto fail = [&](int err) {
    file.close();
    return std::unexpected(write_failure(path, err));
  };
  // Encoded straight into the temporary file; the target is replaced only
  // once the whole snapshot is there.
  auto info = snapshot::write_graph_snapshot_file(graph, std::nullopt, options, file.get());
  if (!info) {
    file.close();
    // A write into the file that failed (a full disk) names the caller's
    // path; running out of memory keeps its own message.
    const auto& cause = info.error().io_cause();
    if (info.error().kind() == snapshot::SnapshotCodecError::Kind::Io && cause &&
        cause->kind != util::IoErrorKind::OutOfMemory) {
      return std::unexpected(
          ZelkError::caller_path_io("cannot write snapshot file " + path + ": " + cause->message, *cause));
    }
    return std::unexpected(ZelkError::from_snapshot_codec(info.error()));
  }
  if (int err = fsync_retrying(file.get())) return fail(err);
  if (int err = file.close()) return fail(err);
  if (::rename(tmp.path().c_str(), path.c_str()) != 0) return fail(errno);
  tmp.keep();
  if (int err = sync_parent_dir(path)) {
    // The new file is in place; only its directory entry may not be durable.
    return std::unexpected(snapshot_path_failure("cannot sync the folder of snapshot file", path, err));
  }
  return snapshot::snapshot_meta(*info);
}

}  // namespace

std::expected<snapshot::EncodedSnapshot, ZelkError> Database::save_snapshot_to_vec(
    const snapshot::SnapshotOptions& options) const {
  return run_memory_road(kSnapshotSaveRoad, [&]() -> std::expected<snapshot::EncodedSnapshot, ZelkError> {
    GraphVersion graph = live_.graph();
    auto encoded = snapshot::encode_graph_snapshot(*graph, std::nullopt, options);
    if (!encoded) return std::unexpected(ZelkError::from_snapshot_codec(encoded.error()));
    return std::move(*encoded);
  });
}

std::expected<snapshot::EncodedPieces, ZelkError> Database::save_snapshot_to_pieces(
    const snapshot::SnapshotOptions& options) const {
  return run_memory_road(kSnapshotSaveRoad, [&]() -> std::expected<snapshot::EncodedPieces, ZelkError> {
    GraphVersion graph = live_.graph();
    auto encoded = snapshot::encode_graph_snapshot_pieces(*graph, std::nullopt, options);
    if (!encoded) return std::unexpected(ZelkError::from_snapshot_codec(encoded.error()));
    return std::move(*encoded);
  });
}

std::expected<store::SnapshotMeta, ZelkError> Database::save_snapshot_to_file(
    const std::string& path, const snapshot::SnapshotOptions& options) const {
  return run_memory_road(kSnapshotSaveRoad, [&] { return write_snapshot_file(*live_.graph(), path, options); });
}

namespace {

ZelkError unrecognized_magic() {
  return ZelkError(ZelkErrorCode::SnapshotCodec, "snapshot bytes have unrecognized magic");
}

}  // namespace

std::expected<store::SnapshotMeta, ZelkError> Database::load_snapshot_from_bytes_with_credentials(
    std::span<const std::uint8_t> bytes,
    const std::optional<snapshot::SnapshotCredentials>& credentials) {
  // Bytes that are no snapshot at all are refused before any lock.
  if (!snapshot::has_snapshot_magic(bytes)) return std::unexpected(unrecognized_magic());
  // Read where they are.
  snapshot::BufferBytes stored(bytes);
  return load_snapshot_stored(stored, credentials);
}

std::expected<store::SnapshotMeta, ZelkError> Database::load_snapshot_from_file_with_credentials(
    const std::string& path, const std::optional<snapshot::SnapshotCredentials>& credentials) {
  const int raw = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (raw < 0) return std::unexpected(read_failure(path, errno));
  Fd file(raw);
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) return std::unexpected(read_failure(path, errno));
  if (!S_ISREG(st.st_mode)) {
    // A pipe or device cannot be read twice: its content is read whole.
    auto bytes = read_snapshot_file(path);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    return load_snapshot_from_bytes_with_credentials(*bytes, credentials);
  }
  std::uint8_t magic[snapshot::kSnapshotMagic.size()] = {};
  std::size_t got = 0;
  while (got < sizeof magic) {
    const ssize_t n = ::pread(file.get(), magic + got, sizeof magic - got, static_cast<off_t>(got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(read_failure(path, errno));
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (!snapshot::has_snapshot_magic({magic, got})) return std::unexpected(unrecognized_magic());
  // Read in pieces where it is: once to check it, once to decode it.
  snapshot::FileBytes stored(file.get(), static_cast<std::uint64_t>(st.st_size));
  return load_snapshot_stored(stored, credentials);
}

std::expected<store::SnapshotMeta, ZelkError> Database::load_snapshot_stored(
    snapshot::StoredBytes& bytes, const std::optional<snapshot::SnapshotCredentials>& credentials) {
  return run_memory_road(kLoad, [&]() -> std::expected<store::SnapshotMeta, ZelkError> {
    // Decoded into a fresh graph outside every lock; the live version is
    // replaced only when that succeeded.
    auto loaded = std::make_shared<store::InMemoryGraph>();
    auto info = snapshot::load_snapshot_into(*loaded, bytes, credentials);
    if (!info) return std::unexpected(ZelkError::from_snapshot_load(info.error()));
    // A forked child never writes the parent's log or snapshots.
    if (recorder_ && fork_hold_.inherited()) {
      return std::unexpected(ZelkError::from_wal(wal::WalError::already_open(recorder_->wal()->dir().string())));
    }
    // Into a plain log the loaded graph goes as one transaction of events,
    // sized first, outside every lock. An entity too long for one record is
    // split into its creation and property writes (RebuildEvents); a single
    // value longer than the log's largest record is refused as a
    // statement's write of it is, before anything is written or replaced,
    // and the database goes on as it was. A crash while the transaction is
    // written leaves no TxCommit, so recovery drops all of it.
    std::optional<RebuildEvents> rebuild;
    std::vector<wal::BatchSize> records;
    if (recorder_ && !snapshots_ && !container_) {
      rebuild.emplace(*loaded);
      std::size_t oversized = 0;
      auto sized = recorder_->wal()->size_streamed(*rebuild, &oversized);
      if (!sized && oversized != 0) {
        // Sized again, split, only when an entity does not fit a record:
        // the common load pays for no second sizing.
        rebuild.emplace(*loaded, recorder_->largest_event());
        oversized = 0;
        sized = recorder_->wal()->size_streamed(*rebuild, &oversized);
      }
      if (!sized && oversized != 0) {
        return std::unexpected(ZelkError(ZelkErrorCode::Validation, recorder_->event_refusal(oversized)));
      }
      if (!sized) return std::unexpected(ZelkError::from_wal(std::move(sized.error())));
      records = std::move(*sized);
    }
    auto writer = lock_writer(writer_);
    if (!writer) return std::unexpected(std::move(writer.error()));
    if (recorder_) {
      if (auto poisoned = wal_poisoned()) return std::unexpected(ZelkError::from_anyhow(*poisoned));
      if (snapshots_) {
        // The snapshot taken now covers the whole log so far: reopening loads
        // it and replays only what comes after.
        auto checkpoint = snapshots_->checkpoint(*loaded, *recorder_);
        if (!checkpoint) return std::unexpected(ZelkError::from_anyhow(checkpoint.error()));
      } else if (container_) {
        // The same for a named database: the loaded graph becomes the
        // container's snapshot frame, covering the whole log so far.
        auto checkpoint = container_->checkpoint(*loaded, *recorder_);
        if (!checkpoint) return std::unexpected(ZelkError::from_anyhow(checkpoint.error()));
      } else {
        auto logged = recorder_->commit_events_lsn_sized(*rebuild, std::move(records));
        if (!logged) return std::unexpected(ZelkError::from_anyhow(util::AnyError::from(logged.error())));
      }
      loaded->set_mutation_recorder(recorder_);
    }
    live_.store(std::move(loaded));
    if (change_hub_->capture_enabled()) {
      if (!recorder_) {
        change_hub_->publish(std::nullopt, {change_feed::Cleared{}});
      } else {
        // Numbered in the log's sequence: at the log's next lsn, or right
        // after the last batch when that is already there. A hub ahead of the
        // log gets nothing (the writer lock keeps both still meanwhile).
        const std::uint64_t next = recorder_->wal()->next_lsn().value();
        const std::uint64_t last = change_hub_->last_sequence();
        if (last <= next) change_hub_->publish(std::max(next, last + 1), {change_feed::Cleared{}});
      }
    }
    return snapshot::snapshot_meta(*info);
  });
}

std::expected<std::vector<std::uint8_t>, ZelkError> read_snapshot_file(const std::string& path) try {
  const int raw = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (raw < 0) return std::unexpected(read_failure(path, errno));
  Fd file(raw);
  std::vector<std::uint8_t> bytes;
  struct stat st {};
  if (::fstat(file.get(), &st) == 0 && st.st_size > 0) {
    bytes.reserve(static_cast<std::size_t>(st.st_size));
  }
  std::uint8_t buffer[65536];
  for (;;) {
    const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(read_failure(path, errno));
    }
    if (n == 0) break;
    bytes.insert(bytes.end(), buffer, buffer + n);
  }
  return bytes;
} catch (const std::bad_alloc&) {
  return std::unexpected(ZelkError::from_snapshot_codec(snapshot::SnapshotCodecError::io(
      util::IoError::make(util::IoErrorKind::OutOfMemory, std::string(snapshot::kLoadOutOfMemory)))));
}

}  // namespace zelk::database
