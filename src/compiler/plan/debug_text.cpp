/*
 * Renders one plan operator, physical or logical, as a line of text. `debug_text` picks the kind
 * name from a table by the variant's index, then visits the held struct with the `record` overload
 * for its type. That overload chains the fields through a `Record`, which formats each value with
 * `val`; `val` recurses through lists and optionals and leaves expressions, patterns and clauses
 * to the analyzer's own rendering. An operator's inputs appear as index numbers, not as nested
 * text, so a line covers one operator and needs the plan's array to be followed further. Both
 * operator families share the same `record` overloads, because the logical kinds are aliases of
 * the physical structs.
 */
#include "compiler/plan/debug_text.hpp"

#include <string_view>
#include <type_traits>

#include "analyzer/resolved/debug_text.hpp"
#include "ast/debug_text.hpp"
#include "ast/pattern.hpp"
#include "ast/reading_clause.hpp"

namespace zelk::compiler {
namespace {

// A text in the resolved model's quoted form (escapes included), taken from
// the rendering of a string literal so the two never disagree.
std::string quoted(const std::string& text) {
  // The cut depends on the exact wrapper the analyzer writes: 7 characters of `String(` in front
  // and one `)` behind, 8 in all. For the text ab the rendering is `String("ab")`, 12 characters,
  // and `substr(7, 4)` leaves `"ab"` with its quotes. If that wrapper changes, both numbers must
  // change with it.
  std::string rendered =
      analyzer::debug_text(analyzer::LiteralValue{analyzer::LiteralValue::String{text}});
  // `String("...")`
  return rendered.substr(7, rendered.size() - 8);
}

// This overload also attracts pointers: a `const char*` converts to bool in preference to
// `std::string`, so a string literal passed to `val` would print as true. Pass a `std::string` for
// text.
std::string val(bool v) { return v ? "true" : "false"; }
// Indexes and counts need to arrive as exactly `std::size_t`. A narrower integer converts equally
// well to bool and to this type, which makes the call ambiguous; hence the explicit conversion of
// `unique.before` in the Expand record.
std::string val(std::size_t v) { return std::to_string(v); }
std::string val(VarId v) { return analyzer::debug_text(v); }
std::string val(const std::string& v) { return quoted(v); }
// Resolved model values are delegated, so an expression inside a plan line reads just as it does
// in the analyzer's own debug text, and a change there shows here without an edit.
std::string val(const ResolvedExpr& v) { return analyzer::debug_text(v); }
std::string val(const ResolvedProjection& v) { return analyzer::debug_text(v); }
std::string val(const ResolvedSortItem& v) { return analyzer::debug_text(v); }
std::string val(const ResolvedSetItem& v) { return analyzer::debug_text(v); }
std::string val(const ResolvedRemoveItem& v) { return analyzer::debug_text(v); }
std::string val(const ResolvedMergeAction& v) { return analyzer::debug_text(v); }
std::string val(const ResolvedClause& v) { return analyzer::debug_text(v); }
std::string val(const ResolvedPattern& v) { return analyzer::debug_text(v); }
std::string val(const ResolvedPatternPart& v) { return analyzer::debug_text(v); }
std::string val(const RangeLiteral& v) { return ast::debug_text(v); }
std::string val(Direction v) { return std::string(ast::debug_name(v)); }
std::string val(WalkBinding v) {
  switch (v) {
    case WalkBinding::List: return "List";
    case WalkBinding::Path: return "Path";
    case WalkBinding::Uniqueness: return "Uniqueness";
    case WalkBinding::Nothing: return "Nothing";
  }
  // Reached only by a value outside the four enumerators. The switch has no default label, so that
  // a compiler with switch warnings on can point out an enumerator added without a case.
  return "List";
}
std::string val(SortDirection v) { return std::string(ast::debug_name(v)); }
// Calls the public overload of this namespace, defined further down and declared in the header.
// `PointPredicate` and `SortLimit` take the same way, and come back through `Record` and `val` for
// their own fields.
std::string val(TextPredicate v) { return debug_text(v); }
std::string val(const PointPredicate& v) { return debug_text(v); }
std::string val(const SortLimit& v) { return debug_text(v); }

// Elements may themselves be lists, which nest their brackets. Overloads for plain types such as
// bool and `std::string` must stay above this template: argument-dependent lookup does not search
// this namespace for them, so one declared later would not be found. An empty list gives `[]`, and
// two strings A and B give `["A", "B"]`.
template <class T>
std::string val(const std::vector<T>& list) {
  std::string out = "[";
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i > 0) out += ", ";
    out += val(list[i]);
  }
  out += "]";
  return out;
}

template <class T>
std::string val(const std::optional<T>& v) {
  // Asks whether a value is held, not what it is: an `optional<bool>` holding false prints
  // `Some(false)`, and only an empty one prints `None`.
  if (!v) return "None";
  return "Some(" + val(*v) + ")";
}

// `Name { a: x, b: y }`, or `Name` without fields.
class Record {
 public:
  explicit Record(std::string_view name) : out_(name) {}
  template <class T>
  Record& f(std::string_view name, const T& value) {
    // The first field opens the brace and later ones add a comma. With `input` 3 and then an
    // absent `skip`, the text grows from `LimitExec` to `LimitExec { input: 3` and then `LimitExec
    // { input: 3, skip: None`; `done` adds the closing brace.
    out_ += first_ ? " { " : ", ";
    first_ = false;
    out_ += name;
    out_ += ": ";
    out_ += val(value);
    return *this;
  }
  // Ends the chain and must be called once, last: it moves the text out and leaves the record
  // without usable content. Without a preceding `f` no brace was opened, so none is closed and the
  // bare name comes back.
  std::string done() {
    if (!first_) out_ += " }";
    // A member is not moved implicitly on return, so without `std::move` the text would be copied.
    return std::move(out_);
  }

 private:
  std::string out_;
  bool first_ = true;
};

// The `record` overloads list their fields by hand, in declaration order. A field added to a
// struct stays out of the text until it is added here too.
std::string record(const ArgumentExec&) { return "ArgumentExec"; }
std::string record(const NodeScanExec& r) {
  return Record("NodeScanExec").f("input", r.input).f("var", r.var).done();
}
std::string record(const NodeByLabelScanExec& r) {
  return Record("NodeByLabelScanExec")
      .f("input", r.input)
      .f("var", r.var)
      .f("labels", r.labels)
      .done();
}
// `ids` is printed as an unevaluated expression, so `in_list` is what tells a single id from a
// list of them.
std::string record(const NodeByIdSeekExec& r) {
  return Record("NodeByIdSeekExec")
      .f("input", r.input)
      .f("var", r.var)
      .f("labels", r.labels)
      .f("ids", r.ids)
      .f("in_list", r.in_list)
      .done();
}
std::string record(const NodeByPropertyScanExec& r) {
  return Record("NodeByPropertyScanExec")
      .f("input", r.input)
      .f("var", r.var)
      .f("labels", r.labels)
      .f("key", r.key)
      .f("value", r.value)
      .f("in_list", r.in_list)
      .done();
}
// The inclusive flags are printed even when their bound is `None`, where they have no bound to
// qualify.
std::string record(const NodeByPropertyRangeScanExec& r) {
  return Record("NodeByPropertyRangeScanExec")
      .f("input", r.input)
      .f("var", r.var)
      .f("labels", r.labels)
      .f("key", r.key)
      .f("lo", r.lo)
      .f("lo_inclusive", r.lo_inclusive)
      .f("hi", r.hi)
      .f("hi_inclusive", r.hi_inclusive)
      .f("order", r.order)
      .done();
}
std::string record(const NodeByTextScanExec& r) {
  return Record("NodeByTextScanExec")
      .f("input", r.input)
      .f("var", r.var)
      .f("labels", r.labels)
      .f("key", r.key)
      .f("predicate", r.predicate)
      .f("query", r.query)
      .done();
}
std::string record(const NodeByPointScanExec& r) {
  return Record("NodeByPointScanExec")
      .f("input", r.input)
      .f("var", r.var)
      .f("labels", r.labels)
      .f("key", r.key)
      .f("predicate", r.predicate)
      .done();
}
std::string record(const RelByPropertyRangeScanExec& r) {
  return Record("RelByPropertyRangeScanExec")
      .f("input", r.input)
      .f("src", r.src)
      .f("rel", r.rel)
      .f("dst", r.dst)
      .f("types", r.types)
      .f("direction", r.direction)
      .f("key", r.key)
      .f("lo", r.lo)
      .f("lo_inclusive", r.lo_inclusive)
      .f("hi", r.hi)
      .f("hi_inclusive", r.hi_inclusive)
      .done();
}
std::string record(const RelByTextScanExec& r) {
  return Record("RelByTextScanExec")
      .f("input", r.input)
      .f("src", r.src)
      .f("rel", r.rel)
      .f("dst", r.dst)
      .f("types", r.types)
      .f("direction", r.direction)
      .f("key", r.key)
      .f("predicate", r.predicate)
      .f("query", r.query)
      .done();
}
std::string record(const RelByPointScanExec& r) {
  return Record("RelByPointScanExec")
      .f("input", r.input)
      .f("src", r.src)
      .f("rel", r.rel)
      .f("dst", r.dst)
      .f("types", r.types)
      .f("direction", r.direction)
      .f("key", r.key)
      .f("predicate", r.predicate)
      .done();
}
std::string record(const RelByIdSeekExec& r) {
  return Record("RelByIdSeekExec")
      .f("input", r.input)
      .f("src", r.src)
      .f("src_labels", r.src_labels)
      .f("rel", r.rel)
      .f("dst", r.dst)
      .f("types", r.types)
      .f("direction", r.direction)
      .f("ids", r.ids)
      .f("in_list", r.in_list)
      .done();
}
// Held in a named `Record` rather than one chain because the last two fields are conditional. When
// `unique_before` or `walk_binding` is missing from the text, the operator has the default, no
// uniqueness test or a List binding.
std::string record(const ExpandExec& r) {
  Record out("ExpandExec");
  out.f("input", r.input)
      .f("src", r.src)
      .f("rel", r.rel)
      .f("dst", r.dst)
      .f("types", r.types)
      .f("direction", r.direction)
      .f("rel_properties", r.rel_properties)
      .f("range", r.range);
  // How many of its pattern's relationships it differs from, when any.
  if (r.unique.any()) out.f("unique_before", std::size_t{r.unique.before});
  // How the walk is bound, when not as a list.
  if (r.walk_binding != WalkBinding::List) out.f("walk_binding", r.walk_binding);
  return out.done();
}
std::string record(const FilterExec& r) {
  return Record("FilterExec").f("input", r.input).f("predicate", r.predicate).done();
}
std::string record(const ProjectionExec& r) {
  return Record("ProjectionExec")
      .f("input", r.input)
      .f("distinct", r.distinct)
      .f("items", r.items)
      .f("include_existing", r.include_existing)
      .done();
}
std::string record(const UnwindExec& r) {
  return Record("UnwindExec").f("input", r.input).f("expr", r.expr).f("alias", r.alias).done();
}
std::string record(const HashAggregationExec& r) {
  return Record("HashAggregationExec")
      .f("input", r.input)
      .f("group_by", r.group_by)
      .f("aggregates", r.aggregates)
      .done();
}
// `top_k` is a plain number, as in `Some(10)`, while `limit` holds expressions and nests a whole
// `SortLimit` record inside its `Some(...)`.
std::string record(const SortExec& r) {
  return Record("SortExec")
      .f("input", r.input)
      .f("items", r.items)
      .f("top_k", r.top_k)
      .f("limit", r.limit)
      .done();
}
std::string record(const LimitExec& r) {
  return Record("LimitExec").f("input", r.input).f("skip", r.skip).f("limit", r.limit).done();
}
std::string record(const CreateExec& r) {
  return Record("CreateExec").f("input", r.input).f("pattern", r.pattern).done();
}
std::string record(const MergeExec& r) {
  return Record("MergeExec")
      .f("input", r.input)
      .f("pattern_part", r.pattern_part)
      .f("actions", r.actions)
      .done();
}
std::string record(const DeleteExec& r) {
  return Record("DeleteExec")
      .f("input", r.input)
      .f("detach", r.detach)
      .f("expressions", r.expressions)
      .done();
}
std::string record(const SetExec& r) {
  return Record("SetExec").f("input", r.input).f("items", r.items).done();
}
std::string record(const RemoveExec& r) {
  return Record("RemoveExec").f("input", r.input).f("items", r.items).done();
}
// The body is a list of resolved clauses rather than operators, so its text is written out in full
// here instead of as an index.
std::string record(const ForeachExec& r) {
  return Record("ForeachExec")
      .f("input", r.input)
      .f("variable", r.variable)
      .f("list", r.list)
      .f("body", r.body)
      .done();
}
// `inner` is an index into the same operator array as `input`; the inner plan's operators are not
// printed with this one.
std::string record(const OptionalMatchExec& r) {
  return Record("OptionalMatchExec")
      .f("input", r.input)
      .f("inner", r.inner)
      .f("new_vars", r.new_vars)
      .done();
}
std::string record(const PathBuildExec& r) {
  return Record("PathBuildExec")
      .f("input", r.input)
      .f("output", r.output)
      .f("node_vars", r.node_vars)
      .f("rel_vars", r.rel_vars)
      .f("shortest_path_all", r.shortest_path_all)
      .f("part_input", r.part_input)
      .done();
}
std::string record(const CallSubqueryExec& r) {
  return Record("CallSubqueryExec")
      .f("input", r.input)
      .f("inner", r.inner)
      .f("new_vars", r.new_vars)
      .done();
}

// Indexed by the variant's index, so the order must be that of `PhysicalOp::Variant`: index 2 is
// NodeByLabelScan and index 19 is Create.
constexpr std::string_view kPhysicalNames[] = {
    "Argument",          "NodeScan",         "NodeByLabelScan",        "NodeByIdSeek",
    "NodeByPropertyScan", "NodeByPropertyRangeScan", "NodeByTextScan", "NodeByPointScan",
    "RelByPropertyRangeScan", "RelByTextScan", "RelByPointScan",       "RelByIdSeek",
    "Expand",            "Filter",           "Projection",             "Unwind",
    "HashAggregation",   "Sort",             "Limit",                  "Create",
    "Merge",             "Delete",           "Set",                    "Remove",
    "Foreach",           "OptionalMatch",    "PathBuild",              "CallSubquery"};
// Compares the counts only. Two names in the wrong order still compile and would label operators
// wrongly.
static_assert(std::size(kPhysicalNames) == std::variant_size_v<PhysicalOp::Variant>);

// Follows `LogicalOp::Variant`, not the physical order: there is no separate label scan, and
// Create stands at 22, after Remove, where the physical table has it at 19.
constexpr std::string_view kLogicalNames[] = {
    "Argument",     "NodeScan",       "NodeByIdSeek",   "NodeByPropertyScan",
    "NodeByPropertyRangeScan", "NodeByTextScan", "NodeByPointScan", "RelByPropertyRangeScan",
    "RelByTextScan", "RelByPointScan", "RelByIdSeek",   "Expand",
    "Filter",       "Projection",     "Unwind",         "Aggregation",
    "Sort",         "Limit",          "Merge",          "Delete",
    "Set",          "Remove",         "Create",         "Foreach",
    "OptionalMatch", "PathBuild",     "CallSubquery"};
static_assert(std::size(kLogicalNames) == std::variant_size_v<LogicalOp::Variant>);

}  // namespace

std::string debug_text(const PhysicalOp& op) {
  std::string out(kPhysicalNames[op.node.index()]);
  out += "(";
  // The visitor must compile for every alternative, so a new kind without a `record` overload
  // stops the build here.
  out += std::visit([](const auto& r) { return record(r); }, op.node);
  out += ")";
  return out;
}

std::string debug_text(const LogicalOp& op) {
  std::string out(kLogicalNames[op.node.index()]);
  out += "(";
  out += std::visit([](const auto& r) { return record(r); }, op.node);
  out += ")";
  return out;
}

std::string debug_text(TextPredicate value) {
  switch (value) {
    case TextPredicate::StartsWith:
      return "StartsWith";
    case TextPredicate::EndsWith:
      return "EndsWith";
    case TextPredicate::Contains:
      return "Contains";
  }
  return "StartsWith";
}

std::string debug_text(const PointPredicate& value) {
  if (const auto* box = std::get_if<PointPredicate::WithinBBox>(&value.node)) {
    return Record("WithinBBox")
        .f("lower_left", box->lower_left)
        .f("upper_right", box->upper_right)
        .done();
  }
  // Anything that is not a box is taken as a distance test. Should the variant gain another
  // alternative, `std::get` throws `std::bad_variant_access` for it until a branch is added above.
  const auto& d = std::get<PointPredicate::WithinDistance>(value.node);
  return Record("WithinDistance")
      .f("center", d.center)
      .f("max_distance", d.max_distance)
      .f("inclusive", d.inclusive)
      .done();
}

std::string debug_text(const SortLimit& value) {
  return Record("SortLimit").f("skip", value.skip).f("limit", value.limit).done();
}

// Gives callers outside this file the list form of `val`, which is local to it.
std::string debug_text(const LabelGroups& value) { return val(value); }

}  // namespace zelk::compiler
