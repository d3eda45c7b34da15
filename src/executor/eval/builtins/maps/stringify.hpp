// The key text of a value: the name under which list.count_by counts an
// element and map.group_by, map.index_by and map.invert file a value.
//
// Null is "null"; a Bool "true" or "false"; an Int its decimal form; a
// Float its shortest round-trip decimal without exponent and without a
// fractional part when whole ("1", "0.5", "NaN", "inf", "-inf"); a String
// itself; every other kind its debug text (List([Int(1)]), Node(3), ...).
// Kinds collapse on purpose: the Int 1, the Float 1.0 and the String "1"
// share the key "1".
#pragma once

#include <string>

#include "executor/value/zelk_value.hpp"

namespace zelk::executor::builtins::map_ns {

std::string stringify(const ZelkValue& value);

}  // namespace zelk::executor::builtins::map_ns
