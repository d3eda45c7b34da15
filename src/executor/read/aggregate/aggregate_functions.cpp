/*
 * Computes one aggregate item over a group by taking its rows in order and keeping only what the
 * final answer needs. add evaluates the argument, take filters it through admit when DISTINCT is
 * asked and stores it by kind, and finish turns the stored state into the value. The first error
 * from add ends the work, and finish moves results out, so it is called once, after the last row.
 * compute_aggregate_expr runs that sequence over rows already at hand.
 */
#include "executor/read/aggregate/aggregate_functions.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "executor/eval/compare.hpp"
#include "store/types/float_text.hpp"

namespace zelk::executor {

using analyzer::ResolvedExpr;

// For an item that is no aggregate, call_ stays null, and add and finish test that before they
// look at kind_. The expression is held by reference and must outlive this object.
CollectedAggregate::CollectedAggregate(const ResolvedExpr& expr) : expr_(expr) {
  const auto* call = expr.get_if<ResolvedExpr::Function>();
  if (call == nullptr || !call->function.is_aggregate()) return;
  call_ = call;
  kind_ = call->function.aggregate_kind();
  if (call->distinct) seen_.emplace();
  // take and finish use sum_ unchecked for these two kinds, so it must exist from the start.
  if (kind_ == Kind::Sum) sum_.emplace(AggState::Kind::Sum);
  if (kind_ == Kind::Avg) sum_.emplace(AggState::Kind::Avg);
}

bool CollectedAggregate::admit(const ZelkValue& value) {
  // Without DISTINCT every value passes. Otherwise the test also records the key, so it may run
  // only once per value.
  if (!seen_) return true;
  if (value.is_node()) return seen_nodes_.insert(value.node_id());
  if (value.is_relationship()) return seen_rels_.insert(value.rel_id());
  return seen_->insert(GroupValueKey::from_value(value)).second;
}

void CollectedAggregate::take(ZelkValue value) {
  switch (kind_) {
    case Kind::Count:
      if (!value.is_null() && admit(value)) ++count_;
      return;
    case Kind::Sum:
    case Kind::Avg:
      if (admit(value)) sum_->fold(std::move(value));
      return;
    case Kind::Min:
      if (value.is_null() || !admit(value)) return;
      if (!extreme_ || compare_values_total(*extreme_, value) > 0) extreme_ = std::move(value);
      return;
    case Kind::Max:
      if (value.is_null() || !admit(value)) return;
      // Replaces on equality, so the last of equal values stays; AggState keeps the first for max.
      if (!extreme_ || compare_values_total(*extreme_, value) <= 0) extreme_ = std::move(value);
      return;
    case Kind::Collect:
      if (!value.is_null() && admit(value)) values_.push_back(std::move(value));
      return;
    case Kind::Stdev:
    case Kind::Stdevp:
    case Kind::PercentileCont:
    case Kind::PercentileDisc:
      if (!admit(value)) return;
      if (value.is_int()) {
        // std::move is only a cast here: the value is moved while the pair is built, after its
        // number was read.
        numbers_.emplace_back(static_cast<double>(value.as_int()), std::move(value));
      } else if (value.is_float()) {
        numbers_.emplace_back(value.as_float(), std::move(value));
      }
      return;
  }
}

// A percentile must be a fraction: a percent (50), a Null or a text read as
// some other fraction would answer silently wrong.
std::optional<ExecutorError> CollectedAggregate::check_percentile(const ZelkValue& p) const {
  if (p.is_int() && (p.as_int() == 0 || p.as_int() == 1)) return std::nullopt;
  // NaN fails both comparisons and is refused.
  if (p.is_float() && p.as_float() >= 0.0 && p.as_float() <= 1.0) return std::nullopt;
  std::string got;
  if (p.is_int()) {
    got = std::to_string(p.as_int());
  } else if (p.is_float()) {
    got = store::float_plain_text(p.as_float());
  } else if (p.is_string()) {
    got = "'" + p.as_string() + "'";
  } else {
    got = value_kind(p);
  }
  const std::string_view name = kind_ == Kind::PercentileCont ? "percentileCont" : "percentileDisc";
  return ExecutorError::runtime_error(std::string(name) + "() percentile must be a number between 0.0 and 1.0, got " +
                                      got);
}

std::optional<ExecutorError> CollectedAggregate::add(const Row& row, const EvalContext& ctx) {
  // Counts the row before anything can return early, as count() without an argument answers rows_
  // alone.
  const bool first = rows_++ == 0;
  if (call_ == nullptr) {
    if (first) {
      auto v = eval_expr_result(expr_, row, ctx);
      if (!v) return from_eval(std::move(v.error()));
      first_ = std::move(*v);
    }
    return std::nullopt;
  }
  const bool percentile = kind_ == Kind::PercentileCont || kind_ == Kind::PercentileDisc;
  if (percentile && call_->args.size() < 2) return std::nullopt;
  if (call_->args.empty()) return std::nullopt;
  auto v = eval_expr_result(call_->args.front(), row, ctx);
  if (!v) return from_eval(std::move(v.error()));
  // The percentile is checked even when the first row's value is Null, so finish can rely on it
  // once a row was added.
  if (percentile && first) {
    auto p = eval_expr_result(call_->args[1], row, ctx);
    if (!p) return from_eval(std::move(p.error()));
    if (auto refused = check_percentile(*p)) return refused;
    percentile_ = std::move(*p);
  }
  take(std::move(*v));
  return std::nullopt;
}

namespace {

// A percentile has been checked to be a number in [0, 1].
double percentile_value(const std::optional<ZelkValue>& p) {
  return p->is_int() ? static_cast<double>(p->as_int()) : p->as_float();
}

// A strict weak order of doubles that puts NaN after every number, as the
// total order of values does.
bool float_less(double a, double b) noexcept {
  // A plain a < b with NaN in the list would break the ordering that stable_sort requires.
  if (std::isnan(a)) return false;
  if (std::isnan(b)) return true;
  return a < b;
}

}  // namespace

std::expected<ZelkValue, ExecutorError> CollectedAggregate::finish() {
  if (call_ == nullptr) return rows_ == 0 ? ZelkValue() : std::move(*first_);
  switch (kind_) {
    case Kind::Count:
      if (call_->args.empty()) return ZelkValue(static_cast<std::int64_t>(rows_));
      return ZelkValue(static_cast<std::int64_t>(count_));
    case Kind::Sum:
    case Kind::Avg:
      if (call_->args.empty()) return ZelkValue();
      return sum_->finalize();
    case Kind::Min:
    case Kind::Max: return extreme_ ? std::move(*extreme_) : ZelkValue();
    case Kind::Collect: return ZelkValue(std::move(values_));
    case Kind::Stdev:
    case Kind::Stdevp: {
      if (call_->args.empty()) return ZelkValue();
      const std::size_t n = numbers_.size();
      const bool sample = kind_ == Kind::Stdev;
      if (n == 0 || (sample && n == 1)) return ZelkValue(0.0);
      // -0.0 changes nothing it is added to, while starting from 0.0 would turn a sum of negative
      // zeros positive.
      double sum = -0.0;
      for (const auto& [x, v] : numbers_) sum += x;
      const double mean = sum / static_cast<double>(n);
      double ss = -0.0;
      for (const auto& [x, v] : numbers_) ss += (x - mean) * (x - mean);
      // For 2 and 4 the mean is 3 and ss is 2: the sample deviation is sqrt(2 / 1), the
      // population's sqrt(2 / 2) = 1.
      return ZelkValue(std::sqrt(ss / static_cast<double>(sample ? n - 1 : n)));
    }
    case Kind::PercentileCont: {
      if (call_->args.size() < 2 || rows_ == 0 || numbers_.empty()) return ZelkValue();
      const double p = percentile_value(percentile_);
      std::vector<double> xs;
      xs.reserve(numbers_.size());
      for (const auto& [x, v] : numbers_) xs.push_back(x);
      std::stable_sort(xs.begin(), xs.end(), float_less);
      const std::size_t n = xs.size();
      // For 10, 20, 30, 40 and p = 0.5, pos is 1.5, so lo is 1, hi is 2 and f is 0.5, which gives
      // 25. numbers_ is not empty here, so n - 1 does not wrap.
      const double pos = p * static_cast<double>(n - 1);
      const auto lo = static_cast<std::size_t>(std::floor(pos));
      const auto hi = static_cast<std::size_t>(std::ceil(pos));
      if (hi >= n || lo == hi) return ZelkValue(xs[lo]);
      const double f = pos - static_cast<double>(lo);
      return ZelkValue((1 - f) * xs[lo] + f * xs[hi]);
    }
    case Kind::PercentileDisc: {
      if (call_->args.size() < 2 || rows_ == 0 || numbers_.empty()) return ZelkValue();
      const double p = percentile_value(percentile_);
      std::stable_sort(numbers_.begin(), numbers_.end(), [](const auto& a, const auto& b) {
        return compare_values_total(a.second, b.second) < 0;
      });
      const std::size_t n = numbers_.size();
      // std::round takes halves away from zero: four numbers at p = 0.5 give 1.5, so rank 2, the
      // third number.
      const auto rank = static_cast<std::size_t>(std::round(p * static_cast<double>(n - 1)));
      return std::move(numbers_[std::min(n - 1, rank)].second);
    }
  }
  return ZelkValue();
}

std::expected<ZelkValue, ExecutorError> compute_aggregate_expr(const ResolvedExpr& expr,
                                                               std::span<const Row> rows,
                                                               const EvalContext& ctx) {
  CollectedAggregate agg(expr);
  for (const Row& row : rows) {
    if (auto err = agg.add(row, ctx)) return std::unexpected(std::move(*err));
  }
  return agg.finish();
}

std::vector<ZelkValue> dedup_values(std::vector<ZelkValue> values) {
  std::unordered_set<GroupValueKey, GroupValueKeyHash> seen;
  std::vector<ZelkValue> out;
  out.reserve(values.size());
  for (ZelkValue& v : values) {
    // The key is built before the value is moved out.
    if (seen.insert(GroupValueKey::from_value(v)).second) out.push_back(std::move(v));
  }
  return out;
}

}  // namespace zelk::executor
