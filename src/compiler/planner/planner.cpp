/*
 * Turns a list of resolved clauses into logical operators in one arena, each clause reading the
 * root built so far and leaving a new one. plan_query carries two pieces of state from clause to
 * clause: the root index and the planner's bound set. A clause's operators are pushed before its
 * variables join the set, so planning a clause sees only what came before it. CALL bodies recurse
 * into plan_query and then get the outer bound set back.
 */
#include "compiler/planner/planner.hpp"

#include <string>

#include "compiler/planner/expr_build.hpp"
#include "compiler/planner/pattern_planner.hpp"
#include "util/internal_error.hpp"

namespace zelk::compiler {
namespace {

using analyzer::ResolvedPatternElement;

// Every input index an operator holds.
void check_inputs(const LogicalOp& op, OpIndex own) {
  // `own` is the index the operator is about to take, so the strict comparison also rejects an
  // operator that reads itself, and the plan cannot contain a cycle.
  auto check = [own](OpIndex input) {
    check_invariant(input < own, "an operator's inputs come before it in its plan");
  };
  std::visit(
      [&](const auto& r) {
        // An optional input has to be tried first, since the plain `r.input` test would match it
        // too. An operator with no input field passes through both branches.
        if constexpr (requires { r.input.has_value(); }) {
          if (r.input) check(*r.input);
        } else if constexpr (requires { r.input; }) {
          check(r.input);
        }
        // Checked apart from `input`, because operators such as OptionalMatch and CallSubquery
        // hold both.
        if constexpr (requires { r.inner; }) check(r.inner);
      },
      op.node);
}

void add_all(std::set<VarId>& set, const std::vector<VarId>& vars) {
  set.insert(vars.begin(), vars.end());
}

// The bound set after a WITH or RETURN.
void bind_projection(Planner& planner, const ProjectionFields& body) {
  // With a and b bound, `WITH a AS x` leaves only x, `WITH *, a AS x` leaves a, b and x, and `WITH
  // *, count(b) AS c` leaves a, b and c, without any unnamed pattern elements.
  std::set<VarId>& bound = planner.bound();
  if (body.include_existing && body_aggregates(body)) {
    // The aggregation keeps only the carried variables and its columns.
    std::vector<VarId> carried = star_carried_vars(planner);
    // The carried variables are collected first because star_carried_vars reads the very set
    // emptied here.
    planner.clear_bound();
    add_all(bound, carried);
  } else if (!body.include_existing) {
    planner.clear_bound();
  }
  for (const auto& item : body.items) bound.insert(item.output);
}

}  // namespace

// Only the first emptying in a CALL body moves the set aside. Later ones find a value there and
// drop just the body's own variables. The final clear() matters after the move as well, since a
// moved-from set has no guaranteed contents.
void Planner::clear_bound() {
  if (call_outer_bound_ != nullptr && !call_outer_bound_->has_value()) {
    *call_outer_bound_ = std::move(bound_);
  }
  bound_.clear();
}

OpIndex Planner::push(LogicalOp op) {
  OpIndex index = arena_.size();
  check_inputs(op, index);
  arena_.push_back(std::move(op));
  return index;
}

OpIndex push_conjuncts(Planner& planner, OpIndex input, std::vector<ResolvedExpr> predicates) {
  auto predicate = and_all(std::move(predicates));
  if (!predicate) return input;
  return planner.push(LogicalOp::Filter{input, std::move(*predicate)});
}

// A variable written twice is listed twice: `p = (a)-[r]->(a)` gives p, a, r, a. Adding the list
// to the bound set removes the repeats.
std::vector<VarId> pattern_binders(const std::vector<ResolvedPatternPart>& parts) {
  std::vector<VarId> out;
  for (const auto& part : parts) {
    if (part.binding) out.push_back(*part.binding);
    std::visit(
        [&](const auto& el) {
          using T = std::decay_t<decltype(el)>;
          if constexpr (std::is_same_v<T, ResolvedPatternElement::Node>) {
            if (el.var) out.push_back(*el.var);
          } else {
            if (el.head.var) out.push_back(*el.head.var);
            for (const auto& step : el.chain) {
              if (step.rel.var) out.push_back(*step.rel.var);
              if (step.node.var) out.push_back(*step.node.var);
            }
          }
        },
        part.element.node);
  }
  return out;
}

// Whether a CALL body opens with a WITH that carries nothing over by itself
// (the importing `WITH v` of a correlated body): the set it empties is then
// exactly the one bound before the body, which plan_call_body keeps aside
// and puts back without a copy per CALL.
bool body_starts_by_emptying_bound(const std::vector<ResolvedClause>& clauses) {
  if (clauses.empty()) return false;
  // Only the first clause counts: one ahead of the WITH could bind variables, and these would then
  // be kept aside as if they were the outer ones.
  const auto* with = clauses.front().get_if<analyzer::ResolvedWith>();
  return with != nullptr && !with->include_existing;
}

std::vector<VarId> star_carried_vars(const Planner& planner) {
  std::vector<VarId> out;
  for (VarId v : planner.bound()) {
    if (!planner.census().is_unnamed_element(v)) out.push_back(v);
  }
  return out;
}

OpIndex plan_query(Planner& planner, const std::vector<ResolvedClause>& clauses) {
  if (clauses.empty()) return planner.push(LogicalOp::Argument{});
  bool has_input = false;
  OpIndex input = 0;
  for (const ResolvedClause& clause : clauses) {
    const auto* match = clause.get_if<ResolvedMatch>();
    // A leading non-optional MATCH starts its own plan from nothing. Any other first clause needs
    // a row to read, so `RETURN 1` in an empty arena becomes Argument at 0 and Projection at 1.
    if (!has_input && !(match != nullptr && !match->optional)) {
      input = planner.push(LogicalOp::Argument{});
      has_input = true;
    }
    std::visit(
        [&](const auto& r) {
          using T = std::decay_t<decltype(r)>;
          if constexpr (std::is_same_v<T, analyzer::ResolvedMatch>) {
            // A fresh pattern planner per MATCH keeps its pending conjuncts and its list of
            // expanded relationships to one pattern, so relationships of separate MATCH clauses
            // are not compared through it.
            PatternPlanner patterns(planner);
            if (!r.optional) {
              PatternPlan plan =
                  patterns.plan_pattern_with_where(has_input, input, r.pattern.parts, r.where_);
              input = push_conjuncts(planner, plan.root, std::move(plan.unattached));
            } else {
              // The pattern is planned as a separate subtree, and its leftover conjuncts are
              // filtered inside it. Above the OptionalMatch they would drop rows that should
              // survive with nulls.
              PatternPlan plan =
                  patterns.plan_pattern_with_where(false, 0, r.pattern.parts, r.where_);
              OpIndex inner = push_conjuncts(planner, plan.root, std::move(plan.unattached));
              input = planner.push(
                  LogicalOp::OptionalMatch{input, inner, pattern_binders(r.pattern.parts)});
            }
            add_all(planner.bound(), pattern_binders(r.pattern.parts));
          } else if constexpr (std::is_same_v<T, analyzer::ResolvedUnwind>) {
            input = planner.push(LogicalOp::Unwind{input, r.expr, r.alias});
            planner.bound().insert(r.alias);
          } else if constexpr (std::is_same_v<T, analyzer::ResolvedCreate>) {
            input = planner.push(LogicalOp::Create{input, r.pattern});
            add_all(planner.bound(), pattern_binders(r.pattern.parts));
          } else if constexpr (std::is_same_v<T, analyzer::ResolvedMerge>) {
            input = planner.push(LogicalOp::Merge{input, r.pattern_part, r.actions});
            add_all(planner.bound(), pattern_binders({r.pattern_part}));
          } else if constexpr (std::is_same_v<T, analyzer::ResolvedDelete>) {
            input = planner.push(LogicalOp::Delete{input, r.detach, r.expressions});
          } else if constexpr (std::is_same_v<T, analyzer::ResolvedSet>) {
            input = planner.push(LogicalOp::Set{input, r.items});
          } else if constexpr (std::is_same_v<T, analyzer::ResolvedRemove>) {
            input = planner.push(LogicalOp::Remove{input, r.items});
          } else if constexpr (std::is_same_v<T, analyzer::ResolvedForeach>) {
            // The loop variable does not join the bound set, as it is visible only inside the
            // FOREACH body.
            input = planner.push(LogicalOp::Foreach{input, r.variable, r.list, r.body});
          } else if constexpr (std::is_same_v<T, analyzer::ResolvedReturn> ||
                               std::is_same_v<T, analyzer::ResolvedWith>) {
            ProjectionFields body{r.items, r.lifted_aggregates, r.distinct, r.include_existing,
                                r.order, r.skip,  r.limit};
            // Must run before bind_projection, because a `*` that aggregates takes its carried
            // variables from the set as it stood before the projection.
            input = plan_projection_sort_limit(planner, input, body);
            if constexpr (std::is_same_v<T, analyzer::ResolvedWith>) {
              // The filter sits above sort, skip and limit: over the rows 1, 2, 3, 4, `WITH x
              // ORDER BY x LIMIT 3 WHERE x > 1` keeps 2 and 3, not 4.
              if (r.where_) input = planner.push(LogicalOp::Filter{input, *r.where_});
            }
            bind_projection(planner, body);
          } else if constexpr (std::is_same_v<T, analyzer::ResolvedCallSubquery>) {
            OpIndex inner;
            if (body_starts_by_emptying_bound(r.clauses)) {
              inner = planner.plan_call_body([&] { return plan_query(planner, r.clauses); });
            } else {
              // A body that binds before it empties the set (or never does)
              // must not leave its own variables behind: the set is copied
              // and put back whole.
              std::set<VarId> saved = planner.bound();
              inner = plan_query(planner, r.clauses);
              planner.bound() = std::move(saved);
            }
            input = planner.push(LogicalOp::CallSubquery{input, inner, r.return_vars});
            // Added after the outer set is back in place, since restoring it would otherwise
            // discard the returned variables.
            add_all(planner.bound(), r.return_vars);
          }
        },
        clause.node);
    has_input = true;
  }
  return input;
}

}  // namespace zelk::compiler
