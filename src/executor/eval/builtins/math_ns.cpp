// The `math` namespace: constants, elementary functions, rounding, extremes,
// integer divisors and a clock-seeded random number (algorithms in
// math/math_algorithms.hpp). An Int argument of a floating-point function is
// read as the nearest double; any other kind gives Null, and so does every
// failed guard. The errors raised here are a precision that is no integer
// and a rounding mode that `math.round` does not know.
#include <array>
#include <cmath>
#include <expected>
#include <limits>
#include <string>
#include <utility>

#include "executor/eval/builtins/clock_rng.hpp"
#include "executor/eval/builtins/dispatch.hpp"
#include "executor/eval/builtins/math/math_algorithms.hpp"
#include "executor/eval/builtins/strings/text_args.hpp"
#include "store/types/float_text.hpp"

namespace zelk::executor::builtins::math_ns {

namespace {

using text_args::ascii_lower;
using text_args::int_arg;

// Argument i as a double when it is an Int or a Float.
std::optional<double> number_arg(Args a, std::size_t i) noexcept {
  const ZelkValue* v = arg(a, i);
  if (v == nullptr) return std::nullopt;
  if (v->is_int()) return static_cast<double>(v->as_int());
  if (v->is_float()) return v->as_float();
  return std::nullopt;
}

// A Float function of one number with a guard on its argument.
template <double (*F)(double), bool (*Guard)(double)>
ZelkValue unary(Args a) {
  const std::optional<double> x = number_arg(a, 0);
  if (!x || (Guard != nullptr && !Guard(*x))) return ZelkValue();
  return ZelkValue(F(*x));
}

// A Float function of two numbers.
template <double (*F)(double, double)>
ZelkValue binary(Args a) {
  const std::optional<double> x = number_arg(a, 0);
  const std::optional<double> y = number_arg(a, 1);
  if (!x || !y) return ZelkValue();
  return ZelkValue(F(*x, *y));
}

constexpr bool (*kNoGuard)(double) = nullptr;
bool unit_interval(double x) { return x >= -1.0 && x <= 1.0; }
bool non_negative(double x) { return x >= 0.0; }
bool positive(double x) { return x > 0.0; }

double f_sin(double x) { return std::sin(x); }
double f_cos(double x) { return std::cos(x); }
double f_tan(double x) { return std::tan(x); }
double f_atan(double x) { return std::atan(x); }
double f_asin(double x) { return std::asin(x); }
double f_acos(double x) { return std::acos(x); }
double f_cot(double x) { return 1.0 / std::tan(x); }
double f_sinh(double x) { return std::sinh(x); }
double f_cosh(double x) { return std::cosh(x); }
double f_tanh(double x) { return std::tanh(x); }
double f_coth(double x) { return 1.0 / std::tanh(x); }
double f_exp(double x) { return std::exp(x); }
double f_sqrt(double x) { return std::sqrt(x); }
double f_ln(double x) { return std::log(x); }
double f_log10(double x) { return std::log10(x); }
double f_sigmoid(double x) { return 1.0 / (1.0 + std::exp(-x)); }
double f_degrees(double x) { return x * 57.29577951308232; }
double f_radians(double x) { return x * 0.017453292519943295; }
double f_atan2(double y, double x) { return std::atan2(y, x); }
double f_pow(double b, double e) { return std::pow(b, e); }
double f_hypot(double x, double y) { return std::hypot(x, y); }

ZelkValue fn_pi(Args) { return ZelkValue(3.141592653589793); }
ZelkValue fn_e(Args) { return ZelkValue(2.718281828459045); }
ZelkValue fn_random(Args) { return ZelkValue(ClockSeededGenerator::sub_second_seed().unit()); }

ZelkValue fn_log_base(Args a) {
  const std::optional<double> x = number_arg(a, 0);
  const std::optional<double> base = number_arg(a, 1);
  if (!x || !base || *base == 1.0 || *x <= 0.0 || *base <= 0.0) return ZelkValue();
  return ZelkValue(std::log(*x) / std::log(*base));
}

ZelkValue fn_abs(Args a) {
  const ZelkValue* x = arg(a, 0);
  if (x == nullptr) return ZelkValue();
  if (x->is_int()) {
    const std::int64_t v = x->as_int();
    if (v == std::numeric_limits<std::int64_t>::min()) return ZelkValue();
    return ZelkValue(v < 0 ? -v : v);
  }
  if (x->is_float()) return ZelkValue(std::fabs(x->as_float()));
  return ZelkValue();
}

// ceil, floor and trunc: an Int stays as it is; a Float is rounded and must
// fit an Int.
template <double (*F)(double)>
ZelkValue to_integral(Args a) {
  const ZelkValue* x = arg(a, 0);
  if (x == nullptr) return ZelkValue();
  if (x->is_int()) return *x;
  if (!x->is_float()) return ZelkValue();
  if (auto i = integral_to_int(F(x->as_float()))) return ZelkValue(*i);
  return ZelkValue();
}
double f_ceil(double x) { return std::ceil(x); }
double f_floor(double x) { return std::floor(x); }
double f_trunc(double x) { return std::trunc(x); }

// The precision of math.round: an Int, or a Float that is a whole number
// within the Int range (2.0 is 2), taken whole. No argument is no
// precision; a Null one makes the result Null; anything else is refused.
struct Precision {
  bool null = false;
  std::optional<std::int64_t> digits;
};
std::expected<Precision, std::string> round_precision(Args a) {
  const ZelkValue* p = arg(a, 1);
  if (p == nullptr) return Precision{};
  if (p->is_null()) return Precision{true, std::nullopt};
  std::optional<std::int64_t> whole;
  if (p->is_int()) {
    whole = p->as_int();
  } else if (p->is_float() && std::trunc(p->as_float()) == p->as_float()) {
    whole = integral_to_int(p->as_float());
  }
  if (!whole) {
    const std::string got = p->is_string()  ? "'" + p->as_string() + "'"
                            : p->is_float() ? store::float_plain_text(p->as_float())
                                            : value_kind(*p);
    return std::unexpected("`math.round` precision must be an integer, got " + got);
  }
  return Precision{false, whole};
}

// A Null precision or mode gives Null, as a Null number does: rounding is
// not done with an argument left out.
ZelkValue fn_round(Args a) {
  const ZelkValue* x = arg(a, 0);
  if (x == nullptr || !x->is_number()) return ZelkValue();
  auto precision = round_precision(a);
  if (!precision) return raise(std::move(precision.error()));
  RoundMode mode = RoundMode::HalfUp;
  if (const ZelkValue* m = arg(a, 2); m != nullptr) {
    if (m->is_null()) return ZelkValue();
    const std::optional<RoundMode> parsed =
        m->is_string() ? parse_round_mode(ascii_lower(m->as_string())) : std::nullopt;
    if (!parsed) {
      std::string got = m->is_string() ? "'" + m->as_string() + "'" : value_kind(*m);
      return raise("`math.round` mode must be one of " + std::string(kRoundModeWords) + ", got " + got);
    }
    mode = *parsed;
  }
  if (precision->null) return ZelkValue();
  // An Int is rounded in integers, so it keeps its exact value.
  if (x->is_int()) return round_int(x->as_int(), precision->digits, mode);
  return round_value(x->as_float(), precision->digits, mode);
}

ZelkValue fn_sign(Args a) {
  const ZelkValue* x = arg(a, 0);
  if (x == nullptr) return ZelkValue();
  if (x->is_int()) {
    const std::int64_t v = x->as_int();
    return ZelkValue(std::int64_t{v > 0 ? 1 : (v < 0 ? -1 : 0)});
  }
  if (!x->is_float() || std::isnan(x->as_float())) return ZelkValue();
  const double f = x->as_float();
  // Both zeros are 0, as the Int 0 is.
  return ZelkValue(std::int64_t{f > 0 ? 1 : (f < 0 ? -1 : 0)});
}

ZelkValue fn_min(Args a) { return extreme(a, false).value_or(ZelkValue()); }
ZelkValue fn_max(Args a) { return extreme(a, true).value_or(ZelkValue()); }

// math.clamp: a lower bound above the upper one, or a NaN bound, lies outside
// the function's domain and gives Null.
ZelkValue fn_clamp(Args a) {
  const ZelkValue* x = arg(a, 0);
  const ZelkValue* lo = arg(a, 1);
  const ZelkValue* hi = arg(a, 2);
  if (x == nullptr || lo == nullptr || hi == nullptr) return ZelkValue();
  if (x->is_int() && lo->is_int() && hi->is_int()) {
    if (lo->as_int() > hi->as_int()) return ZelkValue();
    return ZelkValue(std::min(std::max(x->as_int(), lo->as_int()), hi->as_int()));
  }
  const std::optional<double> xv = number_arg(a, 0);
  const std::optional<double> lv = number_arg(a, 1);
  const std::optional<double> hv = number_arg(a, 2);
  if (!xv || !lv || !hv || std::isnan(*lv) || std::isnan(*hv) || *lv > *hv) return ZelkValue();
  if (std::isnan(*xv)) return ZelkValue(*xv);
  return ZelkValue(std::min(std::max(*xv, *lv), *hv));
}

ZelkValue fn_lerp(Args a) {
  const std::optional<double> x = number_arg(a, 0);
  const std::optional<double> y = number_arg(a, 1);
  const std::optional<double> t = number_arg(a, 2);
  if (!x || !y || !t) return ZelkValue();
  return ZelkValue(*x + (*y - *x) * *t);
}

ZelkValue fn_gcd(Args a) {
  const std::int64_t* x = int_arg(a, 0);
  const std::int64_t* y = int_arg(a, 1);
  if (!x || !y) return ZelkValue();
  if (auto g = gcd(*x, *y)) return ZelkValue(*g);
  return ZelkValue();
}

ZelkValue fn_lcm(Args a) {
  const std::int64_t* x = int_arg(a, 0);
  const std::int64_t* y = int_arg(a, 1);
  if (!x || !y) return ZelkValue();
  if (auto l = lcm(*x, *y)) return ZelkValue(*l);
  return ZelkValue();
}

using Fn = ZelkValue (*)(Args);

constexpr std::array<std::pair<std::string_view, Fn>, 38> kFunctions{{
    {"sin", &unary<&f_sin, kNoGuard>},
    {"cos", &unary<&f_cos, kNoGuard>},
    {"tan", &unary<&f_tan, kNoGuard>},
    {"atan", &unary<&f_atan, kNoGuard>},
    {"asin", &unary<&f_asin, &unit_interval>},
    {"acos", &unary<&f_acos, &unit_interval>},
    {"cot", &unary<&f_cot, kNoGuard>},
    {"sinh", &unary<&f_sinh, kNoGuard>},
    {"cosh", &unary<&f_cosh, kNoGuard>},
    {"tanh", &unary<&f_tanh, kNoGuard>},
    {"coth", &unary<&f_coth, kNoGuard>},
    {"exp", &unary<&f_exp, kNoGuard>},
    {"sqrt", &unary<&f_sqrt, &non_negative>},
    {"ln", &unary<&f_ln, &positive>},
    {"log", &unary<&f_ln, &positive>},
    {"log10", &unary<&f_log10, &positive>},
    {"sigmoid", &unary<&f_sigmoid, kNoGuard>},
    {"degrees", &unary<&f_degrees, kNoGuard>},
    {"radians", &unary<&f_radians, kNoGuard>},
    {"pi", &fn_pi},
    {"e", &fn_e},
    {"random", &fn_random},
    {"atan2", &binary<&f_atan2>},
    {"pow", &binary<&f_pow>},
    {"hypot", &binary<&f_hypot>},
    {"log_base", &fn_log_base},
    {"abs", &fn_abs},
    {"ceil", &to_integral<&f_ceil>},
    {"floor", &to_integral<&f_floor>},
    {"trunc", &to_integral<&f_trunc>},
    {"round", &fn_round},
    {"sign", &fn_sign},
    {"min", &fn_min},
    {"max", &fn_max},
    {"clamp", &fn_clamp},
    {"lerp", &fn_lerp},
    {"gcd", &fn_gcd},
    {"lcm", &fn_lcm},
}};

}  // namespace

DispatchResult dispatch(std::string_view name, Args args, const Graph& /*store*/) {
  for (const auto& [word, fn] : kFunctions) {
    if (word == name) return fn(args);
  }
  return std::nullopt;
}

}  // namespace zelk::executor::builtins::math_ns
