#include "executor/pull/rows/hydration.hpp"

#include "executor/read/hydration.hpp"

namespace zelk::executor {

PullResult HydratingSource::next_row(Row& out) {
  PullResult r = input_->next_row(in_);
  if (!r || !*r) return r;
  out = hydrate_row(graph_, std::move(in_));
  in_ = Row();
  return true;
}

}  // namespace zelk::executor
