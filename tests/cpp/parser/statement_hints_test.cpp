// Syntax errors of forms the language takes another way keep their report
// and add the form to write: LOAD CSV, filter() and extract(), CALL { }
// IN TRANSACTIONS, the token functions of a LOOKUP index, the older schema
// forms (`CREATE CONSTRAINT ON ... ASSERT`, `CREATE INDEX ON :L(p)`, their
// DROP forms). A query ending
// with a call of a procedure there is none of lowers as written, for the
// analysis to refuse the procedure by its name.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "ast/debug_text.hpp"
#include "parser/parse_query.hpp"
#include "parser_test_support.hpp"

namespace zelk::parser::testing {
namespace {

// Expected tail of the report for a LOAD CSV statement. `reader` is the Python reader the hint
// should name and `variable` the row variable, spelled as in the statement. The text holds no " =
// ", so error_summary, which cuts after the last one, returns it whole.
std::string csv_hint(std::string_view reader, std::string_view variable) {
  // The views are copied into strings because `+` does not join a string literal and a
  // string_view.
  return "; LOAD CSV is not supported: read the file in Python (`" + std::string(reader) +
         "`) and pass its rows as a parameter to `UNWIND $rows AS " + std::string(variable) + " ...`";
}

// Compares whole summaries where the statement starts with LOAD, since `statement` is then the one
// expected rule. It also checks that the hint depends on the two words LOAD and CSV standing where
// a clause could begin.
TEST(StatementHints, LoadCsv) {
  // WITH HEADERS selects csv.DictReader, whose rows are keyed by column name; the cases without it
  // expect csv.reader.
  EXPECT_EQ(error_summary("LOAD CSV WITH HEADERS FROM 'file:///x.csv' AS row RETURN row"),
            "expected statement" + csv_hint("csv.DictReader", "row"));
  // Keywords match in any case, while the variable keeps its spelling. The `AS b` inside the
  // quoted file name must not be taken for the row variable: the hint says `line`, not `b`.
  EXPECT_EQ(error_summary("Load Csv From 'a AS b' As line Return line"),
            "expected statement" + csv_hint("csv.reader", "line"));
  // The backslash escapes the inner quote, so `as y` still belongs to the string and the variable
  // is the one after it. A name in backquotes keeps them, as the suggested UNWIND would not parse
  // without them.
  EXPECT_EQ(error_summary("LOAD CSV FROM \"x\\\" as y\" AS `r w` RETURN 1"),
            "expected statement" + csv_hint("csv.reader", "`r w`"));
  // With nothing after the two words there is no variable to copy, and the hint falls back to
  // `row` and csv.reader.
  EXPECT_EQ(error_summary("LOAD CSV"), "expected statement" + csv_hint("csv.reader", "row"));
  // After a WITH clause more than `statement` can be expected, so just the end of the summary is
  // compared.
  EXPECT_TRUE(error_summary("WITH 1 AS x LOAD CSV FROM 'f' AS r RETURN r").ends_with(csv_hint("csv.reader", "r")));
  // Other words, or LOAD elsewhere, carry no hint.
  for (const char* text : {"LOAD 'x'", "LOADCSV FROM 'x'", "RETURN load csv", "MATCH (n:LOAD) RETURN n CSV"}) {
    // None of these texts contains "LOAD CSV" in capitals, so finding it could only mean that the
    // hint was added.
    EXPECT_EQ(error_summary(text).find("LOAD CSV"), std::string::npos) << text;
  }
  // Both words stay usable as variable names.
  EXPECT_TRUE(parse("WITH 1 AS load, 2 AS csv RETURN load + csv").has_value());
}

// The hint turns the call into a list comprehension by putting the argument text in brackets. It
// is due only when that text really is a comprehension and the call is closed.
TEST(StatementHints, FilterAndExtract) {
  // Each pair is a statement and the exact end of its summary. The function name is lowercased,
  // the argument copied as written. Parentheses inside string literals do not count, so `')'` does
  // not end the call early. The first three arguments, of at most 26 characters, are quoted in
  // full; the last, of 77, is replaced by `[...]`, which also keeps its " = " out of the hint,
  // where error_summary would cut.
  const std::vector<std::pair<const char*, const char*>> hinted = {
      {"RETURN filter(x IN [1, 2, 3] WHERE x > 1)",
       "; `filter(...)` is not supported: write a list comprehension `[x IN [1, 2, 3] WHERE x > 1]`"},
      {"RETURN Extract(x IN [1, 2] | x + 1) AS l",
       "; `extract(...)` is not supported: write a list comprehension `[x IN [1, 2] | x + 1]`"},
      {"RETURN extract(x IN [')', \"(\"] | x) AS l",
       "; `extract(...)` is not supported: write a list comprehension `[x IN [')', \"(\"] | x]`"},
      {"RETURN filter (x IN range(1, 100) WHERE x % 7 = 0 AND x % 11 = 0 AND x % 13 = 0 AND x > 1000)",
       "; `filter(...)` is not supported: write a list comprehension `[...]`"},
  };
  for (const auto& [text, hint] : hinted) {
    const std::string summary = error_summary(text);
    // Checking both ends shows that the hint is added to the grammar's expected rules and does not
    // replace them.
    EXPECT_TRUE(summary.starts_with("expected ") && summary.ends_with(hint)) << text << "\n" << summary;
  }
  // Not a call of filter or extract, or one that is no comprehension either.
  for (const char* text : {"RETURN n.filter(x IN l WHERE x)", "RETURN filter(x IN l WHERE)", "RETURN filter(x,)",
                           "RETURN [x IN l WHERE x > 1", "RETURN filter(x IN l WHERE x > 1"}) {
    // In order: a method-like call on `n`, a WHERE without a predicate, an argument that is no
    // comprehension, a plain comprehension left open, and a filter call left open.
    EXPECT_EQ(error_summary(text).find("list comprehension"), std::string::npos) << text;
  }
  // `filter` and `extract` are not reserved: without a call they still serve as a variable and an
  // alias.
  EXPECT_TRUE(parse("WITH [1] AS filter RETURN [x IN filter WHERE x > 0] AS extract").has_value());
}

// The subquery itself is valid and parsing stops after its closing brace, so the hint hangs on the
// words that follow the brace.
TEST(StatementHints, CallInTransactions) {
  const std::string hint =
      "; `CALL { ... } IN TRANSACTIONS` is not supported: run each batch as a statement of its own, or all of "
      "them as one transaction from Python with `db.transaction([...])`";
  // The variants cover a batch size, a concurrency count between the two keywords, lower case, no
  // blank around `in`, a comment before IN, and a subquery that is not the first clause.
  for (const char* text : {"CALL { CREATE (:N) } IN TRANSACTIONS", "CALL { CREATE (:N) } IN TRANSACTIONS OF 10 ROWS",
                           "CALL {CREATE (:N)}in 3 CONCURRENT transactions",
                           "UNWIND [1] AS i CALL { WITH i CREATE (:N) } /* c */ IN TRANSACTIONS"}) {
    const std::string summary = error_summary(text);
    // EOI comes first because the statement could have ended at the brace; the comma allows for
    // the other rules that could continue it.
    EXPECT_TRUE(summary.starts_with("expected EOI, ") && summary.ends_with(hint)) << text << "\n" << summary;
  }
  for (const char* text : {"CALL { CREATE (:N) } IN", "RETURN 1 IN TRANSACTIONS", "CALL { CREATE (:N) } IN [1]"}) {
    // IN alone, IN before a list, and IN TRANSACTIONS without a CALL subquery get no hint. The
    // second text contains the searched words itself, so the search runs on the summary and not on
    // the whole report.
    EXPECT_EQ(error_summary(text).find("IN TRANSACTIONS"), std::string::npos) << text;
  }
}

// Whole summaries are compared here, as `index_token_func` is the single rule expected after ON
// EACH.
TEST(StatementHints, LookupTokenFunctions) {
  EXPECT_EQ(error_summary("CREATE LOOKUP INDEX lk FOR (n) ON EACH labels(n)"),
            "expected index_token_func; a LOOKUP index reads a node's labels with `node.labels(n)`: write "
            "`ON EACH node.labels(n)`");
  // The function name is matched in any case and with blanks around the parentheses, but the
  // suggestion is written in the normal form, with the statement's own variable `rel`.
  EXPECT_EQ(error_summary("CREATE LOOKUP INDEX FOR ()-[rel]-() ON EACH Type ( rel )"),
            "expected index_token_func; a LOOKUP index reads a relationship's type with `edge.type(rel)`: write "
            "`ON EACH edge.type(rel)`");
  // `keys` has no counterpart among the token functions, so the plain report stays.
  EXPECT_EQ(error_summary("CREATE LOOKUP INDEX lk FOR (n) ON EACH keys(n)"), "expected index_token_func");
  EXPECT_TRUE(parse("CREATE LOOKUP INDEX lk FOR (n) ON EACH node.labels(n)").has_value());
  // Outside a LOOKUP index, `labels` and `type` remain ordinary function calls.
  EXPECT_TRUE(parse("MATCH (n) RETURN labels(n), [x IN labels(n) | type(x)]").has_value());
}

// Uses parse_query rather than parse, because the outcome depends on lowering and on whether the
// procedure's name is known, not on the grammar alone.
TEST(StatementHints, UnknownProcedureEndingAQueryLowersAsWritten) {
  const char* text = "MATCH (m:Movie) CALL db.create.setNodeVectorProperty(m, 'embedding', [0.0, 1.0])";
  auto document = parse_query(text);
  ASSERT_TRUE(document) << document.error().message;
  const std::string shown = ast::debug_text(*document);
  // The debug text must show a call inside a query and the procedure's name in its original case,
  // which is what the analysis needs to name it in its own error.
  EXPECT_NE(shown.find("InQueryCall"), std::string::npos) << shown;
  EXPECT_NE(shown.find("\"setNodeVectorProperty\""), std::string::npos) << shown;
  // The call may also have a YIELD, end a subquery or a UNION branch, or be followed by a
  // semicolon.
  for (const char* unknown : {"MATCH (m) CALL x(m) YIELD a", "CALL { MATCH (m) CALL x(m) } RETURN 1",
                              "RETURN 1 AS a UNION UNWIND [1] AS a CALL x(a)", "MATCH (m) CALL x(m);"}) {
    EXPECT_TRUE(parse_query(unknown).has_value()) << unknown;
  }
  // A known procedure, or another fault next to the call, keeps the syntax
  // error; so does a query without CALL.
  for (const char* refused : {"MATCH (m) CALL db.index.vector.queryNodes('v', 1, [1.0])",
                              "MATCH (m) CALL DB.INDEX.FULLTEXT.QUERYNODES('f', 'a') YIELD node",
                              "MATCH (m) CALL x(m) RETURN", "MATCH (m) CALL x(m) CALL db.index.vector.queryNodes('v', 1, m)",
                              "MATCH (m) CALL x", "MATCH (m)"}) {
    auto result = parse_query(refused);
    ASSERT_FALSE(result) << refused;
    // A report beginning with the position arrow is the grammar's own. The second text shows that
    // known procedures are recognized in any case, and the fourth that one known procedure among
    // the calls is enough to keep the error.
    EXPECT_TRUE(result.error().message.starts_with(" --> ")) << refused;
  }
}

// The older schema forms that reference scripts carry are told the current
// form, built from what they name; a form whose rest is not read gets the
// outline. The report's expected rules stay in front of the hint.
std::string older_constraint(std::string_view form, bool named = false) {
  // `named` is true when the old statement already gave a name: `form` then contains it, and the
  // advice to choose one is dropped.
  return "; `ON ... ASSERT` is the older form of CREATE CONSTRAINT: write `" + std::string(form) + "`" +
         (named ? "" : ", with a name of your choice");
}
// Unlike a constraint's, this advice adds "or none", as an index may be created without a name.
std::string older_index(std::string_view form, bool named = false) {
  return "; `ON :Label(property)` is the older form of CREATE INDEX: write `" + std::string(form) + "`" +
         (named ? "" : ", with a name of your choice or none");
}
// `found` is the closing advice: a SHOW INDEXES query that finds this index when label and
// properties could be read, else the plain command that lists the names.
std::string older_drop_index(std::string_view found) {
  return "; `DROP INDEX ON :Label(property)` is the older form: an index is dropped by its name, `DROP INDEX "
         "name`; " + std::string(found);
}
// The counterpart for constraints, with `found` built on SHOW CONSTRAINTS.
std::string older_drop_constraint(std::string_view found) {
  return "; `DROP CONSTRAINT ON ... ASSERT` is the older form: a constraint is dropped by its name, `DROP "
         "CONSTRAINT name`; " + std::string(found);
}

// Runs a table of old statements against their exact hints, then checks that current statements
// using words such as `on` and `assert` as names still parse, and that faults in current forms are
// not mistaken for old ones.
TEST(StatementHints, OlderSchemaForms) {
  // The fallback for a constraint whose label or condition cannot be read. It uses placeholder
  // names and adds how the other two kinds of condition are written.
  const std::string outline = older_constraint("CREATE CONSTRAINT name FOR (n:Label) REQUIRE n.property IS UNIQUE") +
                              " (`IS NOT NULL` for `exists(n.property)`, `IS NODE KEY` for a key)";
  // Names, backquotes and the case of `is unique` are copied, while `exists(n.name)` becomes
  // `n.name IS NOT NULL`. A right arrow is kept, but a left arrow becomes an undirected pattern.
  // For DROP, names turn into string literals with quotes and backslashes escaped: the label
  // O'Brien gives 'O\'Brien' and the property a\b gives 'a\\b'.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"CREATE CONSTRAINT ON (n:City) ASSERT n.id IS UNIQUE",
       older_constraint("CREATE CONSTRAINT name FOR (n:City) REQUIRE n.id IS UNIQUE")},
      {"CREATE CONSTRAINT ON (n:City) ASSERT exists(n.name)",
       older_constraint("CREATE CONSTRAINT name FOR (n:City) REQUIRE n.name IS NOT NULL")},
      {"create constraint on ( city : City ) assert EXISTS ( city . name );",
       older_constraint("CREATE CONSTRAINT name FOR (city:City) REQUIRE city.name IS NOT NULL")},
      {"CREATE CONSTRAINT ON (p:Person) ASSERT (p.first, p.last) IS NODE KEY",
       older_constraint("CREATE CONSTRAINT name FOR (p:Person) REQUIRE (p.first, p.last) IS NODE KEY")},
      {"CREATE CONSTRAINT ON (p:Person) ASSERT p.id IS NOT NULL",
       older_constraint("CREATE CONSTRAINT name FOR (p:Person) REQUIRE p.id IS NOT NULL")},
      {"CREATE CONSTRAINT ON (p:Person) ASSERT p.id is unique",
       older_constraint("CREATE CONSTRAINT name FOR (p:Person) REQUIRE p.id is unique")},
      {"CREATE CONSTRAINT ON ()-[r:RATED]-() ASSERT exists(r.stars)",
       older_constraint("CREATE CONSTRAINT name FOR ()-[r:RATED]-() REQUIRE r.stars IS NOT NULL")},
      {"CREATE CONSTRAINT ON ()-[r:RATED]->() ASSERT r.stars IS NOT NULL",
       older_constraint("CREATE CONSTRAINT name FOR ()-[r:RATED]->() REQUIRE r.stars IS NOT NULL")},
      {"CREATE CONSTRAINT ON ()<-[r:RATED]-() ASSERT exists(r.stars)",
       older_constraint("CREATE CONSTRAINT name FOR ()-[r:RATED]-() REQUIRE r.stars IS NOT NULL")},
      {"CREATE CONSTRAINT city_id ON (n:City) ASSERT n.id IS UNIQUE",
       older_constraint("CREATE CONSTRAINT city_id FOR (n:City) REQUIRE n.id IS UNIQUE", true)},
      {"CREATE CONSTRAINT IF NOT EXISTS ON (n:City) ASSERT n.id IS UNIQUE",
       older_constraint("CREATE CONSTRAINT name IF NOT EXISTS FOR (n:City) REQUIRE n.id IS UNIQUE")},
      {"CREATE CONSTRAINT `the id` IF NOT EXISTS ON (n:`Big City`) ASSERT n.`zip code` IS UNIQUE",
       older_constraint("CREATE CONSTRAINT `the id` IF NOT EXISTS FOR (n:`Big City`) REQUIRE n.`zip code` IS UNIQUE",
                        true)},
      {"CREATE CONSTRAINT on ON (n:City) ASSERT n.id IS UNIQUE",
       older_constraint("CREATE CONSTRAINT on FOR (n:City) REQUIRE n.id IS UNIQUE", true)},
      {"/* schema */ CREATE CONSTRAINT // unique ids\n ON (n:City) ASSERT n.id IS UNIQUE",
       older_constraint("CREATE CONSTRAINT name FOR (n:City) REQUIRE n.id IS UNIQUE")},
      {"CREATE CONSTRAINT ON (n:City) ASSERT n.id", outline},
      {"CREATE CONSTRAINT ON (n:City) ASSERT", outline},
      {"CREATE CONSTRAINT ON (n) ASSERT n.id IS UNIQUE", outline},
      {"CREATE INDEX ON :Country(name)", older_index("CREATE INDEX name FOR (n:Country) ON (n.name)")},
      {"CREATE INDEX ON :Country(name, code)", older_index("CREATE INDEX name FOR (n:Country) ON (n.name, n.code)")},
      {"create index on :`Big City`(`zip code`);",
       older_index("CREATE INDEX name FOR (n:`Big City`) ON (n.`zip code`)")},
      {"CREATE TEXT INDEX ON :Country(name)", older_index("CREATE TEXT INDEX name FOR (n:Country) ON (n.name)")},
      {"CREATE INDEX country_name ON :Country(name)",
       older_index("CREATE INDEX country_name FOR (n:Country) ON (n.name)", true)},
      {"CREATE INDEX ON :Country", older_index("CREATE INDEX name FOR (n:Label) ON (n.property)")},
      {"CREATE INDEX ON :Country(name) OPTIONS {}", older_index("CREATE INDEX name FOR (n:Label) ON (n.property)")},
      {"DROP INDEX ON :Country(name)",
       older_drop_index("`SHOW INDEXES YIELD name, labelsOrTypes, properties WHERE labelsOrTypes = ['Country'] AND "
                        "properties = ['name']` gives the name of this one")},
      {"DROP INDEX ON :`O'Brien`(`a\\b`, c)",
       older_drop_index("`SHOW INDEXES YIELD name, labelsOrTypes, properties WHERE labelsOrTypes = ['O\\'Brien'] "
                        "AND properties = ['a\\\\b', 'c']` gives the name of this one")},
      {"DROP INDEX ON :Country", older_drop_index("`SHOW INDEXES` lists the names")},
      {"DROP CONSTRAINT ON (n:City) ASSERT n.id IS UNIQUE",
       older_drop_constraint("`SHOW CONSTRAINTS YIELD name, labelsOrTypes, properties WHERE labelsOrTypes = "
                             "['City'] AND properties = ['id']` gives the name of this one")},
      {"DROP CONSTRAINT ON ()-[r:RATED]-() ASSERT exists(r.stars)",
       older_drop_constraint("`SHOW CONSTRAINTS YIELD name, labelsOrTypes, properties WHERE labelsOrTypes = "
                             "['RATED'] AND properties = ['stars']` gives the name of this one")},
      {"DROP CONSTRAINT ON (p:Person) ASSERT (p.first, p.last) IS NODE KEY",
       older_drop_constraint("`SHOW CONSTRAINTS YIELD name, labelsOrTypes, properties WHERE labelsOrTypes = "
                             "['Person'] AND properties = ['first', 'last']` gives the name of this one")},
      {"DROP CONSTRAINT ON (p:Person) ASSERT", older_drop_constraint("`SHOW CONSTRAINTS` lists the names")},
  };
  for (const auto& [text, hint] : cases) {
    // The report's last line, " = " and the message (which holds " = " too).
    const std::string report = error_of(text);
    // If the report has no line break, rfind gives npos, and adding 1 wraps it to 0, which takes
    // the whole text.
    const std::string last = report.substr(report.rfind('\n') + 1);
    // The first " = " is the one that introduces the message. error_summary takes the last, which
    // in the DROP hints falls inside the suggested WHERE, as in `properties = ['name']`, and would
    // cut most of the hint away.
    const std::string summary = last.substr(last.find(" = ") + 3);
    EXPECT_TRUE(summary.ends_with(hint)) << text << "\n" << summary << "\n" << hint;
    EXPECT_TRUE(summary.starts_with("expected ") || summary.starts_with("unexpected ")) << summary;
    // This hint alone: every hint of a current form names a form in backquotes.
    EXPECT_EQ(summary.substr(0, summary.find(hint)).find('`'), std::string::npos) << summary;
  }
  // The forms to write parse, and so do current statements whose names are
  // the older forms' words.
  for (const char* text : {"CREATE CONSTRAINT name FOR (n:City) REQUIRE n.id IS UNIQUE",
                           "CREATE CONSTRAINT name IF NOT EXISTS FOR ()-[r:RATED]-() REQUIRE r.stars IS NOT NULL",
                           "CREATE CONSTRAINT name FOR (p:Person) REQUIRE (p.first, p.last) IS NODE KEY",
                           "CREATE INDEX name FOR (n:Country) ON (n.name, n.code)",
                           "CREATE CONSTRAINT on FOR (n:On) REQUIRE n.assert IS UNIQUE",
                           "CREATE CONSTRAINT assert IF NOT EXISTS FOR (on:Assert) REQUIRE on.on IS NOT NULL",
                           "CREATE INDEX on FOR (on:On) ON (on.on)", "CREATE INDEX on IF NOT EXISTS FOR (n:L) ON (n.p)",
                           "DROP INDEX on", "DROP INDEX on IF EXISTS", "DROP CONSTRAINT assert IF EXISTS",
                           "DROP CONSTRAINT on"}) {
    // Here `on` and `assert` are names of schema items, variables, labels and properties, so the
    // older forms cannot be recognized by these words alone.
    EXPECT_TRUE(parse(text).has_value()) << text;
  }
  // Mistakes in a current form keep their own hints, or none.
  for (const char* text : {"CREATE CONSTRAINT FOR (n:L) REQUIRE n.p IS UNIQUE",
                           "CREATE CONSTRAINT on FOR (n:L) REQUIRE n.p IS UNIQE", "CREATE INDEX FOR (p:Person) ON p.name",
                           "CREATE INDEX on FOR (n:L) ON :L(p)", "DROP INDEX on on", "DROP CONSTRAINT on IF",
                           "CREATE CONSTRAINT c ON", "CREATE INDEX ON", "DROP INDEX ON (n:L)",
                           "CREATE CONSTRAINT c FOR (n:L) ASSERT n.p IS UNIQUE", "MATCH (n) ON :L(p) RETURN n"}) {
    // Several texts come close to an old form, such as `ON :L(p)` after a FOR, or a statement that
    // stops right after ON. The search is for "older form", which all four helpers above put in
    // their text.
    EXPECT_EQ(error_summary(text).find("older form"), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace zelk::parser::testing
