/*
 * Adapts pull cursors to plain values, and implements the cursors that need no graph. drain and
 * pull_one turn the three outcomes of next_row into a list or a single optional row, while each
 * cursor keeps just a flag or a position between calls.
 */
#include "executor/pull/source.hpp"

#include "executor/read/row_sets.hpp"
#include "util/internal_error.hpp"

namespace zelk::executor {

std::expected<std::vector<Row>, ExecutorError> drain(RowSource& source) {
  std::vector<Row> rows;
  Row row;
  for (;;) {
    PullResult r = source.next_row(row);
    if (!r) {
      discard_rows(std::move(rows));
      return std::unexpected(std::move(r.error()));
    }
    if (!*r) return rows;
    rows.push_back(std::move(row));
  }
}

std::expected<std::optional<Row>, ExecutorError> pull_one(RowSource& source) {
  Row row;
  PullResult r = source.next_row(row);
  if (!r) return std::unexpected(std::move(r.error()));
  if (!*r) return std::optional<Row>();
  return std::optional<Row>(std::move(row));
}

PullResult ArgumentSource::next_row(Row& out) {
  if (done_) return false;
  done_ = true;
  out = Row();
  return true;
}

BufferedRowSource::BufferedRowSource(Row row) { rows_.push_back(std::move(row)); }

BufferedRowSource::~BufferedRowSource() { discard_rows(std::move(rows_)); }

PullResult BufferedRowSource::next_row(Row& out) {
  if (at_ >= rows_.size()) {
    // Rows already pulled have been moved from, so the array is emptied at the first end; at_ goes
    // back to 0 and later calls again meet 0 >= 0.
    if (!rows_.empty()) {
      rows_.clear();
      at_ = 0;
    }
    return false;
  }
  out = std::move(rows_[at_++]);
  return true;
}

PullResult LentRowSource::next_row(Row& out) {
  if (done_) return false;
  done_ = true;
  check_invariant(&out == &row_, "a lent row is pulled into the row it was lent as");
  return true;
}

}  // namespace zelk::executor
