// Arguments of the index procedures, resolved without the analyzer:
// literals, lists of them, parameters, unary minus on numbers and the
// vector constructor vector(list, dimension, coordinateType) (also written
// vector.new). Anything else is refused with ZELK_INVALID_PARAMS.
#pragma once

#include <expected>

#include "executor/value/zelk_value.hpp"
#include "util/any_error.hpp"

namespace zelk::ast {
struct Expr;
}  // namespace zelk::ast

namespace zelk::database::procedures {

std::expected<executor::ZelkValue, util::AnyError> resolve_literal(const ast::Expr& expr,
                                                                   const executor::ValueMap& params);

}  // namespace zelk::database::procedures
