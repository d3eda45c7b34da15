/*
 * Checks the constraint rules on bare definitions and property maps, with no graph involved.
 * Requests become definitions, and the first test turns those into violations whose status codes
 * and wording are pinned exactly. The next two tests cover what validation rests on: which values
 * a type term admits, and when two values produce the same tuple key. The last test runs whole
 * records through validate_record_against_constraint, where the caller owns the set of seen tuples
 * and passes it from call to call, so a record is judged against those given before it.
 */
#include "store/constraint/constraint_enforce.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "constraint_test_util.hpp"
#include "store/types/value_equality.hpp"

namespace zelk::store {
namespace {

using testing::constraint;
using testing::props;
using testing::scalar;
using testing::typed;
using S = StoredScalarType;
using Term = StoredPropertyTypeTerm;

// Takes the request by value and moves it on, so callers can pass a temporary straight from
// constraint().
ConstraintDefinition definition(ConstraintRequest request) {
  return definition_from_request(std::move(request));
}

// Violations are built directly from definitions here, so the wording is tested apart from the
// checks that would raise it.
TEST(ConstraintViolation, TextsAndStatusCodes) {
  // One property and two properties give different wording: "the property `email`" against "the
  // properties: first, last".
  const auto one = definition(constraint("c", ConstraintKind::exists(), {"email"}, "User"));
  const auto two = definition(constraint("k", ConstraintKind::node_key(), {"first", "last"}, "Person"));
  const auto rel = definition(constraint("r", ConstraintKind::relationship_key(), {"a", "b"}, "KNOWS",
                                         StoredIndexEntity::Relationship));
  // Not called typed, because the initializer calls the helper of that name and a local typed
  // would hide it there.
  const auto typed_def = definition(
      constraint("t", typed({scalar(S::Integer), scalar(S::Float)}), {"p"}, "L"));
  struct Case {
    ConstraintViolation violation;
    std::string_view code;
    std::string text;
  };
  // The two-property row passes "last" as the missing key, yet its text lists both properties.
  // With no holder the text ends "node 0 holds it"; with one it names both records. A quote and a
  // backslash inside a string value are escaped, and a tuple of several values is put in
  // parentheses.
  const Case cases[] = {
      {missing_property_violation(one, "email"), "22N77",
       "[22N77] property presence verification failed. NODE with label `User` must have the "
       "property `email`"},
      {missing_property_violation(two, "last"), "22N77",
       "[22N77] property presence verification failed. NODE with label `Person` must have the "
       "properties: first, last"},
      {ConstraintViolation::property_type_mismatch(typed_def, "p"), "22N78",
       "[22N78] property type verification failed. NODE with label `L` must have property `p` "
       "with value type INTEGER | FLOAT"},
      // A uniqueness text names the value and the records holding it: the
      // one checked (once it exists) and another.
      {ConstraintViolation::uniqueness(one, std::vector<PropertyValue>{"ada@x.org"}, 7, 2), "22N79",
       "[22N79] property uniqueness constraint violated. NODE with label `User` already has "
       "property `email` with the supplied value 'ada@x.org': node 7 and node 2 both hold it"},
      {ConstraintViolation::uniqueness(one, std::vector<PropertyValue>{"it's \\"}, std::nullopt, 0), "22N79",
       "[22N79] property uniqueness constraint violated. NODE with label `User` already has "
       "property `email` with the supplied value 'it\\'s \\\\': node 0 holds it"},
      {ConstraintViolation::uniqueness(rel, std::vector<PropertyValue>{1, PropertyValue::List::Items{1.5, PropertyValue()}}, 4,
                                       9),
       "22N79",
       "[22N79] property uniqueness constraint violated. RELATIONSHIP with type `KNOWS` already "
       "has property `a, b` with the supplied value (1, [1.5, null]): relationship 4 and relationship 9 both "
       "hold it"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.violation.status_code(), c.code);
    // The code stands once, in front.
    EXPECT_EQ(c.violation.display(), c.text);
  }
  // Only "last" was reported missing, but the violation carries the full property list of the
  // constraint.
  EXPECT_EQ(missing_property_violation(two, "last").properties(),
            (std::vector<std::string>{"first", "last"}));
  // The last two arguments are the record checked and the other holder, in that order: 3 comes
  // back from holder() and 1 from other().
  const ConstraintViolation unique = ConstraintViolation::uniqueness(one, std::vector<PropertyValue>{1}, 3, 1);
  EXPECT_EQ(unique.constraint_name(), "c");
  EXPECT_EQ(unique.value_text(), "1");
  EXPECT_EQ(unique.holder(), std::optional<std::uint64_t>(3));
  EXPECT_EQ(unique.other(), std::optional<std::uint64_t>(1));
}

// The dimension is read before coords is moved away; in the other order the size would come from a
// moved-from vector.
ZelkVector vector_of(std::vector<float> coords) {
  ZelkVector v;
  v.dimension = coords.size();
  v.values = VectorValues(std::move(coords));
  return v;
}

// Each row pairs a value with one term. Matching goes by the exact type, without the numeric
// equality that tuple keys use, so 1 does not pass as a FLOAT.
TEST(ConstraintTerms, WhatEachTermAdmits) {
  // The flag says whether null elements are forbidden. The list [1, null] passes with false and
  // fails with true, while an empty list passes both because it has no element to object to.
  const Term int_list = Term::list(scalar(S::Integer), false);
  const Term int_list_nn = Term::list(scalar(S::Integer), true);
  const Term nested = Term::list(Term::list(scalar(S::String), true), true);
  const Term f32x3 = Term::vector(StoredVectorCoordType::Float32, 3);
  const PropertyValue::List one_null{PropertyValue(1), PropertyValue()};
  const PropertyValue::List empty{};
  struct Case {
    PropertyValue value;
    // A reference, so the named terms must be declared before the table and outlive it. A
    // temporary bound here by the braced rows lives as long as the array; giving Case a
    // constructor would end that.
    const Term& term;
    bool admitted;
  };
  // The map and any terms are here to be refused: a map value fails even against the Map term, and
  // 1 fails against Any.
  const Term integer = scalar(S::Integer), flt = scalar(S::Float), str = scalar(S::String),
             map = scalar(S::Map), any = scalar(S::Any), zoned = scalar(S::ZonedDateTime),
             local = scalar(S::LocalDateTime), boolean = scalar(S::Boolean);
  // A vector must match in both coordinate type and dimension: three Float32 coordinates fail
  // against Float64 with 3 and against Float32 with 4. A list of three Floats is no vector either.
  // Nested lists are checked down to the innermost element.
  const Case cases[] = {
      {PropertyValue(1), integer, true},
      {PropertyValue(1.0), integer, false},  // a Float is never an INTEGER
      {PropertyValue(1), flt, false},        // nor an Int a FLOAT
      {PropertyValue(true), boolean, true},
      {PropertyValue("x"), str, true},
      {PropertyValue(), str, false},
      {PropertyValue(PropertyValue::Map{{"a", PropertyValue(1)}}), map, false},
      {PropertyValue(1), any, false},
      {PropertyValue(ZelkDateTime{}), zoned, true},
      {PropertyValue(ZelkDateTime{}), local, false},
      {PropertyValue(one_null), int_list, true},
      {PropertyValue(one_null), int_list_nn, false},
      {PropertyValue(empty), int_list, true},
      {PropertyValue(empty), int_list_nn, true},
      {PropertyValue(PropertyValue::List{PropertyValue("a")}), int_list, false},
      {PropertyValue(1), int_list, false},
      {PropertyValue(PropertyValue::List{PropertyValue(PropertyValue::List{PropertyValue("a")})}),
       nested, true},
      {PropertyValue(PropertyValue::List{PropertyValue(PropertyValue::List{PropertyValue(1)})}),
       nested, false},
      {PropertyValue(vector_of({1, 2, 3})), f32x3, true},
      {PropertyValue(vector_of({1, 2, 3})), Term::vector(StoredVectorCoordType::Float64, 3), false},
      {PropertyValue(vector_of({1, 2, 3})), Term::vector(StoredVectorCoordType::Float32, 4), false},
      {PropertyValue(PropertyValue::List{PropertyValue(1.0), PropertyValue(2.0),
                                         PropertyValue(3.0)}),
       f32x3, false},
  };
  // The message prints the value and the term, since the compared booleans alone would not tell
  // which row failed.
  for (const Case& c : cases) {
    EXPECT_EQ(value_matches_term(c.value, c.term), c.admitted)
        << c.value.debug() << " against " << c.term.text();
  }
  // A type admits what any of its terms admits; no term admits nothing.
  EXPECT_TRUE(value_matches_type(PropertyValue(1.5), StoredPropertyType{{integer, flt}}));
  EXPECT_FALSE(value_matches_type(PropertyValue(1.5), StoredPropertyType{}));
}

// 9007199254740992, the point past which a double no longer holds each integer. The next integer,
// 2^53 + 1, lies halfway between two doubles and rounds to even, back to 2^53.
constexpr std::int64_t kTwo53 = std::int64_t{1} << 53;

// Whether the two values make the same tuple key (a NaN makes none).
bool same_key(const PropertyValue& a, const PropertyValue& b) {
  // The key function appends to its string, so each value gets an empty one of its own. It returns
  // false when a value has no key, and both results must be true before the strings are compared;
  // otherwise two NaNs could seem to match.
  std::string ka, kb;
  const bool ca = append_property_value_key(ka, a);
  const bool cb = append_property_value_key(kb, b);
  return ca && cb && ka == kb;
}

// Each row states one expected answer, which both the key comparison and values_equal must give.
TEST(ConstraintTupleKeys, MeetWhenTheValuesAreEqual) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Holds the bytes 1, 2, 3 split over two segments. Its key must equal that of the same bytes in
  // one piece, so segment boundaries may not leak into the key.
  ZelkBinary two_segments;
  two_segments.append_segment({1, 2});
  two_segments.append_segment({3});
  // Differs from offset_only in the zone alone, which must be enough to make the two values
  // distinct.
  ZelkDateTime paris{};
  paris.zone = ZoneId::lookup("Europe/Paris");
  ZelkDateTime offset_only{};
  ZelkPoint p1{1.0, 2.0, std::nullopt, 7203};
  ZelkPoint p0{-0.0, 2.0, std::nullopt, 7203};
  ZelkPoint p0b{0.0, 2.0, std::nullopt, 7203};
  struct Case {
    PropertyValue a, b;
    bool same;
  };
  // Equality reaches inside containers: 1 and 1.0 meet within lists and maps, and the two zeros
  // meet within lists, points and vectors. The order in which map entries were written does not
  // matter, but the type of the value does: a string never meets a list holding it or a binary
  // with the same bytes.
  const Case cases[] = {
      {PropertyValue(1), PropertyValue(1), true},
      // Numbers by the equality of `=`: an Int equals the Float nearest it.
      {PropertyValue(1), PropertyValue(1.0), true},
      {PropertyValue(-3), PropertyValue(-3.0), true},
      {PropertyValue(0), PropertyValue(-0.0), true},
      {PropertyValue(1), PropertyValue(1.5), false},
      {PropertyValue(1), PropertyValue("1"), false},
      {PropertyValue(kTwo53 + 1), PropertyValue(static_cast<double>(kTwo53)), true},
      {PropertyValue(PropertyValue::List{PropertyValue(1), PropertyValue(2.0)}),
       PropertyValue(PropertyValue::List{PropertyValue(1.0), PropertyValue(2)}), true},
      {PropertyValue(PropertyValue::List{PropertyValue(1)}),
       PropertyValue(PropertyValue::List{PropertyValue(1), PropertyValue(1)}), false},
      {PropertyValue(PropertyValue::Map{{"a", 1}}), PropertyValue(PropertyValue::Map{{"a", 1.0}}), true},
      {PropertyValue(PropertyValue::Map{{"a", PropertyValue(PropertyValue::List{PropertyValue(2)})}}),
       PropertyValue(PropertyValue::Map{{"a", PropertyValue(PropertyValue::List{PropertyValue(2.0)})}}), true},
      {PropertyValue(0.0), PropertyValue(-0.0), true},  // as the write-time equality says
      {PropertyValue(nan), PropertyValue(nan), false},  // NaN equals nothing
      {PropertyValue(PropertyValue::List{PropertyValue(nan)}),
       PropertyValue(PropertyValue::List{PropertyValue(nan)}), false},
      {PropertyValue(PropertyValue::List{PropertyValue(-0.0)}),
       PropertyValue(PropertyValue::List{PropertyValue(0.0)}), true},
      {PropertyValue(std::numeric_limits<double>::infinity()),
       PropertyValue(std::numeric_limits<double>::infinity()), true},
      {PropertyValue("ab"), PropertyValue("ab"), true},
      {PropertyValue("a"), PropertyValue(PropertyValue::List{PropertyValue("a")}), false},
      {PropertyValue(), PropertyValue(), true},
      {PropertyValue(ZelkBinary::from_bytes({1, 2, 3})), PropertyValue(two_segments), true},
      {PropertyValue(ZelkBinary::from_bytes({1, 2, 3})), PropertyValue("\x01\x02\x03"), false},
      {PropertyValue(PropertyValue::Map{{"a", 1}, {"b", 2}}),
       PropertyValue(PropertyValue::Map{{"b", 2}, {"a", 1}}), true},
      {PropertyValue(PropertyValue::Map{{"a", 1}}), PropertyValue(PropertyValue::Map{{"a", 2}}),
       false},
      {PropertyValue(paris), PropertyValue(offset_only), false},
      {PropertyValue(ZelkDate{2024, 1, 2}), PropertyValue(ZelkDate{2024, 1, 2}), true},
      {PropertyValue(ZelkDate{2024, 1, 2}), PropertyValue(ZelkLocalDateTime{2024, 1, 2}), false},
      {PropertyValue(ZelkDuration{1, 0, 0, 0}), PropertyValue(ZelkDuration{0, 30, 0, 0}), false},
      {PropertyValue(p1), PropertyValue(p1), true},
      {PropertyValue(p0), PropertyValue(p0b), true},
      {PropertyValue(vector_of({1, -0.0f})), PropertyValue(vector_of({1, 0})), true},
      {PropertyValue(vector_of({1, 2})), PropertyValue(vector_of({1, 3})), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(same_key(c.a, c.b), c.same) << c.a.debug() << " / " << c.b.debug();
    // The keys agree with the value equality the write checks use.
    EXPECT_EQ(values_equal(c.a, c.b), c.same) << c.a.debug() << " / " << c.b.debug();
    // Equality must not depend on which value comes first.
    EXPECT_EQ(values_equal(c.b, c.a), c.same) << c.b.debug() << " / " << c.a.debug();
    // The overload taking a ValueRef has to give the same answer as the one taking two owned
    // values.
    EXPECT_EQ(values_equal(ValueRef::of(c.a), c.b), c.same) << c.a.debug() << " / " << c.b.debug();
  }
  // Two Ints beyond 2^53 that round to one double meet under one key but
  // are two values: the creation-time scan tells them apart by value.
  EXPECT_TRUE(same_key(PropertyValue(kTwo53), PropertyValue(kTwo53 + 1)));
  // Equality is not transitive here: both Ints equal the Float 2^53, yet they differ from each
  // other. A shared key therefore only marks candidates, and the values must be compared as well.
  EXPECT_FALSE(values_equal(PropertyValue(kTwo53), PropertyValue(kTwo53 + 1)));
  const auto unique = definition(constraint("u", ConstraintKind::unique(), {"a"}));
  SeenTupleKeys seen;
  // Records 1 and 2 both pass although their keys are the same, because the stored values differ.
  // Record 3 holds the Float 2^53, which equals what is already there, and is refused.
  EXPECT_FALSE(validate_record_against_constraint(unique, props({{"a", kTwo53}}), seen, true, 1));
  EXPECT_FALSE(validate_record_against_constraint(unique, props({{"a", kTwo53 + 1}}), seen, true, 2));
  EXPECT_TRUE(validate_record_against_constraint(unique, props({{"a", static_cast<double>(kTwo53)}}), seen, true, 3));
}

// The flag after the set turns the presence check on or off, and the last argument is the id of
// the record being checked.
TEST(ConstraintValidation, ChecksInOrderAndSharesTheKeySet) {
  const auto key = definition(constraint("k", ConstraintKind::node_key(), {"a", "b"}));
  const auto unique = definition(constraint("u", ConstraintKind::unique(), {"a"}));
  const auto type = definition(constraint("t", typed({scalar(S::Integer)}), {"a"}));
  // Carried through the key and type checks below, so what one call leaves in it decides the next.
  // The order of the calls matters.
  SeenTupleKeys seen;
  // Presence first: a key record lacking b names both keys.
  auto v = validate_record_against_constraint(key, props({{"a", 1}}), seen, true, 4);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->kind(), ConstraintViolation::Kind::MissingProperties);
  // Without presence, a gap exempts the record from uniqueness.
  EXPECT_FALSE(validate_record_against_constraint(key, props({{"a", 1}}), seen, false, 5));
  // Records 5 and 6 both have a = 1 and lack b. An incomplete tuple is not entered, so they do not
  // collide.
  EXPECT_FALSE(validate_record_against_constraint(key, props({{"a", 1}}), seen, false, 6));
  // Also shows that record 4, refused for its missing property, left nothing behind.
  EXPECT_TRUE(seen.empty());
  // The second holder of a tuple is the duplicate.
  EXPECT_FALSE(validate_record_against_constraint(key, props({{"a", 1}, {"b", 2}}), seen, true, 7));
  // Record 7 entered the tuple (1, 2), the first one in the set, so record 8 meets it here.
  v = validate_record_against_constraint(key, props({{"a", 1}, {"b", 2}}), seen, true, 8);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->kind(), ConstraintViolation::Kind::Uniqueness);
  // It names the record checked and the one that held the tuple first.
  EXPECT_EQ(v->holder(), std::optional<std::uint64_t>(8));
  EXPECT_EQ(v->other(), std::optional<std::uint64_t>(7));
  EXPECT_EQ(v->value_text(), "(1, 2)");
  // Null is a value: two records holding it are duplicates.
  SeenTupleKeys nulls;
  // A separate set keeps this case apart from the tuples above. The property is present and holds
  // null, unlike the missing b of records 5 and 6, so it does take part in uniqueness.
  EXPECT_FALSE(validate_record_against_constraint(unique, props({{"a", PropertyValue()}}), nulls, true, 9));
  EXPECT_TRUE(validate_record_against_constraint(unique, props({{"a", PropertyValue()}}), nulls, true, 10));
  // A typed key: absent passes, a present value of another type fails.
  EXPECT_FALSE(validate_record_against_constraint(type, props({}), seen, true, 11));
  v = validate_record_against_constraint(type, props({{"a", "x"}}), seen, true, 12);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->display(),
            "[22N78] property type verification failed. NODE with label `L` must have property "
            "`a` with value type INTEGER");
}

}  // namespace
}  // namespace zelk::store
