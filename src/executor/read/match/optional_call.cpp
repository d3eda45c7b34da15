/*
 * Joins each outer row with the rows an inner plan yields for it, by one of two paths. The copying
 * path completes a copy of the outer row per inner row. The lent path lets the inner plan write
 * into the outer row itself, then empties the slots it filled. Walks over the plan's input links
 * decide whether lending is possible, and each sink keeps that answer from its construction on.
 * Lending depends on order: note the empty slots, run the plan, empty them again, and only then
 * complete the row and push it.
 */
#include "executor/read/match/optional_call.hpp"

#include <cmath>
#include <utility>
#include <vector>

#include "executor/value/nested_pairs.hpp"
#include "executor/value/nesting.hpp"

namespace zelk::executor {

using namespace compiler;

namespace {

// same_value of two lists or two maps walked with a stack of its own.
bool same_nested(const ZelkValue& a, const ZelkValue& b) {
  return all_nested_pairs(a, b,
                          [](const ZelkValue& x, const ZelkValue& y) { return same_value(x, y); });
}

}  // namespace

bool same_value(const ZelkValue& a, const ZelkValue& b) {
  // The kinds must agree before any as_ accessor below is used on both sides. A Float therefore
  // never equals a value of another kind, even when the numbers agree.
  if (a.kind() != b.kind()) return false;
  // Held while a list or map recurses into its elements below.
  const NestingLevel level;
  // When the nesting guard refuses another level, the comparison goes on with an explicit stack,
  // so deeply nested values do not exhaust the call stack.
  if ((a.is_list() || a.is_map()) && !level.entered()) return same_nested(a, b);
  switch (a.kind()) {
    case ZelkValue::Kind::Float:
      // NaN == NaN is false in C++, so without the second test a row holding NaN would be
      // incompatible with its own copy.
      return a.as_float() == b.as_float() || (std::isnan(a.as_float()) && std::isnan(b.as_float()));
    case ZelkValue::Kind::List: {
      const auto& x = a.as_list();
      const auto& y = b.as_list();
      if (x.size() != y.size()) return false;
      for (std::size_t i = 0; i < x.size(); ++i) {
        if (!same_value(x[i], y[i])) return false;
      }
      return true;
    }
    case ZelkValue::Kind::Map: {
      const auto& x = a.as_map();
      const auto& y = b.as_map();
      if (x.size() != y.size()) return false;
      // Both maps are walked in step, which relies on them iterating in the same key order. The
      // size check above keeps `it` from running past the end: {a, b} against {a, c} stops at the
      // second key.
      auto it = y.begin();
      for (const auto& [k, v] : x) {
        if (k != it->first || !same_value(v, it->second)) return false;
        ++it;
      }
      return true;
    }
    case ZelkValue::Kind::Point: {
      const ZelkPoint& p = a.as_point();
      const ZelkPoint& q = b.as_point();
      auto same = [](double u, double v) { return u == v || (std::isnan(u) && std::isnan(v)); };
      return p.srid == q.srid && same(p.x, q.x) && same(p.y, q.y) && p.z.has_value() == q.z.has_value() &&
             (!p.z || same(*p.z, *q.z));
    }
    default: return a == b;
  }
}

bool rows_compatible(const Row& outer, const Row& inner) {
  bool ok = true;
  outer.for_each_entry([&](const RowEntry& e) {
    // Returning does not end the walk, so after a mismatch the remaining entries are visited but
    // not compared.
    if (!ok) return;
    const RowEntry* other = inner.entry(e.var());
    // A slot the inner row leaves empty sets no condition, and one shared value at the same
    // address needs no comparison. A stored Null is a value: against a node it fails on kind.
    if (other == nullptr || &other->value() == &e.value()) return;
    if (!same_value(e.value(), other->value())) ok = false;
  });
  return ok;
}

Row join_rows(const Row& outer, const Row& inner) {
  Row joined = outer;
  joined.fill_missing_from(inner);
  return joined;
}

Row null_extend_optional_row(Row row, const std::vector<VarId>& new_vars) {
  for (VarId v : new_vars) {
    if (row.get(v) == nullptr) row.insert(v, ZelkValue());
  }
  return row;
}

std::vector<Row> optional_match_rows(std::vector<Row> outer, const std::vector<Row>& inner,
                                     const std::vector<VarId>& new_vars) {
  std::vector<Row> out;
  for (Row& o : outer) {
    bool matched = false;
    for (const Row& i : inner) {
      if (!rows_compatible(o, i)) continue;
      out.push_back(join_rows(o, i));
      matched = true;
    }
    // The outer row is moved only here, once no inner row is left to compare with it. If two of
    // three inner rows fit the first outer row and none fits the second, the result is two joined
    // rows, then the second row extended with Nulls.
    if (!matched) out.push_back(null_extend_optional_row(std::move(o), new_vars));
  }
  return out;
}

bool subtree_has_write(const PhysicalPlan& plan, OpIndex index) {
  std::vector<OpIndex> stack{index};
  std::vector<bool> seen(plan.ops.size(), false);
  while (!stack.empty()) {
    const OpIndex at = stack.back();
    stack.pop_back();
    // An index outside the plan is skipped, and `seen` makes the walk end even if operators share
    // an input or form a loop.
    if (at >= plan.ops.size() || seen[at]) continue;
    seen[at] = true;
    const PhysicalOp& op = plan.ops[at];
    if (op.is_write()) return true;
    std::visit(
        [&](const auto& r) {
          using T = std::decay_t<decltype(r)>;
          // Children are found through a field called `input`, plain or optional, and nested plans
          // through `inner` below. An operator that links to a child by another name needs its own
          // case here.
          if constexpr (requires { r.input; }) {
            if constexpr (std::is_same_v<std::decay_t<decltype(r.input)>, std::optional<OpIndex>>) {
              if (r.input) stack.push_back(*r.input);
            } else {
              stack.push_back(r.input);
            }
          }
          if constexpr (std::is_same_v<T, OptionalMatchExec> || std::is_same_v<T, CallSubqueryExec>) {
            stack.push_back(r.inner);
          }
        },
        op.node);
  }
  return false;
}

namespace {

// When `op` only adds bindings to the row it is given and reads the others
// (a node scan, a single-hop expansion, a filter): adds the variables it
// binds to `binds`, moves `at` to its input and answers true.
bool only_adds_bindings(const PhysicalOp& op, std::vector<VarId>& binds,
                        std::optional<OpIndex>& at) {
  if (const auto* scan = op.get_if<NodeScanExec>()) {
    binds.push_back(scan->var);
    at = scan->input;
  } else if (const auto* labelled = op.get_if<NodeByLabelScanExec>()) {
    binds.push_back(labelled->var);
    at = labelled->input;
  } else if (const auto* expand = op.get_if<ExpandExec>(); expand != nullptr && !expand->range) {
    binds.push_back(expand->dst);
    if (expand->rel) binds.push_back(*expand->rel);
    at = expand->input;
  } else if (const auto* filter = op.get_if<FilterExec>()) {
    at = filter->input;
  } else {
    // Nothing has been changed at this point, so lent_body_bindings can go on to test other
    // operator types with the same `binds` and `at`.
    return false;
  }
  return true;
}

}  // namespace

// A filter over an expansion to b with relationship r over the argument row gives [b, r]. An empty
// list still means the row can be lent; only nullopt rules it out.
std::optional<std::vector<VarId>> lent_bindings(const PhysicalPlan& plan, OpIndex inner) {
  std::vector<VarId> binds;
  std::optional<OpIndex> at = inner;
  while (at) {
    if (*at >= plan.ops.size()) return std::nullopt;
    const PhysicalOp& op = plan.ops[*at];
    if (op.is<ArgumentExec>()) break;
    if (!only_adds_bindings(op, binds, at)) return std::nullopt;
  }
  return binds;
}

Step OptionalMatchSink::push_lent(Row& row) {
  // Must be worked out before the run: afterwards a slot filled by the inner plan looks the same
  // as one the outer row already held.
  fresh_.clear();
  for (VarId v : *binds_) {
    if (row.get(v) == nullptr) fresh_.push_back(v);
  }
  bool matched = false;
  bool taken = false;
  RowSink& down = down_;
  FunctionSink join([&](Row& inner) {
    matched = true;
    const Step step = down.push(inner);
    // The outer row itself went down (the last use of it by the inner
    // plan), and was taken there.
    if (&inner == &row && step == Step::Taken) taken = true;
    return step;
  });
  // On Stop the row is left as the inner plan had it, with its slots not emptied.
  if (runner_.run_lent(op_.inner, row, join) == Step::Stop) return Step::Stop;
  if (taken) return Step::Taken;
  // Must come before the Null fill. An expansion may bind b in this row and a filter then reject
  // it; left in place, that b would pass for a value of the outer row and would not become Null.
  for (VarId v : fresh_) row.empty_slot(v);
  if (matched) return Step::Kept;
  for (VarId v : op_.new_vars) {
    if (row.get(v) == nullptr) row.insert(v, ZelkValue());
  }
  // Answers Taken even if the sink below kept the row, because it now carries Nulls its caller did
  // not put there.
  return down_.push(row) == Step::Stop ? Step::Stop : Step::Taken;
}

Step OptionalMatchSink::push(Row& row) {
  if (binds_) return push_lent(row);
  bool matched = false;
  RowSink& down = down_;
  FunctionSink join([&](Row& inner) {
    if (!rows_compatible(row, inner)) return Step::Kept;
    matched = true;
    Row joined = join_rows(row, inner);
    // Only the local copy may have been taken below, so the inner row is reported as Kept.
    return down.push(joined) == Step::Stop ? Step::Stop : Step::Kept;
  });
  if (runner_.run(op_.inner, row, join) == Step::Stop) return Step::Stop;
  if (matched) return Step::Kept;
  for (VarId v : op_.new_vars) {
    if (row.get(v) == nullptr) row.insert(v, ZelkValue());
  }
  return down_.push(row) == Step::Stop ? Step::Stop : Step::Taken;
}

std::optional<std::vector<VarId>> lent_body_bindings(const PhysicalPlan& plan, OpIndex inner) {
  std::vector<VarId> binds;
  // An operator seen above that reads its input rows whole, not yet
  // separated from the start row by a projection.
  bool reads_rows = false;
  std::optional<OpIndex> at = inner;
  while (at) {
    if (*at >= plan.ops.size()) return std::nullopt;
    const PhysicalOp& op = plan.ops[*at];
    if (op.is<ArgumentExec>()) break;
    if (const auto* p = op.get_if<ProjectionExec>(); p != nullptr && !p->include_existing) {
      // Rows of its own above it: what lies above reads none of the start row.
      binds.clear();
      reads_rows = false;
      at = p->input;
    } else if (only_adds_bindings(op, binds, at)) {
      // Scans, expansions and filters add bindings to the start row.
    } else if (const auto* unwind = op.get_if<UnwindExec>()) {
      binds.push_back(unwind->alias);
      at = unwind->input;
    } else if (const auto* sort = op.get_if<SortExec>()) {
      reads_rows = true;
      at = sort->input;
    } else if (const auto* limit = op.get_if<LimitExec>()) {
      reads_rows = true;
      at = limit->input;
    } else if (const auto* grouping = op.get_if<HashAggregationExec>()) {
      reads_rows = true;
      at = grouping->input;
    } else {
      return std::nullopt;
    }
  }
  // Still set when a sort, limit or aggregation lies below the lowest projection, or when there is
  // no projection at all.
  if (reads_rows) return std::nullopt;
  return binds;
}

std::optional<std::vector<VarId>> lent_projected_body(const PhysicalPlan& plan, OpIndex inner) {
  auto binds = lent_body_bindings(plan, inner);
  if (!binds) return binds;
  // lent_body_bindings walked the chain, so it is a chain within the plan.
  for (OpIndex at = inner; !plan.ops[at].is<ArgumentExec>();) {
    const PhysicalOp& op = plan.ops[at];
    if (const auto* p = op.get_if<ProjectionExec>(); p != nullptr && !p->include_existing) {
      return binds;
    }
    std::optional<OpIndex> next;
    std::visit(
        [&](const auto& r) {
          // Plain and optional inputs both convert to `next`; a leaf leaves it empty and ends the
          // walk.
          if constexpr (requires { r.input; }) next = r.input;
        },
        op.node);
    if (!next) break;
    at = *next;
  }
  return std::nullopt;
}

Step CallSubquerySink::push_lent(Row& row) {
  fresh_.clear();
  for (VarId v : *binds_) {
    if (row.get(v) == nullptr) fresh_.push_back(v);
  }
  // The body's rows for this outer row (rows of the body's own columns).
  std::vector<Row>& bodies = bodies_;
  bodies.clear();
  FunctionSink collect([&](Row& body) {
    // The outer row is still needed after the run, so a body row that is the outer row itself is
    // copied; any other is moved out and reported as Taken.
    if (&body == &row) {
      bodies.push_back(body);
      return Step::Kept;
    }
    bodies.push_back(std::move(body));
    return Step::Taken;
  });
  if (runner_.run_lent(op_.inner, row, collect) == Step::Stop) return Step::Stop;
  // The body's own bindings must go before the join, since fill_missing_from fills only empty
  // slots and a leftover would hide the body's column of that variable.
  for (VarId v : fresh_) row.empty_slot(v);
  if (bodies.empty()) return Step::Kept;
  // With three body rows, the first two go down in copies and the third in the outer row itself,
  // which keeps their order.
  for (std::size_t i = 0; i + 1 < bodies.size(); ++i) {
    Row joined = join_rows(row, bodies[i]);
    if (down_.push(joined) == Step::Stop) return Step::Stop;
  }
  row.fill_missing_from(bodies.back());
  bodies.clear();
  return down_.push(row) == Step::Stop ? Step::Stop : Step::Taken;
}

Step CallSubquerySink::push(Row& row) {
  if (binds_) return push_lent(row);
  RowSink& down = down_;
  FunctionSink join([&](Row& body) {
    // No compatibility test is made here: where both rows fill a slot, the outer value stays.
    Row joined = join_rows(row, body);
    return down.push(joined) == Step::Stop ? Step::Stop : Step::Kept;
  });
  return runner_.run(op_.inner, row, join) == Step::Stop ? Step::Stop : Step::Kept;
}

}  // namespace zelk::executor
