#include "executor/eval/functions.hpp"

#include <new>
#include <stdexcept>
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
  try {
    builtins::DispatchResult result = dispatcher(name.substr(dot + 1), args, store);
    return result ? std::move(*result) : ZelkValue();
  } catch (const std::length_error&) {
    // A size past what a container can ever hold: memory the call cannot
    // have, refused as every shortage is (dispatch.hpp).
    throw std::bad_alloc();
  }
}

}  // namespace zelk::executor
