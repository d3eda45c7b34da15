// The casts to the five temporal kinds: from text (the kind's parser, with a
// fallback between date and date-time forms), from a map of components, and
// from another temporal value.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "executor/eval/builtins/temporal/temporal_helpers.hpp"
#include "executor/value/zelk_value.hpp"

namespace zelk::executor::builtins::type_ns {

// The value converted to `kind`, or a failure with an optional message (no
// message: the value's kind does not convert to `kind` at all).
std::expected<ZelkValue, std::optional<std::string>> cast_temporal(
    const ZelkValue& value, temporal_build::TemporalKind kind);

}  // namespace zelk::executor::builtins::type_ns
