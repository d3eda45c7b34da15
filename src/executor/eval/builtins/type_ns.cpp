// The `type` namespace: type.of names the type of a value and type.is tests
// a value against a type text (types/runtime_type.hpp). The words `cast` and
// `can_cast` answer like cast.to and cast.can.
#include "executor/eval/builtins/dispatch.hpp"
#include "executor/eval/builtins/types/cast_value.hpp"
#include "executor/eval/builtins/types/runtime_type.hpp"

namespace zelk::executor::builtins::type_ns {

DispatchResult dispatch(std::string_view name, Args args, const Graph& /*store*/) {
  if (name == "of") return ZelkValue(RuntimeType::of(arg(args, 0)).display());
  if (name == "is") {
    const ZelkValue* text = arg(args, 1);
    if (text == nullptr || !text->is_string()) return ZelkValue();
    const std::optional<RuntimeType> expected = RuntimeType::parse(text->as_string());
    if (!expected) return ZelkValue();
    return ZelkValue(RuntimeType::matches(*expected, RuntimeType::of(arg(args, 0))));
  }
  if (name == "cast") return cast_to(args);
  if (name == "can_cast") return cast_can(args);
  return std::nullopt;
}

}  // namespace zelk::executor::builtins::type_ns
