// LiteralValue's copies and moves, and the literal constructors.
#include <cstdint>
#include <string>
#include <utility>
#include <variant>

#include "analyzer/resolved/expr.hpp"

namespace zelk::analyzer {

// Defaulting these outside the class makes them user-provided, so LiteralValue is not trivially
// copyable whatever its members are. The noexcept moves let a growing std::vector move its
// elements instead of copying them.
LiteralValue::LiteralValue(const LiteralValue& other) = default;
LiteralValue::LiteralValue(LiteralValue&& other) noexcept = default;
LiteralValue& LiteralValue::operator=(const LiteralValue& other) = default;
LiteralValue& LiteralValue::operator=(LiteralValue&& other) noexcept = default;
LiteralValue::~LiteralValue() = default;

ResolvedExpr literal_integer(std::int64_t value) {
  return ResolvedExpr::Literal{LiteralValue::Integer{value}};
}
ResolvedExpr literal_float(double value) { return ResolvedExpr::Literal{LiteralValue::Float{value}}; }
ResolvedExpr literal_string(std::string value) {
  return ResolvedExpr::Literal{LiteralValue::String{std::move(value)}};
}
ResolvedExpr literal_type_name(std::string value) {
  return ResolvedExpr::Literal{LiteralValue::TypeName{std::move(value)}};
}
ResolvedExpr literal_bool(bool value) { return ResolvedExpr::Literal{LiteralValue::Bool{value}}; }
ResolvedExpr literal_null() { return ResolvedExpr::Literal{LiteralValue::Null{}}; }

// Each std::get_if matches only the alternative the item holds, with no conversion, so the order
// of the tests does not matter: an item holding the double 2.0 becomes a Float, never an Integer.
LiteralValue literal_of(const ast::ConstantList::Item& item) {
  if (const auto* i = std::get_if<std::int64_t>(&item)) return LiteralValue::Integer{*i};
  if (const auto* f = std::get_if<double>(&item)) return LiteralValue::Float{*f};
  // The item only views its text; the literal takes its own copy and can outlive it.
  if (const auto* s = std::get_if<std::string_view>(&item)) return LiteralValue::String{std::string(*s)};
  if (const auto* b = std::get_if<bool>(&item)) return LiteralValue::Bool{*b};
  // Whatever matched no test above becomes Null.
  return LiteralValue::Null{};
}

}  // namespace zelk::analyzer
