#include "executor/eval/eval.hpp"

#include <algorithm>
#include <array>
#include <new>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "executor/errors.hpp"
#include "executor/eval/binops.hpp"
#include "executor/eval/builtins/graph_reads.hpp"
#include "executor/eval/compare.hpp"
#include "executor/eval/deadline.hpp"
#include "executor/eval/deleted_entities.hpp"
#include "executor/eval/eval_errors.hpp"
#include "executor/eval/eval_internal.hpp"
#include "executor/eval/functions.hpp"
#include "executor/eval/property.hpp"
#include "executor/eval/subquery_cache.hpp"
#include "executor/value/conversion.hpp"
#include "store/graph/graph.hpp"

namespace zelk::executor {

const ZelkValue& shared_null() noexcept {
  static const ZelkValue kNull;
  return kNull;
}

const ZelkValue& constant_list_value(const ast::ConstantList& list) {
  return list.derived<ZelkValue>([&] {
    ZelkValue::List out;
    out.reserve(list.size());
    for (const ast::ConstantList::Item item : list) {
      std::visit(
          [&](const auto& v) {
            if constexpr (std::is_same_v<std::remove_cvref_t<decltype(v)>, std::monostate>) {
              out.emplace_back();
            } else {
              out.emplace_back(v);
            }
          },
          item);
    }
    return ZelkValue(std::move(out));
  });
}

ZelkValue eval_literal(const LiteralValue& literal) {
  switch (literal.node.index()) {
    case 0: return ZelkValue(std::get_if<LiteralValue::Integer>(&literal.node)->value);
    case 1: return ZelkValue(std::get_if<LiteralValue::Float>(&literal.node)->value);
    case 2: return ZelkValue(std::get_if<LiteralValue::String>(&literal.node)->value);
    case 3: return ZelkValue(std::get_if<LiteralValue::TypeName>(&literal.node)->value);
    case 4: return ZelkValue(std::get_if<LiteralValue::Bool>(&literal.node)->value);
    default: return ZelkValue();
  }
}

namespace {

const ZelkValue& slot_or_null(const Row& row, VarId var) noexcept {
  const ZelkValue* v = row.get(var);
  return v != nullptr ? *v : shared_null();
}

const ZelkValue& param_or_null(const ParamMap& params, const std::string& name) noexcept {
  const ZelkValue* v = params.find(name);
  return v != nullptr ? *v : shared_null();
}

// The value a Variable or a Parameter names, or the shared value of a kept
// subquery or a list of constants, read in place; null for any other
// expression, which has to be evaluated.
const ZelkValue* lent_value(const ResolvedExpr& expr, const Row& row, const EvalContext& ctx) {
  if (const auto* var = expr.get_if<ResolvedExpr::Variable>()) {
    // The REDUCE accumulator read once is taken over rather than lent, so
    // what its reader makes of it (a function's result, a property, a
    // branch of CASE) holds it alone and a write to that copies nothing.
    const ZelkValue* slot = &slot_or_null(row, var->id);
    return slot != detail::consumable_slot ? slot : nullptr;
  }
  if (const auto* param = expr.get_if<ResolvedExpr::Parameter>()) {
    return &param_or_null(ctx.params, param->name);
  }
  // A list of written constants: its one shared value, made at its first
  // reading, is lent to every row.
  if (const auto* list = expr.get_if<ResolvedExpr::List>(); list != nullptr && list->constant) {
    return &constant_list_value(*list->constant);
  }
  // A row-independent subquery already evaluated in this context: its kept
  // value is lent, so that size() of a pattern comprehension (COUNT { })
  // does not copy the list per row.
  if (ctx.subqueries != nullptr) {
    if (const auto* e = expr.get_if<ResolvedExpr::PatternComprehension>()) {
      if (e->row_independent) return ctx.subqueries->find(e);
    } else if (const auto* x = expr.get_if<ResolvedExpr::ExistsSubquery>()) {
      if (x->row_independent) return ctx.subqueries->find(x);
    }
  }
  return nullptr;
}

// The VarId of a plain variable, which an error about the value read
// through it names; none for any other expression.
std::optional<std::uint32_t> variable_slot(const ResolvedExpr& expr) noexcept {
  if (const auto* var = expr.get_if<ResolvedExpr::Variable>()) return var->id.value;
  return std::nullopt;
}

using EntityRead = ExecutorError::EntityRead;

// `base.key` for the value of `base_expr`. A node or relationship deleted
// earlier in the statement is refused: a live one that lacks the key reads
// Null like any missing property, and only then is liveness asked.
ZelkValue read_property(const ResolvedExpr& base_expr, const ZelkValue& base,
                        std::string_view key, const EvalContext& ctx) {
  if (ctx.held != nullptr) {
    if (const HeldProperties::Found found = ctx.held->find(base, key); found.held) {
      return found.value != nullptr ? from_property(*found.value) : ZelkValue();
    }
  }
  ZelkValue out = eval_property(base, key, ctx.store);
  if (out.is_null() && entity_deleted(base, ctx.store)) {
    return refuse_deleted_read(base, variable_slot(base_expr), EntityRead::Property, key);
  }
  return out;
}

// What a builtin reads of the node (`node`) or relationship in its first
// argument, when it reads the entity's contents (not its id, endpoints or
// type); a node builtin over a relationship and an edge builtin over a node
// read nothing of it.
std::optional<EntityRead> contents_read(const analyzer::FunctionId& function, bool node) {
  const analyzer::BuiltinSpec* spec = function.spec();
  if (spec == nullptr) return std::nullopt;
  const std::string_view name = spec->name;
  if (name == "value.keys") return EntityRead::Keys;
  if (name == "value.properties") return EntityRead::Properties;
  if (node) {
    if (name == "node.labels" || name == "node.has_label") return EntityRead::Labels;
    if (name == "node.keys") return EntityRead::Keys;
    if (name == "node.properties") return EntityRead::Properties;
    return std::nullopt;
  }
  if (name == "edge.keys") return EntityRead::Keys;
  if (name == "edge.properties") return EntityRead::Properties;
  return std::nullopt;
}

// The answers that a relationship's type gives, which the builtins do not:
// the type of a relationship deleted earlier in the statement (its type
// cannot change, so it is kept), and a label test (`r:T`, lowered to
// node.has_label) on a relationship, live or deleted, which tests its type.
// Nothing for every other call.
std::optional<ZelkValue> type_answer(const analyzer::FunctionId& function, builtins::Args args,
                                     const store::InMemoryGraph& store) {
  const analyzer::BuiltinSpec* spec = function.spec();
  if (spec == nullptr) return std::nullopt;
  const std::string_view name = spec->name;
  const bool type = name == "edge.type";
  if (!type && name != "node.has_label") return std::nullopt;
  const std::optional<store::Name> found = relationship_type(store, args[0].rel_id());
  if (!found) return ZelkValue();
  if (type) return ZelkValue(found->str());
  if (args.size() < 2 || !args[1].is_string()) return ZelkValue();
  return ZelkValue(found->view() == args[1].as_string());
}

// A builtin's answer: the builtins answer Null for an entity that is gone
// (and for a label test on a relationship); a Null answer over a
// relationship is completed from its type where the type answers, and
// over a node or relationship deleted earlier in the statement it is
// refused when the builtin reads its contents.
ZelkValue call_builtin(const ResolvedExpr::Function& e, builtins::Args args,
                       const EvalContext& ctx) {
  ZelkValue out = eval_function(e.function, args, ctx.store);
  if (!out.is_null() || args.size() == 0) return out;
  const ZelkValue& first = args[0];
  if (!first.is_node() && !first.is_relationship()) return out;
  if (first.is_relationship()) {
    if (std::optional<ZelkValue> answered = type_answer(e.function, args, ctx.store)) {
      return std::move(*answered);
    }
  }
  const std::optional<EntityRead> read = contents_read(e.function, first.is_node());
  if (!read || !entity_deleted(first, ctx.store)) return out;
  return refuse_deleted_read(first, variable_slot(e.args[0]), *read);
}

// An operand read in place (a variable's slot, a parameter) or evaluated
// straight into its own storage, with no move in between: the hot-path form
// of eval_ref.
class Operand {
 public:
  Operand(const ResolvedExpr& expr, const Row& row, const EvalContext& ctx) {
    if (const ZelkValue* lent = lent_value(expr, row, ctx)) {
      value_ = lent;
    } else {
      value_ = ::new (static_cast<void*>(storage_)) ZelkValue(eval_expr(expr, row, ctx));
      owned_ = true;
    }
  }
  ~Operand() {
    if (owned_) value_->~ZelkValue();
  }
  Operand(const Operand&) = delete;
  Operand& operator=(const Operand&) = delete;

  const ZelkValue& operator*() const noexcept { return *value_; }
  const ZelkValue* operator->() const noexcept { return value_; }
  // The value itself: moved out of the storage when evaluated, copied from
  // the slot when read in place (unless the slot is a REDUCE accumulator
  // that an addition may take over, detail::take_lent).
  ZelkValue take() {
    return owned_ ? std::move(*const_cast<ZelkValue*>(value_)) : detail::take_lent(*value_);
  }

 private:
  alignas(ZelkValue) unsigned char storage_[sizeof(ZelkValue)];
  const ZelkValue* value_ = nullptr;
  bool owned_ = false;
};

// A label test node.has_label(v, 'L') of a variable and a literal label:
// the variable's slot and the label, else nothing.
struct LabelTerm {
  VarId var;
  const std::string* label;
};

std::optional<LabelTerm> label_term(const ResolvedExpr& e) noexcept {
  const auto* f = e.get_if<ResolvedExpr::Function>();
  if (f == nullptr || f->args.size() != 2) return std::nullopt;
  const analyzer::BuiltinSpec* spec = f->function.spec();
  if (spec == nullptr || spec->name != "node.has_label") return std::nullopt;
  const auto* var = f->args[0].get_if<ResolvedExpr::Variable>();
  const auto* lit = f->args[1].get_if<ResolvedExpr::Literal>();
  if (var == nullptr || lit == nullptr) return std::nullopt;
  const auto* text = lit->value.get_if<LiteralValue::String>();
  if (text == nullptr) return std::nullopt;
  return LabelTerm{var->id, &text->value};
}

// The labels of the live node a chain's label tests read, taken from its
// record once, sorted, for all of them: k tests of a node with m labels
// cost about (k + m) log m rather than k times m. A test it cannot answer
// (a variable holding no node, or a node deleted earlier in the statement,
// whose reads are refused) is the general evaluator's.
class NodeLabelSet {
 public:
  // Chains with fewer label tests read each test from the record.
  static constexpr std::size_t kFewTests = 8;

  std::optional<bool> test(const LabelTerm& term, const Row& row, const EvalContext& ctx) {
    const ZelkValue* v = row.get(term.var);
    if (v == nullptr || !v->is_node()) return std::nullopt;
    const std::uint64_t id = v->node_id();
    if (!ready_ || var_ != term.var || node_ != id) {
      const store::Blob* blob = ctx.store.node_blob(id);
      if (blob == nullptr) return std::nullopt;
      ids_ = store::StoredNode(*blob, ctx.store.names(), id).labels().sorted_ids();
      var_ = term.var;
      node_ = id;
      ready_ = true;
    }
    const std::optional<std::uint32_t> label = ctx.store.label_names().id_of(*term.label);
    return label && std::binary_search(ids_.begin(), ids_.end(), *label);
  }

 private:
  bool ready_ = false;
  VarId var_;
  std::uint64_t node_ = 0;
  std::vector<std::uint32_t> ids_;
};

// A chain of AND (or of OR) nested on its left side, as a conjunction of
// many terms is built (a pattern node's labels, one test each), evaluated
// in a loop rather than one native frame per term: the terms left to
// right, with the short cuts and the calls of evaluating each operator on
// its own. In a conjunction of many label tests, the tests of one node
// read its labels once (NodeLabelSet).
ZelkValue eval_logic_chain(const ResolvedExpr::Binary& top, const Row& row, const EvalContext& ctx) {
  std::vector<const ResolvedExpr*> rights;  // from the top down
  std::size_t label_tests = 0;
  const ResolvedExpr::Binary* at = &top;
  while (true) {
    rights.push_back(at->rhs.get());
    if (top.op == BinaryOp::And && at->rhs->is<ResolvedExpr::Function>()) ++label_tests;
    const auto* inner = at->lhs->get_if<ResolvedExpr::Binary>();
    if (inner == nullptr || inner->op != top.op) break;
    at = inner;
  }
  std::optional<NodeLabelSet> labels;
  if (label_tests >= NodeLabelSet::kFewTests) labels.emplace();
  ZelkValue value = eval_expr(*at->lhs, row, ctx);
  for (auto it = rights.rbegin(); it != rights.rend(); ++it) {
    if (top.op == BinaryOp::And) {
      if (value.is_bool() && !value.as_bool()) continue;
      if (labels) {
        if (const std::optional<LabelTerm> term = label_term(**it)) {
          if (const std::optional<bool> has = labels->test(*term, row, ctx)) {
            value = eval_binary_ref(BinaryOp::And, value, ZelkValue(*has));
            continue;
          }
        }
      }
      value = eval_binary_ref(BinaryOp::And, value, eval_expr(**it, row, ctx));
    } else {
      if (value.is_truthy()) {
        value = ZelkValue(true);
        continue;
      }
      value = eval_binary_ref(BinaryOp::Or, value, eval_expr(**it, row, ctx));
    }
  }
  return value;
}

bool left_nested_same_op(const ResolvedExpr::Binary& e) noexcept {
  const auto* inner = e.lhs->get_if<ResolvedExpr::Binary>();
  return inner != nullptr && inner->op == e.op;
}

ZelkValue eval_binary_expr(const ResolvedExpr::Binary& e, const Row& row, const EvalContext& ctx) {
  switch (e.op) {
    case BinaryOp::Or: {
      if (left_nested_same_op(e)) return eval_logic_chain(e, row, ctx);
      ZelkValue lhs = eval_expr(*e.lhs, row, ctx);
      if (lhs.is_truthy()) return ZelkValue(true);
      return eval_binary_ref(BinaryOp::Or, lhs, eval_expr(*e.rhs, row, ctx));
    }
    case BinaryOp::And: {
      if (left_nested_same_op(e)) return eval_logic_chain(e, row, ctx);
      ZelkValue lhs = eval_expr(*e.lhs, row, ctx);
      if (lhs.is_bool() && !lhs.as_bool()) return ZelkValue(false);
      return eval_binary_ref(BinaryOp::And, lhs, eval_expr(*e.rhs, row, ctx));
    }
    case BinaryOp::In: {
      const ZelkValue lhs = eval_expr(*e.lhs, row, ctx);
      const Operand rhs(*e.rhs, row, ctx);
      return eval_in(lhs, *rhs);
    }
    case BinaryOp::Add: {
      Operand lhs(*e.lhs, row, ctx);
      Operand rhs(*e.rhs, row, ctx);
      if (lhs->is_number() && rhs->is_number()) return eval_binary_ref(BinaryOp::Add, *lhs, *rhs);
      // A concatenation reuses the storage of an evaluated operand.
      return eval_binary(BinaryOp::Add, lhs.take(), rhs.take());
    }
    default: {
      // The operands are only read: a variable is not copied.
      const Operand lhs(*e.lhs, row, ctx);
      const Operand rhs(*e.rhs, row, ctx);
      return eval_binary_ref(e.op, *lhs, *rhs);
    }
  }
}

ZelkValue eval_unary_expr(const ResolvedExpr::Unary& e, const Row& row, const EvalContext& ctx) {
  ZelkValue operand = eval_expr(*e.expr, row, ctx);
  switch (e.op) {
    case UnaryOp::Not:
      if (operand.is_null()) return ZelkValue();
      if (operand.is_bool()) return ZelkValue(!operand.as_bool());
      return ZelkValue(false);
    case UnaryOp::Pos: return operand;
    case UnaryOp::Neg: return eval_negate(std::move(operand));
  }
  return ZelkValue();
}

// Up to this many arguments are collected on the stack.
constexpr std::size_t kInlineArgs = 4;

ZelkValue eval_function_expr(const ResolvedExpr::Function& e, const Row& row,
                             const EvalContext& ctx) {
  const auto& args = e.args;
  if (args.size() == 1) {
    if (const ZelkValue* lent = lent_value(args[0], row, ctx)) {
      // The only argument is a variable or a parameter: lend its value.
      return call_builtin(e, builtins::Args(lent, 1), ctx);
    }
  }
  // Variables and parameters are lent in place, every other argument is
  // evaluated into `values`; a builtin only reads its arguments, so a list
  // held by a variable is not copied per call.
  const auto call = [&](ZelkValue* values, const ZelkValue** lent) {
    for (std::size_t i = 0; i < args.size(); ++i) {
      lent[i] = lent_value(args[i], row, ctx);
      if (lent[i] == nullptr) {
        values[i] = eval_expr(args[i], row, ctx);
        lent[i] = &values[i];
      }
    }
    return call_builtin(e, builtins::Args::lent(lent, args.size()), ctx);
  };
  if (args.size() <= kInlineArgs) {
    std::array<ZelkValue, kInlineArgs> values;
    std::array<const ZelkValue*, kInlineArgs> lent{};
    return call(values.data(), lent.data());
  }
  std::vector<ZelkValue> values(args.size());
  std::vector<const ZelkValue*> lent(args.size());
  return call(values.data(), lent.data());
}

ZelkValue eval_case(const ResolvedExpr::Case& e, const Row& row, const EvalContext& ctx) {
  if (e.input) {
    const ZelkValue input = eval_expr(*e.input, row, ctx);
    for (const auto& [when, then] : e.alternatives) {
      if (value_eq(input, eval_expr(when, row, ctx))) return eval_expr(then, row, ctx);
    }
  } else {
    for (const auto& [when, then] : e.alternatives) {
      if (eval_expr(when, row, ctx).is_truthy()) return eval_expr(then, row, ctx);
    }
  }
  return e.else_expr ? eval_expr(*e.else_expr, row, ctx) : ZelkValue();
}

ZelkValue eval_map_projection(const ResolvedExpr::MapProjection& e, const Row& row,
                              const EvalContext& ctx) {
  const Operand base(*e.base, row, ctx);
  // A deleted entity's contents are refused at the first selector that
  // reads them; literal selectors read the row only.
  if (entity_deleted(*base, ctx.store)) {
    for (const auto& selector : e.selectors) {
      if (const auto* p = selector.get_if<analyzer::ResolvedMapSelector::Property>()) {
        return refuse_deleted_read(*base, variable_slot(*e.base), EntityRead::Property, p->key);
      }
      if (selector.get_if<analyzer::ResolvedMapSelector::AllProperties>() != nullptr) {
        return refuse_deleted_read(*base, variable_slot(*e.base), EntityRead::Properties);
      }
    }
  }
  // Entries in selector order, sorted once (a later entry of a key wins).
  ValueMap::Entries out;
  out.reserve(e.selectors.size());
  for (const auto& selector : e.selectors) {
    if (const auto* p = selector.get_if<analyzer::ResolvedMapSelector::Property>()) {
      out.emplace_back(p->key, eval_property(*base, p->key, ctx.store));
    } else if (const auto* l = selector.get_if<analyzer::ResolvedMapSelector::Literal>()) {
      out.emplace_back(l->key, eval_expr(*l->value, row, ctx));
    } else {
      std::optional<ZelkValue> props;
      if (base->is_map()) {
        props = *base;
      } else if (base->is_node()) {
        props = builtins::node_properties(ctx.store, base->node_id());
      } else if (base->is_relationship()) {
        props = builtins::relationship_properties(ctx.store, base->rel_id());
      }
      if (props && props->is_map()) {
        for (auto& entry : props->as_map().take_entries()) out.push_back(std::move(entry));
      }
    }
  }
  return ZelkValue(ValueMap::from_entries(std::move(out)));
}

ZelkValue eval_index(const ResolvedExpr::Index& e, const Row& row, const EvalContext& ctx) {
  const Operand base(*e.expr, row, ctx);
  const ZelkValue index = eval_expr(*e.index, row, ctx);
  if (base->is_list() && index.is_int()) {
    const auto& list = base->as_list();
    const auto n = static_cast<std::int64_t>(list.size());
    std::int64_t i = index.as_int();
    if (i < 0) i += n;
    if (i < 0 || i >= n) return ZelkValue();
    return list[static_cast<std::size_t>(i)];
  }
  if (base->is_map() && index.is_string()) {
    const ZelkValue* v = base->as_map().find(index.as_string());
    return v != nullptr ? *v : ZelkValue();
  }
  // n['key'] reads the property as n.key does; a missing one is Null.
  if ((base->is_node() || base->is_relationship()) && index.is_string()) {
    return read_property(*e.expr, *base, index.as_string(), ctx);
  }
  return ZelkValue();
}

// A slice bound: an Int adjusted for a negative value and clamped into
// 0..n; another kind gives `otherwise`.
std::int64_t slice_bound(const ZelkValue& v, std::int64_t n, std::int64_t otherwise) noexcept {
  if (!v.is_int()) return otherwise;
  std::int64_t i = v.as_int();
  if (i < 0) i = i < -n ? 0 : i + n;
  return std::clamp<std::int64_t>(i, 0, n);
}

ZelkValue eval_slice(const ResolvedExpr::Slice& e, const Row& row, const EvalContext& ctx) {
  const Operand base(*e.expr, row, ctx);
  if (!base->is_list()) return ZelkValue();
  const auto& list = base->as_list();
  const auto n = static_cast<std::int64_t>(list.size());
  bool null_bound = false;
  std::int64_t start = 0;
  std::int64_t end = n;
  if (e.from) {
    const ZelkValue v = eval_expr(*e.from, row, ctx);
    null_bound = v.is_null();
    start = slice_bound(v, n, 0);
  }
  if (e.to) {
    const ZelkValue v = eval_expr(*e.to, row, ctx);
    null_bound = null_bound || v.is_null();
    end = slice_bound(v, n, n);
  }
  if (null_bound) return ZelkValue();
  if (start >= end) return ZelkValue(ZelkValue::List());
  return ZelkValue(ZelkValue::List(list.begin() + start, list.begin() + end));
}

}  // namespace

ZelkValue eval_expr(const ResolvedExpr& expr, const Row& row, const EvalContext& ctx) {
  using E = ResolvedExpr;
  switch (expr.node.index()) {
    case 0: return detail::take_lent(slot_or_null(row, std::get_if<E::Variable>(&expr.node)->id));
    case 1: return eval_literal(std::get_if<E::Literal>(&expr.node)->value);
    case 2: {
      const auto& e = *std::get_if<E::Property>(&expr.node);
      const Operand base(*e.expr, row, ctx);
      return read_property(*e.expr, *base, e.property, ctx);
    }
    case 3: return eval_binary_expr(*std::get_if<E::Binary>(&expr.node), row, ctx);
    case 4: return eval_unary_expr(*std::get_if<E::Unary>(&expr.node), row, ctx);
    case 5: return eval_function_expr(*std::get_if<E::Function>(&expr.node), row, ctx);
    case 6: {
      const E::List& list = *std::get_if<E::List>(&expr.node);
      if (list.constant) return constant_list_value(*list.constant);
      const auto& items = list.items;
      ZelkValue::List out;
      out.reserve(items.size());
      for (const ResolvedExpr& item : items) out.push_back(eval_expr(item, row, ctx));
      return ZelkValue(std::move(out));
    }
    case 7: {
      // Entries in written order, sorted once: inserting each in place
      // would cost a move of the greater keys per entry.
      const auto& entries = std::get_if<E::Map>(&expr.node)->entries;
      ValueMap::Entries out;
      out.reserve(entries.size());
      for (const auto& [key, value] : entries) out.emplace_back(key, eval_expr(value, row, ctx));
      return ZelkValue(ValueMap::from_entries(std::move(out)));
    }
    case 8: return eval_case(*std::get_if<E::Case>(&expr.node), row, ctx);
    case 9: return param_or_null(ctx.params, std::get_if<E::Parameter>(&expr.node)->name);
    case 10: return detail::eval_list_predicate(*std::get_if<E::ListPredicate>(&expr.node), row, ctx);
    case 11:
      return detail::eval_list_comprehension(*std::get_if<E::ListComprehension>(&expr.node), row,
                                             ctx);
    case 12: return detail::eval_reduce(*std::get_if<E::Reduce>(&expr.node), row, ctx);
    case 13: return eval_map_projection(*std::get_if<E::MapProjection>(&expr.node), row, ctx);
    case 14: return eval_index(*std::get_if<E::Index>(&expr.node), row, ctx);
    case 15: return eval_slice(*std::get_if<E::Slice>(&expr.node), row, ctx);
    case 16:
      return detail::eval_exists_subquery(*std::get_if<E::ExistsSubquery>(&expr.node), row, ctx);
    case 17:
      return detail::eval_pattern_comprehension(*std::get_if<E::PatternComprehension>(&expr.node),
                                                row, ctx);
    default: return ZelkValue();
  }
}

EvalRef eval_ref(const ResolvedExpr& expr, const Row& row, const EvalContext& ctx) {
  if (const ZelkValue* lent = lent_value(expr, row, ctx)) return EvalRef::borrowed(*lent);
  return EvalRef::owned(eval_expr(expr, row, ctx));
}

std::expected<ZelkValue, std::string> eval_expr_result(const ResolvedExpr& expr, const Row& row,
                                                       const EvalContext& ctx) {
  clear_eval_error();
  ZelkValue value = eval_expr(expr, row, ctx);
  if (eval_tripped()) {
    clear_eval_error();
    return std::unexpected(std::string(kDeadlineExceeded));
  }
  if (auto message = take_eval_error()) return std::unexpected(std::move(*message));
  return value;
}

Row scoped_row(const Row& row, std::span<const VarId> vars) {
  Row out;
  if (vars.empty()) return out;
  std::uint32_t present = 0;
  for (VarId var : vars) present += row.get(var) != nullptr ? 1 : 0;
  if (present == row.count()) return row;
  // A large value is shared with the source row rather than copied: the
  // stored form is the same either way and nobody can tell.
  for (VarId var : vars) {
    if (const RowEntry* e = row.entry(var)) out.set_named(var, nullptr, e->slot_value());
  }
  return out;
}

}  // namespace zelk::executor
