// Truncation of temporal values to a unit (millennium down to microsecond),
// with optional components that replace fields of the truncated value.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "executor/eval/builtins/temporal/temporal_helpers.hpp"
#include "executor/value/zelk_value.hpp"

namespace zelk::executor::builtins::temporal_build {

// `value` cut down to `unit` (matched after ASCII lower-casing: millennium,
// century, decade, year, weekyear, quarter, month, week, day, hour, minute,
// second, millisecond, microsecond) and built as `kind` (the value's own
// kind when absent). Components (a map, may be null or empty) then replace
// fields, their sub-second parts adding to the truncated nanosecond.
// Messages: "cannot truncate {}", "unknown truncation unit `{}`", "cannot
// truncate {} to `{}`", "cannot truncate {} to {}", "date out of range", and
// those of building the value.
std::expected<ZelkValue, std::string> truncate(std::string_view unit, const ZelkValue& value,
                                               const ValueMap* components,
                                               std::optional<TemporalKind> kind);

}  // namespace zelk::executor::builtins::temporal_build
