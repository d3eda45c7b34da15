/*
 * Runs a nested plan inside the caller's row: next_outer fills the row and readies a cursor over
 * it, the caller pulls that cursor, and end empties what it bound before next_outer is called
 * again. LentBindings carries one match across the pull that overwrites it.
 */
#include "executor/pull/nested/lent_plan.hpp"

#include "executor/pull/builder.hpp"

namespace zelk::executor {

PullResult LentPlan::next_outer(RowSource& input, const compiler::PhysicalPlan& plan,
                               compiler::OpIndex index, const store::InMemoryGraph& graph,
                               const SharedParams& params, Row& row) {
  PullResult r = input.next_row(row);
  if (!r || !*r) return r;
  fresh_.clear();
  // Noted before the nested cursor runs, since afterwards its bindings could not be told from the
  // outer row's. With binds a and b and a row that already holds a, only b is fresh, so end leaves
  // a alone.
  for (VarId v : binds_) {
    if (row.get(v) == nullptr) fresh_.push_back(v);
  }
  if (ended_ != nullptr) {
    if (ended_->restart()) {
      cursor_ = std::move(ended_);
      return true;
    }
    // The plan holds a cursor that cannot run again: it is built anew for
    // every outer row from now on, without asking again.
    ended_.reset();
    reuse_ = false;
  }
  auto built = build_lent(plan, index, graph, params, row);
  if (!built) return std::unexpected(std::move(built.error()));
  cursor_ = std::move(*built);
  return true;
}

void LentPlan::end(Row& row) {
  if (reuse_) {
    ended_ = std::move(cursor_);
  } else {
    cursor_.reset();
  }
  for (VarId v : fresh_) row.empty_slot(v);
}

void LentBindings::take(const Row& row, const std::vector<VarId>& vars) {
  bindings_.clear();
  for (VarId v : vars) {
    const RowEntry* e = row.entry(v);
    if (e == nullptr) {
      bindings_.push_back(Binding{v, false, SlotValue(), nullptr});
    } else {
      bindings_.push_back(Binding{v, true, e->slot_value(), e->column_name()});
    }
  }
}

void LentBindings::put(Row& row) const {
  for (const Binding& b : bindings_) {
    if (b.filled) {
      row.set_named(b.var, b.name, b.value);
    } else {
      row.empty_slot(b.var);
    }
  }
}

}  // namespace zelk::executor
