// An executor error raised inside expression evaluation (an EXISTS
// subquery or pattern comprehension whose pattern finds an outer variable
// bound to another kind) travels through the per-thread evaluation error
// slot as its message. Recorded with set_eval_failure it is also kept whole
// on the thread, so that from_eval of that very message gives the error
// back: its kind, and the slot of its variable, through which the statement
// road names the variable as the statement wrote it.
#pragma once

#include "executor/errors.hpp"

namespace zelk::executor {

void set_eval_failure(ExecutorError error);

}  // namespace zelk::executor
