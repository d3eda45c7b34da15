// The path walk of `json.path`: "$" (optional), then segments ".key" and
// "[index]" read left to right, over runtime lists and maps.
#pragma once

#include <string_view>

#include "executor/value/zelk_value.hpp"

namespace zelk::executor::builtins::json_ns {

// The value `path` leads to from `root`, or null when it leads nowhere:
//   ".key"   the key runs to the next "." or "[" or the end; it must not be
//            empty and the current value must be a Map holding it;
//   "[i]"    the index runs to the next "]" (consumed) or the end; an
//            optional sign and decimal digits within the Int range; the
//            current value must be a List; a negative index counts from
//            the end once;
// any other character where a segment starts leads nowhere. An empty path
// (or "$" alone) leads to `root` itself.
const ZelkValue* walk_path(const ZelkValue& root, std::string_view path) noexcept;

}  // namespace zelk::executor::builtins::json_ns
