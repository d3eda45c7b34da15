// What OPTIONAL MATCH and CALL share to run a nested plan in place in
// their outer row (source.hpp): LentPlan holds the nested cursors of the
// current outer row and what they may leave in it, LentBindings the
// bindings of a match kept aside while the plan is pulled again.
//
// The nested cursors work in the same row object for every outer row. Over
// a store nothing writes while they live (a reading statement's), the
// cursors that ended with one outer row are restarted for the next
// (RowSource::restart) instead of being built anew, so a clause costs its
// rows, not a build per outer row; a plan holding a cursor that cannot be
// restarted (one that keeps rows or counts, such as a sort) is built anew,
// as it is where the store may change between outer rows.
#pragma once

#include <utility>
#include <vector>

#include "compiler/plan/physical_op.hpp"
#include "executor/pull/cursor_support.hpp"

namespace zelk::executor {

class LentPlan {
 public:
  // `binds`: the variables the nested plan binds in the row it starts from.
  explicit LentPlan(std::vector<VarId> binds) noexcept
      : binds_(std::move(binds)), reuse_(store_is_stable()) {}

  // Pulls the next outer row of `input` into `row` and builds the nested
  // plan at `index` in place in it: the end, an error, or true with the
  // plan running.
  PullResult next_outer(RowSource& input, const compiler::PhysicalPlan& plan,
                        compiler::OpIndex index, const store::InMemoryGraph& graph,
                        const SharedParams& params, Row& row);
  bool running() const noexcept { return cursor_ != nullptr; }
  RowSource& cursor() noexcept { return *cursor_; }
  // The variables of `binds` the outer row leaves empty.
  const std::vector<VarId>& fresh() const noexcept { return fresh_; }
  // Ends the nested cursors (kept for the next outer row where they may be
  // restarted) and empties the slots they may have left in `row`, which is
  // then the outer row again.
  void end(Row& row);

 private:
  std::vector<VarId> binds_;
  std::vector<VarId> fresh_;
  RowSourcePtr cursor_;
  // Whether ended cursors are kept to be restarted: built over a store
  // nothing writes while they live, and none has yet failed to restart.
  bool reuse_;
  RowSourcePtr ended_;
};

// The bindings of the variables a nested plan added to a lent row, kept
// aside while the plan is pulled again.
class LentBindings {
 public:
  // Takes the values of `vars` from the row (empty slots are noted empty).
  void take(const Row& row, const std::vector<VarId>& vars);
  // Puts them into the row (an empty one empties the slot).
  void put(Row& row) const;

 private:
  struct Binding {
    VarId var;
    bool filled;
    SlotValue value;
    ColumnName name;
  };
  std::vector<Binding> bindings_;
};

}  // namespace zelk::executor
