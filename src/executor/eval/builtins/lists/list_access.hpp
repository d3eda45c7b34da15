// The `list` functions that read positions of a list or build a new list by
// position: at, first, last, rest, init, size, is_empty, slice, take, drop,
// take_last, drop_last, range, repeat, concat, append, prepend, insert,
// remove, compact, flatten, reverse, zip, chunks and windows.
//
// Each takes the call's arguments and gives its result; a List argument of
// another kind (Null included) gives Null. Positions are 0-based, a negative
// index counts from the end where the function says so, and counts, indexes
// and steps must be Ints. Builders whose size comes from a count (range,
// repeat, windows, concat) refuse results past the bounds of list_limits.hpp
// with an evaluation error; flatten refuses a result that passes them beyond
// the elements its argument holds.
#pragma once

#include "executor/eval/builtins/dispatch.hpp"

namespace zelk::executor::builtins::list {

ZelkValue fn_at(Args a);
ZelkValue fn_first(Args a);
ZelkValue fn_last(Args a);
ZelkValue fn_rest(Args a);
ZelkValue fn_init(Args a);
ZelkValue fn_size(Args a);
ZelkValue fn_is_empty(Args a);
ZelkValue fn_slice(Args a);
ZelkValue fn_take(Args a);
ZelkValue fn_drop(Args a);
ZelkValue fn_take_last(Args a);
ZelkValue fn_drop_last(Args a);
ZelkValue fn_range(Args a);
ZelkValue fn_repeat(Args a);
ZelkValue fn_concat(Args a);
ZelkValue fn_append(Args a);
ZelkValue fn_prepend(Args a);
ZelkValue fn_insert(Args a);
ZelkValue fn_remove(Args a);
ZelkValue fn_compact(Args a);
ZelkValue fn_flatten(Args a);
ZelkValue fn_reverse(Args a);
ZelkValue fn_zip(Args a);
ZelkValue fn_chunks(Args a);
ZelkValue fn_windows(Args a);

}  // namespace zelk::executor::builtins::list
