#include "database/stream/query_stream.hpp"

#include <utility>

#include "ast/document.hpp"
#include "database/memory_road.hpp"
#include "database/road/compile.hpp"
#include "database/road/plan_shape.hpp"
#include "database/road/routing.hpp"
#include "database/show/show_road.hpp"
#include "database/transaction.hpp"
#include "executor/eval/builtins/temporal/statement_clock.hpp"
#include "executor/eval/eval_errors.hpp"
#include "executor/pull/pull_executor.hpp"
#include "executor/pull/source.hpp"
#include "executor/write/streaming_write.hpp"
#include "parser/parse_query.hpp"
#include "store/graph/graph.hpp"

namespace zelk::database {

struct QueryStream::Impl {
  // Declared first so that they are destroyed after the cursor that reads
  // them.
  std::shared_ptr<Database> db;
  SharedPlan plan;
  GraphVersion graph;                            // Read: the version read
  std::shared_ptr<store::InMemoryGraph> staged;  // AutoCommit: written
  std::optional<Transaction> tx;                 // AutoCommit, until done
  bool done = false;                             // AutoCommit: committed or rolled back

  std::vector<std::string> columns;
  Kind kind = Kind::Read;
  State state = State::Active;
  executor::RowSourcePtr cursor;
  // The statement clock: read once at opening and pinned around every pull,
  // so each "now" of the stream's statement sees the same instant.
  executor::builtins::temporal::WallClockReading clock =
      executor::builtins::temporal::statement_clock();

  ~Impl() {
    cursor.reset();
    if (kind == Kind::AutoCommit && state != State::Finished) rollback();
  }

  // Rolls the transaction back once; reports nothing.
  void rollback() {
    if (done) return;
    done = true;
    staged.reset();
    if (!tx) return;
    tx->release_streaming_cursor();
    tx->rollback();
    tx.reset();
  }

  Result<std::optional<executor::Row>> commit() {
    if (!done) {
      done = true;
      staged.reset();
      Transaction transaction = std::move(*tx);
      tx.reset();
      transaction.release_streaming_cursor();
      if (auto committed = std::move(transaction).commit(); !committed) {
        state = State::Errored;
        return std::unexpected(std::move(committed.error()));
      }
    }
    state = State::Finished;
    return std::optional<executor::Row>();
  }
};

QueryStream::QueryStream(std::unique_ptr<Impl> impl) noexcept : impl_(std::move(impl)) {}
QueryStream::QueryStream(QueryStream&&) noexcept = default;
QueryStream::~QueryStream() = default;

const std::vector<std::string>& QueryStream::columns() const noexcept { return impl_->columns; }
QueryStream::Kind QueryStream::kind() const noexcept { return impl_->kind; }
QueryStream::State QueryStream::state() const noexcept { return impl_->state; }

// Running out of memory while a stream opens or pulls fails it as it fails
// execute: ZELK_IO "statement ran out of memory". A pull that ran out ends
// the stream as any failed pull does (a writing one rolled back).
Result<QueryStream> QueryStream::open(std::shared_ptr<Database> db, std::string_view text,
                                      ParamMap params, std::optional<VersionedGraph> at) {
  return run_memory_road("statement", [&] {
    return open_unguarded(std::move(db), text, std::move(params), std::move(at));
  });
}

Result<std::optional<executor::Row>> QueryStream::advance(bool commit_at_end) {
  auto out = run_memory_road("statement", [&] { return pull(commit_at_end); });
  Impl& s = *impl_;
  if (!out && s.state == State::Active) {
    s.cursor.reset();
    s.rollback();
    s.state = State::Errored;
  }
  return out;
}

Result<QueryStream> QueryStream::open_unguarded(std::shared_ptr<Database> db, std::string_view text,
                                                ParamMap params, std::optional<VersionedGraph> at) {
  auto impl = std::make_unique<Impl>();
  const executor::builtins::temporal::StatementClockScope clock(impl->clock);
  // SHOW INDEXES and SHOW CONSTRAINTS list a catalogue of a few rows: the
  // stream hands out the rows the statement road answers.
  if (is_schema_statement(text)) {
    auto parsed = parser::parse_query(text);
    if (parsed && (parsed->is<ast::ShowIndexesCommand>() || parsed->is<ast::ShowConstraintsCommand>())) {
      auto shown = run_show_document(*db, *parsed, params, std::nullopt, at ? at->graph : nullptr);
      if (!shown) return std::unexpected(std::move(shown.error()));
      impl->columns = std::move(shown->columns);
      impl->cursor = std::make_unique<executor::BufferedRowSource>(std::move(shown->rows));
      impl->db = std::move(db);
      return QueryStream(std::move(impl));
    }
  }
  {
    VersionedGraph current = at ? *at : db->live_store().current();
    auto plan = db->compile_query_cached(text, current.graph, current.version);
    if (!plan) return std::unexpected(std::move(plan.error()));
    impl->plan = std::move(*plan);
  }
  if (auto ok = ensure_parameters(impl->plan->parameters, params); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  impl->columns = plan_result_columns(impl->plan->plan);
  impl->db = db;

  if (is_writing_query(*impl->plan)) {
    impl->kind = Kind::AutoCommit;
    impl->tx.emplace(Transaction::begin(std::move(db), TransactionMode::ReadWrite));
    auto staged = impl->tx->stage_for_cursor();
    if (!staged) {
      impl->rollback();
      return std::unexpected(std::move(staged.error()));
    }
    impl->staged = std::move(*staged);
    auto cursor = executor::open_mutable_union_cursor(*impl->staged, *impl->plan, std::move(params));
    if (!cursor) {
      impl->rollback();
      return std::unexpected(util::AnyError::from(std::move(cursor.error())));
    }
    impl->cursor = std::move(*cursor);
    return QueryStream(std::move(impl));
  }

  impl->graph = at ? std::move(at->graph) : db->live_store().graph();
  executor::clear_eval_error();
  auto cursor = executor::compiled_to_streaming(*impl->plan, *impl->graph, std::move(params));
  if (!cursor) return std::unexpected(util::AnyError::from(std::move(cursor.error())));
  impl->cursor = std::move(*cursor);
  return QueryStream(std::move(impl));
}

Result<std::optional<executor::Row>> QueryStream::pull(bool commit_at_end) {
  Impl& s = *impl_;
  switch (s.state) {
    case State::Finished: return std::optional<executor::Row>();
    case State::Errored: return std::unexpected(util::AnyError::msg("query stream errored"));
    case State::Exhausted:
      if (commit_at_end) return s.commit();
      return std::optional<executor::Row>();
    case State::Active: break;
  }
  if (!s.cursor) {
    s.state = State::Errored;
    return std::unexpected(util::AnyError::msg("auto-commit cursor missing"));
  }
  executor::Row row;
  const executor::builtins::temporal::StatementClockScope clock(s.clock);
  // A row that cannot be handed out (too deep) fails its pull where it is
  // hydrated, before the caller sees it; a writing stream then rolls back.
  executor::PullResult pulled = s.cursor->next_row(row);
  if (s.kind == Kind::Read) {
    if (!pulled) {
      s.state = State::Errored;
      return std::unexpected(util::AnyError::from(std::move(pulled.error())));
    }
    if (!*pulled) {
      s.state = State::Finished;
      return std::optional<executor::Row>();
    }
    return std::optional<executor::Row>(std::move(row));
  }
  if (pulled && *pulled) return std::optional<executor::Row>(std::move(row));
  s.cursor.reset();
  if (!pulled) {
    s.rollback();
    s.state = State::Errored;
    return std::unexpected(util::AnyError::from(std::move(pulled.error())));
  }
  s.state = State::Exhausted;
  if (commit_at_end) return s.commit();
  return std::optional<executor::Row>();
}

}  // namespace zelk::database
