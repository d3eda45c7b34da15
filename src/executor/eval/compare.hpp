// The relations on runtime values used by evaluation:
//   compare_values        the partial order of <, >, <=, >= (unordered when
//                         two values do not compare);
//   value_eq              the query language's equality (= and <>, IN,
//                         CONTAINS on lists, simple CASE, list builtins);
//   temporal_cmp          the order of two calendar values of one kind;
//   eval_in               IN with three-valued logic;
//   compare_values_total  the total order of ORDER BY, min and max and the
//                         ordered range scans (a strict weak order);
//   range_comparison      the order of a property value against a range
//                         bound.
// None of them records an error or allocates, but for compare_values_total
// on vectors (which compares their key texts) and for lists and maps nested
// deeper than the native recursion budget, whose deeper levels are walked
// with a stack that takes memory past its first levels
// (executor/value/nesting.hpp): so they are not noexcept, and running out
// of memory comparing throws std::bad_alloc, which refuses the statement
// ("statement ran out of memory") as anywhere else on its road.
//
// Ints and Floats order exactly everywhere: an Int is never rounded to a
// double for ordering, so 2^53 + 1 is greater than the Float 2^53. Equality
// (value_eq) compares an Int with a Float through the Int's nearest double.
#pragma once

#include <compare>
#include <cstdint>

#include "executor/value/zelk_value.hpp"

namespace zelk::executor {

// Exact order of an Int and a Float; unordered when the Float is NaN.
std::partial_ordering compare_int_float(std::int64_t i, double f) noexcept;

std::partial_ordering compare_values(const ZelkValue& a, const ZelkValue& b);

// Unordered unless both are Dates, Times, LocalTimes, DateTimes or
// LocalDateTimes of the same kind. Times and DateTimes compare as instants
// (their offsets taken off); a DateTime's zone does not enter.
std::partial_ordering temporal_cmp(const ZelkValue& a, const ZelkValue& b) noexcept;

// Values of one kind by the value's own equality (paths by their node and
// relationship ids); an Int and a Float through the Int's nearest double;
// values of other differing kinds are never equal. Lists and maps compare
// element by element under value_eq itself, so [1] equals [1.0] and
// {k: 1} equals {k: 1.0} at any depth.
bool value_eq(const ZelkValue& a, const ZelkValue& b);

// false for an empty list on the right (whatever the left); else Null for a
// Null operand; false when the right is not a list; true when some element
// is value_eq to the left; else Null when some element is Null; else false.
// A long list tested again and again answers through a hash of its
// elements, with the same answers (executor/eval/list_membership.hpp).
ZelkValue eval_in(const ZelkValue& left, const ZelkValue& right);

// Every pair of values is ordered: by a rank of kinds (Null, Bool, numbers,
// String, Binary, Date, DateTime, LocalDateTime, Time, LocalTime, Duration,
// Point, Vector, List, Map, Node, Relationship, Path), within a rank by the
// kind's own rule. Numbers: Ints and Floats by exact numeric value (1 equals
// 1.0), NaN after every other number and equal to NaN. Lists element by
// element under this same order, a proper prefix first ([2] before [2, 1]
// before [10]); maps by their ascending keys, then their values in key
// order. Inside a list or a map a Null element or value orders after every
// other value, as ORDER BY places a Null key ([1] before [1, null] before
// [null]); a Null standing alone orders first here, and the callers that
// sort keys place it themselves; paths by their node ids, then their relationship ids; points by
// SRID, then x, y and z numerically. Every ordering of values (ORDER BY and
// top-k, min and max, the order of groups, list.sort, list.min, list.max,
// ordered range scans) uses it, so they all agree.
std::weak_ordering compare_values_total(const ZelkValue& a, const ZelkValue& b);

// A property value against a range bound: unordered when either is Null or
// their kinds do not compare; calendar values by temporal_cmp, Durations by
// their length in seconds, numbers exactly, Strings by bytes, Bools and Lists
// as compare_values orders them.
std::partial_ordering range_comparison(const ZelkValue& value, const ZelkValue& bound);

// A Duration's length in seconds as a double, a month counting 2629800
// seconds (30.4375 days): the order of Durations under compare_values.
double duration_order_seconds(const ZelkDuration& d) noexcept;

// Whether the kind is one of the five calendar kinds.
bool is_calendar_kind(ZelkValue::Kind kind) noexcept;

}  // namespace zelk::executor
