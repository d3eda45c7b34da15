#include "executor/eval/builtins/lists/list_access.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "executor/eval/builtins/lists/list_args.hpp"
#include "executor/eval/builtins/lists/list_limits.hpp"
#include "executor/value/walk_stack.hpp"

namespace zelk::executor::builtins::list {

namespace {

using list_args::int_arg;
using list_args::List;
using list_args::list_arg;
using list_limits::check_size;
using list_limits::checked_mul;
using list_limits::footprint;
using list_limits::list_footprint;
using list_limits::kMaxResultBytes;

std::int64_t ssize(const List& l) noexcept { return static_cast<std::int64_t>(l.size()); }

// An index that counts from the end when negative; nullopt when it is still
// outside 0..n-1.
std::optional<std::size_t> element_index(std::int64_t index, const List& l) noexcept {
  const std::int64_t n = ssize(l);
  if (index < 0) index += n;  // cannot overflow: n >= 0
  if (index < 0 || index >= n) return std::nullopt;
  return static_cast<std::size_t>(index);
}

// A slice bound: counted from the end when negative, then clamped to 0..n.
std::size_t slice_bound(std::int64_t b, std::int64_t n) noexcept {
  if (b < 0) b += n;
  return static_cast<std::size_t>(std::clamp<std::int64_t>(b, 0, n));
}

// The elements [from, to) of l.
ZelkValue sub_list(const List& l, std::size_t from, std::size_t to) {
  if (from >= to) return ZelkValue(List());
  return ZelkValue(List(l.begin() + static_cast<std::ptrdiff_t>(from),
                        l.begin() + static_cast<std::ptrdiff_t>(to)));
}

// min(max(n, 0), length) for the take/drop family.
std::size_t clamp_count(std::int64_t n, const List& l) noexcept {
  return static_cast<std::size_t>(std::clamp<std::int64_t>(n, 0, ssize(l)));
}

// A list list.flatten is inside: its elements not yet read, and the levels
// it may still splice below it.
struct FlattenLevel {
  const ZelkValue* next;
  const ZelkValue* end;
  std::int64_t depth;
};

// A list being counted by count_flatten: its elements not yet read, the
// levels it may still splice below it, the elements it gives so far, and
// its payload when another place holds it too (so its count is kept).
struct CountLevel {
  const ZelkValue* next;
  const ZelkValue* end;
  std::int64_t depth;
  std::uint64_t count;
  const void* payload;
};

// What flatten_into gives for a list: the elements of its result, and the
// elements the distinct lists it splices (and the list itself) hold
// already, each counted once however many places hold it.
struct FlattenCount {
  std::uint64_t built = 0;
  std::uint64_t held = 0;
};

std::uint64_t capped_sum(std::uint64_t a, std::uint64_t b) noexcept {
  constexpr std::uint64_t kCap = std::uint64_t{1} << 62;
  return a + b > kCap ? kCap : a + b;
}

// Counts what flatten_into gives for `l` without building it. A list held
// in several places is counted once per depth it is met at, so a list
// doubled by sharing costs its distinct parts.
FlattenCount count_flatten(const List& l, std::int64_t depth) {
  struct PairHash {
    std::size_t operator()(const std::pair<const void*, std::int64_t>& k) const noexcept {
      return std::hash<const void*>{}(k.first) ^ (std::hash<std::int64_t>{}(k.second) * 0x9e3779b97f4a7c15ULL);
    }
  };
  std::unordered_map<std::pair<const void*, std::int64_t>, std::uint64_t, PairHash> counted;
  // The shared lists whose elements `held` counts already.
  std::unordered_set<const void*> held;
  FlattenCount out;
  out.held = l.size();
  WalkStack<CountLevel> levels;
  levels.push(CountLevel{l.data(), l.data() + l.size(), depth, 0, nullptr});
  for (;;) {
    CountLevel& level = levels.back();
    if (level.next == level.end) {
      const CountLevel done = level;
      levels.pop();
      if (done.payload != nullptr) counted.emplace(std::pair(done.payload, done.depth), done.count);
      if (levels.empty()) {
        out.built = done.count;
        return out;
      }
      CountLevel& up = levels.back();
      up.count = capped_sum(up.count, done.count);
      continue;
    }
    const ZelkValue& e = *level.next++;
    if (!e.is_list() || level.depth <= 0) {
      level.count = capped_sum(level.count, 1);
      continue;
    }
    const List& inner = e.as_list();
    const void* payload = e.is_unshared() ? nullptr : static_cast<const void*>(&inner);
    if (payload != nullptr) {
      if (auto it = counted.find(std::pair(payload, level.depth - 1)); it != counted.end()) {
        level.count = capped_sum(level.count, it->second);
        continue;
      }
    }
    if (payload == nullptr || held.insert(payload).second) out.held = capped_sum(out.held, inner.size());
    levels.push(CountLevel{inner.data(), inner.data() + inner.size(), level.depth - 1, 0, payload});
  }
}

// The elements of `l` into `out`, the lists among them spliced in up to
// `depth` levels down, in order. The lists it is inside wait on a heap
// stack, so any depth is followed on any thread.
void flatten_into(const List& l, std::int64_t depth, List& out) {
  if (depth == 1) {
    // One level, the usual call: each list element spliced in whole, into
    // a result sized once.
    std::size_t n = 0;
    for (const ZelkValue& e : l) n += e.is_list() ? e.as_list().size() : 1;
    out.reserve(n);
    for (const ZelkValue& e : l) {
      if (e.is_list()) {
        const List& inner = e.as_list();
        out.insert(out.end(), inner.begin(), inner.end());
      } else {
        out.push_back(e);
      }
    }
    return;
  }
  WalkStack<FlattenLevel> levels;
  levels.push(FlattenLevel{l.data(), l.data() + l.size(), depth});
  while (!levels.empty()) {
    FlattenLevel& level = levels.back();
    if (level.next == level.end) {
      levels.pop();
      continue;
    }
    const ZelkValue& e = *level.next++;
    if (e.is_list() && level.depth > 0) {
      const List& inner = e.as_list();
      levels.push(FlattenLevel{inner.data(), inner.data() + inner.size(), level.depth - 1});
    } else {
      out.push_back(e);
    }
  }
}

}  // namespace

ZelkValue fn_at(Args a) {
  const List* l = list_arg(a, 0);
  const std::int64_t* index = int_arg(a, 1);
  if (!l || !index) return ZelkValue();
  const auto i = element_index(*index, *l);
  return i ? (*l)[*i] : ZelkValue();
}

ZelkValue fn_first(Args a) {
  const List* l = list_arg(a, 0);
  return l && !l->empty() ? l->front() : ZelkValue();
}

ZelkValue fn_last(Args a) {
  const List* l = list_arg(a, 0);
  return l && !l->empty() ? l->back() : ZelkValue();
}

// The rest of an empty list (all but its first, or all but its last
// element) is the empty list.
ZelkValue fn_rest(Args a) {
  const List* l = list_arg(a, 0);
  if (!l) return ZelkValue();
  return l->empty() ? ZelkValue(List{}) : sub_list(*l, 1, l->size());
}

ZelkValue fn_init(Args a) {
  const List* l = list_arg(a, 0);
  if (!l) return ZelkValue();
  return l->empty() ? ZelkValue(List{}) : sub_list(*l, 0, l->size() - 1);
}

ZelkValue fn_size(Args a) {
  const List* l = list_arg(a, 0);
  return l ? ZelkValue(l->size()) : ZelkValue();
}

ZelkValue fn_is_empty(Args a) {
  const ZelkValue* v = arg(a, 0);
  if (v == nullptr || v->is_null()) return ZelkValue();
  if (v->is_list()) return ZelkValue(v->as_list().empty());
  if (v->is_map()) return ZelkValue(v->as_map().empty());
  if (v->is_string()) return ZelkValue(v->as_string().empty());
  return ZelkValue(false);
}

ZelkValue fn_slice(Args a) {
  const List* l = list_arg(a, 0);
  const std::int64_t* from = int_arg(a, 1);
  if (!l || !from) return ZelkValue();
  const std::int64_t n = ssize(*l);
  const std::int64_t* to = int_arg(a, 2);
  return sub_list(*l, slice_bound(*from, n), slice_bound(to ? *to : n, n));
}

ZelkValue fn_take(Args a) {
  const List* l = list_arg(a, 0);
  const std::int64_t* n = int_arg(a, 1);
  if (!l || !n) return ZelkValue();
  return sub_list(*l, 0, clamp_count(*n, *l));
}

ZelkValue fn_drop(Args a) {
  const List* l = list_arg(a, 0);
  const std::int64_t* n = int_arg(a, 1);
  if (!l || !n) return ZelkValue();
  return sub_list(*l, clamp_count(*n, *l), l->size());
}

ZelkValue fn_take_last(Args a) {
  const List* l = list_arg(a, 0);
  const std::int64_t* n = int_arg(a, 1);
  if (!l || !n) return ZelkValue();
  return sub_list(*l, l->size() - clamp_count(*n, *l), l->size());
}

ZelkValue fn_drop_last(Args a) {
  const List* l = list_arg(a, 0);
  const std::int64_t* n = int_arg(a, 1);
  if (!l || !n) return ZelkValue();
  return sub_list(*l, 0, l->size() - clamp_count(*n, *l));
}

ZelkValue fn_range(Args a) {
  // Bounds and step are Ints: any other kind (Null, a Float, a String) is a
  // wrong kind and gives Null, as everywhere in the builtins. Reading it as
  // 0 or 1 would silently change how many elements (and rows) come out.
  const std::int64_t* start_arg = int_arg(a, 0);
  const std::int64_t* end_arg = int_arg(a, 1);
  const std::int64_t* step_arg = int_arg(a, 2);
  if (!start_arg || !end_arg || (a.size() > 2 && !step_arg)) return ZelkValue();
  const std::int64_t start = *start_arg;
  const std::int64_t end = *end_arg;
  const std::int64_t step = step_arg ? *step_arg : 1;
  if (step == 0) return ZelkValue();
  if ((step > 0 && end < start) || (step < 0 && end > start)) return ZelkValue(List());
  // Distances in unsigned arithmetic: exact for every pair of Ints.
  const std::uint64_t distance = step > 0 ? static_cast<std::uint64_t>(end) - static_cast<std::uint64_t>(start)
                                          : static_cast<std::uint64_t>(start) - static_cast<std::uint64_t>(end);
  const std::uint64_t stride = step > 0 ? static_cast<std::uint64_t>(step) : 0 - static_cast<std::uint64_t>(step);
  const std::uint64_t k = distance / stride;
  // k + 1 values; start + k * step lies between start and end, so no value
  // overflows.
  if (k >= list_limits::kMaxListElements) return raise(list_limits::too_many_elements("list.range"));
  List out;
  out.reserve(k + 1);
  std::uint64_t value = static_cast<std::uint64_t>(start);
  for (std::uint64_t i = 0; i <= k; ++i) {
    out.emplace_back(static_cast<std::int64_t>(value));
    value += static_cast<std::uint64_t>(step);  // wraps only after the last value
  }
  return ZelkValue(std::move(out));
}

ZelkValue fn_repeat(Args a) {
  const ZelkValue* v = arg(a, 0);
  const std::int64_t* count = int_arg(a, 1);
  if (v == nullptr || !count || *count < 0) return ZelkValue();
  const auto n = static_cast<std::uint64_t>(*count);
  if (auto err = check_size("list.repeat", n, checked_mul(n, footprint(*v)))) return raise(std::move(*err));
  return ZelkValue(List(n, *v));
}

ZelkValue fn_concat(Args a) {
  std::uint64_t elements = 0;
  std::uint64_t bytes = 0;
  for (const ZelkValue& v : a) {
    if (!v.is_list()) return ZelkValue();
    elements += v.as_list().size();
    if (bytes <= kMaxResultBytes) bytes += footprint(v);
  }
  if (auto err = check_size("list.concat", elements, bytes)) return raise(std::move(*err));
  List out;
  out.reserve(elements);
  for (const ZelkValue& v : a) out.insert(out.end(), v.as_list().begin(), v.as_list().end());
  return ZelkValue(std::move(out));
}

ZelkValue fn_append(Args a) {
  const List* l = list_arg(a, 0);
  const ZelkValue* v = arg(a, 1);
  if (!l || v == nullptr) return ZelkValue();
  List out;
  out.reserve(l->size() + 1);
  out.insert(out.end(), l->begin(), l->end());
  out.push_back(*v);
  return ZelkValue(std::move(out));
}

ZelkValue fn_prepend(Args a) {
  const List* l = list_arg(a, 0);
  const ZelkValue* v = arg(a, 1);
  if (!l || v == nullptr) return ZelkValue();
  List out;
  out.reserve(l->size() + 1);
  out.push_back(*v);
  out.insert(out.end(), l->begin(), l->end());
  return ZelkValue(std::move(out));
}

ZelkValue fn_insert(Args a) {
  const List* l = list_arg(a, 0);
  const std::int64_t* index = int_arg(a, 1);
  const ZelkValue* v = arg(a, 2);
  if (!l || !index || v == nullptr) return ZelkValue();
  // Clamped, not counted from the end: a negative index inserts at the front.
  const auto at = static_cast<std::ptrdiff_t>(std::clamp<std::int64_t>(*index, 0, ssize(*l)));
  List out;
  out.reserve(l->size() + 1);
  out.insert(out.end(), l->begin(), l->begin() + at);
  out.push_back(*v);
  out.insert(out.end(), l->begin() + at, l->end());
  return ZelkValue(std::move(out));
}

ZelkValue fn_remove(Args a) {
  const List* l = list_arg(a, 0);
  const std::int64_t* index = int_arg(a, 1);
  if (!l || !index) return ZelkValue();
  const auto i = element_index(*index, *l);
  if (!i) return ZelkValue(*l);
  List out;
  out.reserve(l->size() - 1);
  out.insert(out.end(), l->begin(), l->begin() + static_cast<std::ptrdiff_t>(*i));
  out.insert(out.end(), l->begin() + static_cast<std::ptrdiff_t>(*i) + 1, l->end());
  return ZelkValue(std::move(out));
}

ZelkValue fn_compact(Args a) {
  const List* l = list_arg(a, 0);
  if (!l) return ZelkValue();
  List out;
  for (const ZelkValue& e : *l) {
    if (!e.is_null()) out.push_back(e);
  }
  return ZelkValue(std::move(out));
}

ZelkValue fn_flatten(Args a) {
  const List* l = list_arg(a, 0);
  if (!l) return ZelkValue();
  const std::int64_t* depth = int_arg(a, 1);
  const std::int64_t levels = depth ? std::max<std::int64_t>(*depth, 0) : 1;
  // What the call would build is counted first, and what it builds beyond
  // the elements its argument holds is bounded: a list doubled by sharing
  // flattens into as many elements as it unfolds to, while one that shares
  // nothing gives at most the elements it holds.
  const FlattenCount count = count_flatten(*l, levels);
  if (count.built > count.held && count.built - count.held > list_limits::kMaxListElements) {
    return raise(list_limits::too_many_elements("list.flatten"));
  }
  List out;
  flatten_into(*l, levels, out);
  return ZelkValue(std::move(out));
}

ZelkValue fn_reverse(Args a) {
  const List* l = list_arg(a, 0);
  if (!l) return ZelkValue();
  return ZelkValue(List(l->rbegin(), l->rend()));
}

ZelkValue fn_zip(Args a) {
  const List* x = list_arg(a, 0);
  const List* y = list_arg(a, 1);
  if (!x || !y) return ZelkValue();
  const std::size_t n = std::min(x->size(), y->size());
  List out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) out.emplace_back(List{(*x)[i], (*y)[i]});
  return ZelkValue(std::move(out));
}

ZelkValue fn_chunks(Args a) {
  const List* l = list_arg(a, 0);
  const std::int64_t* size = int_arg(a, 1);
  if (!l || !size || *size < 1) return ZelkValue();
  const auto s = static_cast<std::uint64_t>(*size);
  List out;
  out.reserve((l->size() + s - 1) / s);  // no overflow: s >= 1 and l->size() is far below 2^63
  for (std::size_t from = 0; from < l->size();) {
    const std::size_t to = from + std::min<std::uint64_t>(s, l->size() - from);
    out.push_back(sub_list(*l, from, to));
    from = to;
  }
  return ZelkValue(std::move(out));
}

ZelkValue fn_windows(Args a) {
  const List* l = list_arg(a, 0);
  const std::int64_t* size_arg = int_arg(a, 1);
  if (!l || !size_arg || *size_arg < 1) return ZelkValue();
  const std::int64_t* step_arg = int_arg(a, 2);
  const auto size = static_cast<std::uint64_t>(*size_arg);
  const std::uint64_t step = step_arg ? static_cast<std::uint64_t>(std::max<std::int64_t>(*step_arg, 1)) : 1;
  const std::uint64_t n = l->size();
  if (n < size) return ZelkValue(List());
  // Windows start at 0, step, 2·step, ... up to n - size.
  const std::uint64_t count = (n - size) / step + 1;
  // An element lies in at most ceil(size / step) windows.
  const std::uint64_t copies = size / step + (size % step != 0 ? 1 : 0);
  const auto elements = checked_mul(count, size);
  auto bytes = checked_mul(copies, list_footprint(*l));
  if (bytes) bytes = *bytes + count * sizeof(ZelkValue);
  if (auto err = check_size("list.windows", elements, bytes)) return raise(std::move(*err));
  List out;
  out.reserve(count);
  for (std::uint64_t i = 0; i < count; ++i) out.push_back(sub_list(*l, i * step, i * step + size));
  return ZelkValue(std::move(out));
}

}  // namespace zelk::executor::builtins::list
