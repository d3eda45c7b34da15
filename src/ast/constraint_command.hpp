// CREATE CONSTRAINT, DROP CONSTRAINT and SHOW CONSTRAINT(S). Property type
// terms are kept as written; which of them the store can enforce is the
// facade's decision.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "ast/box.hpp"
#include "ast/index_command.hpp"
#include "ast/show_pipeline.hpp"
#include "ast/span.hpp"
#include "ast/variant_node.hpp"

namespace zelk::ast {

enum class ConstraintEntity : std::uint8_t { Node = 0, Relationship = 1 };

enum class ConstraintScalarType : std::uint8_t {
  Boolean = 0,
  String = 1,
  Integer = 2,
  Float = 3,
  Date = 4,
  LocalTime = 5,
  ZonedTime = 6,
  LocalDateTime = 7,
  ZonedDateTime = 8,
  Duration = 9,
  Point = 10,
  Map = 11,
  Any = 12,
};

enum class ConstraintCoordType : std::uint8_t {
  Int8 = 0,
  Int16 = 1,
  Int32 = 2,
  Int64 = 3,
  Float32 = 4,
  Float64 = 5,
};

// One alternative of `IS :: t1 | t2 | ...`.
struct PropertyTypeTerm {
  struct Scalar {
    ConstraintScalarType type;
  };
  // LIST<inner> or LIST<inner NOT NULL>.
  struct List {
    Box<PropertyTypeTerm> inner;
    bool not_null;
  };
  // VECTOR<coordinate>(dimension), dimension 1..=4096.
  struct Vector {
    ConstraintCoordType coordinate;
    std::uint32_t dimension;
  };
  using Node = std::variant<Scalar, List, Vector>;

  PropertyTypeTerm() = default;
  ZELK_AST_VARIANT_ACCESS(PropertyTypeTerm)
  ZELK_AST_DEEP_VALUE(PropertyTypeTerm)

  Node node;
};

struct ConstraintRequirement {
  struct Unique {};
  struct NotNull {};
  struct NodeKey {};
  struct RelationshipKey {};
  struct PropertyType {  // one term per alternative, in written order
    std::vector<PropertyTypeTerm> terms;
  };
  using Node = std::variant<Unique, NotNull, NodeKey, RelationshipKey, PropertyType>;

  ConstraintRequirement() = default;
  ZELK_AST_VARIANT_ACCESS(ConstraintRequirement)

  Node node;
};

struct CreateConstraintCommand {
  NameSpec name;
  bool if_not_exists = false;
  ConstraintEntity entity = ConstraintEntity::Node;
  std::string variable;
  std::string label_or_type;
  std::vector<std::string> properties;  // one or more, duplicates kept
  ConstraintRequirement requirement;
  Span span;
};

struct DropConstraintCommand {
  NameSpec name;
  bool if_exists = false;
  Span span;
};

// SHOW CONSTRAINT and SHOW CONSTRAINTS give the same record.
struct ShowConstraintsCommand {
  std::optional<ShowPipeline> pipeline;
  Span span;
};

}  // namespace zelk::ast
