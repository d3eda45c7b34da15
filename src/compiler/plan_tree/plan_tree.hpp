// The operator tree that explain and profile show: one node per operator
// reachable from a plan's root, with its name, a few detail texts and its
// inputs as children. The operator names and detail texts reach users
// verbatim. Rendering reads nothing but the compiled query.
//
// Detail forms: variables as "v" and the number ("v3"), lists of them
// joined by ", "; label groups as `label_groups_str` gives them ("A|B&C":
// names of a group joined by "|", groups by "&", no leading colon);
// relationship types joined by "|"; directions "<-", "->", "-";
// expressions in their resolved debug text; flags "true" / "false"; counts
// in decimal.
//
// Reading the first label back from a "labels" detail (what the explain
// row estimate looks up): `first_label_of_labels_detail`, which skips
// leading ':' characters, cuts at the first '|' or '&' and trims blanks, so
// the scan of (n:Person:Employee), "Person&Employee", is estimated by
// Person, as the planner itself estimates a scan by its first label.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "compiler/plan/physical_op.hpp"

namespace zelk::compiler::plan_tree {

// A long statement makes a deep tree (one level per chained operator), so
// the tree is built, released and moved without recursion; it cannot be
// copied.
struct PlanTreeNode {
  PlanTreeNode() = default;
  PlanTreeNode(PlanTreeNode&&) noexcept = default;
  PlanTreeNode& operator=(PlanTreeNode&& other) noexcept;
  PlanTreeNode(const PlanTreeNode&) = delete;
  PlanTreeNode& operator=(const PlanTreeNode&) = delete;
  // Releases the descendants level by level.
  ~PlanTreeNode();

  // The operator name, or "Union" / "UnionBranch".
  std::string operator_name;
  // Keys iterate in ascending byte order.
  std::map<std::string, std::string> details;
  // Left empty here; the facade's explain fills it.
  std::optional<std::uint64_t> estimated_rows;
  // One per input of the operator, in input order.
  std::vector<PlanTreeNode> children;
  // The operator's index in its plan; kNoOpIndex for "Union" and
  // "UnionBranch".
  std::size_t op_index = 0;
};

inline constexpr std::size_t kNoOpIndex = std::numeric_limits<std::size_t>::max();

// The tree of the main plan; with UNION parts, a "Union" node over it and
// one "UnionBranch" per part ("kind": "ALL", "DISTINCT", or "MIXED" on the
// root when the parts differ).
PlanTreeNode plan_tree_from_compiled(const CompiledQuery& compiled);
// The node of the operator at `index` with its whole subtree. An index
// outside the plan is a broken invariant (InternalError).
PlanTreeNode build_node(const PhysicalPlan& plan, OpIndex index);

struct Description {
  std::string name;
  std::vector<OpIndex> inputs;
  std::map<std::string, std::string> details;
};
Description describe(const PhysicalOp& op);

std::string expr_str(const ResolvedExpr& expr);
std::string label_groups_str(const LabelGroups& groups);
std::string projection_names(const std::vector<ResolvedProjection>& items);

// The label a "labels" detail is estimated by (see above); nothing for a
// text without one.
std::optional<std::string> first_label_of_labels_detail(std::string_view labels);

}  // namespace zelk::compiler::plan_tree
