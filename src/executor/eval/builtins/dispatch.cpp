/*
 * Finds the function that runs a namespace's builtins from the namespace word, and gives builtins
 * one way to report a failure. The lookup keeps no state and returns a plain function pointer,
 * while a failure travels through the evaluation error slot beside the returned value.
 */
#include "executor/eval/builtins/dispatch.hpp"

#include <utility>

#include "executor/eval/eval_errors.hpp"

namespace zelk::executor::builtins {

ZelkValue raise(std::string message) {
  // Null alone does not mark a failure, since builtins also return it for a wrong kind; the stored
  // message tells the two apart.
  set_eval_error(std::move(message));
  return ZelkValue();
}

// A word is found only under the case of its own length: "uuid" is compared under 4, and would
// never match under another case.
Dispatcher find_dispatcher(std::string_view word) noexcept {
  // By length first, then one comparison per candidate.
  switch (word.size()) {
    case 3:
      if (word == "map") return &map_ns::dispatch;
      if (word == "geo") return &geo::dispatch;
      return nullptr;
    case 4:
      if (word == "list") return &list::dispatch;
      if (word == "math") return &math_ns::dispatch;
      if (word == "bits") return &bits_ns::dispatch;
      if (word == "edge") return &edge::dispatch;
      if (word == "node") return &node::dispatch;
      if (word == "path") return &path::dispatch;
      if (word == "text") return &text::dispatch;
      if (word == "uuid") return &uuid_ns::dispatch;
      if (word == "json") return &json_ns::dispatch;
      if (word == "cast") return &cast_ns::dispatch;
      if (word == "type") return &type_ns::dispatch;
      return nullptr;
    case 5:
      if (word == "bytes") return &bytes_ns::dispatch;
      if (word == "value") return &value::dispatch;
      if (word == "index") return &index_ns::dispatch;
      return nullptr;
    case 6:
      if (word == "string") return &string_ns::dispatch;
      if (word == "number") return &number::dispatch;
      if (word == "vector") return &vector_ns::dispatch;
      if (word == "crypto") return &crypto::dispatch;
      return nullptr;
    case 8:
      if (word == "temporal") return &temporal::dispatch;
      return nullptr;
    default:
      return nullptr;
  }
}

}  // namespace zelk::executor::builtins
