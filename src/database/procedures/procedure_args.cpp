/*
 * Turns the argument expressions of a procedure call into values by walking the syntax tree
 * directly. The walk starts at depth 0; scalars and parameters are answered on the spot, list
 * items and negated operands recurse, and a vector constructor goes to construct_vector, which
 * resolves its own arguments through the same walk. The depth handed down counts nesting across
 * that whole loop, so a too deep expression is refused instead of recursing further. The first
 * failure ends the walk and becomes the result.
 */
#include "database/procedures/procedure_args.hpp"

#include <string>
#include <utility>
#include <vector>

#include "ast/debug_text.hpp"
#include "ast/expr.hpp"
#include "database/error.hpp"
#include "database/expression_depth.hpp"
#include "executor/eval/eval.hpp"
#include "store/types/vector.hpp"

namespace zelk::database::procedures {

namespace {

using executor::ZelkValue;
using E = ast::Expr;
using Resolved = std::expected<ZelkValue, util::AnyError>;

util::AnyError params_error(std::string text) {
  return util::AnyError::from(
      DatabaseOperationError{DatabaseOperationErrorKind::InvalidParams, std::move(text)});
}
// Kept apart from params_error so that a malformed vector value reports InvalidVector, while a
// wrong argument count, an unknown coordinate type or a missing parameter reports InvalidParams.
util::AnyError vector_error(std::string text) {
  return util::AnyError::from(
      DatabaseOperationError{DatabaseOperationErrorKind::InvalidVector, std::move(text)});
}

// Folds ASCII letters alone, byte by byte, so the result does not depend on the locale; bytes
// outside A to Z must match exactly.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Declared ahead because resolve and the vector helpers call each other.
Resolved resolve(const ast::Expr& expr, const executor::ValueMap& params, std::size_t depth);

bool is_vector_constructor(const E::FunctionCall& call) {
  const auto& n = call.name;
  return (n.size() == 1 && iequals(n[0], "vector")) ||
         (n.size() == 2 && iequals(n[0], "vector") && iequals(n[1], "new"));
}

// The coordinate type named by the third argument of vector().
std::expected<store::VectorCoordinateType, util::AnyError> coordinate_type(
    const ast::Expr& expr, const executor::ValueMap& params, std::size_t depth) {
  std::string text;
  // A bare identifier is taken by its spelling and never looked up, so an unquoted type name works
  // like the same name in quotes. A type held in a parameter has to be written with the dollar
  // sign.
  if (const auto* v = expr.get_if<E::Variable>()) {
    text = v->variable.name;
  } else if (const auto* s = expr.get_if<E::String>()) {
    text = s->value;
  } else if (expr.is<E::Parameter>()) {
    auto value = resolve(expr, params, depth);
    if (!value) return std::unexpected(std::move(value.error()));
    if (!value->is_string()) {
      return std::unexpected(params_error("coordinate type parameter must be a string; got " + value->debug()));
    }
    text = value->as_string();
  } else {
    return std::unexpected(params_error("invalid coordinate type expression: " + ast::debug_text(expr)));
  }
  auto parsed = store::VectorCoordinateType::parse(text);
  if (!parsed) return std::unexpected(params_error("unknown coordinate type `" + text + "`"));
  return *parsed;
}

Resolved construct_vector(const E::FunctionCall& call, const executor::ValueMap& params,
                          std::size_t depth) {
  if (call.args.size() != 3) {
    return std::unexpected(params_error("vector() expects 3 arguments, got " + std::to_string(call.args.size())));
  }
  // The three arguments are resolved and checked in written order, so when several are bad the
  // leftmost one is reported.
  auto list = resolve(call.args[0], params, depth);
  if (!list) return list;
  if (!list->is_list()) return std::unexpected(vector_error("vector() first argument must be a list"));
  auto dimension = resolve(call.args[1], params, depth);
  if (!dimension) return dimension;
  if (!dimension->is_int()) {
    return std::unexpected(vector_error("vector() dimension must be integer, got " + dimension->debug()));
  }
  auto type = coordinate_type(call.args[2], params, depth);
  if (!type) return std::unexpected(std::move(type.error()));
  std::vector<store::RawCoordinate> raw;
  raw.reserve(std::as_const(*list).as_list().size());
  for (const ZelkValue& element : std::as_const(*list).as_list()) {
    // Integers and floats are passed on as distinct raw coordinates, leaving the conversion to the
    // requested coordinate type to the builder. Any other element, Null included, fails the whole
    // vector.
    if (element.is_int()) {
      raw.push_back(store::RawCoordinate::of_int(element.as_int()));
    } else if (element.is_float()) {
      raw.push_back(store::RawCoordinate::of_float(element.as_float()));
    } else {
      return std::unexpected(
          vector_error("vector() list elements must be INTEGER or FLOAT; got " + element.debug()));
    }
  }
  const std::int64_t n = dimension->as_int();
  if (n < 0) {
    // The builder takes an unsigned dimension; a negative one is reported
    // as written rather than wrapped.
    return std::unexpected(vector_error("vector(): vector dimension must be between 1 and " +
                                        std::to_string(store::kMaxVectorDimension) + ", got " +
                                        std::to_string(n)));
  }
  auto built = store::ZelkVector::try_new(raw, static_cast<std::size_t>(n), *type);
  // Whatever else the builder refuses comes back as InvalidVector, with the builder's own text
  // after the prefix.
  if (!built) return std::unexpected(vector_error("vector(): " + built.error().display()));
  return ZelkValue(std::move(*built));
}

Resolved resolve(const ast::Expr& expr, const executor::ValueMap& params, std::size_t depth) {
  // depth is a by-value copy, raised before the check: the outermost expression is tested as 1, an
  // item of its list as 2, and siblings all get the same number. A wide list therefore uses up no
  // more depth than a short one.
  if (!evaluator_depth_allowed(++depth)) return std::unexpected(expression_too_deep());
  if (const auto* v = expr.get_if<E::Integer>()) return ZelkValue(v->value);
  if (const auto* v = expr.get_if<E::Float>()) return ZelkValue(v->value);
  if (const auto* v = expr.get_if<E::String>()) return ZelkValue(v->value);
  if (const auto* v = expr.get_if<E::Bool>()) return ZelkValue(v->value);
  if (expr.is<E::Null>()) return ZelkValue();
  if (const auto* list = expr.get_if<E::List>()) {
    // A list already marked constant has its value at hand, so its items are not walked here and
    // add nothing to the depth.
    if (list->constant) return executor::constant_list_value(*list->constant);
    ZelkValue::List items;
    items.reserve(list->items.size());
    for (const E& item : list->items) {
      auto value = resolve(item, params, depth);
      if (!value) return value;
      items.push_back(std::move(*value));
    }
    return ZelkValue(std::move(items));
  }
  if (const auto* p = expr.get_if<E::Parameter>()) {
    // A parameter bound to Null is found and returned as Null; the error is for a name that is
    // absent from the map.
    if (const ZelkValue* value = params.find(p->name)) return *value;
    return std::unexpected(params_error("parameter `$" + p->name + "` not supplied"));
  }
  if (const auto* unary = expr.get_if<E::Unary>(); unary != nullptr && unary->op == ast::UnaryOp::Neg) {
    auto operand = resolve(*unary->expr, params, depth);
    if (!operand) return operand;
    if (operand->is_int()) {
      // Negates in unsigned arithmetic, where wrapping is defined. 5 becomes 2^64 - 5, which
      // converts back to -5; the smallest 64-bit integer, whose signed negation would overflow,
      // comes back as itself.
      return ZelkValue(static_cast<std::int64_t>(0ULL - static_cast<std::uint64_t>(operand->as_int())));
    }
    if (operand->is_float()) return ZelkValue(-operand->as_float());
    return std::unexpected(params_error("cannot negate " + operand->debug()));
  }
  // A call to another function, like a unary operator other than minus, falls through to the
  // refusal at the end.
  if (const auto* call = expr.get_if<E::FunctionCall>(); call != nullptr && is_vector_constructor(*call)) {
    return construct_vector(*call, params, depth);
  }
  return std::unexpected(
      params_error("procedure arguments must be literals or $params; got " + ast::debug_text(expr)));
}

}  // namespace

Resolved resolve_literal(const ast::Expr& expr, const executor::ValueMap& params) {
  return resolve(expr, params, 0);
}

}  // namespace zelk::database::procedures
