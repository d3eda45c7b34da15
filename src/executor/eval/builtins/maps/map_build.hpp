// The `map` functions that build maps from lists or from two maps: from,
// merge, deep_merge, group_by, index_by and invert.
//
// Maps built from pairs keep one value per key, the pair met later winning.
// Merge modes (the optional third argument of merge and deep_merge): absent
// or not a String means "right"; a String is ASCII-lower-cased and must be
// "left", "right" or "error", else the call is Null. In mode "error" a key
// present in both maps makes the call Null (deep_merge: unless both values
// are maps, which are merged).
#pragma once

#include "executor/eval/builtins/dispatch.hpp"

namespace zelk::executor::builtins::map_ns {

ZelkValue fn_from(Args a);
ZelkValue fn_merge(Args a);
ZelkValue fn_deep_merge(Args a);
ZelkValue fn_group_by(Args a);
ZelkValue fn_index_by(Args a);
ZelkValue fn_invert(Args a);

}  // namespace zelk::executor::builtins::map_ns
