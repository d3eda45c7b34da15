/*
 * Rewrites a query plan, an array of operators linked by index, without adding or removing slots.
 * The passes find a Filter, Sort or Limit, follow its input index down and overwrite the slots
 * involved. The two access passes take their replacements from the candidate functions, then
 * adjust the Filter above: one may drop a test the seek already answers, the other adds uniqueness
 * tests the expansion carried. Pointers got from a slot stop being usable once that slot is
 * overwritten, so what is needed later is copied first.
 */
#include "compiler/optimizer/passes.hpp"

#include <algorithm>
#include <limits>
#include <set>

#include "compiler/optimizer/candidates.hpp"
#include "compiler/planner/expr_build.hpp"
#include "util/internal_error.hpp"

namespace zelk::compiler {
namespace {

using analyzer::LiteralValue;

constexpr const char* kIndexOutside = "an operator's input lies inside its plan";

void check_index(const std::vector<LogicalOp>& ops, OpIndex index) {
  check_invariant(index < ops.size(), kIndexOutside);
}

// Accepts a bare Integer literal only. A sign written as a Unary around the literal, a Float or a
// parameter gives nothing, and bound_sorts_by_limits then keeps the expression instead of a
// number.
std::optional<std::int64_t> integer_literal(const ResolvedExpr& expr) {
  const auto* l = expr.get_if<ResolvedExpr::Literal>();
  if (l == nullptr) return std::nullopt;
  const auto* i = l->value.get_if<LiteralValue::Integer>();
  if (i == nullptr) return std::nullopt;
  return i->value;
}

// Negative counts become 0, because a plain cast of -1 to an unsigned size would give the largest
// count instead of none.
std::size_t non_negative(std::int64_t value) {
  return value < 0 ? 0 : static_cast<std::size_t>(value);
}

// An expansion replaced by a seek or an index scan leaves the test of its
// relationship's uniqueness to the Filter above it, written out pairwise
// ahead of the Filter's own predicate: the replacement binds one
// relationship, compared with the few its pattern bound before it.
void keep_uniqueness(LogicalOp::Filter& filter, VarId rel, const RelUniqueness& unique) {
  if (!unique.any()) return;
  std::vector<ResolvedExpr> tests;
  // One place more than the earlier relationships, for the Filter's own predicate. With `before`
  // at 2 the list is: differs from rels[0], differs from rels[1], predicate.
  tests.reserve(unique.before + 1);
  for (std::uint32_t k = 0; k < unique.before; ++k) {
    const PatternRel& before = (*unique.rels)[k];
    tests.push_back(build_rel_distinct_predicate(rel, false, before.var, before.list, VarId()));
  }
  tests.push_back(std::move(filter.predicate));
  // The list holds at least the old predicate, so and_all has something to join and its result can
  // be dereferenced.
  filter.predicate = std::move(*and_all(std::move(tests)));
}

// Whether the expression gives one row the same value however often it is
// evaluated: it reads only literals, parameters, variables and properties,
// through lists, maps and signs (no call, so nothing random or timed).
bool reads_fixed_values(const ResolvedExpr& expr) {
  std::vector<const ResolvedExpr*> stack{&expr};
  while (!stack.empty()) {
    const ResolvedExpr* e = stack.back();
    stack.pop_back();
    if (e->is<ResolvedExpr::Literal>() || e->is<ResolvedExpr::Parameter>() ||
        e->is<ResolvedExpr::Variable>()) {
      continue;
    }
    if (const auto* p = e->get_if<ResolvedExpr::Property>()) {
      stack.push_back(p->expr.get());
    } else if (const auto* u = e->get_if<ResolvedExpr::Unary>()) {
      stack.push_back(u->expr.get());
    } else if (const auto* l = e->get_if<ResolvedExpr::List>()) {
      for (const ResolvedExpr& item : l->items) stack.push_back(&item);
    } else if (const auto* m = e->get_if<ResolvedExpr::Map>()) {
      for (const auto& entry : m->entries) stack.push_back(&entry.second);
    } else {
      // Any other kind of expression, calls and operators included, counts as not fixed, so an
      // unknown kind costs only the shortcut and not a correct result.
      return false;
    }
  }
  return true;
}

// How many operators read from `at` (as input or as inner plan).
std::size_t readers_of(const std::vector<LogicalOp>& ops, OpIndex at) {
  // The `requires` tests select the operators that have such a member at all. An operator naming
  // `at` as both input and inner plan counts twice.
  std::size_t n = 0;
  for (const LogicalOp& op : ops) {
    std::visit(
        [&](const auto& o) {
          if constexpr (requires { o.input; }) {
            if (o.input == at) ++n;
          }
          if constexpr (requires { o.inner; }) {
            if (o.inner == at) ++n;
          }
        },
        op.node);
  }
  return n;
}

// A property IN seek yields exactly the nodes for which `v.key IN list` is
// true (executor/read/scan/property_scan.hpp), so the conjunct it was made
// from tests nothing on its rows: it leaves the Filter at `i`, when its
// list is evaluated alike by the seek and by the Filter. The rest of the
// predicate stays; with nothing left, the seek takes the Filter's place
// and the scan it replaced stays behind, unreachable.
void drop_conjunct_of_in_seek(std::vector<LogicalOp>& ops, OpIndex i, OpIndex j,
                              const LogicalOp::NodeScan& scan) {
  const auto* seek = ops[j].get_if<LogicalOp::NodeByPropertyScan>();
  if (seek == nullptr || !seek->in_list) return;
  auto& filter = *ops[i].get_if<LogicalOp::Filter>();
  std::vector<ResolvedExpr> kept;
  bool dropped = false;
  for (const ResolvedExpr* c : and_conjuncts(filter.predicate)) {
    // The seek was made from the first IN test of its key whose list does
    // not read the node (collect_node_candidates).
    const auto* bin = c->get_if<ResolvedExpr::Binary>();
    // Only the first match is dropped. A second IN test on the same key was not answered by the
    // seek and has to stay in the Filter.
    if (!dropped && bin != nullptr && bin->op == analyzer::BinaryOp::In &&
        property_key_of(*bin->lhs, seek->var) == seek->key) {
      std::set<VarId> reads;
      bin->rhs->collect_vars(reads);
      if (!reads.contains(seek->var)) {
        // Returning here leaves the Filter untouched, since nothing has been written back yet.
        if (!reads_fixed_values(*bin->rhs)) return;
        dropped = true;
        continue;
      }
    }
    // Copied rather than moved: the conjuncts are references into the Filter's predicate, which
    // must still be whole if a later conjunct causes the early return.
    kept.push_back(*c);
  }
  if (!dropped) return;
  // `v.k IN [1, 2] AND v.a = 3` leaves `v.a = 3` in the Filter. With the IN test alone nothing is
  // left, and the code below removes the Filter itself.
  if (std::optional<ResolvedExpr> rest = and_all(std::move(kept))) {
    filter.predicate = std::move(*rest);
    return;
  }
  // The slot at `j` is about to hold the plain scan again, so another operator reading it would
  // get unfiltered nodes. In that case the Filter keeps its full predicate.
  if (readers_of(ops, j) != 1) return;
  ops[i] = std::move(ops[j]);
  ops[j] = scan;
}

}  // namespace

void pushdown_filters(std::vector<LogicalOp>& ops) {
  for (OpIndex i = 0; i < ops.size(); ++i) {
    const auto* filter = ops[i].get_if<LogicalOp::Filter>();
    if (filter == nullptr || filter->input >= ops.size()) continue;
    const OpIndex j = filter->input;
    const auto* projection = ops[j].get_if<LogicalOp::Projection>();
    // The moved Filter sees the projection's input rows, so only a projection that is neither
    // DISTINCT nor passing existing variables through is considered.
    if (projection == nullptr || projection->distinct || projection->include_existing) continue;
    std::set<VarId> reads;
    filter->predicate.collect_vars(reads);
    const bool reads_column =
        std::any_of(projection->items.begin(), projection->items.end(),
                    [&](const ResolvedProjection& item) { return reads.contains(item.output); });
    if (reads_column) continue;
    // Built before either slot is overwritten, as `filter` and `projection` point into them. With
    // a scan at 0, a projection at 1 and a Filter at 2, the result is scan 0, Filter 1 reading 0,
    // projection 2 reading 1. Readers of slot 2 still get the projection's rows.
    LogicalOp::Filter moved{projection->input, filter->predicate};
    LogicalOp::Projection lifted = std::move(*ops[j].get_if<LogicalOp::Projection>());
    lifted.input = j;
    ops[j] = std::move(moved);
    ops[i] = std::move(lifted);
  }
}

void select_node_access(std::vector<LogicalOp>& ops, const StatsView& stats,
                        const std::set<OpIndex>& bound_scans) {
  for (OpIndex i = 0; i < ops.size(); ++i) {
    const auto* filter = ops[i].get_if<LogicalOp::Filter>();
    if (filter == nullptr) continue;
    const OpIndex j = filter->input;
    check_index(ops, j);
    const auto* scan = ops[j].get_if<LogicalOp::NodeScan>();
    if (scan == nullptr || bound_scans.contains(j)) continue;
    const ResolvedExpr predicate = filter->predicate;
    // An id seek is taken at once, without comparing estimates, and the Filter keeps its whole
    // predicate.
    if (auto seek = id_seek_value(predicate, scan->var, "value.id", "node.id")) {
      ops[j] = LogicalOp::NodeByIdSeek{scan->input, scan->var, scan->labels, std::move(seek->ids),
                                       seek->in_list};
      continue;
    }
    auto candidates = collect_node_candidates(*scan, predicate, stats);
    if (auto best = pick_best_candidate(ops[j], std::move(candidates), stats)) {
      // The next line overwrites the slot `scan` points into, and drop_conjunct_of_in_seek may
      // need the old scan to put back.
      const LogicalOp::NodeScan replaced = *scan;
      ops[j] = std::move(*best);
      drop_conjunct_of_in_seek(ops, i, j, replaced);
    }
  }
}

void select_relationship_access(std::vector<LogicalOp>& ops, const StatsView& stats,
                                const std::set<OpIndex>& bound_scans) {
  for (OpIndex i = 0; i < ops.size(); ++i) {
    const auto* filter = ops[i].get_if<LogicalOp::Filter>();
    if (filter == nullptr) continue;
    const OpIndex j = filter->input;
    check_index(ops, j);
    const auto* expand = ops[j].get_if<LogicalOp::Expand>();
    // The replacement binds one named relationship and has no place for a hop range or a
    // relationship property map, so expansions with either are left alone.
    if (expand == nullptr || expand->range || expand->rel_properties || !expand->rel) continue;
    const OpIndex k = expand->input;
    check_index(ops, k);
    const auto* scan = ops[k].get_if<LogicalOp::NodeScan>();
    // The seek replaces scan and expansion together and binds the source variable itself, so the
    // scan has to be the one that produces that variable.
    if (scan == nullptr || scan->var != expand->src || bound_scans.contains(k)) continue;
    const VarId rel = *expand->rel;
    const ResolvedExpr predicate = filter->predicate;
    const RelUniqueness unique = expand->unique;
    if (auto seek = id_seek_value(predicate, rel, "value.id", "edge.id")) {
      // Reads from the scan's input, not from the scan, and takes over its labels, which would
      // otherwise go unchecked.
      ops[j] = LogicalOp::RelByIdSeek{scan->input,   expand->src,      scan->labels,
                                      rel,           expand->dst,      expand->types,
                                      expand->direction, std::move(seek->ids), seek->in_list};
      keep_uniqueness(*ops[i].get_if<LogicalOp::Filter>(), rel, unique);
      continue;
    }
    // Index candidates have no input and are built from the expansion alone, so an input or labels
    // on the source scan would be lost.
    if (scan->input || !scan->labels.empty()) continue;
    LogicalOp::Expand record = *expand;
    auto candidates = collect_rel_index_candidates(record, predicate, rel, stats);
    if (auto best = pick_best_candidate(ops[j], std::move(candidates), stats)) {
      ops[j] = std::move(*best);
      keep_uniqueness(*ops[i].get_if<LogicalOp::Filter>(), rel, unique);
    }
  }
}

void use_ordered_range_scans(std::vector<LogicalOp>& ops) {
  for (OpIndex i = 0; i < ops.size(); ++i) {
    const auto* sort = ops[i].get_if<LogicalOp::Sort>();
    // The range scan yields rows in the order of one property, which cannot stand in for a Sort on
    // several keys.
    if (sort == nullptr || sort->items.size() != 1) continue;
    ResolvedExpr key = sort->items.front().expr;
    const SortDirection direction = sort->items.front().direction;
    const OpIndex sort_input = sort->input;
    OpIndex at = sort_input;
    // Walks down from the Sort through filters and non-DISTINCT projections, keeping `key`
    // expressed in the variables of the level reached. Any other operator ends the walk and the
    // Sort stays.
    while (true) {
      check_index(ops, at);
      LogicalOp& op = ops[at];
      if (const auto* filter = op.get_if<LogicalOp::Filter>()) {
        at = filter->input;
        continue;
      }
      if (const auto* projection = op.get_if<LogicalOp::Projection>()) {
        if (projection->distinct) break;
        // A key naming a column is replaced by the column's expression: sorting on `x` above
        // `n.age AS x` continues as `n.age`, which can match a scan on `age`.
        if (const auto* var = key.get_if<ResolvedExpr::Variable>()) {
          auto item = std::find_if(projection->items.begin(), projection->items.end(),
                                   [&](const ResolvedProjection& p) { return p.output == var->id; });
          if (item != projection->items.end()) {
            ResolvedExpr replacement = item->expr;
            key = std::move(replacement);
          }
        }
        at = projection->input;
        continue;
      }
      if (auto* scan = op.get_if<LogicalOp::NodeByPropertyRangeScan>()) {
        auto property = property_key_of(key, scan->var);
        // An order already set is left alone, so a second Sort reaching the same scan cannot
        // reverse what an earlier one relies on.
        if (property && *property == scan->key && !scan->input && !scan->order) {
          scan->order = direction;
          ops[i] = LogicalOp::Projection{sort_input, false, {}, true};
        }
      }
      break;
    }
  }
}

void bound_sorts_by_limits(std::vector<LogicalOp>& ops) {
  for (OpIndex i = 0; i < ops.size(); ++i) {
    const auto* limit = ops[i].get_if<LogicalOp::Limit>();
    if (limit == nullptr || !limit->limit) continue;
    check_index(ops, limit->input);
    auto* sort = ops[limit->input].get_if<LogicalOp::Sort>();
    if (sort == nullptr) continue;
    auto count = integer_literal(*limit->limit);
    std::optional<std::int64_t> skip = limit->skip ? integer_literal(*limit->skip) : std::int64_t{0};
    if (count && skip) {
      // Skipped rows must survive the sort because the Limit above still discards them: limit 10
      // with skip 5 keeps 15. Each count is clamped before the addition, so limit -1 with skip 5
      // gives 5, not 4.
      std::size_t n = non_negative(*count);
      std::size_t s = non_negative(*skip);
      std::size_t bound = n > std::numeric_limits<std::size_t>::max() - s
                              ? std::numeric_limits<std::size_t>::max()
                              : n + s;
      sort->top_k = sort->top_k ? std::min(*sort->top_k, bound) : bound;
    } else if (!sort->limit) {
      // When either count is not an integer literal, both expressions are stored on the Sort,
      // unless it already carries a limit.
      sort->limit = SortLimit{limit->skip, *limit->limit};
    }
  }
}

// The order matters: pushdown can bring a Filter directly above a scan, where the access passes
// look for it. Range scans chosen there are what the ordered scan pass searches for, and a Sort it
// removes no longer needs a bound. Pushdown swaps only Filter and Projection slots, so the
// positions in `bound_scans` stay valid.
void optimize(std::vector<LogicalOp>& ops, const StatsView& stats,
              const std::set<OpIndex>& bound_scans) {
  pushdown_filters(ops);
  select_node_access(ops, stats, bound_scans);
  select_relationship_access(ops, stats, bound_scans);
  use_ordered_range_scans(ops);
  bound_sorts_by_limits(ops);
}

}  // namespace zelk::compiler
