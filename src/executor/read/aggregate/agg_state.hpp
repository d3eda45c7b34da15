// Aggregates folded one value at a time: count, sum, avg, min and max
// without DISTINCT. Grouping keeps one AggState per aggregate and group
// instead of the group's rows.
//
// classify_streamable_aggregates answers one StreamableAggSpec per item when
// every item is such an aggregate call (count() or count(x), sum, avg, min,
// max with one argument, no DISTINCT); otherwise nothing.
//
// Folding: count of rows counts every value, count of values every value
// but Null; min and max ignore Null and keep the first of equal values under
// the total order of values; sum and avg add Ints (checking overflow), Floats
// and Durations (component by component, checking overflow) and ignore
// everything else.
//
// Finalizing: count an Int; min and max the value or Null; sum an Int when
// only Ints were added, a Float when any Float was (the float sum plus the
// Int sum), the Duration when only Durations were, Int 0 for nothing; avg a
// Float, a Duration for Durations alone, Null for nothing. An overflow fails
// with "sum() overflowed" (or avg), Durations mixed with numbers with
// "sum() can't add durations and numbers" (or avg).
#pragma once

#include <algorithm>
#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include "analyzer/resolved/clause.hpp"
#include "executor/errors.hpp"
#include "executor/value/zelk_value.hpp"

namespace zelk::executor {

struct StreamableAggSpec {
  enum class Kind : std::uint8_t { CountRows, CountValues, Sum, Min, Max, Avg };
  // The argument, in the plan's items (which outlive the specs); null for
  // count().
  const analyzer::ResolvedExpr* arg = nullptr;
  Kind kind = Kind::CountRows;
};

std::optional<std::vector<StreamableAggSpec>> classify_streamable_aggregates(
    const std::vector<analyzer::ResolvedProjection>& items);

class AggState {
 public:
  using Kind = StreamableAggSpec::Kind;

  explicit AggState(Kind kind) noexcept : kind_(kind) {}

  void fold(const ZelkValue& value);
  // The same, taking the value over (min and max keep it without a copy).
  void fold(ZelkValue&& value);
  // fold of a Null, without a value built.
  void fold_null() noexcept {
    if (kind_ == Kind::CountRows) ++count_;
  }
  // fold of an Int without a value built; false (nothing folded) for min
  // and max, which keep the value itself.
  bool fold_int(std::int64_t value) noexcept {
    switch (kind_) {
      case Kind::CountRows:
      case Kind::CountValues: ++count_; return true;
      case Kind::Sum:
      case Kind::Avg: add_int(value); return true;
      case Kind::Min:
      case Kind::Max: return false;
    }
    return false;
  }
  std::expected<ZelkValue, ExecutorError> finalize() const;
  Kind kind() const noexcept { return kind_; }
  // Folds in the state of the values that followed this state's values (a
  // later chunk of the same input), leaving this state as if it had folded
  // them all itself; false (this state unspecified) when that cannot be
  // told exactly: Floats or Durations added (their sums depend on the
  // order of the additions), or an Int overflow inside `later`.
  bool absorb(const AggState& later);

 private:
  void add_int(std::int64_t value) noexcept {
    std::int64_t out;
    if (__builtin_add_overflow(int_sum_, value, &out)) {
      overflow_ = true;
    } else {
      int_sum_ = out;
      prefix_min_ = std::min(prefix_min_, out);
      prefix_max_ = std::max(prefix_max_, out);
    }
    ++ints_;
  }

  Kind kind_;
  std::uint64_t count_ = 0;
  std::int64_t int_sum_ = 0;
  double float_sum_ = 0.0;
  std::uint64_t ints_ = 0;
  std::uint64_t floats_ = 0;
  std::optional<ZelkDuration> duration_sum_;
  std::uint64_t durations_ = 0;
  bool overflow_ = false;
  // The least and greatest running Int sum (0 included), for absorb.
  std::int64_t prefix_min_ = 0;
  std::int64_t prefix_max_ = 0;
  std::optional<ZelkValue> extreme_;  // min and max
};

// One fresh state for each streamable aggregate, in order.
std::vector<AggState> seed_aggs(const std::vector<StreamableAggSpec>& specs);

}  // namespace zelk::executor
