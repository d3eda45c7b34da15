// CREATE CONSTRAINT, DROP CONSTRAINT and SHOW CONSTRAINT(S), with the property
// type terms of IS :: ... requirements.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "parser/lower/schema_internal.hpp"
#include "parser/util.hpp"

namespace zelk::parser {

using peg::Rule;

namespace {

// Turns the parse nodes of constraint statements into ast commands and hands the first error met
// straight back to the caller. For a CREATE, lower_create_constraint gives each child node to a
// helper, gathers the partial results, and has check_constraint_shape compare requirement, pattern
// and property count before the command is filled. A property type requirement goes deeper: each
// type term is unwrapped through its LIST layers to a scalar or VECTOR leaf, and the limit below
// bounds the dimension of such a VECTOR. The functions share no mutable state; everything passes
// through arguments and results.
constexpr std::uint32_t kMaxVectorDimension = 4096;

// What the FOR pattern of a constraint contributes to the command.
struct ConstraintPatternShape {
  // Node unless the pattern turns out to be a relationship. check_constraint_shape reads it to
  // refuse a key requirement meant for the other entity.
  ast::ConstraintEntity entity = ast::ConstraintEntity::Node;
  // Stays empty when the pattern has no index_var child, which lower_constraint_pattern does not
  // treat as an error.
  std::string variable;
  std::string label_or_type;
};

Lowered<ConstraintPatternShape> lower_constraint_pattern(peg::Node node) {
  auto pattern = single_inner(node);
  if (!pattern) return std::unexpected(std::move(pattern.error()));
  ConstraintPatternShape shape;
  // name_rule follows the entity, so the loop below picks up only the kind of name that fits. A
  // label_name inside a relationship pattern would be passed over and end in the "missing
  // relationship type" error.
  Rule name_rule = Rule::label_name;
  switch (pattern->rule()) {
    case Rule::constraint_node_pattern:
      break;
    case Rule::constraint_rel_pattern:
      shape.entity = ast::ConstraintEntity::Relationship;
      name_rule = Rule::rel_type_name;
      break;
    default:
      return std::unexpected(unexpected_rule("constraint_pattern", *pattern));
  }
  // Optional, so that an absent name can be detected after the loop. If several matching names
  // occur, the last one is kept.
  std::optional<std::string> name;
  for (peg::Node child : pattern->children()) {
    if (child.rule() == Rule::index_var) {
      auto variable = lower_index_var(child);
      if (!variable) return std::unexpected(std::move(variable.error()));
      shape.variable = std::move(*variable);
    } else if (child.rule() == name_rule) {
      auto lowered = lower_label_or_type_name(child);
      if (!lowered) return std::unexpected(std::move(lowered.error()));
      name = std::move(*lowered);
    }
    // dash and right_arrow: a directed and an undirected pattern are the same.
  }
  if (!name) {
    return std::unexpected(ParseError{
        shape.entity == ast::ConstraintEntity::Node ? "missing label name" : "missing relationship type", Span{0, 0}});
  }
  shape.label_or_type = std::move(*name);
  return shape;
}

// The properties of a `constraint_property_spec` node, and whether they were
// written as a parenthesised group.
struct ConstraintProperties {
  // Keys in written order, with duplicates kept. The list may be empty; check_constraint_shape
  // refuses that for every requirement.
  std::vector<std::string> keys;
  bool grouped = false;
};

Lowered<ConstraintProperties> lower_constraint_property_spec(peg::Node node) {
  auto spec = single_inner(node);
  if (!spec) return std::unexpected(std::move(spec.error()));
  ConstraintProperties properties;
  switch (spec->rule()) {
    case Rule::constraint_property_group:
      // Depends on the parentheses alone, not on the count: (n.a) gives grouped with one key and
      // still passes where exactly one property is required.
      properties.grouped = true;
      for (peg::Node child : spec->children()) {
        // A group holding no constraint_property succeeds here with an empty list; the count rules
        // in check_constraint_shape reject it later.
        if (child.rule() != Rule::constraint_property) continue;
        auto key = lower_constraint_property(child);
        if (!key) return std::unexpected(std::move(key.error()));
        properties.keys.push_back(std::move(*key));
      }
      break;
    case Rule::constraint_property: {
      auto key = lower_constraint_property(*spec);
      if (!key) return std::unexpected(std::move(key.error()));
      properties.keys.push_back(std::move(*key));
      break;
    }
    default:
      return std::unexpected(unexpected_rule("constraint_property_spec", *spec));
  }
  return properties;
}

// IS UNIQUE, IS NOT NULL, IS NODE KEY, IS RELATIONSHIP KEY or IS :: types.
Lowered<ast::ConstraintRequirement> lower_constraint_requirement(peg::Node node) {
  // The requirement is recognised by its complete child sequence. The accepted sequences differ in
  // length or in their second rule, so at most one matches and the order of the tests below does
  // not matter.
  const auto children = node.children();
  auto shape_is = [&](std::initializer_list<Rule> rules) {
    // Must come before the loop, which indexes children with i and has no bound check of its own.
    // It also makes the match exact: IS NOT NULL with one more child is no match.
    if (children.size() != rules.size()) return false;
    std::size_t i = 0;
    for (Rule rule : rules) {
      if (children[i++].rule() != rule) return false;
    }
    return true;
  };
  // Built in place: moving the finished variant into the result draws a false
  // "maybe uninitialized" warning from g++ 12 in instrumented builds.
  using Requirement = ast::ConstraintRequirement;
  using Result = Lowered<Requirement>;
  if (shape_is({Rule::IS, Rule::UNIQUE})) return Result(std::in_place, Requirement::Unique{});
  if (shape_is({Rule::IS, Rule::NOT, Rule::NULL_})) return Result(std::in_place, Requirement::NotNull{});
  if (shape_is({Rule::IS, Rule::NODE, Rule::KEY})) return Result(std::in_place, Requirement::NodeKey{});
  if (shape_is({Rule::IS, Rule::RELATIONSHIP, Rule::KEY})) return Result(std::in_place, Requirement::RelationshipKey{});
  if (shape_is({Rule::IS, Rule::type_predicate, Rule::constraint_type_expr})) {
    // Index 2 is valid because shape_is has just matched exactly three children.
    auto terms = lower_constraint_type_expr(children[2]);
    if (!terms) return std::unexpected(std::move(terms.error()));
    return Result(std::in_place, Requirement::PropertyType{std::move(*terms)});
  }
  return std::unexpected(ParseError{"unsupported REQUIRE clause shape", node_span(node)});
}

// The requirement against the pattern and the property count; the message of
// the first rule broken, or nullopt.
std::optional<std::string_view> check_constraint_shape(const ast::ConstraintRequirement& requirement,
                                                       ast::ConstraintEntity entity,
                                                       const ConstraintProperties& properties) {
  const std::size_t count = properties.keys.size();
  // NotNull and PropertyType are settled in their own branches, so they apply to nodes and
  // relationships alike. Zero properties and two properties both fail here; a single one passes
  // with or without parentheses.
  if (requirement.is<ast::ConstraintRequirement::NotNull>()) {
    if (count != 1) return "property existence constraints must reference exactly one property";
    return std::nullopt;
  }
  if (requirement.is<ast::ConstraintRequirement::PropertyType>()) {
    if (count != 1) return "property type constraints must reference exactly one property";
    return std::nullopt;
  }
  // The entity is tested before the count, so IS NODE KEY on a relationship with an empty property
  // list reports the wrong entity, not the missing property.
  if (requirement.is<ast::ConstraintRequirement::NodeKey>() && entity == ast::ConstraintEntity::Relationship) {
    return "IS NODE KEY can only be used on nodes";
  }
  if (requirement.is<ast::ConstraintRequirement::RelationshipKey>() && entity == ast::ConstraintEntity::Node) {
    return "IS RELATIONSHIP KEY can only be used on relationships";
  }
  // Unique, NodeKey on a node, RelationshipKey on a relationship.
  if (count >= 2 && !properties.grouped) return "composite constraints require parentheses around the property list";
  // Also catches a command without any constraint_property_spec, since the caller then passes its
  // default, empty properties.
  if (count == 0) return "constraint REQUIRE clause must reference at least one property";
  return std::nullopt;
}

// An empty result means the keyword is no scalar type; lower_leaf_term turns that into an
// unexpected_rule error. VECTOR and LIST are absent because they arrive under node rules of their
// own.
std::optional<ast::ConstraintScalarType> scalar_type_of(Rule keyword) {
  using T = ast::ConstraintScalarType;
  switch (keyword) {
    case Rule::BOOLEAN: return T::Boolean;
    case Rule::STRING: return T::String;
    case Rule::INTEGER: return T::Integer;
    case Rule::FLOAT: return T::Float;
    case Rule::DATE: return T::Date;
    case Rule::LOCAL_TIME: return T::LocalTime;
    case Rule::ZONED_TIME: return T::ZonedTime;
    case Rule::LOCAL_DATETIME: return T::LocalDateTime;
    case Rule::ZONED_DATETIME: return T::ZonedDateTime;
    case Rule::DURATION: return T::Duration;
    case Rule::POINT: return T::Point;
    case Rule::MAP_T: return T::Map;
    case Rule::ANY_T: return T::Any;
    default: return std::nullopt;
  }
}

std::optional<ast::ConstraintCoordType> coord_type_of(Rule keyword) {
  using T = ast::ConstraintCoordType;
  // Several spellings share one coordinate type. The unsized keywords take the 64-bit form, so INT
  // and INTEGER become Int64 and FLOAT becomes Float64, while scalar_type_of maps INTEGER and
  // FLOAT to the plain Integer and Float.
  switch (keyword) {
    case Rule::INT8:
    case Rule::INTEGER8: return T::Int8;
    case Rule::INT16:
    case Rule::INTEGER16: return T::Int16;
    case Rule::INT32:
    case Rule::INTEGER32: return T::Int32;
    case Rule::INT64:
    case Rule::INTEGER64:
    case Rule::INT:
    case Rule::INTEGER: return T::Int64;
    case Rule::FLOAT32: return T::Float32;
    case Rule::FLOAT64:
    case Rule::FLOAT: return T::Float64;
    default: return std::nullopt;
  }
}

// The dimension of VECTOR<c>(n): an optional "+" and decimal digits, read as
// an unsigned 32-bit number, then checked against 1..=4096. Leading zeros are
// decimal too: 010 is ten.
Lowered<std::uint32_t> vector_dimension(std::string_view text, Span span) {
  const ParseError not_a_number{"VECTOR dimension must be a positive integer", span};
  // Only one sign is dropped: "+8" is read as 8, while "+" alone is caught by the empty test and
  // "++8" fails at the second sign in the loop.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::unexpected(not_a_number);
  std::uint64_t value = 0;
  for (char c : text) {
    // Anything but a decimal digit is refused, so a minus sign, a hexadecimal prefix or a digit
    // separator gives the "positive integer" message.
    if (c < '0' || c > '9') return std::unexpected(not_a_number);
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked after every digit, which keeps value small enough that the next value * 10 + 9
    // cannot overflow 64 bits, however long the text is. 4294967296 stops here as not a number,
    // whereas 4294967295 passes and is refused by the range test below.
    if (value > UINT32_MAX) return std::unexpected(not_a_number);
  }
  // Zero lands here too: "0" and "4097" get the range message, "1" and "4096" are accepted. The
  // bound also makes the narrowing cast below lossless.
  if (value < 1 || value > kMaxVectorDimension) {
    return std::unexpected(ParseError{"VECTOR dimension must be in 1..=4096", span});
  }
  return static_cast<std::uint32_t>(value);
}

// A term that is not a LIST: a scalar keyword or VECTOR<c>(n). `term` is the
// `constraint_type_term` node, whose span every error of the term carries.
Lowered<ast::PropertyTypeTerm> lower_leaf_term(peg::Node term, peg::Node inner) {
  if (inner.rule() == Rule::constraint_scalar_type) {
    auto keyword = single_inner(inner);
    if (!keyword) return std::unexpected(std::move(keyword.error()));
    const auto type = scalar_type_of(keyword->rule());
    if (!type) return std::unexpected(unexpected_rule("constraint_scalar_type", *keyword));
    return ast::PropertyTypeTerm{ast::PropertyTypeTerm::Scalar{*type}};
  }
  if (inner.rule() != Rule::constraint_vector_type) {
    return std::unexpected(unexpected_rule("constraint_type_term", inner));
  }
  // Both parts are optional so that a missing one can be reported after the loop. The children are
  // told apart by rule and not by position, and a repeated part would replace the earlier one.
  std::optional<ast::ConstraintCoordType> coordinate;
  std::optional<std::uint32_t> dimension;
  for (peg::Node child : inner.children()) {
    if (child.rule() == Rule::vector_coord_type) {
      auto keyword = single_inner(child);
      if (!keyword) return std::unexpected(std::move(keyword.error()));
      coordinate = coord_type_of(keyword->rule());
      if (!coordinate) return std::unexpected(unexpected_rule("vector_coord_type", *keyword));
    } else if (child.rule() == Rule::integer_literal) {
      // The span passed down is that of the whole term, so a bad dimension is reported at the term
      // and not at the number alone.
      auto value = vector_dimension(child.text(), node_span(term));
      if (!value) return std::unexpected(std::move(value.error()));
      dimension = *value;
    }
    // VECTOR
  }
  // With both parts missing, the coordinate type is the one reported.
  if (!coordinate) return std::unexpected(ParseError{"VECTOR requires a coordinate type", node_span(term)});
  if (!dimension) return std::unexpected(ParseError{"VECTOR requires a dimension", node_span(term)});
  return ast::PropertyTypeTerm{ast::PropertyTypeTerm::Vector{*coordinate, *dimension}};
}

}  // namespace

// Works in three stages: lower every child, require the parts that must be present, then check
// them against each other. An error inside a child returns during the first stage, so an
// unsupported REQUIRE shape is reported even when the name is missing as well.
Lowered<ast::CreateConstraintCommand> lower_create_constraint(peg::Node node) {
  std::optional<ast::NameSpec> name;
  bool if_not_exists = false;
  std::optional<ConstraintPatternShape> pattern;
  // Not optional like its neighbours: an absent property spec leaves the keys empty, and
  // check_constraint_shape refuses a count of zero for every requirement.
  ConstraintProperties properties;
  std::optional<ast::ConstraintRequirement> requirement;

  for (peg::Node child : node.children()) {
    switch (child.rule()) {
      case Rule::CREATE:
      case Rule::CONSTRAINT:
      case Rule::FOR:
      case Rule::REQUIRE:
        break;
      case Rule::if_not_exists:
        if_not_exists = true;
        break;
      case Rule::constraint_name_spec: {
        auto lowered = lower_constraint_name_spec(child);
        if (!lowered) return std::unexpected(std::move(lowered.error()));
        name = std::move(*lowered);
        break;
      }
      case Rule::constraint_pattern: {
        auto lowered = lower_constraint_pattern(child);
        if (!lowered) return std::unexpected(std::move(lowered.error()));
        pattern = std::move(*lowered);
        break;
      }
      case Rule::constraint_property_spec: {
        auto lowered = lower_constraint_property_spec(child);
        if (!lowered) return std::unexpected(std::move(lowered.error()));
        properties = std::move(*lowered);
        break;
      }
      case Rule::constraint_requirement: {
        auto lowered = lower_constraint_requirement(child);
        if (!lowered) return std::unexpected(std::move(lowered.error()));
        requirement = std::move(*lowered);
        break;
      }
      default:
        return std::unexpected(unexpected_rule("create_constraint_command", child));
    }
  }

  const Span span = node_span(node);
  // Missing parts are reported in the order name, pattern, requirement. The last two tests also
  // guard the dereferences in the shape check below.
  if (!name) return std::unexpected(ParseError{"CREATE CONSTRAINT requires a constraint name", span});
  if (!pattern) {
    return std::unexpected(
        ParseError{"CREATE CONSTRAINT requires a label or relationship type in the FOR clause", span});
  }
  if (!requirement) return std::unexpected(ParseError{"CREATE CONSTRAINT requires a REQUIRE clause", span});
  // Has to run before the moves further down, because it reads the requirement and the key list
  // that they empty.
  if (auto message = check_constraint_shape(*requirement, pattern->entity, properties)) {
    return std::unexpected(ParseError{std::string(*message), span});
  }

  ast::CreateConstraintCommand command;
  command.name = std::move(*name);
  command.if_not_exists = if_not_exists;
  command.entity = pattern->entity;
  command.variable = std::move(pattern->variable);
  command.label_or_type = std::move(pattern->label_or_type);
  // Only the keys go into the command. Whether they were grouped matters to the shape check alone
  // and is dropped here.
  command.properties = std::move(properties.keys);
  command.requirement = std::move(*requirement);
  command.span = span;
  return command;
}

Lowered<ast::NameSpec> lower_constraint_name_spec(peg::Node node) {
  return lower_name_spec(node, "constraint_name_spec");
}

// Used for both a bare property and each member of a group, so the two forms get their key names
// in the same way.
Lowered<std::string> lower_constraint_property(peg::Node node) {
  // The variable before the dot is not compared with the pattern's.
  if (auto key = node.find_child(Rule::property_key_name)) return lower_schema_name(*key);
  return std::unexpected(ParseError{"expected property key", Span{0, 0}});
}

// Terms keep their written order, and children of other rules are skipped. One failing term
// discards those already lowered. A node without terms gives an empty list, not an error.
Lowered<std::vector<ast::PropertyTypeTerm>> lower_constraint_type_expr(peg::Node node) {
  std::vector<ast::PropertyTypeTerm> terms;
  for (peg::Node child : node.children()) {
    if (child.rule() != Rule::constraint_type_term) continue;
    auto term = lower_constraint_type_term(child);
    if (!term) return std::unexpected(std::move(term.error()));
    terms.push_back(std::move(*term));
  }
  return terms;
}

Lowered<ast::PropertyTypeTerm> lower_constraint_type_term(peg::Node node) {
  // Walk down the LIST<...> wrappers, noting each one's NOT NULL, to the
  // innermost term; then wrap that term back up from the inside out.
  std::vector<bool> not_null_of_lists;
  // The walk is a loop, so each LIST level costs one flag in the vector and not another call of
  // this function.
  peg::Node term = node;
  for (;;) {
    auto inner = single_inner(term);
    if (!inner) return std::unexpected(std::move(inner.error()));
    if (inner->rule() != Rule::constraint_list_type) {
      // term is by now the innermost term node, so an error about a leaf inside nested lists
      // points at that leaf's term and not at the outer LIST.
      auto leaf = lower_leaf_term(term, *inner);
      if (!leaf) return std::unexpected(std::move(leaf.error()));
      ast::PropertyTypeTerm result = std::move(*leaf);
      // The flags were pushed from the outside in, so they are read backwards. For two nested
      // lists around STRING where only the inner one has NOT NULL, the flags are {false, true}:
      // the first pass makes List{STRING, true}, the second List{that, false}. With no LIST at all
      // the loop is skipped and the leaf is returned as it is.
      for (auto it = not_null_of_lists.rbegin(); it != not_null_of_lists.rend(); ++it) {
        result = ast::PropertyTypeTerm{ast::PropertyTypeTerm::List{std::move(result), *it}};
      }
      return result;
    }
    std::optional<peg::Node> element;
    bool not_null = false;
    const auto children = inner->children();
    // Only direct children of this list node are looked at, so a NOT NULL belonging to a deeper
    // list is not counted here; it is found when the walk reaches that level. NOT counts only with
    // NULL right after it, and the index test keeps that look ahead within bounds.
    for (std::size_t i = 0; i < children.size(); ++i) {
      const Rule rule = children[i].rule();
      if (rule == Rule::constraint_type_term) {
        element = children[i];
      } else if (rule == Rule::NOT && i + 1 < children.size() && children[i + 1].rule() == Rule::NULL_) {
        not_null = true;
      }
      // LIST
    }
    if (!element) return std::unexpected(ParseError{"LIST<...> requires an inner type", node_span(term)});
    not_null_of_lists.push_back(not_null);
    term = *element;
  }
}

// lower_drop_target is shared with lower_drop_index; the rules and messages passed in are what
// make it accept a constraint.
Lowered<ast::DropConstraintCommand> lower_drop_constraint(peg::Node node) {
  auto target = lower_drop_target(node, Rule::CONSTRAINT, Rule::constraint_name_spec, "drop_constraint_command", "DROP CONSTRAINT requires a constraint name");
  if (!target) return std::unexpected(std::move(target.error()));
  return ast::DropConstraintCommand{std::move(target->name), target->if_exists, node_span(node)};
}

// SHOW CONSTRAINT and SHOW CONSTRAINTS give the same command. Without a show_pipeline child the
// pipeline keeps its default value.
Lowered<ast::ShowConstraintsCommand> lower_show_constraints(peg::Node node) {
  ast::ShowConstraintsCommand command;
  command.span = node_span(node);
  for (peg::Node child : node.children()) {
    switch (child.rule()) {
      case Rule::SHOW:
      case Rule::CONSTRAINT:
      case Rule::CONSTRAINTS:
        break;
      case Rule::show_pipeline: {
        auto pipeline = lower_show_pipeline(child);
        if (!pipeline) return std::unexpected(std::move(pipeline.error()));
        command.pipeline = std::move(*pipeline);
        break;
      }
      default:
        return std::unexpected(unexpected_rule("show_constraints_command", child));
    }
  }
  return command;
}

}  // namespace zelk::parser
