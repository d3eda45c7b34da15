/*
 * Converts a value to a parsed runtime type and builds the three cast functions on top of that.
 * cast_to, cast_try and cast_can first parse the type text into a RuntimeType, then call
 * cast_value, which picks a converter by the target's kind. A converter tests the source kinds it
 * accepts and gives back either a value or a CastFailure, which carries text only where a reader
 * supplied a message. cast_to turns a failure into a raised error, cast_try into Null and cast_can
 * into false.
 */
#include "executor/eval/builtins/types/cast_value.hpp"

#include <cmath>
#include <utility>
#include <vector>

#include "executor/eval/binops.hpp"
#include "executor/eval/builtins/temporal/cast_temporal.hpp"
#include "executor/eval/builtins/types/cast_scalars.hpp"
#include "executor/eval/point.hpp"

namespace zelk::executor::builtins::type_ns {
namespace {

using Kind = RuntimeType::Kind;
using ValueKind = ZelkValue::Kind;
using temporal_build::TemporalKind;

// 2^63 is exact as a double, while the largest int64, 2^63 - 1, is not and would round up to it.
// Hence the upper bound in to_integer is exclusive and the lower one, -2^63, inclusive.
constexpr double kTwoPow63 = 9223372036854775808.0;

CastOutcome no_conversion() { return std::unexpected(CastFailure()); }
CastOutcome failed(std::string detail) { return std::unexpected(CastFailure(std::move(detail))); }

// Floats have no conversion here, and a string that is neither word falls through to the failure
// at the end.
CastOutcome to_boolean(const ZelkValue& v) {
  if (v.is_bool()) return v;
  if (v.is_int()) return ZelkValue(v.as_int() != 0);
  if (v.is_string()) {
    if (auto b = parse_bool_text(v.as_string())) return ZelkValue(*b);
  }
  return no_conversion();
}

CastOutcome to_integer(const ZelkValue& v) {
  if (v.is_int()) return v;
  if (v.is_bool()) return ZelkValue(std::int64_t{v.as_bool() ? 1 : 0});
  if (v.is_float()) {
    const double f = v.as_float();
    // Must come before the cast below, since converting an out-of-range double to int64 is
    // undefined behaviour. NaN needs the isfinite test because both comparisons are false for it.
    if (!std::isfinite(f) || f >= kTwoPow63 || f < -kTwoPow63) return no_conversion();
    // Drops the fraction toward zero: 3.9 gives 3 and -3.9 gives -3. The string "3.9" is refused
    // instead, as parse_integer_text takes digits only.
    return ZelkValue(static_cast<std::int64_t>(std::trunc(f)));
  }
  if (v.is_string()) {
    if (auto i = parse_integer_text(v.as_string())) return ZelkValue(*i);
  }
  return no_conversion();
}

CastOutcome to_float(const ZelkValue& v) {
  if (v.is_float()) return v;
  // Integers beyond 2^53 in magnitude may round: 9007199254740993 becomes 9007199254740992.
  if (v.is_int()) return ZelkValue(static_cast<double>(v.as_int()));
  if (v.is_string()) {
    if (auto f = parse_float_text(v.as_string())) return ZelkValue(*f);
  }
  return no_conversion();
}

CastOutcome to_string(const ZelkValue& v) {
  switch (v.kind()) {
    case ValueKind::String:
      return v;
    case ValueKind::Bool:
      return ZelkValue(v.as_bool() ? "true" : "false");
    case ValueKind::Int:
      return ZelkValue(std::to_string(v.as_int()));
    case ValueKind::Float:
      return ZelkValue(concat_float_text(v.as_float()));
    case ValueKind::Date:
      return ZelkValue(v.as_date().display());
    case ValueKind::Time:
      return ZelkValue(v.as_time().display());
    case ValueKind::LocalTime:
      return ZelkValue(v.as_local_time().display());
    case ValueKind::DateTime:
      return ZelkValue(v.as_datetime().display());
    case ValueKind::LocalDateTime:
      return ZelkValue(v.as_local_datetime().display());
    case ValueKind::Duration:
      return ZelkValue(v.as_duration().display());
    default:
      return no_conversion();
  }
}

CastOutcome to_duration(const ZelkValue& v) {
  if (v.kind() == ValueKind::Duration) return v;
  if (v.is_string()) {
    auto parsed = ZelkDuration::parse(v.as_string());
    // The parser's message travels in the failure, and cast_to appends it after "cannot cast ...
    // to ...: ".
    if (!parsed) return failed(std::move(parsed.error()));
    return ZelkValue(*parsed);
  }
  if (v.is_map()) {
    auto built = duration_from_map(v.as_map());
    if (!built) return failed(std::move(built.error()));
    return ZelkValue(*built);
  }
  return no_conversion();
}

CastOutcome to_point(const ZelkValue& v, bool strict) {
  if (v.kind() == ValueKind::Point) return v;
  if (v.is_map()) {
    auto built = build_point_from_map(v.as_map());
    // The builder can succeed without a point. That counts as a conversion to Null, so cast_can
    // answers true for such a map.
    if (built) return *built ? ZelkValue(**built) : ZelkValue();
    if (!strict) return no_conversion();
    // The raised error comes back as a successful outcome, so cast_to returns it as it is and
    // doesn't raise a second message over it.
    return raise(std::move(built.error()));
  }
  if (!strict) return no_conversion();
  return raise("CAST( AS POINT) requires a map, got " + value_kind(v));
}

CastOutcome to_vector(const ZelkValue& v, const RuntimeType& target) {
  if (v.get_if<ZelkVector>() != nullptr) {
    // An existing vector is never re-typed: it passes only if it matches the target, where an
    // omitted coordinate type or dimension matches any.
    if (RuntimeType::matches(target, RuntimeType::of(&v))) return v;
    return no_conversion();
  }
  // Building a new vector needs both parts, so a bare VECTOR target accepts only values that are
  // vectors already.
  if (!target.coordinates() || !target.dimension()) return no_conversion();
  std::vector<store::RawCoordinate> numbers;
  if (v.is_list()) {
    numbers.reserve(v.as_list().size());
    for (const ZelkValue& item : v.as_list()) {
      if (item.is_int()) {
        numbers.push_back(store::RawCoordinate::of_int(item.as_int()));
      } else if (item.is_float() && std::isfinite(item.as_float())) {
        numbers.push_back(store::RawCoordinate::of_float(item.as_float()));
      } else {
        // One element that is not an integer or a finite float refuses the whole list.
        return no_conversion();
      }
    }
  } else if (v.is_string()) {
    auto parsed = store::parse_string_values(v.as_string());
    if (!parsed) return no_conversion();
    numbers = std::move(*parsed);
  } else {
    return no_conversion();
  }
  // Bounds the 64-bit dimension before it is narrowed to size_t and handed to the vector builder.
  if (*target.dimension() > store::kMaxVectorDimension) return no_conversion();
  auto built = ZelkVector::try_new(numbers, static_cast<std::size_t>(*target.dimension()),
                                   *target.coordinates());
  if (!built) return no_conversion();
  return ZelkValue(std::move(*built));
}

CastOutcome to_temporal(const ZelkValue& v, TemporalKind kind) { return cast_temporal(v, kind); }

// The parsed target of cast.try and cast.can; nothing when the arguments
// name none.
std::optional<RuntimeType> lenient_target(Args args) {
  // A returned target also proves that there are at least two arguments, which lets cast_try and
  // cast_can read args[0] without a check.
  if (args.size() < 2 || !args[1].is_string()) return std::nullopt;
  return RuntimeType::parse(args[1].as_string());
}

}  // namespace

CastOutcome cast_value(const ZelkValue& value, const RuntimeType& target, bool strict) {
  // Null is refused for every target, so the converters don't handle it. This is what makes
  // cast_can false for Null.
  if (value.is_null()) return no_conversion();
  switch (target.kind()) {
    case Kind::Boolean:
      return to_boolean(value);
    case Kind::Integer:
      return to_integer(value);
    case Kind::Float:
      return to_float(value);
    case Kind::String:
      return to_string(value);
    case Kind::Duration:
      return to_duration(value);
    case Kind::Point:
      return to_point(value, strict);
    case Kind::Vector:
      return to_vector(value, target);
    case Kind::Date:
      return to_temporal(value, TemporalKind::Date);
    case Kind::Time:
      return to_temporal(value, TemporalKind::Time);
    case Kind::LocalTime:
      return to_temporal(value, TemporalKind::LocalTime);
    case Kind::DateTime:
      return to_temporal(value, TemporalKind::DateTime);
    case Kind::LocalDateTime:
      return to_temporal(value, TemporalKind::LocalDateTime);
    // These targets are refused even when the value already has that kind. Listing them instead of
    // using a default lets the compiler warn about a kind added later.
    case Kind::Null:
    case Kind::Any:
    case Kind::Binary:
    case Kind::List:
    case Kind::Map:
    case Kind::Node:
    case Kind::Relationship:
    case Kind::Path:
      break;
  }
  return no_conversion();
}

ZelkValue cast_to(Args args) {
  if (args.size() < 2) return raise("cast.to requires a target type");
  const ZelkValue& type_text = args[1];
  if (!type_text.is_string()) {
    return raise("cast.to target type must be a type literal or string, got " + value_kind(type_text));
  }
  const std::optional<RuntimeType> target = RuntimeType::parse(type_text.as_string());
  if (!target) return raise("unknown cast target type `" + type_text.as_string() + "`");
  const ZelkValue& value = args[0];
  // Tested after the type text, so a Null value with an unknown type still raises an error.
  if (value.is_null()) return ZelkValue();
  CastOutcome converted = cast_value(value, *target, true);
  if (converted) return std::move(*converted);
  std::string message = "cannot cast " + value_kind(value) + " to " + target->display();
  // Tests whether the failure carries a detail; without one the message ends at the type name.
  if (converted.error()) {
    message += ": ";
    message += *converted.error();
  }
  return raise(std::move(message));
}

ZelkValue cast_try(Args args) {
  const std::optional<RuntimeType> target = lenient_target(args);
  if (!target) return ZelkValue();
  CastOutcome converted = cast_value(args[0], *target, false);
  return converted ? std::move(*converted) : ZelkValue();
}

ZelkValue cast_can(Args args) {
  const std::optional<RuntimeType> target = lenient_target(args);
  if (!target) return ZelkValue();
  // Runs the full conversion and discards the result, so it costs as much as cast_try.
  return ZelkValue(cast_value(args[0], *target, false).has_value());
}

}  // namespace zelk::executor::builtins::type_ns
