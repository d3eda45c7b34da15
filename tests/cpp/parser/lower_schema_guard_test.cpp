// Parse trees the grammar never produces, written by hand: every schema
// lowering refuses them with its fixed message and the span it names, and
// none of them crashes or yields a partial record.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "lower_schema_support.hpp"

namespace zelk::parser::testing {
namespace {

// Trees are put together with N and K, passed to one lowering by error_of_tree, and the error's
// display text is compared with the one error_text builds. Cases are gathered in tables that
// expect_all runs. N takes a rule, a start, an end and children, so a test can leave out a child
// or put in a wrong one and give parent and child different spans, which shows whose span the
// error carries. In general a wrong child is reported at the child, and a missing part at the node
// that lacks it or at 0 to 0.
HandNode N(Rule rule, std::uint32_t start, std::uint32_t end, std::vector<HandNode> children = {}) {
  return HandNode{rule, start, end, std::move(children)};
}

// Lowers the root of a hand-built tree; the error, or "ok".
template <class Lower>
std::string error_of_tree(const HandNode& root, Lower lower, std::string_view text = "") {
  // The tree is kept in a local because the node handed to the lowering comes from it. Only
  // CreateConstraintMissingParts passes a text; for the other trees it stays empty, so their spans
  // are plain numbers to be matched and their cases must fail before any name is needed.
  peg::ParseTree tree = hand_tree(text, root);
  auto result = lower(tree.root());
  return result ? "ok" : result.error().display();
}

// Goes through ParseError's own display, so the expected text follows its format and the tables
// state only message and span.
std::string error_text(std::string message, std::uint64_t start, std::uint64_t end) {
  return ParseError{std::move(message), Span{start, end}}.display();
}

// One row of a table. The actual value is a function rather than a string, so the tree is built
// and lowered only when expect_all reaches the row.
struct Case {
  std::string what;
  std::function<std::string()> actual;
  std::string expected;
};

// Uses EXPECT, so a failing row is reported under its label and the rows after it still run.
void expect_all(const std::vector<Case>& cases) {
  for (const Case& c : cases) EXPECT_EQ(c.actual(), c.expected) << c.what;
}

// Callables for error_of_tree, which asks a result only whether it succeeded and, if not, for its
// error. Lowerings with different results can therefore share that one helper.
const auto kSchema = [](Node n) { return lower_schema_command(n); };
const auto kCreateIndex = [](Node n) { return lower_create_index(n); };
const auto kCreateConstraint = [](Node n) { return lower_create_constraint(n); };
const auto kTerm = [](Node n) { return lower_constraint_type_term(n); };
const auto kPipeline = [](Node n) { return lower_show_pipeline(n); };

// Three ways to miss the dispatch. With no child at all, the error names the command node, 1 to 9.
// With a child of a foreign rule it names that child, 2 to 8, and when the root itself is of the
// wrong rule it names the root.
TEST(LowerSchemaGuards, CommandDispatch) {
  expect_all({
      {"empty schema_command", [] { return error_of_tree(N(Rule::schema_command, 1, 9), kSchema); },
       error_text("expected inner rule", 1, 9)},
      {"query under schema_command",
       [] { return error_of_tree(N(Rule::schema_command, 0, 9, {N(Rule::regular_query, 2, 8)}), kSchema); },
       error_text("expected schema_command, got regular_query", 2, 8)},
      {"not a command", [] { return error_of_tree(N(Rule::statement, 0, 4), kSchema); },
       error_text("expected schema_command, got statement", 0, 4)},
  });
}

TEST(LowerSchemaGuards, IndexCommands) {
  expect_all({
      {"create: unknown child",
       [] { return error_of_tree(N(Rule::create_index_command, 0, 20, {K(Rule::CREATE), N(Rule::STAR, 7, 8)}),
                                 kCreateIndex); },
       error_text("expected create_index_command, got STAR", 7, 8)},
      {"create: unknown kind word",
       [] {
         // ALL is a word that SHOW accepts as an index filter, but it is no index kind. The
         // message names index_kind, the rule that was being read, rather than the command around
         // it.
         return error_of_tree(N(Rule::create_index_command, 0, 20, {N(Rule::index_kind, 7, 10, {N(Rule::ALL, 7, 10)})}),
                              kCreateIndex);
       },
       error_text("expected index_kind, got ALL", 7, 10)},
      {"create: empty kind",
       [] { return error_of_tree(N(Rule::create_index_command, 0, 20, {N(Rule::index_kind, 7, 10)}), kCreateIndex); },
       error_text("expected inner rule", 7, 10)},
      {"create: unknown pattern",
       [] {
         // A variable directly under index_pattern, without the node or relationship pattern that
         // should enclose it. The error points at the variable, 5 to 6, and not at the pattern, 4
         // to 9.
         return error_of_tree(
             N(Rule::create_index_command, 0, 20, {N(Rule::index_pattern, 4, 9, {N(Rule::index_var, 5, 6)})}),
             kCreateIndex);
       },
       error_text("expected index_pattern, got index_var", 5, 6)},
      {"create: labelled pattern without its label",
       [] {
         // Here the pattern is of a known form and only its content is missing, so there is no
         // child to point at and the pattern's own span, 4 to 9, is used.
         return error_of_tree(N(Rule::create_index_command, 0, 20,
                                {N(Rule::index_pattern, 4, 9, {N(Rule::indexed_node_pattern, 4, 9)})}),
                              kCreateIndex);
       },
       error_text("missing label name", 4, 9)},
      {"create: multi-type pattern without its types",
       [] {
         return error_of_tree(N(Rule::create_index_command, 0, 20,
                                {N(Rule::index_pattern, 4, 15, {N(Rule::fulltext_rel_pattern, 4, 15)})}),
                              kCreateIndex);
       },
       error_text("missing relationship type", 4, 15)},
      {"create: unknown property form",
       [] {
         // The message for this rule has the extra word inner after the rule name, unlike the
         // other mismatches in this table. The texts are compared in full, so that word matters.
         return error_of_tree(
             N(Rule::create_index_command, 0, 20, {N(Rule::index_property_spec, 4, 9, {N(Rule::STAR, 5, 6)})}),
             kCreateIndex);
       },
       error_text("expected index_property_spec inner, got STAR", 5, 6)},
      {"create: nothing but keywords",
       [] { return error_of_tree(N(Rule::create_index_command, 3, 20, {K(Rule::CREATE), K(Rule::INDEX)}), kCreateIndex); },
       error_text("non-LOOKUP indexes require at least one property", 3, 20)},
      {"property without key",
       [] {
         // This error carries the span 0 to 0, although the property stands at 5 to 8 and its list
         // at 4 to 9. The expectation pins that fixed position.
         return error_of_tree(N(Rule::index_property_list, 4, 9, {N(Rule::index_property, 5, 8, {N(Rule::index_var, 5, 6)})}),
                              [](Node n) { return lower_index_property_list(n); });
       },
       error_text("expected property key", 0, 0)},
      {"option value without key",
       [] {
         // The map holds a value with no key before it. The error covers the whole OPTIONS clause,
         // 30 to 45, and neither the map at 38 nor the stray expression at 39.
         return error_of_tree(N(Rule::index_options, 30, 45,
                                {K(Rule::OPTIONS), N(Rule::map_literal, 38, 45, {N(Rule::expression, 39, 40)})}),
                              [](Node n) { return lower_index_options(n); });
       },
       error_text("expected option key before expression", 30, 45)},
      {"name of an unknown rule",
       [] {
         return error_of_tree(N(Rule::index_name_spec, 4, 9, {N(Rule::STAR, 4, 5)}),
                              [](Node n) { return lower_index_name_spec(n); });
       },
       error_text("expected index_name_spec, got STAR", 4, 5)},
      {"drop without name",
       [] {
         // Known keywords are skipped while walking the children, so the missing name is noticed
         // only after the walk and reported with the command's span.
         return error_of_tree(N(Rule::drop_index_command, 2, 12, {K(Rule::DROP_KW), K(Rule::INDEX)}),
                              [](Node n) { return lower_drop_index(n); });
       },
       error_text("DROP INDEX requires an index name", 2, 12)},
      {"drop: unknown child",
       [] {
         // This tree has no name either, but the stray child is met during the walk and its error
         // comes first.
         return error_of_tree(N(Rule::drop_index_command, 2, 12, {K(Rule::DROP_KW), N(Rule::STAR, 6, 7)}),
                              [](Node n) { return lower_drop_index(n); });
       },
       error_text("expected drop_index_command, got STAR", 6, 7)},
      {"show: unknown filter word",
       [] {
         // INDEX is a valid keyword of the command itself but not a filter word, so its place
         // under show_index_filter is what makes it fail.
         return error_of_tree(
             N(Rule::show_indexes_command, 0, 20, {K(Rule::SHOW), N(Rule::show_index_filter, 5, 10, {N(Rule::INDEX, 5, 10)})}),
             [](Node n) { return lower_show_indexes(n); });
       },
       error_text("expected show_index_filter, got INDEX", 5, 10)},
      {"show: unknown child",
       [] {
         return error_of_tree(N(Rule::show_indexes_command, 0, 20, {K(Rule::SHOW), N(Rule::STAR, 5, 6)}),
                              [](Node n) { return lower_show_indexes(n); });
       },
       error_text("expected show_indexes_command, got STAR", 5, 6)},
  });
}

TEST(LowerSchemaGuards, ConstraintCommands) {
  // Puts the given children under a CREATE CONSTRAINT node at 1 to 30. None of the rows that use
  // it supplies a name, yet only the row with bare keywords reports that. The others fail while
  // the children are still being walked, before missing parts are looked for.
  const auto create = [](std::vector<HandNode> children) {
    return error_of_tree(N(Rule::create_constraint_command, 1, 30, std::move(children)), kCreateConstraint);
  };
  // The rows capture the create helper by reference. That works because expect_all calls them
  // before it returns, while the helper still exists. Note that a pattern without its label or
  // type is reported at 0 to 0 here, whereas CREATE INDEX uses the pattern's span for the same
  // gap.
  expect_all({
      {"create: keywords only", [&] { return create({K(Rule::CREATE), K(Rule::CONSTRAINT)}); },
       error_text("CREATE CONSTRAINT requires a constraint name", 1, 30)},
      {"create: unknown child", [&] { return create({N(Rule::STAR, 3, 4)}); },
       error_text("expected create_constraint_command, got STAR", 3, 4)},
      {"requirement: three words",
       [&] { return create({N(Rule::constraint_requirement, 20, 30, {K(Rule::IS), K(Rule::UNIQUE), K(Rule::KEY)})}); },
       error_text("unsupported REQUIRE clause shape", 20, 30)},
      {"requirement: no IS",
       [&] { return create({N(Rule::constraint_requirement, 20, 30, {K(Rule::UNIQUE)})}); },
       error_text("unsupported REQUIRE clause shape", 20, 30)},
      {"requirement: empty", [&] { return create({N(Rule::constraint_requirement, 20, 30)}); },
       error_text("unsupported REQUIRE clause shape", 20, 30)},
      {"pattern of an unknown rule",
       [&] { return create({N(Rule::constraint_pattern, 5, 9, {N(Rule::STAR, 6, 7)})}); },
       error_text("expected constraint_pattern, got STAR", 6, 7)},
      {"node pattern without label",
       [&] { return create({N(Rule::constraint_pattern, 5, 9, {N(Rule::constraint_node_pattern, 5, 9)})}); },
       error_text("missing label name", 0, 0)},
      {"relationship pattern without type",
       [&] { return create({N(Rule::constraint_pattern, 5, 9, {N(Rule::constraint_rel_pattern, 5, 9)})}); },
       error_text("missing relationship type", 0, 0)},
      {"properties of an unknown rule",
       [&] { return create({N(Rule::constraint_property_spec, 5, 9, {N(Rule::STAR, 6, 7)})}); },
       error_text("expected constraint_property_spec, got STAR", 6, 7)},
      {"property without key",
       [&] {
         // The property holds a variable but no key. As with index properties, the error is placed
         // at 0 to 0 and not at the property's 5 to 9.
         return create({N(Rule::constraint_property_spec, 5, 9,
                          {N(Rule::constraint_property, 5, 9, {N(Rule::index_var, 5, 6)})})});
       },
       error_text("expected property key", 0, 0)},
      {"drop without name",
       [] {
         return error_of_tree(N(Rule::drop_constraint_command, 0, 15, {K(Rule::DROP_KW), K(Rule::CONSTRAINT)}),
                              [](Node n) { return lower_drop_constraint(n); });
       },
       error_text("DROP CONSTRAINT requires a constraint name", 0, 15)},
      {"drop: unknown child",
       [] {
         // The name is missing here as well; the unknown child is reported first, as in DROP
         // INDEX.
         return error_of_tree(N(Rule::drop_constraint_command, 0, 15, {N(Rule::STAR, 5, 6)}),
                              [](Node n) { return lower_drop_constraint(n); });
       },
       error_text("expected drop_constraint_command, got STAR", 5, 6)},
      {"show: unknown child",
       [] {
         return error_of_tree(N(Rule::show_constraints_command, 0, 15, {K(Rule::SHOW), N(Rule::STAR, 5, 6)}),
                              [](Node n) { return lower_show_constraints(n); });
       },
       error_text("expected show_constraints_command, got STAR", 5, 6)},
      {"name of an unknown rule",
       [] {
         return error_of_tree(N(Rule::constraint_name_spec, 4, 9, {N(Rule::STAR, 4, 5)}),
                              [](Node n) { return lower_constraint_name_spec(n); });
       },
       error_text("expected constraint_name_spec, got STAR", 4, 5)},
  });
}

TEST(LowerSchemaGuards, TypeTerms) {
  // Wraps the children in a type term at 2 to 12, the span expected wherever the term itself is
  // what lacks something.
  const auto term = [](std::vector<HandNode> children) {
    return error_of_tree(N(Rule::constraint_type_term, 2, 12, std::move(children)), kTerm);
  };
  expect_all({
      {"empty term", [&] { return term({}); }, error_text("expected inner rule", 2, 12)},
      {"term of an unknown rule", [&] { return term({N(Rule::STAR, 3, 4)}); },
       error_text("expected constraint_type_term, got STAR", 3, 4)},
      {"unknown scalar keyword",
       [&] { return term({N(Rule::constraint_scalar_type, 2, 12, {N(Rule::LIST, 2, 6)})}); },
       error_text("expected constraint_scalar_type, got LIST", 2, 6)},
      {"unknown coordinate keyword",
       [&] {
         // STRING is a scalar type but not a vector coordinate. The vector has no dimension
         // either, so this row also shows that the coordinate word is read before that gap is
         // reported.
         return term({N(Rule::constraint_vector_type, 2, 12,
                        {K(Rule::VECTOR), N(Rule::vector_coord_type, 9, 15, {N(Rule::STRING, 9, 15)})})});
       },
       error_text("expected vector_coord_type, got STRING", 9, 15)},
      {"vector without coordinate",
       [&] { return term({N(Rule::constraint_vector_type, 2, 12, {K(Rule::VECTOR)})}); },
       error_text("VECTOR requires a coordinate type", 2, 12)},
      {"vector without dimension",
       [&] {
         // With a proper coordinate in place, the dimension is the next thing found missing. The
         // row before this one lacks both and reports the coordinate, which fixes the order of the
         // two checks.
         return term({N(Rule::constraint_vector_type, 2, 12,
                        {K(Rule::VECTOR), N(Rule::vector_coord_type, 9, 13, {K(Rule::INT8)})})});
       },
       error_text("VECTOR requires a dimension", 2, 12)},
      {"list without element", [&] { return term({N(Rule::constraint_list_type, 2, 12, {K(Rule::LIST)})}); },
       error_text("LIST<...> requires an inner type", 2, 12)},
      {"nested list without element: the inner term's span",
       [&] {
         // The outer list does have an element, so the fault lies one level down. The error must
         // carry the inner term's 7 to 11 and not the outer term's 2 to 12.
         return term({N(Rule::constraint_list_type, 2, 12,
                        {K(Rule::LIST), N(Rule::constraint_type_term, 7, 11,
                                          {N(Rule::constraint_list_type, 7, 11, {K(Rule::LIST)})})})});
       },
       error_text("LIST<...> requires an inner type", 7, 11)},
  });
}

TEST(LowerSchemaGuards, ShowPipeline) {
  // Puts the children under a pipeline node at 5 to 25. That span is expected only when YIELD is
  // absent; the other rows name the child or clause at fault.
  const auto pipeline = [](std::vector<HandNode> children) {
    return error_of_tree(N(Rule::show_pipeline, 5, 25, std::move(children)), kPipeline);
  };
  expect_all({
      {"no YIELD", [&] { return pipeline({}); }, error_text("SHOW pipeline requires YIELD", 5, 25)},
      {"unknown child", [&] { return pipeline({N(Rule::STAR, 6, 7)}); },
       error_text("expected show_pipeline, got STAR", 6, 7)},
      {"unknown child of YIELD",
       [&] { return pipeline({N(Rule::show_yield, 5, 15, {K(Rule::YIELD), N(Rule::where_clause, 11, 15)})}); },
       error_text("expected show_yield, got where_clause", 11, 15)},
      {"unknown child of RETURN",
       [&] {
         // The YIELD part is well formed so that lowering gets as far as RETURN. A star is
         // accepted under YIELD but refused under RETURN.
         return pipeline({N(Rule::show_yield, 5, 12, {K(Rule::YIELD), K(Rule::STAR)}),
                          N(Rule::show_return, 13, 25, {K(Rule::RETURN), N(Rule::STAR, 20, 21)})});
       },
       error_text("expected show_return, got STAR", 20, 21)},
      {"SKIP without expression",
       [&] {
         // SKIP stands inside YIELD here, while the LIMIT row below places its clause inside
         // RETURN. In both the error spans the clause alone, 13 to 18 in this row, and not the
         // part that holds it.
         return pipeline(
             {N(Rule::show_yield, 5, 20, {K(Rule::YIELD), K(Rule::STAR), N(Rule::skip_clause, 13, 18, {K(Rule::SKIP)})})});
       },
       error_text("expected expression in SKIP", 13, 18)},
      {"LIMIT without expression",
       [&] {
         return pipeline({N(Rule::show_yield, 5, 12, {K(Rule::YIELD), K(Rule::STAR)}),
                          N(Rule::show_return, 13, 25, {K(Rule::RETURN), N(Rule::limit_clause, 20, 25, {K(Rule::LIMIT)})})});
       },
       error_text("expected expression in LIMIT", 20, 25)},
  });
}

// The checks after the walk of CREATE CONSTRAINT, on a command whose name and
// pattern are taken from real text.
TEST(LowerSchemaGuards, CreateConstraintMissingParts) {
  ZELK_NEEDS_NAMES();
  //                           0123456789012345
  const std::string_view text = "c (n:L) n.p";
  // Offsets point into the text above: c is 0 to 1, (n:L) is 2 to 7 with n at 3 and L at 5, and
  // n.p is 8 to 11. The nodes down to unescaped_symbolic_name are spelled out so that real names
  // can be read from the text and the walk succeeds.
  const HandNode name = N(Rule::constraint_name_spec, 0, 1,
                          {N(Rule::symbolic_name, 0, 1, {N(Rule::unescaped_symbolic_name, 0, 1)})});
  const HandNode pattern = N(
      Rule::constraint_pattern, 2, 7,
      {N(Rule::constraint_node_pattern, 2, 7,
         {N(Rule::index_var, 3, 4, {N(Rule::symbolic_name, 3, 4, {N(Rule::unescaped_symbolic_name, 3, 4)})}),
          N(Rule::label_name, 5, 6,
            {N(Rule::schema_name, 5, 6, {N(Rule::symbolic_name, 5, 6, {N(Rule::unescaped_symbolic_name, 5, 6)})})})})});
  // The span covers n.p, not any requirement words, since the text contains none. The requirement
  // is recognized by the rules of its children, IS and UNIQUE.
  const HandNode unique = N(Rule::constraint_requirement, 8, 11, {K(Rule::IS), K(Rule::UNIQUE)});
  // A property group with no property in it. It should count the same as having no property clause
  // at all, which the last rows but one compare.
  const HandNode empty_group = N(Rule::constraint_property_spec, 8, 10, {N(Rule::constraint_property_group, 8, 10)});
  const auto create = [&](std::vector<HandNode> children) {
    return error_of_tree(N(Rule::create_constraint_command, 0, 11, std::move(children)), kCreateConstraint, text);
  };
  // The rows also fix the order of the checks after the walk. Without a pattern or a requirement,
  // that gap is reported even though the properties are missing too. With zero properties, NOT
  // NULL gives its own message about exactly one property, while UNIQUE falls through to the
  // general one. The errors here all span the command, 0 to 11.
  expect_all({
      {"no pattern", [&] { return create({name, unique}); },
       error_text("CREATE CONSTRAINT requires a label or relationship type in the FOR clause", 0, 11)},
      {"no requirement", [&] { return create({name, pattern}); },
       error_text("CREATE CONSTRAINT requires a REQUIRE clause", 0, 11)},
      {"no property", [&] { return create({name, pattern, unique}); },
       error_text("constraint REQUIRE clause must reference at least one property", 0, 11)},
      {"empty group", [&] { return create({name, pattern, empty_group, unique}); },
       error_text("constraint REQUIRE clause must reference at least one property", 0, 11)},
      {"no property, NOT NULL",
       [&] { return create({name, pattern, N(Rule::constraint_requirement, 8, 11, {K(Rule::IS), K(Rule::NOT), K(Rule::NULL_)})}); },
       error_text("property existence constraints must reference exactly one property", 0, 11)},
  });
}

}  // namespace
}  // namespace zelk::parser::testing
