// The expression evaluator: the value of one resolved expression for one row.
//
// Every operator that holds an expression evaluates it here, once per row,
// through eval_expr_result. Evaluation never fails by its return value:
// whatever goes wrong inside (an overflow, a bad builtin argument) is
// recorded in the per-thread evaluation error slot and that sub-expression
// yields Null, and evaluation goes on. eval_expr_result turns a recorded
// message, or a passed deadline, into an error message; the caller converts
// it with from_eval (executor/errors.hpp).
//
// Reads are in place: a variable used as the base of a property access,
// index, slice or map projection, as the list of IN, or as an argument of a
// builtin call is not copied. The evaluator recurses once per level of
// nesting; expressions are as deep as the analyzer admits. Values may nest
// far deeper than expressions (REDUCE can wrap its accumulator a million
// times); the walks over values do not recurse per level (nesting.hpp).
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "analyzer/resolved/expr.hpp"
#include "executor/value/row.hpp"
#include "executor/value/zelk_value.hpp"

namespace zelk::store {
class InMemoryGraph;
class PropertyValue;
}  // namespace zelk::store

namespace zelk::executor {

using analyzer::LiteralValue;
using analyzer::ResolvedExpr;

// The statement's parameters by name.
using ParamMap = ValueMap;

class SubqueryCache;

// What an evaluation reads besides the expression and the row: the graph
// version the statement runs on and its parameters. Built once per
// statement and passed down by reference; never changed by evaluation,
// except that the values of row-independent subqueries are kept in
// `subqueries` when the holder of the context gives it a cache
// (subquery_cache.hpp): only holders whose graph stays as it is while the
// context lives do.
// Property writes a SET has made to one node or relationship but not yet
// handed to the store. A property read of that entity asks them first, so
// the writes of a run of items can reach the record together while each
// item still sees the writes of the items before it.
class HeldProperties {
 public:
  struct Found {
    bool held = false;                            // the key is held: the store is not asked
    const store::PropertyValue* value = nullptr;  // its value; null for a removal
  };
  // What the held writes say of `entity.key` (an entity value; any other
  // value, or another entity, is not held).
  virtual Found find(const ZelkValue& entity, std::string_view key) const noexcept = 0;

 protected:
  ~HeldProperties() = default;
};

struct EvalContext {
  const store::InMemoryGraph& store;
  const ParamMap& params;
  SubqueryCache* subqueries = nullptr;
  // Writes property reads answer from before the store, when a SET holds
  // some back (only expressions that read the store through property
  // reads alone are evaluated with them).
  const HeldProperties* held = nullptr;
};

// A value borrowed from a row slot (or the shared Null), or an owned result.
class EvalRef {
 public:
  static EvalRef borrowed(const ZelkValue& value) noexcept { return EvalRef(&value); }
  static EvalRef owned(ZelkValue value) noexcept { return EvalRef(std::move(value)); }

  EvalRef(EvalRef&& other) noexcept
      : owned_(std::move(other.owned_)), borrowed_(other.borrowed_) {}
  EvalRef(const EvalRef&) = delete;
  EvalRef& operator=(const EvalRef&) = delete;

  const ZelkValue& get() const noexcept { return borrowed_ != nullptr ? *borrowed_ : owned_; }
  const ZelkValue& operator*() const noexcept { return get(); }
  const ZelkValue* operator->() const noexcept { return &get(); }
  bool is_borrowed() const noexcept { return borrowed_ != nullptr; }
  // The value itself: moved out when owned, copied when borrowed.
  ZelkValue take() && { return borrowed_ != nullptr ? *borrowed_ : std::move(owned_); }

 private:
  explicit EvalRef(const ZelkValue* value) noexcept : borrowed_(value) {}
  explicit EvalRef(ZelkValue&& value) noexcept : owned_(std::move(value)) {}

  ZelkValue owned_;
  const ZelkValue* borrowed_ = nullptr;
};

// The one immutable Null lent wherever an empty slot is read by reference.
const ZelkValue& shared_null() noexcept;

// The value of the expression for the row. Errors go to the evaluation
// error slot and yield Null.
ZelkValue eval_expr(const ResolvedExpr& expr, const Row& row, const EvalContext& ctx);

// The entry for operators: empties the error slot, evaluates, and answers
// "query deadline exceeded" when the deadline flag is set, else the message
// recorded during the evaluation, else the value.
std::expected<ZelkValue, std::string> eval_expr_result(const ResolvedExpr& expr, const Row& row,
                                                       const EvalContext& ctx);

// A Variable or a Parameter borrowed in place (the shared Null for an empty
// slot or an absent parameter); any other expression evaluated.
EvalRef eval_ref(const ResolvedExpr& expr, const Row& row, const EvalContext& ctx);

// A row holding only the listed variables of `row` (all of it, names
// included, when it holds nothing else).
Row scoped_row(const Row& row, std::span<const VarId> vars);

ZelkValue eval_literal(const LiteralValue& literal);
// The value of a list literal of written constants: made once, at the first
// call, and shared by every reader after (a copy shares its list).
const ZelkValue& constant_list_value(const ast::ConstantList& list);

}  // namespace zelk::executor
