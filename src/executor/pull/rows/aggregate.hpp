// HashAggregationSource: WITH and RETURN with aggregates. On the first pull
// it reads its whole input through the read executor's grouping (one folded
// state per aggregate and group when every aggregate is a plain count, sum,
// avg, min or max, the group's values otherwise), then hands out one row
// per group in the read executor's group order. Without grouping items the
// whole input is one group, so an empty input still gives one row (count 0,
// sum 0, avg, min and max Null, collect []); with grouping items an empty
// input gives none. Evaluation errors, sum and avg overflows and durations
// mixed with numbers fail the statement.
//
// The builder answers a count of a plain scan from the store's counters
// instead (count_all_scan_aggregation_rows); no cursor of this kind exists
// then.
#pragma once

#include <memory>

#include "compiler/plan/physical_op.hpp"
#include "executor/pull/cursor_support.hpp"

namespace zelk::executor {

class AggregationSink;

class HashAggregationSource final : public RowSource {
 public:
  HashAggregationSource(RowSourcePtr input, const store::InMemoryGraph& graph, SharedParams params,
                        const compiler::HashAggregationExec& op);
  ~HashAggregationSource() override;
  PullResult next_row(Row& out) override;

 private:
  RowSourcePtr input_;
  SinkEnv env_;
  std::unique_ptr<AggregationSink> groups_;
  bool collected_ = false;
  RowBuffer result_;
};

}  // namespace zelk::executor
