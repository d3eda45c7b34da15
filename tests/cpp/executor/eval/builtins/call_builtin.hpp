// Calls a builtin the way the evaluator does: the written name (an alias
// included) resolved through the catalogue, the call routed by its
// canonical name, and the evaluation error slot read afterwards.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analyzer/builtins_meta/builtin_catalogue.hpp"
#include "executor/eval/eval_errors.hpp"
#include "executor/eval/functions.hpp"
#include "executor/value/zelk_value.hpp"
#include "store/graph/graph.hpp"

namespace zelk::executor::test {

struct CallResult {
  ZelkValue value;
  std::optional<std::string> error;
};

inline CallResult call_builtin(std::string_view name, std::vector<ZelkValue> args) {
  static const store::InMemoryGraph graph;
  const std::optional<analyzer::FunctionId> id = analyzer::builtins_meta::resolve_function(name);
  EXPECT_TRUE(id.has_value()) << "no builtin named " << name;
  if (!id) return {};
  clear_eval_error();
  ZelkValue value = eval_function(*id, args, graph);
  return {std::move(value), take_eval_error()};
}

// The value of a call that must not raise an error.
inline ZelkValue call_ok(std::string_view name, std::vector<ZelkValue> args) {
  CallResult r = call_builtin(name, std::move(args));
  EXPECT_FALSE(r.error.has_value()) << name << " raised: " << r.error.value_or("");
  return std::move(r.value);
}

// The message of a call that must raise an error (and give Null).
inline std::string call_error(std::string_view name, std::vector<ZelkValue> args) {
  CallResult r = call_builtin(name, std::move(args));
  EXPECT_TRUE(r.value.is_null()) << name;
  EXPECT_TRUE(r.error.has_value()) << name << " raised nothing";
  return r.error.value_or("");
}

inline ZelkValue strings(std::initializer_list<std::string_view> items) {
  ZelkValue::List out;
  for (std::string_view s : items) out.emplace_back(s);
  return ZelkValue(std::move(out));
}

}  // namespace zelk::executor::test
