// Argument access shared by the `list` and `map` dispatchers: an argument
// of the wanted kind, or null when it is missing or of another kind (the
// caller then answers Null).
#pragma once

#include <cstdint>
#include <string>

#include "executor/eval/builtins/dispatch.hpp"

namespace zelk::executor::builtins::list_args {

using List = ZelkValue::List;
using Map = ZelkValue::Map;

// Argument i when it is a List.
inline const List* list_arg(Args args, std::size_t i) noexcept {
  const ZelkValue* v = arg(args, i);
  return v != nullptr && v->is_list() ? &v->as_list() : nullptr;
}

// Argument i when it is a Map.
inline const Map* map_arg(Args args, std::size_t i) noexcept {
  const ZelkValue* v = arg(args, i);
  return v != nullptr && v->is_map() ? &v->as_map() : nullptr;
}

// Argument i when it is an Int (a Float is no count, index or step).
inline const std::int64_t* int_arg(Args args, std::size_t i) noexcept {
  const ZelkValue* v = arg(args, i);
  return v != nullptr && v->is_int() ? v->get_if<std::int64_t>() : nullptr;
}

// Argument i when it is a String.
inline const std::string* string_arg(Args args, std::size_t i) noexcept {
  const ZelkValue* v = arg(args, i);
  return v != nullptr && v->is_string() ? &v->as_string() : nullptr;
}

// A word with ASCII letters lower-cased (option words such as merge modes).
inline std::string ascii_lower(std::string_view word) {
  std::string out(word);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  }
  return out;
}

}  // namespace zelk::executor::builtins::list_args
