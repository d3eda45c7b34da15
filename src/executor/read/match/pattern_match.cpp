#include "executor/read/match/bindings.hpp"
#include "executor/read/match/pattern_match.hpp"

#include <algorithm>
#include <functional>
#include <unordered_set>

#include "compiler/planner/pattern_planner.hpp"
#include "executor/eval/deadline.hpp"
#include "executor/eval/eval_errors.hpp"
#include "executor/eval_failure.hpp"
#include "executor/read/match/expand.hpp"
#include "executor/read/scan/label_scan.hpp"
#include "executor/read/scan/property_match.hpp"
#include "executor/read/scan/property_scan.hpp"
#include "store/graph/graph.hpp"

namespace zelk::executor {

namespace {

using analyzer::ResolvedChain;
using analyzer::ResolvedExpr;
using analyzer::ResolvedNode;
using analyzer::ResolvedPatternElement;
using analyzer::ResolvedPatternPart;

// Receives each matched row; false to stop the match.
using Emit = std::function<bool(Row&)>;

bool properties_match(const store::PropsRef& props, const std::optional<ResolvedExpr>& expr,
                      const Row& row, const EvalContext& ctx) {
  if (!expr) return true;
  const ZelkValue required = eval_expr(*expr, row, ctx);
  if (!required.is_map()) return true;
  for (const auto& [key, value] : required.as_map()) {
    auto stored = props.get(key);
    if (!stored || !value_matches_property_value(value, *stored)) return false;
  }
  return true;
}

class Matcher {
 public:
  explicit Matcher(const EvalContext& ctx) noexcept : ctx_(ctx), graph_(ctx.store) {}

  // The caller only asks whether a match exists, so matches may come in any
  // order: a chain may then be walked from whichever end has fewer
  // candidates.
  void any_order() noexcept { any_order_ = true; }

  bool parts(const std::vector<ResolvedPatternPart>& ps, std::size_t i, Row& row, const Emit& emit) {
    if (i == ps.size()) return emit(row);
    if (!eval_tick()) return false;
    return element(ps[i].element, row, [&](Row& r) { return parts(ps, i + 1, r, emit); });
  }

 private:
  bool element(const ResolvedPatternElement& e, Row& row, const Emit& emit) {
    if (const auto* n = e.get_if<ResolvedPatternElement::Node>()) {
      return node(ResolvedNode{n->var, n->labels, n->properties}, row, emit);
    }
    const ResolvedNode* head = nullptr;
    const std::vector<ResolvedChain>* steps = nullptr;
    if (const auto* c = e.get_if<ResolvedPatternElement::NodeChain>()) {
      if (any_order_ && better_from_tail(c->head, c->chain, row)) {
        const auto [tail, back] = compiler::reverse_chain(c->head, c->chain);
        return node(tail, row, [&](Row& r) { return chain(back, 0, tail.var, r, emit); });
      }
      head = &c->head;
      steps = &c->chain;
    } else {
      const auto& s = *e.get_if<ResolvedPatternElement::ShortestPath>();
      head = &s.head;
      steps = &s.chain;
    }
    return node(*head, row, [&](Row& r) { return chain(*steps, 0, head->var, r, emit); });
  }

  bool chain(const std::vector<ResolvedChain>& steps, std::size_t i, std::optional<VarId> prev,
             Row& row, const Emit& emit) {
    if (i == steps.size()) return emit(row);
    const ResolvedChain& step = steps[i];
    auto next = [&](Row& r) { return chain(steps, i + 1, step.node.var, r, emit); };
    return step.rel.range ? var_hop(step, prev, row, next) : hop(step, prev, row, next);
  }

  // Whether a chain of single hops is better walked from its last node: that
  // node has fewer candidates than the head (a bound node counts one, a
  // labelled one its label lists, an unlabelled one every node), the head
  // has no property map (which may narrow it through an index), and no
  // property map of the chain can record an error, so that the order in
  // which they are tried cannot change the answer. The same relationships
  // and nodes match either way round.
  bool better_from_tail(const ResolvedNode& head, const std::vector<ResolvedChain>& steps,
                        const Row& row) const {
    if (steps.empty() || head.properties) return false;
    for (const ResolvedChain& step : steps) {
      if (step.rel.range || !evaluation_cannot_fail(step.rel.properties) ||
          !evaluation_cannot_fail(step.node.properties)) {
        return false;
      }
    }
    return candidate_estimate(steps.back().node, row) < candidate_estimate(head, row);
  }

  // How many nodes the node pattern would start from.
  std::uint64_t candidate_estimate(const ResolvedNode& pattern, const Row& row) const {
    if (pattern.var) {
      if (const ZelkValue* bound = row.get(*pattern.var)) {
        if (bound->is_null()) return 0;
        if (bound->is_node()) return 1;
      }
    }
    for (const auto& group : pattern.labels) {
      if (group.empty()) continue;
      std::uint64_t n = 0;
      for (const std::string& label : group) {
        auto it = graph_.nodes_by_label().find(label);
        if (it != graph_.nodes_by_label().end()) n += it->second.len();
      }
      return n;
    }
    return graph_.node_count();
  }

  // Whether evaluating the optional property map can record no error: it is
  // absent, a parameter, or a map literal of literals and parameters.
  static bool evaluation_cannot_fail(const std::optional<ResolvedExpr>& expr) {
    if (!expr) return true;
    const auto plain = [](const ResolvedExpr& e) {
      return e.get_if<ResolvedExpr::Literal>() != nullptr ||
             e.get_if<ResolvedExpr::Parameter>() != nullptr;
    };
    if (plain(*expr)) return true;
    const auto* map = expr->get_if<ResolvedExpr::Map>();
    return map != nullptr && std::all_of(map->entries.begin(), map->entries.end(),
                                         [&](const auto& entry) { return plain(entry.second); });
  }

  bool node_fits(std::uint64_t id, const ResolvedNode& pattern, const Row& row) {
    auto fits = graph_.with_node(id, [&](const store::NodeRef& n) {
      return node_matches_label_groups(n.labels(), pattern.labels) &&
             properties_match(n.properties(), pattern.properties, row, ctx_);
    });
    return fits.value_or(false);
  }

  bool node(const ResolvedNode& pattern, Row& row, const Emit& emit) {
    if (pattern.var) {
      if (const ZelkValue* bound = row.get(*pattern.var)) {
        if (bound->is_null()) return true;
        if (bound->is_node()) {
          if (!node_fits(bound->node_id(), pattern, row)) return true;
          Row copy = row;
          return emit(copy);
        }
      }
    }
    NodeIdList candidates = NodeIdList::none();
    std::optional<ZelkValue> props;
    if (pattern.properties) props = eval_expr(*pattern.properties, row, ctx_);
    if (props && props->is_map() && !std::as_const(*props).as_map().empty()) {
      const auto& first = *std::as_const(*props).as_map().begin();
      candidates = indexed_node_property_candidates(graph_, pattern.labels, first.first, first.second).ids;
    } else {
      auto group = std::find_if(pattern.labels.begin(), pattern.labels.end(),
                                [](const auto& g) { return !g.empty(); });
      candidates = group != pattern.labels.end() ? group_candidates(graph_, *group)
                                                 : NodeIdList::all(graph_);
    }
    bool go = true;
    candidates.for_each([&](std::uint64_t id) {
      if (!eval_tick()) return go = false;
      if (!node_fits(id, pattern, row)) return true;
      Row copy = row;
      if (pattern.var) bind_node(copy, *pattern.var, id);
      return go = emit(copy);
    });
    return go;
  }

  // The node the step starts from; nothing when the row holds no live node.
  std::optional<std::uint64_t> source(std::optional<VarId> prev, const Row& row) {
    if (!prev) return std::nullopt;
    const ZelkValue* v = row.get(*prev);
    if (v == nullptr || !v->is_node() || graph_.node_blob(v->node_id()) == nullptr) return std::nullopt;
    return v->node_id();
  }

  bool rel_fits(std::uint64_t rel, const ResolvedChain& step, const Row& row) {
    if (!step.rel.properties) return true;
    auto r = graph_.rel_at(rel);
    return r && properties_match(r->properties(), step.rel.properties, row, ctx_);
  }

  bool hop(const ResolvedChain& step, std::optional<VarId> prev, Row& row, const Emit& emit) {
    auto src = source(prev, row);
    if (!src) return true;
    std::optional<std::uint64_t> target;
    if (step.node.var) {
      if (const ZelkValue* v = row.get(*step.node.var)) {
        if (v->is_null()) return true;
        if (v->is_node()) target = v->node_id();
      }
    }
    std::optional<std::uint64_t> only_rel;
    if (step.rel.var) {
      if (const ZelkValue* v = row.get(*step.rel.var)) {
        if (v->is_null()) return true;
        if (v->is_relationship()) only_rel = v->rel_id();
      }
    }
    const store::TypeFilter filter = graph_.type_filter(step.rel.types);
    if (filter.kind() == store::TypeFilter::Kind::Nothing) return true;
    bool go = true;
    graph_.try_expand(*src, to_store_direction(step.rel.direction), filter,
                      [&](std::uint64_t neighbour, std::uint64_t rel) -> std::optional<bool> {
                        if (!eval_tick()) {
                          go = false;
                          return true;
                        }
                        if (target && *target != neighbour) return std::nullopt;
                        if (only_rel && *only_rel != rel) return std::nullopt;
                        if (used(rel)) return std::nullopt;
                        if (!node_fits(neighbour, step.node, row) || !rel_fits(rel, step, row)) {
                          return std::nullopt;
                        }
                        Row copy = row;
                        if (step.rel.var) bind_relationship(copy, *step.rel.var, rel);
                        if (step.node.var) bind_node(copy, *step.node.var, neighbour);
                        used_.push_back(rel);
                        go = emit(copy);
                        used_.pop_back();
                        return go ? std::nullopt : std::optional<bool>(true);
                      });
    return go;
  }

  bool var_hop(const ResolvedChain& step, std::optional<VarId> prev, Row& row, const Emit& emit) {
    auto src = source(prev, row);
    if (!src) return true;
    std::optional<std::uint64_t> target;
    if (step.node.var) {
      if (const ZelkValue* v = row.get(*step.node.var)) {
        if (v->is_null()) return true;
        if (v->is_node()) target = v->node_id();
      }
    }
    std::optional<std::vector<std::uint64_t>> bound_rels;
    if (step.rel.var) {
      if (const ZelkValue* v = row.get(*step.rel.var)) {
        if (v->is_null()) return true;
        // A list is the one walk it spells out; a list holding anything but
        // relationships spells out none (outer_bindings_fit has refused
        // every value that is not a list).
        bound_rels.emplace();
        for (const ZelkValue& x : v->as_list()) {
          if (!x.is_relationship()) return true;
          bound_rels->push_back(x.rel_id());
        }
      }
    }
    const std::uint64_t min = step.rel.range->start.value_or(1);
    const std::uint64_t max = step.rel.range->end.value_or(100);
    const store::TypeFilter filter = graph_.type_filter(step.rel.types);
    const store::Direction direction = to_store_direction(step.rel.direction);
    std::vector<std::uint64_t> path;

    auto emit_walk = [&](std::uint64_t end) {
      if (target && *target != end) return true;
      if (bound_rels && *bound_rels != path) return true;
      if (!node_fits(end, step.node, row)) return true;
      Row copy = row;
      if (step.rel.var) {
        ZelkValue::List rels;
        rels.reserve(path.size());
        for (std::uint64_t r : path) rels.push_back(ZelkValue::relationship(r));
        copy.insert(*step.rel.var, ZelkValue(std::move(rels)));
      }
      if (step.node.var) bind_node(copy, *step.node.var, end);
      const std::size_t before = used_.size();
      used_.insert(used_.end(), path.begin(), path.end());
      const bool go = emit(copy);
      used_.resize(before);
      return go;
    };
    std::function<bool(std::uint64_t)> visit = [&](std::uint64_t at) -> bool {
      if (path.size() >= min && !emit_walk(at)) return false;
      if (path.size() >= max || eval_tripped()) return !eval_tripped();
      if (!eval_tick()) return false;
      if (graph_.node_blob(at) == nullptr || filter.kind() == store::TypeFilter::Kind::Nothing) {
        return true;
      }
      // A walk that must equal a bound list only follows that list.
      if (bound_rels && path.size() >= bound_rels->size()) return true;
      std::vector<std::pair<std::uint64_t, std::uint64_t>> pairs;
      graph_.try_expand(at, direction, filter,
                        [&](std::uint64_t neighbour, std::uint64_t rel) -> std::optional<bool> {
                          pairs.emplace_back(rel, neighbour);
                          return std::nullopt;
                        });
      for (const auto& [rel, neighbour] : pairs) {
        if (std::find(path.begin(), path.end(), rel) != path.end() || used(rel)) continue;
        if (bound_rels && (*bound_rels)[path.size()] != rel) continue;
        if (!rel_fits(rel, step, row)) continue;
        path.push_back(rel);
        const bool go = visit(neighbour);
        path.pop_back();
        if (!go) return false;
      }
      return true;
    };
    return visit(*src);
  }

  // Whether an earlier step of the match holds the relationship.
  bool used(std::uint64_t rel) const {
    return std::find(used_.begin(), used_.end(), rel) != used_.end();
  }

  const EvalContext& ctx_;
  const store::InMemoryGraph& graph_;
  bool any_order_ = false;
  // The relationships of the steps matched so far, in step order: one
  // pattern never matches a relationship twice.
  std::vector<std::uint64_t> used_;
};

// Whether every variable of the pattern that the row already binds holds a
// value of its kind: a node variable a node, a single-hop relationship
// variable a relationship, a variable-length one a list, or any of them
// Null (which matches nothing). The row binds only what the subquery reads
// from the outer row, and a value of another kind there is the error the
// same pattern raises in a MATCH; it is recorded in the evaluation error
// slot and the match does not run.
bool outer_bindings_fit(const analyzer::ResolvedPattern& pattern, const Row& row) {
  const auto node_fits = [&](const std::optional<VarId>& var) {
    const ZelkValue* v = var ? row.get(*var) : nullptr;
    if (v == nullptr || v->is_node() || v->is_null()) return true;
    set_eval_failure(expected_node_error(*var, *v));
    return false;
  };
  const auto chain_fits = [&](const ResolvedNode& head, const std::vector<ResolvedChain>& steps) {
    if (!node_fits(head.var)) return false;
    for (const ResolvedChain& step : steps) {
      if (const ZelkValue* v = step.rel.var ? row.get(*step.rel.var) : nullptr) {
        const bool fits = v->is_null() || (step.rel.range ? v->is_list() : v->is_relationship());
        if (!fits) {
          set_eval_failure(expected_relationship_error(*step.rel.var, *v));
          return false;
        }
      }
      if (!node_fits(step.node.var)) return false;
    }
    return true;
  };
  for (const ResolvedPatternPart& part : pattern.parts) {
    const ResolvedPatternElement& e = part.element;
    bool fits = true;
    if (const auto* n = e.get_if<ResolvedPatternElement::Node>()) {
      fits = node_fits(n->var);
    } else if (const auto* c = e.get_if<ResolvedPatternElement::NodeChain>()) {
      fits = chain_fits(c->head, c->chain);
    } else {
      const auto& p = *e.get_if<ResolvedPatternElement::ShortestPath>();
      fits = chain_fits(p.head, p.chain);
    }
    if (!fits) return false;
  }
  return true;
}

}  // namespace

ZelkValue match_exists_subquery(const ResolvedExpr::ExistsSubquery& e, const Row& row,
                                const EvalContext& ctx) {
  if (e.pattern.parts.empty()) {
    if (!e.where_) return ZelkValue(true);
    if (!eval_tick()) return ZelkValue(false);
    const ZelkValue v = eval_expr(*e.where_, row, ctx);
    return ZelkValue(v.is_bool() ? v.as_bool() : !v.is_null());
  }
  Row start = scoped_row(row, e.reads);
  if (!outer_bindings_fit(e.pattern, start)) return ZelkValue();
  bool found = false;
  Matcher matcher(ctx);
  // Without a condition only whether some match exists counts.
  if (!e.where_) matcher.any_order();
  matcher.parts(e.pattern.parts, 0, start, [&](Row& r) {
    if (!e.where_) {
      found = true;
      return false;
    }
    if (!eval_tick()) return false;
    if (eval_expr(*e.where_, r, ctx).is_truthy()) {
      found = true;
      return false;
    }
    return true;
  });
  if (eval_tripped()) return ZelkValue();
  return ZelkValue(found);
}

ZelkValue match_pattern_comprehension(const ResolvedExpr::PatternComprehension& e, const Row& row,
                                      const EvalContext& ctx) {
  Row start = scoped_row(row, e.reads);
  if (!outer_bindings_fit(e.pattern, start)) return ZelkValue();
  ZelkValue::List out;
  Matcher matcher(ctx);
  matcher.parts(e.pattern.parts, 0, start, [&](Row& r) {
    if (e.where_) {
      if (!eval_tick()) return false;
      if (!eval_expr(*e.where_, r, ctx).is_truthy()) return true;
    }
    if (!eval_tick()) return false;
    out.push_back(eval_expr(*e.map_expr, r, ctx));
    return true;
  });
  if (eval_tripped()) return ZelkValue();
  return ZelkValue(std::move(out));
}

}  // namespace zelk::executor
