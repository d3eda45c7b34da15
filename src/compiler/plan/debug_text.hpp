// The debug text of the physical plan, one line per value:
//   Filter(FilterExec { input: 0, predicate: Binary { ... } })
// the kind name, then the record in parentheses: the record's name and its
// fields as `name: value` pairs in braces, in declaration order
// (`Argument(ArgumentExec)` has no fields). Values follow the resolved
// model's debug rules: None / Some(x), lists in brackets, text quoted,
// expressions in their resolved debug text. The pull pipeline quotes it in
// the error about an operator it cannot stream.
#pragma once

#include <string>

#include "compiler/plan/logical_op.hpp"
#include "compiler/plan/physical_op.hpp"

namespace zelk::compiler {

std::string debug_text(const PhysicalOp& op);
// The logical operator in the form of the physical record of the same
// fields, under the logical kind name (`NodeScan(NodeByLabelScanExec {...})`,
// `Aggregation(HashAggregationExec {...})`).
std::string debug_text(const LogicalOp& op);
std::string debug_text(TextPredicate value);
std::string debug_text(const PointPredicate& value);
std::string debug_text(const SortLimit& value);
std::string debug_text(const LabelGroups& value);

}  // namespace zelk::compiler
