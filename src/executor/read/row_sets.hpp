// Whole row sets: UNION de-duplication, disposal of large row vectors off
// the calling thread, and the joining of per-chunk results of parallel work.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <vector>

#include "executor/errors.hpp"
#include "executor/value/row.hpp"

namespace zelk::executor {

// Keeps the first of each group of equal rows, in input order. Rows are
// equal when they fill the same slots with the same column names ("_{VarId}"
// for a slot without one) and values of equal grouping keys; rows equal in
// value but named differently are both kept.
std::vector<Row> dedup_rows(std::vector<Row> rows);

// The rows seen so far under the equality of dedup_rows, one at a time.
class NamedRowSet {
 public:
  NamedRowSet();
  ~NamedRowSet();
  NamedRowSet(const NamedRowSet&) = delete;
  NamedRowSet& operator=(const NamedRowSet&) = delete;
  // True when no equal row was inserted before.
  bool insert(const Row& row);

 private:
  struct Seen;
  std::unique_ptr<Seen> seen_;
};

// Drops a row vector: below 4096 rows on the calling thread, otherwise on
// the worker pool without waiting (here when no memory is left to hand
// them over). Never fails: destructors drop their rows with it.
inline constexpr std::size_t kAsyncDropRows = 4096;
void discard_rows(std::vector<Row> rows) noexcept;

// One chunk of parallel work: its rows, or its error.
using RowChunk = std::expected<std::vector<Row>, ExecutorError>;
// The chunks' rows in chunk order, in one vector sized once; or the first
// error in chunk order (the other chunks are dropped on the pool).
std::expected<std::vector<Row>, ExecutorError> flatten_row_chunks(std::vector<RowChunk> chunks);

}  // namespace zelk::executor
