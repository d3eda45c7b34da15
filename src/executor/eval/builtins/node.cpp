// The `node` builtin namespace.
#include "executor/eval/builtins/dispatch.hpp"

namespace zelk::executor::builtins::node {

DispatchResult dispatch(std::string_view /*name*/, Args /*args*/, const Graph& /*store*/) {
  return std::nullopt;
}

}  // namespace zelk::executor::builtins::node
