// The `uuid` namespace: random version-4 UUIDs (reached also as `new` and
// `randomuuid`), and the check and normal form of UUID text
// (uuid/uuid_text.hpp). Nothing raises an error: bad input gives Null.
#include "executor/eval/builtins/dispatch.hpp"
#include "executor/eval/builtins/strings/text_args.hpp"
#include "executor/eval/builtins/uuid/uuid_text.hpp"

namespace zelk::executor::builtins::uuid_ns {

namespace {

using text_args::string_arg;

ZelkValue fn_new(Args) {
  const std::optional<UuidBytes> b = random_uuid();
  return b ? ZelkValue(format_uuid(*b)) : ZelkValue();
}

ZelkValue fn_from_string(Args a) {
  const std::string* s = string_arg(a, 0);
  if (!s) return ZelkValue();
  const std::optional<UuidBytes> b = parse_uuid(*s);
  return b ? ZelkValue(format_uuid(*b)) : ZelkValue();
}

ZelkValue fn_is_valid(Args a) {
  const std::string* s = string_arg(a, 0);
  if (!s) return ZelkValue();
  return ZelkValue(parse_uuid(*s).has_value());
}

}  // namespace

DispatchResult dispatch(std::string_view name, Args args, const Graph& /*store*/) {
  if (name == "new") return fn_new(args);
  if (name == "from_string") return fn_from_string(args);
  if (name == "is_valid") return fn_is_valid(args);
  return std::nullopt;
}

}  // namespace zelk::executor::builtins::uuid_ns
