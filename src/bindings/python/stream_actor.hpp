// The write-stream actor: a writing statement opened as a stream holds the
// database's writer lock from its opening to its commit or rollback, and
// that lock must be released by the thread that took it. The statement
// therefore runs on a pooled stream thread of its own (the actor), which
// owns the facade stream and the lock for the statement's whole life; the
// Python side (any Python thread, one at a time) only exchanges messages
// with it:
//
//   opening   actor -> Python   the columns and the first chunk, or the
//                                opening's failure
//   requests  Python -> actor   "send the next chunk"
//   chunks    actor -> Python   rows, up to 256 per chunk, with a tail:
//                                More, Drained (all rows sent, not yet
//                                committed), Committed, or Failed
//   done      actor -> Python   nothing; its sender is dropped when the
//                                actor's job has ended
//
// The actor computes one chunk ahead. Only the request that follows a
// Drained tail makes it commit; a disconnection (the Python side released
// the stream) or a failure rolls back. A chunk is cut at 256 rows or, read
// every 16 rows, once 50 microseconds have passed since it was started, so
// a slow statement's first rows reach Python early.
//
// Stream threads ("zelk-stream") are pooled: a finished thread waits up to
// 10 seconds for another job, and at most 8 wait at a time. A job is
// counted in ACTIVE_WRITE_STREAMS while it exists. None of this touches
// Python objects or the interpreter lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bindings/python/stream_channel.hpp"
#include "database/database.hpp"
#include "database/error.hpp"

namespace zelk::bindings::python {

// Whether a stream's actor holds the writer lock: Waiting while it opens,
// Held from the opening to the commit or rollback, Released afterwards.
struct ActorLockState {
  enum Value : int { Waiting = 0, Held = 1, Released = 2 };
  std::atomic<int> value{Waiting};
};

// The Python side's hold on a stream: shared by its PendingOpening and then
// its WriteStream, and gone once neither exists (the actor keeps only the
// lock state), so that a dropped opening no longer counts as its thread's.
struct StreamClaim {
  std::shared_ptr<ActorLockState> lock;
};

enum class TailKind : std::uint8_t { More, Drained, Committed, Failed };

struct ChunkTail {
  TailKind kind = TailKind::More;
  // Failed: the statement's failure.
  std::optional<database::ZelkError> error;
  // Committed: a managed-snapshot checkpoint after the commit failed (the
  // commit itself succeeded).
  std::optional<database::ZelkError> checkpoint_failure;
};

struct Chunk {
  std::vector<executor::Row> rows;
  ChunkTail tail;
};

struct OpeningSuccess {
  std::vector<std::string> columns;
  Chunk first;
};

// What the opening channel carries.
struct OpeningMessage {
  std::optional<OpeningSuccess> success;  // else `error`
  std::optional<database::ZelkError> error;
};

struct StreamRequest {};
struct StreamDone {};

class WriteStream;

// The Python side of a statement that may still be opening.
class PendingOpening {
 public:
  // Starts the actor for `text` on a pooled thread and returns at once.
  // Fails (ZELK_IO "could not start stream thread: no helper thread with a
  // stack of N MiB could be started (...)") when no thread can be made.
  static std::expected<PendingOpening, database::ZelkError> start(
      std::shared_ptr<database::Database> db, std::string text, database::ParamMap params);

  PendingOpening(PendingOpening&&) noexcept = default;
  PendingOpening& operator=(PendingOpening&&) = delete;
  // Dropped unfinished: the channel ends go without waiting; the actor
  // rolls back once it finds them gone.
  ~PendingOpening() = default;

  // Waits for the opening message: blocking (without a time limit), or
  // only spinning briefly (nothing: the statement is still opening). The
  // opening can be taken once; later it fails with ZELK_INTERNAL "stream
  // already opened". A blocking wait on a thread with a
  // database::WriterWait goes in slices and asks it after each slice in
  // which the actor still waited for the writer lock; its error ends the
  // wait, the opening left as it was.
  std::optional<std::expected<WriteStream, database::ZelkError>> wait(WaitMode mode);

  const std::shared_ptr<StreamClaim>& claim() const noexcept { return claim_; }

 private:
  // The ends the WriteStream takes over.
  struct Ends {
    Sender<StreamRequest> requests;
    Receiver<Chunk> chunks;
    Receiver<StreamDone> done;
  };
  PendingOpening(Receiver<OpeningMessage> opening, Ends ends, std::shared_ptr<StreamClaim> claim);

  std::optional<Receiver<OpeningMessage>> opening_;
  std::optional<Ends> ends_;
  std::shared_ptr<StreamClaim> claim_;
};

// The Python side of an opened writing statement. Its drop (release) lets
// the actor go and waits until the actor's job has ended: an unfinished
// statement is rolled back and the writer lock released by then.
//
// Its waits follow a WaitMode, so that a caller holding a lock others need
// (the interpreter's) can first only spin, and wait on after letting go of
// that lock: a SpinOnly call that finds the actor still busy answers
// nothing and leaves the stream as it was, for the next call to go on.
class WriteStream {
 public:
  using Pulled = std::expected<std::optional<executor::Row>, database::ZelkError>;

  WriteStream(WriteStream&&) noexcept;
  WriteStream& operator=(WriteStream&&) = delete;
  ~WriteStream();

  const std::vector<std::string>& columns() const noexcept { return columns_; }
  // The next row, nothing at the end (after the commit), or the failure
  // (ZELK_INTERNAL "query stream thread exited" when the actor is gone);
  // no answer when SpinOnly found the actor's next chunk not yet there.
  std::optional<Pulled> next(WaitMode mode = WaitMode::Block);
  // Lets the actor go (it rolls back unless it committed) and waits for
  // the end of its job; false when SpinOnly found the job still running
  // (a later call waits on). The drop does it with Block.
  bool let_go(WaitMode mode);
  // After the end: a checkpoint failure reported with the commit.
  std::optional<database::ZelkError> take_checkpoint_failure() { return std::move(checkpoint_); }
  const std::shared_ptr<StreamClaim>& claim() const noexcept { return claim_; }

 private:
  friend class PendingOpening;
  WriteStream(Receiver<Chunk> chunks, Receiver<StreamDone> done, Sender<StreamRequest> requests,
              std::vector<std::string> columns, Chunk first, std::shared_ptr<StreamClaim> claim);
  std::optional<Pulled> refill(WaitMode mode);

  std::optional<Receiver<Chunk>> chunks_;
  std::optional<Receiver<StreamDone>> done_;
  std::optional<Sender<StreamRequest>> requests_;
  std::vector<std::string> columns_;
  std::optional<ChunkTail> pending_;
  std::vector<executor::Row> rows_;
  std::size_t at_ = 0;
  // A chunk was asked for and has not been received yet.
  bool requested_ = false;
  std::optional<database::ZelkError> checkpoint_;
  std::shared_ptr<StreamClaim> claim_;
};

}  // namespace zelk::bindings::python
