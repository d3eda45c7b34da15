// Questions asked of a plan's shape before it is run through cursors.
//
//   classify_stream             the statement writes: an operator of the main
//                               plan or of a UNION part is Create, Merge,
//                               Delete, Set, Remove or Foreach;
//   subtree_is_fully_streaming  the input chain below an operator holds no
//                               write operator and no CALL whose body writes
//                               (sorting and grouping do not count against
//                               it; the inner plan of OPTIONAL MATCH is not
//                               looked at);
//   plan_result_columns         the result column names of a plan, read from
//                               the root through Filter, Unwind, Sort, Limit,
//                               PathBuild, OptionalMatch, CallSubquery and the
//                               write operators down to the first Projection
//                               (its item names) or HashAggregation (see
//                               aggregation_column_names); no columns when
//                               the chain ends anywhere else. UNION parts are
//                               not looked at;
//   aggregation_column_names    the columns of a HashAggregation in the order
//                               its rows hold them: grouping names and
//                               aggregate names by their variables.
// Whether a subtree holds a write operator at all is subtree_has_write
// (executor/read/match/optional_call.hpp).
#pragma once

#include <string>
#include <vector>

#include "compiler/plan/physical_op.hpp"

namespace zelk::executor {

bool classify_stream(const compiler::CompiledQuery& query);
bool subtree_is_fully_streaming(const compiler::PhysicalPlan& plan, compiler::OpIndex index);
std::vector<std::string> plan_result_columns(const compiler::PhysicalPlan& plan);
std::vector<std::string> aggregation_column_names(const compiler::HashAggregationExec& op);

}  // namespace zelk::executor
