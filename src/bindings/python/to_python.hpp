// Engine values to Python values: result rows and explain plans. Values
// without a plain Python counterpart become dicts whose first key is
// "kind" (tagged dictionaries). Every function needs the interpreter lock
// and answers a new reference, or nullptr with an exception set.
#pragma once

#include <string_view>
#include <vector>

#include "bindings/python/py.hpp"
#include "database/query_plan.hpp"
#include "executor/value/zelk_value.hpp"
#include "store/snapshot.hpp"

namespace zelk::bindings::python {

PyObject* zelk_value_to_py(const executor::ZelkValue& value);
// `out` as it is, but for a conversion that ran out of Python memory
// (nullptr with MemoryError set): that becomes the statement's refusal,
// ZelkQueryError "ZELK_IO: statement ran out of memory", never a bare
// MemoryError.
PyObject* refuse_memory_error(PyObject* out);
PyObject* tagged_iso(std::string_view kind, std::string_view iso);
PyObject* query_plan_to_py(const database::QueryPlan& plan);
PyObject* plan_tree_node_to_py(const compiler::plan_tree::PlanTreeNode& node);
// {"columns": [...], "rows": [{column: value}, ...]}
PyObject* result_to_py(const std::vector<std::string>& columns,
                       const std::vector<std::vector<executor::ZelkValue>>& rows);
// {"formatVersion", "nodeCount", "relationshipCount", "walLsn"}
PyObject* snapshot_meta_to_py(const store::SnapshotMeta& meta);

}  // namespace zelk::bindings::python
