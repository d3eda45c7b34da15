// Argument access and result building shared by the `string`, `text` and
// `number` dispatchers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "executor/eval/builtins/dispatch.hpp"
#include "executor/eval/builtins/strings/text_outcome.hpp"

namespace zelk::executor::builtins::text_args {

// Argument i when it is a String, else null.
inline const std::string* string_arg(Args args, std::size_t i) noexcept {
  const ZelkValue* v = arg(args, i);
  return v != nullptr && v->is_string() ? &v->as_string() : nullptr;
}

// Argument i when it is an Int, else null.
inline const std::int64_t* int_arg(Args args, std::size_t i) noexcept {
  const ZelkValue* v = arg(args, i);
  return v != nullptr && v->is_int() ? v->get_if<std::int64_t>() : nullptr;
}

// Whether argument i is the Bool true.
inline bool is_true(Args args, std::size_t i) noexcept {
  const ZelkValue* v = arg(args, i);
  return v != nullptr && v->is_bool() && v->as_bool();
}

// An option word with ASCII letters lower-cased.
inline std::string ascii_lower(std::string_view word) {
  std::string out(word);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return out;
}

// A list of Strings from pieces of text.
inline ZelkValue string_list(const std::vector<std::string_view>& pieces) {
  ZelkValue::List out;
  out.reserve(pieces.size());
  for (std::string_view p : pieces) out.emplace_back(p);
  return ZelkValue(std::move(out));
}

// The value of an outcome: the result, Null, or Null with the error raised.
template <class T>
ZelkValue finish(Outcome<T> outcome) {
  if (!outcome) return raise(std::move(outcome.error()));
  if (!*outcome) return ZelkValue();
  return ZelkValue(std::move(**outcome));
}

}  // namespace zelk::executor::builtins::text_args
