// CREATE CONSTRAINT into a ConstraintRequest, and the lowering of written
// property type terms into the stored ones. MAP and ANY have no stored
// meaning in a constraint, and a LIST must declare its elements NOT NULL at
// every level.
#include <string>
#include <utility>

#include "ast/constraint_command.hpp"
#include "database/error.hpp"
#include "database/schema/schema_request.hpp"

namespace zelk::database::schema {

namespace {

// Wraps the text as a Validation error. Nothing is added to it, so a caller that wants a bracketed
// status code writes it into the text, as the 22N90 refusals below do.
util::AnyError invalid(std::string text) {
  return util::AnyError::from(
      DatabaseOperationError{DatabaseOperationErrorKind::Validation, std::move(text)});
}

store::StoredScalarType stored_scalar(ast::ConstraintScalarType type) {
  using A = ast::ConstraintScalarType;
  using S = store::StoredScalarType;
  // There is no default label, so a compiler that warns about unhandled enumerators points here
  // when a scalar type is added. The return after the switch is reached only by a value outside
  // the enumerators.
  switch (type) {
    case A::Boolean: return S::Boolean;
    case A::String: return S::String;
    case A::Integer: return S::Integer;
    case A::Float: return S::Float;
    case A::Date: return S::Date;
    case A::LocalTime: return S::LocalTime;
    case A::ZonedTime: return S::ZonedTime;
    case A::LocalDateTime: return S::LocalDateTime;
    case A::ZonedDateTime: return S::ZonedDateTime;
    case A::Duration: return S::Duration;
    case A::Point: return S::Point;
    case A::Map: return S::Map;
    case A::Any: return S::Any;
  }
  return S::Any;
}

store::StoredVectorCoordType stored_coord(ast::ConstraintCoordType type) {
  using A = ast::ConstraintCoordType;
  using S = store::StoredVectorCoordType;
  switch (type) {
    case A::Int8: return S::Int8;
    case A::Int16: return S::Int16;
    case A::Int32: return S::Int32;
    case A::Int64: return S::Int64;
    case A::Float32: return S::Float32;
    case A::Float64: return S::Float64;
  }
  return S::Float64;
}

}  // namespace

// Recurses through LIST only; a scalar or a vector ends the descent. Each level checks its own
// flag before going deeper, so LIST<LIST<INTEGER NOT NULL>> fails at the outer list, whose element
// lacks NOT NULL, while LIST<LIST<INTEGER NOT NULL> NOT NULL> passes both levels and becomes a
// list of lists of Integer.
SchemaResult<store::StoredPropertyTypeTerm> lower_property_type_term(const ast::PropertyTypeTerm& term) {
  using T = ast::PropertyTypeTerm;
  if (const auto* scalar = term.get_if<T::Scalar>()) {
    // MAP and ANY must be caught before stored_scalar, which would map them without complaint.
    if (scalar->type == ast::ConstraintScalarType::Map) {
      return std::unexpected(invalid(
          "[22N90] property type unsupported in constraint: MAP is not supported in property type "
          "constraints"));
    }
    if (scalar->type == ast::ConstraintScalarType::Any) {
      return std::unexpected(invalid(
          "[22N90] property type unsupported in constraint: ANY is not supported in property type "
          "constraints"));
    }
    return store::StoredPropertyTypeTerm::scalar(stored_scalar(scalar->type));
  }
  if (const auto* list = term.get_if<T::List>()) {
    if (!list->not_null) {
      return std::unexpected(invalid(
          "[22N90] property type unsupported in constraint: LIST element type must be `NOT NULL`"));
    }
    auto inner = lower_property_type_term(*list->inner);
    // A refusal from a deeper level travels out unchanged, so the user reads the message of the
    // level that failed.
    if (!inner) return inner;
    return store::StoredPropertyTypeTerm::list(std::move(*inner), true);
  }
  // Scalar and List have returned by now, and the dereference relies on Vector being the one form
  // left: a new form of term needs its own branch above this line.
  const auto& vector = *term.get_if<T::Vector>();
  return store::StoredPropertyTypeTerm::vector(stored_coord(vector.coordinate), vector.dimension);
}

SchemaResult<store::ConstraintRequest> build_constraint_request(
    const ast::CreateConstraintCommand& command, const executor::ValueMap& params) {
  // The name is resolved first, so a bad name parameter is reported ahead of an unsupported type.
  // A refusal returns the error alone and drops the half-filled request.
  store::ConstraintRequest request;
  auto name = resolve_name(command.name, params, NameOwner::Constraint);
  if (!name) return std::unexpected(std::move(name.error()));
  request.name = std::move(*name);
  using R = ast::ConstraintRequirement;
  const R& requirement = command.requirement;
  if (requirement.is<R::Unique>()) {
    request.kind = store::ConstraintKind::unique();
  } else if (requirement.is<R::NotNull>()) {
    request.kind = store::ConstraintKind::exists();
  } else if (requirement.is<R::NodeKey>()) {
    request.kind = store::ConstraintKind::node_key();
  } else if (requirement.is<R::RelationshipKey>()) {
    request.kind = store::ConstraintKind::relationship_key();
  } else {
    // Takes whatever the tests above did not and dereferences PropertyType unchecked, so a new
    // requirement kind must be tested before this branch. Terms keep their written order, and the
    // first one refused fails the whole statement.
    store::StoredPropertyType type;
    for (const ast::PropertyTypeTerm& term : requirement.get_if<R::PropertyType>()->terms) {
      auto lowered = lower_property_type_term(term);
      if (!lowered) return std::unexpected(std::move(lowered.error()));
      type.terms.push_back(std::move(*lowered));
    }
    request.kind = store::ConstraintKind::property_type(std::move(type));
  }
  request.label = command.label_or_type;
  request.properties = command.properties;
  request.entity = command.entity == ast::ConstraintEntity::Node ? store::StoredIndexEntity::Node
                                                                 : store::StoredIndexEntity::Relationship;
  return request;
}

}  // namespace zelk::database::schema
