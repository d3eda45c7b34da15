// The small evaluator of SHOW pipelines (and of their YIELD projection,
// which the index procedures share). It works directly on syntax-tree
// expressions over rows of named columns: literals, parameters, column
// names, map property access, comparisons, boolean and arithmetic
// operators. It never raises for mismatched operands: they give Null or
// false. User mistakes (an unknown column, a missing parameter, an
// expression form it does not take, a bad SKIP or LIMIT) are errors with
// the user's codes.
#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "ast/reading_clause.hpp"
#include "executor/value/row.hpp"
#include "executor/value/zelk_value.hpp"
#include "util/any_error.hpp"

namespace zelk::database::show {

template <class T>
using EvalResult = std::expected<T, util::AnyError>;

// The context named in "unknown column `x` in {context}".
inline constexpr std::string_view kShowContext = "SHOW pipeline";
inline constexpr std::string_view kProcedureContext = "procedure YIELD";

// The value of the first slot named `name` ("_{VarId}" for a slot without a
// name), exact letter case; null when there is none.
const executor::ZelkValue* find_column(const executor::Row& row, std::string_view name);
// The names of the row's filled slots in slot order.
std::vector<std::string> row_column_names(const executor::Row& row);

EvalResult<executor::ZelkValue> eval_expr(const ast::Expr& expr, const executor::Row& row,
                                          const executor::ValueMap& params);

executor::ZelkValue apply_binary(ast::BinaryOp op, const executor::ZelkValue& left,
                                 const executor::ZelkValue& right);

// Null equals nothing (not even Null); Int and Float compare numerically;
// lists element by element; other pairs by structural equality.
bool values_equal(const executor::ZelkValue& a, const executor::ZelkValue& b);
// Null after everything; numbers numerically (NaN: equal); strings by
// bytes; lists element by element, the shorter first; any other pair equal.
std::weak_ordering compare_values(const executor::ZelkValue& a, const executor::ZelkValue& b);

// A SKIP or LIMIT count: the expression against an empty row must give an
// Int of zero or more.
EvalResult<std::uint64_t> eval_usize(const ast::Expr& expr, const executor::ValueMap& params,
                                     std::string_view clause);

// n for a variable, n.name (a.b.c) for property accesses, "_expr" otherwise.
std::string render_expr_label(const ast::Expr& expr);

}  // namespace zelk::database::show
