// The explain / profile operator tree: names, details and children.
#include <gtest/gtest.h>

#include "compiler/plan_tree/plan_tree.hpp"

#include "analyzer/small_stack.hpp"
#include "support.hpp"

namespace zelk::compiler::test {
namespace {

using plan_tree::build_node;
using plan_tree::describe;
using plan_tree::PlanTreeNode;
using Details = std::map<std::string, std::string>;

// Checks how operators and plans turn into explain nodes. describe gives one operator's name,
// details and input indexes, build_node grows a tree from one index of a plan, and
// plan_tree_from_compiled does so for a compiled query with its UNION parts. Most tests fill the
// operator structs by hand, so an operator's position in the vector is the index that inputs and
// roots refer to. Comparing a whole details map also proves that no other key is present.
PhysicalPlan plan_of(std::vector<PhysicalOp> ops, OpIndex root) { return {std::move(ops), root}; }

// Without UNION parts the plan's root operator is the tree's root, with no wrapper around it.
TEST(PlanTree, AOneArgumentPlanIsOneBareNode) {
  CompiledQuery compiled;
  compiled.plan = plan_of({ArgumentExec{}}, 0);
  PlanTreeNode tree = plan_tree::plan_tree_from_compiled(compiled);
  EXPECT_EQ(tree.operator_name, "Argument");
  EXPECT_TRUE(tree.details.empty());
  EXPECT_TRUE(tree.children.empty());
  EXPECT_EQ(tree.op_index, 0u);
  EXPECT_FALSE(tree.estimated_rows);
}

TEST(PlanTree, ScansShowTheirVariableAndLabels) {
  EXPECT_EQ(describe(NodeScanExec{std::nullopt, VarId(3)}).details, (Details{{"var", "v3"}}));
  // Alternatives within a group are joined with | and the groups with &, so {A, B} and {C} give
  // A|B&C.
  EXPECT_EQ(describe(NodeByLabelScanExec{std::nullopt, VarId(0), {{"A", "B"}, {"C"}}}).details,
            (Details{{"labels", "A|B&C"}, {"var", "v0"}}));
  // A label scan keeps the labels key even with no groups; the property scan with no groups below
  // drops it.
  EXPECT_EQ(describe(NodeByLabelScanExec{std::nullopt, VarId(0), {}}).details,
            (Details{{"labels", ""}, {"var", "v0"}}));
  // Property scans: "mode" only for an IN list.
  auto eq_scan = NodeByPropertyScanExec{std::nullopt, VarId(0), {{"P"}}, "x", lit(1), false};
  EXPECT_EQ(describe(eq_scan).details, (Details{{"key", "x"},
                                                {"labels", "P"},
                                                {"value", "Literal(Integer(1))"},
                                                {"var", "v0"}}));
  auto in_scan = NodeByPropertyScanExec{std::nullopt, VarId(0), {}, "x", list({lit(1)}), true};
  EXPECT_EQ(describe(in_scan).details, (Details{{"key", "x"},
                                                {"mode", "in"},
                                                {"value", "List([Literal(Integer(1))])"},
                                                {"var", "v0"}}));
}

TEST(PlanTree, RangeBoundsAndPredicatesRenderTheirExpressions) {
  auto range = NodeByPropertyRangeScanExec{std::nullopt, VarId(0), {{"P"}}, "age", lit(18), true,
                                           std::nullopt, false, std::nullopt};
  // The inclusive flag is true for the lower bound, hence >=. The absent upper bound has no key at
  // all.
  EXPECT_EQ(describe(range).details, (Details{{"key", "age"},
                                              {"labels", "P"},
                                              {"lo", ">= Literal(Integer(18))"},
                                              {"var", "v0"}}));
  // Only the bound is set here; its inclusive flag is still false, so it renders with < rather
  // than <=.
  range.hi = str("z");
  EXPECT_EQ(describe(range).details.at("hi"), "< Literal(String(\"z\"))");
  auto filter = FilterExec{0, bin(prop(0, "age"), BinaryOp::Gt, lit(30))};
  auto d = describe(filter);
  EXPECT_EQ(d.name, "Filter");
  EXPECT_EQ(d.inputs, (std::vector<OpIndex>{0}));
  EXPECT_EQ(d.details.at("predicate"),
            "Binary { lhs: Property { expr: Variable(VarId(0)), property: \"age\" }, op: Gt, rhs: "
            "Literal(Integer(30)) }");
}

TEST(PlanTree, ProjectionsAggregationsSortsAndLimits) {
  auto projection = ProjectionExec{0, true, {item(v(0), 1, "a"), item(v(0), 2, "b")}, false};
  EXPECT_EQ(describe(projection).details,
            (Details{{"distinct", "true"}, {"include_existing", "false"}, {"items", "a, b"}}));
  auto aggregation =
      HashAggregationExec{0, {item(v(0), 1, "k")}, {item(agg(AggregateKind::Count), 2, "c")}};
  EXPECT_EQ(describe(aggregation).details, (Details{{"aggregates", "c"}, {"group_by", "k"}}));
  // With neither a fixed top_k nor a limit, the sort shows just the number of its keys.
  SortExec sort{0, {sort_by(v(0)), sort_by(v(1))}, std::nullopt, std::nullopt};
  EXPECT_EQ(describe(sort).details, (Details{{"items", "2 sort key(s)"}}));
  sort.top_k = 15;
  EXPECT_EQ(describe(sort).details.at("top_k"), "15");
  // Clearing the fixed number leaves the limit expressions as the only source of the top_k detail.
  sort.top_k.reset();
  sort.limit = SortLimit{std::nullopt, param("n")};
  EXPECT_EQ(describe(sort).details.at("top_k"), "Parameter(\"n\")");
  // With both expressions present the detail shows them as a sum, in the order they are stored;
  // with the first one empty, as above, the second stands alone.
  sort.limit = SortLimit{param("s"), lit(10)};
  EXPECT_EQ(describe(sort).details.at("top_k"), "Parameter(\"s\") + Literal(Integer(10))");
  EXPECT_EQ(describe(LimitExec{0, std::nullopt, lit(5)}).details,
            (Details{{"limit", "Literal(Integer(5))"}}));
}

TEST(PlanTree, RelationshipOperatorsListTheirEnds) {
  auto rel_range = RelByPropertyRangeScanExec{std::nullopt, VarId(0), VarId(1), VarId(2), {"A", "B"},
                                              Direction::Left, "w", std::nullopt, false, lit(3), true};
  auto d = describe(rel_range).details;
  std::vector<std::string> keys;
  for (const auto& [key, value] : d) keys.push_back(key);
  // The missing lower bound leaves no lo key, while hi is listed.
  EXPECT_EQ(keys, (std::vector<std::string>{"direction", "dst", "hi", "key", "rel", "src", "types"}));
  EXPECT_EQ(d.at("types"), "A|B");
  EXPECT_EQ(d.at("direction"), "<-");
  auto expand = ExpandExec{4, VarId(0), std::nullopt, VarId(2), {}, Direction::Undirected,
                           std::nullopt, RangeLiteral{1, std::nullopt, {5, 9}}};
  // The absent relationship variable and the empty type list leave no keys. An open upper end
  // shows as None in the range, and an undirected step as a plain dash.
  EXPECT_EQ(describe(expand).details,
            (Details{{"direction", "-"},
                     {"dst", "v2"},
                     {"range", "RangeLiteral { start: Some(1), end: None, span: Span { start: 5, end: 9 } }"},
                     {"src", "v0"}}));
  auto seek = RelByIdSeekExec{std::nullopt, VarId(0), {{"L"}}, VarId(1), VarId(2), {}, Direction::Right,
                              lit(7), false};
  EXPECT_EQ(describe(seek).details.at("src_labels"), "L");
  auto point = NodeByPointScanExec{
      std::nullopt, VarId(0), {}, "loc",
      PointPredicate{PointPredicate::WithinDistance{param("c"), lit(5), true}}};
  // The true flag makes the predicate distance<=, and the empty label list is left out.
  EXPECT_EQ(describe(point).details, (Details{{"center", "Parameter(\"c\")"},
                                              {"key", "loc"},
                                              {"maxDistance", "Literal(Integer(5))"},
                                              {"predicate", "distance<="},
                                              {"var", "v0"}}));
}

TEST(PlanTree, NestedPlansHangUnderTheirOperatorOuterInputFirst) {
  // 0 Argument, 1 NodeScan (inner), 2 OptionalMatch(0, inner 1), 3 PathBuild
  PhysicalPlan plan = plan_of({ArgumentExec{}, NodeScanExec{std::nullopt, VarId(0)},
                               OptionalMatchExec{0, 1, {VarId(0), VarId(4)}},
                               PathBuildExec{2, VarId(5), {VarId(0)}, {}, false}},
                              3);
  PlanTreeNode tree = build_node(plan, plan.root);
  EXPECT_EQ(tree.operator_name, "PathBuild");
  // The node and relationship lists appear only as counts, whereas the output variable is named.
  EXPECT_EQ(tree.details, (Details{{"nodes", "1"}, {"output", "v5"}, {"rels", "0"},
                                   {"shortest_path_all", "false"}}));
  ASSERT_EQ(tree.children.size(), 1u);
  const PlanTreeNode& optional = tree.children[0];
  EXPECT_EQ(optional.details, (Details{{"new_vars", "v0, v4"}}));
  ASSERT_EQ(optional.children.size(), 2u);
  // Child order carries meaning: the outer input 0 comes first, then the inner plan rooted at 1.
  // op_index ties each node back to its place in the operator array.
  EXPECT_EQ(optional.children[0].operator_name, "Argument");
  EXPECT_EQ(optional.children[0].op_index, 0u);
  EXPECT_EQ(optional.children[1].operator_name, "NodeScan");
  EXPECT_EQ(optional.children[1].op_index, 1u);
  // The plan has four operators, 0 to 3, so 4 is the first index past the end and must be refused
  // rather than read.
  EXPECT_THROW(build_node(plan, 4), InternalError);
}

TEST(PlanTree, UnionsWrapEveryPartAfterTheFirst) {
  CompiledQuery compiled;
  compiled.plan = plan_of({ArgumentExec{}}, 0);
  // The flag belongs to the link between a part and what precedes it. The main plan has none,
  // which is why it hangs under Union without a UnionBranch.
  compiled.union_parts.push_back({plan_of({ArgumentExec{}}, 0), true});
  compiled.union_parts.push_back({plan_of({ArgumentExec{}}, 0), true});
  PlanTreeNode tree = plan_tree::plan_tree_from_compiled(compiled);
  EXPECT_EQ(tree.operator_name, "Union");
  EXPECT_EQ(tree.details, (Details{{"kind", "ALL"}}));
  // The Union node stands for no operator in any of the arrays, so it carries the marker instead
  // of an index.
  EXPECT_EQ(tree.op_index, plan_tree::kNoOpIndex);
  ASSERT_EQ(tree.children.size(), 3u);
  EXPECT_EQ(tree.children[0].operator_name, "Argument");
  EXPECT_EQ(tree.children[1].operator_name, "UnionBranch");
  EXPECT_EQ(tree.children[1].details, (Details{{"kind", "ALL"}}));
  EXPECT_EQ(tree.children[1].children.at(0).operator_name, "Argument");
  // Now the first part is ALL and the second is not, which gives MIXED; clearing the other flag
  // too gives DISTINCT.
  compiled.union_parts[1].all = false;
  EXPECT_EQ(plan_tree::plan_tree_from_compiled(compiled).details.at("kind"), "MIXED");
  compiled.union_parts[0].all = false;
  EXPECT_EQ(plan_tree::plan_tree_from_compiled(compiled).details.at("kind"), "DISTINCT");
}

TEST(PlanTree, WritingOperatorsCountTheirParts) {
  ResolvedPattern pattern;
  pattern.parts = {node_part(node(0)), node_part(node(1))};
  EXPECT_EQ(describe(CreateExec{0, pattern}).details, (Details{{"elements", "2 pattern part(s)"}}));
  EXPECT_EQ(describe(DeleteExec{0, true, {v(0)}}).details, (Details{{"detach", "true"}, {"targets", "1"}}));
  EXPECT_EQ(describe(ForeachExec{0, VarId(2), list({}), {}}).details,
            (Details{{"body", "0"}, {"list", "List([])"}, {"variable", "v2"}}));
}

TEST(PlanTree, TheLabelsDetailReadsBackToItsFirstLabel) {
  // The scan of (n:Person:Employee) shows "Person&Employee" and is
  // estimated by Person, like the planner's own estimate.
  EXPECT_EQ(plan_tree::label_groups_str({{"Person"}, {"Employee"}}), "Person&Employee");
  using plan_tree::first_label_of_labels_detail;
  EXPECT_EQ(first_label_of_labels_detail("Person&Employee"), "Person");
  EXPECT_EQ(first_label_of_labels_detail("A|B&C"), "A");
  // A leading colon and surrounding spaces are dropped before the name is taken.
  EXPECT_EQ(first_label_of_labels_detail(":Person|Employee"), "Person");
  EXPECT_EQ(first_label_of_labels_detail(" Person "), "Person");
  EXPECT_EQ(first_label_of_labels_detail(""), std::nullopt);
  // An empty first name gives no label; the reader does not move on to B.
  EXPECT_EQ(first_label_of_labels_detail("|B"), std::nullopt);
}

TEST(PlanTree, ACompiledQueryRendersEndToEnd) {
  // MATCH (n:Person:Employee) RETURN n
  PhysicalPlan plan = compile_clauses(
      {match({node_part(node(0, {{"Person"}, {"Employee"}}))}), ret({.items = {item(v(0), 1, "n")}})});
  PlanTreeNode tree = build_node(plan, plan.root);
  EXPECT_EQ(tree.operator_name, "Projection");
  ASSERT_EQ(tree.children.size(), 1u);
  EXPECT_EQ(tree.children[0].operator_name, "NodeByLabelScan");
  EXPECT_EQ(plan_tree::first_label_of_labels_detail(tree.children[0].details.at("labels")), "Person");
}

// A long statement makes a deep tree: it is built, moved, explained and
// released without a native frame per level, on a small stack too.
TEST(PlanTree, ADeepPlanIsBuiltAndReleasedOnASmallStack) {
  // 256 KiB shared among 200001 levels is little more than one byte each, so any step that
  // recursed per level would overflow the small stack.
  constexpr std::size_t kChain = 200000;
  std::vector<PhysicalOp> ops;
  ops.reserve(kChain + 1);
  ops.emplace_back(ArgumentExec{});
  for (std::size_t i = 1; i <= kChain; ++i) {
    // The Argument takes position 0, so filter i sits at position i and reads the operator just
    // before it. The root is therefore kChain.
    ops.emplace_back(FilterExec{i - 1, analyzer::ResolvedExpr::Literal{analyzer::LiteralValue::Bool{true}}});
  }
  CompiledQuery compiled;
  compiled.plan = plan_of(std::move(ops), kChain);
  std::size_t depth = 0;
  // Starts at a wrong value, so the final check for 0 passes only if the walk really reached the
  // Argument.
  std::size_t last_index = 1;
  analyzer::testing::run_on_small_stack(256 * 1024, [&] {
    // The tree lives inside the lambda so that its destructor also runs on the small stack.
    PlanTreeNode tree = plan_tree::plan_tree_from_compiled(compiled);
    PlanTreeNode moved = std::move(tree);
    // Assigns back into a moved-from tree, which covers move assignment as well as the move
    // construction above.
    tree = std::move(moved);
    // Walks down with a loop, since a recursive count would itself need a frame per level.
    for (const PlanTreeNode* node = &tree; node != nullptr;
         node = node->children.empty() ? nullptr : &node->children.front()) {
      ++depth;
      last_index = node->op_index;
    }
  });
  EXPECT_EQ(depth, kChain + 1);
  EXPECT_EQ(last_index, 0u);
}

}  // namespace
}  // namespace zelk::compiler::test
