#include "executor/eval/builtins/maps/stringify.hpp"

#include "executor/value/value_size.hpp"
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
      // A list or map keys by its debug text, unfolded: one past the bounds
      // of a built value is refused before any of it is written (the
      // statement's refusal, executor/value/value_size.hpp).
      if ((value.is_list() || value.is_map()) && unfolds_past_limits(value)) throw ValueTooLarge();
      return value.debug();
  }
}

}  // namespace zelk::executor::builtins::map_ns
