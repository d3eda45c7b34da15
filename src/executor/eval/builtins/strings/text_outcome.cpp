/*
 * Builds the error message for oversized results, printing the limit from kMaxResultBytes so text
 * and constant agree.
 */
#include "executor/eval/builtins/strings/text_outcome.hpp"

namespace zelk::executor::builtins {

std::string result_too_large(std::string_view function) {
  std::string msg = "`";
  msg += function;
  msg += "` result would exceed the maximum string size of ";
  msg += std::to_string(kMaxResultBytes);
  msg += " bytes";
  return msg;
}

}  // namespace zelk::executor::builtins
