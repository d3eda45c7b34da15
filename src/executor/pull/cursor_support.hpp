// What the cursors share: the parameters of a cursor tree, the evaluation
// context over them, and the adapter that runs an operator of the read
// executor (a sink of its push pipeline) one input row at a time.
//
// SharedParams: the statement's parameter map, shared read-only by every
// cursor of a tree that evaluates expressions; each holds one count, so the
// map lives as long as the last such cursor.
//
// PerRowSinkSource: pulls an input row, pushes it into a read operator's
// sink whose rows land in a buffer, hands the buffered rows out one per
// pull, and pulls the next input row once the buffer is empty. The sink
// lives as long as the cursor, so whatever it keeps across rows (a cache, a
// seen set) is kept as in the read executor. Used where one input row gives
// a bounded number of rows (seeks, index scans, a bound relationship list),
// so the rows and errors are exactly those of the read executor.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "executor/eval/eval.hpp"
#include "executor/eval/subquery_cache.hpp"
#include "executor/pull/source.hpp"
#include "executor/read/pipeline.hpp"

namespace zelk::store {
class InMemoryGraph;
}  // namespace zelk::store

namespace zelk::executor {

using SharedParams = std::shared_ptr<const ParamMap>;

// The thread's store-is-stable flag: set while the cursors of a stream are
// built over a graph that nothing writes while they live (StoreStableScope,
// builder.hpp).
bool store_is_stable() noexcept;

// One count of the parameters and the evaluation context over them. A
// cursor built over a stable store keeps the values of its row-independent
// subqueries.
struct EvalEnv {
  EvalEnv(const store::InMemoryGraph& graph, SharedParams p) noexcept
      : params(std::move(p)), eval{graph, *params} {
    if (store_is_stable()) eval.subqueries = &subqueries;
  }
  EvalEnv(const EvalEnv&) = delete;
  EvalEnv& operator=(const EvalEnv&) = delete;

  SharedParams params;
  EvalContext eval;
  SubqueryCache subqueries;
};

// One count of the parameters and a read pipeline context over them (which
// keeps subquery values as EvalEnv does).
struct SinkEnv {
  SinkEnv(const store::InMemoryGraph& graph, SharedParams p) noexcept
      : params(std::move(p)), ctx(graph, *params) {
    if (store_is_stable()) ctx.keep_subquery_values();
  }

  // The error a sink stopped with (an internal error when none was set).
  ExecutorError take_error();

  SharedParams params;
  PipelineContext ctx;
};

// Rows pushed by a sink, handed out in order.
class RowBuffer final : public RowSink {
 public:
  ~RowBuffer() override;
  Step push(Row& row) override {
    rows_.push_back(std::move(row));
    return Step::Taken;
  }
  // Moves the next row into `out`; false (and the buffer emptied) when none
  // is left.
  bool pop(Row& out) {
    if (at_ < rows_.size()) {
      out = std::move(rows_[at_++]);
      return true;
    }
    rows_.clear();
    at_ = 0;
    return false;
  }
  void expect_rows(std::size_t n) override { reserve_more(rows_, n); }
  std::size_t size() const noexcept { return rows_.size() - at_; }

 private:
  std::vector<Row> rows_;
  std::size_t at_ = 0;
};

// A sink owning a chain of sinks: rows pushed into it go to the head.
class SinkChain final : public RowSink {
 public:
  // Adds a sink in front of the chain (it must push into the current head,
  // or into the chain's final sink when it is the first).
  void push_front(std::unique_ptr<RowSink> sink) {
    head_ = sink.get();
    parts_.push_back(std::move(sink));
  }
  Step push(Row& row) override { return head_->push(row); }

 private:
  std::vector<std::unique_ptr<RowSink>> parts_;
  RowSink* head_ = nullptr;
};

class PerRowSinkSource final : public RowSource {
 public:
  // Makes the sink over the cursor's context, pushing into `down`.
  using MakeSink = std::function<std::unique_ptr<RowSink>(PipelineContext& ctx, RowSink& down)>;

  PerRowSinkSource(RowSourcePtr input, const store::InMemoryGraph& graph, SharedParams params,
                   const MakeSink& make)
      : input_(std::move(input)), env_(graph, std::move(params)), sink_(make(env_.ctx, buffer_)) {}
  PullResult next_row(Row& out) override;

 private:
  RowSourcePtr input_;
  SinkEnv env_;
  RowBuffer buffer_;
  std::unique_ptr<RowSink> sink_;
  Row in_;
};

}  // namespace zelk::executor
