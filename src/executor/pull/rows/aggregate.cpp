/*
 * Groups the whole input on the first pull, then pops one finished row per call. A Stop from the
 * sink, on a row or at finish, becomes the error held in env_.
 */
#include "executor/pull/rows/aggregate.hpp"

#include "executor/read/aggregate/aggregation.hpp"

namespace zelk::executor {

HashAggregationSource::HashAggregationSource(RowSourcePtr input, const store::InMemoryGraph& graph,
                                             SharedParams params,
                                             const compiler::HashAggregationExec& op)
    : input_(std::move(input)),
      env_(graph, std::move(params)),
      groups_(std::make_unique<AggregationSink>(env_.ctx, op)) {}

// Defined here, where AggregationSink is a complete type, as its unique_ptr needs for the delete.
HashAggregationSource::~HashAggregationSource() = default;

PullResult HashAggregationSource::next_row(Row& out) {
  if (!collected_) {
    Row row;
    for (;;) {
      PullResult r = input_->next_row(row);
      if (!r) return r;
      if (!*r) break;
      if (groups_->push(row) == Step::Stop) return std::unexpected(env_.take_error());
    }
    collected_ = true;
    // Releases the input's cursors before finish builds the result rows.
    input_.reset();
    if (groups_->finish(result_) == Step::Stop) return std::unexpected(env_.take_error());
    groups_.reset();
  }
  return result_.pop(out);
}

}  // namespace zelk::executor
