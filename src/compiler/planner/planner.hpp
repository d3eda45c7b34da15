// The clause planner: turns the clauses of one query part into an arena of
// logical operators that refer to their inputs by index.
//
// `plan_query` walks the clauses in order and appends, per clause, the
// operators that carry it out on top of the plan built so far; MATCH
// patterns and their WHERE go to the pattern planner (pattern_planner.hpp),
// projections, DISTINCT, aggregation, ORDER BY, SKIP and LIMIT are planned
// here, and each updating clause becomes one operator. The planner chooses
// no index: it emits plain scans, expansions and filters, and the optimizer
// later replaces scans where the statistics favour it. Planning never fails
// by value; a broken invariant of the resolved model throws InternalError.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "analyzer/resolved/clause.hpp"
#include "compiler/plan/logical_op.hpp"
#include "compiler/planner/var_census.hpp"
#include "compiler/stats/stats_view.hpp"

namespace zelk::compiler {

using analyzer::ResolvedMatch;

class Planner {
 public:
  // `census` describes the whole statement and must outlive the planner;
  // `next_hidden` is the first VarId the planner may take for variables of
  // its own (advanced as it takes them; shared by the planners of one
  // statement).
  Planner(StatsView stats, const VarCensus& census, std::uint32_t& next_hidden)
      : stats_(std::move(stats)), census_(census), next_hidden_(next_hidden) {}

  // Appends `op`; returns its index. Every input index `op` holds must be
  // smaller than the new index (InternalError otherwise).
  OpIndex push(LogicalOp op);

  std::vector<LogicalOp>& arena() noexcept { return arena_; }
  const std::vector<LogicalOp>& arena() const noexcept { return arena_; }
  std::vector<LogicalOp> take_arena() noexcept { return std::move(arena_); }
  const StatsView& stats() const noexcept { return stats_; }
  const VarCensus& census() const noexcept { return census_; }

  // The variables the clauses planned so far leave bound in the row.
  std::set<VarId>& bound() noexcept { return bound_; }
  const std::set<VarId>& bound() const noexcept { return bound_; }
  // Empties the bound set (a WITH or RETURN that carries nothing over). In
  // a CALL body the set as it stood before the body is kept aside whole the
  // first time, to be put back after the body (plan_call_body).
  void clear_bound();
  // Plans a CALL body: it sees the variables bound before it, and leaves
  // them bound as they were (a copy of the set per CALL would make a chain
  // of n CALLs cost the square of n).
  template <class Plan>
  auto plan_call_body(Plan&& plan) {
    std::optional<std::set<VarId>> outer;
    std::optional<std::set<VarId>>* const enclosing = std::exchange(call_outer_bound_, &outer);
    auto root = plan();
    call_outer_bound_ = enclosing;
    // A body that never emptied the set only added variables of its own,
    // which nothing outside it names.
    if (outer) bound_ = std::move(*outer);
    return root;
  }

  // A variable no clause of the statement uses, for the planner's own use.
  VarId take_hidden_var() noexcept { return VarId(next_hidden_++); }

  // The node scans emitted for a variable that was already bound (by an
  // earlier clause, an earlier part of the pattern, or the outer row of an
  // OPTIONAL MATCH or CALL plan). Such a scan checks the row's binding
  // instead of enumerating nodes, and the optimizer leaves it as it is.
  const std::set<OpIndex>& bound_scans() const noexcept { return bound_scans_; }
  void mark_bound_scan(OpIndex index) { bound_scans_.insert(index); }

 private:
  std::vector<LogicalOp> arena_;
  StatsView stats_;
  std::set<VarId> bound_;
  // While a CALL body is planned: the bound set as it stood before it, once
  // the body has emptied it; null outside a body.
  std::optional<std::set<VarId>>* call_outer_bound_ = nullptr;
  std::set<OpIndex> bound_scans_;
  const VarCensus& census_;
  std::uint32_t& next_hidden_;
};

// Plans the clauses of one query part (or of a CALL body); returns the root.
// A list without clauses gives a single Argument.
OpIndex plan_query(Planner& planner, const std::vector<ResolvedClause>& clauses);

// The input unchanged for no predicates, else a Filter of their left-deep
// AND above it.
OpIndex push_conjuncts(Planner& planner, OpIndex input, std::vector<ResolvedExpr> predicates);

// The variables a pattern binds, per part in order: the path variable, then
// the nodes and bracketed relationships in written order (variables bound
// before included).
std::vector<VarId> pattern_binders(const std::vector<ResolvedPatternPart>& parts);

// The fields of one WITH or RETURN that the projection stack reads.
struct ProjectionFields {
  const std::vector<ResolvedProjection>& items;
  const std::vector<ResolvedProjection>& lifted_aggregates;
  bool distinct;
  bool include_existing;
  const std::vector<ResolvedSortItem>& order;
  const std::optional<ResolvedExpr>& skip;
  const std::optional<ResolvedExpr>& limit;
};

// The projection stack of a WITH or RETURN over `input`: projection or
// aggregation, sort, skip and limit. Returns its root. Updates nothing but
// the arena.
OpIndex plan_projection_sort_limit(Planner& planner, OpIndex input, const ProjectionFields& body);

// A column that re-reads an existing column: Variable(output) under the same
// output, name, alias flag and span.
ResolvedProjection reprojection(const ResolvedProjection& item);

// The variables a `*` of a projection carries when the projection also
// aggregates: the bound variables but the unnamed pattern elements.
std::vector<VarId> star_carried_vars(const Planner& planner);

// Whether the body aggregates (a lifted aggregate, or an item holding one).
bool body_aggregates(const ProjectionFields& body);

}  // namespace zelk::compiler
