/*
 * Hydrates each row in a member before moving it out, so a failed row never reaches the caller's
 * slots.
 */
#include "executor/pull/rows/hydration.hpp"

#include "executor/read/hydration.hpp"

namespace zelk::executor {

PullResult HydratingSource::next_row(Row& out) {
  PullResult r = input_->next_row(in_);
  if (!r || !*r) return r;
  if (auto refused = hydrate_row(graph_, in_)) return std::unexpected(std::move(*refused));
  out = std::move(in_);
  in_ = Row();
  return true;
}

}  // namespace zelk::executor
