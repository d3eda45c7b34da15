#include "executor/eval/builtins/lists/list_order.hpp"

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <optional>
#include <utility>
#include <vector>

#include "executor/eval/builtins/lists/list_args.hpp"
#include "executor/eval/builtins/lists/list_limits.hpp"
#include "executor/eval/compare.hpp"

namespace zelk::executor::builtins::list {

namespace {

using list_args::List;
using list_args::list_arg;
using list_args::ascii_lower;
using list_args::int_arg;

// The first non-Null element that the total order of values places before
// (min) or after (max) every element met before it: the first of equal
// extremes wins.
ZelkValue extreme(Args a, std::weak_ordering replace_when) {
  const List* l = list_arg(a, 0);
  if (!l) return ZelkValue();
  const ZelkValue* current = nullptr;
  for (const ZelkValue& e : *l) {
    if (e.is_null()) continue;
    if (current == nullptr || compare_values_total(*current, e) == replace_when) current = &e;
  }
  return current != nullptr ? *current : ZelkValue();
}

// C(n, k) with k <= n, or nullopt past 2^64 - 1.
std::optional<std::uint64_t> binomial(std::uint64_t n, std::uint64_t k) noexcept {
  k = std::min(k, n - k);
  std::uint64_t c = 1;
  for (std::uint64_t i = 1; i <= k; ++i) {
    // c * (n - k + i) / i stays exact: c is C(n - k + i - 1, i - 1), and
    // the product is divisible by i. Split the division to delay overflow.
    const std::uint64_t g = std::gcd(c, i);
    const auto m = list_limits::checked_mul(c / g, (n - k + i) / (i / g));
    if (!m) return std::nullopt;
    c = *m;
  }
  return c;
}

}  // namespace

ZelkValue fn_sort(Args a) {
  const List* l = list_arg(a, 0);
  if (!l) return ZelkValue();
  const ZelkValue* direction = arg(a, 1);
  const bool descending =
      direction != nullptr && direction->is_string() && ascii_lower(direction->as_string()) == "desc";
  List out = *l;
  // A strict weak order, so the stable sort is well defined for any mix of
  // kinds; equal elements keep their input order.
  std::stable_sort(out.begin(), out.end(),
                   [](const ZelkValue& x, const ZelkValue& y) { return compare_values_total(x, y) < 0; });
  if (descending) std::reverse(out.begin(), out.end());
  return ZelkValue(std::move(out));
}

ZelkValue fn_min(Args a) { return extreme(a, std::weak_ordering::greater); }

ZelkValue fn_max(Args a) { return extreme(a, std::weak_ordering::less); }

ZelkValue fn_combinations(Args a) {
  const List* l = list_arg(a, 0);
  const std::int64_t* k_arg = int_arg(a, 1);
  if (!l || !k_arg) return ZelkValue();
  const std::uint64_t n = l->size();
  if (*k_arg < 0 || static_cast<std::uint64_t>(*k_arg) > n) return ZelkValue(List());
  const auto k = static_cast<std::size_t>(*k_arg);
  // Every element lies in equally many combinations, so the copies hold
  // the average element footprint each.
  const auto count = binomial(n, k);
  const auto elements = count ? list_limits::checked_mul(*count, k) : std::nullopt;
  std::optional<std::uint64_t> bytes;
  if (elements) {
    const std::uint64_t average = n == 0 ? 0 : (list_limits::list_footprint(*l) + n - 1) / n;
    bytes = list_limits::checked_mul(*elements + *count, std::max<std::uint64_t>(average, sizeof(ZelkValue)));
  }
  if (auto err = list_limits::check_size("list.combinations", elements, bytes)) return raise(std::move(*err));
  // Positions in lexicographic order: advance the last position that can
  // still move right, and reset the ones after it.
  List out;
  out.reserve(*count);
  std::vector<std::size_t> pos(k);
  for (std::size_t i = 0; i < k; ++i) pos[i] = i;
  while (true) {
    List combination;
    combination.reserve(k);
    for (std::size_t p : pos) combination.push_back((*l)[p]);
    out.emplace_back(std::move(combination));
    std::size_t i = k;
    while (i > 0 && pos[i - 1] == n - k + (i - 1)) --i;
    if (i == 0) break;
    ++pos[i - 1];
    for (std::size_t j = i; j < k; ++j) pos[j] = pos[j - 1] + 1;
  }
  return ZelkValue(std::move(out));
}

}  // namespace zelk::executor::builtins::list
