// The `list` functions over membership, sets and groups: contains,
// contains_all, index_of, indexes_of, has_duplicates, all_distinct,
// equal_unordered, unique, find_duplicates, union, intersect, diff,
// symmetric_diff, split_by and count_by.
//
// Equality is value_eq throughout (Null equals Null, an Int equals a Float
// of the same value, Paths are never equal), tested pair by pair with no
// hashing, so the time grows with the product of the list lengths. Set
// results keep the first of equal elements, in the order first met.
#pragma once

#include "executor/eval/builtins/dispatch.hpp"

namespace zelk::executor::builtins::list {

ZelkValue fn_contains(Args a);
ZelkValue fn_contains_all(Args a);
ZelkValue fn_index_of(Args a);
ZelkValue fn_indexes_of(Args a);
ZelkValue fn_has_duplicates(Args a);
ZelkValue fn_all_distinct(Args a);
ZelkValue fn_equal_unordered(Args a);
ZelkValue fn_unique(Args a);
ZelkValue fn_find_duplicates(Args a);
ZelkValue fn_union(Args a);
ZelkValue fn_intersect(Args a);
ZelkValue fn_diff(Args a);
ZelkValue fn_symmetric_diff(Args a);
ZelkValue fn_split_by(Args a);
ZelkValue fn_count_by(Args a);

}  // namespace zelk::executor::builtins::list
