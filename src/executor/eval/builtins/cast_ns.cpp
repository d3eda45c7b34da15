// The `cast` namespace: cast.to converts a value to a named type or fails
// the statement with the reason, cast.try converts or gives Null, cast.can
// tells whether the conversion would succeed (types/cast_value.hpp).
#include "executor/eval/builtins/dispatch.hpp"
#include "executor/eval/builtins/types/cast_value.hpp"

namespace zelk::executor::builtins::cast_ns {

DispatchResult dispatch(std::string_view name, Args args, const Graph& /*store*/) {
  if (name == "to") return type_ns::cast_to(args);
  if (name == "try") return type_ns::cast_try(args);
  if (name == "can") return type_ns::cast_can(args);
  return std::nullopt;
}

}  // namespace zelk::executor::builtins::cast_ns
