// The logical operators the planners append and the optimizer rewrites: 27
// kinds, each carrying exactly the fields of the physical record of the same
// name (physical_op.hpp), so lowering moves a record into its physical kind.
// Two differ: LogicalOp::NodeScan carries the fields of a label scan (input,
// var, labels) and lowering picks NodeScan or NodeByLabelScan from its
// labels; LogicalOp::Aggregation carries those of HashAggregationExec.
//
// The order of the six writing kinds (Merge, Delete, Set, Remove, Create,
// Foreach) differs from their order among the physical kinds.
#pragma once

#include <type_traits>
#include <utility>
#include <variant>

#include "compiler/plan/physical_op.hpp"

namespace zelk::compiler {

struct LogicalOp {
  using Argument = ArgumentExec;
  using NodeScan = NodeByLabelScanExec;
  using NodeByIdSeek = NodeByIdSeekExec;
  using NodeByPropertyScan = NodeByPropertyScanExec;
  using NodeByPropertyRangeScan = NodeByPropertyRangeScanExec;
  using NodeByTextScan = NodeByTextScanExec;
  using NodeByPointScan = NodeByPointScanExec;
  using RelByPropertyRangeScan = RelByPropertyRangeScanExec;
  using RelByTextScan = RelByTextScanExec;
  using RelByPointScan = RelByPointScanExec;
  using RelByIdSeek = RelByIdSeekExec;
  using Expand = ExpandExec;
  using Filter = FilterExec;
  using Projection = ProjectionExec;
  using Unwind = UnwindExec;
  using Aggregation = HashAggregationExec;
  using Sort = SortExec;
  using Limit = LimitExec;
  using Merge = MergeExec;
  using Delete = DeleteExec;
  using Set = SetExec;
  using Remove = RemoveExec;
  using Create = CreateExec;
  using Foreach = ForeachExec;
  using OptionalMatch = OptionalMatchExec;
  using PathBuild = PathBuildExec;
  using CallSubquery = CallSubqueryExec;

  using Variant =
      std::variant<Argument, NodeScan, NodeByIdSeek, NodeByPropertyScan, NodeByPropertyRangeScan,
                   NodeByTextScan, NodeByPointScan, RelByPropertyRangeScan, RelByTextScan,
                   RelByPointScan, RelByIdSeek, Expand, Filter, Projection, Unwind, Aggregation,
                   Sort, Limit, Merge, Delete, Set, Remove, Create, Foreach, OptionalMatch,
                   PathBuild, CallSubquery>;

  LogicalOp() : node(Argument{}) {}
  template <class A>
    requires std::is_constructible_v<Variant, A&&> &&
             (!std::is_same_v<std::remove_cvref_t<A>, LogicalOp>)
  LogicalOp(A&& alternative)  // NOLINT: implicit by design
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

  Variant node;
};

}  // namespace zelk::compiler
