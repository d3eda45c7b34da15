/*
 * Evaluates syntax-tree expressions over one row and a parameter map, with the equality, ordering
 * and truth rules they need. eval_expr starts the recursive eval, which resolves columns through
 * find_column, handles AND, OR and the null tests itself, and hands the other binary operators to
 * apply_binary with both sides computed. The first error ends the evaluation and travels up
 * unchanged, while operands of unfitting types give ordinary values. eval_usize takes the same
 * path with a row that has no columns.
 */
#include "database/show/show_eval.hpp"

#include <cmath>
#include <utility>

#include "ast/debug_text.hpp"
#include "ast/expr.hpp"
#include "database/error.hpp"
#include "database/expression_depth.hpp"

namespace zelk::database::show {

namespace {

using executor::ZelkValue;
using E = ast::Expr;

util::AnyError failure(DatabaseOperationErrorKind kind, std::string text) {
  return util::AnyError::from(DatabaseOperationError{kind, std::move(text)});
}

// Truth for OR, AND and XOR: a Bool stands for itself, Null is false, any
// other value true.
bool truth(const ZelkValue& v) { return v.is_bool() ? v.as_bool() : !v.is_null(); }

// The exact opposite of truth; eval uses it to decide whether AND or OR can stop at the left side.
bool is_false_or_null(const ZelkValue& v) { return v.is_null() || (v.is_bool() && !v.as_bool()); }

// Callers check is_number first, since whatever is not an Int is read as a Float. An Int beyond
// 2^53 may be rounded: 9007199254740993 becomes 9007199254740992.
double as_double(const ZelkValue& v) {
  return v.is_int() ? static_cast<double>(v.as_int()) : v.as_float();
}

std::string slot_name(const executor::RowEntry& e) {
  return e.column_name() ? *e.column_name() : executor::unnamed_column(e.var());
}

}  // namespace

const ZelkValue* find_column(const executor::Row& row, std::string_view name) {
  for (std::size_t i = 0; i < row.slot_count(); ++i) {
    if (!row.filled(i)) continue;
    const executor::RowEntry& e = row.slot(i);
    const bool match = e.column_name() ? *e.column_name() == name : executor::unnamed_column(e.var()) == name;
    if (match) return &e.value();
  }
  return nullptr;
}

std::vector<std::string> row_column_names(const executor::Row& row) {
  std::vector<std::string> names;
  row.for_each_entry([&](const executor::RowEntry& e) { names.push_back(slot_name(e)); });
  return names;
}

namespace {

// depth is passed by value, so it counts nesting along one path and siblings do not add up: the
// items of a long list all sit at the same depth. The check comes before any recursion, which
// bounds the use of the stack.
EvalResult<ZelkValue> eval(const ast::Expr& expr, const executor::Row& row,
                           const executor::ValueMap& params, std::size_t depth) {
  if (!evaluator_depth_allowed(++depth)) return std::unexpected(expression_too_deep());
  if (const auto* v = expr.get_if<E::Variable>()) {
    if (const ZelkValue* found = find_column(row, v->variable.name)) return *found;
    return std::unexpected(failure(DatabaseOperationErrorKind::Validation,
                                   "unknown column `" + v->variable.name + "` in " +
                                       std::string(kShowContext)));
  }
  if (const auto* v = expr.get_if<E::Integer>()) return ZelkValue(v->value);
  if (const auto* v = expr.get_if<E::Float>()) return ZelkValue(v->value);
  if (const auto* v = expr.get_if<E::String>()) return ZelkValue(v->value);
  if (const auto* v = expr.get_if<E::Bool>()) return ZelkValue(v->value);
  if (expr.is<E::Null>()) return ZelkValue();
  if (const auto* p = expr.get_if<E::Parameter>()) {
    if (const ZelkValue* value = params.find(p->name)) return *value;
    return std::unexpected(failure(DatabaseOperationErrorKind::InvalidParams,
                                   "parameter `$" + p->name + "` not supplied"));
  }
  if (const auto* list = expr.get_if<E::List>()) {
    ZelkValue::List items;
    items.reserve(list->items.size());
    for (const E& item : list->items) {
      auto value = eval(item, row, params, depth);
      if (!value) return value;
      items.push_back(std::move(*value));
    }
    return ZelkValue(std::move(items));
  }
  if (const auto* property = expr.get_if<E::Property>()) {
    auto base = eval(*property->expr, row, params, depth);
    if (!base) return base;
    // A base that is not a map, Null included, gives Null just as a missing key does, so a chain
    // such as a.b.c runs through gaps without an error.
    if (!base->is_map()) return ZelkValue();
    const ZelkValue* found = std::as_const(*base).as_map().find(property->key);
    return found != nullptr ? *found : ZelkValue();
  }
  if (const auto* binary = expr.get_if<E::Binary>()) {
    auto left = eval(*binary->lhs, row, params, depth);
    if (!left) return left;
    switch (binary->op) {
      case ast::BinaryOp::Or: {
        // A true left side decides the result and the right side is never evaluated, so an unknown
        // column there goes unreported. The result is always a Bool: Null OR Null is false, not
        // Null.
        if (!is_false_or_null(*left)) return ZelkValue(true);
        auto right = eval(*binary->rhs, row, params, depth);
        if (!right) return right;
        return ZelkValue(truth(*right));
      }
      case ast::BinaryOp::And: {
        if (is_false_or_null(*left)) return ZelkValue(false);
        auto right = eval(*binary->rhs, row, params, depth);
        if (!right) return right;
        return ZelkValue(truth(*right));
      }
      // The null tests return before the right operand is touched.
      case ast::BinaryOp::IsNull: return ZelkValue(left->is_null());
      case ast::BinaryOp::IsNotNull: return ZelkValue(!left->is_null());
      default: break;
    }
    auto right = eval(*binary->rhs, row, params, depth);
    if (!right) return right;
    return apply_binary(binary->op, *left, *right);
  }
  if (const auto* unary = expr.get_if<E::Unary>()) {
    auto operand = eval(*unary->expr, row, params, depth);
    if (!operand) return operand;
    switch (unary->op) {
      case ast::UnaryOp::Not:
        if (operand->is_null()) return ZelkValue();
        // Any value that is neither Null nor a Bool counts as true, as in truth, so its negation
        // is false.
        return ZelkValue(operand->is_bool() ? !operand->as_bool() : false);
      case ast::UnaryOp::Pos: return operand;
      case ast::UnaryOp::Neg:
        if (operand->is_int()) {
          // Subtracting as unsigned avoids signed overflow: the smallest 64-bit integer wraps
          // round to itself, and 5 gives -5.
          return ZelkValue(static_cast<std::int64_t>(0ULL - static_cast<std::uint64_t>(operand->as_int())));
        }
        if (operand->is_float()) return ZelkValue(-operand->as_float());
        return ZelkValue();
    }
  }
  return std::unexpected(failure(DatabaseOperationErrorKind::Validation,
                                 "expression form not supported in SHOW pipeline: " + ast::debug_text(expr)));
}

}  // namespace

EvalResult<ZelkValue> eval_expr(const ast::Expr& expr, const executor::Row& row,
                                const executor::ValueMap& params) {
  return eval(expr, row, params, 0);
}

// Works on finished values and cannot fail. OR, AND and the null tests are settled in eval and
// would fall to the default here, giving Null.
ZelkValue apply_binary(ast::BinaryOp op, const ZelkValue& left, const ZelkValue& right) {
  using Op = ast::BinaryOp;
  switch (op) {
    case Op::Xor: return ZelkValue(truth(left) != truth(right));
    case Op::Eq: return ZelkValue(values_equal(left, right));
    // A plain negation of values_equal, so a comparison with Null on either side is true here.
    case Op::Ne: return ZelkValue(!values_equal(left, right));
    // The four order tests follow compare_values, which sorts Null last and calls unlike types
    // equivalent. So 1 < Null is true, 1 < 'a' is false and 1 <= 'a' is true.
    case Op::Lt: return ZelkValue(compare_values(left, right) < 0);
    case Op::Gt: return ZelkValue(compare_values(left, right) > 0);
    case Op::Le: return ZelkValue(compare_values(left, right) <= 0);
    case Op::Ge: return ZelkValue(compare_values(left, right) >= 0);
    case Op::In: {
      // A Null list gives Null and any other non-list gives false. A Null on the left is never
      // found, even in a list that holds Null, because values_equal refuses it.
      if (right.is_null()) return ZelkValue();
      if (!right.is_list()) return ZelkValue(false);
      for (const ZelkValue& element : right.as_list()) {
        if (values_equal(element, left)) return ZelkValue(true);
      }
      return ZelkValue(false);
    }
    case Op::StartsWith:
    case Op::EndsWith:
    case Op::Contains: {
      if (!left.is_string() || !right.is_string()) return ZelkValue();
      const std::string& l = left.as_string();
      const std::string& r = right.as_string();
      if (op == Op::StartsWith) return ZelkValue(l.starts_with(r));
      if (op == Op::EndsWith) return ZelkValue(l.ends_with(r));
      return ZelkValue(l.find(r) != std::string::npos);
    }
    case Op::Add:
    case Op::Sub:
    case Op::Mul:
    case Op::Div:
    case Op::Mod:
    case Op::Pow: {
      if (!left.is_number() || !right.is_number()) return ZelkValue();
      // Arithmetic is done in double even for two Ints, so 1 + 2 gives the Float 3.0 and 7 / 2
      // gives 3.5. Division by zero raises nothing: it gives an infinity or NaN.
      const double a = as_double(left);
      const double b = as_double(right);
      switch (op) {
        case Op::Add: return ZelkValue(a + b);
        case Op::Sub: return ZelkValue(a - b);
        case Op::Mul: return ZelkValue(a * b);
        case Op::Div: return ZelkValue(a / b);
        case Op::Mod: return ZelkValue(std::fmod(a, b));
        default: return ZelkValue(std::pow(a, b));
      }
    }
    default: return ZelkValue();
  }
}

bool values_equal(const ZelkValue& a, const ZelkValue& b) {
  if (a.is_null() || b.is_null()) return false;
  if (a.is_number() && b.is_number()) {
    // Two Ints are compared as integers, since going through double could make large neighbours
    // look equal.
    if (a.is_int() && b.is_int()) return a.as_int() == b.as_int();
    return as_double(a) == as_double(b);
  }
  if (a.is_list() && b.is_list()) {
    const auto& x = a.as_list();
    const auto& y = b.as_list();
    if (x.size() != y.size()) return false;
    for (std::size_t i = 0; i < x.size(); ++i) {
      // The Null rule reaches into lists: [1, Null] does not equal [1, Null].
      if (!values_equal(x[i], y[i])) return false;
    }
    return true;
  }
  return a == b;
}

// Equivalent here does not mean equal: 1 and 'a' are equivalent in this order, though values_equal
// tells them apart.
std::weak_ordering compare_values(const ZelkValue& a, const ZelkValue& b) {
  if (a.is_null() || b.is_null()) {
    if (a.is_null() && b.is_null()) return std::weak_ordering::equivalent;
    return a.is_null() ? std::weak_ordering::greater : std::weak_ordering::less;
  }
  if (a.is_bool() && b.is_bool()) return a.as_bool() <=> b.as_bool();
  if (a.is_int() && b.is_int()) return a.as_int() <=> b.as_int();
  if (a.is_number() && b.is_number()) {
    const double x = as_double(a);
    const double y = as_double(b);
    if (x < y) return std::weak_ordering::less;
    if (x > y) return std::weak_ordering::greater;
    return std::weak_ordering::equivalent;  // equal, or a NaN on either side
  }
  if (a.is_string() && b.is_string()) {
    const int c = a.as_string().compare(b.as_string());
    return c < 0 ? std::weak_ordering::less : c > 0 ? std::weak_ordering::greater : std::weak_ordering::equivalent;
  }
  if (a.is_list() && b.is_list()) {
    const auto& x = a.as_list();
    const auto& y = b.as_list();
    for (std::size_t i = 0; i < x.size() && i < y.size(); ++i) {
      // The first pair that differs decides, whatever the lengths: [1, 5] sorts after [1, 3, 9].
      // Only when the shared part ties does length count, so [1] sorts before [1, 2].
      const std::weak_ordering c = compare_values(x[i], y[i]);
      if (c != 0) return c;
    }
    return x.size() <=> y.size();
  }
  return std::weak_ordering::equivalent;
}

EvalResult<std::uint64_t> eval_usize(const ast::Expr& expr, const executor::ValueMap& params,
                                     std::string_view clause) {
  // With no columns in the row, any variable fails as an unknown column, which leaves literals,
  // parameters and operators on them.
  const executor::Row empty;
  auto value = eval_expr(expr, empty, params);
  if (!value) return std::unexpected(std::move(value.error()));
  // Only an Int is accepted. As arithmetic yields Floats, 1 + 1 arrives as 2.0 and is refused, and
  // so is -1.
  if (value->is_int() && value->as_int() >= 0) return static_cast<std::uint64_t>(value->as_int());
  return std::unexpected(failure(DatabaseOperationErrorKind::Validation,
                                 std::string(clause) + " must evaluate to a non-negative integer, got " +
                                     value->debug()));
}

std::string render_expr_label(const ast::Expr& expr) {
  // Walked without recursion: a chain of property accesses may be long.
  std::vector<const std::string*> keys;
  // Keys are gathered from the outermost access inwards, so n.a.b collects b and then a, and the
  // loop below reads them in reverse. They are pointers into the tree and are used only while expr
  // is alive.
  const ast::Expr* at = &expr;
  while (const auto* p = at->get_if<E::Property>()) {
    keys.push_back(&p->key);
    at = &*p->expr;
  }
  const auto* v = at->get_if<E::Variable>();
  if (keys.empty()) return v != nullptr ? v->variable.name : "_expr";
  std::string label = v != nullptr ? v->variable.name : "_expr";
  for (auto it = keys.rbegin(); it != keys.rend(); ++it) label += "." + **it;
  return label;
}

}  // namespace zelk::database::show
