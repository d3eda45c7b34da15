/*
 * Turns hand-built clauses or query text into logical and physical plans, and prints those plans
 * as text that tests compare character by character. Text goes through analyze_text to a resolved
 * query; plan_text hands its clauses to the planner and keeps the logical ops, while compile_text
 * runs the whole compiler. Printing is layered: a plan prints one numbered line per op, show picks
 * the operator kind and calls a describe overload, and describe calls show again for the
 * expressions inside the op. Spacing and order of the printed pieces are therefore part of what
 * the tests expect, and a change to a printer changes expected strings.
 */
#include "support.hpp"

#include <memory>

#include "ast/debug_text.hpp"
#include "compiler/compiler.hpp"
#include "parser/parse_query.hpp"
#include "compiler/planner/var_census.hpp"
#include "compiler/stats/stats_view.hpp"

namespace zelk::compiler::test {

// Variable ids are raw numbers chosen by the test, and the same number must be used wherever the
// same variable is meant: v(3) refers to what node(3) or rel(3) binds, and prints as v3.
ResolvedExpr v(std::uint32_t id) { return ResolvedExpr::Variable{VarId(id)}; }
ResolvedExpr prop(std::uint32_t id, const std::string& key) {
  return ResolvedExpr::Property{v(id), key};
}
ResolvedExpr lit(std::int64_t value) { return literal_integer(value); }
ResolvedExpr lit_f(double value) { return literal_float(value); }
ResolvedExpr str(const std::string& value) { return literal_string(value); }
ResolvedExpr param(const std::string& name) { return ResolvedExpr::Parameter{name}; }
ResolvedExpr bin(ResolvedExpr lhs, BinaryOp op, ResolvedExpr rhs) {
  return ResolvedExpr::Binary{std::move(lhs), op, std::move(rhs)};
}
ResolvedExpr eq(ResolvedExpr lhs, ResolvedExpr rhs) {
  return bin(std::move(lhs), BinaryOp::Eq, std::move(rhs));
}
ResolvedExpr and_(ResolvedExpr lhs, ResolvedExpr rhs) {
  return bin(std::move(lhs), BinaryOp::And, std::move(rhs));
}
// Resolves the builtin by name while the test builds its expression, so a misspelt name throws
// here, before spec is dereferenced, rather than showing up later as an odd plan.
ResolvedExpr call(const std::string& name, std::vector<ResolvedExpr> args) {
  const BuiltinSpec* spec = builtins_meta::builtin_spec(name);
  if (spec == nullptr) throw std::runtime_error("no builtin " + name);
  return ResolvedExpr::Function{FunctionId::builtin(*spec), false, std::move(args)};
}
// An empty args list stands for the star form: show prints an aggregate without arguments as
// count(*), not count().
ResolvedExpr agg(AggregateKind kind, std::vector<ResolvedExpr> args) {
  return ResolvedExpr::Function{FunctionId::aggregate(kind), false, std::move(args)};
}
ResolvedExpr list(std::vector<ResolvedExpr> items) { return ResolvedExpr::List{std::move(items)}; }
// Builds EXISTS over a single step between two nodes, with an unnamed relationship and no WHERE
// (the nullptr). fill_subquery_reads runs on the assembled expression because the pattern has
// already been moved into it.
ResolvedExpr exists_of(std::uint32_t from, std::uint32_t to) {
  ResolvedPattern pattern;
  pattern.parts.push_back(chain_part(node(from), {ResolvedChain{rel(std::nullopt), node(to)}}));
  ResolvedExpr e = ResolvedExpr::ExistsSubquery{std::move(pattern), nullptr, {}};
  fill_subquery_reads(e);
  return e;
}

ResolvedNode node(std::uint32_t id, LabelGroups labels, std::optional<ResolvedExpr> props) {
  return ResolvedNode{VarId(id), std::move(labels), std::move(props)};
}
// Without an id the relationship stays unnamed: var is left unset, and an expansion that gets no
// variable for it prints empty brackets, as in v0-[]->v1.
ResolvedRel rel(std::optional<std::uint32_t> id, Direction dir, std::vector<std::string> types) {
  ResolvedRel r;
  if (id) r.var = VarId(*id);
  r.direction = dir;
  r.types = std::move(types);
  return r;
}
// The binding is the path variable of the part, p in p = (a), and is separate from the variable of
// the node itself.
ResolvedPatternPart node_part(ResolvedNode n, std::optional<std::uint32_t> binding) {
  ResolvedPatternPart part;
  if (binding) part.binding = VarId(*binding);
  part.element = ResolvedPatternElement::Node{n.var, std::move(n.labels), std::move(n.properties)};
  return part;
}
// Each step pairs a relationship with the node it leads to, so a head with two steps describes
// three nodes and two relationships.
ResolvedPatternPart chain_part(ResolvedNode head, std::vector<ResolvedChain> steps,
                               std::optional<std::uint32_t> binding) {
  ResolvedPatternPart part;
  if (binding) part.binding = VarId(*binding);
  part.element = ResolvedPatternElement::NodeChain{std::move(head), std::move(steps)};
  return part;
}
// Same shape as chain_part, but the element is a shortest path; all selects every shortest path
// instead of one.
ResolvedPatternPart shortest_part(bool all, ResolvedNode head, std::vector<ResolvedChain> steps,
                                  std::optional<std::uint32_t> binding) {
  ResolvedPatternPart part;
  if (binding) part.binding = VarId(*binding);
  part.element = ResolvedPatternElement::ShortestPath{all, std::move(head), std::move(steps)};
  return part;
}

ResolvedClause match(std::vector<ResolvedPatternPart> parts, std::optional<ResolvedExpr> where,
                     bool optional) {
  ResolvedMatch m;
  m.optional = optional;
  m.pattern.parts = std::move(parts);
  m.where_ = std::move(where);
  return m;
}
// The output id is the variable the item binds, distinct from those its expression reads:
// item(v(0), 3, "x") prints as v3=v0. The name is kept for the result column and does not appear
// in the printed plan.
ResolvedProjection item(ResolvedExpr expr, std::uint32_t output, const std::string& name) {
  ResolvedProjection p;
  p.expr = std::move(expr);
  p.output = VarId(output);
  p.name = std::make_shared<const std::string>(name);
  return p;
}
ResolvedSortItem sort_by(ResolvedExpr expr, SortDirection dir) {
  ResolvedSortItem s;
  s.expr = std::move(expr);
  s.direction = dir;
  return s;
}
// Body is taken by value and its members are moved out, so a test that needs the same body twice
// has to pass a copy. The star flag becomes include_existing, which a projection prints as
// +existing.
ResolvedClause ret(Body body) {
  ResolvedReturn r;
  r.distinct = body.distinct;
  r.items = std::move(body.items);
  r.lifted_aggregates = std::move(body.lifted);
  r.include_existing = body.star;
  r.order = std::move(body.order);
  r.skip = std::move(body.skip);
  r.limit = std::move(body.limit);
  return r;
}
// Fills the same fields as ret and adds the WHERE, which only this clause carries. A field added
// to Body has to be copied in both functions.
ResolvedClause with(Body body, std::optional<ResolvedExpr> where) {
  ResolvedWith r;
  r.distinct = body.distinct;
  r.items = std::move(body.items);
  r.lifted_aggregates = std::move(body.lifted);
  r.include_existing = body.star;
  r.order = std::move(body.order);
  r.skip = std::move(body.skip);
  r.limit = std::move(body.limit);
  r.where_ = std::move(where);
  return r;
}

// The setters write into one stats object and return the builder, so calls chain in any order.
// Counts are independent of each other: label("Many", 50) does not raise the node count, so a test
// that needs both sets both. Setting the same count again replaces the earlier value.
StatsBuilder& StatsBuilder::nodes(std::uint64_t n) {
  stats.node_count = n;
  return *this;
}
StatsBuilder& StatsBuilder::rels(std::uint64_t n) {
  stats.relationship_count = n;
  return *this;
}
StatsBuilder& StatsBuilder::label(const std::string& name, std::uint64_t n) {
  stats.label_counts[name] = n;
  return *this;
}
StatsBuilder& StatsBuilder::type(const std::string& name, std::uint64_t n) {
  stats.type_counts[name] = n;
  return *this;
}
// The count belongs to the pair of label and key, so the same key under another label needs its
// own call.
StatsBuilder& StatsBuilder::distinct(const std::string& label, const std::string& key,
                                     std::uint64_t n) {
  stats.node_distinct_values.set(label, key, n);
  return *this;
}
// Index setters only record that an index exists for a label or type and a key. They add no
// counts, so a test whose plan also depends on sizes sets those as well, as in
// rels(1000).type("T", 1000).rel_range("T", "w").
StatsBuilder& StatsBuilder::node_range(const std::string& label, const std::string& key) {
  stats.node_range_indexed.emplace(label, key);
  return *this;
}
StatsBuilder& StatsBuilder::node_text(const std::string& label, const std::string& key) {
  stats.node_text_indexed.emplace(label, key);
  return *this;
}
StatsBuilder& StatsBuilder::node_point(const std::string& label, const std::string& key) {
  stats.node_point_indexed.emplace(label, key);
  return *this;
}
StatsBuilder& StatsBuilder::rel_range(const std::string& type, const std::string& key) {
  stats.relationship_range_indexed.emplace(type, key);
  return *this;
}
StatsBuilder& StatsBuilder::rel_text(const std::string& type, const std::string& key) {
  stats.relationship_text_indexed.emplace(type, key);
  return *this;
}
StatsBuilder& StatsBuilder::rel_point(const std::string& type, const std::string& key) {
  stats.relationship_point_indexed.emplace(type, key);
  return *this;
}

namespace {

// IsNull and IsNotNull are binary operators here although they take one operand; show prints them
// after the left side and leaves out the right. The switch has no default, and the "?" after it
// covers a value outside the listed ones.
std::string op_text(BinaryOp op) {
  switch (op) {
    case BinaryOp::Or: return "OR";
    case BinaryOp::Xor: return "XOR";
    case BinaryOp::And: return "AND";
    case BinaryOp::Eq: return "=";
    case BinaryOp::Ne: return "<>";
    case BinaryOp::Lt: return "<";
    case BinaryOp::Gt: return ">";
    case BinaryOp::Le: return "<=";
    case BinaryOp::Ge: return ">=";
    case BinaryOp::Add: return "+";
    case BinaryOp::Sub: return "-";
    case BinaryOp::Mul: return "*";
    case BinaryOp::Div: return "/";
    case BinaryOp::Mod: return "%";
    case BinaryOp::Pow: return "^";
    case BinaryOp::In: return "IN";
    case BinaryOp::StartsWith: return "STARTS WITH";
    case BinaryOp::EndsWith: return "ENDS WITH";
    case BinaryOp::Contains: return "CONTAINS";
    case BinaryOp::IsNull: return "IS NULL";
    case BinaryOp::IsNotNull: return "IS NOT NULL";
    case BinaryOp::RegexMatch: return "=~";
  }
  return "?";
}

std::string var_text(VarId id) { return "v" + std::to_string(id.value); }

// The separator goes before each item but the first, so an empty list gives an empty string; with
// the parentheses of the caller, an aggregation without grouping keys reads keys=().
template <class Items, class F>
std::string joined(const Items& items, F f) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    out += f(items[i]);
  }
  return out;
}

// Groups are joined by & and the alternatives inside a group by |, so {{"A", "B"}, {"C"}} gives "
// :A|B&C". The leading space is part of the result, which lets callers append it directly and
// leaves no stray space when there are no labels.
std::string labels_text(const LabelGroups& groups) {
  if (groups.empty()) return "";
  std::string out = " :";
  for (std::size_t g = 0; g < groups.size(); ++g) {
    if (g > 0) out += "&";
    for (std::size_t i = 0; i < groups[g].size(); ++i) {
      if (i > 0) out += "|";
      out += groups[g][i];
    }
  }
  return out;
}

std::string items_text(const std::vector<ResolvedProjection>& items) {
  return "(" + joined(items, [](const ResolvedProjection& p) {
           return var_text(p.output) + "=" + show(p.expr);
         }) + ")";
}

// An op without an input prints no brackets: NodeScan v0 starts a plan, while NodeScan[1] v3 runs
// on the rows of op 1.
std::string in_text(std::optional<OpIndex> input) {
  return input ? "[" + std::to_string(*input) + "]" : "";
}
// Serves the ops whose input is a plain index; being an exact match, it is chosen over the
// optional overload.
std::string in_text(OpIndex input) { return "[" + std::to_string(input) + "]"; }

// The source of the step is printed on the left whatever the direction, so v4<-[v3]-v2 is a step
// from v4 to v2 against the direction of the relationship. The rel text arrives with its brackets
// already on.
std::string dir_arrow(Direction d, const std::string& rel) {
  switch (d) {
    case Direction::Right: return "-" + rel + "->";
    case Direction::Left: return "<-" + rel + "-";
    case Direction::Undirected: return "-" + rel + "-";
  }
  return "?";
}

// Unlike labels_text there is no leading space, because the result follows the variable directly
// inside the brackets: [v1:T].
std::string types_text(const std::vector<std::string>& types) {
  if (types.empty()) return "";
  std::string out = ":";
  for (std::size_t i = 0; i < types.size(); ++i) {
    if (i > 0) out += "|";
    out += types[i];
  }
  return out;
}

std::string text_kind(TextPredicate p) {
  switch (p) {
    case TextPredicate::StartsWith: return "STARTS WITH";
    case TextPredicate::EndsWith: return "ENDS WITH";
    case TextPredicate::Contains: return "CONTAINS";
  }
  return "?";
}

// The closing parenthesis of distance( sits in the operator string, so an inclusive bound gives
// "distance(c) <= d" and a strict one "distance(c) < d". A predicate that is not a box must be a
// distance, otherwise std::get throws.
std::string point_text(const PointPredicate& p) {
  if (const auto* box = std::get_if<PointPredicate::WithinBBox>(&p.node)) {
    return "bbox(" + show(box->lower_left) + ", " + show(box->upper_right) + ")";
  }
  const auto& d = std::get<PointPredicate::WithinDistance>(p.node);
  return std::string("distance(") + show(d.center) + (d.inclusive ? ") <= " : ") < ") +
         show(d.max_distance);
}

// Each bound brings its own leading space and a missing bound adds nothing. Following the key, a
// lower bound alone gives "w > 5"; an inclusive 1 and a strict 9 give "w >= 1 < 9".
std::string range_text(const std::optional<ResolvedExpr>& lo, bool lo_inc,
                       const std::optional<ResolvedExpr>& hi, bool hi_inc) {
  std::string out;
  if (lo) out += std::string(lo_inc ? " >= " : " > ") + show(*lo);
  if (hi) out += std::string(hi_inc ? " <= " : " < ") + show(*hi);
  return out;
}

// The describe overloads are picked by std::visit in show, so an operator kind added to either
// plan variant does not compile until it has an overload here or a branch there.
std::string describe(const ArgumentExec&) { return "Argument"; }
std::string describe(const NodeScanExec& r) {
  return "NodeScan" + in_text(r.input) + " " + var_text(r.var);
}
// Logical and physical plans share this struct but print it under different names, so the caller
// passes the name, and there is no plain describe for it.
std::string describe_scan(const char* kind, const NodeByLabelScanExec& r) {
  return kind + in_text(r.input) + " " + var_text(r.var) + labels_text(r.labels);
}
std::string describe(const NodeByIdSeekExec& r) {
  return "NodeByIdSeek" + in_text(r.input) + " " + var_text(r.var) + labels_text(r.labels) +
         " ids=" + show(r.ids) + (r.in_list ? " in" : "");
}
std::string describe(const NodeByPropertyScanExec& r) {
  return "NodeByPropertyScan" + in_text(r.input) + " " + var_text(r.var) + labels_text(r.labels) +
         " " + r.key + (r.in_list ? " IN " : " = ") + show(r.value);
}
std::string describe(const NodeByPropertyRangeScanExec& r) {
  std::string out = "NodeByPropertyRangeScan" + in_text(r.input) + " " + var_text(r.var) +
                    labels_text(r.labels) + " " + r.key +
                    range_text(r.lo, r.lo_inclusive, r.hi, r.hi_inclusive);
  // Printed only when the scan carries an order, so a test sees at once whether a sort direction
  // was pushed into the scan.
  if (r.order) out += r.order == SortDirection::Asc ? " order=ASC" : " order=DESC";
  return out;
}
std::string describe(const NodeByTextScanExec& r) {
  return "NodeByTextScan" + in_text(r.input) + " " + var_text(r.var) + labels_text(r.labels) + " " +
         r.key + " " + text_kind(r.predicate) + " " + show(r.query);
}
std::string describe(const NodeByPointScanExec& r) {
  return "NodeByPointScan" + in_text(r.input) + " " + var_text(r.var) + labels_text(r.labels) +
         " " + r.key + " " + point_text(r.predicate);
}
// Shared head of the relationship scans and seeks, laid out like an expansion so that plans
// compare easily: RelByPropertyRangeScan v0-[v1:T]->v2. The relationship variable is required
// here, while an expansion may have none.
std::string rel_head(const char* kind, std::optional<OpIndex> input, VarId src, VarId rel, VarId dst,
                     const std::vector<std::string>& types, Direction d) {
  return kind + in_text(input) + " " + var_text(src) +
         dir_arrow(d, "[" + var_text(rel) + types_text(types) + "]") + var_text(dst);
}
std::string describe(const RelByPropertyRangeScanExec& r) {
  return rel_head("RelByPropertyRangeScan", r.input, r.src, r.rel, r.dst, r.types, r.direction) +
         " " + r.key + range_text(r.lo, r.lo_inclusive, r.hi, r.hi_inclusive);
}
std::string describe(const RelByTextScanExec& r) {
  return rel_head("RelByTextScan", r.input, r.src, r.rel, r.dst, r.types, r.direction) + " " +
         r.key + " " + text_kind(r.predicate) + " " + show(r.query);
}
std::string describe(const RelByPointScanExec& r) {
  return rel_head("RelByPointScan", r.input, r.src, r.rel, r.dst, r.types, r.direction) + " " +
         r.key + " " + point_text(r.predicate);
}
// The labels belong to the source node although they are printed after the destination.
std::string describe(const RelByIdSeekExec& r) {
  return rel_head("RelByIdSeek", r.input, r.src, r.rel, r.dst, r.types, r.direction) +
         labels_text(r.src_labels) + " ids=" + show(r.ids) + (r.in_list ? " in" : "");
}
// Optional parts follow the step in a fixed order: range, properties, walk form, uniqueness. A
// part that is absent prints nothing, so a plain step is just Expand[0] v0-[v1]->v2.
std::string describe(const ExpandExec& r) {
  std::string rel = r.rel ? var_text(*r.rel) : "";
  std::string out = "Expand" + in_text(r.input) + " " + var_text(r.src) +
                    dir_arrow(r.direction, "[" + rel + types_text(r.types) + "]") + var_text(r.dst);
  // Only a variable-length step has a range, and either end may be open: [*] prints *.., [*2]
  // prints *2..2 and [*0..] prints *0.. with the zero kept, since the test is for presence and not
  // for value.
  if (r.range) {
    out += " *" + (r.range->start ? std::to_string(*r.range->start) : std::string()) + ".." +
           (r.range->end ? std::to_string(*r.range->end) : std::string());
  }
  if (r.rel_properties) out += " props=" + show(*r.rel_properties);
  // The three forms named here are the ones that avoid binding the walk as a list. A walk that the
  // statement reads as a list prints no walk= text, as in Expand[0] v0-[v1]->v2 *.. for RETURN r.
  if (r.walk_binding == WalkBinding::Path) out += " walk=path";
  if (r.walk_binding == WalkBinding::Uniqueness) out += " walk=unique";
  if (r.walk_binding == WalkBinding::Nothing) out += " walk=none";
  // The step holds a count into the relationship list of its pattern, and the relationships it
  // must differ from are the first before entries. For the third step of
  // (a)-[r]->(b)-[s]->(c)-[t]->(d) the count is 2 and the text is "unique from v1 v3". The count
  // must not exceed the length of the list. A star marks an entry that is itself a list of
  // relationships.
  if (r.unique.any()) {
    out += " unique from";
    for (std::uint32_t k = 0; k < r.unique.before; ++k) {
      const PatternRel& before = (*r.unique.rels)[k];
      out += " " + var_text(before.var) + (before.list ? "*" : "");
    }
  }
  return out;
}
std::string describe(const FilterExec& r) { return "Filter" + in_text(r.input) + " " + show(r.predicate); }
std::string describe(const ProjectionExec& r) {
  return "Projection" + in_text(r.input) + " " + items_text(r.items) +
         (r.distinct ? " distinct" : "") + (r.include_existing ? " +existing" : "");
}
std::string describe(const UnwindExec& r) {
  return "Unwind" + in_text(r.input) + " " + var_text(r.alias) + " IN " + show(r.expr);
}
std::string describe(const HashAggregationExec& r) {
  return "Aggregation" + in_text(r.input) + " keys=" + items_text(r.group_by) +
         " aggs=" + items_text(r.aggregates);
}
// top_k is a fixed number while limit is an expression, and they are printed independently. With a
// skip, the limit reads as a sum: skip 5 and limit 10 give limit=5+10, the rows the sort has to
// keep.
std::string describe(const SortExec& r) {
  std::string out = "Sort" + in_text(r.input) + " (" + joined(r.items, [](const ResolvedSortItem& s) {
                      return show(s.expr) + (s.direction == SortDirection::Asc ? " ASC" : " DESC");
                    }) + ")";
  if (r.top_k) out += " top_k=" + std::to_string(*r.top_k);
  if (r.limit) {
    out += " limit=" + (r.limit->skip ? show(*r.limit->skip) + "+" : std::string()) + show(r.limit->limit);
  }
  return out;
}
std::string describe(const LimitExec& r) {
  std::string out = "Limit" + in_text(r.input);
  if (r.skip) out += " skip=" + show(*r.skip);
  if (r.limit) out += " limit=" + show(*r.limit);
  return out;
}
// The writing ops print little more than their name and input, so the printed plan shows where a
// write happens but not what it writes; a test of the latter has to look at the op.
std::string describe(const CreateExec& r) { return "Create" + in_text(r.input); }
std::string describe(const MergeExec& r) { return "Merge" + in_text(r.input); }
std::string describe(const DeleteExec& r) {
  return "Delete" + in_text(r.input) + (r.detach ? " detach" : "");
}
std::string describe(const SetExec& r) { return "Set" + in_text(r.input); }
std::string describe(const RemoveExec& r) { return "Remove" + in_text(r.input); }
// The body is given only by its number of entries, not by their content.
std::string describe(const ForeachExec& r) {
  return "Foreach" + in_text(r.input) + " " + var_text(r.variable) + " IN " + show(r.list) +
         " body=" + std::to_string(r.body.size());
}
std::string vars_text(const std::vector<VarId>& vars) {
  return "(" + joined(vars, [](VarId x) { return var_text(x); }) + ")";
}
// input is the op that supplies the outer rows and inner the last op of the optional side, so
// "OptionalMatch[1] inner=3" joins two branches of the same op list. The new= list may also name
// variables the outer side has bound, such as v2 for a pattern that starts at a node matched
// earlier.
std::string describe(const OptionalMatchExec& r) {
  return "OptionalMatch" + in_text(r.input) + " inner=" + std::to_string(r.inner) +
         " new=" + vars_text(r.new_vars);
}
// shortest_path_all has three states: unset is an ordinary path and prints nothing, false prints "
// shortest" and true prints " all". The first test is for presence, the second for the value.
std::string describe(const PathBuildExec& r) {
  std::string out = "PathBuild" + in_text(r.input) + " " + var_text(r.output) +
                    " nodes=" + vars_text(r.node_vars) + " rels=" + vars_text(r.rel_vars);
  if (r.shortest_path_all) out += *r.shortest_path_all ? " all" : " shortest";
  if (r.part_input) out += " from=" + std::to_string(*r.part_input);
  return out;
}
std::string describe(const CallSubqueryExec& r) {
  return "CallSubquery" + in_text(r.input) + " inner=" + std::to_string(r.inner) +
         " new=" + vars_text(r.new_vars);
}

}  // namespace

// Binary expressions are always put in parentheses, so the nesting of the tree can be read without
// precedence rules: ((v4 <> v1) AND (edge.id(v4) = 5)).
std::string show(const ResolvedExpr& expr) {
  return std::visit(
      [](const auto& n) -> std::string {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, ResolvedExpr::Variable>) {
          return var_text(n.id);
        } else if constexpr (std::is_same_v<T, ResolvedExpr::Literal>) {
          const auto& val = n.value.node;
          if (const auto* i = std::get_if<LiteralValue::Integer>(&val)) return std::to_string(i->value);
          if (const auto* f = std::get_if<LiteralValue::Float>(&val)) return ast::debug_float(f->value);
          if (const auto* s = std::get_if<LiteralValue::String>(&val)) return "'" + s->value + "'";
          if (const auto* t = std::get_if<LiteralValue::TypeName>(&val)) return "TYPE " + t->value;
          if (const auto* b = std::get_if<LiteralValue::Bool>(&val)) return b->value ? "true" : "false";
          return "null";
        } else if constexpr (std::is_same_v<T, ResolvedExpr::Property>) {
          return show(*n.expr) + "." + n.property;
        } else if constexpr (std::is_same_v<T, ResolvedExpr::Binary>) {
          // The null tests return before the right operand is touched, as only the left one has
          // meaning for them.
          if (n.op == BinaryOp::IsNull || n.op == BinaryOp::IsNotNull) {
            return "(" + show(*n.lhs) + " " + op_text(n.op) + ")";
          }
          return "(" + show(*n.lhs) + " " + op_text(n.op) + " " + show(*n.rhs) + ")";
        } else if constexpr (std::is_same_v<T, ResolvedExpr::Unary>) {
          std::string op = n.op == UnaryOp::Not ? "NOT " : n.op == UnaryOp::Neg ? "-" : "+";
          return op + show(*n.expr);
        } else if constexpr (std::is_same_v<T, ResolvedExpr::Function>) {
          // The star is for aggregates only; an ordinary function without arguments prints empty
          // parentheses.
          std::string args = n.args.empty() && n.function.is_aggregate()
                                 ? "*"
                                 : joined(n.args, [](const ResolvedExpr& a) { return show(a); });
          return std::string(n.function.name()) + "(" + (n.distinct ? "DISTINCT " : "") + args + ")";
        } else if constexpr (std::is_same_v<T, ResolvedExpr::List>) {
          // A list can be held in a compact constant form, and then items is not looked at. Both
          // forms print alike, so expected text does not depend on which one the analyzer chose.
          if (n.constant) {
            return "[" + joined(*n.constant, [](const ast::ConstantList::Item& a) {
                     return show(ResolvedExpr::Literal{analyzer::literal_of(a)});
                   }) + "]";
          }
          return "[" + joined(n.items, [](const ResolvedExpr& a) { return show(a); }) + "]";
        } else if constexpr (std::is_same_v<T, ResolvedExpr::Map>) {
          return "{" + joined(n.entries, [](const auto& e) { return e.first + ": " + show(e.second); }) +
                 "}";
        } else if constexpr (std::is_same_v<T, ResolvedExpr::Case>) {
          std::string out = "CASE";
          if (n.input) out += " " + show(*n.input);
          for (const auto& alt : n.alternatives) {
            out += " WHEN " + show(alt.first) + " THEN " + show(alt.second);
          }
          if (n.else_expr) out += " ELSE " + show(*n.else_expr);
          return out + " END";
        } else if constexpr (std::is_same_v<T, ResolvedExpr::Parameter>) {
          return "$" + n.name;
        } else if constexpr (std::is_same_v<T, ResolvedExpr::ListPredicate>) {
          std::string kind = n.kind == ListPredicateKind::All    ? "all"
                             : n.kind == ListPredicateKind::Any  ? "any"
                             : n.kind == ListPredicateKind::None ? "none"
                                                                 : "single";
          return kind + "(" + var_text(n.variable) + " IN " + show(*n.list) + " WHERE " +
                 show(*n.predicate) + ")";
        } else if constexpr (std::is_same_v<T, ResolvedExpr::Index>) {
          return show(*n.expr) + "[" + show(*n.index) + "]";
        } else if constexpr (std::is_same_v<T, ResolvedExpr::ExistsSubquery>) {
          // Subqueries and pattern comprehensions print as a bare word, so two plans that differ
          // only inside them have the same text.
          return "EXISTS";
        } else if constexpr (std::is_same_v<T, ResolvedExpr::PatternComprehension>) {
          return "PATTERN";
        } else {
          return "<expr>";
        }
      },
      expr.node);
}

// Logical form of an op. It differs from the physical one in two names: a label scan is NodeScan
// here and NodeByLabelScan there, and Aggregation becomes HashAggregation.
std::string show(const LogicalOp& op) {
  return std::visit(
      [](const auto& r) -> std::string {
        using T = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<T, NodeByLabelScanExec>) {
          return describe_scan("NodeScan", r);
        } else {
          return describe(r);
        }
      },
      op.node);
}

std::string show(const PhysicalOp& op) {
  return std::visit(
      [](const auto& r) -> std::string {
        using T = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<T, NodeByLabelScanExec>) {
          return describe_scan("NodeByLabelScan", r);
        } else if constexpr (std::is_same_v<T, HashAggregationExec>) {
          return "Hash" + describe(r);
        } else {
          return describe(r);
        }
      },
      op.node);
}

// The number that starts each line is the index of the op, which is what the [n], inner= and from=
// references in other lines point to.
std::string show(const std::vector<LogicalOp>& ops) {
  std::string out;
  for (std::size_t i = 0; i < ops.size(); ++i) out += std::to_string(i) + " " + show(ops[i]) + "\n";
  return out;
}

// The root is printed on its own line because the result comes from that op, and the order of the
// list alone does not state which one it is.
std::string show(const PhysicalPlan& plan) {
  std::string out;
  for (std::size_t i = 0; i < plan.ops.size(); ++i) {
    out += std::to_string(i) + " " + show(plan.ops[i]) + "\n";
  }
  return out + "root " + std::to_string(plan.root) + "\n";
}

std::string Planned::text() const { return show(ops) + "root " + std::to_string(root) + "\n"; }

// Runs the planner alone, without the later compiler stages. The census comes first because it
// supplies the first free variable id: with v0 to v3 used by the query, hidden relationship
// variables start at v4 and cannot clash. plan_query must run before bound, bound_scans and the
// arena are read, and the arena is taken last.
Planned plan_clauses(const std::vector<ResolvedClause>& clauses, store::GraphStats stats) {
  ResolvedQuery query;
  query.clauses = clauses;
  VarCensus census = take_var_census(query);
  std::uint32_t next_hidden = census.next_free;
  Planner planner(StatsView(std::move(stats)), census, next_hidden);
  Planned out;
  out.root = plan_query(planner, clauses);
  out.bound = planner.bound();
  out.bound_scans = planner.bound_scans();
  out.ops = planner.take_arena();
  return out;
}

}  // namespace zelk::compiler::test

namespace zelk::compiler::test {

// Takes hand-built clauses to the physical plan, so its result prints with the physical operator
// names.
PhysicalPlan compile_clauses(const std::vector<ResolvedClause>& clauses, store::GraphStats stats) {
  ResolvedQuery query;
  query.clauses = clauses;
  return compile_physical(query, stats);
}

}  // namespace zelk::compiler::test

namespace zelk::compiler::test {

// A query that does not parse or analyze throws with its text in the message, so callers get a
// complete resolved query or none. The result is moved out explicitly, since returning *resolved
// by itself would copy the query.
ResolvedQuery analyze_text(const std::string& text) {
  auto document = parser::parse_query(text);
  if (!document) throw std::runtime_error("does not parse: " + text);
  Analyzer analyzer;
  auto resolved = analyzer.analyze(*document);
  if (!resolved) throw std::runtime_error("does not analyze: " + text + ": " + resolved.error().display());
  return std::move(*resolved);
}

// Gives the logical plan, before any index rewrite. The clauses belong to a temporary query, which
// lives until plan_clauses has returned; the ops in the result are its own.
Planned plan_text(const std::string& text, store::GraphStats stats) {
  return plan_clauses(analyze_text(text).clauses, std::move(stats));
}

// Goes through the full compiler, so index rewrites show in the plan: edge.id(s) = 5 in the WHERE
// can come out as RelByIdSeek here, where plan_text is the choice for testing the planner's own
// steps.
CompiledQuery compile_text(const std::string& text, store::GraphStats stats) {
  return Compiler::compile(analyze_text(text), stats);
}

}  // namespace zelk::compiler::test
