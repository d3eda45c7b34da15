#include "executor/eval/builtins/lists/list_aggregate.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "executor/eval/binops.hpp"
#include "executor/eval/builtins/lists/list_args.hpp"

namespace zelk::executor::builtins::list {

namespace {

using list_args::List;
using list_args::list_arg;
using list_args::string_arg;

double as_double(const ZelkValue& v) noexcept {
  return v.is_int() ? static_cast<double>(v.as_int()) : v.as_float();
}

// The numeric views of the list's elements (Ints converted, Nulls skipped),
// or nullopt at the first element of another kind.
std::optional<std::vector<double>> numbers(const List& l) {
  std::vector<double> out;
  out.reserve(l.size());
  for (const ZelkValue& e : l) {
    if (e.is_null()) continue;
    if (!e.is_number()) return std::nullopt;
    out.push_back(as_double(e));
  }
  return out;
}

enum class Fold { Sum, Product };

// A running Int that turns into a Float at the first Float.
struct Running {
  bool is_float = false;
  std::int64_t i = 0;
  double f = 0;

  ZelkValue value() const { return is_float ? ZelkValue(f) : ZelkValue(i); }
  void to_float() noexcept {
    if (!is_float) f = static_cast<double>(i);
    is_float = true;
  }
};

// Combines x into r by sum or product; false on Int overflow.
bool combine(Running& r, const ZelkValue& x, Fold fold) noexcept {
  if (x.is_float()) r.to_float();
  if (r.is_float) {
    r.f = fold == Fold::Sum ? r.f + as_double(x) : r.f * as_double(x);
    return true;
  }
  return fold == Fold::Sum ? !__builtin_add_overflow(r.i, x.as_int(), &r.i)
                           : !__builtin_mul_overflow(r.i, x.as_int(), &r.i);
}

ZelkValue fold_list(Args a, Fold fold, std::string_view name) {
  const List* l = list_arg(a, 0);
  if (!l) return ZelkValue();
  Running r;
  r.i = fold == Fold::Sum ? 0 : 1;
  for (const ZelkValue& e : *l) {
    if (e.is_null()) continue;
    if (!e.is_number()) return ZelkValue();
    if (!combine(r, e, fold)) return arithmetic_overflow(name);
  }
  return r.value();
}

}  // namespace

ZelkValue fn_sum(Args a) { return fold_list(a, Fold::Sum, "list.sum"); }

ZelkValue fn_product(Args a) { return fold_list(a, Fold::Product, "list.product"); }

ZelkValue fn_avg(Args a) {
  const List* l = list_arg(a, 0);
  if (!l) return ZelkValue();
  const auto xs = numbers(*l);
  if (!xs || xs->empty()) return ZelkValue();
  double sum = 0.0;
  for (double x : *xs) sum += x;
  return ZelkValue(sum / static_cast<double>(xs->size()));
}

ZelkValue fn_stdev(Args a) {
  const List* l = list_arg(a, 0);
  if (!l) return ZelkValue();
  const auto xs = numbers(*l);
  if (!xs || xs->size() < 2) return ZelkValue();
  const auto n = static_cast<double>(xs->size());
  double sum = 0.0;
  for (double x : *xs) sum += x;
  const double mean = sum / n;
  double squares = 0.0;
  for (double x : *xs) squares += (x - mean) * (x - mean);
  return ZelkValue(std::sqrt(squares / (n - 1)));
}

ZelkValue fn_median(Args a) {
  const List* l = list_arg(a, 0);
  if (!l) return ZelkValue();
  auto xs = numbers(*l);
  if (!xs || xs->empty()) return ZelkValue();
  // A strict weak order with NaN after every other number (NaN equal to
  // NaN), so the sort is well defined whatever the list holds.
  std::sort(xs->begin(), xs->end(),
            [](double x, double y) { return x < y || (std::isnan(y) && !std::isnan(x)); });
  const std::size_t n = xs->size();
  if (n % 2 == 1) return ZelkValue((*xs)[n / 2]);
  return ZelkValue(((*xs)[n / 2 - 1] + (*xs)[n / 2]) * 0.5);
}

ZelkValue fn_scan(Args a) {
  const List* l = list_arg(a, 0);
  const std::string* op = string_arg(a, 1);
  if (!l || !op) return ZelkValue();
  List out;
  std::optional<Running> r;
  for (const ZelkValue& e : *l) {
    if (e.is_null()) continue;
    if (!e.is_number()) return ZelkValue();
    if (!r) {
      // The first number is taken unchanged and decides the mode.
      r.emplace();
      if (e.is_float()) {
        r->is_float = true;
        r->f = e.as_float();
      } else {
        r->i = e.as_int();
      }
      out.push_back(r->value());
      continue;
    }
    if (*op == "sum" || *op == "product") {
      if (!combine(*r, e, *op == "sum" ? Fold::Sum : Fold::Product)) {
        return arithmetic_overflow(*op == "sum" ? "list.scan sum" : "list.scan product");
      }
    } else if (*op == "min" || *op == "max") {
      const bool min = *op == "min";
      if (e.is_float()) r->to_float();
      if (r->is_float) {
        // std::fmin and std::fmax return the other operand for a NaN.
        r->f = min ? std::fmin(r->f, as_double(e)) : std::fmax(r->f, as_double(e));
      } else {
        r->i = min ? std::min(r->i, e.as_int()) : std::max(r->i, e.as_int());
      }
    } else {
      return ZelkValue();
    }
    out.push_back(r->value());
  }
  return ZelkValue(std::move(out));
}

}  // namespace zelk::executor::builtins::list
