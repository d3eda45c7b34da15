// The single door through which the evaluator calls a builtin function.
#pragma once

#include "analyzer/builtins_meta/builtin_catalogue.hpp"
#include "executor/eval/builtins/dispatch.hpp"
#include "executor/value/zelk_value.hpp"

namespace zelk::executor {

// Null for an aggregate (computed by the grouping operators, not here) and
// for a name without a dot, an unknown namespace or a word its dispatcher
// does not handle, all without an error; otherwise the dispatcher's value.
// Routes by the canonical name of the resolved record, never by an alias.
ZelkValue eval_function(const analyzer::FunctionId& function, builtins::Args args,
                        const store::InMemoryGraph& store);

}  // namespace zelk::executor
