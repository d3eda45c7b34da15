// The `list` namespace: 52 functions over Lists (and the words find_index
// and find_indexes besides index_of and indexes_of). The functions live
// under lists/ by kind: positions and building (list_access), membership and
// sets (list_sets), ordering (list_order), numeric reductions
// (list_aggregate) and random orders (list_random). This file picks the
// function by its word.
//
// Builders whose size comes from a count refuse oversized results before
// allocating (lists/list_limits.hpp); a result that cannot be allocated
// refuses the statement for want of memory, as every shortage does
// (dispatch.hpp).
#include <algorithm>
#include <array>
#include <new>
#include <stdexcept>
#include <string>

#include "executor/eval/builtins/word_table.hpp"
#include "executor/eval/builtins/clock_rng.hpp"
#include "executor/eval/builtins/dispatch.hpp"
#include "executor/eval/builtins/lists/list_access.hpp"
#include "executor/eval/builtins/lists/list_aggregate.hpp"
#include "executor/eval/builtins/lists/list_order.hpp"
#include "executor/eval/builtins/lists/list_random.hpp"
#include "executor/eval/builtins/lists/list_sets.hpp"

namespace zelk::executor::builtins::list {

namespace {

// A fresh generator seeded from the wall clock for every call.
ZelkValue fn_shuffle(Args a) {
  ClockSeededGenerator rng = ClockSeededGenerator::full_seed();
  return shuffle(a, rng);
}

ZelkValue fn_sample(Args a) {
  ClockSeededGenerator rng = ClockSeededGenerator::full_seed();
  return sample(a, rng);
}

using Entry = WordEntry;

constexpr std::array kFunctions = {
    Entry{"at", &fn_at},
    Entry{"avg", &fn_avg},
    Entry{"max", &fn_max},
    Entry{"min", &fn_min},
    Entry{"sum", &fn_sum},
    Entry{"zip", &fn_zip},
    Entry{"diff", &fn_diff},
    Entry{"drop", &fn_drop},
    Entry{"init", &fn_init},
    Entry{"last", &fn_last},
    Entry{"rest", &fn_rest},
    Entry{"scan", &fn_scan},
    Entry{"size", &fn_size},
    Entry{"sort", &fn_sort},
    Entry{"take", &fn_take},
    Entry{"first", &fn_first},
    Entry{"range", &fn_range},
    Entry{"slice", &fn_slice},
    Entry{"stdev", &fn_stdev},
    Entry{"union", &fn_union},
    Entry{"append", &fn_append},
    Entry{"chunks", &fn_chunks},
    Entry{"concat", &fn_concat},
    Entry{"insert", &fn_insert},
    Entry{"median", &fn_median},
    Entry{"remove", &fn_remove},
    Entry{"repeat", &fn_repeat},
    Entry{"sample", &fn_sample},
    Entry{"unique", &fn_unique},
    Entry{"compact", &fn_compact},
    Entry{"flatten", &fn_flatten},
    Entry{"prepend", &fn_prepend},
    Entry{"product", &fn_product},
    Entry{"reverse", &fn_reverse},
    Entry{"shuffle", &fn_shuffle},
    Entry{"windows", &fn_windows},
    Entry{"contains", &fn_contains},
    Entry{"count_by", &fn_count_by},
    Entry{"index_of", &fn_index_of},
    Entry{"is_empty", &fn_is_empty},
    Entry{"split_by", &fn_split_by},
    Entry{"drop_last", &fn_drop_last},
    Entry{"intersect", &fn_intersect},
    Entry{"take_last", &fn_take_last},
    Entry{"find_index", &fn_index_of},
    Entry{"indexes_of", &fn_indexes_of},
    Entry{"all_distinct", &fn_all_distinct},
    Entry{"combinations", &fn_combinations},
    Entry{"contains_all", &fn_contains_all},
    Entry{"find_indexes", &fn_indexes_of},
    Entry{"has_duplicates", &fn_has_duplicates},
    Entry{"symmetric_diff", &fn_symmetric_diff},
    Entry{"equal_unordered", &fn_equal_unordered},
    Entry{"find_duplicates", &fn_find_duplicates},
};
static_assert(kFunctions.size() == 54);

static_assert(words_ordered(kFunctions), "the function table must be ordered for the binary search");

}  // namespace

DispatchResult dispatch(std::string_view name, Args args, const Graph& /*store*/) {
  return run_word(kFunctions, "list", name, args);
}

}  // namespace zelk::executor::builtins::list
