// Helpers for the compiler tests: resolved clauses built by hand, statistics
// built by hand, and a compact rendering of plans that keeps expectations
// readable ("Filter in=0 (v0.x = 1)").
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "analyzer/analyzer.hpp"
#include "analyzer/builtins_meta/builtin_catalogue.hpp"
#include "analyzer/resolved/clause.hpp"
#include "analyzer/resolved/expr.hpp"
#include "compiler/plan/logical_op.hpp"
#include "compiler/plan/physical_op.hpp"
#include "compiler/planner/planner.hpp"
#include "store/graph/stats.hpp"
#include "util/internal_error.hpp"

namespace zelk::compiler::test {

using namespace zelk::analyzer;  // NOLINT: test brevity

// ---- expressions ----
ResolvedExpr v(std::uint32_t id);
ResolvedExpr prop(std::uint32_t id, const std::string& key);
ResolvedExpr lit(std::int64_t value);
ResolvedExpr lit_f(double value);
ResolvedExpr str(const std::string& value);
ResolvedExpr param(const std::string& name);
ResolvedExpr bin(ResolvedExpr lhs, BinaryOp op, ResolvedExpr rhs);
ResolvedExpr eq(ResolvedExpr lhs, ResolvedExpr rhs);
ResolvedExpr and_(ResolvedExpr lhs, ResolvedExpr rhs);
ResolvedExpr call(const std::string& name, std::vector<ResolvedExpr> args);
ResolvedExpr agg(AggregateKind kind, std::vector<ResolvedExpr> args = {});
ResolvedExpr list(std::vector<ResolvedExpr> items);
ResolvedExpr exists_of(std::uint32_t from, std::uint32_t to);

// ---- patterns ----
ResolvedNode node(std::uint32_t id, LabelGroups labels = {},
                  std::optional<ResolvedExpr> props = std::nullopt);
ResolvedRel rel(std::optional<std::uint32_t> id, Direction dir = Direction::Right,
                std::vector<std::string> types = {});
ResolvedPatternPart node_part(ResolvedNode n, std::optional<std::uint32_t> binding = std::nullopt);
ResolvedPatternPart chain_part(ResolvedNode head, std::vector<ResolvedChain> steps,
                               std::optional<std::uint32_t> binding = std::nullopt);
ResolvedPatternPart shortest_part(bool all, ResolvedNode head, std::vector<ResolvedChain> steps,
                                  std::optional<std::uint32_t> binding = std::nullopt);

// ---- clauses ----
ResolvedClause match(std::vector<ResolvedPatternPart> parts,
                     std::optional<ResolvedExpr> where = std::nullopt, bool optional = false);
ResolvedProjection item(ResolvedExpr expr, std::uint32_t output, const std::string& name);
ResolvedSortItem sort_by(ResolvedExpr expr, SortDirection dir = SortDirection::Asc);

struct Body {
  std::vector<ResolvedProjection> items;
  std::vector<ResolvedProjection> lifted = {};
  bool distinct = false;
  bool star = false;
  std::vector<ResolvedSortItem> order = {};
  std::optional<ResolvedExpr> skip = std::nullopt;
  std::optional<ResolvedExpr> limit = std::nullopt;
};
ResolvedClause ret(Body body);
ResolvedClause with(Body body, std::optional<ResolvedExpr> where = std::nullopt);

// ---- statistics ----
struct StatsBuilder {
  store::GraphStats stats;
  StatsBuilder& nodes(std::uint64_t n);
  StatsBuilder& rels(std::uint64_t n);
  StatsBuilder& label(const std::string& name, std::uint64_t n);
  StatsBuilder& type(const std::string& name, std::uint64_t n);
  StatsBuilder& distinct(const std::string& label, const std::string& key, std::uint64_t n);
  StatsBuilder& node_range(const std::string& label, const std::string& key);
  StatsBuilder& node_text(const std::string& label, const std::string& key);
  StatsBuilder& node_point(const std::string& label, const std::string& key);
  StatsBuilder& rel_range(const std::string& type, const std::string& key);
  StatsBuilder& rel_text(const std::string& type, const std::string& key);
  StatsBuilder& rel_point(const std::string& type, const std::string& key);
  store::GraphStats build() const { return stats; }
};

// ---- planning and rendering ----

// A compact one-line form of an expression: v0, v0.x, (a = b), f(a, b), $p,
// 1, 'text', [a, b], count(*), EXISTS, ...
std::string show(const ResolvedExpr& expr);
// One line per operator: "<index> <kind> <fields>".
std::string show(const LogicalOp& op);
std::string show(const PhysicalOp& op);
// The whole arena, one operator per line (each line ends with "\n").
std::string show(const std::vector<LogicalOp>& ops);
std::string show(const PhysicalPlan& plan);

// The logical plan of a clause list: the arena and the root.
struct Planned {
  std::vector<LogicalOp> ops;
  OpIndex root = 0;
  std::set<VarId> bound;
  std::set<OpIndex> bound_scans;
  std::string text() const;
};
Planned plan_clauses(const std::vector<ResolvedClause>& clauses,
                     store::GraphStats stats = store::GraphStats{});
// The optimized physical plan of a clause list.
PhysicalPlan compile_clauses(const std::vector<ResolvedClause>& clauses,
                             store::GraphStats stats = store::GraphStats{});

// ---- from query text ----

// parse_query, then Analyzer::analyze; a failure of either throws
// std::runtime_error with its message.
ResolvedQuery analyze_text(const std::string& text);
// The logical plan of the first query part of `text`.
Planned plan_text(const std::string& text, store::GraphStats stats = store::GraphStats{});
// The compiled statement.
CompiledQuery compile_text(const std::string& text, store::GraphStats stats = store::GraphStats{});

}  // namespace zelk::compiler::test
