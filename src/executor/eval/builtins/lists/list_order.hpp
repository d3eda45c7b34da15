// The `list` functions that order elements: sort, min, max and
// combinations, and the list ordering compare_values of min and max.
//
// compare_values (this namespace's own ordering, not the evaluator's):
// Null before everything and equal to Null; Bools false before true; Ints
// and Floats numerically (an Int converted to the nearest double against a
// Float), a NaN incomparable; Strings by their UTF-8 bytes; every other pair
// incomparable. It is not transitive across kinds, so list.sort does not
// sort with it: sort uses the runtime's strict weak order
// (compare_values_total), which agrees with compare_values wherever that one
// orders two values exactly, puts kinds in a fixed rank, NaN after every
// other number, and orders compound values too. Any list therefore sorts
// completely, deterministically and safely.
#pragma once

#include <compare>

#include "executor/eval/builtins/dispatch.hpp"

namespace zelk::executor::builtins::list {

std::partial_ordering compare_values(const ZelkValue& a, const ZelkValue& b) noexcept;

ZelkValue fn_sort(Args a);
ZelkValue fn_min(Args a);
ZelkValue fn_max(Args a);
ZelkValue fn_combinations(Args a);

}  // namespace zelk::executor::builtins::list
