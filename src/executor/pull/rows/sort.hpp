// ORDER BY and SKIP/LIMIT cursors.
//
// SortSource reads its whole input on the first pull, through the read
// executor's sort (with the bound k the builder derived from top_k and the
// LIMIT the planner pushed down: only the k best rows are kept), then hands
// out the sorted rows. Null keys sort last ascending and first descending;
// rows with equal keys keep their input order. An evaluation error of a key
// fails the statement.
//
// LimitSource skips the first `skip` rows of its input and then hands out at
// most `limit`; once the limit is reached it returns the end without
// pulling its input again. The skipped rows are pulled on the first call,
// even with a limit of 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "compiler/plan/physical_op.hpp"
#include "executor/pull/cursor_support.hpp"

namespace zelk::executor {

class SortSink;

class SortSource final : public RowSource {
 public:
  SortSource(RowSourcePtr input, const store::InMemoryGraph& graph, SharedParams params,
             const compiler::SortExec& op, std::optional<std::size_t> bound);
  ~SortSource() override;
  PullResult next_row(Row& out) override;

 private:
  RowSourcePtr input_;
  SinkEnv env_;
  std::unique_ptr<SortSink> sort_;
  bool collected_ = false;
  RowBuffer sorted_;
};

class LimitSource final : public RowSource {
 public:
  LimitSource(RowSourcePtr input, std::uint64_t skip, std::optional<std::uint64_t> limit) noexcept
      : input_(std::move(input)), skip_(skip), limit_(limit) {}
  PullResult next_row(Row& out) override;

 private:
  RowSourcePtr input_;
  std::uint64_t skip_;
  std::optional<std::uint64_t> limit_;
  std::uint64_t skipped_ = 0;
  std::uint64_t emitted_ = 0;
};

}  // namespace zelk::executor
