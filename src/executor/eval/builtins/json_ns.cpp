// The `json` namespace: values written as JSON text, JSON text read into
// values (json/json_convert.hpp), and path walks into nested lists and maps
// (json/json_path.hpp). Anything unusable gives Null; the errors raised are
// for a value nested too deeply or unfolding too far to write.
#include <new>
#include <string>
#include <utility>

#include "executor/eval/builtins/dispatch.hpp"
#include "executor/eval/builtins/json/json_convert.hpp"
#include "executor/eval/builtins/json/json_path.hpp"
#include "executor/eval/builtins/strings/text_args.hpp"

namespace zelk::executor::builtins::json_ns {

namespace {

using text_args::is_true;
using text_args::string_arg;

ZelkValue fn_encode(Args a) {
  const ZelkValue* v = arg(a, 0);
  if (v == nullptr) return ZelkValue();
  return text_args::finish(encode(*v, is_true(a, 1)));
}

ZelkValue fn_decode(Args a) {
  const std::string* text = string_arg(a, 0);
  if (!text) return ZelkValue();
  std::optional<ZelkValue> value = decode(*text);
  return value ? std::move(*value) : ZelkValue();
}

ZelkValue fn_path(Args a) {
  const ZelkValue* root = arg(a, 0);
  const std::string* path = string_arg(a, 1);
  if (root == nullptr || !path) return ZelkValue();
  const ZelkValue* found = walk_path(*root, *path);
  return found ? *found : ZelkValue();
}

}  // namespace

DispatchResult dispatch(std::string_view name, Args args, const Graph& /*store*/) {
  ZelkValue (*fn)(Args) = nullptr;
  if (name == "encode") {
    fn = &fn_encode;
  } else if (name == "decode") {
    fn = &fn_decode;
  } else if (name == "path") {
    fn = &fn_path;
  } else {
    return std::nullopt;
  }
  return fn(args);
}

}  // namespace zelk::executor::builtins::json_ns
