#include "executor/eval/builtins/maps/stringify.hpp"

#include "store/types/float_text.hpp"

namespace zelk::executor::builtins::map_ns {

std::string stringify(const ZelkValue& value) {
  switch (value.kind()) {
    case ZelkValue::Kind::Null: return "null";
    case ZelkValue::Kind::Bool: return value.as_bool() ? "true" : "false";
    case ZelkValue::Kind::Int: return std::to_string(value.as_int());
    case ZelkValue::Kind::Float: return store::float_plain_text(value.as_float());
    case ZelkValue::Kind::String: return value.as_string();
    default:
      // A list or map whose unfolding would add past the bounds of a built
      // value throws ValueTooLarge before any of its text is written.
      return value.debug();
  }
}

}  // namespace zelk::executor::builtins::map_ns
