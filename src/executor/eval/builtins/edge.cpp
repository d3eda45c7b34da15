// The `edge` builtin namespace.
#include "executor/eval/builtins/dispatch.hpp"

namespace zelk::executor::builtins::edge {

DispatchResult dispatch(std::string_view /*name*/, Args /*args*/, const Graph& /*store*/) {
  return std::nullopt;
}

}  // namespace zelk::executor::builtins::edge
