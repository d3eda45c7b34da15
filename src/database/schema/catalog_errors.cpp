// Catalogue refusals as the facade reports them: "[status] text", with the
// kind that decides the public error code.
#include <string>
#include <string_view>

#include "database/error.hpp"
#include "database/schema/schema_request.hpp"

namespace zelk::database::schema {

namespace {

using Kind = DatabaseOperationErrorKind;

// "[status] text", the code given once: a text that already begins with
// its bracketed code keeps it as it is.
util::AnyError coded(Kind kind, std::string_view status, const std::string& text) {
  const std::string prefix = "[" + std::string(status) + "] ";
  if (text.starts_with(prefix)) return util::AnyError::from(DatabaseOperationError{kind, text});
  return util::AnyError::from(DatabaseOperationError{kind, prefix + text});
}

}  // namespace

util::AnyError map_create_index_error(const store::CreateIndexError& error) {
  using K = store::CreateIndexError::Kind;
  switch (error.kind()) {
    case K::EquivalentIndexExists: return coded(Kind::UniqueConstraint, "22N70", error.display());
    case K::NameExists: return coded(Kind::UniqueConstraint, "22N71", error.display());
    case K::Unsupported: break;
  }
  return coded(Kind::Validation, "0A000", error.display());
}

util::AnyError map_drop_index_error(const store::DropIndexError& error) {
  using K = store::DropIndexError::Kind;
  switch (error.kind()) {
    case K::NotFound: return coded(Kind::NotFound, "42N51", error.display());
    case K::OwnedByConstraint: return coded(Kind::ConstraintViolation, "22N73", error.display());
    case K::Other: break;
  }
  return coded(Kind::Validation, "0A000", error.display());
}

util::AnyError map_create_constraint_error(const store::CreateConstraintError& error) {
  using K = store::CreateConstraintError::Kind;
  const std::string text = error.display();
  switch (error.kind()) {
    case K::EquivalentExists: return coded(Kind::UniqueConstraint, "22N65", text);
    case K::ConflictingExists: return coded(Kind::ConstraintViolation, "22N66", text);
    case K::NameInUse: return coded(Kind::UniqueConstraint, "22N67", text);
    case K::IndexNameInUse: return coded(Kind::UniqueConstraint, "22N71", text);
    case K::ConflictsWithIndex: return coded(Kind::ConstraintViolation, "22N73", text);
    case K::UnsupportedPropertyType: return coded(Kind::Validation, "22N90", text);
    case K::CreationFailed: {
      // The text starts with its own bracketed 50N11, given once; the data
      // violation inside it decides the kind.
      Kind kind = Kind::ConstraintViolation;
      if (text.find("22N79") != std::string::npos) {
        kind = Kind::UniqueConstraint;
      } else if (text.find("22N77") != std::string::npos) {
        kind = Kind::NotNullConstraint;
      }
      return coded(kind, "50N11", text);
    }
    case K::Unsupported: break;
  }
  return coded(Kind::Validation, "0A000", text);
}

util::AnyError map_drop_constraint_error(const store::DropConstraintError& error) {
  if (error.kind() == store::DropConstraintError::Kind::NotFound) {
    return coded(Kind::NotFound, "42N51", error.display());
  }
  return coded(Kind::Validation, "0A000", error.display());
}

}  // namespace zelk::database::schema
