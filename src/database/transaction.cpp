#include "database/transaction.hpp"

#include <atomic>
#include <optional>
#include <utility>
#include <vector>

#include "analyzer/analyzer.hpp"
#include "ast/document.hpp"
#include "compiler/compiler.hpp"
#include "database/memory_road.hpp"
#include "database/poisonable.hpp"
#include "database/road/compile.hpp"
#include "database/road/plan_shape.hpp"
#include "database/road/routing.hpp"
#include "database/road/runners.hpp"
#include "database/change_feed/build_changes.hpp"
#include "database/change_feed/capture.hpp"
#include "database/change_feed/change_hub.hpp"
#include "database/schema/schema_command.hpp"
#include "database/show/show_rows.hpp"
#include "database/road/write_paths.hpp"
#include "database/transaction_error.hpp"
#include "executor/eval/builtins/temporal/statement_clock.hpp"
#include "executor/pull/pull_executor.hpp"
#include "executor/read/executor.hpp"
#include "executor/write/write_statement.hpp"
#include "parser/parse_query.hpp"
#include "store/graph/graph.hpp"
#include "store/mutation.hpp"
#include "wal/recorder/commit_errors.hpp"
#include "wal/recorder/wal_recorder.hpp"

namespace zelk::database {

namespace {

util::AnyError tx_error(TransactionErrorKind kind) { return util::AnyError::from(TransactionError{kind}); }

// The mutation events of a transaction's writes, in the order the store
// emitted them. An event that cannot be kept (no memory) marks the buffer
// failed, and the commit then refuses to log an incomplete transaction.
struct EventBuffer {
  std::mutex mutex;
  std::vector<store::MutationEvent> events;
  std::atomic<bool> failed{false};
  // The database's log recorder, whose bound on one event the staged graph
  // keeps, so that a write the commit could not log is refused when made.
  std::shared_ptr<const store::MutationRecorder> log;
};

// The recorder installed on a staged graph: appends every event to the
// transaction's buffer. It never reports a failure to the store.
class BufferingRecorder final : public store::MutationRecorder {
 public:
  explicit BufferingRecorder(std::shared_ptr<EventBuffer> buffer) noexcept
      : buffer_(std::move(buffer)) {}
  void record(store::MutationEvent event) override {
    try {
      std::lock_guard lock(buffer_->mutex);
      buffer_->events.push_back(std::move(event));
    } catch (const std::bad_alloc&) {
      buffer_->failed.store(true, std::memory_order_release);
    }
  }
  std::size_t largest_event() const noexcept override {
    return buffer_->log ? buffer_->log->largest_event() : SIZE_MAX;
  }
  std::string event_refusal(std::size_t bytes) const override {
    return buffer_->log ? buffer_->log->event_refusal(bytes) : MutationRecorder::event_refusal(bytes);
  }

 private:
  std::shared_ptr<EventBuffer> buffer_;
};

// The rows of a reading statement on a version nobody changes while it
// runs (the version of the begin, or the staged graph under the state
// lock): with the materializing executor, as the statement road runs it
// but never on the parallel road; without a deadline of its own.
Result<std::vector<executor::Row>> read_rows(const compiler::CompiledQuery& compiled,
                                             const store::InMemoryGraph& graph,
                                             const ParamMap& params) {
  const StatementDeadline scope(std::nullopt);
  auto rows = executor::execute_compiled(executor::Executor(graph, params), compiled);
  if (!rows) return std::unexpected(util::AnyError::from(std::move(rows.error())));
  return std::move(*rows);
}

StatementRows with_columns(std::vector<executor::Row> rows, const compiler::CompiledQuery& compiled) {
  StatementRows out{std::move(rows), {}};
  if (out.rows.empty()) out.columns = plan_result_columns(compiled.plan);
  return out;
}

}  // namespace

struct TxState {
  // The transaction's private copy of the graph, from its first write.
  std::shared_ptr<store::InMemoryGraph> staged;
  // A query stream's cursor writes into `staged`.
  bool cursor_active = false;
  // Committed or discarded.
  bool closed = false;
};

struct Transaction::Shared {
  Poisonable<TxState> state;
  std::shared_ptr<EventBuffer> events = std::make_shared<EventBuffer>();
  // Events are buffered: for the log (the database keeps one) or for the
  // change feed (its capture switch was on at the begin).
  bool capture_changes = false;
};

// The state of a transaction before one writing statement: the staged
// graph as it was (none when nothing was staged yet) and the number of
// buffered events. A statement that cannot fail once it has changed
// anything (`untouched_on_failure`) keeps no copy of the staged graph:
// copying it would make the statement's writes copy the structures they
// touch, and a failure leaves the graph as it was anyway.
class Transaction::Savepoint {
 public:
  Savepoint(const Shared& shared, const TxState& state, bool had_staged, bool untouched_on_failure)
      : had_staged_(had_staged) {
    std::lock_guard lock(shared.events->mutex);
    events_ = shared.events->events.size();
    if (had_staged && !untouched_on_failure) {
      graph_ = std::make_shared<store::InMemoryGraph>(state.staged->clone());
    }
  }

  // Runs the statement `body`: when it throws (runs out of memory part
  // way), puts the transaction back before the exception goes on. A
  // statement that kept no copy of the staged graph may have changed it
  // before it threw: its events are gone then, and the commit refuses.
  template <class Body>
  auto guard(const Shared& shared, TxState& state, TransactionMode mode, Body&& body) {
    try {
      return body();
    } catch (...) {
      if (had_staged_ && !graph_) shared.events->failed.store(true, std::memory_order_release);
      apply(shared, state, mode);
      throw;
    }
  }

  // Puts the transaction back as it was before the statement.
  void apply(const Shared& shared, TxState& state, TransactionMode mode) {
    {
      std::lock_guard lock(shared.events->mutex);
      auto& events = shared.events->events;
      if (events.size() >= events_) {
        events.erase(events.begin() + static_cast<std::ptrdiff_t>(events_), events.end());
      }
    }
    if (!had_staged_) {
      state.staged.reset();
      return;
    }
    if (!graph_) return;
    if (mode == TransactionMode::ReadWrite && shared.capture_changes) {
      graph_->set_mutation_recorder(std::make_shared<BufferingRecorder>(shared.events));
    }
    state.staged = std::move(graph_);
  }

 private:
  std::shared_ptr<store::InMemoryGraph> graph_;
  std::size_t events_ = 0;
  bool had_staged_ = false;
};

namespace {

using StateGuard = Poisonable<TxState>::Guard;

// The state locked for a statement: Poisoned, AlreadyClosed or
// CursorActiveStatement when it cannot run.
Result<StateGuard> lock_open(Poisonable<TxState>& state) {
  auto guard = state.lock();
  if (!guard) return std::unexpected(tx_error(TransactionErrorKind::Poisoned));
  if ((*guard)->closed) return std::unexpected(tx_error(TransactionErrorKind::AlreadyClosed));
  if ((*guard)->cursor_active) {
    return std::unexpected(tx_error(TransactionErrorKind::CursorActiveStatement));
  }
  return std::move(*guard);
}

void discard_state(const std::shared_ptr<EventBuffer>& events, TxState& state) {
  state.staged.reset();
  state.cursor_active = false;
  {
    std::lock_guard lock(events->mutex);
    events->events.clear();
  }
  state.closed = true;
}

}  // namespace

Transaction::Transaction(std::shared_ptr<Database> db, TransactionMode mode)
    : db_(std::move(db)), mode_(mode), shared_(std::make_shared<Shared>()) {}

Transaction::Transaction(Transaction&&) noexcept = default;

Transaction::~Transaction() {
  if (shared_) rollback();
}

Transaction Transaction::begin(std::shared_ptr<Database> db, TransactionMode mode) {
  WriterLock writer;
  if (mode == TransactionMode::ReadWrite) writer = WriterLock(db->writer_);
  return begin_locked(std::move(db), mode, std::move(writer));
}

std::expected<Transaction, ZelkError> Transaction::try_begin(std::shared_ptr<Database> db,
                                                             TransactionMode mode) {
  WriterLock writer;
  if (mode == TransactionMode::ReadWrite) {
    auto locked = lock_writer(db->writer_);
    if (!locked) return std::unexpected(std::move(locked.error()));
    writer = std::move(*locked);
  }
  return begin_locked(std::move(db), mode, std::move(writer));
}

Transaction Transaction::begin_locked(std::shared_ptr<Database> db, TransactionMode mode,
                                      WriterLock writer) {
  Transaction tx(std::move(db), mode);
  tx.writer_ = std::move(writer);
  tx.base_ = tx.db_->live_store().graph();
  tx.shared_->capture_changes =
      tx.db_->has_wal_recorder() || tx.db_->change_hub().capture_enabled();
  tx.shared_->events->log = tx.db_->wal_recorder();
  return tx;
}

Result<GraphVersion> Transaction::view_version() const {
  if (!base_) return std::unexpected(tx_error(TransactionErrorKind::NoGraphGuard));
  return base_;
}

void Transaction::release_view() {
  base_.reset();
  if (writer_.owns_lock()) writer_.unlock();
}

void Transaction::rollback() {
  if (auto guard = shared_->state.lock(); guard && !(*guard)->closed) {
    discard_state(shared_->events, **guard);
  }
  release_view();
}

void Transaction::release_streaming_cursor() {
  if (auto guard = shared_->state.lock()) (*guard)->cursor_active = false;
}

namespace {

// Gives the state a staged graph when it has none: a copy of the version
// of the begin, recording into the transaction's event buffer when the
// database logs.
Result<void> ensure_staged(TxState& state, const GraphVersion& base, TransactionMode mode,
                           const std::shared_ptr<EventBuffer>& events, bool capture) {
  if (state.staged) return {};
  if (!base) return std::unexpected(tx_error(TransactionErrorKind::NoGraphGuard));
  auto copy = std::make_shared<store::InMemoryGraph>(base->clone());
  if (mode == TransactionMode::ReadWrite && capture) {
    copy->set_mutation_recorder(std::make_shared<BufferingRecorder>(events));
  }
  state.staged = std::move(copy);
  return {};
}

}  // namespace

Result<std::shared_ptr<store::InMemoryGraph>> Transaction::stage_for_cursor() {
  if (mode_ != TransactionMode::ReadWrite) {
    return std::unexpected(tx_error(TransactionErrorKind::StreamingRequiresReadWrite));
  }
  auto guard = lock_open(shared_->state);
  if (!guard) return std::unexpected(std::move(guard.error()));
  TxState& state = **guard;
  if (auto staged = ensure_staged(state, base_, mode_, shared_->events, shared_->capture_changes);
      !staged) {
    return std::unexpected(std::move(staged.error()));
  }
  state.cursor_active = true;
  return state.staged;
}

Result<StatementRows> Transaction::execute_with_params(std::string_view text, ParamMap params) {
  return run_memory_road("statement", [&] { return run_statement(text, std::move(params)); });
}

Result<StatementRows> Transaction::run_statement(std::string_view text, ParamMap params) {
  // Every "now" of the statement reads one instant.
  const executor::builtins::temporal::StatementClockScope clock;
  // Schema commands and SHOW, recognized by their first words; a routed
  // text that parses as a query goes on as a query.
  if (is_schema_statement(text)) {
    auto parsed = parser::parse_query(text);
    if (!parsed) return std::unexpected(util::AnyError::from(std::move(parsed.error())));
    const ast::Document& document = *parsed;
    if (document.is<ast::ShowIndexesCommand>() || document.is<ast::ShowConstraintsCommand>()) {
      return run_show(document, params);
    }
    if (!document.is<ast::Query>()) return run_schema_command(document, params);
  }

  auto parsed = parser::parse_query(text);
  if (!parsed) return std::unexpected(util::AnyError::from(std::move(parsed.error())));
  // The statistics the plan is compiled against: the staged graph's, or
  // the version of the begin.
  std::optional<store::GraphStats> stats;
  {
    auto guard = shared_->state.lock();
    if (!guard) return std::unexpected(tx_error(TransactionErrorKind::Poisoned));
    if ((*guard)->staged) stats = (*guard)->staged->graph_stats();
  }
  if (!stats) {
    auto version = view_version();
    if (!version) return std::unexpected(std::move(version.error()));
    stats = (*version)->graph_stats();
  }
  analyzer::Analyzer analyzer;
  auto resolved = analyzer.analyze(*parsed);
  if (!resolved) return std::unexpected(util::AnyError::from(std::move(resolved.error())));
  const compiler::CompiledQuery compiled = compiler::Compiler::compile(*resolved, *stats);
  if (auto ok = ensure_parameters(compiled.parameters, params); !ok) {
    return std::unexpected(std::move(ok.error()));
  }

  auto locked = lock_open(shared_->state);
  if (!locked) return std::unexpected(std::move(locked.error()));
  std::optional<StateGuard> guard(std::move(*locked));
  TxState& state = **guard;
  if (mode_ == TransactionMode::ReadWrite && is_writing_query(compiled)) {
    const bool had_staged = state.staged != nullptr;
    if (auto staged = ensure_staged(state, base_, mode_, shared_->events, shared_->capture_changes);
        !staged) {
      return std::unexpected(std::move(staged.error()));
    }
    Savepoint savepoint(*shared_, state, had_staged, runs_in_place(compiled, *state.staged));
    auto rows = savepoint.guard(*shared_, state, mode_, [&] {
      return executor::execute_write_statement(*state.staged, compiled, params);
    });
    // Rows that cannot be handed out (too deep) fail the statement where
    // they are hydrated, and it is undone.
    if (!rows) {
      savepoint.apply(*shared_, state, mode_);
      return std::unexpected(util::AnyError::from(std::move(rows.error())));
    }
    return with_columns(std::move(*rows), compiled);
  }
  // A read (or, read-only, a write that the read executor refuses): on the
  // staged graph under the state lock, else on the version of the begin.
  if (state.staged) {
    auto rows = read_rows(compiled, *state.staged, params);
    if (!rows) return std::unexpected(std::move(rows.error()));
    return with_columns(std::move(*rows), compiled);
  }
  guard.reset();
  auto version = view_version();
  if (!version) return std::unexpected(std::move(version.error()));
  auto rows = read_rows(compiled, **version, params);
  if (!rows) return std::unexpected(std::move(rows.error()));
  return with_columns(std::move(*rows), compiled);
}

Result<StatementRows> Transaction::run_show(const ast::Document& document, const ParamMap& params) {
  auto listed = [&](const store::InMemoryGraph& graph) -> Result<StatementRows> {
    const StatementDeadline scope(std::nullopt);
    auto rows = show::show_schema(graph, document, params);
    if (!rows) return std::unexpected(std::move(rows.error()));
    return StatementRows{std::move(*rows), show::show_result_columns(document)};
  };
  {
    auto guard = lock_open(shared_->state);
    if (!guard) return std::unexpected(std::move(guard.error()));
    if (const auto& staged = (**guard).staged) return listed(*staged);
  }
  auto version = view_version();
  if (!version) return std::unexpected(std::move(version.error()));
  return listed(**version);
}

Result<StatementRows> Transaction::run_schema_command(const ast::Document& document,
                                                      const ParamMap& params) {
  if (mode_ == TransactionMode::ReadOnly) {
    return std::unexpected(tx_error(TransactionErrorKind::ReadOnlyMutation));
  }
  auto guard = lock_open(shared_->state);
  if (!guard) return std::unexpected(std::move(guard.error()));
  TxState& state = **guard;
  const bool had_staged = state.staged != nullptr;
  if (auto staged = ensure_staged(state, base_, mode_, shared_->events, shared_->capture_changes);
      !staged) {
    return std::unexpected(std::move(staged.error()));
  }
  Savepoint savepoint(*shared_, state, had_staged, false);
  auto rows = savepoint.guard(*shared_, state, mode_, [&] {
    return schema::execute_schema_command(document, params, *state.staged);
  });
  if (!rows) {
    savepoint.apply(*shared_, state, mode_);
    return std::unexpected(std::move(rows.error()));
  }
  return StatementRows{std::move(*rows), {}};
}

Result<void> Transaction::commit() && {
  return run_memory_road("transaction commit", [this] { return commit_now(); });
}

Result<void> Transaction::commit_now() {
  std::vector<store::MutationEvent> events;
  std::shared_ptr<store::InMemoryGraph> staged;
  {
    auto guard = shared_->state.lock();
    if (!guard) return std::unexpected(tx_error(TransactionErrorKind::Poisoned));
    TxState& state = **guard;
    if (state.cursor_active) return std::unexpected(tx_error(TransactionErrorKind::CursorActiveCommit));
    if (state.closed) return std::unexpected(tx_error(TransactionErrorKind::AlreadyClosed));
    if (shared_->events->failed.load(std::memory_order_acquire)) {
      // An event was lost for want of memory: the commit ran out of it.
      state.closed = true;
      return std::unexpected(util::AnyError::from(util::IoError::out_of_memory("transaction commit")));
    }
    {
      std::lock_guard lock(shared_->events->mutex);
      events = std::exchange(shared_->events->events, {});
    }
    staged = std::move(state.staged);
    state.closed = true;
  }
  // From here on the transaction ends whatever happens: every return
  // releases the view (and so the writer lock) first.
  struct Release {
    Transaction* tx;
    ~Release() { tx->release_view(); }
  } release{this};

  // The change feed takes the commit when its capture switch is on now and
  // the transaction wrote.
  const bool feed =
      db_->change_hub().capture_enabled() && mode_ == TransactionMode::ReadWrite && staged;
  std::vector<store::MutationEvent> fed;
  const std::shared_ptr<wal::WalRecorder>& recorder = db_->wal_recorder();
  std::optional<wal::Lsn> lsn;
  if (recorder && mode_ == TransactionMode::ReadWrite) {
    if (feed) fed = events;
    auto committed = recorder->commit_events_lsn(std::move(events));
    if (!committed) return std::unexpected(util::AnyError::from(std::move(committed.error())));
    lsn = *committed;
  } else if (recorder) {
    if (auto reason = recorder->poisoned_reason()) {
      return std::unexpected(
          util::AnyError::from(wal::WalBufferedCommitError::poisoned(std::move(*reason))));
    }
  } else if (feed) {
    fed = std::move(events);
  }
  if (mode_ != TransactionMode::ReadWrite || !staged) return {};
  // The published version logs later writes through the database's
  // recorder (none in memory).
  staged->set_mutation_recorder(recorder);
  if (!writer_.owns_lock()) return std::unexpected(tx_error(TransactionErrorKind::NoGraphGuard));
  // A checkpoint that fails here comes after the log took the transaction:
  // the graph is published all the same, and the failure is kept for the
  // caller to report beside the commit.
  if (lsn) db_->observe_commit(*staged);
  db_->live_store().store(std::move(staged));
  if (feed && !fed.empty()) {
    const GraphVersion after = db_->live_store().graph();
    const std::optional<std::uint64_t> sequence =
        lsn ? std::optional<std::uint64_t>(lsn->value()) : std::nullopt;
    change_feed::publish_committed(db_->change_hub(), sequence, fed,
                                   change_feed::PreImages::for_events(fed, *base_), *after);
  }
  return {};
}

}  // namespace zelk::database
