// CREATE CONSTRAINT, DROP CONSTRAINT and SHOW CONSTRAINT(S) lowered from
// statement text: the records of the examples, the requirement table, and the
// property type terms with their vector dimension checks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lower_schema_support.hpp"

namespace zelk::parser::testing {
namespace {

using ast::ConstraintEntity;
using ast::ConstraintRequirement;

// Statement text is parsed and lowered, and the outcome is held against a record or ParseError
// built by hand. Records are compared as debug text, errors by message and span. Spans are
// half-open offsets into the text, and whole() gives the one for a command that fills its text,
// with no blank or semicolon around it. Property types are also tried alone through terms_of,
// which parses just that grammar rule and turns terms and failures alike into one string to
// compare. The tests share these helpers but no state.
ast::Span whole(std::string_view text) { return ast::Span{0, text.size()}; }

// Builds an expected record from the parts that vary between cases. The span is not set here,
// because it depends on the statement text; CreateRecords fills it in before comparing.
ast::CreateConstraintCommand constraint(ast::NameSpec name, ConstraintEntity entity, std::string variable,
                                        std::string label_or_type, std::vector<std::string> properties,
                                        ConstraintRequirement requirement, bool if_not_exists = false) {
  ast::CreateConstraintCommand command;
  command.name = std::move(name);
  command.if_not_exists = if_not_exists;
  command.entity = entity;
  command.variable = std::move(variable);
  command.label_or_type = std::move(label_or_type);
  command.properties = std::move(properties);
  command.requirement = std::move(requirement);
  return command;
}

TEST(LowerConstraintCommand, CreateRecords) {
  ZELK_NEEDS_NAMES();
  using ast::PropertyTypeTerm;
  using Scalar = ast::ConstraintScalarType;
  // The name shared by the cases that write a plain c. The loop at the end of the test reuses the
  // identifier c for the case itself, which hides this one there.
  const ast::NameSpec c = ast::NameSpec::Name{"c"};
  struct Case {
    std::string text;
    ast::CreateConstraintCommand expected;
  };
  // Not const, since the loop below still writes the span into each expected record.
  std::vector<Case> cases = {
      {"CREATE CONSTRAINT c FOR (n:Person) REQUIRE n.email IS UNIQUE",
       constraint(c, ConstraintEntity::Node, "n", "Person", {"email"}, ConstraintRequirement::Unique{})},
      {"CREATE CONSTRAINT $cname IF NOT EXISTS FOR ()-[r:KNOWS]->() REQUIRE (r.a, r.b) IS RELATIONSHIP KEY",
       constraint(ast::NameSpec::Parameter{"cname"}, ConstraintEntity::Relationship, "r", "KNOWS", {"a", "b"},
                  ConstraintRequirement::RelationshipKey{}, true)},
      // Undirected and directed relationship patterns give the same record.
      {"CREATE CONSTRAINT c FOR ()-[r:KNOWS]-() REQUIRE r.a IS NOT NULL",
       constraint(c, ConstraintEntity::Relationship, "r", "KNOWS", {"a"}, ConstraintRequirement::NotNull{})},
      // The variable before the dot is not compared with the pattern's.
      {"CREATE CONSTRAINT c FOR (n:L) REQUIRE m.x IS UNIQUE",
       constraint(c, ConstraintEntity::Node, "n", "L", {"x"}, ConstraintRequirement::Unique{})},
      {"CREATE CONSTRAINT c FOR (n:L) REQUIRE (n.a, n.b, n.a) IS UNIQUE",
       constraint(c, ConstraintEntity::Node, "n", "L", {"a", "b", "a"}, ConstraintRequirement::Unique{})},
      {"CREATE CONSTRAINT c FOR (n:L) REQUIRE (n.a, n.b) IS NODE KEY",
       constraint(c, ConstraintEntity::Node, "n", "L", {"a", "b"}, ConstraintRequirement::NodeKey{})},
      {"CREATE CONSTRAINT c FOR (n:L) REQUIRE (n.a) IS NOT NULL",
       constraint(c, ConstraintEntity::Node, "n", "L", {"a"}, ConstraintRequirement::NotNull{})},
      {"CREATE CONSTRAINT c FOR (n:L) REQUIRE n.p IS :: INTEGER | STRING | LIST<FLOAT NOT NULL>",
       constraint(c, ConstraintEntity::Node, "n", "L", {"p"},
                  ConstraintRequirement::PropertyType{
                      {PropertyTypeTerm::Scalar{Scalar::Integer}, PropertyTypeTerm::Scalar{Scalar::String},
                       PropertyTypeTerm::List{PropertyTypeTerm::Scalar{Scalar::Float}, true}}})},
      {"CREATE CONSTRAINT c FOR (n:L) REQUIRE n.p IS::LIST<STRING>",
       constraint(c, ConstraintEntity::Node, "n", "L", {"p"},
                  ConstraintRequirement::PropertyType{
                      {PropertyTypeTerm::List{PropertyTypeTerm::Scalar{Scalar::String}, false}}})},
      {"create constraint `my c` for (`a n`:`La bel`) require `a n`.`pro p` is unique",
       constraint(ast::NameSpec::Name{"my c"}, ConstraintEntity::Node, "a n", "La bel", {"pro p"},
                  ConstraintRequirement::Unique{})},
      {"CREATE CONSTRAINT `for` FOR (n:RETURN) REQUIRE n.MATCH IS UNIQUE",
       constraint(ast::NameSpec::Name{"for"}, ConstraintEntity::Node, "n", "RETURN", {"MATCH"},
                  ConstraintRequirement::Unique{})},
  };
  for (Case& c : cases) {
    // These texts start with the command and end with its last character, so the command's span is
    // the entire text. A new case with leading blanks or a closing semicolon would need its own
    // span.
    c.expected.span = whole(c.text);
    EXPECT_EQ(lowered_text(c.text), ast::debug_text(ast::Document{c.expected})) << c.text;
  }
}

// Sets each kind of requirement against the entity and the property count. NOT NULL and the type
// form take exactly one property on nodes and relationships alike, the two KEY forms are tied to
// their entity, and UNIQUE is accepted with one or several. What counts is the number of
// properties, not the parentheses: (n.a) passes just as n.a does, while (r.a, r.a) counts as two
// even though the name repeats.
TEST(LowerConstraintCommand, RequirementTable) {
  ZELK_NEEDS_NAMES();
  const std::string existence = "property existence constraints must reference exactly one property";
  const std::string node_key = "IS NODE KEY can only be used on nodes";
  const std::string relationship_key = "IS RELATIONSHIP KEY can only be used on relationships";
  const std::string property_type = "property type constraints must reference exactly one property";
  struct Case {
    std::string tail;     // after "CREATE CONSTRAINT c FOR "
    std::string message;  // empty: accepted
  };
  const std::vector<Case> cases = {
      {"(n:L) REQUIRE (n.a, n.b) IS NOT NULL", existence},
      {"()-[r:T]-() REQUIRE (r.a, r.b) IS NOT NULL", existence},
      {"(n:L) REQUIRE (n.a) IS NOT NULL", ""},
      {"(n:L) REQUIRE n.a IS NOT NULL", ""},
      {"()-[r:T]-() REQUIRE r.k IS NODE KEY", node_key},
      {"()-[r:T]->() REQUIRE (r.a, r.b) IS NODE KEY", node_key},
      {"(n:L) REQUIRE (n.a, n.b) IS NODE KEY", ""},
      {"(n:L) REQUIRE n.k IS RELATIONSHIP KEY", relationship_key},
      {"()-[r:T]-() REQUIRE (r.a, r.b) IS RELATIONSHIP KEY", ""},
      {"(n:L) REQUIRE (n.a, n.b) IS :: INTEGER", property_type},
      {"()-[r:T]-() REQUIRE (r.a, r.a) IS :: INTEGER", property_type},
      {"(n:L) REQUIRE (n.a) IS :: INTEGER", ""},
      {"(n:L) REQUIRE (n.a, n.b) IS UNIQUE", ""},
      {"()-[r:T]-() REQUIRE (r.a, r.b) IS UNIQUE", ""},
      {"(n:L) REQUIRE (n.a) IS UNIQUE", ""},
  };
  for (const Case& c : cases) {
    // The tail is completed to a full command first, so that whole(text) below covers the prefix
    // as well as the tail.
    const std::string text = "CREATE CONSTRAINT c FOR " + c.tail;
    auto document = lower_command_text(text);
    if (c.message.empty()) {
      // The streamed part is evaluated only when the expectation fails, so error() is not asked of
      // a document that was lowered successfully.
      EXPECT_TRUE(document) << text << ": " << document.error().display();
    } else {
      // An ASSERT rather than an EXPECT, because the next line reads error(), which calls for a
      // failed result.
      ASSERT_FALSE(document) << text;
      EXPECT_EQ(document.error(), (ParseError{c.message, whole(text)})) << text;
    }
  }
  // The span is the command's, not the statement's.
  auto document = lower_command_text("  CREATE CONSTRAINT c FOR (n:L) REQUIRE (n.a, n.b) IS NOT NULL ;");
  ASSERT_FALSE(document);
  // The command starts after the two blanks, at 2, and ends after NULL, at 62. The blank at 62 and
  // the semicolon at 63 stay outside.
  EXPECT_EQ(document.error(), (ParseError{existence, {2, 62}}));
}

// The statement breaks two rules at once: a type constraint over two properties, and a vector
// dimension of 0. The dimension error has to win, which fixes the order of the two steps. Its span
// is narrower too: VECTOR<INT8>(0) starts at 55 and is 15 characters long, hence 55 to 70, whereas
// the requirement table would name the whole command.
TEST(LowerConstraintCommand, TypeTermsAreLoweredBeforeTheRequirementTable) {
  ZELK_NEEDS_NAMES();
  const std::string text = "CREATE CONSTRAINT c FOR (n:L) REQUIRE (n.a, n.b) IS :: VECTOR<INT8>(0)";
  auto document = lower_command_text(text);
  ASSERT_FALSE(document);
  EXPECT_EQ(document.error(), (ParseError{"VECTOR dimension must be in 1..=4096", {55, 70}}));
}

// The name loses its decoration but the span keeps it: $`c` gives the parameter c, yet its four
// characters count towards the end at 20. The flag in the middle of each record tells whether IF
// EXISTS was written.
TEST(LowerConstraintCommand, DropRecords) {
  ZELK_NEEDS_NAMES();
  EXPECT_EQ(lowered_text("DROP CONSTRAINT c IF EXISTS"),
            ast::debug_text(ast::Document{ast::DropConstraintCommand{ast::NameSpec::Name{"c"}, true, {0, 27}}}));
  EXPECT_EQ(lowered_text("drop constraint $`c`"),
            ast::debug_text(ast::Document{ast::DropConstraintCommand{ast::NameSpec::Parameter{"c"}, false, {0, 20}}}));
  EXPECT_EQ(lowered_text("DROP CONSTRAINT `my c`"),
            ast::debug_text(ast::Document{ast::DropConstraintCommand{ast::NameSpec::Name{"my c"}, false, {0, 22}}}));
}

// Singular, plural and lower case spellings give the same record. The first field stays empty
// because nothing follows the keyword in these texts.
TEST(LowerConstraintCommand, ShowRecords) {
  for (std::string text : {"SHOW CONSTRAINTS", "SHOW CONSTRAINT", "show constraints"}) {
    EXPECT_EQ(lowered_text(text), ast::debug_text(ast::Document{ast::ShowConstraintsCommand{std::nullopt, whole(text)}}))
        << text;
  }
}

// The terms of a property type written alone, e.g. "INTEGER | LIST<STRING>",
// as their debug text, or the error.
std::string terms_of(std::string_view text) {
  // The text is matched against the type rule directly, without a statement around it, so spans in
  // the errors count from the start of the type itself.
  auto match = parse_rule(Rule::constraint_type_expr, text);
  if (!match) return "syntax error";
  // A rule can match just the front of the text. Without this check, a type whose tail was left
  // unread would pass as if it had been understood in full.
  if (match->end != text.size()) return "stopped at " + std::to_string(match->end);
  auto terms = lower_constraint_type_expr(match->tree.root());
  if (!terms) return "error: " + terms.error().display();
  std::string out;
  // Terms are joined in written order with nothing merged, so a repeated type shows up twice in
  // the result.
  for (const auto& term : *terms) out += (out.empty() ? "" : ", ") + ast::debug_text(term);
  return out;
}

TEST(LowerConstraintCommand, ScalarAndCoordinateKeywords) {
  EXPECT_EQ(terms_of("BOOLEAN|STRING|INTEGER|FLOAT|DATE|LOCAL TIME|ZONED TIME|LOCAL DATETIME|ZONED DATETIME|"
                     "DURATION|POINT|MAP|ANY"),
            "Scalar(Boolean), Scalar(String), Scalar(Integer), Scalar(Float), Scalar(Date), Scalar(LocalTime), "
            "Scalar(ZonedTime), Scalar(LocalDateTime), Scalar(ZonedDateTime), Scalar(Duration), Scalar(Point), "
            "Scalar(Map), Scalar(Any)");
  // Shows two things at once: letter case does not matter, and a union that repeats a type keeps
  // both terms.
  EXPECT_EQ(terms_of("integer | Integer"), "Scalar(Integer), Scalar(Integer)");
  struct Case {
    const char* keyword;
    const char* coordinate;
  };
  // Inside VECTOR the short names mean the 64-bit types, so INT, INTEGER and INTEGER64 all read as
  // Int64 and FLOAT reads as Float64. Outside it, INTEGER is the plain Integer scalar, as the
  // checks above expect.
  const std::vector<Case> cases = {
      {"INT8", "Int8"},         {"INTEGER8", "Int8"},   {"INT16", "Int16"},     {"INTEGER16", "Int16"},
      {"INT32", "Int32"},       {"INTEGER32", "Int32"}, {"INT64", "Int64"},     {"INTEGER64", "Int64"},
      {"INT", "Int64"},         {"INTEGER", "Int64"},   {"FLOAT32", "Float32"}, {"FLOAT64", "Float64"},
      {"FLOAT", "Float64"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(terms_of("VECTOR<" + std::string(c.keyword) + ">(128)"),
              "Vector { coordinate: " + std::string(c.coordinate) + ", dimension: 128 }")
        << c.keyword;
  }
}

// NOT NULL is recorded on the list whose element it follows, not on the element's own term. In
// LIST<LIST<INTEGER> NOT NULL> the outer list is therefore true and the inner one false.
TEST(LowerConstraintCommand, ListTerms) {
  EXPECT_EQ(terms_of("LIST<LIST<INTEGER NOT NULL> NOT NULL>"),
            "List { inner: List { inner: Scalar(Integer), not_null: true }, not_null: true }");
  EXPECT_EQ(terms_of("LIST<LIST<INTEGER> NOT NULL>"),
            "List { inner: List { inner: Scalar(Integer), not_null: false }, not_null: true }");
  EXPECT_EQ(terms_of("LIST<VECTOR<FLOAT32>(3) NOT NULL> | LIST<STRING>"),
            "List { inner: Vector { coordinate: Float32, dimension: 3 }, not_null: true }, "
            "List { inner: Scalar(String), not_null: false }");
}

TEST(LowerConstraintCommand, DeeplyNestedListsLowerWithoutRecursion) {
  constexpr int kDepth = 2500;
  std::string text;
  for (int i = 0; i < kDepth; ++i) text += "LIST<";
  text += "INTEGER";
  // The closing brackets run from the innermost list outwards, so i = 0 closes the list that holds
  // INTEGER. Alternating the suffix makes a flag attached to the wrong level show up in the walk
  // below.
  for (int i = 0; i < kDepth; ++i) text += (i % 2 == 0) ? " NOT NULL>" : ">";
  auto match = parse_rule(Rule::constraint_type_term, text);
  // The message is cut to 200 characters because the input runs to many thousands and an error
  // might quote it.
  ASSERT_TRUE(match) << match.error().message.substr(0, 200);
  auto term = lower_constraint_type_term(match->tree.root());
  ASSERT_TRUE(term) << term.error().display();
  // Innermost list first: its NOT NULL is the first one written.
  const ast::PropertyTypeTerm* at = &*term;
  // Walks from the outermost list inwards, the reverse of the order in which the suffixes were
  // written. Depth 0 was closed last, by i = 2499, which is odd and so has no NOT NULL; depth 2499
  // was closed by i = 0 and has one. The pointer steps through the nested terms without copying
  // them.
  for (int depth = 0; depth < kDepth; ++depth) {
    const auto* list = at->get_if<ast::PropertyTypeTerm::List>();
    ASSERT_NE(list, nullptr) << depth;
    EXPECT_EQ(list->not_null, (kDepth - 1 - depth) % 2 == 0) << depth;
    at = &*list->inner;
  }
  EXPECT_EQ(ast::debug_text(*at), "Scalar(Integer)");
}

// Two messages divide the bad dimensions. A number that was read but lies outside 1 to 4096 gets
// the range message, and that includes 0. One that cannot be read as a 32-bit decimal, such as
// 4294967296 or 0x10, gets the message about a positive integer.
TEST(LowerConstraintCommand, VectorDimensions) {
  const std::string positive = "VECTOR dimension must be a positive integer";
  const std::string range = "VECTOR dimension must be in 1..=4096";
  struct Case {
    std::string dimension;
    std::string expected;  // the dimension read, or the message
  };
  const std::vector<Case> cases = {
      {"1", "1"},
      {"4096", "4096"},
      {"010", "10"},  // leading zeros read as decimal
      {"0", range},
      {"00", range},
      {"4097", range},
      {"4294967295", range},  // fits in 32 bits, out of range
      {"4294967296", positive},
      {"99999999999999999999999", positive},
      {"0x10", positive},
  };
  for (const Case& c : cases) {
    const std::string text = "VECTOR<INT8>(" + c.dimension + ")";
    // The expected column holds either a message or a number. Matching it against the two known
    // messages decides whether to build the error text or the vector's debug text.
    const std::string expected = c.expected == positive || c.expected == range
                                     ? "error: " + ParseError{c.expected, whole(text)}.display()
                                     : "Vector { coordinate: Int8, dimension: " + c.expected + " }";
    EXPECT_EQ(terms_of(text), expected) << text;
  }
  // The error carries the span of the term holding the vector, inside a LIST
  // the inner term.
  EXPECT_EQ(terms_of("INTEGER | LIST<VECTOR<INT8>(0) NOT NULL>"),
            ("error: " + ParseError{range, Span{15, 30}}.display()));
  // The blanks inside the angle brackets are not part of the inner term: VECTOR starts at 6, and
  // its 17 characters end at 23.
  EXPECT_EQ(terms_of("LIST< VECTOR<INT8>(0x1) >"), ("error: " + ParseError{positive, Span{6, 23}}.display()));
}

}  // namespace
}  // namespace zelk::parser::testing
