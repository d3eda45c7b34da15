// Questions the facade asks of a compiled statement's shape.
#pragma once

#include <string>
#include <vector>

#include "compiler/plan/physical_op.hpp"

namespace zelk::database {

// The plan holds Create, Merge, Delete, Set, Remove or Foreach.
bool plan_writes(const compiler::PhysicalPlan& plan);
// The main plan or any UNION part writes.
bool is_writing_query(const compiler::CompiledQuery& compiled);

// The result column names of a plan: from the root through Filter, Unwind,
// Sort, Limit, PathBuild, OptionalMatch, CallSubquery and the write
// operators to the first Projection (its item names) or HashAggregation
// (grouping names, then aggregate names); no columns for anything else,
// nor for a plan without RETURN (executor::plan_yields_no_rows).
std::vector<std::string> plan_result_columns(const compiler::PhysicalPlan& plan);

}  // namespace zelk::database
