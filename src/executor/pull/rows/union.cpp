/*
 * Drains the parts one after another, freeing each cursor as it ends; with distinct_, rows already
 * seen are dropped.
 */
#include "executor/pull/rows/union.hpp"

namespace zelk::executor {

PullResult UnionSource::next_row(Row& out) {
  while (at_ < parts_.size()) {
    PullResult r = parts_[at_]->next_row(out);
    if (!r) return r;
    if (!*r) {
      parts_[at_].reset();
      ++at_;
      continue;
    }
    if (!distinct_ || seen_.insert(out)) return true;
  }
  return false;
}

}  // namespace zelk::executor
