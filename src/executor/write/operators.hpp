// The operators of the write executor (internal to executor/write). Each
// runs its inputs through MutableExecutor::execute_node and returns its
// rows, or the first error.
#pragma once

#include <vector>

#include "compiler/plan/physical_op.hpp"
#include "executor/write/mutable_executor.hpp"

namespace zelk::executor {

using RowsResult = WriteValue<std::vector<Row>>;

RowsResult exec_create(MutableExecutor& ex, const compiler::PhysicalPlan& plan,
                       const compiler::CreateExec& op);
RowsResult exec_merge(MutableExecutor& ex, const compiler::PhysicalPlan& plan,
                      const compiler::MergeExec& op);
RowsResult exec_set(MutableExecutor& ex, const compiler::PhysicalPlan& plan,
                    const compiler::SetExec& op);
RowsResult exec_remove(MutableExecutor& ex, const compiler::PhysicalPlan& plan,
                       const compiler::RemoveExec& op);
RowsResult exec_delete(MutableExecutor& ex, const compiler::PhysicalPlan& plan,
                       const compiler::DeleteExec& op);
RowsResult exec_foreach(MutableExecutor& ex, const compiler::PhysicalPlan& plan,
                        const compiler::ForeachExec& op);
RowsResult exec_call_subquery(MutableExecutor& ex, const compiler::PhysicalPlan& plan,
                              const compiler::CallSubqueryExec& op);

// A read operator whose input holds a write operator: the input's rows are
// produced first (writes and all), then the operator runs over them.
RowsResult exec_read_over_writes(MutableExecutor& ex, const compiler::PhysicalPlan& plan,
                                 compiler::OpIndex index);

}  // namespace zelk::executor
