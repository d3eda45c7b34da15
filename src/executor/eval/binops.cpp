/*
 * Evaluates negation and the binary operators of an expression on runtime values. eval_binary_ref
 * picks a helper by operator and reads its operands in place, while eval_binary owns its operands
 * so that an addition can grow one of them instead of copying. A failure is not returned: the
 * helper puts a message in the evaluation error slot and returns Null. Null is also the ordinary
 * answer for Null operands and for many pairs without a meaning, so a caller must look at the slot
 * to tell the two apart.
 */
#include "executor/eval/binops.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "ast/expr.hpp"
#include "executor/eval/builtins/types/cast_scalars.hpp"
#include "executor/eval/compare.hpp"
#include "executor/eval/eval_errors.hpp"
#include "executor/eval/regex.hpp"
#include "store/types/float_text.hpp"

namespace zelk::executor {

namespace {

using K = ZelkValue::Kind;
// This value has no positive counterpart in 64 bits. Negating it or dividing it by -1 is undefined
// behaviour in C++, so the code below tests for it before doing either.
constexpr std::int64_t kMinInt = std::numeric_limits<std::int64_t>::min();
// The double 2^63 is exact, while the largest Int is not representable as a double and would round
// up to it. Range checks are therefore half open: from -2^63 inclusive to 2^63 exclusive.
constexpr double kTwo63 = 9223372036854775808.0;  // 2^63

// Appends to the operation name, so "integer division" becomes "integer division by zero". The
// Null it returns lets a caller record the error and return in one statement.
ZelkValue division_by_zero(std::string_view operation) {
  std::string message(operation);
  message += " by zero";
  set_eval_error(std::move(message));
  return ZelkValue();
}

// The operand must already be known to be an Int or a Float. An Int beyond 2^53 in magnitude may
// be rounded, so arithmetic that mixes Int and Float is not exact there.
double as_double(const ZelkValue& v) noexcept {
  return v.is_int() ? static_cast<double>(v.as_int()) : v.as_float();
}

// ---------------------------------------------------------------- logic

// Truth of a logical operand: 1 true, 0 false, -1 Null.
int truth(const ZelkValue& v) noexcept {
  if (v.is_null()) return -1;
  if (v.is_bool()) return v.as_bool() ? 1 : 0;
  // Other kinds count as true whatever they hold, so 0 OR false is true.
  return 1;
}

// Three-valued OR. A true operand decides the result even beside Null, so the test for 1 must come
// before the test for -1: Null OR true is true, Null OR false is Null.
ZelkValue logic_or(const ZelkValue& l, const ZelkValue& r) {
  const int a = truth(l);
  const int b = truth(r);
  if (a == 1 || b == 1) return ZelkValue(true);
  if (a == -1 || b == -1) return ZelkValue();
  return ZelkValue(false);
}

// The mirror of logic_or: a false operand decides first, so Null AND false is false and Null AND
// true is Null.
ZelkValue logic_and(const ZelkValue& l, const ZelkValue& r) {
  const int a = truth(l);
  const int b = truth(r);
  if (a == 0 || b == 0) return ZelkValue(false);
  if (a == -1 || b == -1) return ZelkValue();
  return ZelkValue(true);
}

// Neither operand can decide an XOR alone, so one Null makes the result Null. After that test both
// truths are 0 or 1 and differ exactly when one side is true.
ZelkValue logic_xor(const ZelkValue& l, const ZelkValue& r) {
  const int a = truth(l);
  const int b = truth(r);
  if (a == -1 || b == -1) return ZelkValue();
  return ZelkValue(a != b);
}

// ---------------------------------------------------------------- ordering

std::string_view calendar_type_name(K kind) noexcept {
  switch (kind) {
    case K::Date: return "DATE";
    case K::Time: return "TIME";
    case K::LocalTime: return "LOCAL_TIME";
    case K::DateTime: return "DATETIME";
    case K::LocalDateTime: return "LOCAL_DATETIME";
    default: return "";
  }
}

ZelkValue ordering(BinaryOp op, const ZelkValue& l, const ZelkValue& r) {
  const std::partial_ordering o = compare_values(l, r);
  if (o == std::partial_ordering::unordered) {
    // Only two calendar values of different kinds record an error. Other unordered pairs give Null
    // without a message.
    if (l.kind() != r.kind() && is_calendar_kind(l.kind()) && is_calendar_kind(r.kind())) {
      std::string message = "cannot compare a ";
      message += calendar_type_name(l.kind());
      message += " with a ";
      message += calendar_type_name(r.kind());
      message +=
          ": temporal values of different types do not order against each other; convert one "
          "side first, e.g. date(x) or datetime(x)";
      set_eval_error(std::move(message));
    }
    return ZelkValue();
  }
  // Unordered results have already returned. That is what allows Le to be tested as "not greater"
  // and Ge as "not less", since both tests would also hold for an unordered pair.
  switch (op) {
    case BinaryOp::Lt: return ZelkValue(o == std::partial_ordering::less);
    case BinaryOp::Gt: return ZelkValue(o == std::partial_ordering::greater);
    case BinaryOp::Le: return ZelkValue(o != std::partial_ordering::greater);
    default: return ZelkValue(o != std::partial_ordering::less);  // Ge
  }
}

// ---------------------------------------------------------------- durations

std::optional<ZelkDuration> checked_add(const ZelkDuration& a, const ZelkDuration& b) noexcept {
  ZelkDuration out;
  // Components are added separately and nothing is carried between them: 20 days plus 20 days is
  // 40 days, not a month and a rest. On overflow the partly filled result is dropped.
  if (__builtin_add_overflow(a.months, b.months, &out.months) ||
      __builtin_add_overflow(a.days, b.days, &out.days) ||
      __builtin_add_overflow(a.seconds, b.seconds, &out.seconds) ||
      __builtin_add_overflow(a.nanoseconds, b.nanoseconds, &out.nanoseconds)) {
    return std::nullopt;
  }
  return out;
}

std::optional<ZelkDuration> checked_negate(const ZelkDuration& d) noexcept {
  // All four components are tested before any is negated, because the minus itself would be the
  // undefined step.
  if (d.months == kMinInt || d.days == kMinInt || d.seconds == kMinInt ||
      d.nanoseconds == kMinInt) {
    return std::nullopt;
  }
  return ZelkDuration{-d.months, -d.days, -d.seconds, -d.nanoseconds};
}

std::optional<ZelkDuration> checked_scale(const ZelkDuration& d, std::int64_t k) noexcept {
  ZelkDuration out;
  // Each component is multiplied on its own, so 1 month and 20 days times 2 is 2 months and 40
  // days.
  if (__builtin_mul_overflow(d.months, k, &out.months) ||
      __builtin_mul_overflow(d.days, k, &out.days) ||
      __builtin_mul_overflow(d.seconds, k, &out.seconds) ||
      __builtin_mul_overflow(d.nanoseconds, k, &out.nanoseconds)) {
    return std::nullopt;
  }
  return out;
}

// ---------------------------------------------------------------- arithmetic

void append_text(std::string& out, const ZelkValue& v) {
  // The caller must have checked that the value is a String, an Int or a Float, as the last branch
  // takes whatever remains to be a Float.
  if (v.is_string()) {
    out += v.as_string();
  } else if (v.is_int()) {
    out += std::to_string(v.as_int());
  } else {
    out += concat_float_text(v.as_float());
  }
}

// Two Ints give an exact Int or an overflow error and never slip into a Float. One Float operand
// makes the sum a Float: 1 + 2.5 is 3.5.
ZelkValue add_numbers(const ZelkValue& l, const ZelkValue& r) {
  if (l.is_int() && r.is_int()) {
    std::int64_t out;
    if (__builtin_add_overflow(l.as_int(), r.as_int(), &out)) {
      return arithmetic_overflow("integer addition");
    }
    return ZelkValue(out);
  }
  return ZelkValue(as_double(l) + as_double(r));
}

// Consumes its operands, and the order of the tests sets the meaning. Null comes first, so a list
// plus Null is Null and does not gain an element. Lists come before temporal values, so a Date
// plus a list puts the Date into the list.
ZelkValue add(ZelkValue&& l, ZelkValue&& r) {
  const K a = l.kind();
  const K b = r.kind();
  if (a == K::Null || b == K::Null) return ZelkValue();
  if (a == K::Int && b == K::Int) return add_numbers(l, r);
  const bool l_text = a == K::String || a == K::Int || a == K::Float;
  const bool r_text = b == K::String || b == K::Int || b == K::Float;
  // Only Ints and Floats join a String as text: "a" + 1 is "a1" and 1 + "a" is "1a". A String with
  // a Bool falls through to the error at the end.
  if ((a == K::String && r_text) || (b == K::String && l_text)) {
    if (a == K::String) {
      append_text(l.as_string(), r);
      return std::move(l);
    }
    std::string out;
    append_text(out, l);
    out += r.as_string();
    return ZelkValue(std::move(out));
  }
  if (a == K::List && b == K::List) {
    auto& left = l.as_list();
    auto& right = r.as_list();
    // Room grows at least twofold, so that a loop of appends to one list
    // (a REDUCE accumulator) moves each element a constant number of times.
    const std::size_t needed = left.size() + right.size();
    // With 4 elements in a capacity of 4 and 1 to append, needed is 5 but room for 8 is reserved.
    // Reserving exactly 5 could move the whole list again on the next append.
    if (left.capacity() < needed) left.reserve(std::max(needed, 2 * left.capacity()));
    for (ZelkValue& v : right) left.push_back(std::move(v));
    return std::move(l);
  }
  // Two lists were joined above, so the right operand is a single element here: [1] + 2 is [1, 2].
  if (a == K::List) {
    l.as_list().push_back(std::move(r));
    return std::move(l);
  }
  // The element goes to the front, so 0 + [1] is [0, 1]. The existing elements must shift, which
  // makes this cost linear in the length of the list, unlike appending.
  if (b == K::List) {
    auto& right = r.as_list();
    right.insert(right.begin(), std::move(l));
    return std::move(r);
  }
  if ((a == K::Date && b == K::Duration) || (a == K::Duration && b == K::Date)) {
    const ZelkDate& date = a == K::Date ? l.as_date() : r.as_date();
    const ZelkDuration& d = a == K::Duration ? l.as_duration() : r.as_duration();
    // Only months and days are passed on. The seconds and nanoseconds of the Duration play no part
    // in the sum, even when they amount to more than a day.
    auto moved = date.try_add_duration(d.months, d.days);
    if (!moved) return arithmetic_overflow("date duration addition");
    return ZelkValue(*moved);
  }
  if ((a == K::DateTime && b == K::Duration) || (a == K::Duration && b == K::DateTime)) {
    const ZelkDateTime& dt = a == K::DateTime ? l.as_datetime() : r.as_datetime();
    const ZelkDuration& d = a == K::Duration ? l.as_duration() : r.as_duration();
    auto moved = dt.try_add_duration(d);
    if (!moved) return arithmetic_overflow("datetime duration addition");
    return ZelkValue(*moved);
  }
  if (a == K::Duration && b == K::Duration) {
    auto sum = checked_add(l.as_duration(), r.as_duration());
    if (!sum) return arithmetic_overflow("duration addition");
    return ZelkValue(*sum);
  }
  // The valid pairs have returned by now, so a Date left here has a partner it cannot be added to.
  // A Date with a DateTime gets this message, since this test comes first.
  if (a == K::Date || b == K::Date) {
    set_eval_error("Cannot add non-duration to date");
    return ZelkValue();
  }
  if (a == K::DateTime || b == K::DateTime) {
    set_eval_error("Cannot add non-duration to datetime");
    return ZelkValue();
  }
  // Only pairs with at least one Float get here, because two Ints returned near the top.
  if (l.is_number() && r.is_number()) return ZelkValue(as_double(l) + as_double(r));
  // Addition is stricter than the other arithmetic operators: true + 1 is an error, while true - 1
  // is a plain Null.
  set_eval_error("Cannot add " + value_kind(l) + " and " + value_kind(r));
  return ZelkValue();
}

// Values that arithmetic has no meaning for but refuses, never answering a
// silent Null: temporal values (a calendar value or a Duration) outside the
// operations defined on them, and graph entities (a node, a relationship, a
// path), whatever road brought them (a variable that analysis sees, or an
// element of a list, a map value, a parameter).
bool refused_kind(K kind) noexcept {
  return kind == K::Duration || is_calendar_kind(kind) || kind == K::Node || kind == K::Relationship ||
         kind == K::Path;
}

// Whether arithmetic over l and r that found no meaning is refused:
// subtraction mirrors addition ("Cannot add {} and {}"), and so do the other
// operators. A Null operand still gives Null.
bool refused_operands(const ZelkValue& l, const ZelkValue& r) noexcept {
  // Null is tested before the kinds, so a node minus Null is Null and not an error.
  if (l.is_null() || r.is_null()) return false;
  return refused_kind(l.kind()) || refused_kind(r.kind());
}

ZelkValue refuse(std::string message) {
  set_eval_error(std::move(message));
  return ZelkValue();
}

ZelkValue subtract(const ZelkValue& l, const ZelkValue& r) {
  const K a = l.kind();
  const K b = r.kind();
  if (a == K::Int && b == K::Int) {
    std::int64_t out;
    if (__builtin_sub_overflow(l.as_int(), r.as_int(), &out)) {
      return arithmetic_overflow("integer subtraction");
    }
    return ZelkValue(out);
  }
  // The right operand goes first, here and for two DateTimes below. Swapping them would flip the
  // sign of the difference.
  if (a == K::Date && b == K::Date) return ZelkValue(ZelkDuration::in_days(r.as_date(), l.as_date()));
  if (a == K::Date && b == K::Duration) {
    auto moved = l.as_date().try_sub_duration(r.as_duration());
    if (!moved) return arithmetic_overflow("date duration subtraction");
    return ZelkValue(*moved);
  }
  if (a == K::DateTime && b == K::DateTime) {
    return ZelkValue(ZelkDuration::between_datetimes(r.as_datetime(), l.as_datetime()));
  }
  if (a == K::DateTime && b == K::Duration) {
    // The subtraction is done by adding the negated Duration. A component equal to the smallest
    // Int therefore fails at the negation, before the DateTime is touched.
    auto negated = checked_negate(r.as_duration());
    if (!negated) return arithmetic_overflow("duration negation");
    auto moved = l.as_datetime().try_add_duration(*negated);
    if (!moved) return arithmetic_overflow("datetime duration subtraction");
    return ZelkValue(*moved);
  }
  if (a == K::Duration && b == K::Duration) {
    auto negated = checked_negate(r.as_duration());
    // Stays empty when either the negation or the sum overflows, so both failures share one
    // message.
    std::optional<ZelkDuration> difference;
    if (negated) difference = checked_add(l.as_duration(), *negated);
    if (!difference) return arithmetic_overflow("duration subtraction");
    return ZelkValue(*difference);
  }
  if (l.is_number() && r.is_number()) return ZelkValue(as_double(l) - as_double(r));
  if (refused_operands(l, r)) return refuse("Cannot subtract " + value_kind(r) + " from " + value_kind(l));
  return ZelkValue();
}

// The Int a Float factor equals, when it is a whole number in the Int range.
std::optional<std::int64_t> whole_factor(double f) noexcept {
  // The range test is written as a negation so that NaN, for which both comparisons are false, is
  // rejected too. It must precede the cast, which is undefined for a value outside the Int range.
  // 3.0 gives 3, while 2.5 gives nothing.
  if (!(f >= -kTwo63 && f < kTwo63) || std::trunc(f) != f) return std::nullopt;
  return static_cast<std::int64_t>(f);
}

// A Duration scaled by a number: an Int exactly, component by component (a
// division cuts what is left below a nanosecond toward zero); a Float with
// the fractions carried down into the smaller units (P1M * 0.5 is
// P15DT5H14M33S) and what is left below a nanosecond cut toward zero the
// same way. A Float equal to an Int scales as that Int, so 3 and 3.0 agree.
// Division by zero and a non-finite number are refused.
ZelkValue scale(const ZelkDuration& d, const ZelkValue& number, bool divide) {
  const std::string_view operation = divide ? "duration division" : "duration multiplication";
  // Catches 0, 0.0 and -0.0 before the whole-number path, so try_div_int is never given a zero
  // divisor.
  if (divide && as_double(number) == 0) return division_by_zero(operation);
  const std::optional<std::int64_t> whole =
      number.is_int() ? std::optional(number.as_int()) : whole_factor(number.as_float());
  if (whole) {
    auto scaled = divide ? d.try_div_int(*whole) : checked_scale(d, *whole);
    if (!scaled) return arithmetic_overflow(operation);
    return ZelkValue(*scaled);
  }
  // The number must be a Float here, since an Int always fills whole. What remains is fractions,
  // values outside the Int range, infinities and NaN, and the next test refuses the last two.
  const double factor = number.as_float();
  if (!std::isfinite(factor)) {
    return refuse(std::string(operation) + " needs a finite number, got " + concat_float_text(factor));
  }
  auto scaled = builtins::type_ns::scale_duration(d, factor, divide);
  if (!scaled) return arithmetic_overflow(operation);
  return ZelkValue(*scaled);
}

ZelkValue multiply(const ZelkValue& l, const ZelkValue& r) {
  const K a = l.kind();
  const K b = r.kind();
  if (a == K::Int && b == K::Int) {
    std::int64_t out;
    if (__builtin_mul_overflow(l.as_int(), r.as_int(), &out)) {
      return arithmetic_overflow("integer multiplication");
    }
    return ZelkValue(out);
  }
  // A number may stand on either side of the Duration. Two Durations match neither line and are
  // refused further down.
  if (a == K::Duration && r.is_number()) return scale(l.as_duration(), r, false);
  if (b == K::Duration && l.is_number()) return scale(r.as_duration(), l, false);
  if (l.is_number() && r.is_number()) return ZelkValue(as_double(l) * as_double(r));
  if (refused_operands(l, r)) return refuse("Cannot multiply " + value_kind(l) + " and " + value_kind(r));
  return ZelkValue();
}

ZelkValue divide(const ZelkValue& l, const ZelkValue& r) {
  const K a = l.kind();
  const K b = r.kind();
  if (a == K::Int && b == K::Int) {
    const std::int64_t divisor = r.as_int();
    if (divisor == 0) return division_by_zero("integer division");
    // The true quotient would be 2^63, one more than the largest Int. Other Int divisions fit and
    // cut toward zero: -7 / 2 is -3.
    if (l.as_int() == kMinInt && divisor == -1) return arithmetic_overflow("integer division");
    return ZelkValue(l.as_int() / divisor);
  }
  // Only a Duration on the left can be divided. A number divided by a Duration reaches the refusal
  // below.
  if (a == K::Duration && r.is_number()) return scale(l.as_duration(), r, true);
  if (l.is_number() && r.is_number()) {
    const double divisor = as_double(r);
    // With a Float on either side a zero divisor gives a quiet Null, unlike two Ints: 1 / 0 is an
    // error, 1 / 0.0 is Null.
    if (divisor == 0) return ZelkValue();
    return ZelkValue(as_double(l) / divisor);
  }
  if (refused_operands(l, r)) return refuse("Cannot divide " + value_kind(l) + " by " + value_kind(r));
  return ZelkValue();
}

ZelkValue modulo(const ZelkValue& l, const ZelkValue& r) {
  if (l.is_int() && r.is_int()) {
    const std::int64_t divisor = r.as_int();
    if (divisor == 0) return division_by_zero("integer modulo");
    // The remainder would be 0, but C++ leaves the operation undefined because the matching
    // quotient does not fit. It is reported as an overflow.
    if (l.as_int() == kMinInt && divisor == -1) return arithmetic_overflow("integer modulo");
    return ZelkValue(l.as_int() % divisor);
  }
  if (l.is_number() && r.is_number()) {
    const double divisor = as_double(r);
    if (divisor == 0) return ZelkValue();
    // The remainder takes the sign of the left operand, as it does for two Ints: -7.5 modulo 2 is
    // -1.5 and -7 modulo 3 is -1.
    return ZelkValue(std::fmod(as_double(l), divisor));
  }
  if (refused_operands(l, r)) return refuse("Cannot take " + value_kind(l) + " modulo " + value_kind(r));
  return ZelkValue();
}

ZelkValue power(const ZelkValue& l, const ZelkValue& r) {
  if (!l.is_number() || !r.is_number()) {
    if (refused_operands(l, r)) {
      return refuse("Cannot raise " + value_kind(l) + " to the power of " + value_kind(r));
    }
    return ZelkValue();
  }
  const double p = std::pow(as_double(l), as_double(r));
  // A result too large for a double, or NaN as from -1 to the power 0.5, becomes Null without an
  // error.
  if (!std::isfinite(p)) return ZelkValue();
  // The kind of the result follows its value and not its operands: 2.0 to the power 3 is the Int
  // 8, and 2 to the power -1 is the Float 0.5. The range test keeps the cast defined.
  if (p == std::trunc(p) && p >= -kTwo63 && p < kTwo63) {
    return ZelkValue(static_cast<std::int64_t>(p));
  }
  return ZelkValue(p);
}

// ---------------------------------------------------------------- text predicates

ZelkValue text_predicate(BinaryOp op, const ZelkValue& l, const ZelkValue& r) {
  if (l.is_null() || r.is_null()) return ZelkValue();
  if (l.is_string() && r.is_string()) {
    const std::string_view text = l.as_string();
    const std::string_view part = r.as_string();
    switch (op) {
      case BinaryOp::StartsWith: return ZelkValue(text.starts_with(part));
      case BinaryOp::EndsWith: return ZelkValue(text.ends_with(part));
      default: return ZelkValue(text.find(part) != std::string_view::npos);  // Contains
    }
  }
  // For a list, CONTAINS asks whether some element equals the right operand, which may be of any
  // kind but Null.
  if (op == BinaryOp::Contains && l.is_list()) {
    for (const ZelkValue& element : l.as_list()) {
      if (value_eq(element, r)) return ZelkValue(true);
    }
  }
  // Reached for a list without a match and for operands of unsuitable kinds. Those give false
  // rather than Null, so 12 STARTS WITH "1" is false.
  return ZelkValue(false);
}

// A pattern that is not a valid expression fails the statement, naming the
// pattern and the fault: a silent Null would drop every row of a WHERE.
ZelkValue regex_match(const ZelkValue& l, const ZelkValue& r) {
  if (l.is_null() || r.is_null()) return ZelkValue();
  // As in text_predicate, an operand that is not a String simply does not match, and the pattern
  // is not looked at.
  if (!l.is_string() || !r.is_string()) return ZelkValue(false);
  std::string fault;
  switch (full_match(l.as_string(), r.as_string(), &fault)) {
    case RegexOutcome::Matched: return ZelkValue(true);
    case RegexOutcome::NotMatched: return ZelkValue(false);
    case RegexOutcome::InvalidPattern: return refuse(invalid_pattern_message(r.as_string(), fault));
  }
  return ZelkValue();
}

}  // namespace

std::string concat_float_text(double value) { return store::float_plain_text(value); }

// Turns "integer addition" into "integer addition overflowed". Callers return its Null directly,
// so a wrapped number never leaves this code.
ZelkValue arithmetic_overflow(std::string_view operation) {
  std::string message(operation);
  message += " overflowed";
  set_eval_error(std::move(message));
  return ZelkValue();
}

ZelkValue eval_negate(ZelkValue operand) {
  if (operand.is_int()) {
    if (operand.as_int() == kMinInt) return arithmetic_overflow("integer negation");
    return ZelkValue(-operand.as_int());
  }
  if (operand.is_float()) return ZelkValue(-operand.as_float());
  if (operand.kind() == K::Duration) {
    auto negated = checked_negate(operand.as_duration());
    if (!negated) return arithmetic_overflow("duration negation");
    return ZelkValue(*negated);
  }
  // Null is not a refused kind, so it needs no test of its own: Null, like a Bool or a String,
  // negates to Null.
  if (refused_kind(operand.kind())) return refuse("Cannot negate " + value_kind(operand));
  return ZelkValue();
}

// Both operands arrive evaluated, so AND and OR cannot skip the right one here.
ZelkValue eval_binary_ref(BinaryOp op, const ZelkValue& left, const ZelkValue& right) {
  switch (op) {
    case BinaryOp::Or: return logic_or(left, right);
    case BinaryOp::Xor: return logic_xor(left, right);
    case BinaryOp::And: return logic_and(left, right);
    case BinaryOp::Eq:
      // value_eq answers only true or false, so Null has to be handled first. Null = Null is
      // therefore Null, and so is Null <> Null.
      if (left.is_null() || right.is_null()) return ZelkValue();
      return ZelkValue(value_eq(left, right));
    case BinaryOp::Ne:
      if (left.is_null() || right.is_null()) return ZelkValue();
      return ZelkValue(!value_eq(left, right));
    case BinaryOp::Lt:
    case BinaryOp::Gt:
    case BinaryOp::Le:
    case BinaryOp::Ge: return ordering(op, left, right);
    case BinaryOp::Add:
      // Numbers need no copy of the operands.
      if (left.is_number() && right.is_number()) return add_numbers(left, right);
      // add moves out of its operands, and these are borrowed, so it works on copies.
      return add(ZelkValue(left), ZelkValue(right));
    case BinaryOp::Sub: return subtract(left, right);
    case BinaryOp::Mul: return multiply(left, right);
    case BinaryOp::Div: return divide(left, right);
    case BinaryOp::Mod: return modulo(left, right);
    case BinaryOp::Pow: return power(left, right);
    case BinaryOp::In: return eval_in(left, right);
    case BinaryOp::StartsWith:
    case BinaryOp::EndsWith:
    case BinaryOp::Contains: return text_predicate(op, left, right);
    // The two Null tests ignore the right operand and always answer true or false.
    case BinaryOp::IsNull: return ZelkValue(left.is_null());
    case BinaryOp::IsNotNull: return ZelkValue(!left.is_null());
    case BinaryOp::RegexMatch: return regex_match(left, right);
  }
  return ZelkValue();
}

// Takes the operands by value, so a caller that moves an accumulator in lets add extend its buffer
// in place.
ZelkValue eval_binary(BinaryOp op, ZelkValue left, ZelkValue right) {
  // Only an addition can reuse an operand's storage.
  if (op == BinaryOp::Add) return add(std::move(left), std::move(right));
  return eval_binary_ref(op, left, right);
}

}  // namespace zelk::executor
