// OptionalMatchSource: OPTIONAL MATCH. For each outer row, the rows of the
// inner plan compatible with it (every slot both fill holds the same value)
// give the outer row completed with the inner row's other slots; an outer
// row without any gives itself once, its new variables bound to Null.
//
// Lent mode (the inner plan only adds bindings to the row it is given:
// lent_bindings, optional_call.hpp): the inner plan is built anew for every
// outer row, in place in the outer row (source.hpp), and pulled lazily. Its
// rows hold the join already. Each match's bindings are kept aside while
// the inner plan is pulled once more: when another match follows, the
// match goes out in a copy of the row; the last one goes out in the row
// itself. A chain of OPTIONAL MATCHes over single matches then copies no
// row, where a copy per clause would cost the square of the chain's length.
//
// Streaming mode (any other inner plan whose input chain can run as
// cursors): the inner plan is built anew for every outer row, seeded with
// a copy of it, and pulled lazily. Cached mode (the inner chain holds a
// write operator or a CALL whose body writes): the inner plan runs once,
// without a seed, on the first outer row, and its rows are joined with
// every outer row; in a reading statement that run meets the write
// operator's read-only error. Nested plans are built on the pulling thread,
// metered under their own operator indexes and checked against the
// deadline like the outer tree.
#pragma once

#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

#include "compiler/plan/physical_op.hpp"
#include "executor/pull/cursor_support.hpp"
#include "executor/pull/nested/lent_plan.hpp"

namespace zelk::executor {

class OptionalMatchSource final : public RowSource {
 public:
  OptionalMatchSource(RowSourcePtr input, const store::InMemoryGraph& graph, SharedParams params,
                      const compiler::PhysicalPlan& plan, const compiler::OptionalMatchExec& op,
                      bool streaming);
  ~OptionalMatchSource() override;
  PullResult next_row(Row& out) override;

 private:
  PullResult next_lent(Row& out);

  RowSourcePtr input_;
  const store::InMemoryGraph& graph_;
  SharedParams params_;
  const compiler::PhysicalPlan& plan_;
  const compiler::OptionalMatchExec& op_;
  bool streaming_;
  // Lent mode: the inner plan over the current row.
  std::optional<LentPlan> lent_;

  Row current_;
  bool has_current_ = false;
  bool matched_ = false;
  RowSourcePtr inner_;   // streaming mode
  Row candidate_;
  std::optional<std::vector<Row>> cached_;  // cached mode
  std::size_t cached_at_ = 0;
  // Lent mode: the bindings of the match not yet handed out.
  LentBindings pending_;
};

}  // namespace zelk::executor
