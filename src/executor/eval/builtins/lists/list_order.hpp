// The `list` functions that order elements: sort, min, max and
// combinations. sort, min and max order by the runtime's total order of
// values (compare_values_total), the order of ORDER BY and of the min and
// max aggregates: kinds in a fixed rank, Null first, NaN after every other
// number, lists element by element. Any list therefore sorts completely,
// deterministically and safely, and list.min and list.max agree with it
// (Null elements are skipped; the first of equal extremes wins).
#pragma once

#include <compare>

#include "executor/eval/builtins/dispatch.hpp"

namespace zelk::executor::builtins::list {

ZelkValue fn_sort(Args a);
ZelkValue fn_min(Args a);
ZelkValue fn_max(Args a);
ZelkValue fn_combinations(Args a);

}  // namespace zelk::executor::builtins::list
