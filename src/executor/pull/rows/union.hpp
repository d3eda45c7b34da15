// UnionSource: the rows of the parts of a UNION query, each part's cursor
// drained in statement order (the first part first). With `distinct` (when
// at least one part is not UNION ALL) only the first of equal rows is kept,
// across and inside all parts: rows are equal when they fill the same slots
// under the same column names with values of equal grouping keys (the read
// executor's rule).
#pragma once

#include <cstddef>
#include <vector>

#include "executor/pull/source.hpp"
#include "executor/read/row_sets.hpp"

namespace zelk::executor {

class UnionSource final : public RowSource {
 public:
  UnionSource(std::vector<RowSourcePtr> parts, bool distinct) noexcept
      : parts_(std::move(parts)), distinct_(distinct) {}
  PullResult next_row(Row& out) override;

 private:
  std::vector<RowSourcePtr> parts_;
  bool distinct_;
  std::size_t at_ = 0;
  NamedRowSet seen_;
};

}  // namespace zelk::executor
