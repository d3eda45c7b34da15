// The projection stack of WITH and RETURN: projection or aggregation, then
// ORDER BY, SKIP and LIMIT, and the re-projection that drops helper columns.
#include <algorithm>
#include <set>
#include <unordered_map>
#include <string>

#include "compiler/planner/expr_build.hpp"
#include "compiler/planner/planner.hpp"

namespace zelk::compiler {
namespace {

using Items = std::vector<ResolvedProjection>;

Items reprojections(const Items& items) {
  Items out;
  out.reserve(items.size());
  for (const auto& item : items) out.push_back(reprojection(item));
  return out;
}

// The grouping key that keeps a variable carried by `*` through an
// aggregation, under its own slot.
ResolvedProjection carried_key(VarId v) {
  ResolvedProjection key;
  key.expr = var_expr(v);
  key.output = v;
  key.name = std::make_shared<const std::string>("v" + analyzer::to_string(v));
  key.explicit_alias = false;
  return key;
}

// Grouping keys whose columns an aggregate reads (a sort key's aggregate
// over a key column's name) are computed once per input row into their
// columns by a projection ahead of the aggregation, which then groups by
// those columns: the grouping, the aggregate's argument and the output row
// read the one value, so a key drawn anew on each evaluation (rand()) is
// never drawn twice. Returns the aggregation's input.
OpIndex project_keys_read_by_aggregates(Planner& planner, OpIndex input, Items& group_by,
                                        const Items& aggregates) {
  std::set<VarId> read;
  for (const auto& aggregate : aggregates) aggregate.expr.collect_vars(read);
  Items ahead;
  for (auto& key : group_by) {
    if (!read.contains(key.output)) continue;
    const auto* v = key.expr.get_if<ResolvedExpr::Variable>();
    if (v != nullptr && v->id == key.output) continue;
    ahead.push_back(key);
    key = reprojection(key);
  }
  if (ahead.empty()) return input;
  return planner.push(LogicalOp::Projection{input, false, std::move(ahead), true});
}

// The operator producing the projected (and, when needed, aggregated) rows.
// `carried`: with `*` in an aggregating body, the variables `*` carries;
// they become grouping keys, and the projection after the aggregation keeps
// them (include_existing) while its columns stay the written items.
OpIndex plan_projection_or_aggregation(Planner& planner, OpIndex input, const ProjectionFields& body,
                                       const Items& extra_columns,
                                       const std::optional<std::vector<VarId>>& carried) {
  const Items& items = body.items;
  if (!body.lifted_aggregates.empty()) {
    std::set<VarId> lifted;
    for (const auto& l : body.lifted_aggregates) lifted.insert(l.output);
    Items group_by;
    Items aggregates;
    Items post;
    for (const auto& item : items) {
      std::set<VarId> vars;
      item.expr.collect_vars(vars);
      bool reads_lifted = std::any_of(vars.begin(), vars.end(),
                                      [&](VarId v) { return lifted.contains(v); });
      if (reads_lifted) {
        post.push_back(item);
      } else if (expr_contains_aggregate(item.expr)) {
        aggregates.push_back(item);
        post.push_back(reprojection(item));
      } else {
        group_by.push_back(item);
        post.push_back(reprojection(item));
      }
    }
    aggregates.insert(aggregates.end(), body.lifted_aggregates.begin(),
                      body.lifted_aggregates.end());
    for (const auto& extra : extra_columns) post.push_back(reprojection(extra));
    if (carried) {
      for (VarId v : *carried) group_by.push_back(carried_key(v));
    }
    input = project_keys_read_by_aggregates(planner, input, group_by, aggregates);
    OpIndex agg = planner.push(LogicalOp::Aggregation{input, std::move(group_by),
                                                      std::move(aggregates)});
    return planner.push(
        LogicalOp::Projection{agg, body.distinct, std::move(post), carried.has_value()});
  }
  bool aggregating = std::any_of(items.begin(), items.end(), [](const ResolvedProjection& item) {
    return expr_contains_aggregate(item.expr);
  });
  if (aggregating) {
    Items group_by;
    Items aggregates;
    for (const auto& item : items) {
      (expr_contains_aggregate(item.expr) ? aggregates : group_by).push_back(item);
    }
    if (carried) {
      for (VarId v : *carried) group_by.push_back(carried_key(v));
    }
    OpIndex agg = planner.push(LogicalOp::Aggregation{input, std::move(group_by),
                                                      std::move(aggregates)});
    if (!body.distinct && !carried) return agg;
    return planner.push(
        LogicalOp::Projection{agg, body.distinct, reprojections(items), carried.has_value()});
  }
  return planner.push(LogicalOp::Projection{input, body.distinct, items, body.include_existing});
}

}  // namespace

ResolvedProjection reprojection(const ResolvedProjection& item) {
  ResolvedProjection out;
  out.expr = var_expr(item.output);
  out.output = item.output;
  out.name = item.name;
  out.explicit_alias = item.explicit_alias;
  out.span = item.span;
  return out;
}

bool body_aggregates(const ProjectionFields& body) {
  return !body.lifted_aggregates.empty() ||
         std::any_of(body.items.begin(), body.items.end(),
                     [](const ResolvedProjection& item) { return expr_contains_aggregate(item.expr); });
}

OpIndex plan_projection_sort_limit(Planner& planner, OpIndex input, const ProjectionFields& body) {
  const bool has_bounds = body.skip.has_value() || body.limit.has_value();
  const bool simple = !body.distinct && !body_aggregates(body);
  if (simple) {
    if (!body.order.empty()) {
      OpIndex root = planner.push(LogicalOp::Projection{input, false, body.items, true});
      root = planner.push(LogicalOp::Sort{root, body.order, std::nullopt, std::nullopt});
      if (has_bounds) root = planner.push(LogicalOp::Limit{root, body.skip, body.limit});
      if (!body.include_existing) {
        root = planner.push(LogicalOp::Projection{root, false, reprojections(body.items), false});
      }
      return root;
    }
    OpIndex root = input;
    if (has_bounds) root = planner.push(LogicalOp::Limit{root, body.skip, body.limit});
    return plan_projection_or_aggregation(planner, root, body, {}, std::nullopt);
  }

  std::set<VarId> sort_vars;
  for (const auto& s : body.order) s.expr.collect_vars(sort_vars);
  Items extra_columns;
  for (const auto& l : body.lifted_aggregates) {
    if (sort_vars.contains(l.output)) extra_columns.push_back(l);
  }
  std::optional<std::vector<VarId>> carried;
  if (body.include_existing && body_aggregates(body)) carried = star_carried_vars(planner);
  OpIndex root = plan_projection_or_aggregation(planner, input, body, extra_columns, carried);
  if (!body.order.empty()) {
    // A sort key written like an item sorts by the first such item's column.
    std::unordered_map<std::string, VarId> item_of_text;
    item_of_text.reserve(body.items.size());
    for (const auto& item : body.items) item_of_text.try_emplace(expr_text(item.expr), item.output);
    std::vector<ResolvedSortItem> sort_items;
    sort_items.reserve(body.order.size());
    for (const auto& s : body.order) {
      const auto match = item_of_text.find(expr_text(s.expr));
      ResolvedSortItem out;
      out.expr = match == item_of_text.end() ? s.expr : var_expr(match->second);
      out.direction = s.direction;
      sort_items.push_back(std::move(out));
    }
    root = planner.push(LogicalOp::Sort{root, std::move(sort_items), std::nullopt, std::nullopt});
  }
  if (has_bounds) root = planner.push(LogicalOp::Limit{root, body.skip, body.limit});
  if (!extra_columns.empty()) {
    root = planner.push(
        LogicalOp::Projection{root, false, reprojections(body.items), carried.has_value()});
  }
  return root;
}

}  // namespace zelk::compiler
