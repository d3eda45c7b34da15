// The optimizer's toolbox for choosing how a pattern variable is reached:
// the id seek a predicate pins a variable to, the index-backed operators
// that could replace a node scan or a single-hop expansion (candidates), the
// row estimate of an operator, and the choice among candidates.
//
// Pure functions of a predicate, a variable, an operator and the statistics;
// they never fail by value and never change their inputs. The caller puts
// the chosen operator in place of the scanned one and keeps the Filter above
// it, so the whole predicate is still checked row by row (but for the test
// a property IN seek answers exactly, see passes.hpp).
//
// Terms: the *conjuncts* of a predicate are the leaves of its AND tree, left
// to right; an expression is *free of v* when collect_vars does not find v
// in it; a *property of v* is `v.key`; an *id call of v* is a call (not
// DISTINCT) with the single argument v of one of two accepted functions
// ("value.id" and "node.id" for nodes, "value.id" and "edge.id" for
// relationships, ASCII case ignored). The *first label* of a scan is the
// first name of its first label group; only it is looked up.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "compiler/plan/logical_op.hpp"
#include "compiler/stats/stats_view.hpp"

namespace zelk::compiler {

// An optional row count; absent is "unscored". An absent estimate never
// beats a present one.
using Estimate = std::optional<std::uint64_t>;

// The conjuncts, left to right, as references into `predicate`.
std::vector<const ResolvedExpr*> and_conjuncts(const ResolvedExpr& predicate);

struct IdSeek {
  ResolvedExpr ids;
  bool in_list = false;
};
// The first conjunct `id(v) = e` (either side; e free of v), else the first
// `id(v) IN e` (the call on the left), else nothing.
std::optional<IdSeek> id_seek_value(const ResolvedExpr& predicate, VarId v, std::string_view name_a,
                                    std::string_view name_b);

struct RangeRecord {
  std::string key;
  std::optional<ResolvedExpr> lo;
  bool lo_inclusive = false;
  std::optional<ResolvedExpr> hi;
  bool hi_inclusive = false;
};
// The bounds the AND tree puts on one property of v (the key of the first
// bound found); a later bound replaces a stored one only when provably
// tighter (both literal numbers, or both string literals).
std::optional<RangeRecord> collect_range_bounds(const ResolvedExpr& predicate, VarId v);
// A lower end is open when absent or `> -9223372036854775808`; an upper end
// when absent or `< 9223372036854775807`.
bool range_is_open(const RangeRecord& range);

struct TextRecord {
  std::string key;
  TextPredicate kind = TextPredicate::StartsWith;
  ResolvedExpr query;
};
// The first `v.key STARTS WITH | ENDS WITH | CONTAINS e` (e free of v), the
// left operand of an AND searched before the right.
std::optional<TextRecord> text_predicate_for_var(const ResolvedExpr& predicate, VarId v);

struct PointRecord {
  std::string key;
  PointPredicate predicate;
};
// The first geo.within_bbox(v.key, a, b) or geo.distance(v.key, c) compared
// with a maximum (small side first: `<`, `<=` with the distance on the left,
// `>`, `>=` with it on the right).
std::optional<PointRecord> point_predicate_for_var(const ResolvedExpr& predicate, VarId v);

// A literal number: an Integer or Float literal, or unary + or - of one.
std::optional<double> literal_number(const ResolvedExpr& expr);
// The (longitude, latitude) of a literal point: geo.point({...}) or
// cast.to({...}, TYPE POINT) whose map values are all literal numbers ("x" /
// "longitude", "y" / "latitude"; later entries win).
std::optional<std::pair<double, double>> point_lon_lat(const ResolvedExpr& expr);
// Both corners literal points spanning (-180, -90) to (180, 90) or beyond.
bool is_world_bbox(const ResolvedExpr& lower_left, const ResolvedExpr& upper_right);

// The node candidates for a Filter with `predicate` over `scan`, in order:
// property equalities, property IN lists (labelled scans), a property range
// (RANGE index), a STARTS WITH prefix as a range (RANGE index), a text scan
// (TEXT index), a point scan (POINT index).
//
// A STARTS WITH range ends before `string.prefix_end(prefix)`. A literal
// prefix made only of U+10FFFF characters has no such end, so its range has
// no upper bound; for a prefix known only at run time, the range scan reads
// a Null upper bound as no bound.
std::vector<LogicalOp> collect_node_candidates(const LogicalOp::NodeScan& scan,
                                               const ResolvedExpr& predicate, const StatsView& stats);
// The relationship candidates for a Filter over a single-hop Expand naming
// relationship `rel`: text, range and point scans, each only when the
// expansion lists types and every one of them has an index of that kind on
// the key. Candidates have no input.
std::vector<LogicalOp> collect_rel_index_candidates(const LogicalOp::Expand& expand,
                                                    const ResolvedExpr& predicate, VarId rel,
                                                    const StatsView& stats);

// The estimated rows of a scan, seek or expansion; other operators are
// unscored.
Estimate score_logical_op(const LogicalOp& op, const StatsView& stats);
// The candidate to use instead of `current`, if any: the first with the
// lowest estimate that is not above `current`'s; unscored candidates win
// only when nothing is scored.
std::optional<LogicalOp> pick_best_candidate(const LogicalOp& current,
                                             std::vector<LogicalOp> candidates,
                                             const StatsView& stats);

}  // namespace zelk::compiler
