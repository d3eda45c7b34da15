#include "executor/read/hydration.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "executor/value/conversion.hpp"
#include "store/graph/graph.hpp"
#include "util/internal_error.hpp"

namespace zelk::executor {

using analyzer::ResolvedExpr;
using analyzer::builtins_meta::AggregateKind;

ZelkValue properties_to_value_map(const store::PropsRef& props) {
  std::vector<ValueMap::Entry> entries;
  entries.reserve(props.size());
  store::PropsIter it = props.iter();
  bool ascending = true;
  while (auto pair = it.next_shared()) {
    std::string key(pair->first.view());
    if (!entries.empty() && !(entries.back().first < key)) ascending = false;
    entries.emplace_back(std::move(key), from_value_ref(pair->second));
  }
  if (ascending) {
    ValueMap map;
    map.reserve(entries.size());
    for (auto& e : entries) map.insert_or_assign(std::move(e.first), std::move(e.second));
    return ZelkValue(std::move(map));
  }
  return ZelkValue(ValueMap::from_entries(std::move(entries)));
}

ZelkValue hydrate_node_record(const store::NodeRef& node) {
  ZelkValue::List labels;
  store::LabelNames names = node.labels().names();
  while (auto name = names.next()) labels.emplace_back(std::string(name->view()));
  ValueMap map;
  map.reserve(4);
  map.insert_or_assign("id", ZelkValue(static_cast<std::int64_t>(node.id())));
  map.insert_or_assign("kind", ZelkValue("node"));
  map.insert_or_assign("labels", ZelkValue(std::move(labels)));
  map.insert_or_assign("properties", properties_to_value_map(node.properties()));
  return ZelkValue(std::move(map));
}

ZelkValue hydrate_relationship_record(const store::RelRef& rel) {
  ValueMap map;
  map.reserve(6);
  map.insert_or_assign("endId", ZelkValue(static_cast<std::int64_t>(rel.dst())));
  map.insert_or_assign("id", ZelkValue(static_cast<std::int64_t>(rel.id())));
  map.insert_or_assign("kind", ZelkValue("relationship"));
  map.insert_or_assign("properties", properties_to_value_map(rel.properties()));
  map.insert_or_assign("startId", ZelkValue(static_cast<std::int64_t>(rel.src())));
  map.insert_or_assign("type", ZelkValue(std::string(rel.rel_type().view())));
  return ZelkValue(std::move(map));
}

namespace {

void hydrate_in_place(const store::InMemoryGraph& graph, ZelkValue& value) {
  switch (value.kind()) {
    case ZelkValue::Kind::Node: {
      auto hydrated = graph.with_node(value.node_id(), [](const store::NodeRef& n) {
        return hydrate_node_record(n);
      });
      value = hydrated ? std::move(*hydrated) : ZelkValue();
      return;
    }
    case ZelkValue::Kind::Relationship: {
      auto rel = graph.rel_at(value.rel_id());
      value = rel ? hydrate_relationship_record(*rel) : ZelkValue();
      return;
    }
    case ZelkValue::Kind::List:
      for (ZelkValue& item : value.as_list()) hydrate_in_place(graph, item);
      return;
    case ZelkValue::Kind::Map:
      for (auto& entry : value.as_map()) hydrate_in_place(graph, entry.second);
      return;
    default: return;
  }
}

}  // namespace

ZelkValue hydrate_value(const store::InMemoryGraph& graph, ZelkValue value) {
  hydrate_in_place(graph, value);
  return value;
}

namespace {

// Whether hydrate_row would change the row: a slot without a name, a
// shared value, or a value that is or may hold an entity.
bool row_needs_hydration(const Row& row) {
  bool needs = false;
  row.for_each_entry([&](const RowEntry& e) {
    if (!e.column_name() || e.is_shared()) needs = true;
    switch (e.value().kind()) {
      case ZelkValue::Kind::Node:
      case ZelkValue::Kind::Relationship:
      case ZelkValue::Kind::List:
      case ZelkValue::Kind::Map: needs = true; break;
      default: break;
    }
  });
  return needs;
}

}  // namespace

Row hydrate_row(const store::InMemoryGraph& graph, Row row) {
  if (!row_needs_hydration(row)) return row;
  Row out;
  for (NamedValue& nv : std::move(row).into_iter_named()) {
    hydrate_in_place(graph, nv.value);
    out.set_named(nv.var, std::move(nv.name), SlotValue::inline_value(std::move(nv.value)));
  }
  return out;
}

namespace {

bool any_arg_may(const std::vector<ResolvedExpr>& args) {
  return std::any_of(args.begin(), args.end(),
                     [](const ResolvedExpr& a) { return expr_may_produce_hydratable_value(a); });
}

// Builtins that return a node or relationship taken from their arguments.
constexpr std::array<std::string_view, 8> kEntityResults = {
    "path.nodes", "path.edges", "path.first", "path.last",
    "list.first", "list.last",  "edge.start", "edge.end"};

// Builtins of the list, map and value namespaces that answer a scalar about
// their arguments; the rest of those namespaces may pass elements through.
constexpr std::array<std::string_view, 27> kScalarResults = {
    "list.size",         "list.contains",      "list.contains_all", "list.index_of",
    "list.indexes_of",   "list.is_empty",      "list.has_duplicates", "list.all_distinct",
    "list.equal_unordered", "list.find_index", "list.find_indexes", "list.avg",
    "list.sum",          "list.product",       "list.median",       "list.stdev",
    "list.count_by",     "map.size",           "map.has_key",       "map.keys",
    "value.id",          "value.is_null",      "value.is_not_null", "value.keys",
    "value.properties",  "value.size",         "list.range"};

bool function_may_produce(const ResolvedExpr::Function& f) {
  if (f.function.is_aggregate()) {
    switch (f.function.aggregate_kind()) {
      case AggregateKind::Collect:
      case AggregateKind::Min:
      case AggregateKind::Max: return any_arg_may(f.args);
      default: return false;
    }
  }
  const std::string_view name = f.function.name();
  if (std::find(kEntityResults.begin(), kEntityResults.end(), name) != kEntityResults.end()) {
    return true;
  }
  const std::string_view ns = f.function.namespace_name();
  if (ns != "list" && ns != "map" && ns != "value") return false;
  if (std::find(kScalarResults.begin(), kScalarResults.end(), name) != kScalarResults.end()) {
    return false;
  }
  return any_arg_may(f.args);
}

}  // namespace

bool expr_may_produce_hydratable_value(const ResolvedExpr& expr) {
  using E = ResolvedExpr;
  switch (expr.node.index()) {
    case 0:   // Variable
    case 9:   // Parameter
      return true;
    case 1:   // Literal
    case 2:   // Property
    case 3:   // Binary
    case 4:   // Unary
    case 10:  // ListPredicate
    case 16:  // ExistsSubquery
      return false;
    case 5: return function_may_produce(*expr.get_if<E::Function>());
    case 6: return any_arg_may(expr.get_if<E::List>()->items);
    case 7: {
      const auto& entries = expr.get_if<E::Map>()->entries;
      return std::any_of(entries.begin(), entries.end(), [](const auto& e) {
        return expr_may_produce_hydratable_value(e.second);
      });
    }
    case 8: {
      const auto& c = *expr.get_if<E::Case>();
      for (const auto& alt : c.alternatives) {
        if (expr_may_produce_hydratable_value(alt.second)) return true;
      }
      return c.else_expr && expr_may_produce_hydratable_value(*c.else_expr);
    }
    case 11: {
      const auto& c = *expr.get_if<E::ListComprehension>();
      return !c.map_expr || expr_may_produce_hydratable_value(*c.map_expr);
    }
    case 12: return expr_may_produce_hydratable_value(*expr.get_if<E::Reduce>()->expr);
    case 13: {
      for (const auto& sel : expr.get_if<E::MapProjection>()->selectors) {
        const auto* lit = sel.get_if<analyzer::ResolvedMapSelector::Literal>();
        if (lit != nullptr && expr_may_produce_hydratable_value(*lit->value)) return true;
      }
      return false;
    }
    case 14: return expr_may_produce_hydratable_value(*expr.get_if<E::Index>()->expr);
    case 15: return expr_may_produce_hydratable_value(*expr.get_if<E::Slice>()->expr);
    case 17:
      return expr_may_produce_hydratable_value(*expr.get_if<E::PatternComprehension>()->map_expr);
    default: return true;
  }
}

bool plan_may_need_hydration(const compiler::PhysicalPlan& plan) {
  using namespace compiler;
  OpIndex at = plan.root;
  for (;;) {
    check_invariant(at < plan.ops.size(), "plan operator index within the plan");
    const PhysicalOp& op = plan.ops[at];
    if (const auto* f = op.get_if<FilterExec>()) {
      at = f->input;
    } else if (const auto* u = op.get_if<UnwindExec>()) {
      at = u->input;
    } else if (const auto* s = op.get_if<SortExec>()) {
      at = s->input;
    } else if (const auto* l = op.get_if<LimitExec>()) {
      at = l->input;
    } else if (const auto* p = op.get_if<PathBuildExec>()) {
      at = p->input;
    } else if (const auto* pr = op.get_if<ProjectionExec>()) {
      if (pr->include_existing) return true;
      return std::any_of(pr->items.begin(), pr->items.end(), [](const ResolvedProjection& i) {
        return expr_may_produce_hydratable_value(i.expr);
      });
    } else if (const auto* h = op.get_if<HashAggregationExec>()) {
      auto may = [](const ResolvedProjection& i) { return expr_may_produce_hydratable_value(i.expr); };
      return std::any_of(h->group_by.begin(), h->group_by.end(), may) ||
             std::any_of(h->aggregates.begin(), h->aggregates.end(), may);
    } else {
      return true;
    }
  }
}

}  // namespace zelk::executor
