/*
 * Collects and sorts the whole input before the first row goes out, or counts rows past a skip and
 * up to a limit.
 */
#include "executor/pull/rows/sort.hpp"

#include "executor/read/aggregate/sort.hpp"

namespace zelk::executor {

SortSource::SortSource(RowSourcePtr input, const store::InMemoryGraph& graph, SharedParams params,
                       const compiler::SortExec& op, std::optional<std::size_t> bound)
    : input_(std::move(input)),
      env_(graph, std::move(params)),
      sort_(std::make_unique<SortSink>(env_.ctx, op.items, bound)) {}

// Defined here because SortSink is only forward-declared in the header, and unique_ptr needs the
// full type to delete it.
SortSource::~SortSource() = default;

PullResult SortSource::next_row(Row& out) {
  if (!collected_) {
    Row row;
    for (;;) {
      PullResult r = input_->next_row(row);
      if (!r) return r;
      if (!*r) break;
      if (sort_->push(row) == Step::Stop) return std::unexpected(env_.take_error());
    }
    collected_ = true;
    input_.reset();
    if (sort_->finish(sorted_) == Step::Stop) return std::unexpected(env_.take_error());
    sort_.reset();
  }
  return sorted_.pop(out);
}

PullResult LimitSource::next_row(Row& out) {
  // With skip 2 and limit 3, rows 1 and 2 are pulled and overwritten, and rows 3 to 5 go out.
  while (skipped_ < skip_) {
    PullResult r = input_->next_row(out);
    if (!r || !*r) return r;
    ++skipped_;
  }
  if (limit_ && emitted_ >= *limit_) return false;
  PullResult r = input_->next_row(out);
  if (!r || !*r) return r;
  ++emitted_;
  return true;
}

}  // namespace zelk::executor
