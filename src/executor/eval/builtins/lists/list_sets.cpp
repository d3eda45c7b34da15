/*
 * Answers membership questions and builds set-like results by comparing list elements pair by
 * pair. The scan in holds is the common membership test, and add_distinct uses it both to filter a
 * source list and to keep repeats out of the growing result. A missing or wrongly typed list
 * argument gives Null before any scan starts. Counting by group is the exception to pairwise
 * equality: it compares the text of the elements.
 */
#include "executor/eval/builtins/lists/list_sets.hpp"

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "executor/eval/builtins/lists/list_args.hpp"
#include "executor/eval/builtins/maps/stringify.hpp"
#include "executor/eval/compare.hpp"

namespace zelk::executor::builtins::list {

namespace {

using list_args::List;
using list_args::list_arg;

// Linear scan that stops at the first match; an empty list holds nothing.
bool holds(const List& l, const ZelkValue& v) {
  for (const ZelkValue& e : l) {
    if (value_eq(e, v)) return true;
  }
  return false;
}

// Whether some two elements at different positions are equal.
bool any_repeat(const List& l) {
  // Starting j after i tests each pair once and never an element against itself.
  for (std::size_t i = 0; i < l.size(); ++i) {
    for (std::size_t j = i + 1; j < l.size(); ++j) {
      if (value_eq(l[i], l[j])) return true;
    }
  }
  return false;
}

// Appends to `out` each element of `from` that `keep` accepts and equals
// nothing already in `out`.
template <class Keep>
void add_distinct(const List& from, List& out, Keep keep) {
  // `out` may already hold elements from an earlier call, which is how fn_union drops what its two
  // lists share. `keep` runs first, so rejected elements cost no scan of `out`.
  for (const ZelkValue& e : from) {
    if (keep(e) && !holds(out, e)) out.push_back(e);
  }
}

}  // namespace

ZelkValue fn_contains(Args a) {
  const List* l = list_arg(a, 0);
  const ZelkValue* v = arg(a, 1);
  if (!l || v == nullptr) return ZelkValue();
  return ZelkValue(holds(*l, *v));
}

ZelkValue fn_contains_all(Args a) {
  const List* x = list_arg(a, 0);
  const List* y = list_arg(a, 1);
  if (!x || !y) return ZelkValue();
  // One match in x serves every repeat in y, so [1] contains all of [1, 1]. An empty y gives true.
  for (const ZelkValue& e : *y) {
    if (!holds(*x, e)) return ZelkValue(false);
  }
  return ZelkValue(true);
}

ZelkValue fn_index_of(Args a) {
  const List* l = list_arg(a, 0);
  const ZelkValue* v = arg(a, 1);
  if (!l || v == nullptr) return ZelkValue();
  for (std::size_t i = 0; i < l->size(); ++i) {
    if (value_eq((*l)[i], *v)) return ZelkValue(i);
  }
  // -1 means the value was not found, while Null means the arguments did not fit.
  return ZelkValue(-1);
}

ZelkValue fn_indexes_of(Args a) {
  const List* l = list_arg(a, 0);
  const ZelkValue* v = arg(a, 1);
  if (!l || v == nullptr) return ZelkValue();
  List out;
  for (std::size_t i = 0; i < l->size(); ++i) {
    if (value_eq((*l)[i], *v)) out.emplace_back(i);
  }
  return ZelkValue(std::move(out));
}

ZelkValue fn_has_duplicates(Args a) {
  const List* l = list_arg(a, 0);
  return l ? ZelkValue(any_repeat(*l)) : ZelkValue();
}

ZelkValue fn_all_distinct(Args a) {
  const List* l = list_arg(a, 0);
  return l ? ZelkValue(!any_repeat(*l)) : ZelkValue();
}

ZelkValue fn_equal_unordered(Args a) {
  const List* x = list_arg(a, 0);
  const List* y = list_arg(a, 1);
  if (!x || !y) return ZelkValue();
  // With equal lengths, a separate partner for each element of x also uses up all of y, so no
  // second pass over y is needed.
  if (x->size() != y->size()) return ZelkValue(false);
  // Each element of x takes the first unused equal partner in y.
  std::vector<bool> used(y->size(), false);
  // For x = [1, 1, 2] and y = [1, 2, 2], the first 1 uses up y[0], the second 1 finds no free
  // partner, and the answer is false.
  for (const ZelkValue& e : *x) {
    bool found = false;
    for (std::size_t j = 0; j < y->size() && !found; ++j) {
      if (!used[j] && value_eq((*y)[j], e)) {
        used[j] = true;
        found = true;
      }
    }
    if (!found) return ZelkValue(false);
  }
  return ZelkValue(true);
}

ZelkValue fn_unique(Args a) {
  const List* l = list_arg(a, 0);
  if (!l) return ZelkValue();
  List out;
  add_distinct(*l, out, [](const ZelkValue&) { return true; });
  return ZelkValue(std::move(out));
}

ZelkValue fn_find_duplicates(Args a) {
  const List* l = list_arg(a, 0);
  if (!l) return ZelkValue();
  // `seen` holds the first of each equal group, and `duplicates` gains a value at its second
  // occurrence only: [1, 2, 1, 1] gives [1].
  List seen;
  List duplicates;
  for (const ZelkValue& e : *l) {
    if (holds(seen, e)) {
      if (!holds(duplicates, e)) duplicates.push_back(e);
    } else {
      seen.push_back(e);
    }
  }
  return ZelkValue(std::move(duplicates));
}

ZelkValue fn_union(Args a) {
  const List* x = list_arg(a, 0);
  const List* y = list_arg(a, 1);
  if (!x || !y) return ZelkValue();
  List out;
  const auto all = [](const ZelkValue&) { return true; };
  add_distinct(*x, out, all);
  add_distinct(*y, out, all);
  return ZelkValue(std::move(out));
}

ZelkValue fn_intersect(Args a) {
  const List* x = list_arg(a, 0);
  const List* y = list_arg(a, 1);
  if (!x || !y) return ZelkValue();
  List out;
  // Elements are copied from x, so an Int 1 there stays an Int even when y holds 1.0.
  add_distinct(*x, out, [y](const ZelkValue& e) { return holds(*y, e); });
  return ZelkValue(std::move(out));
}

ZelkValue fn_diff(Args a) {
  const List* x = list_arg(a, 0);
  const List* y = list_arg(a, 1);
  if (!x || !y) return ZelkValue();
  List out;
  // Repeats in x survive because nothing is compared with `out`: [1, 1, 2] without [2] gives [1,
  // 1].
  for (const ZelkValue& e : *x) {
    if (!holds(*y, e)) out.push_back(e);
  }
  return ZelkValue(std::move(out));
}

ZelkValue fn_symmetric_diff(Args a) {
  const List* x = list_arg(a, 0);
  const List* y = list_arg(a, 1);
  if (!x || !y) return ZelkValue();
  List out;
  // The elements found only in x come first, followed by those found only in y.
  add_distinct(*x, out, [y](const ZelkValue& e) { return !holds(*y, e); });
  add_distinct(*y, out, [x](const ZelkValue& e) { return !holds(*x, e); });
  return ZelkValue(std::move(out));
}

ZelkValue fn_split_by(Args a) {
  const List* l = list_arg(a, 0);
  const ZelkValue* separator = arg(a, 1);
  if (!l || separator == nullptr) return ZelkValue();
  List groups;
  List current;
  for (const ZelkValue& e : *l) {
    if (value_eq(e, *separator)) {
      groups.emplace_back(std::move(current));
      // The moved-from list is replaced so that the next group starts empty.
      current = List();
    } else {
      current.push_back(e);
    }
  }
  // The last group is added even when empty, so n separators give n + 1 groups: [1, 0, 2, 0] split
  // by 0 gives [[1], [2], []], and an empty list gives [[]].
  groups.emplace_back(std::move(current));
  return ZelkValue(std::move(groups));
}

ZelkValue fn_count_by(Args a) {
  const List* l = list_arg(a, 0);
  if (!l) return ZelkValue();
  std::map<std::string, std::int64_t> counts;  // ordered by the keys' bytes
  // Elements with the same text share one count, whatever value_eq says of them. A new key starts
  // at 0 before the increment.
  for (const ZelkValue& e : *l) ++counts[map_ns::stringify(e)];
  ZelkValue::Map out;
  out.reserve(counts.size());
  for (auto& [key, n] : counts) out.insert_or_assign(key, ZelkValue(n));  // ascending: appends
  return ZelkValue(std::move(out));
}

}  // namespace zelk::executor::builtins::list
