// The value of one aggregate item over the rows of one group, for the
// aggregates that cannot simply be folded: anything with DISTINCT, collect,
// stdev, stdevp, percentileCont, percentileDisc, and items that are not an
// aggregate call at all (their value is that of the group's first row).
//
// A CollectedAggregate takes the group's rows one at a time and keeps only
// what its aggregate needs (the distinct keys seen, the collected values, the
// numbers of a deviation or percentile), not the rows.
//
//   count      Int: the rows (count()), else the non-null values
//   sum, avg   as folding does (agg_state.hpp), over the values
//   min, max   the least / greatest non-null value under the total order of
//              values; the first of equal least values, the last of equal
//              greatest ones; Null when there is none
//   collect    the non-null values in row order (an empty list for none)
//   stdev(p)   the sample (population) standard deviation of the numbers,
//              0.0 for fewer than two (one) of them
//   percentileCont / percentileDisc
//              the percentile (the second argument, read from the group's
//              first row; anything but a number in [0, 1] fails with
//              "percentileCont() percentile must be a number between 0.0
//              and 1.0, got {}") of the numbers: interpolated as a Float, or
//              the number at that rank as it was; Null without numbers
// DISTINCT keeps the first value of each grouping key (Int 1 and Float 1.0
// are one key, at any depth). An argument's evaluation error ends the aggregate with that error.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <unordered_set>
#include <utility>
#include <vector>

#include "analyzer/resolved/clause.hpp"
#include "executor/errors.hpp"
#include "executor/eval/eval.hpp"
#include "executor/read/aggregate/agg_state.hpp"
#include "executor/read/aggregate/group_key.hpp"
#include "executor/read/aggregate/id_set.hpp"
#include "executor/value/row.hpp"

namespace zelk::executor {

class CollectedAggregate {
 public:
  explicit CollectedAggregate(const analyzer::ResolvedExpr& expr);

  std::optional<ExecutorError> add(const Row& row, const EvalContext& ctx);
  std::expected<ZelkValue, ExecutorError> finish();

 private:
  using Kind = analyzer::builtins_meta::AggregateKind;

  // The error for a percentile that is not a number in [0, 1], naming it.
  std::optional<ExecutorError> check_percentile(const ZelkValue& p) const;
  // Keeps a value unless DISTINCT has seen its key.
  bool admit(const ZelkValue& value);
  void take(ZelkValue value);

  const analyzer::ResolvedExpr& expr_;
  const analyzer::ResolvedExpr::Function* call_ = nullptr;  // null: not an aggregate
  Kind kind_ = Kind::Count;
  std::uint64_t rows_ = 0;
  std::uint64_t count_ = 0;
  std::optional<ZelkValue> first_;       // a plain expression, from the first row
  std::optional<ZelkValue> percentile_;  // read from the first row
  std::optional<std::unordered_set<GroupValueKey, GroupValueKeyHash>> seen_;
  // DISTINCT: the nodes and relationships seen, apart from the other keys
  // (an entity's key equals no key of another kind).
  IdSet seen_nodes_;
  IdSet seen_rels_;
  ZelkValue::List values_;                          // collect
  std::vector<std::pair<double, ZelkValue>> numbers_;  // stdev, percentiles
  std::optional<AggState> sum_;                     // sum, avg
  std::optional<ZelkValue> extreme_;                // min, max
};

std::expected<ZelkValue, ExecutorError> compute_aggregate_expr(const analyzer::ResolvedExpr& expr,
                                                               std::span<const Row> rows,
                                                               const EvalContext& ctx);

// The first value of each distinct grouping key, in order.
std::vector<ZelkValue> dedup_values(std::vector<ZelkValue> values);

}  // namespace zelk::executor
