// The one rule by which an expected runtime value is compared with a stored
// property value: property scans, expansion property filters, the property
// maps of patterns inside expressions, and MERGE all use it.
//
//   expected          stored            match when
//   Null              null              always (Null matches only a stored null)
//   Bool              boolean           equal
//   Int / Float       integer / float   numerically equal (an Int through its
//                                       double against a float; NaN never)
//   String            string            same bytes
//   Binary            byte string       same bytes, however segmented
//   List              list              same length, each element by this rule
//   Map               map               each expected key present and matching
//                                       (further stored keys are allowed)
//   temporal kinds    the same kind     every field equal (offset and zone too)
//   Point             point             same SRID, coordinates within 2^-52
//   Vector            vector            same dimension, type and coordinates
//   Node, Relationship, Path            never
// Every other pair is false.
#pragma once

#include <optional>
#include <vector>

#include "executor/value/zelk_value.hpp"
#include "store/types/property_value.hpp"
#include "store/types/view_value.hpp"

namespace zelk::executor {

bool value_matches_property_value(const ZelkValue& expected, const store::ValueRef& stored);
bool owned_value_matches(const ZelkValue& expected, const store::PropertyValue& stored);

// The stored values under which a runtime value is looked up in the store's
// equality index: store::equal_value_forms of its stored form (for a number
// its other numeric forms too). Nothing for a value that cannot be stored,
// nor where no short list of forms covers every equal value (a Float that
// more than 64 Ints equal, a list or map holding a number): the caller then
// tests every candidate of the labels instead.
std::optional<std::vector<store::PropertyValue>> property_lookup_values(const ZelkValue& value);

}  // namespace zelk::executor
