// MERGE: find every match of one pattern part for a row, as MATCH finds
// them (one row per match, the ON MATCH actions applied to each), or create
// the pattern when nothing matches (one row, the ON CREATE actions).
//
// A Null property value in the pattern never matches a stored value, so it
// would create a node or relationship without that key on every run; it is
// refused instead, naming the key, for every node and relationship the row
// does not bind: when matching evaluates the map, and again before the
// entity would be created.
//
// Node candidates come from the store's equality lookup on the first entry
// of the property map that can be looked up (a boolean, a number, a string;
// a number under both its integer and float forms), else from the label
// lists, else from every node; each candidate is then tested in full
// (labels, and every property by the executor's value-matching rule, under
// which 1 matches 1.0 and Null matches nothing the writers stored). Chains
// are searched depth first from each head candidate along the store's
// adjacency order; a relationship is used once per pattern.
#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "executor/read/match/expand.hpp"
#include "executor/read/scan/label_scan.hpp"
#include "executor/read/scan/property_match.hpp"
#include "executor/write/operators.hpp"
#include "executor/write/write_support.hpp"
#include "store/graph/graph.hpp"

namespace zelk::executor {

using namespace compiler;
using analyzer::ResolvedChain;
using analyzer::ResolvedMergeAction;
using analyzer::ResolvedNode;
using analyzer::ResolvedPatternElement;
using analyzer::ResolvedPatternPart;

RowsResult exec_merge(MutableExecutor& ex, const PhysicalPlan& plan, const MergeExec& op,
                      bool keep) {
  return expand_input_rows(ex, plan, op.input, input_road(plan, op.input), keep,
                           [&](Row& row, std::vector<Row>* out) {
                             return ex.apply_merge(std::move(row), op.pattern_part, op.actions, out);
                           });
}

WriteResult MutableExecutor::apply_merge(Row row, const ResolvedPatternPart& part,
                                         const std::vector<ResolvedMergeAction>& actions,
                                         std::vector<Row>* out) {
  std::vector<Row> more;
  auto matches = match_merge_pattern(row, part, more);
  if (!matches) return std::unexpected(std::move(matches.error()));
  const bool matched = *matches > 0;
  if (!matched) {
    // Creation evaluates the pattern's expressions again.
    if (auto created = apply_create_pattern_part(row, part, true); !created) return created;
  }
  // The actions of the outcome, on every row of it in turn.
  auto act = [&](Row& r) -> WriteResult {
    for (const ResolvedMergeAction& action : actions) {
      if (action.on_match != matched) continue;
      if (auto done = apply_set_items(r, action.set.items); !done) return done;
    }
    return {};
  };
  if (auto done = act(row); !done) return done;
  for (Row& r : more) {
    if (auto done = act(r); !done) return done;
  }
  if (out != nullptr) {
    out->push_back(std::move(row));
    for (Row& r : more) out->push_back(std::move(r));
  }
  return {};
}

ExecutorError merge_null_property_error(const LabelGroups& labels, std::string_view key) {
  std::string text = "cannot merge the following node because of null property value for '";
  text += key;
  text += "': (";
  for (const auto& group : labels) {
    text += ':';
    for (std::size_t i = 0; i < group.size(); ++i) {
      if (i > 0) text += '|';
      text += group[i];
    }
  }
  text += labels.empty() ? "{" : " {";
  text += key;
  text += ": null})";
  return ExecutorError::runtime_error(std::move(text));
}

ExecutorError merge_null_property_error(const analyzer::ResolvedRel& rel, std::string_view key) {
  std::string text =
      "cannot merge the following relationship because of null property value for '";
  text += key;
  text += "': ()";
  text += rel.direction == analyzer::Direction::Left ? "<-[" : "-[";
  if (!rel.types.empty()) {
    text += ':';
    text += rel.types.front();
    text += ' ';
  }
  text += '{';
  text += key;
  text += ": null}]";
  text += rel.direction == analyzer::Direction::Right ? "->()" : "-()";
  return ExecutorError::runtime_error(std::move(text));
}

namespace {

constexpr double kTwoTo53 = 9007199254740992.0;

// The optional property map of a node or relationship pattern, evaluated.
WriteValue<std::optional<ZelkValue>> eval_optional(const std::optional<ResolvedExpr>& expr,
                                                   const Row& row, const EvalContext& ctx) {
  if (!expr) return std::optional<ZelkValue>();
  auto v = eval_checked(*expr, row, ctx);
  if (!v) return std::unexpected(std::move(v.error()));
  return std::optional<ZelkValue>(std::move(*v));
}

// The key of the first Null entry of an evaluated property map (in the
// order a map literal writes its keys), or nothing.
std::optional<std::string_view> first_null_key(const std::optional<ResolvedExpr>& expr,
                                               const std::optional<ZelkValue>& props) {
  if (!props || !props->is_map()) return std::nullopt;
  const ValueMap& map = props->as_map();
  if (const auto* literal = expr ? expr->get_if<ResolvedExpr::Map>() : nullptr) {
    for (const auto& entry : literal->entries) {
      const ZelkValue* v = map.find(entry.first);
      if (v != nullptr && v->is_null()) return std::string_view(entry.first);
    }
    return std::nullopt;
  }
  for (const auto& [key, value] : map) {
    if (value.is_null()) return std::string_view(key);
  }
  return std::nullopt;
}

// The property map of a node pattern the row does not bind, evaluated and
// refused when it holds a Null.
WriteValue<std::optional<ZelkValue>> eval_node_map(const LabelGroups& labels,
                                                   const std::optional<ResolvedExpr>& properties,
                                                   const Row& row, const EvalContext& ctx) {
  auto props = eval_optional(properties, row, ctx);
  if (!props) return props;
  if (auto key = first_null_key(properties, *props)) {
    return std::unexpected(merge_null_property_error(labels, *key));
  }
  return props;
}

// The candidate nodes of a node pattern, ascending by id when looked up by
// property; a superset that merge_node_matches decides on.
std::vector<std::uint64_t> merge_node_candidates(const store::InMemoryGraph& graph,
                                                 const LabelGroups& labels,
                                                 const std::optional<ZelkValue>& properties) {
  if (properties && properties->is_map()) {
    std::optional<std::string_view> probe_label;
    if (labels.size() == 1 && labels.front().size() == 1) probe_label = labels.front().front();
    for (const auto& [key, value] : properties->as_map()) {
      std::vector<store::PropertyValue> probes;
      if (value.is_bool()) {
        probes.emplace_back(value.as_bool());
      } else if (value.is_int()) {
        probes.emplace_back(value.as_int());
        probes.emplace_back(static_cast<double>(value.as_int()));
      } else if (value.is_float()) {
        const double f = value.as_float();
        if (!std::isfinite(f) || std::fabs(f) >= kTwoTo53) continue;
        probes.emplace_back(f);
        if (std::trunc(f) == f) probes.emplace_back(static_cast<std::int64_t>(f));
      } else if (value.is_string()) {
        probes.emplace_back(value.as_string());
      } else {
        continue;
      }
      std::vector<std::uint64_t> ids;
      for (const store::PropertyValue& probe : probes) {
        auto found = graph.find_node_ids_by_property(probe_label, key, probe);
        ids.insert(ids.end(), found.begin(), found.end());
      }
      std::sort(ids.begin(), ids.end());
      ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
      return ids;
    }
  }
  if (!labels.empty()) return scan_node_ids_for_label_groups(graph, labels);
  return graph.all_node_ids();
}

// Whether the node carries the label groups and every property of the map
// (any node passes the properties when the value is absent or not a map);
// false for a node that does not exist.
bool merge_node_matches(const store::InMemoryGraph& graph, std::uint64_t id,
                        const LabelGroups& labels, const std::optional<ZelkValue>& properties) {
  auto verdict = graph.with_node(id, [&](const store::NodeRef& node) {
    if (!node_matches_label_groups(node.labels(), labels)) return false;
    if (!properties || !properties->is_map()) return true;
    const store::PropsRef props = node.properties();
    for (const auto& [key, value] : properties->as_map()) {
      auto stored = props.get(key);
      if (!stored || !value_matches_property_value(value, *stored)) return false;
    }
    return true;
  });
  return verdict.value_or(false);
}

bool bound_to_node(const Row& row, const std::optional<VarId>& var) {
  if (!var) return false;
  const ZelkValue* v = row.get(*var);
  return v != nullptr && v->is_node();
}

// The first binding of a variable that is bound to the wrong kind, checked
// in pattern order: the head, then each link's node and relationship.
WriteResult check_bound_kinds(const Row& row, const ResolvedPatternElement::NodeChain& chain) {
  auto node_ok = [&](const std::optional<VarId>& var) -> WriteResult {
    if (!var) return {};
    const ZelkValue* v = row.get(*var);
    if (v == nullptr || v->is_node()) return {};
    return std::unexpected(ExecutorError::with_slot_found(
        ExecutorError::Kind::ExpectedNodeForCreate, var->value, bound_var_name(row, *var), value_kind(*v)));
  };
  if (auto ok = node_ok(chain.head.var); !ok) return ok;
  for (const ResolvedChain& link : chain.chain) {
    if (auto ok = node_ok(link.node.var); !ok) return ok;
    if (link.rel.var) {
      const ZelkValue* v = row.get(*link.rel.var);
      if (v != nullptr && !v->is_relationship()) {
        return std::unexpected(ExecutorError::with_slot_found(
            ExecutorError::Kind::ExpectedRelationshipForCreate, link.rel.var->value,
            bound_var_name(row, *link.rel.var), value_kind(*v)));
      }
    }
  }
  return {};
}

bool all_bound(const Row& row, const ResolvedPatternElement::NodeChain& chain) {
  auto bound = [&](const std::optional<VarId>& var) { return var && row.get(*var) != nullptr; };
  if (!bound(chain.head.var)) return false;
  for (const ResolvedChain& link : chain.chain) {
    if (!bound(link.node.var) || !bound(link.rel.var)) return false;
  }
  return true;
}

// The path of a part whose variables are all bound to values of the right
// kind; nothing otherwise.
std::optional<ZelkPath> bound_pattern_path(const Row& row, const ResolvedPatternPart& part) {
  auto node_of = [&](const std::optional<VarId>& var) -> std::optional<std::uint64_t> {
    if (!var) return std::nullopt;
    const ZelkValue* v = row.get(*var);
    if (v == nullptr || !v->is_node()) return std::nullopt;
    return v->node_id();
  };
  ZelkPath path;
  if (const auto* single = part.element.get_if<ResolvedPatternElement::Node>()) {
    auto id = node_of(single->var);
    if (!id) return std::nullopt;
    path.nodes.push_back(*id);
    return path;
  }
  const auto* chain = part.element.get_if<ResolvedPatternElement::NodeChain>();
  if (chain == nullptr) return std::nullopt;
  auto head = node_of(chain->head.var);
  if (!head) return std::nullopt;
  path.nodes.push_back(*head);
  for (const ResolvedChain& link : chain->chain) {
    if (!link.rel.var) return std::nullopt;
    const ZelkValue* r = row.get(*link.rel.var);
    if (r == nullptr || !r->is_relationship()) return std::nullopt;
    auto node = node_of(link.node.var);
    if (!node) return std::nullopt;
    path.rels.push_back(r->rel_id());
    path.nodes.push_back(*node);
  }
  return path;
}

// Every match of a chain, depth first from one head node along the
// store's adjacency order.
struct ChainSearch {
  const store::InMemoryGraph& graph;
  const EvalContext& ctx;
  const std::vector<ResolvedChain>& links;
  const std::optional<VarId>& binding;
  std::uint64_t head = 0;
  // (relationship, node) per link accepted so far.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> pairs;

  // Appends to `found` one row per match of links[at..] from `from`: `row`
  // with the bindings of the whole chain (and the path under `binding`).
  WriteResult run(const Row& row, std::uint64_t from, std::size_t at, std::vector<Row>& found) {
    if (at == links.size()) {
      found.push_back(row);
      if (binding) {
        ZelkPath path;
        path.nodes.push_back(head);
        for (const auto& [rel, node] : pairs) {
          path.rels.push_back(rel);
          path.nodes.push_back(node);
        }
        found.back().insert(*binding, ZelkValue(std::move(path)));
      }
      return {};
    }
    if (!eval_tick()) return std::unexpected(ExecutorError::query_timeout());
    const ResolvedChain& link = links[at];
    std::optional<std::uint64_t> only_node;
    std::optional<std::uint64_t> only_rel;
    if (link.node.var) {
      if (const ZelkValue* v = row.get(*link.node.var); v != nullptr && v->is_node()) {
        only_node = v->node_id();
      }
    }
    if (link.rel.var) {
      if (const ZelkValue* v = row.get(*link.rel.var); v != nullptr && v->is_relationship()) {
        only_rel = v->rel_id();
      }
    }
    // A bound node or relationship is only tested against its map; the map
    // of one the row does not bind may hold no Null.
    auto node_props = only_node ? eval_optional(link.node.properties, row, ctx)
                                : eval_node_map(link.node.labels, link.node.properties, row, ctx);
    if (!node_props) return std::unexpected(std::move(node_props.error()));
    auto rel_props = eval_optional(link.rel.properties, row, ctx);
    if (!rel_props) return std::unexpected(std::move(rel_props.error()));
    if (!only_rel) {
      if (auto key = first_null_key(link.rel.properties, *rel_props)) {
        return std::unexpected(merge_null_property_error(link.rel, *key));
      }
    }

    const auto steps =
        graph.expand_ids(from, to_store_direction(link.rel.direction), link.rel.types);
    for (const auto& [rel, neighbour] : steps) {
      if (only_rel && *only_rel != rel) continue;
      if (only_node && *only_node != neighbour) continue;
      const bool used = std::any_of(pairs.begin(), pairs.end(),
                                    [&](const auto& p) { return p.first == rel; });
      if (used) continue;
      if (!merge_node_matches(graph, neighbour, link.node.labels, *node_props)) continue;
      if (*rel_props && (*rel_props)->is_map() &&
          !relationship_matches_properties(graph, rel, std::as_const(**rel_props).as_map())) {
        continue;
      }
      Row next = row;
      if (link.rel.var) next.insert(*link.rel.var, ZelkValue::relationship(rel));
      if (link.node.var) next.insert(*link.node.var, ZelkValue::node(neighbour));
      pairs.emplace_back(rel, neighbour);
      auto done = run(next, neighbour, at + 1, found);
      pairs.pop_back();
      if (!done) return done;
    }
    return {};
  }
};

}  // namespace

WriteValue<std::size_t> MutableExecutor::match_merge_pattern(Row& row,
                                                             const ResolvedPatternPart& part,
                                                             std::vector<Row>& more) {
  const EvalContext ctx{graph_, params_};
  // The matches found, first one included; moved into `row` and `more`.
  std::vector<Row> found;
  if (const auto* single = part.element.get_if<ResolvedPatternElement::Node>()) {
    if (single->var) {
      if (const ZelkValue* bound = row.get(*single->var)) {
        if (!bound->is_node()) {
          return std::unexpected(ExecutorError::with_slot_found(
              ExecutorError::Kind::ExpectedNodeForCreate, single->var->value,
              bound_var_name(row, *single->var), value_kind(*bound)));
        }
        if (part.binding) {
          if (auto path = bound_pattern_path(row, part)) row.insert(*part.binding, ZelkValue(std::move(*path)));
        }
        return 1;
      }
    }
    auto props = eval_node_map(single->labels, single->properties, row, ctx);
    if (!props) return std::unexpected(std::move(props.error()));
    std::vector<std::uint64_t> ids = merge_node_candidates(graph_, single->labels, *props);
    std::erase_if(ids, [&](std::uint64_t id) {
      return !merge_node_matches(graph_, id, single->labels, *props);
    });
    if (ids.empty()) return 0;
    reserve_more(more, ids.size() - 1);
    for (std::size_t i = 1; i < ids.size(); ++i) {
      more.push_back(row);
      if (single->var) more.back().insert(*single->var, ZelkValue::node(ids[i]));
      if (part.binding) more.back().insert(*part.binding, ZelkValue(ZelkPath{{ids[i]}, {}}));
    }
    if (single->var) row.insert(*single->var, ZelkValue::node(ids.front()));
    if (part.binding) row.insert(*part.binding, ZelkValue(ZelkPath{{ids.front()}, {}}));
    return ids.size();
  }
  const auto* chain = part.element.get_if<ResolvedPatternElement::NodeChain>();
  // A shortest-path element never matches (and creates nothing).
  if (chain == nullptr) return 0;
  if (auto ok = check_bound_kinds(row, *chain); !ok) return std::unexpected(std::move(ok.error()));
  if (all_bound(row, *chain)) {
    // Matched from bound variables alone.
    if (part.binding) {
      if (auto path = bound_pattern_path(row, part)) row.insert(*part.binding, ZelkValue(std::move(*path)));
    }
    return 1;
  }
  const ResolvedNode& head = chain->head;
  std::vector<std::uint64_t> heads;
  if (bound_to_node(row, head.var)) {
    heads.push_back(row.get(*head.var)->node_id());
  } else {
    auto props = eval_node_map(head.labels, head.properties, row, ctx);
    if (!props) return std::unexpected(std::move(props.error()));
    heads = merge_node_candidates(graph_, head.labels, *props);
    std::erase_if(heads, [&](std::uint64_t id) {
      return !merge_node_matches(graph_, id, head.labels, *props);
    });
  }
  for (std::uint64_t candidate : heads) {
    Row attempt = row;
    if (head.var) attempt.insert(*head.var, ZelkValue::node(candidate));
    ChainSearch search{graph_, ctx, chain->chain, part.binding, candidate, {}};
    if (auto done = search.run(attempt, candidate, 0, found); !done) {
      return std::unexpected(std::move(done.error()));
    }
  }
  if (found.empty()) return 0;
  const std::size_t n = found.size();
  row = std::move(found.front());
  reserve_more(more, n - 1);
  for (std::size_t i = 1; i < n; ++i) more.push_back(std::move(found[i]));
  return n;
}

}  // namespace zelk::executor
