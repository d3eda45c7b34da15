/*
 * Turns the flat operator arrays of a compiled query into a tree of names and detail texts.
 * plan_tree_from_compiled calls build_node once per plan; build_node asks describe for each
 * operator it reaches, and describe picks the describe_record overload for the operator's type.
 * The inputs an overload returns drive the walk, so the overload alone decides which operators
 * appear below its node and in what order. Trees can be very deep, so building and releasing them
 * both work by loops; the release reuses op_index as a list link, which makes that field
 * meaningless once destruction has begun.
 */
#include "compiler/plan_tree/plan_tree.hpp"

#include "analyzer/resolved/debug_text.hpp"
#include "ast/debug_text.hpp"
#include "ast/pattern.hpp"
#include "util/internal_error.hpp"

namespace zelk::compiler::plan_tree {
namespace {

// The one place that gives variables their printed form; the other helpers and the overloads below
// go through it, so a variable reads the same in each detail.
std::string var(VarId v) { return "v" + analyzer::to_string(v); }

std::string vars(const std::vector<VarId>& list) {
  std::string out;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i > 0) out += ", ";
    out += var(list[i]);
  }
  return out;
}

std::string types(const std::vector<std::string>& list) {
  std::string out;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i > 0) out += "|";
    out += list[i];
  }
  return out;
}

// The arrow is written as seen from the source: Right leaves it, Left enters it.
std::string direction(Direction d) {
  switch (d) {
    case Direction::Left:
      return "<-";
    case Direction::Right:
      return "->";
    case Direction::Undirected:
      return "-";
  }
  // Reached only by a value that no case names; it then reads as undirected.
  return "-";
}

std::string flag(bool b) { return b ? "true" : "false"; }

std::string text_kind(TextPredicate p) {
  switch (p) {
    case TextPredicate::StartsWith:
      return "STARTS WITH";
    case TextPredicate::EndsWith:
      return "ENDS WITH";
    case TextPredicate::Contains:
      return "CONTAINS";
  }
  // Only a value outside the three enumerators gets here, since each case returns.
  return "STARTS WITH";
}

using Details = std::map<std::string, std::string>;

// Writes a key only for a bound that exists, so a range open on one side shows one key. With an
// exclusive lower bound x and no upper bound the result is lo = "> x" and no hi; the inclusive
// flag of an absent bound is ignored.
void lo_hi(Details& d, const std::optional<ResolvedExpr>& lo, bool lo_inclusive,
           const std::optional<ResolvedExpr>& hi, bool hi_inclusive) {
  if (lo) d["lo"] = std::string(lo_inclusive ? ">=" : ">") + " " + expr_str(*lo);
  if (hi) d["hi"] = std::string(hi_inclusive ? "<=" : "<") + " " + expr_str(*hi);
}

// Fills the details of either point test. The key "predicate" tells a reader which other keys to
// expect: the two corners for a box, center and maxDistance for a distance.
void point_details(Details& d, const PointPredicate& p) {
  if (const auto* box = std::get_if<PointPredicate::WithinBBox>(&p.node)) {
    d["predicate"] = "withinBBox";
    d["lowerLeft"] = expr_str(box->lower_left);
    d["upperRight"] = expr_str(box->upper_right);
  } else {
    // With two alternatives, not being a box means being a distance. A third alternative added to
    // the variant would make this std::get throw, so it needs its own branch first.
    const auto& dist = std::get<PointPredicate::WithinDistance>(p.node);
    d["predicate"] = dist.inclusive ? "distance<=" : "distance<";
    d["center"] = expr_str(dist.center);
    d["maxDistance"] = expr_str(dist.max_distance);
  }
}

// Leaves the key out when there is no label condition, instead of showing an empty text. The key
// can be changed for labels that belong to one end of a relationship.
void labels_when_present(Details& d, const LabelGroups& labels, const char* key = "labels") {
  if (!labels.empty()) d[key] = label_groups_str(labels);
}

// Adds the details shared by the relationship scans and the id seek to those already in d. Missing
// types mean no type condition, so the key is left out rather than shown empty.
void rel_ends(Details& d, VarId src, VarId rel, VarId dst, const std::vector<std::string>& list,
              Direction dir) {
  d["src"] = var(src);
  d["rel"] = var(rel);
  d["dst"] = var(dst);
  if (!list.empty()) d["types"] = types(list);
  d["direction"] = direction(dir);
}

// For operators that can start a plan: without an input the list is empty, and the node becomes a
// leaf of the tree.
std::vector<OpIndex> optional_input(const std::optional<OpIndex>& input) {
  if (input) return {*input};
  return {};
}

// One overload per operator type. describe calls them through std::visit, so an operator type
// added to the variant without a matching overload fails to compile there. The inputs listed here
// become the children, in the same order.
Description describe_record(const ArgumentExec&) { return {"Argument", {}, {}}; }
Description describe_record(const NodeScanExec& r) {
  return {"NodeScan", optional_input(r.input), {{"var", var(r.var)}}};
}
Description describe_record(const NodeByLabelScanExec& r) {
  return {"NodeByLabelScan", optional_input(r.input),
          {{"var", var(r.var)}, {"labels", label_groups_str(r.labels)}}};
}
Description describe_record(const NodeByIdSeekExec& r) {
  Details d{{"var", var(r.var)}, {"ids", expr_str(r.ids)}};
  labels_when_present(d, r.labels);
  // The mode key appears only for the list form; its absence means the plain form. The property
  // scan and the relationship id seek follow the same convention.
  if (r.in_list) d["mode"] = "in";
  return {"NodeByIdSeek", optional_input(r.input), std::move(d)};
}
Description describe_record(const NodeByPropertyScanExec& r) {
  Details d{{"var", var(r.var)}, {"key", r.key}, {"value", expr_str(r.value)}};
  labels_when_present(d, r.labels);
  if (r.in_list) d["mode"] = "in";
  return {"NodeByPropertyScan", optional_input(r.input), std::move(d)};
}
Description describe_record(const NodeByPropertyRangeScanExec& r) {
  Details d{{"var", var(r.var)}, {"key", r.key}};
  labels_when_present(d, r.labels);
  lo_hi(d, r.lo, r.lo_inclusive, r.hi, r.hi_inclusive);
  return {"NodeByPropertyRangeScan", optional_input(r.input), std::move(d)};
}
Description describe_record(const NodeByTextScanExec& r) {
  Details d{{"var", var(r.var)},
            {"key", r.key},
            {"predicate", text_kind(r.predicate)},
            {"query", expr_str(r.query)}};
  labels_when_present(d, r.labels);
  return {"NodeByTextScan", optional_input(r.input), std::move(d)};
}
Description describe_record(const NodeByPointScanExec& r) {
  Details d{{"var", var(r.var)}, {"key", r.key}};
  labels_when_present(d, r.labels);
  point_details(d, r.predicate);
  return {"NodeByPointScan", optional_input(r.input), std::move(d)};
}
Description describe_record(const RelByPropertyRangeScanExec& r) {
  Details d{{"key", r.key}};
  rel_ends(d, r.src, r.rel, r.dst, r.types, r.direction);
  lo_hi(d, r.lo, r.lo_inclusive, r.hi, r.hi_inclusive);
  return {"RelByPropertyRangeScan", optional_input(r.input), std::move(d)};
}
Description describe_record(const RelByTextScanExec& r) {
  Details d{{"key", r.key}, {"predicate", text_kind(r.predicate)}, {"query", expr_str(r.query)}};
  rel_ends(d, r.src, r.rel, r.dst, r.types, r.direction);
  return {"RelByTextScan", optional_input(r.input), std::move(d)};
}
Description describe_record(const RelByPointScanExec& r) {
  Details d{{"key", r.key}};
  rel_ends(d, r.src, r.rel, r.dst, r.types, r.direction);
  point_details(d, r.predicate);
  return {"RelByPointScan", optional_input(r.input), std::move(d)};
}
Description describe_record(const RelByIdSeekExec& r) {
  Details d{{"ids", expr_str(r.ids)}};
  rel_ends(d, r.src, r.rel, r.dst, r.types, r.direction);
  // These labels restrict the source end only, hence the separate key next to the src variable.
  labels_when_present(d, r.src_labels, "src_labels");
  if (r.in_list) d["mode"] = "in";
  return {"RelByIdSeek", optional_input(r.input), std::move(d)};
}
Description describe_record(const ExpandExec& r) {
  Details d{{"src", var(r.src)}, {"dst", var(r.dst)}, {"direction", direction(r.direction)}};
  // The relationship variable, types, property map and length range are each optional, and each
  // one that is absent leaves its key out.
  if (r.rel) d["rel"] = var(*r.rel);
  if (!r.types.empty()) d["types"] = types(r.types);
  if (r.rel_properties) d["rel_properties"] = expr_str(*r.rel_properties);
  if (r.range) d["range"] = ast::debug_text(*r.range);
  // The count alone: the whole list would make the plan of a long pattern
  // render in the square of its length.
  if (r.unique.any()) d["unique"] = "unlike " + std::to_string(r.unique.before) + " earlier relationship(s)";
  return {"Expand", {r.input}, std::move(d)};
}
Description describe_record(const FilterExec& r) {
  return {"Filter", {r.input}, {{"predicate", expr_str(r.predicate)}}};
}
Description describe_record(const ProjectionExec& r) {
  return {"Projection",
          {r.input},
          {{"distinct", flag(r.distinct)},
           {"include_existing", flag(r.include_existing)},
           {"items", projection_names(r.items)}}};
}
Description describe_record(const UnwindExec& r) {
  return {"Unwind", {r.input}, {{"alias", var(r.alias)}, {"expr", expr_str(r.expr)}}};
}
Description describe_record(const HashAggregationExec& r) {
  return {"HashAggregation",
          {r.input},
          {{"group_by", projection_names(r.group_by)}, {"aggregates", projection_names(r.aggregates)}}};
}
Description describe_record(const SortExec& r) {
  Details d{{"items", std::to_string(r.items.size()) + " sort key(s)"}};
  // A bound known as a number wins over one evaluated at run time. With neither, the key is left
  // out and the sort keeps its whole input.
  if (r.top_k) {
    d["top_k"] = std::to_string(*r.top_k);
  } else if (r.limit) {
    // The rows that SKIP drops must come out of the sort as well, so the bound is the sum: a skip
    // of 5 and a limit of 10 need the first 15 rows. The sum is shown as text because its terms
    // are not numbers yet.
    d["top_k"] = r.limit->skip ? expr_str(*r.limit->skip) + " + " + expr_str(r.limit->limit)
                               : expr_str(r.limit->limit);
  }
  return {"Sort", {r.input}, std::move(d)};
}
Description describe_record(const LimitExec& r) {
  Details d;
  if (r.skip) d["skip"] = expr_str(*r.skip);
  if (r.limit) d["limit"] = expr_str(*r.limit);
  return {"Limit", {r.input}, std::move(d)};
}
Description describe_record(const CreateExec& r) {
  return {"Create",
          {r.input},
          {{"elements", std::to_string(r.pattern.parts.size()) + " pattern part(s)"}}};
}
Description describe_record(const MergeExec& r) {
  return {"Merge", {r.input}, {{"actions", std::to_string(r.actions.size())}}};
}
Description describe_record(const DeleteExec& r) {
  return {"Delete",
          {r.input},
          {{"detach", flag(r.detach)}, {"targets", std::to_string(r.expressions.size())}}};
}
Description describe_record(const SetExec& r) {
  return {"Set", {r.input}, {{"items", std::to_string(r.items.size())}}};
}
Description describe_record(const RemoveExec& r) {
  return {"Remove", {r.input}, {{"items", std::to_string(r.items.size())}}};
}
// The body is given as a count only; its contents are not inputs, so they do not appear as
// children of this node.
Description describe_record(const ForeachExec& r) {
  return {"Foreach",
          {r.input},
          {{"variable", var(r.variable)},
           {"list", expr_str(r.list)},
           {"body", std::to_string(r.body.size())}}};
}
// Two inputs: the incoming rows are the first child, the inner plan the second. CallSubquery uses
// the same order.
Description describe_record(const OptionalMatchExec& r) {
  return {"OptionalMatch", {r.input, r.inner}, {{"new_vars", vars(r.new_vars)}}};
}
Description describe_record(const PathBuildExec& r) {
  Details d{{"output", var(r.output)},
            {"nodes", std::to_string(r.node_vars.size())},
            {"rels", std::to_string(r.rel_vars.size())}};
  // The option has three states: no key when it is unset, otherwise "true" or "false". An explicit
  // false is therefore still visible.
  if (r.shortest_path_all) d["shortest_path_all"] = flag(*r.shortest_path_all);
  return {"PathBuild", {r.input}, std::move(d)};
}
Description describe_record(const CallSubqueryExec& r) {
  return {"CallSubquery", {r.input, r.inner}, {{"new_vars", vars(r.new_vars)}}};
}

}  // namespace

std::string expr_str(const ResolvedExpr& expr) { return analyzer::debug_text(expr); }

// The order of groups and of names inside a group is kept, because first_label_of_labels_detail
// reads the first name back out of this text.
std::string label_groups_str(const LabelGroups& groups) {
  std::string out;
  for (std::size_t g = 0; g < groups.size(); ++g) {
    if (g > 0) out += "&";
    for (std::size_t i = 0; i < groups[g].size(); ++i) {
      if (i > 0) out += "|";
      out += groups[g][i];
    }
  }
  return out;
}

// An item without a name keeps its place as an empty text: a, an unnamed item and b give "a, , b".
std::string projection_names(const std::vector<ResolvedProjection>& items) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    if (items[i].name) out += *items[i].name;
  }
  return out;
}

// For ":Person|Admin&Staff" the search starts at 1, the cut leaves "Person", and that is returned.
// Without a separator find_first_of gives npos and the whole rest is kept. A text that is empty,
// only colons, or blank before its first separator yields nothing.
std::optional<std::string> first_label_of_labels_detail(std::string_view labels) {
  std::size_t start = labels.find_first_not_of(':');
  if (start == std::string_view::npos) return std::nullopt;
  std::string_view rest = labels.substr(start);
  rest = rest.substr(0, rest.find_first_of("|&"));
  constexpr std::string_view kBlanks = " \t\n\r\f\v";
  std::size_t first = rest.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return std::nullopt;
  std::size_t last = rest.find_last_not_of(kBlanks);
  return std::string(rest.substr(first, last - first + 1));
}

Description describe(const PhysicalOp& op) {
  return std::visit([](const auto& r) { return describe_record(r); }, op.node);
}

namespace {

// The release walk links the nodes it visits through their op_index
// fields, which nothing reads once the tree goes.
static_assert(sizeof(std::size_t) >= sizeof(PlanTreeNode*));

// Meaningful only after link_next has written the node; until then op_index still holds an
// ordinary operator index, not a pointer.
PlanTreeNode* linked_next(const PlanTreeNode& node) noexcept {
  return reinterpret_cast<PlanTreeNode*>(node.op_index);
}

void link_next(PlanTreeNode& node, PlanTreeNode* next) noexcept {
  node.op_index = reinterpret_cast<std::size_t>(next);
}

}  // namespace

PlanTreeNode::~PlanTreeNode() {
  // Also what ends the nesting: the clear() calls below run this destructor for each child, and by
  // then those children are childless and return here.
  if (children.empty()) return;
  // Every node with children, level by level (each before its children),
  // on a list linked through the nodes themselves, where they stand: a
  // release allocates nothing and needs no native frame per level.
  link_next(*this, nullptr);
  PlanTreeNode* tail = this;
  // The list grows while it is walked: nodes found at one level are appended at the tail and
  // visited later. For R with children A and B, where A holds C and C holds D, the list becomes R,
  // A, C; the leaves B and D are skipped, as they have nothing to release.
  for (PlanTreeNode* at = this; at != nullptr; at = linked_next(*at)) {
    for (PlanTreeNode& child : at->children) {
      if (child.children.empty()) continue;
      // The link must be ended before the node joins the list, since its op_index still holds an
      // operator index that would be followed as a pointer.
      link_next(child, nullptr);
      link_next(*tail, &child);
      tail = &child;
    }
  }
  // Turned around, the list holds every node after its children: each
  // node's children are released childless, none recursing.
  PlanTreeNode* reversed = nullptr;
  // The next link is read before it is overwritten. R, A, C from the walk above becomes C, A, R.
  for (PlanTreeNode* at = this; at != nullptr;) {
    PlanTreeNode* next = linked_next(*at);
    link_next(*at, reversed);
    reversed = at;
    at = next;
  }
  for (PlanTreeNode* at = reversed; at != nullptr;) {
    PlanTreeNode* next = linked_next(*at);
    // Clearing C drops D, clearing A drops the now childless C, and clearing R drops A and B.
    // Nodes still ahead on the list are never descendants of this one, so their links stay
    // readable.
    at->children.clear();
    at = next;
  }
}

PlanTreeNode& PlanTreeNode::operator=(PlanTreeNode&& other) noexcept {
  if (this == &other) return *this;
  // The old children are released by a childless node's destructor.
  PlanTreeNode old;
  // Moving the vector keeps its elements where they are until old goes out of scope. So other may
  // even be a node below this one: it stays alive while its fields are taken.
  old.children = std::move(children);
  operator_name = std::move(other.operator_name);
  details = std::move(other.details);
  estimated_rows = other.estimated_rows;
  children = std::move(other.children);
  op_index = other.op_index;
  return *this;
}

// An operator is described again for each path that reaches it, since the result is a tree. The
// walk ends because an input's index is smaller than that of the operator reading it.
PlanTreeNode build_node(const PhysicalPlan& plan, OpIndex index) {
  // Depth first with an explicit stack: a node is described when it is
  // reached, and its children are filled in input order below it.
  struct Pending {
    PlanTreeNode* node;
    std::vector<OpIndex> inputs;
    std::size_t next = 0;
  };
  auto describe_into = [&](PlanTreeNode& node, OpIndex at) {
    // Checked before the array is read; it covers the index passed by the caller as well as each
    // input.
    check_invariant(at < plan.ops.size(), "an operator's input lies inside its plan");
    Description d = describe(plan.ops[at]);
    node.operator_name = std::move(d.name);
    node.details = std::move(d.details);
    node.op_index = at;
    // Room for every input at once: emplace_back below then never reallocates, which would leave
    // the node pointers on the stack dangling.
    node.children.reserve(d.inputs.size());
    return std::move(d.inputs);
  };
  PlanTreeNode root;
  std::vector<Pending> stack;
  stack.push_back({&root, describe_into(root, index)});
  while (!stack.empty()) {
    Pending& top = stack.back();
    if (top.next == top.inputs.size()) {
      stack.pop_back();
      continue;
    }
    // The position advances before the push below, because growing the stack invalidates top.
    const OpIndex input = top.inputs[top.next++];
    // Children are reserved up front, so the pointers into them hold.
    PlanTreeNode& child = top.node->children.emplace_back();
    std::vector<OpIndex> inputs = describe_into(child, input);
    stack.push_back({&child, std::move(inputs)});
  }
  return root;
}

PlanTreeNode plan_tree_from_compiled(const CompiledQuery& compiled) {
  PlanTreeNode main = build_node(compiled.plan, compiled.plan.root);
  // A query without UNION is its main plan's tree, with no extra node on top.
  if (compiled.union_parts.empty()) return main;
  PlanTreeNode root;
  root.operator_name = "Union";
  root.op_index = kNoOpIndex;
  std::size_t all_count = 0;
  // The main plan is the first child directly, without a UnionBranch around it, since it has no
  // union kind of its own.
  root.children.push_back(std::move(main));
  for (const UnionPlan& part : compiled.union_parts) {
    if (part.all) ++all_count;
    PlanTreeNode branch;
    branch.operator_name = "UnionBranch";
    branch.op_index = kNoOpIndex;
    branch.details["kind"] = part.all ? "ALL" : "DISTINCT";
    branch.children.push_back(build_node(part.plan, part.plan.root));
    root.children.push_back(std::move(branch));
  }
  // Judged over the parts only, not the main plan: one ALL and one DISTINCT part give a count of 1
  // out of 2, hence "MIXED".
  root.details["kind"] = all_count == compiled.union_parts.size() ? "ALL"
                         : all_count == 0                         ? "DISTINCT"
                                                                  : "MIXED";
  return root;
}

}  // namespace zelk::compiler::plan_tree
