// The physical plan: the 28 operator kinds the executors run, the plan of one
// query part and the compiled form of a whole statement.
//
// Plain owned data; copying copies everything. In the scans and seeks (kinds
// 1 to 11) `input` is optional: absent, the scan starts its plan and runs
// once, from the row the executor starts that plan with (an empty row for a
// statement, the current outer row for the nested plan of OPTIONAL MATCH or
// CALL); present, it runs once for every row of that operator. Everywhere
// else `input` is required.
//
// Bound variables: when an input row (or the start row) already holds a value
// under a scan's or seek's variable, the operator checks that binding instead
// of enumerating: the row stays when the bound node passes the operator's
// test and is dropped otherwise. The pattern planner relies on this for
// scans of variables bound by earlier clauses or by the outer row.
//
// Kinds 19 to 24 change the graph; a plan that holds one is a writing plan.
// A CompiledQuery is immutable once built and may be read by several threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "analyzer/resolved/clause.hpp"
#include "analyzer/resolved/expr.hpp"
#include "compiler/plan/plan_types.hpp"
#include "store/index/equality_probe_cache.hpp"

namespace zelk::compiler {

using analyzer::Direction;
using analyzer::RangeLiteral;
using analyzer::ResolvedClause;
using analyzer::ResolvedMergeAction;
using analyzer::ResolvedPattern;
using analyzer::ResolvedPatternPart;
using analyzer::ResolvedProjection;
using analyzer::ResolvedRemoveItem;
using analyzer::ResolvedSetItem;
using analyzer::ResolvedSortItem;
using analyzer::SortDirection;

// 0: yields one row, the row the plan starts with.
struct ArgumentExec {};

// 1: every node of the graph.
struct NodeScanExec {
  std::optional<OpIndex> input;
  VarId var;
};

// 2: the nodes that satisfy `labels`.
struct NodeByLabelScanExec {
  std::optional<OpIndex> input;
  VarId var;
  LabelGroups labels;
};

// 3: nodes by id: `ids` is one id, or with `in_list` a list of ids.
struct NodeByIdSeekExec {
  std::optional<OpIndex> input;
  VarId var;
  LabelGroups labels;
  ResolvedExpr ids;
  bool in_list = false;
};

// 4: nodes whose property `key` equals `value` (with `in_list`: one element
// of the list `value` yields).
struct NodeByPropertyScanExec {
  std::optional<OpIndex> input;
  VarId var;
  LabelGroups labels;
  std::string key;
  ResolvedExpr value;
  bool in_list = false;
};

// 5: nodes whose property `key` lies between the bounds; with `order`, in
// that order of the property.
struct NodeByPropertyRangeScanExec {
  std::optional<OpIndex> input;
  VarId var;
  LabelGroups labels;
  std::string key;
  std::optional<ResolvedExpr> lo;
  bool lo_inclusive = false;
  std::optional<ResolvedExpr> hi;
  bool hi_inclusive = false;
  std::optional<SortDirection> order;
};

// 6: nodes whose text property passes `predicate` against `query`.
struct NodeByTextScanExec {
  std::optional<OpIndex> input;
  VarId var;
  LabelGroups labels;
  std::string key;
  TextPredicate predicate = TextPredicate::StartsWith;
  ResolvedExpr query;
};

// 7: nodes whose point property passes `predicate`.
struct NodeByPointScanExec {
  std::optional<OpIndex> input;
  VarId var;
  LabelGroups labels;
  std::string key;
  PointPredicate predicate;
};

// 8: relationships whose property `key` lies between the bounds, bound with
// their end nodes as seen from `src` in `direction`.
struct RelByPropertyRangeScanExec {
  std::optional<OpIndex> input;
  VarId src;
  VarId rel;
  VarId dst;
  std::vector<std::string> types;  // any of them; empty: any type
  Direction direction = Direction::Right;
  std::string key;
  std::optional<ResolvedExpr> lo;
  bool lo_inclusive = false;
  std::optional<ResolvedExpr> hi;
  bool hi_inclusive = false;
};

// 9
struct RelByTextScanExec {
  std::optional<OpIndex> input;
  VarId src;
  VarId rel;
  VarId dst;
  std::vector<std::string> types;
  Direction direction = Direction::Right;
  std::string key;
  TextPredicate predicate = TextPredicate::StartsWith;
  ResolvedExpr query;
};

// 10
struct RelByPointScanExec {
  std::optional<OpIndex> input;
  VarId src;
  VarId rel;
  VarId dst;
  std::vector<std::string> types;
  Direction direction = Direction::Right;
  std::string key;
  PointPredicate predicate;
};

// 11: relationships by id; the `src` node must also satisfy `src_labels`.
struct RelByIdSeekExec {
  std::optional<OpIndex> input;
  VarId src;
  LabelGroups src_labels;
  VarId rel;
  VarId dst;
  std::vector<std::string> types;
  Direction direction = Direction::Right;
  ResolvedExpr ids;
  bool in_list = false;
};

// What a variable-length Expand binds to `rel` for each walk: the list of
// its relationships (the statement reads the variable); the walk itself as
// a path value (a path build reads it), which is made from the walk one
// step shorter in a constant where a list costs the walk's length; for the
// pattern's uniqueness tests alone, which read either form, the list while
// the walk is short (the cheaper to make) and the path past that; or
// nothing (nothing reads it).
enum class WalkBinding : std::uint8_t { List, Path, Uniqueness, Nothing };

// 12: from `src` along the relationships of `types` in `direction` to `dst`;
// `range` present for a variable-length relationship. With `unique`, only
// the rows whose `rel` (a relationship, or the walk of a variable-length
// step) shares no relationship with those its pattern expanded before it.
struct ExpandExec {
  OpIndex input = 0;
  VarId src;
  std::optional<VarId> rel;
  VarId dst;
  std::vector<std::string> types;
  Direction direction = Direction::Right;
  std::optional<ResolvedExpr> rel_properties;
  std::optional<RangeLiteral> range;
  RelUniqueness unique = {};
  WalkBinding walk_binding = WalkBinding::List;
};

// 13: the rows for which `predicate` is true.
struct FilterExec {
  OpIndex input = 0;
  ResolvedExpr predicate;
};

// 14: `items` computed per row; with `include_existing` the output row keeps
// the input row's bindings, otherwise it holds only the items.
struct ProjectionExec {
  OpIndex input = 0;
  bool distinct = false;
  std::vector<ResolvedProjection> items;
  bool include_existing = false;
};

// 15
struct UnwindExec {
  OpIndex input = 0;
  ResolvedExpr expr;
  VarId alias;
};

// 16
struct HashAggregationExec {
  OpIndex input = 0;
  std::vector<ResolvedProjection> group_by;
  std::vector<ResolvedProjection> aggregates;
};

// 17: sorted by `items` in priority order. `top_k`: only the first rows of
// the sorted order are needed; `limit`: the same bound, evaluated when the
// plan runs. With both, the smaller applies.
struct SortExec {
  OpIndex input = 0;
  std::vector<ResolvedSortItem> items;
  std::optional<std::size_t> top_k;
  std::optional<SortLimit> limit;
};

// 18
struct LimitExec {
  OpIndex input = 0;
  std::optional<ResolvedExpr> skip;
  std::optional<ResolvedExpr> limit;
};

// 19
struct CreateExec {
  OpIndex input = 0;
  ResolvedPattern pattern;
};

// 20
struct MergeExec {
  OpIndex input = 0;
  ResolvedPatternPart pattern_part;
  std::vector<ResolvedMergeAction> actions;
};

// 21
struct DeleteExec {
  OpIndex input = 0;
  bool detach = false;
  std::vector<ResolvedExpr> expressions;
};

// 22
struct SetExec {
  OpIndex input = 0;
  std::vector<ResolvedSetItem> items;
};

// 23
struct RemoveExec {
  OpIndex input = 0;
  std::vector<ResolvedRemoveItem> items;
};

// 24: the body (resolved updating clauses, not planned) runs once per
// element of `list` with `variable` bound to it.
struct ForeachExec {
  OpIndex input = 0;
  VarId variable;
  ResolvedExpr list;
  std::vector<ResolvedClause> body;
};

// 25: `inner` is the root of the optional pattern's plan, in the same array;
// `new_vars` become null for an input row it finds nothing for.
struct OptionalMatchExec {
  OpIndex input = 0;
  OpIndex inner = 0;
  std::vector<VarId> new_vars;
};

// 26: the path of `node_vars` and `rel_vars` under `output`;
// `shortest_path_all` absent for an ordinary path, false for shortestPath,
// true for allShortestPaths. For a shortest path, `part_input` is the
// operator whose rows its pattern part starts from (absent when the part
// starts from the plan's start row): the shortest walks are chosen for
// each of those rows apart.
struct PathBuildExec {
  OpIndex input = 0;
  VarId output;
  std::vector<VarId> node_vars;
  std::vector<VarId> rel_vars;
  std::optional<bool> shortest_path_all;
  std::optional<OpIndex> part_input = std::nullopt;
};

// 27: `inner` is the root of the subquery's plan; `new_vars` are what it
// returns to the outer query.
struct CallSubqueryExec {
  OpIndex input = 0;
  OpIndex inner = 0;
  std::vector<VarId> new_vars;
};

// One physical operator; the variant index is the kind number above.
struct PhysicalOp {
  using Variant =
      std::variant<ArgumentExec, NodeScanExec, NodeByLabelScanExec, NodeByIdSeekExec,
                   NodeByPropertyScanExec, NodeByPropertyRangeScanExec, NodeByTextScanExec,
                   NodeByPointScanExec, RelByPropertyRangeScanExec, RelByTextScanExec,
                   RelByPointScanExec, RelByIdSeekExec, ExpandExec, FilterExec, ProjectionExec,
                   UnwindExec, HashAggregationExec, SortExec, LimitExec, CreateExec, MergeExec,
                   DeleteExec, SetExec, RemoveExec, ForeachExec, OptionalMatchExec, PathBuildExec,
                   CallSubqueryExec>;

  PhysicalOp() : node(ArgumentExec{}) {}
  template <class A>
    requires std::is_constructible_v<Variant, A&&> &&
             (!std::is_same_v<std::remove_cvref_t<A>, PhysicalOp>)
  PhysicalOp(A&& alternative)  // NOLINT: implicit by design
      : node(std::forward<A>(alternative)) {}

  template <class A>
  bool is() const noexcept {
    return std::holds_alternative<A>(node);
  }
  template <class A>
  const A* get_if() const noexcept {
    return std::get_if<A>(&node);
  }
  template <class A>
  A* get_if() noexcept {
    return std::get_if<A>(&node);
  }
  // Kinds 19 to 24 (Create, Merge, Delete, Set, Remove, Foreach).
  bool is_write() const noexcept { return node.index() >= 19 && node.index() <= 24; }

  Variant node;
};

// The plan of one query part: the operator array and the operator whose rows
// are the part's result. Operators that nothing reaches from `root` any more
// may stay in the array; executors never visit them.
struct PhysicalPlan {
  std::vector<PhysicalOp> ops;
  OpIndex root = 0;
};

// A plan that starts from one key probe of an equality index: a
// NodeByPropertyScan of one label with no input and no IN list, whose value
// is a parameter, under Filters, and then either
//   Count    an Expand (one direction, no length range, no relationship
//            properties) from the scanned node, Filters, and a
//            HashAggregation at the root, or
//   Project  a Projection at the root (no DISTINCT, rows of its items only)
//            whose items are each a property of the scanned node.
// Only the operators are named here; whether a call may take the short road
// (the parameter's kind, the Filters, the index, the aggregates) is checked
// by the executor on each call.
struct KeyProbeShape {
  enum class Kind : std::uint8_t { Count, Project };
  Kind kind = Kind::Count;
  OpIndex scan = 0;
  // Between the scan and the Expand or Projection, from the top down.
  std::vector<OpIndex> scan_filters;
  // Count: the Expand, and the Filters between it and the root.
  OpIndex expand = 0;
  std::vector<OpIndex> target_filters;
  // Set once the executor has checked what the plan alone decides (the
  // aggregates, the Filters over the scan): only a prepared shape is run.
  bool prepared = false;
  // Set when the plan was made ready for the plan cache and writes nothing
  // (no part of the statement creates, merges, sets, removes or deletes):
  // a call may then run it without asking the plan again.
  bool reads_only = false;
  // The probe's walk to its index, kept between calls of the cached plan.
  mutable store::EqualityProbeCache probe_cache;
};

struct UnionPlan {
  PhysicalPlan plan;
  bool all = false;  // joined with UNION ALL
};

// A compiled statement: the first (or only) query part, one plan per further
// UNION part in statement order, and the parameter names (without "$") the
// statement reads, each once, in byte order.
//
// `key_probe`, when set, names the operators of a plan of one of the two
// shapes a program runs call after call with a new key (see KeyProbeShape);
// it is found once, when the plan is made ready for the plan cache, so that
// a call runs the shape without walking the plan again.
struct CompiledQuery {
  PhysicalPlan plan;
  std::vector<UnionPlan> union_parts;
  std::set<std::string> parameters;
  std::optional<KeyProbeShape> key_probe;
  // The statement's variable names by VarId value (empty for one it does
  // not name): a run-time error about a variable names it as written.
  std::vector<std::string> variable_names;
  // The first SKIP or LIMIT count that reads a variable, which refuses the
  // statement before it runs (analyzer::CountVariableRead).
  std::optional<analyzer::CountVariableRead> count_variable_read;
  // The longest chain of operators of its plans (chain_depth.hpp).
  std::size_t chain_depth = 0;
};

// The shape of a plan that starts from one key probe, if it has one (see
// KeyProbeShape); none for a statement of several UNION parts.
std::optional<KeyProbeShape> find_key_probe_shape(const CompiledQuery& query);

}  // namespace zelk::compiler
