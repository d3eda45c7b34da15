// Value conversion to a runtime type: the one routine behind cast.to,
// cast.try, cast.can, the conversion functions (toString, toInteger, ...),
// CAST ... AS and the temporal constructors called with an argument.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "executor/eval/builtins/dispatch.hpp"
#include "executor/eval/builtins/types/runtime_type.hpp"

namespace zelk::executor::builtins::type_ns {

// A failed conversion: without detail when the source kind has no
// conversion to the target, else the message of the reader that tried.
using CastFailure = std::optional<std::string>;
using CastOutcome = std::expected<ZelkValue, CastFailure>;

// Converts `value` to `target`. `strict` (cast.to) changes only the POINT
// target: a source that is no map, or a map the point builder refuses,
// raises its message as an evaluation error and converts to Null.
CastOutcome cast_value(const ZelkValue& value, const RuntimeType& target, bool strict);

// cast.to (value, type text): the converted value; Null for a Null value;
// otherwise raises "cast.to requires a target type", "cast.to target type
// must be a type literal or string, got {}", "unknown cast target type `{}`"
// or "cannot cast {} to {}{}" and gives Null.
ZelkValue cast_to(Args args);
// cast.try: the converted value, or Null; never an error.
ZelkValue cast_try(Args args);
// cast.can: whether cast.try would convert (Null for a missing or unknown
// type); false for a Null value.
ZelkValue cast_can(Args args);

}  // namespace zelk::executor::builtins::type_ns
