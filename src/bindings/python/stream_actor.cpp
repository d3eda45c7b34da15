#include "bindings/python/stream_actor.hpp"

#include <pthread.h>

#include <chrono>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

#include "bindings/python/gil.hpp"
#include "database/stream/query_stream.hpp"
#include "database/writer_wait.hpp"
#include "util/fork_guard.hpp"
#include "util/io_error.hpp"
#include "util/stack_room.hpp"

namespace zelk::bindings::python {

namespace {

using database::ZelkError;
using database::ZelkErrorCode;

constexpr std::size_t kChunkRows = 256;
constexpr std::size_t kClockEvery = 16;
constexpr auto kChunkTime = std::chrono::microseconds(50);
constexpr auto kIdleWait = std::chrono::seconds(10);
constexpr std::size_t kMaxIdle = 8;

ZelkError internal(std::string message) { return ZelkError(ZelkErrorCode::Internal, std::move(message)); }

// Rows of the facade stream until the chunk is full, its time is up, the
// rows end (Drained) or a pull fails (Failed). Never commits.
Chunk pull_chunk(database::QueryStream& stream) {
  Chunk chunk;
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    auto row = stream.advance(false);
    if (!row) {
      chunk.tail.kind = TailKind::Failed;
      chunk.tail.error = ZelkError::from_anyhow(row.error());
      return chunk;
    }
    if (!*row) {
      chunk.tail.kind = TailKind::Drained;
      return chunk;
    }
    chunk.rows.push_back(std::move(**row));
    const std::size_t n = chunk.rows.size();
    if (n == kChunkRows) return chunk;
    if (n % kClockEvery == 0 && std::chrono::steady_clock::now() - start >= kChunkTime) return chunk;
  }
}

// One writing statement's life on a stream thread. Members are destroyed in
// reverse order: the done sender last, so that a release waiting on it
// returns only after everything else (the facade stream is a local of
// run() and goes before any member).
class StreamJob {
 public:
  StreamJob(Sender<StreamDone> done, Sender<OpeningMessage> opening,
            Receiver<StreamRequest> requests, Sender<Chunk> chunks, std::string text,
            std::shared_ptr<database::Database> db, database::ParamMap params,
            std::shared_ptr<ActorLockState> lock_state)
      : done_(std::move(done)), opening_(std::move(opening)), requests_(std::move(requests)),
        chunks_(std::move(chunks)), text_(std::move(text)), db_(std::move(db)),
        params_(std::move(params)), lock_state_(std::move(lock_state)) {
    ACTIVE_WRITE_STREAMS.fetch_add(1, std::memory_order_acq_rel);
  }
  StreamJob(const StreamJob&) = delete;
  StreamJob& operator=(const StreamJob&) = delete;
  ~StreamJob() {
    lock_state_->value.store(ActorLockState::Released, std::memory_order_release);
    db_.reset();
    ACTIVE_WRITE_STREAMS.fetch_sub(1, std::memory_order_acq_rel);
  }

  void run() {
    auto opened = database::QueryStream::open(db_, text_, std::move(params_));
    if (!opened) {
      OpeningMessage failed{std::nullopt, ZelkError::from_anyhow(opened.error())};
      opening_.send(failed);
      return;
    }
    std::optional<database::QueryStream> stream(std::move(*opened));
    lock_state_->value.store(ActorLockState::Held, std::memory_order_release);
    // Commits or rolls back (by the facade stream's drop) and lets the
    // writer lock go.
    auto release = [&] {
      stream.reset();
      lock_state_->value.store(ActorLockState::Released, std::memory_order_release);
    };

    OpeningMessage message{OpeningSuccess{stream->columns(), pull_chunk(*stream)}, std::nullopt};
    TailKind tail = message.success->first.tail.kind;
    if (tail == TailKind::Failed) {
      release();
      opening_.send(message);
      return;
    }
    if (!opening_.send(message)) return release();

    while (tail == TailKind::More) {
      Chunk next = pull_chunk(*stream);
      tail = next.tail.kind;
      if (tail == TailKind::Failed) {
        release();
        if (wait_request()) chunks_.send(next);
        return;
      }
      if (!wait_request()) return release();
      if (!chunks_.send(next)) return release();
    }

    // Drained: only a further request commits.
    if (!wait_request()) return release();
    Chunk last;
    last.tail.kind = TailKind::Committed;
    for (;;) {
      auto row = stream->advance(true);
      if (!row) {
        last.tail.kind = TailKind::Failed;
        last.tail.error = ZelkError::from_anyhow(row.error());
        break;
      }
      if (!*row) break;
    }
    release();
    if (last.tail.kind == TailKind::Committed) {
      last.tail.checkpoint_failure = db_->take_checkpoint_failure();
    }
    chunks_.send(last);
  }

 private:
  // Waits for the Python side's next request; false once it is gone.
  bool wait_request() {
    StreamRequest request;
    return wait_for_message(requests_, request, WaitMode::Block) == RecvStatus::Message;
  }

  Sender<StreamDone> done_;
  Sender<OpeningMessage> opening_;
  Receiver<StreamRequest> requests_;
  Sender<Chunk> chunks_;
  std::string text_;
  std::shared_ptr<database::Database> db_;
  database::ParamMap params_;
  std::shared_ptr<ActorLockState> lock_state_;
};

using JobPtr = std::unique_ptr<StreamJob>;

// ---- the pool of stream threads ----

struct IdleEntry {
  std::uint64_t worker = 0;
  Sender<JobPtr> jobs;
};

struct IdleThreads {
  std::mutex mutex;
  std::vector<IdleEntry> entries;  // a stack: the last pushed is taken first
};

// Never destroyed: idle threads may still wait on their channels while the
// process exits.
IdleThreads& idle_threads() {
  static IdleThreads* idle = [] {
    auto* made = new IdleThreads();
    util::fork_guard::hold_across_fork(
        util::fork_guard::Order::StreamThreads, "stream threads",
        {.prepare = [](void* p) noexcept { static_cast<IdleThreads*>(p)->mutex.lock(); },
         .parent = [](void* p) noexcept { static_cast<IdleThreads*>(p)->mutex.unlock(); },
         // The idle threads are not in a child: their entries are dropped
         // unread (left to leak: their channels' locks may be held) so
         // the child starts threads of its own.
         .child =
             [](void* p) noexcept {
               auto* threads = static_cast<IdleThreads*>(p);
               new (&threads->mutex) std::mutex();
               new (&threads->entries) std::vector<IdleEntry>();
             },
         .object = made});
    return made;
  }();
  return *idle;
}

std::atomic<std::uint64_t> NEXT_WORKER_ID{0};

// Runs a job; an internal failure ends the job (its channel ends are
// dropped, which the Python side sees as a disconnection). False then: the
// thread ends too.
bool run_job(JobPtr job) {
  try {
    job->run();
    return true;
  } catch (...) {
    return false;
  }
}

void pooled_loop(JobPtr first) {
  pthread_setname_np(pthread_self(), "zelk-stream");
  const std::uint64_t worker = NEXT_WORKER_ID.fetch_add(1, std::memory_order_acq_rel);
  if (!run_job(std::move(first))) return;
  IdleThreads& idle = idle_threads();
  for (;;) {
    auto [sender, receiver] = make_channel<JobPtr>();
    {
      std::lock_guard lock(idle.mutex);
      if (idle.entries.size() >= kMaxIdle) return;
      idle.entries.push_back(IdleEntry{worker, std::move(sender)});
    }
    JobPtr job;
    RecvStatus status = wait_for_message(receiver, job, WaitMode::Block,
                                         std::chrono::steady_clock::now() + kIdleWait);
    if (status == RecvStatus::Empty) {
      std::unique_lock lock(idle.mutex);
      auto& entries = idle.entries;
      for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].worker != worker) continue;
        IdleEntry mine = std::move(entries[i]);
        if (i + 1 != entries.size()) {
          entries[i].worker = entries.back().worker;
          entries[i].jobs = std::move(entries.back().jobs);
        }
        entries.pop_back();
        lock.unlock();
        return;
      }
      lock.unlock();
      // A dispatcher took the entry and is sending a job.
      status = receiver.recv_blocking(job, std::nullopt);
    }
    if (status != RecvStatus::Message) return;
    if (!run_job(std::move(job))) return;
  }
}

// The stack a new thread gets: the thread library's default.
std::size_t default_thread_stack() noexcept {
  std::size_t size = 0;
  pthread_attr_t attr;
  if (pthread_getattr_default_np(&attr) == 0) {
    pthread_attr_getstacksize(&attr, &size);
    pthread_attr_destroy(&attr);
  }
  return size;
}

// Hands the job to an idle stream thread, or to a new one; the reason when
// no thread could be made (the system had no memory, address space or
// thread for it).
std::expected<void, util::HelperRefusal> run_pooled(JobPtr job) {
  IdleThreads& idle = idle_threads();
  for (;;) {
    std::optional<IdleEntry> entry;
    {
      std::lock_guard lock(idle.mutex);
      if (idle.entries.empty()) break;
      entry.emplace(std::move(idle.entries.back()));
      idle.entries.pop_back();
    }
    if (entry->jobs.send(job)) return {};
  }
  try {
    std::thread thread(pooled_loop, std::move(job));
    thread.detach();
  } catch (const std::system_error& e) {
    return std::unexpected(util::HelperRefusal{default_thread_stack(), e.code().value()});
  }
  return {};
}

}  // namespace

// ---- PendingOpening ----

PendingOpening::PendingOpening(Receiver<OpeningMessage> opening, Ends ends,
                               std::shared_ptr<StreamClaim> claim)
    : claim_(std::move(claim)) {
  opening_.emplace(std::move(opening));
  ends_.emplace(std::move(ends));
}

std::expected<PendingOpening, ZelkError> PendingOpening::start(
    std::shared_ptr<database::Database> db, std::string text, database::ParamMap params) {
  auto [opening_tx, opening_rx] = make_channel<OpeningMessage>();
  auto [requests_tx, requests_rx] = make_channel<StreamRequest>();
  auto [chunks_tx, chunks_rx] = make_channel<Chunk>();
  auto [done_tx, done_rx] = make_channel<StreamDone>();
  auto lock_state = std::make_shared<ActorLockState>();
  auto job = std::make_unique<StreamJob>(std::move(done_tx), std::move(opening_tx),
                                         std::move(requests_rx), std::move(chunks_tx),
                                         std::move(text), std::move(db), std::move(params),
                                         lock_state);
  if (auto started = run_pooled(std::move(job)); !started) {
    // Resources ran out, as when memory does: said as such, not as a fault.
    return std::unexpected(ZelkError::from_io(util::IoError::make(
        util::IoErrorKind::OutOfMemory, "could not start stream thread: " + started.error().text())));
  }
  return PendingOpening(std::move(opening_rx),
                        Ends{std::move(requests_tx), std::move(chunks_rx), std::move(done_rx)},
                        std::make_shared<StreamClaim>(StreamClaim{std::move(lock_state)}));
}

std::optional<std::expected<WriteStream, ZelkError>> PendingOpening::wait(WaitMode mode) {
  if (!opening_) return std::unexpected(internal("stream already opened"));
  OpeningMessage message;
  database::WriterWait* writer_wait =
      mode == WaitMode::Block ? database::WriterWaitScope::current() : nullptr;
  RecvStatus status = RecvStatus::Empty;
  if (writer_wait == nullptr) {
    status = wait_for_message(*opening_, message, mode);
  } else {
    // In slices; while the actor still waits for the writer lock, the
    // thread's WriterWait says after each one whether to go on.
    for (;;) {
      const auto slice_end = std::chrono::steady_clock::now() + database::WriterWait::kSlice;
      status = wait_for_message(*opening_, message, mode, slice_end);
      if (status != RecvStatus::Empty) break;
      if (claim_->lock->value.load(std::memory_order_acquire) != ActorLockState::Waiting) continue;
      if (auto go = writer_wait->keep_waiting(); !go) return std::unexpected(std::move(go.error()));
    }
  }
  if (status == RecvStatus::Empty) return std::nullopt;
  opening_.reset();
  if (status == RecvStatus::Disconnected) return std::unexpected(internal("stream thread exited"));
  if (!message.success) return std::unexpected(std::move(*message.error));
  if (!ends_) return std::unexpected(internal("stream already opened"));
  Ends ends = std::move(*ends_);
  ends_.reset();
  return WriteStream(std::move(ends.chunks), std::move(ends.done), std::move(ends.requests),
                     std::move(message.success->columns), std::move(message.success->first),
                     claim_);
}

// ---- WriteStream ----

WriteStream::WriteStream(Receiver<Chunk> chunks, Receiver<StreamDone> done,
                         Sender<StreamRequest> requests, std::vector<std::string> columns,
                         Chunk first, std::shared_ptr<StreamClaim> claim)
    : columns_(std::move(columns)), pending_(std::move(first.tail)), rows_(std::move(first.rows)),
      claim_(std::move(claim)) {
  chunks_.emplace(std::move(chunks));
  done_.emplace(std::move(done));
  requests_.emplace(std::move(requests));
}

WriteStream::WriteStream(WriteStream&& other) noexcept
    : columns_(std::move(other.columns_)), pending_(std::move(other.pending_)),
      rows_(std::move(other.rows_)), at_(other.at_), requested_(other.requested_),
      checkpoint_(std::move(other.checkpoint_)), claim_(std::move(other.claim_)) {
  if (other.chunks_) chunks_.emplace(std::move(*other.chunks_));
  if (other.done_) done_.emplace(std::move(*other.done_));
  if (other.requests_) requests_.emplace(std::move(*other.requests_));
  other.chunks_.reset();
  other.done_.reset();
  other.requests_.reset();
}

WriteStream::~WriteStream() { let_go(WaitMode::Block); }

bool WriteStream::let_go(WaitMode mode) {
  // Letting the actor go: it sees the requests channel disconnect at its
  // next wait, rolls back unless it committed, and ends its job.
  requests_.reset();
  if (done_) {
    StreamDone none;
    for (;;) {
      const RecvStatus status = wait_for_message(*done_, none, mode);
      if (status == RecvStatus::Empty) return false;
      if (status == RecvStatus::Disconnected) break;
    }
    done_.reset();
  }
  return true;
}

std::optional<WriteStream::Pulled> WriteStream::next(WaitMode mode) {
  if (at_ < rows_.size()) return Pulled(std::optional<executor::Row>(std::move(rows_[at_++])));
  return refill(mode);
}

std::optional<WriteStream::Pulled> WriteStream::refill(WaitMode mode) {
  const auto gone = [] { return Pulled(std::unexpected(internal("query stream thread exited"))); };
  for (;;) {
    if (!requested_) {
      rows_.clear();
      at_ = 0;
      std::optional<ChunkTail> tail = std::move(pending_);
      pending_.reset();
      if (!tail) return Pulled(std::optional<executor::Row>());
      switch (tail->kind) {
        case TailKind::Failed: return Pulled(std::unexpected(std::move(*tail->error)));
        case TailKind::Committed:
          checkpoint_ = std::move(tail->checkpoint_failure);
          return Pulled(std::optional<executor::Row>());
        case TailKind::More:
        case TailKind::Drained: break;
      }
      if (!requests_ || !requests_->send(StreamRequest{})) return gone();
      requested_ = true;
    }
    if (!chunks_) return gone();
    Chunk chunk;
    const RecvStatus status = wait_for_message(*chunks_, chunk, mode);
    if (status == RecvStatus::Empty) return std::nullopt;
    requested_ = false;
    if (status != RecvStatus::Message) return gone();
    rows_ = std::move(chunk.rows);
    pending_ = std::move(chunk.tail);
    if (!rows_.empty()) return Pulled(std::optional<executor::Row>(std::move(rows_[at_++])));
  }
}

}  // namespace zelk::bindings::python
