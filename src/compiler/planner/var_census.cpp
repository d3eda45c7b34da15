/*
 * Walks a resolved statement and tallies each variable it meets into one VarCensus. Clauses hand
 * their patterns, projections and set items to helpers, which end in `var` for a variable or
 * `expr` for an expression; expressions lead back to patterns through EXISTS subqueries and
 * pattern comprehensions. Union parts and nested clause lists write through the same reference, so
 * their totals add up. The order of the walk does not matter, since counts, a set and a maximum
 * come out the same either way.
 */
#include "compiler/planner/var_census.hpp"

#include <algorithm>
#include <vector>

namespace zelk::compiler {
namespace {

using analyzer::ResolvedClause;
using analyzer::ResolvedExpr;
using analyzer::ResolvedMapSelector;
using analyzer::ResolvedNode;
using analyzer::ResolvedPattern;
using analyzer::ResolvedPatternElement;
using analyzer::ResolvedPatternPart;
using analyzer::ResolvedProjection;
using analyzer::ResolvedRel;

// Holds only a reference to the caller's result, which must outlive it. The expression and clause
// visitors have no final else, so a kind without a branch compiles and counts nothing; a new kind
// that carries variables needs a branch, or next_free could land on one of its ids.
class Census {
 public:
  explicit Census(VarCensus& out) : out_(out) {}

  // Declarations and uses both count here. operator[] starts an unseen id at 0 before the
  // increment, and the maximum keeps next_free above the largest id: ids 0, 4, 2 move it to 1, 5,
  // 5.
  void var(VarId v) {
    ++out_.occurrences[v];
    out_.next_free = std::max(out_.next_free, v.value + 1);
  }

  // An explicit stack replaces recursion, so deeply nested operators do not use up the call stack;
  // only a pattern inside an expression re-enters this method. The stack holds pointers into the
  // resolved tree, which must not change during the walk. For `a.x + a.y` the Binary pushes two
  // Property nodes, each pushes its Variable, and `a` is counted twice.
  void expr(const ResolvedExpr& root) {
    std::vector<const ResolvedExpr*> stack{&root};
    auto push = [&stack](const ResolvedExpr& e) { stack.push_back(&e); };
    while (!stack.empty()) {
      const ResolvedExpr* e = stack.back();
      stack.pop_back();
      std::visit(
          [&](const auto& n) {
            using T = std::decay_t<decltype(n)>;
            if constexpr (std::is_same_v<T, ResolvedExpr::Variable>) {
              var(n.id);
            } else if constexpr (std::is_same_v<T, ResolvedExpr::Property>) {
              push(*n.expr);
            } else if constexpr (std::is_same_v<T, ResolvedExpr::Binary>) {
              push(*n.lhs);
              push(*n.rhs);
            } else if constexpr (std::is_same_v<T, ResolvedExpr::Unary>) {
              push(*n.expr);
            } else if constexpr (std::is_same_v<T, ResolvedExpr::Function>) {
              for (const auto& a : n.args) push(a);
            } else if constexpr (std::is_same_v<T, ResolvedExpr::List>) {
              for (const auto& a : n.items) push(a);
            } else if constexpr (std::is_same_v<T, ResolvedExpr::Map>) {
              for (const auto& entry : n.entries) push(entry.second);
            } else if constexpr (std::is_same_v<T, ResolvedExpr::Case>) {
              if (n.input) push(*n.input);
              for (const auto& alt : n.alternatives) {
                push(alt.first);
                push(alt.second);
              }
              if (n.else_expr) push(*n.else_expr);
            } else if constexpr (std::is_same_v<T, ResolvedExpr::ListPredicate>) {
              // The declaration is itself an occurrence; uses inside the predicate are counted
              // when the stack reaches them.
              var(n.variable);
              push(*n.list);
              push(*n.predicate);
            } else if constexpr (std::is_same_v<T, ResolvedExpr::ListComprehension>) {
              var(n.variable);
              push(*n.list);
              if (n.filter) push(*n.filter);
              if (n.map_expr) push(*n.map_expr);
            } else if constexpr (std::is_same_v<T, ResolvedExpr::Reduce>) {
              var(n.accumulator);
              var(n.variable);
              push(*n.init);
              push(*n.list);
              push(*n.expr);
            } else if constexpr (std::is_same_v<T, ResolvedExpr::MapProjection>) {
              push(*n.base);
              for (const auto& sel : n.selectors) {
                if (const auto* lit = sel.template get_if<ResolvedMapSelector::Literal>()) {
                  push(*lit->value);
                }
              }
            } else if constexpr (std::is_same_v<T, ResolvedExpr::Index>) {
              push(*n.expr);
              push(*n.index);
            } else if constexpr (std::is_same_v<T, ResolvedExpr::Slice>) {
              push(*n.expr);
              if (n.from) push(*n.from);
              if (n.to) push(*n.to);
            } else if constexpr (std::is_same_v<T, ResolvedExpr::ExistsSubquery>) {
              // Passing false keeps these elements out of pattern_elements, yet they are still
              // counted. In `MATCH (a) WHERE EXISTS { (a)-->() }` the inner `a` raises the count
              // to 2, so the outer one is not taken for unnamed.
              pattern(n.pattern, false);
              if (n.where_) push(*n.where_);
            } else if constexpr (std::is_same_v<T, ResolvedExpr::PatternComprehension>) {
              pattern(n.pattern, false);
              if (n.where_) push(*n.where_);
              push(*n.map_expr);
            }
          },
          e->node);
    }
  }

  // An element without an id leaves no trace. One repeated across patterns is listed once, because
  // the set ignores duplicates, while its count keeps growing.
  void element_var(const std::optional<VarId>& v, bool clause_pattern) {
    if (!v) return;
    var(*v);
    if (clause_pattern) out_.pattern_elements.insert(*v);
  }

  // Takes the two fields separately so that a lone node, the head of a chain and the node of each
  // step share this code.
  void node(const std::optional<VarId>& v, const std::optional<ResolvedExpr>& props,
            bool clause_pattern) {
    element_var(v, clause_pattern);
    if (props) expr(*props);
  }

  void rel(const ResolvedRel& r, bool clause_pattern) {
    element_var(r.var, clause_pattern);
    if (r.properties) expr(*r.properties);
  }

  // `p = (a)-[r]->(b)` counts p, a, r and b once each, but p names the whole part and stays out of
  // pattern_elements.
  void part(const ResolvedPatternPart& p, bool clause_pattern) {
    if (p.binding) var(*p.binding);
    std::visit(
        [&](const auto& el) {
          using T = std::decay_t<decltype(el)>;
          if constexpr (std::is_same_v<T, ResolvedPatternElement::Node>) {
            node(el.var, el.properties, clause_pattern);
          } else {
            // Whatever is not a lone Node is read as a chain: a head, then one relationship and
            // one node per step, so 2 steps visit 3 nodes.
            node(el.head.var, el.head.properties, clause_pattern);
            for (const auto& step : el.chain) {
              rel(step.rel, clause_pattern);
              node(step.node.var, step.node.properties, clause_pattern);
            }
          }
        },
        p.element.node);
  }

  void pattern(const ResolvedPattern& p, bool clause_pattern) {
    for (const auto& part_ : p.parts) part(part_, clause_pattern);
  }

  // A column counts its output id besides what its expression reads, so an id that served as both
  // would gain 2.
  void projections(const std::vector<ResolvedProjection>& items) {
    for (const auto& item : items) {
      expr(item.expr);
      var(item.output);
    }
  }

  // A template because RETURN and WITH are separate types sharing these fields. The filter of WITH
  // is left to the caller, as RETURN is not asked for one.
  template <class Body>
  void projection_body(const Body& b) {
    projections(b.items);
    // Lifted aggregates have output ids too, and next_free has to stay above them.
    projections(b.lifted_aggregates);
    for (const auto& s : b.order) expr(s.expr);
    if (b.skip) expr(*b.skip);
    if (b.limit) expr(*b.limit);
  }

  void set_items(const std::vector<analyzer::ResolvedSetItem>& items) {
    using Item = analyzer::ResolvedSetItem;
    for (const auto& item : items) {
      std::visit(
          [&](const auto& i) {
            using T = std::decay_t<decltype(i)>;
            if constexpr (std::is_same_v<T, Item::SetProperty>) {
              expr(i.target);
              expr(i.value);
            } else if constexpr (std::is_same_v<T, Item::SetLabels>) {
              var(i.variable);
            } else {
              // The remaining alternatives must offer both `variable` and `value`, otherwise this
              // branch does not compile.
              var(i.variable);
              expr(i.value);
            }
          },
          item.node);
    }
  }

  // Calls `clause`, which comes back here for FOREACH bodies and CALL subqueries, so the recursion
  // is as deep as those are nested.
  void clauses(const std::vector<ResolvedClause>& list) {
    for (const auto& c : list) clause(c);
  }

  void clause(const ResolvedClause& c) {
    std::visit(
        [&](const auto& r) {
          using T = std::decay_t<decltype(r)>;
          if constexpr (std::is_same_v<T, analyzer::ResolvedMatch>) {
            pattern(r.pattern, true);
            if (r.where_) expr(*r.where_);
          } else if constexpr (std::is_same_v<T, analyzer::ResolvedUnwind>) {
            expr(r.expr);
            var(r.alias);
          } else if constexpr (std::is_same_v<T, analyzer::ResolvedCreate>) {
            pattern(r.pattern, true);
          } else if constexpr (std::is_same_v<T, analyzer::ResolvedMerge>) {
            // MERGE holds a single part instead of a pattern, hence the direct call to `part`.
            part(r.pattern_part, true);
            for (const auto& action : r.actions) set_items(action.set.items);
          } else if constexpr (std::is_same_v<T, analyzer::ResolvedDelete>) {
            for (const auto& e : r.expressions) expr(e);
          } else if constexpr (std::is_same_v<T, analyzer::ResolvedSet>) {
            set_items(r.items);
          } else if constexpr (std::is_same_v<T, analyzer::ResolvedRemove>) {
            using Item = analyzer::ResolvedRemoveItem;
            for (const auto& item : r.items) {
              if (const auto* labels = item.template get_if<Item::Labels>()) {
                var(labels->variable);
              } else {
                // An item that is not Labels is taken to be a Property, so the pointer is used
                // untested; a third kind would need its own branch.
                expr(item.template get_if<Item::Property>()->expr);
              }
            }
          } else if constexpr (std::is_same_v<T, analyzer::ResolvedForeach>) {
            var(r.variable);
            expr(r.list);
            clauses(r.body);
          } else if constexpr (std::is_same_v<T, analyzer::ResolvedReturn>) {
            projection_body(r);
          } else if constexpr (std::is_same_v<T, analyzer::ResolvedWith>) {
            projection_body(r);
            if (r.where_) expr(*r.where_);
          } else if constexpr (std::is_same_v<T, analyzer::ResolvedCallSubquery>) {
            clauses(r.clauses);
            // Counted on top of the subquery's own clauses, so a returned id that occurs in the
            // body reaches at least 2.
            for (VarId v : r.return_vars) var(v);
          }
        },
        c.node);
  }

 private:
  VarCensus& out_;
};

}  // namespace

// Membership is tested first, so an UNWIND alias seen once gives false. In `MATCH (a)-[r]->(b)
// RETURN a`, r and b have a count of 1 and give true, while `a` is read again by the projection
// and gives false.
bool VarCensus::is_unnamed_element(VarId v) const {
  if (!pattern_elements.contains(v)) return false;
  auto it = occurrences.find(v);
  // `element_var` counts an id before listing it, so a census from take_var_census has an entry
  // here; the end() test keeps the dereference valid for one filled in another way.
  return it == occurrences.end() || it->second <= 1;
}

// The first query and the union parts share one census, so next_free lies above the ids of every
// branch.
VarCensus take_var_census(const ResolvedQuery& query) {
  VarCensus out;
  Census census(out);
  census.clauses(query.clauses);
  for (const auto& part : query.unions) census.clauses(part.clauses);
  return out;
}

}  // namespace zelk::compiler
