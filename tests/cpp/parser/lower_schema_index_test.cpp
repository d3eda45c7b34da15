// CREATE ... INDEX, DROP INDEX and SHOW ... INDEXES lowered from statement
// text: the records of the examples, the decision table of index kind against
// pattern and property form, and the OPTIONS map.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lower_schema_support.hpp"

// The expected records name only the fields that differ from the defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace zelk::parser::testing {
namespace {

using ast::IndexEntity;
using ast::IndexKind;

std::string expected_text(ast::Document document) { return ast::debug_text(document); }

ast::Span whole(std::string_view text) { return ast::Span{0, text.size()}; }

TEST(LowerIndexCommand, CreateRecords) {
  ZELK_NEEDS_NAMES();
  struct Case {
    std::string text;
    ast::CreateIndexCommand expected;
  };
  std::vector<Case> cases;
  auto add = [&](std::string text, ast::CreateIndexCommand expected) {
    expected.span = whole(text);
    cases.push_back({std::move(text), std::move(expected)});
  };
  add("CREATE INDEX FOR (n:Person) ON (n.name)",
      {.variable = "n", .label_or_type = "Person", .properties = {"name"}});
  add("CREATE TEXT INDEX idx IF NOT EXISTS FOR ()-[r:KNOWS]->() ON (r.since, r.note)",
      {.name = ast::NameSpec::Name{"idx"},
       .kind = IndexKind::Text,
       .if_not_exists = true,
       .entity = IndexEntity::Relationship,
       .variable = "r",
       .label_or_type = "KNOWS",
       .properties = {"since", "note"}});
  add("CREATE FULLTEXT INDEX $ix FOR (d:Doc|Note|Mail) ON EACH [d.title, d.body]",
      {.name = ast::NameSpec::Parameter{"ix"},
       .kind = IndexKind::Fulltext,
       .variable = "d",
       .label_or_type = "Doc",
       .extra_labels = {"Note", "Mail"},
       .properties = {"title", "body"}});
  add("CREATE FULLTEXT INDEX FOR ()-[r:A|B]-() ON EACH [r.t]",
      {.kind = IndexKind::Fulltext,
       .entity = IndexEntity::Relationship,
       .variable = "r",
       .label_or_type = "A",
       .extra_labels = {"B"},
       .properties = {"t"}});
  // No kind word: the token form makes a LOOKUP index.
  add("CREATE INDEX FOR (n) ON EACH node.labels(n)", {.kind = IndexKind::Lookup, .variable = "n"});
  add("CREATE LOOKUP INDEX FOR (n) ON EACH node.labels(n)", {.kind = IndexKind::Lookup, .variable = "n"});
  add("CREATE LOOKUP INDEX FOR ()-[r]-() ON EACH edge.type(r)",
      {.kind = IndexKind::Lookup, .entity = IndexEntity::Relationship, .variable = "r"});
  add("CREATE LOOKUP INDEX FOR (n:L) ON EACH node.labels(n)",
      {.kind = IndexKind::Lookup, .variable = "n", .label_or_type = "L"});
  // Neither the variable before the dot nor the property count is checked
  // here; duplicates are kept.
  add("CREATE INDEX FOR (n:L) ON (m.p)", {.variable = "n", .label_or_type = "L", .properties = {"p"}});
  add("CREATE INDEX FOR (n:L) ON (n.p, n.p)", {.variable = "n", .label_or_type = "L", .properties = {"p", "p"}});
  add("CREATE VECTOR INDEX FOR (n:L) ON (n.a, n.b)",
      {.kind = IndexKind::Vector, .variable = "n", .label_or_type = "L", .properties = {"a", "b"}});
  add("CREATE POINT INDEX FOR (n:L) ON (n.at)",
      {.kind = IndexKind::Point, .variable = "n", .label_or_type = "L", .properties = {"at"}});
  add("CREATE RANGE INDEX FOR (n:L) ON (n.at)", {.variable = "n", .label_or_type = "L", .properties = {"at"}});
  // Backquotes are dropped, letter case and reserved words kept.
  add("create index `my idx` for (`the n`:`La bel`) on (n.`pro p`, n.RETURN)",
      {.name = ast::NameSpec::Name{"my idx"},
       .variable = "the n",
       .label_or_type = "La bel",
       .properties = {"pro p", "RETURN"}});
  add("CREATE INDEX `for` FOR (n:Match) ON (n.p)",
      {.name = ast::NameSpec::Name{"for"}, .variable = "n", .label_or_type = "Match", .properties = {"p"}});

  for (const Case& c : cases) EXPECT_EQ(lowered_text(c.text), expected_text(c.expected)) << c.text;
}

TEST(LowerIndexCommand, CreateSpanIsTheCommandNode) {
  ZELK_NEEDS_NAMES();
  // Leading blanks belong to the statement; the blank before ";" is skipped
  // inside the command while it looks for OPTIONS.
  const std::string text = "  CREATE INDEX FOR (n:L) ON (n.p) ;";
  auto document = lower_command_text(text);
  ASSERT_TRUE(document) << document.error().display();
  EXPECT_EQ(document->get_if<ast::CreateIndexCommand>()->span, (ast::Span{2, 34}));
}

TEST(LowerIndexCommand, DecisionTable) {
  ZELK_NEEDS_NAMES();
  const std::string wildcard = "the wildcard pattern (n) / ()-[r]-() is only valid for LOOKUP indexes";
  const std::string lookup_properties =
      "LOOKUP indexes are populated via labels(n) / type(r); they take no property list";
  const std::string each_form = "only FULLTEXT indexes accept the `ON EACH [n.p, ...]` form";
  const std::string multi_label = "only FULLTEXT indexes accept multi-label patterns like (n:A|B)";
  const std::string no_property = "non-LOOKUP indexes require at least one property";
  const std::string fulltext_each = "FULLTEXT indexes require `ON EACH [n.p, ...]`";
  struct Case {
    std::string text;
    std::string message;  // empty: accepted
  };
  const std::vector<Case> cases = {
      // row 1: a wildcard pattern needs LOOKUP, whatever else is wrong
      {"CREATE INDEX FOR (n) ON (n.p)", wildcard},
      {"CREATE TEXT INDEX FOR ()-[r]->() ON (r.p)", wildcard},
      {"CREATE FULLTEXT INDEX FOR (n) ON EACH [n.p]", wildcard},
      {"CREATE RANGE INDEX FOR (n) ON EACH node.labels(n)", wildcard},
      // rows 2 to 5: LOOKUP
      {"CREATE LOOKUP INDEX FOR (n:L) ON (n.p)", lookup_properties},
      {"CREATE LOOKUP INDEX FOR (n) ON EACH [n.p]", lookup_properties},
      {"CREATE LOOKUP INDEX FOR (n:A|B) ON EACH node.labels(n)", multi_label},
      {"CREATE LOOKUP INDEX FOR ()-[r:A|B]-() ON EACH edge.type(r)", multi_label},
      {"CREATE LOOKUP INDEX FOR (n:L) ON EACH node.labels(n)", ""},
      // row 6: every other kind needs a property
      {"CREATE RANGE INDEX FOR (n:L) ON EACH node.labels(n)", no_property},
      {"CREATE FULLTEXT INDEX FOR (n:A|B) ON EACH node.labels(n)", no_property},
      {"CREATE VECTOR INDEX FOR ()-[r:T]-() ON EACH edge.type(r)", no_property},
      // rows 7 and 8: FULLTEXT needs the EACH form
      {"CREATE FULLTEXT INDEX FOR (n:L) ON EACH [n.p]", ""},
      {"CREATE FULLTEXT INDEX FOR (n:L) ON (n.p)", fulltext_each},
      {"CREATE FULLTEXT INDEX FOR (n:A|B) ON (n.p)", fulltext_each},
      // row 9 before row 10: the EACH form is refused before the labels
      {"CREATE TEXT INDEX FOR (n:A|B) ON EACH [n.p]", each_form},
      {"CREATE INDEX FOR (n:L) ON EACH [n.p]", each_form},
      // row 10
      {"CREATE INDEX FOR (n:A|B) ON (n.p)", multi_label},
      {"CREATE POINT INDEX FOR ()-[r:A|B]->() ON (r.p)", multi_label},
      // row 11
      {"CREATE TEXT INDEX FOR (n:L) ON (n.p)", ""},
  };
  for (const Case& c : cases) {
    auto document = lower_command_text(c.text);
    if (c.message.empty()) {
      EXPECT_TRUE(document) << c.text << ": " << document.error().display();
    } else {
      ASSERT_FALSE(document) << c.text;
      EXPECT_EQ(document.error(), (ParseError{c.message, whole(c.text)})) << c.text;
    }
  }
}

TEST(LowerIndexCommand, DecisionTableErrorsSpanTheCommandNode) {
  ZELK_NEEDS_NAMES();
  const std::string text = "/* c */ CREATE INDEX FOR (n) ON (n.p) OPTIONS {} ;";
  auto document = lower_command_text(text);
  ASSERT_FALSE(document);
  EXPECT_EQ(document.error().span, (ast::Span{8, 48}));
}

// Option entries as "{key=value, ...}", for integer and map values.
std::string entries_text(const std::vector<std::pair<std::string, ast::Expr>>& entries) {
  std::string out;
  for (const auto& [key, value] : entries) {
    if (!out.empty()) out += ", ";
    out += key + "=";
    if (const auto* integer = value.get_if<ast::Expr::Integer>()) {
      out += std::to_string(integer->value);
    } else if (const auto* map = value.get_if<ast::Expr::Map>()) {
      out += entries_text(map->entries);
    } else {
      out += "<" + ast::debug_text(value) + ">";
    }
  }
  return "{" + out + "}";
}

// The OPTIONS entries of `CREATE INDEX FOR (n:L) ON (n.p) OPTIONS {map}`.
std::string option_entries(std::string_view map_text, ast::Span* span = nullptr) {
  const std::string text = "CREATE INDEX FOR (n:L) ON (n.p) OPTIONS " + std::string(map_text);
  auto document = lower_command_text(text);
  if (!document) return "error: " + document.error().display();
  const auto& options = document->get_if<ast::CreateIndexCommand>()->options;
  if (!options) return "absent";
  if (span) *span = options->span;
  return entries_text(options->entries);
}

TEST(LowerIndexCommand, Options) {
  ZELK_NEEDS_EXPRESSIONS();
  EXPECT_EQ(option_entries("{indexConfig: {`vector.dimensions`: 3}}"), "{vector.dimensions=3}");
  EXPECT_EQ(option_entries("{IndexConfig: {a: 1}}"), "{a=1}");
  EXPECT_EQ(option_entries("{INDEXCONFIG: {a: 1, b: 2, a: 3}}"), "{a=1, b=2, a=3}");
  EXPECT_EQ(option_entries("{`indexConfig`: {a: {b: 1}}}"), "{a={b=1}}");
  EXPECT_EQ(option_entries("{indexConfig: {}}"), "{}");
  EXPECT_EQ(option_entries("{}"), "{}");
  // Unwrapped only when it is the one entry, named so, and holds a map.
  EXPECT_EQ(option_entries("{indexConfig: 5}"), "{indexConfig=5}");
  EXPECT_EQ(option_entries("{a: 1, indexConfig: {b: 2}}"), "{a=1, indexConfig={b=2}}");
  EXPECT_EQ(option_entries("{indexConfig: {b: 2}, indexConfig: {c: 3}}"), "{indexConfig={b=2}, indexConfig={c=3}}");
  EXPECT_EQ(option_entries("{indexConfigs: {a: 1}}"), "{indexConfigs={a=1}}");
  EXPECT_EQ(option_entries("{index_config: {a: 1}}"), "{index_config={a=1}}");
  EXPECT_EQ(option_entries("{a: 1, a: 2}"), "{a=1, a=2}");

  ast::Span span;
  option_entries("{a: 1}", &span);
  EXPECT_EQ(span, (ast::Span{32, 46}));  // from OPTIONS to the closing brace
  EXPECT_EQ(lowered_text("CREATE INDEX FOR (n:L) ON (n.p)").find("options: None") != std::string::npos, true);
}

// The key of an unwrapped indexConfig is kept as written, so that a refusal
// of what it held can say where it stood; empty when nothing was unwrapped.
TEST(LowerIndexCommand, UnwrappedIndexConfigKeyIsKept) {
  ZELK_NEEDS_EXPRESSIONS();
  auto key_of = [](std::string_view map_text) {
    auto document = lower_command_text("CREATE INDEX FOR (n:L) ON (n.p) OPTIONS " + std::string(map_text));
    if (!document) return std::string("error");
    return document->get_if<ast::CreateIndexCommand>()->options->index_config_key;
  };
  EXPECT_EQ(key_of("{indexConfig: {a: 1}}"), "indexConfig");
  EXPECT_EQ(key_of("{INDEXCONFIG: {}}"), "INDEXCONFIG");
  EXPECT_EQ(key_of("{indexConfig: 5}"), "");
  EXPECT_EQ(key_of("{a: 1, indexConfig: {b: 2}}"), "");
  EXPECT_EQ(key_of("{}"), "");
}

TEST(LowerIndexCommand, OptionValueErrorIsPassedOn) {
  ZELK_NEEDS_EXPRESSIONS();
  const std::string text = "CREATE INDEX FOR (n:L) ON (n.p) OPTIONS {a: 99999999999999999999}";
  auto tree = parse(text);
  ASSERT_TRUE(tree);
  auto expression = find_rule(tree->root(), Rule::expression);
  ASSERT_TRUE(expression);
  auto value = lower_expression(*expression);
  ASSERT_FALSE(value);
  auto document = lower_command_text(text);
  ASSERT_FALSE(document);
  EXPECT_EQ(document.error(), value.error());
}

TEST(LowerIndexCommand, DropRecords) {
  ZELK_NEEDS_NAMES();
  EXPECT_EQ(lowered_text("DROP INDEX idx IF EXISTS"),
            expected_text(ast::DropIndexCommand{ast::NameSpec::Name{"idx"}, true, {0, 24}}));
  EXPECT_EQ(lowered_text("drop index `my idx`"),
            expected_text(ast::DropIndexCommand{ast::NameSpec::Name{"my idx"}, false, {0, 19}}));
  EXPECT_EQ(lowered_text("DROP INDEX $n"),
            expected_text(ast::DropIndexCommand{ast::NameSpec::Parameter{"n"}, false, {0, 13}}));
  EXPECT_EQ(lowered_text("DROP INDEX $0 IF EXISTS"),
            expected_text(ast::DropIndexCommand{ast::NameSpec::Parameter{"0"}, true, {0, 23}}));
}

TEST(LowerIndexCommand, ParameterNamesAreTheNameItself) {
  ZELK_NEEDS_NAMES();
  // However the parameter is spelled, the facade looks the name up as the
  // caller supplies it.
  for (const char* text : {"DROP INDEX $p", "DROP INDEX $ p", "DROP INDEX $/* c */p", "DROP INDEX $`p`"}) {
    auto document = lower_command_text(text);
    ASSERT_TRUE(document) << text << ": " << document.error().display();
    EXPECT_EQ(ast::debug_text(document->get_if<ast::DropIndexCommand>()->name), "Parameter(\"p\")") << text;
  }
}

TEST(LowerIndexCommand, ShowRecords) {
  using ast::ShowIndexFilter;
  struct Case {
    std::string text;
    std::optional<ShowIndexFilter> filter;
  };
  const std::vector<Case> cases = {
      {"SHOW INDEXES", std::nullopt},
      {"SHOW INDEX", std::nullopt},
      {"SHOW ALL INDEX", ShowIndexFilter::All},
      {"show range indexes", ShowIndexFilter::Range},
      {"SHOW TEXT INDEXES", ShowIndexFilter::Text},
      {"SHOW POINT INDEXES", ShowIndexFilter::Point},
      {"SHOW LOOKUP INDEXES", ShowIndexFilter::Lookup},
      {"SHOW FULLTEXT INDEXES", ShowIndexFilter::Fulltext},
      {"SHOW VECTOR INDEXES", ShowIndexFilter::Vector},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lowered_text(c.text), expected_text(ast::ShowIndexesCommand{c.filter, std::nullopt, whole(c.text)}))
        << c.text;
  }
  // The filter keeps its own numbering: VECTOR is 6 there and 4 as a kind.
  auto vector = lower_command_text("SHOW VECTOR INDEXES");
  ASSERT_TRUE(vector);
  EXPECT_EQ(static_cast<int>(*vector->get_if<ast::ShowIndexesCommand>()->filter), 6);
}

}  // namespace
}  // namespace zelk::parser::testing
