// The `number` namespace: formatting as text, bases 2 to 36, Roman
// numerals, named bitwise operations and nine predicates (algorithms in
// numbers/number_format.hpp). A wrong kind gives Null; only the shifts of
// `number.bitop` and an oversized `number.format` raise an error.
#include <cmath>
#include <new>
#include <string>

#include "executor/eval/builtins/dispatch.hpp"
#include "executor/eval/builtins/numbers/number_format.hpp"
#include "executor/eval/builtins/strings/text_args.hpp"

namespace zelk::executor::builtins::number {

namespace {

using text_args::ascii_lower;
using text_args::finish;
using text_args::int_arg;
using text_args::string_arg;

// Decimals and separator are optional: where int_arg or string_arg gives no pointer, the formatter
// receives an empty optional and falls back to plain or ungrouped text. An Int is formatted
// through the nearest double, so 9007199254740993 (2^53 + 1) is written as 9007199254740992.
ZelkValue fn_format(Args a) {
  const ZelkValue* x = arg(a, 0);
  if (x == nullptr || !x->is_number()) return ZelkValue();
  const double v = x->is_int() ? static_cast<double>(x->as_int()) : x->as_float();
  const std::int64_t* decimals = int_arg(a, 1);
  const std::string* sep = string_arg(a, 2);
  return finish(format(v, decimals ? std::optional<std::int64_t>(*decimals) : std::nullopt,
                       sep ? std::optional<std::string_view>(*sep) : std::nullopt));
}

ZelkValue fn_to_base(Args a) {
  const std::int64_t* n = int_arg(a, 0);
  const std::int64_t* base = int_arg(a, 1);
  if (!n || !base) return ZelkValue();
  // A base outside 2..36 comes back from to_base as no value and so becomes Null, not an error.
  auto text = to_base(*n, *base);
  return text ? ZelkValue(std::move(*text)) : ZelkValue();
}

ZelkValue fn_from_base(Args a) {
  const std::string* s = string_arg(a, 0);
  const std::int64_t* base = int_arg(a, 1);
  if (!s || !base) return ZelkValue();
  auto n = from_base(*s, *base);
  return n ? ZelkValue(*n) : ZelkValue();
}

ZelkValue fn_to_roman(Args a) {
  const std::int64_t* n = int_arg(a, 0);
  if (!n) return ZelkValue();
  auto text = to_roman(*n);
  return text ? ZelkValue(std::move(*text)) : ZelkValue();
}

ZelkValue fn_from_roman(Args a) {
  const std::string* s = string_arg(a, 0);
  if (!s) return ZelkValue();
  auto n = from_roman(*s);
  return n ? ZelkValue(*n) : ZelkValue();
}

// All three arguments are required, even for "not", which then ignores the third. The word is
// lower-cased here because bitop compares it with lower-case names only, so "XOR" and "xor" both
// work.
ZelkValue fn_bitop(Args a) {
  const std::int64_t* x = int_arg(a, 0);
  const std::string* op = string_arg(a, 1);
  const std::int64_t* y = int_arg(a, 2);
  if (!x || !op || !y) return ZelkValue();
  return finish(bitop(*x, ascii_lower(*op), *y));
}

// A predicate over Int and Float: `on_int` and `on_float` give the answer;
// a null test means that kind gives Null.
template <bool (*OnInt)(std::int64_t), bool (*OnFloat)(double)>
ZelkValue predicate(Args a) {
  const ZelkValue* x = arg(a, 0);
  if (x == nullptr) return ZelkValue();
  // OnInt is called without a null test, so every instantiation must name a real function for it;
  // only OnFloat may be null.
  if (x->is_int()) return ZelkValue(OnInt(x->as_int()));
  if (x->is_float() && OnFloat != nullptr) return ZelkValue(OnFloat(x->as_float()));
  return ZelkValue();
}

// For questions whose answer is the same for every Int: is_integer and is_finite.
bool always(std::int64_t) { return true; }
bool never(std::int64_t) { return false; }
bool int_even(std::int64_t n) { return n % 2 == 0; }
// The remainder takes the sign of n, so -3 % 2 is -1; comparing with 0 instead of 1 keeps negative
// odd numbers odd.
bool int_odd(std::int64_t n) { return n % 2 != 0; }
bool int_positive(std::int64_t n) { return n > 0; }
bool int_negative(std::int64_t n) { return n < 0; }
bool int_zero(std::int64_t n) { return n == 0; }
// The finiteness test is needed because an infinity equals its own truncation and would otherwise
// count as an integer. 2.0 passes, 2.5 does not.
bool float_integer(double v) { return std::isfinite(v) && std::trunc(v) == v; }
// NaN fails this comparison and the two below, so these predicates answer false for it, not Null.
// -0.0 is zero and not negative.
bool float_positive(double v) { return v > 0; }
bool float_negative(double v) { return v < 0; }
bool float_zero(double v) { return v == 0; }
bool float_nan(double v) { return std::isnan(v); }
bool float_finite(double v) { return std::isfinite(v); }
bool float_infinite(double v) { return std::isinf(v); }
// A typed null that can stand as the OnFloat template argument. Parity is asked of Ints only, so
// is_even gives Null even for 2.0.
constexpr bool (*kNoFloat)(double) = nullptr;

}  // namespace

// Picks the function by exact name first and calls it in one place at the end.
DispatchResult dispatch(std::string_view name, Args args, const Graph& /*store*/) {
  ZelkValue (*fn)(Args) = nullptr;
  if (name == "format") {
    fn = &fn_format;
  } else if (name == "to_base") {
    fn = &fn_to_base;
  } else if (name == "from_base") {
    fn = &fn_from_base;
  } else if (name == "to_roman") {
    fn = &fn_to_roman;
  } else if (name == "from_roman") {
    fn = &fn_from_roman;
  } else if (name == "bitop") {
    fn = &fn_bitop;
  } else if (name == "is_integer") {
    fn = &predicate<&always, &float_integer>;
  } else if (name == "is_even") {
    fn = &predicate<&int_even, kNoFloat>;
  } else if (name == "is_odd") {
    fn = &predicate<&int_odd, kNoFloat>;
  } else if (name == "is_positive") {
    fn = &predicate<&int_positive, &float_positive>;
  } else if (name == "is_negative") {
    fn = &predicate<&int_negative, &float_negative>;
  } else if (name == "is_zero") {
    fn = &predicate<&int_zero, &float_zero>;
  } else if (name == "is_nan") {
    fn = &predicate<&never, &float_nan>;
  } else if (name == "is_finite") {
    fn = &predicate<&always, &float_finite>;
  } else if (name == "is_infinite") {
    fn = &predicate<&never, &float_infinite>;
  } else {
    // An empty result means that the namespace has no such function, which differs from a known
    // function answering Null.
    return std::nullopt;
  }
  return fn(args);
}

}  // namespace zelk::executor::builtins::number
