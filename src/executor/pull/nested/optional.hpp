// OptionalMatchSource: OPTIONAL MATCH. For each outer row, the rows of the
// inner plan compatible with it (every slot both fill holds the same value)
// give the outer row completed with the inner row's other slots; an outer
// row without any gives itself once, its new variables bound to Null.
//
// Streaming mode (the inner plan's input chain can run as cursors): the
// inner plan is built anew for every outer row, seeded with a copy of it,
// and pulled lazily. Cached mode (the inner chain holds a write operator or
// a CALL whose body writes): the inner plan runs once, without a seed, on
// the first outer row, and its rows are joined with every outer row; in a
// reading statement that run meets the write operator's read-only error.
// Nested plans are built on the pulling thread, metered under their own
// operator indexes and checked against the deadline like the outer tree.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "compiler/plan/physical_op.hpp"
#include "executor/pull/cursor_support.hpp"

namespace zelk::executor {

class OptionalMatchSource final : public RowSource {
 public:
  OptionalMatchSource(RowSourcePtr input, const store::InMemoryGraph& graph, SharedParams params,
                      const compiler::PhysicalPlan& plan, const compiler::OptionalMatchExec& op,
                      bool streaming) noexcept
      : input_(std::move(input)),
        graph_(graph),
        params_(std::move(params)),
        plan_(plan),
        op_(op),
        streaming_(streaming) {}
  ~OptionalMatchSource() override;
  PullResult next_row(Row& out) override;

 private:
  RowSourcePtr input_;
  const store::InMemoryGraph& graph_;
  SharedParams params_;
  const compiler::PhysicalPlan& plan_;
  const compiler::OptionalMatchExec& op_;
  bool streaming_;

  Row current_;
  bool has_current_ = false;
  bool matched_ = false;
  RowSourcePtr inner_;   // streaming mode
  Row candidate_;
  std::optional<std::vector<Row>> cached_;  // cached mode
  std::size_t cached_at_ = 0;
};

}  // namespace zelk::executor
