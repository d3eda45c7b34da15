// The `map` functions over key paths and nesting: get_path, set_path,
// remove_path, flatten and unflatten, and the key-path reading they share.
//
// A key path is a String split at every '.' with empty pieces dropped
// ("a..b" is a, b), or a List of Strings taken as they are (empty ones
// included). Any other kind, a List holding a non-String and a path without
// parts are invalid and make the call Null, a supplied default
// notwithstanding.
//
// flatten joins keys with its separator (a String argument, "." otherwise,
// the empty String included); unflatten splits at every occurrence of its
// separator keeping empty pieces, and takes a key whole when the separator
// is the empty String.
//
// set_path and unflatten create one map level per path part; a path of more
// than kMaxPathParts parts is refused with an evaluation error, so a single
// call cannot build a value nested deeper than stored values may be (and
// deep enough to exhaust the stack when it is walked or destroyed).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "executor/eval/builtins/dispatch.hpp"

namespace zelk::executor::builtins::map_ns {

// The most parts a path may have where the parts build nested maps: the
// nesting bound of stored property values.
inline constexpr std::size_t kMaxPathParts = 1000;

// The parts of a key path, or nullopt when the path is invalid.
std::optional<std::vector<std::string>> path_parts(const ZelkValue& path);

ZelkValue fn_get_path(Args a);
ZelkValue fn_set_path(Args a);
ZelkValue fn_remove_path(Args a);
ZelkValue fn_flatten(Args a);
ZelkValue fn_unflatten(Args a);

}  // namespace zelk::executor::builtins::map_ns
