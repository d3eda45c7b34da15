// The `list` functions that reduce numbers: sum, product, avg, stdev,
// median and the running series scan.
//
// Null elements are skipped; any element that is neither Int nor Float
// makes the whole call Null. sum, product and scan stay exact Ints while
// every number is an Int and check for overflow (raised as "{name}
// overflowed"); the first Float switches them to floating point. avg, stdev
// and median compute in floating point.
#pragma once

#include "executor/eval/builtins/dispatch.hpp"

namespace zelk::executor::builtins::list {

ZelkValue fn_sum(Args a);
ZelkValue fn_product(Args a);
ZelkValue fn_avg(Args a);
ZelkValue fn_stdev(Args a);
ZelkValue fn_median(Args a);
ZelkValue fn_scan(Args a);

}  // namespace zelk::executor::builtins::list
