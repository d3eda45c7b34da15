// The cursor of a whole statement as the roads take it: an error it gives
// names its variable as the statement wrote it (ExecutorError::
// name_variable over the statement's variable names).
#pragma once

#include "executor/pull/source.hpp"

namespace zelk::compiler {
struct CompiledQuery;
}  // namespace zelk::compiler

namespace zelk::executor {

// `query` must outlive the cursor, as the plan its operators read does.
RowSourcePtr naming_errors(RowSourcePtr cursor, const compiler::CompiledQuery& query);

// A failed build of the statement's cursor, its error named the same way.
BuildResult naming_errors(BuildResult built, const compiler::CompiledQuery& query);

}  // namespace zelk::executor
