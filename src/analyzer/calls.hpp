// Function names, arity and casts: how the function calls and casts of an
// expression become calls of catalogue builtins. Analyzer::analyze_function_call
// and Analyzer::analyze_type_cast (analyzer.hpp) put these together; they are
// exposed for the analysis of ORDER BY and for tests.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "analyzer/errors.hpp"
#include "analyzer/resolved/expr.hpp"
#include "ast/expr.hpp"
#include "ast/span.hpp"

namespace zelk::analyzer {

// A legacy name lowered onto a canonical builtin: resolve `builtin` instead
// of the written name, append `literal` after the written arguments, and
// accept `min_args`..`max_args` written arguments.
struct NamedLowering {
  std::string_view builtin;
  LiteralValue literal;
  std::size_t min_args = 0;
  std::size_t max_args = 0;
};

// The lowering of a legacy name (matched after ASCII lower-casing):
// toInteger, toFloat, toBoolean, toString, duration -> cast.to with a type
// name; toIntegerOrNull and kin -> cast.try; date, time, datetime,
// localtime, localdatetime -> temporal.now with the kind (no argument) or
// cast.to with the type (arguments); <kind>.realtime/.statement/.transaction
// -> temporal.now; <kind>.truncate -> temporal.truncate. Nothing for every
// other name.
std::optional<NamedLowering> named_lowering(std::string_view name, std::size_t arg_count);

// Success when `count` lies within min..max (max absent: no bound), else
// WrongArity with `name` and the expected text ("1", "0..1", "at least 1").
std::expected<void, SemanticError> validate_arity(std::string_view name, std::size_t count,
                                                  std::size_t min, std::optional<std::size_t> max);

// The literal a bare name written at argument `position` of `function`
// stands for: a TypeName in the builtin's type slots, a String in its
// enumeration slots, the name exactly as written. Nothing for any other
// argument (a quoted string stays a string expression), position, or name
// without a catalogue record or alias.
std::optional<ResolvedExpr> try_builtin_literal(std::string_view function, std::size_t position,
                                                const ast::Expr& argument);

// The call of cast.try (try_cast) or cast.to with the analyzed operand and
// the formatted target type; UnknownFunction with the cast's span if the
// builtin were missing. No arity check.
std::expected<ResolvedExpr, SemanticError> lower_type_cast_expr(ResolvedExpr operand,
                                                                const ast::LiteralTypeExpr& target,
                                                                bool try_cast, ast::Span span);

// A cast's target as the text cast.to receives: names trimmed, upper-cased
// (ASCII), blanks and "-" made "_" (local datetime -> LOCAL_DATETIME);
// LIST<inner>; VECTOR<coordinate>(dimension).
std::string format_literal_type(const ast::LiteralTypeExpr& target);

}  // namespace zelk::analyzer
