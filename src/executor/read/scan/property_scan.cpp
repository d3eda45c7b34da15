#include "executor/read/scan/property_scan.hpp"

#include <array>
#include <optional>
#include <span>
#include <unordered_set>

#include "executor/eval/compare.hpp"
#include "executor/read/match/bindings.hpp"
#include "executor/read/scan/property_match.hpp"
#include "executor/read/row_sets.hpp"
#include "executor/value/conversion.hpp"

namespace zelk::executor {

using analyzer::ResolvedExpr;

namespace {

// The scan's value and the Filter's other operand are the same parameter,
// or equal literals, holding an integer, a string or a boolean.
bool same_exact_key_value(const ResolvedExpr& scan_value, const ResolvedExpr& other,
                          const ParamMap& params) {
  using Literal = analyzer::LiteralValue;
  if (const auto* p = scan_value.get_if<ResolvedExpr::Parameter>()) {
    const auto* q = other.get_if<ResolvedExpr::Parameter>();
    if (q == nullptr || q->name != p->name) return false;
    const ZelkValue* v = params.find(p->name);
    return v != nullptr && (v->is_int() || v->is_string() || v->is_bool());
  }
  const auto* a = scan_value.get_if<ResolvedExpr::Literal>();
  const auto* b = other.get_if<ResolvedExpr::Literal>();
  if (a == nullptr || b == nullptr) return false;
  if (const auto* i = a->value.get_if<Literal::Integer>()) {
    const auto* j = b->value.get_if<Literal::Integer>();
    return j != nullptr && j->value == i->value;
  }
  if (const auto* s = a->value.get_if<Literal::String>()) {
    const auto* t = b->value.get_if<Literal::String>();
    return t != nullptr && t->value == s->value;
  }
  if (const auto* x = a->value.get_if<Literal::Bool>()) {
    const auto* y = b->value.get_if<Literal::Bool>();
    return y != nullptr && y->value == x->value;
  }
  return false;
}

}  // namespace

namespace {

// Whether two expressions written alike read the same value from one row:
// the same variable (not `node`), parameter or literal, or the same
// property of such.
bool same_row_value(const ResolvedExpr& a, const ResolvedExpr& b, VarId node) {
  const ResolvedExpr* x = &a;
  const ResolvedExpr* y = &b;
  for (;;) {
    const auto* p = x->get_if<ResolvedExpr::Property>();
    const auto* q = y->get_if<ResolvedExpr::Property>();
    if (p == nullptr || q == nullptr) break;
    if (p->property != q->property) return false;
    x = &*p->expr;
    y = &*q->expr;
  }
  if (const auto* v = x->get_if<ResolvedExpr::Variable>()) {
    const auto* w = y->get_if<ResolvedExpr::Variable>();
    return w != nullptr && w->id == v->id && v->id != node;
  }
  if (const auto* p = x->get_if<ResolvedExpr::Parameter>()) {
    const auto* q = y->get_if<ResolvedExpr::Parameter>();
    return q != nullptr && q->name == p->name;
  }
  if (x->is<ResolvedExpr::Literal>() && y->is<ResolvedExpr::Literal>()) {
    return same_exact_key_value(*x, *y, ParamMap());
  }
  return false;
}

// The other operand of `filter` when it is `n.key = other` (either side)
// of the scan's node and key, with one label and no IN list; else null.
const ResolvedExpr* scan_equality_operand(const compiler::NodeByPropertyScanExec& scan,
                                          const compiler::FilterExec& filter) {
  if (scan.in_list || scan.labels.size() != 1 || scan.labels.front().size() != 1 ||
      scan.labels.front().front().empty()) {
    return nullptr;
  }
  const auto* eq = filter.predicate.get_if<ResolvedExpr::Binary>();
  if (eq == nullptr || eq->op != analyzer::BinaryOp::Eq) return nullptr;
  auto is_scanned_property = [&](const ResolvedExpr& e) {
    const auto* p = e.get_if<ResolvedExpr::Property>();
    if (p == nullptr || p->property != scan.key) return false;
    const auto* v = p->expr->get_if<ResolvedExpr::Variable>();
    return v != nullptr && v->id == scan.var;
  };
  if (is_scanned_property(*eq->lhs)) return &*eq->rhs;
  if (is_scanned_property(*eq->rhs)) return &*eq->lhs;
  return nullptr;
}

}  // namespace

bool filter_repeats_exact_scan(const compiler::NodeByPropertyScanExec& scan,
                               const compiler::FilterExec& filter, const ParamMap& params) {
  const ResolvedExpr* other = scan_equality_operand(scan, filter);
  return other != nullptr && same_exact_key_value(scan.value, *other, params);
}

bool filter_repeats_scan_parameter(const compiler::NodeByPropertyScanExec& scan,
                                   const compiler::FilterExec& filter) {
  const auto* p = scan.value.get_if<ResolvedExpr::Parameter>();
  const ResolvedExpr* other = scan_equality_operand(scan, filter);
  const auto* q = other != nullptr ? other->get_if<ResolvedExpr::Parameter>() : nullptr;
  return p != nullptr && q != nullptr && q->name == p->name;
}

bool filter_repeats_scan_value(const compiler::NodeByPropertyScanExec& scan,
                               const compiler::FilterExec& filter) {
  const ResolvedExpr* other = scan_equality_operand(scan, filter);
  return other != nullptr && same_row_value(scan.value, *other, scan.var);
}

bool probe_label_property_index(const store::InMemoryGraph& graph, const LabelGroups& groups,
                                const std::string& key, const ZelkValue& value,
                                std::vector<std::uint64_t>& out, store::EqualityProbeCache* cache) {
  if (groups.size() != 1 || groups.front().size() != 1) return false;
  // The keys property_lookup_values and PropertyIndexKey::from_value give
  // these values: an integer as itself, then as the float it equals.
  std::array<store::PropertyIndexKey, 2> keys;
  std::size_t n = 1;
  if (value.is_int()) {
    keys[0] = store::PropertyIndexKey::of_int(value.as_int());
    keys[1] = store::PropertyIndexKey::of_float(static_cast<double>(value.as_int()));
    n = 2;
  } else if (value.is_string()) {
    keys[0] = store::PropertyIndexKey::of_string(value.as_string());
  } else if (value.is_bool()) {
    keys[0] = store::PropertyIndexKey::of_bool(value.as_bool());
  } else {
    return false;
  }
  const std::span<const store::PropertyIndexKey> probed(keys.data(), n);
  if (cache != nullptr) return graph.append_node_ids_by_keys(groups.front().front(), key, probed, out, *cache);
  return graph.append_node_ids_by_keys(groups.front().front(), key, probed, out);
}

PropertyCandidates indexed_node_property_candidates(const store::InMemoryGraph& graph,
                                                    const LabelGroups& groups,
                                                    const std::string& key,
                                                    const ZelkValue& value) {
  if (std::vector<std::uint64_t> ids; probe_label_property_index(graph, groups, key, value, ids)) {
    return PropertyCandidates{NodeIdList::owned(std::move(ids)), true};
  }
  auto lookups = property_lookup_values(value);
  if (!lookups) return PropertyCandidates{node_candidates(graph, groups), false};
  std::optional<std::string_view> label;
  if (groups.size() == 1 && groups.front().size() == 1) label = groups.front().front();
  // Each form's ids, then the ids of the later forms not seen before.
  std::vector<std::uint64_t> ids = lookups->size() == 1
                                       ? graph.find_node_ids_by_property(label, key, lookups->front())
                                       : graph.find_node_ids_by_property_forms(label, key, *lookups);
  return PropertyCandidates{NodeIdList::owned(std::move(ids)), groups.empty() || label.has_value()};
}

namespace {

// Whether the node is live, carries the label groups and holds `key` with a
// value that passes `test` (given the stored value in place).
template <class Test>
bool node_property_passes(const store::InMemoryGraph& graph, std::uint64_t id,
                          const LabelGroups& groups, const std::string& key, Test&& test) {
  auto r = graph.with_node(id, [&](const store::NodeRef& node) {
    if (!node_matches_label_groups(node.labels(), groups)) return false;
    auto stored = node.properties().get(key);
    return stored.has_value() && test(*stored);
  });
  return r.value_or(false);
}

}  // namespace

bool node_matches_property_filter(const store::InMemoryGraph& graph, std::uint64_t id,
                                  const LabelGroups& groups, const std::string& key,
                                  const ZelkValue& value) {
  return node_property_passes(graph, id, groups, key, [&](const store::ValueRef& stored) {
    return value_matches_property_value(value, stored);
  });
}

PropertyCandidates property_scan_candidates(const store::InMemoryGraph& graph,
                                            const LabelGroups& groups, const std::string& key,
                                            const ZelkValue& value, bool in_list) {
  if (!in_list) return indexed_node_property_candidates(graph, groups, key, value);
  // IN is never true for a Null or a value that is not a list.
  if (!value.is_list()) return PropertyCandidates{NodeIdList::none(), true};
  std::vector<std::uint64_t> out;
  std::unordered_set<std::uint64_t> seen;
  KeptIds kept;
  std::vector<std::uint64_t>& probed = kept.ids();
  for (const ZelkValue& element : value.as_list()) {
    if (element.is_null()) continue;
    // An integer, string or boolean in one label with an active index: the
    // nodes equal to it, exactly. Otherwise the candidates of its stored
    // forms (or of the labels), each tested as `=` tests it.
    probed.clear();
    if (probe_label_property_index(graph, groups, key, element, probed)) {
      for (std::uint64_t id : probed) {
        if (seen.insert(id).second) out.push_back(id);
      }
      continue;
    }
    const PropertyCandidates c = indexed_node_property_candidates(graph, groups, key, element);
    // The test `=` makes of the node's property and the element, in IN's
    // order.
    auto equal = [&](const store::ValueRef& stored) { return value_eq(from_value_ref(stored), element); };
    c.ids.for_each([&](std::uint64_t id) {
      if (!seen.contains(id) && node_property_passes(graph, id, groups, key, equal)) {
        seen.insert(id);
        out.push_back(id);
      }
      return true;
    });
  }
  return PropertyCandidates{NodeIdList::owned(std::move(out)), true};
}

bool property_scan_matches(const store::InMemoryGraph& graph, std::uint64_t id,
                           const LabelGroups& groups, const std::string& key,
                           const ZelkValue& value, bool in_list) {
  if (!in_list) return node_matches_property_filter(graph, id, groups, key, value);
  // `n.key IN value`, evaluated as the query evaluates it.
  return value.is_list() && node_property_passes(graph, id, groups, key, [&](const store::ValueRef& stored) {
           const ZelkValue answer = eval_in(from_value_ref(stored), value);
           return answer.is_bool() && answer.as_bool();
         });
}

namespace {

// The most ids whose storage is kept for the next probe, and how many
// vectors a thread keeps.
constexpr std::size_t kKeptProbeCapacity = 4096;
constexpr std::size_t kKeptVectors = 4;

struct KeptStock {
  std::array<std::vector<std::uint64_t>, kKeptVectors> vectors;
  std::size_t count = 0;
};

[[gnu::tls_model("initial-exec")]] thread_local constinit KeptStock kept_stock;

}  // namespace

KeptIds::KeptIds() noexcept {
  KeptStock& stock = kept_stock;
  if (stock.count > 0) ids_ = std::move(stock.vectors[--stock.count]);
}

KeptIds::~KeptIds() {
  KeptStock& stock = kept_stock;
  if (ids_.capacity() == 0 || ids_.capacity() > kKeptProbeCapacity ||
      stock.count == kKeptVectors) {
    return;
  }
  ids_.clear();
  stock.vectors[stock.count++] = std::move(ids_);
}

Step PropertyScanSink::push(Row& row) {
  if (ctx_.deadline_hit()) return Step::Stop;
  auto value = ctx_.eval_checked(op_.value, row);
  if (!value) return Step::Stop;
  auto bound = node_binding(row, op_.var);
  if (!bound) return ctx_.fail(std::move(bound.error()));
  if (bound->state == SlotState::Null) return Step::Kept;
  if (bound->state == SlotState::Bound) {
    if (!property_scan_matches(ctx_.graph, bound->id, op_.labels, op_.key, *value, op_.in_list)) {
      return Step::Kept;
    }
    return down_.push(row);
  }
  // One label with an active index: the probe's ids, read into storage
  // kept from call to call, are exact. Otherwise the candidates of the
  // labels.
  KeptIds kept;
  std::vector<std::uint64_t>& probed = kept.ids();
  std::optional<PropertyCandidates> c;
  if (op_.in_list ||
      !probe_label_property_index(ctx_.graph, op_.labels, op_.key, *value, probed)) {
    c.emplace(property_scan_candidates(ctx_.graph, op_.labels, op_.key, *value, op_.in_list));
  }
  const bool exact = !c || c->exact;
  const bool timed = active_deadline().has_value();
  std::uint32_t tick = 0;
  WorkingRow work(row);
  Step result = Step::Kept;
  // An exact answer for a value the redundant Filter compares as the index
  // does goes around that Filter.
  RowSink& down = exact_down_ != nullptr && exact &&
                          (value->is_int() || value->is_string() || value->is_bool())
                      ? *exact_down_
                      : down_;
  // Each match goes down one step late, so that the last one is bound into
  // the input row itself (then reported taken) instead of a copy of it:
  // with one match per key no row is copied.
  std::optional<std::uint64_t> pending;
  auto visit = [&](std::uint64_t id) {
    if (timed && (++tick & 255) == 0 && ctx_.deadline_hit()) {
      result = Step::Stop;
      return false;
    }
    if (!exact && !node_matches_property_filter(ctx_.graph, id, op_.labels, op_.key, *value)) {
      return true;
    }
    if (pending) {
      Row& r = work.get();
      bind_node(r, op_.var, *pending);
      const Step s = down.push(r);
      if (s == Step::Stop) {
        result = Step::Stop;
        return false;
      }
      work.after(s);
    }
    pending = id;
    return true;
  };
  if (c) {
    c->ids.for_each(visit);
  } else {
    for (std::uint64_t id : probed) {
      if (!visit(id)) break;
    }
  }
  if (result == Step::Stop || !pending) return result;
  bind_node(row, op_.var, *pending);
  return down.push(row) == Step::Stop ? Step::Stop : Step::Taken;
}

ExecResult<std::vector<Row>> node_by_property_scan_rows(
    const store::InMemoryGraph& graph, const ParamMap& params, std::vector<Row> rows,
    const compiler::NodeByPropertyScanExec& op, std::optional<Deadline> deadline) {
  std::optional<DeadlineScope> scope;
  if (deadline) scope.emplace(deadline);
  PipelineContext ctx(graph, params);
  std::vector<Row> out;
  VectorSink collect(out);
  PropertyScanSink scan(ctx, op, collect);
  if (push_all(rows, scan) == Step::Stop) {
    discard_rows(std::move(out));
    return std::unexpected(std::move(*ctx.error));
  }
  return out;
}

}  // namespace zelk::executor
