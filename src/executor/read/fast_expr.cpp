#include "executor/read/fast_expr.hpp"

#include <algorithm>
#include <string_view>

#include "executor/read/scan/record_prefetch.hpp"
#include "executor/value/conversion.hpp"
#include "store/graph/graph.hpp"
#include "store/stored_fields.hpp"

namespace zelk::executor {

using analyzer::BinaryOp;
using analyzer::UnaryOp;
using Truth = FastPredicate::Truth;

ResolvedName::ResolvedName(const store::NameDict& dict, std::string_view name)
    : dict_(&dict), name_(name), id_(dict.id_of(name)) {}

std::optional<std::uint32_t> ResolvedName::id() const noexcept {
  if (id_) return id_;
  return dict_->id_of(name_);
}

namespace {

// A property of a node variable: `var.key` with `var` a bare variable.
const ResolvedExpr::Variable* property_base(const ResolvedExpr::Property& p) noexcept {
  return p.expr->get_if<ResolvedExpr::Variable>();
}

// The stored value of a node's property, read in place: nothing when the
// node is gone or the graph lacks the key, Null when the node lacks it (all
// read as Null).
std::optional<store::ValueRef> node_property(const store::InMemoryGraph& g, std::uint64_t node,
                                             const ResolvedName& key) {
  const store::Blob* blob = g.node_blob(node);
  if (blob == nullptr) return std::nullopt;
  const auto id = key.id();
  if (!id) return std::nullopt;
  const std::uint32_t keys[1] = {*id};
  store::ValueRef out;
  store::read_node_fields(blob->bytes(), keys, &out);
  return out;
}

// A property of a map, as the general evaluator reads it (eval_property):
// the key's entry, else the entry under the key of a "properties" map (the
// hydrated form of an entity); null when neither holds it.
const ZelkValue* map_property(const ValueMap& map, std::string_view key) noexcept {
  if (const ZelkValue* v = map.find(key)) return v;
  if (const ZelkValue* props = map.find("properties"); props != nullptr && props->is_map()) {
    return props->as_map().find(key);
  }
  return nullptr;
}

}  // namespace

// ---------------------------------------------------------------- FastValue

std::optional<FastValue> FastValue::compile(const ResolvedExpr& expr,
                                            const store::InMemoryGraph& g) {
  if (const auto* v = expr.get_if<ResolvedExpr::Variable>()) return FastValue(g, v->id, std::nullopt);
  if (const auto* p = expr.get_if<ResolvedExpr::Property>()) {
    if (const auto* base = property_base(*p)) {
      return FastValue(g, base->id, ResolvedName(g.property_key_names(), p->property));
    }
  }
  return std::nullopt;
}

bool FastValue::eval(const Row& row, ZelkValue& out) const {
  const ZelkValue* v = row.get(var_);
  if (!key_) {
    out = v != nullptr ? *v : ZelkValue();
    return true;
  }
  if (v == nullptr || v->is_null()) {
    out = ZelkValue();
    return true;
  }
  if (v->is_map()) {
    const ZelkValue* found = map_property(v->as_map(), key_->name());
    out = found != nullptr ? *found : ZelkValue();
    return true;
  }
  if (!v->is_node()) return false;
  auto stored = node_property(*graph_, v->node_id(), *key_);
  // A node deleted earlier in the statement: the general evaluator refuses
  // the read.
  if (!stored && graph_->node_blob(v->node_id()) == nullptr) return false;
  out = stored ? from_value_ref(*stored) : ZelkValue();
  return true;
}

std::optional<store::ValueRef> FastValue::peek(const Row& row) const {
  if (!key_) return std::nullopt;
  const ZelkValue* v = row.get(var_);
  if (v == nullptr || v->is_null()) return store::ValueRef();
  if (!v->is_node()) return std::nullopt;
  auto stored = node_property(*graph_, v->node_id(), *key_);
  if (!stored && graph_->node_blob(v->node_id()) == nullptr) return std::nullopt;
  return stored ? *stored : store::ValueRef();
}

// ---------------------------------------------------------------- NodeFields

namespace {
// Above every dictionary id (a dictionary stops short of 2^32 - 1 names):
// matches no stored key.
constexpr std::uint32_t kUnknownKey = 0xFFFFFFFFu;
}  // namespace

std::optional<NodeFields> NodeFields::compile(VarId var, std::span<const FastValue* const> values,
                                              const store::InMemoryGraph& g) {
  NodeFields out(g);
  out.keys_.reserve(values.size());
  for (const FastValue* v : values) {
    if (v == nullptr || v->var() != var || v->key() == nullptr) return std::nullopt;
    out.keys_.push_back(v->key()->id().value_or(kUnknownKey));
  }
  return out;
}

void NodeFields::use_columns(std::size_t count) {
  count = std::min(count, keys_.size());
  if (count == 0) return;
  columns_.assign(keys_.size(), nullptr);
  if (graph_->node_slot_count() >= kNodeColumnMinSlots) {
    for (std::size_t i = 0; i < count; ++i) {
      if (keys_[i] == kUnknownKey) continue;
      columns_[i] = node_column_for(*graph_, keys_[i]);
    }
  }
  columned_ = 0;
  while (columned_ < count && columns_[columned_] != nullptr) ++columned_;
  fresh_chunk_ = ~std::uint64_t{0};
  // What the scan on this thread reads (scan/record_prefetch.hpp).
  if (columned_ != count) {
    t_scan_reads_columns = 2;
  } else if (t_scan_reads_columns == 0) {
    t_scan_reads_columns = 1;
  }
}

void NodeFields::check_chunk(std::uint64_t id) const {
  fresh_chunk_ = id >> NodeColumn::kChunkBits;
  fresh_ = 0;
  const store::InMemoryGraph::NodeSlotRun run = graph_->node_slot_run(id);
  if (run.slots.empty()) return;
  for (std::size_t i = 0; i < columns_.size() && i < 64; ++i) {
    if (columns_[i] != nullptr && columns_[i]->holds_chunk(id, run.slots.data())) {
      fresh_ |= std::uint64_t{1} << i;
    }
  }
}

void NodeFields::read_first_checked(std::uint64_t id, std::size_t count,
                                    store::ValueRef* out) const {
  if (count > columned_) {
    read_first_of(cursor_.get(id), count, out);
    return;
  }
  const std::uint64_t need = count >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << count) - 1;
  if ((fresh_columns(id) & need) == need) {
    std::size_t i = 0;
    while (i < count && columns_[i]->value(id, out[i])) ++i;
    if (i == count) return;
  }
  // Another chunk, or a node some column has no entry for: each column
  // answers when it read the node's very record.
  const store::Blob* blob = cursor_.get(id);
  if (blob != nullptr) {
    std::size_t i = 0;
    while (i < count && columns_[i]->get(id, *blob, out[i])) ++i;
    if (i == count) return;
  }
  read_first_of(blob, count, out);
}

// ---------------------------------------------------------------- FastPredicate

namespace {

// An operand of a comparison as the comparison reads it.
struct View {
  enum class Kind : std::uint8_t { Null, Int, String, Node, Rel, Other };
  Kind kind = Kind::Null;
  std::int64_t i = 0;  // Int; the id of a Node or Rel
  std::string_view s;  // String
};

View view_of(const ZelkValue& v) noexcept {
  View out;
  switch (v.kind()) {
    case ZelkValue::Kind::Null: break;
    case ZelkValue::Kind::Int:
      out.kind = View::Kind::Int;
      out.i = v.as_int();
      break;
    case ZelkValue::Kind::String:
      out.kind = View::Kind::String;
      out.s = v.as_string();
      break;
    case ZelkValue::Kind::Node:
      out.kind = View::Kind::Node;
      out.i = static_cast<std::int64_t>(v.node_id());
      break;
    case ZelkValue::Kind::Relationship:
      out.kind = View::Kind::Rel;
      out.i = static_cast<std::int64_t>(v.rel_id());
      break;
    default: out.kind = View::Kind::Other; break;
  }
  return out;
}

View view_of(const store::ValueRef& v) {
  View out;
  switch (v.kind()) {
    case store::ValueRef::Kind::Null: break;
    case store::ValueRef::Kind::Int:
      out.kind = View::Kind::Int;
      out.i = v.as_int();
      break;
    case store::ValueRef::Kind::String:
      out.kind = View::Kind::String;
      out.s = v.as_string();
      break;
    default: out.kind = View::Kind::Other; break;
  }
  return out;
}

bool is_comparison(BinaryOp op) noexcept {
  switch (op) {
    case BinaryOp::Eq:
    case BinaryOp::Ne:
    case BinaryOp::Lt:
    case BinaryOp::Gt:
    case BinaryOp::Le:
    case BinaryOp::Ge:
    case BinaryOp::StartsWith:
    case BinaryOp::EndsWith:
    case BinaryOp::Contains: return true;
    default: return false;
  }
}

Truth of(bool b) noexcept { return b ? Truth::True : Truth::False; }

Truth ordered(BinaryOp op, int c) noexcept {
  switch (op) {
    case BinaryOp::Eq: return of(c == 0);
    case BinaryOp::Ne: return of(c != 0);
    case BinaryOp::Lt: return of(c < 0);
    case BinaryOp::Gt: return of(c > 0);
    case BinaryOp::Le: return of(c <= 0);
    default: return of(c >= 0);  // Ge
  }
}

// The general evaluator's answer for the operand kinds handled here
// (binops.cpp: equality, ordering, text predicates), Generic otherwise.
Truth compare(BinaryOp op, const View& a, const View& b) noexcept {
  using K = View::Kind;
  if (a.kind == K::Other || b.kind == K::Other) return Truth::Generic;
  // Null on either side: every one of these operators gives Null.
  if (a.kind == K::Null || b.kind == K::Null) return Truth::Null;
  const bool text = op == BinaryOp::StartsWith || op == BinaryOp::EndsWith ||
                    op == BinaryOp::Contains;
  if (a.kind == K::String && b.kind == K::String) {
    if (op == BinaryOp::StartsWith) return of(a.s.starts_with(b.s));
    if (op == BinaryOp::EndsWith) return of(a.s.ends_with(b.s));
    if (op == BinaryOp::Contains) return of(a.s.find(b.s) != std::string_view::npos);
    const int c = a.s.compare(b.s);
    return ordered(op, c < 0 ? -1 : (c > 0 ? 1 : 0));
  }
  if (text) return Truth::Generic;
  if (a.kind == K::Int && b.kind == K::Int) return ordered(op, a.i < b.i ? -1 : (a.i > b.i ? 1 : 0));
  if ((a.kind == K::Node && b.kind == K::Node) || (a.kind == K::Rel && b.kind == K::Rel)) {
    if (op == BinaryOp::Eq) return of(a.i == b.i);
    if (op == BinaryOp::Ne) return of(a.i != b.i);
  }
  return Truth::Generic;
}

// Three-valued logic over known truths (binops.cpp: logic_and, logic_or).
Truth logic_and(Truth a, Truth b) noexcept {
  if (a == Truth::False || b == Truth::False) return Truth::False;
  if (a == Truth::Null || b == Truth::Null) return Truth::Null;
  return Truth::True;
}
Truth logic_or(Truth a, Truth b) noexcept {
  if (a == Truth::True || b == Truth::True) return Truth::True;
  if (a == Truth::Null || b == Truth::Null) return Truth::Null;
  return Truth::False;
}

// Deeper predicates are left to the general evaluator.
constexpr int kMaxDepth = 32;

}  // namespace

struct FastPredicate::Node {
  enum class Kind : std::uint8_t { And, Or, Not, HasLabel, Compare };
  struct Operand {
    enum class Kind : std::uint8_t { Slot, NodeProperty, Constant };
    Kind kind = Kind::Constant;
    VarId var;
    std::optional<ResolvedName> key;
    ZelkValue constant;
    std::uint32_t field = 0;  // NodeProperty on the node road: its field
    View view;                // Constant on the node road: its view
  };

  Kind kind = Kind::And;
  std::uint32_t lhs = 0;  // And, Or: children; Not: lhs
  std::uint32_t rhs = 0;
  BinaryOp op = BinaryOp::Eq;
  VarId var;                          // HasLabel
  std::optional<ResolvedName> label;  // HasLabel
  bool on_every_node = false;         // HasLabel: every node has the label
  bool known_live = false;            // HasLabel: var always holds a live node
  Operand a;                          // Compare
  Operand b;
};

namespace {

using PNode = FastPredicate::Node;

std::optional<PNode::Operand> compile_operand(const ResolvedExpr& e, const EvalContext& ctx) {
  PNode::Operand out;
  if (const auto* v = e.get_if<ResolvedExpr::Variable>()) {
    out.kind = PNode::Operand::Kind::Slot;
    out.var = v->id;
    return out;
  }
  if (const auto* p = e.get_if<ResolvedExpr::Property>()) {
    const auto* base = property_base(*p);
    if (base == nullptr) return std::nullopt;
    out.kind = PNode::Operand::Kind::NodeProperty;
    out.var = base->id;
    out.key.emplace(ctx.store.property_key_names(), p->property);
    return out;
  }
  if (const auto* l = e.get_if<ResolvedExpr::Literal>()) {
    out.constant = eval_literal(l->value);
  } else if (const auto* par = e.get_if<ResolvedExpr::Parameter>()) {
    // Parameters are fixed for the run.
    const ZelkValue* v = ctx.params.find(par->name);
    if (v != nullptr) out.constant = *v;
  } else {
    return std::nullopt;
  }
  if (view_of(out.constant).kind == View::Kind::Other) return std::nullopt;
  return out;
}

bool is_has_label(const ResolvedExpr::Function& f) noexcept {
  const analyzer::BuiltinSpec* spec = f.function.spec();
  return spec != nullptr && spec->name == "node.has_label" && f.args.size() == 2;
}

// Appends the compiled form of `e` (children first); false for a shape
// outside the set.
bool compile_into(const ResolvedExpr& e, const EvalContext& ctx, bool graph_fixed,
                  std::vector<PNode>& out, int depth) {
  if (depth > kMaxDepth) return false;
  if (const auto* b = e.get_if<ResolvedExpr::Binary>()) {
    if (b->op == BinaryOp::And || b->op == BinaryOp::Or) {
      if (!compile_into(*b->lhs, ctx, graph_fixed, out, depth + 1)) return false;
      const auto lhs = static_cast<std::uint32_t>(out.size() - 1);
      if (!compile_into(*b->rhs, ctx, graph_fixed, out, depth + 1)) return false;
      PNode n;
      n.kind = b->op == BinaryOp::And ? PNode::Kind::And : PNode::Kind::Or;
      n.lhs = lhs;
      n.rhs = static_cast<std::uint32_t>(out.size() - 1);
      out.push_back(std::move(n));
      return true;
    }
    if (!is_comparison(b->op)) return false;
    auto lhs = compile_operand(*b->lhs, ctx);
    if (!lhs) return false;
    auto rhs = compile_operand(*b->rhs, ctx);
    if (!rhs) return false;
    PNode n;
    n.kind = PNode::Kind::Compare;
    n.op = b->op;
    n.a = std::move(*lhs);
    n.b = std::move(*rhs);
    out.push_back(std::move(n));
    return true;
  }
  if (const auto* u = e.get_if<ResolvedExpr::Unary>()) {
    if (u->op != UnaryOp::Not) return false;
    if (!compile_into(*u->expr, ctx, graph_fixed, out, depth + 1)) return false;
    PNode n;
    n.kind = PNode::Kind::Not;
    n.lhs = static_cast<std::uint32_t>(out.size() - 1);
    out.push_back(std::move(n));
    return true;
  }
  if (const auto* f = e.get_if<ResolvedExpr::Function>()) {
    if (!is_has_label(*f)) return false;
    const auto* var = f->args[0].get_if<ResolvedExpr::Variable>();
    const auto* lit = f->args[1].get_if<ResolvedExpr::Literal>();
    if (var == nullptr || lit == nullptr) return false;
    const auto* s = lit->value.get_if<analyzer::LiteralValue::String>();
    if (s == nullptr) return false;
    PNode n;
    n.kind = PNode::Kind::HasLabel;
    n.var = var->id;
    n.label.emplace(ctx.store.label_names(), s->value);
    if (graph_fixed && n.label->id()) {
      const std::uint64_t nodes = ctx.store.node_count();
      n.on_every_node = nodes > 0 && ctx.store.node_count_by_label(s->value) == nodes;
    }
    out.push_back(std::move(n));
    return true;
  }
  return false;
}

}  // namespace

namespace {

bool every_node_label_tests(const ResolvedExpr& e, VarId var, const EvalContext& ctx, int depth) {
  if (depth > kMaxDepth) return false;
  if (const auto* b = e.get_if<ResolvedExpr::Binary>()) {
    return b->op == BinaryOp::And && every_node_label_tests(*b->lhs, var, ctx, depth + 1) &&
           every_node_label_tests(*b->rhs, var, ctx, depth + 1);
  }
  const auto* f = e.get_if<ResolvedExpr::Function>();
  if (f == nullptr || !is_has_label(*f)) return false;
  const auto* v = f->args[0].get_if<ResolvedExpr::Variable>();
  const auto* lit = f->args[1].get_if<ResolvedExpr::Literal>();
  if (v == nullptr || v->id != var || lit == nullptr) return false;
  const auto* s = lit->value.get_if<analyzer::LiteralValue::String>();
  if (s == nullptr) return false;
  // A label no node carries counts no node, so the count test covers the
  // compiled form's test that the label has an id.
  const std::uint64_t nodes = ctx.store.node_count();
  return nodes > 0 && ctx.store.node_count_by_label(s->value) == nodes;
}

}  // namespace

bool FastPredicate::label_tests_pass_every_live_node(const ResolvedExpr& expr, VarId var,
                                                     const EvalContext& ctx, bool graph_fixed) {
  return graph_fixed && every_node_label_tests(expr, var, ctx, 0);
}

FastPredicate::FastPredicate(FastPredicate&&) noexcept = default;
FastPredicate& FastPredicate::operator=(FastPredicate&&) noexcept = default;
FastPredicate::~FastPredicate() = default;

std::optional<FastPredicate> FastPredicate::compile(const ResolvedExpr& expr,
                                                    const EvalContext& ctx, bool graph_fixed) {
  FastPredicate p;
  p.graph_ = &ctx.store;
  p.nodes_.reserve(4);
  if (!compile_into(expr, ctx, graph_fixed, p.nodes_, 0)) return std::nullopt;
  return p;
}

Truth FastPredicate::eval(const Row& row) const { return eval_node(row, nodes_.size() - 1); }

bool FastPredicate::true_for_every_live_node(VarId var) const noexcept {
  if (nodes_.empty()) return false;
  for (const Node& n : nodes_) {
    if (n.kind == Node::Kind::And) continue;
    if (n.kind != Node::Kind::HasLabel || n.var != var || !n.on_every_node) return false;
  }
  return true;
}

void FastPredicate::assume_live(VarId var) noexcept {
  for (Node& n : nodes_) {
    if (n.kind == Node::Kind::HasLabel && n.var == var) n.known_live = true;
  }
}

Truth FastPredicate::eval_node(const Row& row, std::size_t at) const {
  const Node& n = nodes_[at];
  switch (n.kind) {
    case Node::Kind::And: {
      // The right side is not read once the left is false, as in the
      // general evaluator.
      const Truth a = eval_node(row, n.lhs);
      if (a == Truth::Generic || a == Truth::False) return a;
      const Truth b = eval_node(row, n.rhs);
      return b == Truth::Generic ? b : logic_and(a, b);
    }
    case Node::Kind::Or: {
      const Truth a = eval_node(row, n.lhs);
      if (a == Truth::Generic || a == Truth::True) return a;
      const Truth b = eval_node(row, n.rhs);
      return b == Truth::Generic ? b : logic_or(a, b);
    }
    case Node::Kind::Not: {
      const Truth a = eval_node(row, n.lhs);
      if (a == Truth::True) return Truth::False;
      if (a == Truth::False) return Truth::True;
      return a;
    }
    case Node::Kind::HasLabel: {
      // node.has_label: Null for a missing argument or one that is neither
      // node nor relationship; a relationship's type test and a node
      // deleted earlier in the statement (refused) are the general
      // evaluator's.
      const ZelkValue* v = row.get(n.var);
      if (v != nullptr && v->is_relationship()) return Truth::Generic;
      if (v == nullptr || !v->is_node()) return Truth::Null;
      if (n.on_every_node && n.known_live) return Truth::True;
      const store::Blob* blob = graph_->node_blob(v->node_id());
      if (blob == nullptr) return Truth::Generic;
      if (n.on_every_node) return Truth::True;  // the record stays unread
      const auto id = n.label->id();
      if (!id) return Truth::False;
      return of(store::StoredNode(*blob, graph_->names(), v->node_id()).labels().contains_id(*id));
    }
    case Node::Kind::Compare: {
      View views[2];
      const Node::Operand* ops[2] = {&n.a, &n.b};
      for (int i = 0; i < 2; ++i) {
        const Node::Operand& o = *ops[i];
        if (o.kind == Node::Operand::Kind::Constant) {
          views[i] = view_of(o.constant);
          continue;
        }
        const ZelkValue* v = row.get(o.var);
        if (o.kind == Node::Operand::Kind::Slot) {
          if (v != nullptr) views[i] = view_of(*v);
          continue;
        }
        if (v == nullptr || v->is_null()) continue;  // Null
        if (v->is_map()) {
          if (const ZelkValue* found = map_property(v->as_map(), o.key->name())) {
            views[i] = view_of(*found);
          }
          continue;
        }
        if (!v->is_node()) return Truth::Generic;
        if (auto stored = node_property(*graph_, v->node_id(), *o.key)) {
          views[i] = view_of(*stored);
        } else if (graph_->node_blob(v->node_id()) == nullptr) {
          return Truth::Generic;  // deleted earlier in the statement
        }
      }
      return compare(n.op, views[0], views[1]);
    }
  }
  return Truth::Generic;
}

// ---------------------------------------------------------------- the node road

bool FastPredicate::take_nodes(VarId var) {
  if (node_road_) return node_road_->var == var;
  if (graph_ == nullptr || nodes_.empty()) return false;
  NodeFields fields(*graph_);
  for (Node& n : nodes_) {
    if (n.kind != Node::Kind::Compare) continue;
    for (Node::Operand* o : {&n.a, &n.b}) {
      // The constant's view borrows its text: nodes_ is not changed from
      // here on.
      if (o->kind == Node::Operand::Kind::Constant) o->view = view_of(o->constant);
      if (o->kind != Node::Operand::Kind::NodeProperty || o->var != var) continue;
      o->field = static_cast<std::uint32_t>(fields.keys_.size());
      fields.keys_.push_back(o->key->id().value_or(kUnknownKey));
    }
  }
  const std::size_t count = fields.keys_.size();
  fields.use_columns(count);
  node_road_.emplace(
      NodeRoad{var, std::move(fields), std::vector<store::ValueRef>(count), store::NodeFieldReader()});
  return true;
}

Truth FastPredicate::eval_node_id(std::uint64_t id) const {
  NodeRead node{id, nullptr, false, false};
  return eval_node_read(node, nodes_.size() - 1);
}

const store::Blob* FastPredicate::record_of(NodeRead& node) const {
  if (!node.found) {
    node.blob = node_road_->fields.record(node.id);
    node.found = true;
  }
  return node.blob;
}

// eval_node over the row that binds only the road's variable, to the node:
// another variable reads as missing, the variable as the node, and its
// properties come from one walk of the record (all Null when the node is
// gone or the key is unknown, as node_property answers), each read when
// first compared.
Truth FastPredicate::eval_node_read(NodeRead& node, std::size_t at) const {
  const Node& n = nodes_[at];
  const NodeRoad& road = *node_road_;
  switch (n.kind) {
    case Node::Kind::And: {
      const Truth a = eval_node_read(node, n.lhs);
      if (a == Truth::Generic || a == Truth::False) return a;
      const Truth b = eval_node_read(node, n.rhs);
      return b == Truth::Generic ? b : logic_and(a, b);
    }
    case Node::Kind::Or: {
      const Truth a = eval_node_read(node, n.lhs);
      if (a == Truth::Generic || a == Truth::True) return a;
      const Truth b = eval_node_read(node, n.rhs);
      return b == Truth::Generic ? b : logic_or(a, b);
    }
    case Node::Kind::Not: {
      const Truth a = eval_node_read(node, n.lhs);
      if (a == Truth::True) return Truth::False;
      if (a == Truth::False) return Truth::True;
      return a;
    }
    case Node::Kind::HasLabel: {
      if (n.var != road.var) return Truth::Null;
      if (n.on_every_node && n.known_live) return Truth::True;
      const store::Blob* blob = record_of(node);
      if (blob == nullptr) return Truth::Generic;
      if (n.on_every_node) return Truth::True;
      const auto id = n.label->id();
      if (!id) return Truth::False;
      return of(store::StoredNode(*blob, graph_->names(), node.id).labels().contains_id(*id));
    }
    case Node::Kind::Compare: {
      View views[2];
      const Node::Operand* ops[2] = {&n.a, &n.b};
      for (int i = 0; i < 2; ++i) {
        const Node::Operand& o = *ops[i];
        switch (o.kind) {
          case Node::Operand::Kind::Constant: views[i] = o.view; break;
          case Node::Operand::Kind::Slot:
            if (o.var == road.var) {
              views[i].kind = View::Kind::Node;
              views[i].i = static_cast<std::int64_t>(node.id);
            }
            break;
          case Node::Operand::Kind::NodeProperty:
            if (o.var != road.var) break;  // a missing variable: Null
            if (!road.fields.column_value(o.field, node.id, &road.values[o.field]) &&
                !road.fields.column_read(o.field, node.id, record_of(node),
                                         &road.values[o.field])) {
              // The record is walked once the first field not in a column
              // is needed (a value a column gave is the record's own).
              if (!node.started) {
                const store::Blob* blob = record_of(node);
                road.reader.start(blob != nullptr ? blob->bytes() : std::span<const std::uint8_t>(),
                                  road.fields.keys_, road.values.data());
                node.started = true;
              }
              road.reader.reach(o.field);
            }
            views[i] = view_of(road.values[o.field]);
            break;
        }
      }
      return compare(n.op, views[0], views[1]);
    }
  }
  return Truth::Generic;
}

}  // namespace zelk::executor
