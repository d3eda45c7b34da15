#include "executor/eval/functions.hpp"

#include <string_view>

namespace zelk::executor {

ZelkValue eval_function(const analyzer::FunctionId& function, builtins::Args args,
                        const store::InMemoryGraph& store) {
  const analyzer::BuiltinSpec* spec = function.spec();
  if (spec == nullptr) return ZelkValue();  // an aggregate
  const std::string_view name = spec->name;
  const std::size_t dot = name.find('.');
  if (dot == std::string_view::npos) return ZelkValue();
  const builtins::Dispatcher dispatcher = builtins::find_dispatcher(name.substr(0, dot));
  if (dispatcher == nullptr) return ZelkValue();
  builtins::DispatchResult result = dispatcher(name.substr(dot + 1), args, store);
  return result ? std::move(*result) : ZelkValue();
}

}  // namespace zelk::executor
