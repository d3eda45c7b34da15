// Helpers shared by the write operators (internal to executor/write).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "analyzer/resolved/expr.hpp"
#include "executor/errors.hpp"
#include "executor/eval/eval.hpp"
#include "executor/value/row.hpp"
#include "executor/write/mutable_executor.hpp"
#include "executor/write/shared_values.hpp"
#include "store/types/property_map.hpp"
#include "store/types/property_value.hpp"

namespace zelk::store {
struct GraphWriteError;
}  // namespace zelk::store

namespace zelk::executor {

// The value of the expression, or its evaluation error (QueryTimeout for a
// passed deadline, RuntimeError with the message otherwise).
WriteValue<ZelkValue> eval_checked(const ResolvedExpr& expr, const Row& row,
                                   const EvalContext& ctx);

// The stored form of a property value: RuntimeError with the conversion's
// text for what cannot be stored (nodes, relationships, paths, a vector in
// a list), and for a value whose lists and maps nest deeper than the store
// holds ("property `{key}`: property value nesting exceeds 1000 levels"),
// so that such a value is refused before any mutator runs.
WriteValue<store::PropertyValue> to_stored_value(ZelkValue value, std::string_view key);

// The stored form of `value`, which `expr` gave for this row (Null for a
// Null value), converted as to_stored_value converts it, or taken from
// `shared` when it keeps what the expression gave: the expression is
// row-independent, or the value shares the list or map it gave last. What
// is converted here is offered to `shared` for the later rows.
WriteValue<store::PropertyValue> stored_form(const ResolvedExpr& expr, ZelkValue value,
                                             std::string_view key, SharedWriteValues* shared);

// The property map a pattern's property expression describes: a map
// literal's entries evaluated in written order, any other expression
// evaluated to a map (ExpectedPropertyMap otherwise) and taken in key
// order; Null values are left out (or, with `refuse_null`, fail with the
// error it makes of the key), the others converted. With `shared`,
// what a row-independent expression (the whole expression, or one entry
// of a literal) gives is converted once and shared by the later rows.
WriteValue<store::PropertyMap> eval_properties_expr(const ResolvedExpr& expr, const Row& row,
                                                    const EvalContext& ctx,
                                                    SharedWriteValues* shared = nullptr,
                                                    const NullPropertyRefusal* refuse_null = nullptr);
// eval_properties_expr of a map literal, with its keys interned by the
// caller (in written order; none: interned here) and `values` as scratch
// space a caller may keep from row to row. An entry whose stored form
// `shared` keeps is not evaluated again.
WriteValue<store::PropertyMap> eval_property_literal(const ResolvedExpr::Map& literal,
                                                     std::span<const store::Name> keys, const Row& row,
                                                     const EvalContext& ctx, std::vector<ZelkValue>& values,
                                                     SharedWriteValues* shared = nullptr,
                                                     const NullPropertyRefusal* refuse_null = nullptr);
// The second half of eval_property_literal: `values` holds the literal's
// entries evaluated in written order (any value for an entry `shared`
// keeps); Null values are left out, the others converted (and moved out of
// `values`) or taken from `shared`, and the row-independent ones offered
// to it.
WriteValue<store::PropertyMap> stored_property_map(const ResolvedExpr::Map& literal,
                                                   std::span<const store::Name> keys,
                                                   std::vector<ZelkValue>& values,
                                                   SharedWriteValues* shared = nullptr,
                                                   const NullPropertyRefusal* refuse_null = nullptr);
// The entries of the map SET v = map and SET v += map write, in key order,
// each converted (Null for a Null value): a map literal's entries
// evaluated in written order, then converted in key order, as the map
// value they make would be; any other expression evaluated to a map
// (ExpectedPropertyMap otherwise). Row-independent entries, and a
// row-independent whole expression, are taken from or offered to `shared`.
WriteValue<PropertyChanges> eval_set_map(const ResolvedExpr& expr, const Row& row,
                                         const EvalContext& ctx, SharedWriteValues& shared);
// The property map of a map value (SET v = map, SET v += map): entries in
// key order, Null values left out (refused with `refuse_null`), the others
// converted.
WriteValue<store::PropertyMap> property_map_of(ValueMap map,
                                               const NullPropertyRefusal* refuse_null = nullptr);

// The name of a bound variable in error texts: its column name, "_{VarId}"
// for a slot without one, "VarId(n)" for a variable without a slot.
std::string bound_var_name(const Row& row, VarId var);

// A constraint check's violation text as the statement's error.
inline ExecutorError constraint_error(std::string text) {
  return ExecutorError::constraint_violation(std::move(text));
}
// A value nested too deeply, refused by a mutator, as the statement's error.
ExecutorError write_refusal(const store::GraphWriteError& error);

// "failed to delete node {} because it does not exist": a plain DELETE of a
// node that is already gone (deleted earlier in the statement).
ExecutorError missing_node_delete_error(std::uint64_t id);

// Whether the expression reads only row values, parameters and, with
// `properties`, the properties of the values it reaches (a property or an
// index): no function call, no pattern, no subquery and no iteration.
// Without `properties` it reads nothing of the store a write changes.
// Walked with an explicit stack (expressions may nest deeply).
bool reads_values_only(const analyzer::ResolvedExpr& root, bool properties = true);

// Counts one processed row against the deadline: every 256th row of the
// thread reads the clock while a deadline is installed. Fails with
// QueryTimeout once it has passed.
WriteResult row_tick();

}  // namespace zelk::executor
