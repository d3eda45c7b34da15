// The named columns of SHOW rows (and of the index procedures' rows, whose
// YIELD shares the column projection): finding a column by name and the
// label of an unaliased RETURN item of a SHOW pipeline.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "ast/expr.hpp"
#include "executor/value/row.hpp"
#include "executor/value/zelk_value.hpp"
#include "util/any_error.hpp"

namespace zelk::database::show {

template <class T>
using EvalResult = std::expected<T, util::AnyError>;

// The context named in "unknown column `x` in {context}".
inline constexpr std::string_view kShowContext = "SHOW pipeline";
inline constexpr std::string_view kProcedureContext = "procedure YIELD";

// Validation "unknown column `{name}` in {context}".
util::AnyError unknown_column(std::string_view name, std::string_view context);

// The value of the first slot named `name` ("_{VarId}" for a slot without a
// name), exact letter case; null when there is none.
const executor::ZelkValue* find_column(const executor::Row& row, std::string_view name);
// The names of the row's filled slots in slot order.
std::vector<std::string> row_column_names(const executor::Row& row);

// n for a variable, n.name (a.b.c) for property accesses, "_expr" otherwise.
std::string render_expr_label(const ast::Expr& expr);

}  // namespace zelk::database::show
