// The binary operators of the query language over evaluated operands.
//
// eval_binary never fails by its return value: a failure (integer overflow,
// integer division by zero, an impossible addition, arithmetic with a
// temporal operand that has no meaning, an ordering of two different
// calendar kinds, a pattern of =~ that is not a valid expression) records its
// message in the evaluation error slot and yields Null. Other kind mismatches
// are not failures: they yield Null (or false for the text predicates). Three-valued logic for Or, And, Xor;
// Null propagates through the rest, IS NULL and IS NOT NULL aside.
//
// Operands are taken by value and consumed, so concatenations extend the
// storage of one operand instead of copying it.
#pragma once

#include <cstdint>
#include <string_view>

#include "executor/value/zelk_value.hpp"

namespace zelk::ast {
// Declared in ast/expr.hpp; callers that name an operator include it.
enum class BinaryOp : std::uint8_t;
enum class UnaryOp : std::uint8_t;
}  // namespace zelk::ast

namespace zelk::executor {

using ast::BinaryOp;
using ast::UnaryOp;

ZelkValue eval_binary(BinaryOp op, ZelkValue left, ZelkValue right);
// The same without consuming the operands (an addition copies them).
ZelkValue eval_binary_ref(BinaryOp op, const ZelkValue& left, const ZelkValue& right);

// Records "{operation} overflowed" as the evaluation error and yields Null.
// Builtins pass their qualified name ("list.sum").
ZelkValue arithmetic_overflow(std::string_view operation);

// Unary minus: Int negated (the smallest Int records "integer negation
// overflowed"), Float with its sign flipped, a Duration negated component by
// component ("duration negation overflowed" when one is the smallest Int); a
// calendar value records "Cannot negate {kind}"; Null for anything else.
ZelkValue eval_negate(ZelkValue operand);

// The text a Float takes in a String concatenation: the shortest decimal
// that reads back to the same double, never in exponent form, without a
// point when whole (1.0 gives "1"); "NaN", "inf", "-inf"; a minus sign for
// negative values, negative zero included.
std::string concat_float_text(double value);

}  // namespace zelk::executor
