/*
 * Orders and equates runtime values in two ways: a partial order that can answer unordered, and a
 * total order that always decides. Both start from the kinds of the two operands, then reduce
 * calendar values to integer keys, durations to a double, strings to bytes, and lists to their
 * elements by recursion. Recursion asks a NestingLevel for room first; when refused, it goes on in
 * a loop over an explicit stack that must give the same answer. Membership tests are built on the
 * equality, and range bounds on the partial order. The functions keep no state here, apart from
 * long membership scans, which are counted towards an index.
 */
#include "executor/eval/compare.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <vector>

#include "executor/eval/list_membership.hpp"
#include "executor/value/nested_pairs.hpp"
#include "executor/value/nesting.hpp"
#include "executor/value/walk_stack.hpp"

namespace zelk::executor {

namespace {

using K = ZelkValue::Kind;
using i128 = __int128;

// A double holds this bound exactly, while the largest int64, 2^63 - 1, has no exact double. Range
// checks therefore use it as an exclusive upper limit, and its negation as an inclusive lower one.
constexpr double kTwo63 = 9223372036854775808.0;  // 2^63

std::partial_ordering from_strong(std::strong_ordering o) noexcept {
  if (o < 0) return std::partial_ordering::less;
  if (o > 0) return std::partial_ordering::greater;
  return std::partial_ordering::equivalent;
}

// Unordered and equivalent pass through unchanged, so a NaN comparison stays unordered after its
// operands were swapped.
std::partial_ordering reverse(std::partial_ordering o) noexcept {
  if (o == std::partial_ordering::less) return std::partial_ordering::greater;
  if (o == std::partial_ordering::greater) return std::partial_ordering::less;
  return o;
}

// Reduces the int from compare to its sign, since its size has no meaning. A proper prefix comes
// first: "ab" is less than "abc".
std::strong_ordering bytes_cmp(std::string_view a, std::string_view b) noexcept {
  // std::string_view compares chars as unsigned bytes (char_traits<char>).
  const int c = a.compare(b);
  if (c < 0) return std::strong_ordering::less;
  if (c > 0) return std::strong_ordering::greater;
  return std::strong_ordering::equal;
}

// Held in 128 bits so that the products in the keys below are computed wide. Nanoseconds in 64
// bits reach only about 292 years to either side of the epoch.
constexpr i128 kNanosPerSecond = 1000000000;

i128 time_of_day_seconds(std::uint32_t h, std::uint32_t m, std::uint32_t s) noexcept {
  return static_cast<i128>(h) * 3600 + static_cast<i128>(m) * 60 + s;
}

// The instant keys of calendar values (nanoseconds on a common axis).
i128 date_key(const ZelkDate& d) noexcept { return d.to_epoch_days(); }
// Subtracting the offset gives the UTC instant: 12:00 at +3600 becomes 43200 - 3600 = 39600
// seconds, the same key as 11:00 at offset 0. The result is not wrapped into one day, so 00:30 at
// +3600 gives -1800 seconds and sorts before 00:00 at offset 0.
i128 time_key(const ZelkTime& t) noexcept {
  return (time_of_day_seconds(t.hour, t.minute, t.second) - t.offset_seconds) * kNanosPerSecond +
         t.nanosecond;
}
i128 local_time_key(const ZelkLocalTime& t) noexcept {
  return time_of_day_seconds(t.hour, t.minute, t.second) * kNanosPerSecond + t.nanosecond;
}
// Only the stored offset moves the value to UTC; the zone is not read, so two values that differ
// only in zone get equal keys. Callers that must tell them apart compare the zone afterwards.
i128 datetime_key(const ZelkDateTime& t) noexcept {
  const i128 days = ZelkDate{t.year, t.month, t.day}.to_epoch_days();
  return (days * 86400 + time_of_day_seconds(t.hour, t.minute, t.second) - t.offset_seconds) *
             kNanosPerSecond +
         t.nanosecond;
}
// No offset is subtracted, so this key is wall-clock time and must not be compared with a
// datetime_key.
i128 local_datetime_key(const ZelkLocalDateTime& t) noexcept {
  const i128 days = ZelkDate{t.year, t.month, t.day}.to_epoch_days();
  return (days * 86400 + time_of_day_seconds(t.hour, t.minute, t.second)) * kNanosPerSecond +
         t.nanosecond;
}

template <class T>
std::strong_ordering three_way(const T& a, const T& b) noexcept {
  return a <=> b;
}

std::strong_ordering i128_cmp(i128 a, i128 b) noexcept {
  if (a < b) return std::strong_ordering::less;
  if (a > b) return std::strong_ordering::greater;
  return std::strong_ordering::equal;
}

}  // namespace

// Duration is not among these kinds. range_comparison relies on that, because it sends what passes
// here to temporal_cmp, which answers unordered for a Duration.
bool is_calendar_kind(ZelkValue::Kind kind) noexcept {
  switch (kind) {
    case K::Date:
    case K::Time:
    case K::LocalTime:
    case K::DateTime:
    case K::LocalDateTime:
      return true;
    default:
      return false;
  }
}

// Different durations can get the same length: one day and 86400 seconds both give 86400.0, and so
// are equivalent in both orders. One month gives 2629800, which falls between 30 days (2592000)
// and 31 days (2678400).
double duration_order_seconds(const ZelkDuration& d) noexcept {
  return (static_cast<double>(d.months) * 2629800.0 + static_cast<double>(d.days) * 86400.0) +
         static_cast<double>(d.seconds) + static_cast<double>(d.nanoseconds) / 1e9;
}

// Compares in the integer domain to stay exact. For i = 2^53 + 1 and f = 2^53, ti is
// 9007199254740992 and i is one more, so the answer is greater, where converting i to double would
// have made them equal.
std::partial_ordering compare_int_float(std::int64_t i, double f) noexcept {
  if (std::isnan(f)) return std::partial_ordering::unordered;
  // These two range checks must come before the cast below, because converting a double outside
  // the int64 range is undefined. They also settle both infinities. The lower check is strict,
  // since -2^63 itself fits an int64.
  if (f >= kTwo63) return std::partial_ordering::less;
  if (f < -kTwo63) return std::partial_ordering::greater;
  const double t = std::trunc(f);
  const auto ti = static_cast<std::int64_t>(t);  // exact: |t| < 2^63
  if (i < ti) return std::partial_ordering::less;
  if (i > ti) return std::partial_ordering::greater;
  // Reached only when i equals the whole part, so the part that trunc dropped decides. For i = 3
  // and f = 3.5 the fraction is 0.5 and i is less; for i = -3 and f = -3.5 it is -0.5 and i is
  // greater.
  const double fraction = f - t;
  if (fraction > 0) return std::partial_ordering::less;
  if (fraction < 0) return std::partial_ordering::greater;
  return std::partial_ordering::equivalent;
}

std::partial_ordering temporal_cmp(const ZelkValue& a, const ZelkValue& b) noexcept {
  // Equal kinds are required before the accessors below read b as a's kind. It also keeps the keys
  // comparable, as they use different units and axes: a Date's key counts days, the others
  // nanoseconds.
  if (a.kind() != b.kind()) return std::partial_ordering::unordered;
  switch (a.kind()) {
    case K::Date: return from_strong(i128_cmp(date_key(a.as_date()), date_key(b.as_date())));
    case K::Time: return from_strong(i128_cmp(time_key(a.as_time()), time_key(b.as_time())));
    case K::LocalTime:
      return from_strong(i128_cmp(local_time_key(a.as_local_time()), local_time_key(b.as_local_time())));
    case K::DateTime:
      return from_strong(i128_cmp(datetime_key(a.as_datetime()), datetime_key(b.as_datetime())));
    case K::LocalDateTime:
      return from_strong(i128_cmp(local_datetime_key(a.as_local_datetime()),
                                  local_datetime_key(b.as_local_datetime())));
    default: return std::partial_ordering::unordered;
  }
}

namespace {

// compare_values of two lists walked with a stack of one frame per open
// level (its first frames its own, deeper ones taking memory): the first
// pair of elements that is not equivalent decides, a pair of lists by the
// same rule; then the shorter list first.
std::partial_ordering compare_lists_nested(const ZelkValue& a, const ZelkValue& b) {
  // One pair of lists being compared, with the index of the next element pair. The pointers refer
  // into the caller's values, which must stay alive and unchanged during the walk.
  struct Frame {
    const ZelkValue::List* x;
    const ZelkValue::List* y;
    std::size_t next;
  };
  WalkStack<Frame> open;
  open.push({&a.as_list(), &b.as_list(), 0});
  while (!open.empty()) {
    Frame& top = open.back();
    // The shared part was equivalent, so length decides. Equal lengths make this pair equivalent,
    // and the enclosing pair then carries on with its next element.
    if (top.next == std::min(top.x->size(), top.y->size())) {
      const std::partial_ordering o = from_strong(top.x->size() <=> top.y->size());
      if (o != std::partial_ordering::equivalent) return o;
      open.pop();
      continue;
    }
    const ZelkValue& l = (*top.x)[top.next];
    const ZelkValue& r = (*top.y)[top.next];
    // Advanced before a nested pair is pushed, so that the outer pair resumes behind it once it is
    // popped. Otherwise the same nested pair would be opened again without end.
    ++top.next;
    if (l.is_list() && r.is_list()) {
      open.push({&l.as_list(), &r.as_list(), 0});
      continue;
    }
    // At most one of the two is a list here, so this call never reaches the list case of
    // compare_values and adds no further recursion. A list against another kind comes back
    // unordered and ends the walk.
    const std::partial_ordering o = compare_values(l, r);
    if (o != std::partial_ordering::equivalent) return o;
  }
  return std::partial_ordering::equivalent;
}

}  // namespace

// Unordered is a final answer inside lists too: [1, null] against [1, 2] is unordered, yet [1,
// null] against [2, null] is less, because the first pair decides before any Null is met.
std::partial_ordering compare_values(const ZelkValue& a, const ZelkValue& b) {
  const K ka = a.kind();
  const K kb = b.kind();
  if (ka == K::Null || kb == K::Null) return std::partial_ordering::unordered;
  if (ka == K::Int && kb == K::Int) return from_strong(a.as_int() <=> b.as_int());
  if (ka == K::Float && kb == K::Float) return a.as_float() <=> b.as_float();
  if (ka == K::Int && kb == K::Float) return compare_int_float(a.as_int(), b.as_float());
  // compare_int_float takes the Int first, so the operands are swapped and the answer turned
  // round.
  if (ka == K::Float && kb == K::Int) return reverse(compare_int_float(b.as_int(), a.as_float()));
  // From here both operands have the same kind, which the accessors applied to b below depend on.
  if (ka != kb) return std::partial_ordering::unordered;
  switch (ka) {
    case K::Bool: return from_strong(a.as_bool() <=> b.as_bool());
    case K::String: return from_strong(bytes_cmp(a.as_string(), b.as_string()));
    case K::List: {
      const auto& x = a.as_list();
      const auto& y = b.as_list();
      // A named object, so that it lives through the recursive calls below and ends with this
      // block. When no level could be entered, the rest of the comparison moves to the explicit
      // stack.
      const NestingLevel level;
      if (!level.entered()) return compare_lists_nested(a, b);
      const std::size_t n = std::min(x.size(), y.size());
      for (std::size_t i = 0; i < n; ++i) {
        const std::partial_ordering o = compare_values(x[i], y[i]);
        if (o != std::partial_ordering::equivalent) return o;
      }
      return from_strong(x.size() <=> y.size());
    }
    case K::Duration:
      return duration_order_seconds(a.as_duration()) <=> duration_order_seconds(b.as_duration());
    // Covers the calendar kinds; temporal_cmp answers unordered for the others that arrive here,
    // such as maps and nodes.
    default: return temporal_cmp(a, b);
  }
}

namespace {

// value_eq of two values that are not both lists nor both maps.
bool leaf_eq(const ZelkValue& a, const ZelkValue& b) {
  const K ka = a.kind();
  const K kb = b.kind();
  // Equality rounds where ordering does not: the Int 2^53 + 1 converts to the double 2^53 and
  // equals that Float here, while compare_values calls it greater. Code must not assume that equal
  // values are also equivalent in order.
  if (ka == K::Int && kb == K::Float) return static_cast<double>(a.as_int()) == b.as_float();
  if (ka == K::Float && kb == K::Int) return a.as_float() == static_cast<double>(b.as_int());
  if (ka != kb) return false;
  return a == b;
}

}  // namespace

bool value_eq(const ZelkValue& a, const ZelkValue& b) {
  const K ka = a.kind();
  // Past this line both values are lists or both are maps. A list against a map goes to leaf_eq
  // and is unequal by kind.
  if ((ka != K::List && ka != K::Map) || b.kind() != ka) return leaf_eq(a, b);
  // Lists and maps element by element under this same equality, so
  // [1, 2] = [1.0, 2.0] and {k: 1} = {k: 1.0} as 1 = 1.0.
  const NestingLevel level;
  // Out of recursion levels, the remaining depth is walked pair by pair, with leaf_eq deciding the
  // pairs that are not both lists or both maps.
  if (!level.entered()) return all_nested_pairs(a, b, leaf_eq);
  if (ka == K::List) {
    const auto& x = a.as_list();
    const auto& y = b.as_list();
    if (x.size() != y.size()) return false;
    for (std::size_t i = 0; i < x.size(); ++i) {
      if (!value_eq(x[i], y[i])) return false;
    }
    return true;
  }
  // Entries are matched by position, with no lookup by key. This depends on both maps holding
  // their entries in the same key order.
  const auto& x = a.as_map().entries();
  const auto& y = b.as_map().entries();
  if (x.size() != y.size()) return false;
  for (std::size_t i = 0; i < x.size(); ++i) {
    if (x[i].first != y[i].first || !value_eq(x[i].second, y[i].second)) return false;
  }
  return true;
}

namespace {

// eval_in of a list of kIndexedListLength elements or more: through its
// index once the list has one, else scanned with the scan counted towards
// one (executor/eval/list_membership.hpp).
[[gnu::noinline]] ZelkValue long_list_in(const ZelkValue& left, const ZelkValue& right) {
  // eval_in has already ruled out a right side that is not a list, an empty list and a Null left,
  // so none of these is tested again.
  const ZelkValue::List& list = right.as_list();
  if (const MembershipIndex* index = membership_index(right)) return index->probe(left, list);
  bool saw_null = false;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (value_eq(left, list[i])) {
      // Counts the elements really compared: a match at index 4 counts 5, a scan without a match
      // the whole length.
      count_membership_scan(right, i + 1);
      return ZelkValue(true);
    }
    // A Null is only remembered, since a later element may still match: 2 IN [null, 2] is true,
    // while 3 IN [null, 2] is Null.
    saw_null = saw_null || list[i].is_null();
  }
  count_membership_scan(right, list.size());
  return saw_null ? ZelkValue() : ZelkValue(false);
}

}  // namespace

ZelkValue eval_in(const ZelkValue& left, const ZelkValue& right) {
  // With a right side that is not a list, a Null on either side gives Null, and any other pair
  // gives false.
  if (!right.is_list()) return left.is_null() || right.is_null() ? ZelkValue() : ZelkValue(false);
  const ZelkValue::List& list = right.as_list();
  const std::size_t n = list.size();
  // Must stay ahead of the Null test on the next line, because null IN [] is false and not Null.
  if (n == 0) return ZelkValue(false);
  if (left.is_null()) return ZelkValue();
  if (n >= kIndexedListLength) return long_list_in(left, right);
  bool saw_null = false;
  for (const ZelkValue& element : list) {
    if (value_eq(left, element)) return ZelkValue(true);
    saw_null = saw_null || element.is_null();
  }
  return saw_null ? ZelkValue() : ZelkValue(false);
}

// ---------------------------------------------------------------- total order

namespace {

// The rank of a kind in the total order.
int total_rank(K kind) noexcept {
  // Only Int and Float share a rank. Two other values of equal rank therefore have the same kind,
  // which lets compare_values_total read both through the accessor of the first one's kind.
  switch (kind) {
    case K::Null: return 0;
    case K::Bool: return 1;
    case K::Int:
    case K::Float: return 2;
    case K::String: return 3;
    case K::Binary: return 4;
    case K::Date: return 5;
    case K::DateTime: return 6;
    case K::LocalDateTime: return 7;
    case K::Time: return 8;
    case K::LocalTime: return 9;
    case K::Duration: return 10;
    case K::Point: return 11;
    case K::Vector: return 12;
    case K::List: return 13;
    case K::Map: return 14;
    case K::Node: return 15;
    case K::Relationship: return 16;
    case K::Path: return 17;
  }
  return 18;
}

std::weak_ordering weak(std::strong_ordering o) noexcept { return o; }

// Numbers: exact value order, NaN after every other number and equal to NaN.
std::weak_ordering total_numbers(const ZelkValue& a, const ZelkValue& b) {
  // The kind is tested first, so as_float is only called on a Float.
  const bool a_nan = a.is_float() && std::isnan(a.as_float());
  const bool b_nan = b.is_float() && std::isnan(b.as_float());
  if (a_nan || b_nan) {
    if (a_nan && b_nan) return std::weak_ordering::equivalent;
    return a_nan ? std::weak_ordering::greater : std::weak_ordering::less;
  }
  // With NaN settled above, two numbers cannot be unordered here, so the final return stands for
  // equal values only.
  const std::partial_ordering o = compare_values(a, b);
  if (o == std::partial_ordering::less) return std::weak_ordering::less;
  if (o == std::partial_ordering::greater) return std::weak_ordering::greater;
  return std::weak_ordering::equivalent;
}

// Compares segment by segment, not as one joined run of bytes, so the split matters: segments "a",
// "bc" come before "ab", "c", because "a" is a prefix of "ab". When the shared segments are equal,
// fewer segments come first.
std::weak_ordering total_binary(const ZelkBinary& a, const ZelkBinary& b) noexcept {
  const std::size_t n = std::min(a.segments.size(), b.segments.size());
  for (std::size_t i = 0; i < n; ++i) {
    const auto& x = a.segments[i];
    const auto& y = b.segments[i];
    const auto o = std::lexicographical_compare_three_way(x.begin(), x.end(), y.begin(), y.end());
    if (o != 0) return o;
  }
  return a.segments.size() <=> b.segments.size();
}

// Doubles numerically, 0.0 equal to -0.0, NaN after every other double and
// equal to NaN.
std::weak_ordering total_double(double a, double b) noexcept {
  const bool a_nan = std::isnan(a);
  const bool b_nan = std::isnan(b);
  // As bools false orders before true, so the NaN side is greater, and two NaNs are equal.
  if (a_nan || b_nan) return a_nan <=> b_nan;
  if (a < b) return std::weak_ordering::less;
  if (a > b) return std::weak_ordering::greater;
  return std::weak_ordering::equivalent;
}

// Two sequences item by item under `cmp`; then a proper prefix first.
template <class T, class Cmp>
std::weak_ordering total_sequence(const T& a, const T& b, Cmp cmp) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (const std::weak_ordering o = cmp(a[i], b[i]); o != 0) return o;
  }
  return a.size() <=> b.size();
}

// Two elements of lists, or two values of maps: a Null after every other
// value, as ORDER BY places a Null key, so [1] < [1, null] < [null].
std::weak_ordering total_element(const ZelkValue& a, const ZelkValue& b) {
  const bool a_null = a.is_null();
  const bool b_null = b.is_null();
  // Overrides the rank of Null, which is 0 and would put it first. Values nested in lists and maps
  // must go through this function and not straight to compare_values_total.
  if (a_null || b_null) return a_null <=> b_null;
  return compare_values_total(a, b);
}

// Recurses through total_element back into compare_values_total, which enters a nesting level for
// each deeper list or map.
std::weak_ordering total_list(const ZelkValue::List& a, const ZelkValue::List& b) {
  return total_sequence(a, b, total_element);
}

// Maps: the ascending key lists first (key by key, a proper prefix first),
// then the values in key order.
std::weak_ordering total_map(const ZelkValue::Map& a, const ZelkValue::Map& b) {
  // The first pass looks at keys alone, so {a: 9} comes before {b: 1} whatever the values are.
  auto x = a.begin();
  auto y = b.begin();
  for (; x != a.end() && y != b.end(); ++x, ++y) {
    if (const auto o = bytes_cmp(x->first, y->first); o != 0) return o;
  }
  // At least one map has ended and the shared keys are equal, so the smaller map comes first: {a:
  // 9} before {a: 1, b: 1}.
  if (x != a.end() || y != b.end()) return a.size() <=> b.size();
  // The second pass runs only when both maps have the same keys, so testing x for its end is
  // enough for y as well.
  x = a.begin();
  for (y = b.begin(); x != a.end(); ++x, ++y) {
    if (const std::weak_ordering o = total_element(x->second, y->second); o != 0) return o;
  }
  return std::weak_ordering::equivalent;
}

// Paths: the node ids in path order, then the relationship ids.
std::weak_ordering total_path(const ZelkPath& a, const ZelkPath& b) {
  auto ids = [](std::uint64_t x, std::uint64_t y) -> std::weak_ordering { return x <=> y; };
  if (const std::weak_ordering o = total_sequence(a.nodes.to_vector(), b.nodes.to_vector(), ids); o != 0) {
    return o;
  }
  return total_sequence(a.rels.to_vector(), b.rels.to_vector(), ids);
}

// Points: the SRID, then x, y and z numerically (no z before a z).
std::weak_ordering total_point(const ZelkPoint& a, const ZelkPoint& b) noexcept {
  if (a.srid != b.srid) return a.srid <=> b.srid;
  if (const auto o = total_double(a.x, b.x); o != 0) return o;
  if (const auto o = total_double(a.y, b.y); o != 0) return o;
  // If neither point has a z, this compares false with false and gives equal. It also guarantees
  // that both hold a value before they are dereferenced below.
  if (!a.z || !b.z) return a.z.has_value() <=> b.z.has_value();
  return total_double(*a.z, *b.z);
}

// compare_values_total of two lists or two maps walked with a heap stack,
// by the rules of total_list and total_map.
std::weak_ordering total_nested(const ZelkValue& a, const ZelkValue& b) {
  struct Frame {
    const ZelkValue* x;
    const ZelkValue* y;
    std::size_t next;
  };
  std::vector<Frame> open;
  // Opens a pair of lists or of maps; a map pair is decided by its keys
  // first, before any value is compared.
  const auto enter = [&open](const ZelkValue& x, const ZelkValue& y) -> std::weak_ordering {
    // x and y must be of the same container kind. A pair decided by its keys is returned without
    // being pushed; equivalent means that the pair is now open and its values are still to be
    // compared.
    if (x.is_map()) {
      const auto& l = x.as_map().entries();
      const auto& r = y.as_map().entries();
      const std::size_t n = std::min(l.size(), r.size());
      for (std::size_t i = 0; i < n; ++i) {
        if (const auto o = bytes_cmp(l[i].first, r[i].first); o != 0) return o;
      }
      if (l.size() != r.size()) return l.size() <=> r.size();
    }
    // An open map pair therefore has the same keys and size on both sides, so the loop below
    // checks only the size of x and takes both values at one index.
    open.push_back({&x, &y, 0});
    return std::weak_ordering::equivalent;
  };
  if (const std::weak_ordering o = enter(a, b); o != 0) return o;
  while (!open.empty()) {
    Frame& top = open.back();
    const ZelkValue* l = nullptr;
    const ZelkValue* r = nullptr;
    if (top.x->is_list()) {
      const auto& xs = top.x->as_list();
      const auto& ys = top.y->as_list();
      // The shared elements were equivalent, so a shorter list comes first, as total_sequence
      // decides it.
      if (top.next == std::min(xs.size(), ys.size())) {
        const std::weak_ordering o = xs.size() <=> ys.size();
        if (o != 0) return o;
        open.pop_back();
        continue;
      }
      l = &xs[top.next];
      r = &ys[top.next];
    } else {
      const auto& xs = top.x->as_map().entries();
      if (top.next == xs.size()) {
        open.pop_back();
        continue;
      }
      l = &xs[top.next].second;
      r = &top.y->as_map().entries()[top.next].second;
    }
    // Stepped on before a deeper pair is entered, so that this level resumes at the following
    // element.
    ++top.next;
    // `top` is not used past this point: entering may move the frames.
    const bool both_nested = (l->is_list() && r->is_list()) || (l->is_map() && r->is_map());
    // total_element places Nulls and compares the rest. It cannot start a nested comparison from
    // here, since a list against a map is already decided by rank.
    const std::weak_ordering o = both_nested ? enter(*l, *r) : total_element(*l, *r);
    if (o != 0) return o;
  }
  return std::weak_ordering::equivalent;
}

}  // namespace

std::weak_ordering compare_values_total(const ZelkValue& a, const ZelkValue& b) {
  const K ka = a.kind();
  const K kb = b.kind();
  const int ra = total_rank(ka);
  const int rb = total_rank(kb);
  // Values of different rank are decided without being read: the string "1" comes after the number
  // 99, as 3 is above 2.
  if (ra != rb) return ra <=> rb;
  switch (ka) {
    case K::Bool: return weak(a.as_bool() <=> b.as_bool());
    case K::Int:
    case K::Float: return total_numbers(a, b);
    case K::String: return bytes_cmp(a.as_string(), b.as_string());
    case K::Binary: return total_binary(a.as_binary(), b.as_binary());
    case K::Node: return weak(a.node_id() <=> b.node_id());
    case K::Relationship: return weak(a.rel_id() <=> b.rel_id());
    case K::Date: return weak(a.as_date() <=> b.as_date());
    case K::Time: {
      const auto& x = a.as_time();
      const auto& y = b.as_time();
      // The instant comes first, as in temporal_cmp, then the offset breaks ties. 11:00 at offset
      // 0 and 12:00 at +3600 have the same instant, and the first comes before the second.
      if (auto o = i128_cmp(time_key(x), time_key(y)); o != 0) return o;
      return weak(x.offset_seconds <=> y.offset_seconds);
    }
    case K::LocalTime: return i128_cmp(local_time_key(a.as_local_time()), local_time_key(b.as_local_time()));
    case K::DateTime: {
      const auto& x = a.as_datetime();
      const auto& y = b.as_datetime();
      // Values of the same instant are separated by offset, then by zone: one without a zone comes
      // before one with a zone, and two zones order by id. DateTimes that temporal_cmp calls
      // equivalent can thus still differ here.
      if (auto o = i128_cmp(datetime_key(x), datetime_key(y)); o != 0) return o;
      if (auto o = x.offset_seconds <=> y.offset_seconds; o != 0) return o;
      if (!x.zone || !y.zone) return weak(x.zone.has_value() <=> y.zone.has_value());
      return weak(x.zone->id() <=> y.zone->id());
    }
    case K::LocalDateTime:
      return i128_cmp(local_datetime_key(a.as_local_datetime()),
                      local_datetime_key(b.as_local_datetime()));
    case K::Duration:
      // The built-in comparison of doubles gives a partial order; std::strong_order gives the full
      // order that this return type needs.
      return std::strong_order(duration_order_seconds(a.as_duration()),
                               duration_order_seconds(b.as_duration()));
    // Orders by the bytes of the key texts, not component by component as numbers.
    case K::Vector: return bytes_cmp(a.as_vector().to_key_string(), b.as_vector().to_key_string());
    case K::List:
    case K::Map: {
      // Held while total_list or total_map recurses below. If refused, total_nested finishes the
      // pair under the same rules.
      const NestingLevel level;
      if (!level.entered()) return total_nested(a, b);
      return ka == K::List ? total_list(a.as_list(), b.as_list()) : total_map(a.as_map(), b.as_map());
    }
    case K::Path: return total_path(a.as_path(), b.as_path());
    case K::Point: return total_point(a.as_point(), b.as_point());
    // Two Nulls standing alone are equal; a Null against another kind was already decided by rank.
    case K::Null: return std::weak_ordering::equivalent;
  }
  return std::weak_ordering::equivalent;
}

// ---------------------------------------------------------------- range bounds

std::partial_ordering range_comparison(const ZelkValue& value, const ZelkValue& bound) {
  const K kv = value.kind();
  const K kb = bound.kind();
  if (kv == K::Null || kb == K::Null) return std::partial_ordering::unordered;
  // Only the value's kind is tested, since temporal_cmp itself answers unordered when the bound is
  // of another kind.
  if (is_calendar_kind(kv)) return temporal_cmp(value, bound);
  if (kv == K::Duration && kb == K::Duration) {
    return duration_order_seconds(value.as_duration()) <=> duration_order_seconds(bound.as_duration());
  }
  // Uses the partial order, so a NaN on either side is unordered here, although the total order
  // would place it last.
  if (value.is_number() && bound.is_number()) return compare_values(value, bound);
  if (kv == K::String && kb == K::String) {
    return from_strong(bytes_cmp(value.as_string(), bound.as_string()));
  }
  // Booleans and lists order under the comparison operators too; a range
  // scan stands in for such a comparison, so it must not lose them.
  if ((kv == K::Bool && kb == K::Bool) || (kv == K::List && kb == K::List)) {
    return compare_values(value, bound);
  }
  // What is left does not compare: differing kinds such as a String against an Int, and pairs such
  // as two maps or two nodes.
  return std::partial_ordering::unordered;
}

}  // namespace zelk::executor
