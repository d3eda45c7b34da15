// The `list` builtin namespace. None of its functions is built yet, so
// every word is reported as not handled and the call yields Null.
#include "executor/eval/builtins/dispatch.hpp"

namespace zelk::executor::builtins::list {

DispatchResult dispatch(std::string_view /*name*/, Args /*args*/, const Graph& /*store*/) {
  return std::nullopt;
}

}  // namespace zelk::executor::builtins::list
