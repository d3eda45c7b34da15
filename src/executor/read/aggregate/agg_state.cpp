/*
 * Folds values into running counts, sums and extremes, and turns them into a result at the end.
 * classify_streamable_aggregates decides whether a whole list of items can go this way; seed_aggs
 * then makes one state per item, matched by position. Each state takes values through fold, may
 * take in the state of a later chunk through absorb, and is read by finalize. Sums keep Ints,
 * Floats and Durations apart until finalize, which decides the result's type or its error.
 */
#include "executor/read/aggregate/agg_state.hpp"

#include <algorithm>
#include <limits>

#include "executor/eval/compare.hpp"

namespace zelk::executor {

using analyzer::ResolvedExpr;
using analyzer::builtins_meta::AggregateKind;

// All or nothing: one item that cannot be folded refuses the whole list. An empty list is accepted
// and gives an empty list of specs, which is not the same answer as nothing.
std::optional<std::vector<StreamableAggSpec>> classify_streamable_aggregates(
    const std::vector<analyzer::ResolvedProjection>& items) {
  std::vector<StreamableAggSpec> specs;
  specs.reserve(items.size());
  for (const auto& item : items) {
    const auto* call = item.expr.get_if<ResolvedExpr::Function>();
    if (call == nullptr || !call->function.is_aggregate() || call->distinct) return std::nullopt;
    StreamableAggSpec spec;
    switch (call->function.aggregate_kind()) {
      case AggregateKind::Count:
        if (call->args.empty()) {
          spec.kind = StreamableAggSpec::Kind::CountRows;
          specs.push_back(std::move(spec));
          continue;
        }
        spec.kind = StreamableAggSpec::Kind::CountValues;
        break;
      case AggregateKind::Sum: spec.kind = StreamableAggSpec::Kind::Sum; break;
      case AggregateKind::Avg: spec.kind = StreamableAggSpec::Kind::Avg; break;
      case AggregateKind::Min: spec.kind = StreamableAggSpec::Kind::Min; break;
      case AggregateKind::Max: spec.kind = StreamableAggSpec::Kind::Max; break;
      default: return std::nullopt;
    }
    if (call->args.size() != 1) return std::nullopt;
    // Points into the caller's items, so these must stay in place while the specs are used.
    spec.arg = &call->args.front();
    specs.push_back(std::move(spec));
  }
  return specs;
}

namespace {

// The sum is replaced only when all four components fit, so a failed addition leaves it whole.
// Nothing is carried between components: 40 seconds plus 30 seconds is kept as 70 seconds.
bool add_duration(ZelkDuration& sum, const ZelkDuration& d) noexcept {
  ZelkDuration out;
  if (__builtin_add_overflow(sum.months, d.months, &out.months) ||
      __builtin_add_overflow(sum.days, d.days, &out.days) ||
      __builtin_add_overflow(sum.seconds, d.seconds, &out.seconds) ||
      __builtin_add_overflow(sum.nanoseconds, d.nanoseconds, &out.nanoseconds)) {
    return false;
  }
  sum = out;
  return true;
}

}  // namespace

void AggState::fold(const ZelkValue& value) {
  switch (kind_) {
    case Kind::CountRows: ++count_; return;
    case Kind::CountValues:
      if (!value.is_null()) ++count_;
      return;
    case Kind::Min:
      if (value.is_null()) return;
      if (!extreme_ || compare_values_total(value, *extreme_) < 0) extreme_ = value;
      return;
    case Kind::Max:
      if (value.is_null()) return;
      if (!extreme_ || compare_values_total(value, *extreme_) > 0) extreme_ = value;
      return;
    case Kind::Sum:
    case Kind::Avg:
      if (value.is_int()) {
        add_int(value.as_int());
      } else if (value.is_float()) {
        float_sum_ += value.as_float();
        ++floats_;
      } else if (value.kind() == ZelkValue::Kind::Duration) {
        // An empty sum differs from a zero one: finalize takes its presence as the sign that a
        // Duration was met.
        if (!duration_sum_) {
          duration_sum_ = value.as_duration();
        } else if (!add_duration(*duration_sum_, value.as_duration())) {
          overflow_ = true;
        }
        ++durations_;
      }
      return;
  }
}

void AggState::fold(ZelkValue&& value) {
  if ((kind_ == Kind::Min || kind_ == Kind::Max) && !value.is_null()) {
    if (!extreme_) {
      extreme_ = std::move(value);
      return;
    }
    const auto c = compare_values_total(value, *extreme_);
    if (kind_ == Kind::Min ? c < 0 : c > 0) extreme_ = std::move(value);
    return;
  }
  // Counts, sums and Nulls have no use for owning the value, so the const overload serves them.
  fold(static_cast<const ZelkValue&>(value));
}

bool AggState::absorb(const AggState& later) {
  switch (kind_) {
    case Kind::CountRows:
    case Kind::CountValues: count_ += later.count_; return true;
    case Kind::Min:
    case Kind::Max:
      // Strictly better only: of equal values the earlier one stays.
      if (later.extreme_ &&
          (!extreme_ || (kind_ == Kind::Min ? compare_values_total(*later.extreme_, *extreme_) < 0
                                            : compare_values_total(*later.extreme_, *extreme_) > 0))) {
        extreme_ = later.extreme_;
      }
      return true;
    case Kind::Sum:
    case Kind::Avg: break;
  }
  // An overflow inside later left a value out of its sum, so its running sums no longer describe
  // its values and cannot be shifted by ours.
  if (floats_ > 0 || later.floats_ > 0 || durations_ > 0 || later.durations_ > 0 ||
      later.overflow_) {
    return false;
  }
  ints_ += later.ints_;
  if (overflow_) return true;  // the first overflow stands
  // Folded one by one, the later values would have made the running sums
  // int_sum_ + (each of later's running sums): an overflow exactly when one
  // of them leaves the Int range.
  const __int128 base = int_sum_;
  // The sums are widened so that they cannot overflow themselves. With int_sum_ 5 below the Int
  // maximum and later values 10 and -10, later's greatest running sum is 10 and high passes the
  // limit, though the final sum would fit; folding one by one fails there too.
  const __int128 low = base + later.prefix_min_;
  const __int128 high = base + later.prefix_max_;
  if (low < std::numeric_limits<std::int64_t>::min() ||
      high > std::numeric_limits<std::int64_t>::max()) {
    overflow_ = true;
    return true;
  }
  prefix_min_ = std::min(prefix_min_, static_cast<std::int64_t>(low));
  prefix_max_ = std::max(prefix_max_, static_cast<std::int64_t>(high));
  // Cannot overflow: later's total lies between its least and greatest running sums, and both ends
  // were just checked.
  int_sum_ += later.int_sum_;
  return true;
}

std::expected<ZelkValue, ExecutorError> AggState::finalize() const {
  switch (kind_) {
    case Kind::CountRows:
    case Kind::CountValues: return ZelkValue(static_cast<std::int64_t>(count_));
    case Kind::Min:
    case Kind::Max: return extreme_ ? *extreme_ : ZelkValue();
    case Kind::Sum:
    case Kind::Avg: break;
  }
  const char* name = kind_ == Kind::Sum ? "sum" : "avg";
  // Tested first, so an overflow is reported even when Durations and numbers were mixed.
  if (overflow_) return std::unexpected(ExecutorError::runtime_error(std::string(name) + "() overflowed"));
  const std::uint64_t numbers = ints_ + floats_;
  if (duration_sum_ && numbers > 0) {
    return std::unexpected(
        ExecutorError::runtime_error(std::string(name) + "() can't add durations and numbers"));
  }
  if (kind_ == Kind::Sum) {
    if (duration_sum_) return ZelkValue(*duration_sum_);
    if (numbers == 0) return ZelkValue(std::int64_t{0});
    if (floats_ > 0) return ZelkValue(float_sum_ + static_cast<double>(int_sum_));
    return ZelkValue(int_sum_);
  }
  if (duration_sum_) {
    auto avg = duration_sum_->try_div_int(static_cast<std::int64_t>(durations_));
    if (!avg) return std::unexpected(ExecutorError::runtime_error("avg() overflowed"));
    return ZelkValue(*avg);
  }
  // Keeps the division below from a zero count. Ints 1 and 2 with Float 1.5 give (1.5 + 3) / 3 =
  // 1.5.
  if (numbers == 0) return ZelkValue();
  return ZelkValue((float_sum_ + static_cast<double>(int_sum_)) / static_cast<double>(numbers));
}

std::vector<AggState> seed_aggs(const std::vector<StreamableAggSpec>& specs) {
  std::vector<AggState> out;
  out.reserve(specs.size());
  for (const StreamableAggSpec& s : specs) out.emplace_back(s.kind);
  return out;
}

}  // namespace zelk::executor
