// The equality of the query language's `=` over stored values, and the
// stored forms a value takes under it, for the places that compare or look
// up stored values by that equality (uniqueness constraints, equality
// lookups through the index).
//
// Under it an Int and a Float are equal when the Int converted to its
// nearest double is the Float (1 = 1.0, and 0 = -0.0); lists element by
// element and maps key by key under this same equality, at any depth; NaN
// equals nothing; every other pair as the stored-value equality says
// (PropertyValue ==: same variant and equal payloads).
#pragma once

#include <optional>
#include <vector>

#include "store/types/property_value.hpp"
#include "store/types/view_value.hpp"

namespace zelk::store {

bool values_equal(const PropertyValue& a, const PropertyValue& b);
// The same with the left value read in place, decoding a stored list, map
// or other value only when the right one is of a kind it could equal.
bool values_equal(const ValueRef& a, const PropertyValue& b);

// The stored values under which the equality index files every value equal
// to `value`: the value itself and, for a number, its other numeric forms
// (an Int i adds the Float nearest to it; a whole finite Float f adds every
// Int whose nearest double is exactly f: one below 2^53 in magnitude,
// several above). Nothing when no short list of forms covers them: a Float
// that more than 64 Ints equal (from 2^59 up), or a list or map holding a
// number, whose equal values cannot be listed one by one; the caller then
// tests every candidate of the label or type.
std::optional<std::vector<PropertyValue>> equal_value_forms(PropertyValue value);

// Whether some number anywhere in the value (inside lists and maps too)
// satisfies `test`, which is given the number as its nearest double.
bool any_number(const PropertyValue& value, bool (*test)(double));

}  // namespace zelk::store
