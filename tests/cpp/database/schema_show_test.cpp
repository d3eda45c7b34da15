// SHOW INDEXES and SHOW CONSTRAINTS with their YIELD / WHERE / RETURN
// pipelines.
#include <gtest/gtest.h>

#include <cmath>

#include "ast/debug_text.hpp"
#include "ast/expr.hpp"
#include "database/show/show_columns.hpp"
#include "schema_test_support.hpp"

namespace zelk::database {
namespace {

using executor::ZelkValue;
using testing::column;
using testing::names;
using testing::run_err;
using testing::run_ok;

// Tests compare this list as a whole with the reported columns and with a row's names in slot
// order, so the order here counts as much as the spelling.
const std::vector<std::string> kIndexColumns = {"name", "type", "entityType", "labelsOrTypes", "properties",
                                                "options", "state", "populationPercent"};

// Indexes b (RANGE on :Person(name)), a (TEXT on :Person(bio)), v (VECTOR
// on :Doc(e)), f (FULLTEXT on :Doc(title, body)).
std::shared_ptr<Database> indexed() {
  // The indexes are created in the order b, a, v, f, while listings are expected by name as a, b,
  // f, v. A listing in creation order would therefore fail. Tests that pick rows by position rely
  // on the sorted order: `rows[1]` is b, `rows[2]` is f and `rows[3]` is v.
  auto db = Database::in_memory();
  run_ok(*db, "CREATE INDEX b FOR (n:Person) ON (n.name)");
  run_ok(*db, "CREATE TEXT INDEX a FOR (n:Person) ON (n.bio)");
  // The settings go in under `indexConfig`, but SHOW is expected to list them directly in the
  // `options` map, without that wrapper.
  run_ok(*db, "CREATE VECTOR INDEX v FOR (n:Doc) ON (n.e) OPTIONS {indexConfig: {`vector.dimensions`: 2, "
              "`vector.similarity_function`: 'cosine'}}");
  run_ok(*db, "CREATE FULLTEXT INDEX f FOR (n:Doc) ON EACH [n.title, n.body]");
  return db;
}

// Turns one column into comparable text, one entry per row. An absent column becomes `<missing>`,
// while a null value goes through `debug()` and becomes `Null`, so the two cases stay distinct in
// a failure.
std::vector<std::string> strings(const StatementRows& rows, std::string_view name) {
  std::vector<std::string> out;
  for (const auto& row : rows.rows) {
    const ZelkValue* v = column(row, name);
    // The null pointer test has to come first, because both later branches dereference `v`.
    out.push_back(v == nullptr ? "<missing>" : v->is_string() ? v->as_string() : v->debug());
  }
  return out;
}

TEST(ShowIndexes, RowsAndColumns) {
  auto empty = Database::in_memory();
  StatementRows none = run_ok(*empty, "SHOW INDEXES");
  EXPECT_TRUE(none.rows.empty());
  EXPECT_EQ(none.columns, kIndexColumns) << "an empty listing still reports its columns";

  auto db = indexed();
  StatementRows all = run_ok(*db, "SHOW INDEXES");
  // This is an assertion that stops the test, since the checks below index rows 1, 2 and 3
  // directly.
  ASSERT_EQ(all.rows.size(), 4u);
  EXPECT_EQ(strings(all, "name"), (std::vector<std::string>{"a", "b", "f", "v"}));
  const executor::Row& b = all.rows[1];
  // The names carried by the row itself must agree with the statement's column list, which is
  // checked separately on the empty listing above.
  EXPECT_EQ(names(b), kIndexColumns);
  EXPECT_EQ(column(b, "type")->as_string(), "RANGE");
  EXPECT_EQ(column(b, "entityType")->as_string(), "NODE");
  EXPECT_EQ(column(b, "labelsOrTypes")->debug(), "List([String(\"Person\")])");
  EXPECT_EQ(column(b, "properties")->debug(), "List([String(\"name\")])");
  // An index created without OPTIONS lists an empty map rather than null.
  EXPECT_EQ(column(b, "options")->debug(), "Map({})");
  EXPECT_EQ(column(b, "state")->as_string(), "ONLINE");
  EXPECT_EQ(column(b, "populationPercent")->debug(), "Float(100.0)");
  EXPECT_EQ(column(all.rows[3], "options")->debug(),
            "Map({\"vector.dimensions\": Int(2), \"vector.similarity_function\": String(\"cosine\")})");
  // Row 2 is the fulltext index f; its two properties come back in the order they were written in
  // ON EACH.
  EXPECT_EQ(column(all.rows[2], "properties")->debug(), "List([String(\"title\"), String(\"body\")])");

  EXPECT_EQ(strings(run_ok(*db, "SHOW VECTOR INDEXES"), "name"), (std::vector<std::string>{"v"}));
  // Lower-case keywords and the singular `index` are accepted as well.
  EXPECT_EQ(strings(run_ok(*db, "show fulltext index"), "name"), (std::vector<std::string>{"f"}));
  EXPECT_EQ(run_ok(*db, "SHOW ALL INDEXES").rows.size(), 4u);
  // No point index exists here, so this checks that a type filter matching nothing still reports
  // the full set of columns.
  EXPECT_EQ(run_ok(*db, "SHOW POINT INDEXES").columns, kIndexColumns);
}

TEST(ShowConstraints, RowsAndColumns) {
  auto db = Database::in_memory();
  // The names r, t, e are again out of alphabetical order, and the three constraints differ in
  // kind. The column checks below line up by position: entry 0 is e, entry 1 is r and entry 2 is
  // t.
  run_ok(*db, "CREATE CONSTRAINT r FOR ()-[k:KNOWS]-() REQUIRE k.since IS UNIQUE");
  run_ok(*db, "CREATE CONSTRAINT t FOR (n:P) REQUIRE n.x IS :: INTEGER | STRING");
  run_ok(*db, "CREATE CONSTRAINT e FOR (n:P) REQUIRE n.y IS NOT NULL");
  StatementRows rows = run_ok(*db, "SHOW CONSTRAINTS");
  ASSERT_EQ(rows.rows.size(), 3u);
  EXPECT_EQ(rows.columns, (std::vector<std::string>{"name", "type", "entityType", "labelsOrTypes", "properties",
                                                    "ownedIndex", "propertyType"}));
  EXPECT_EQ(strings(rows, "name"), (std::vector<std::string>{"e", "r", "t"}));
  EXPECT_EQ(strings(rows, "type"), (std::vector<std::string>{"NODE_PROPERTY_EXISTENCE",
                                                             "RELATIONSHIP_PROPERTY_UNIQUENESS",
                                                             "NODE_PROPERTY_TYPE"}));
  // Of these three kinds, just the uniqueness constraint owns an index, and that index bears the
  // constraint's own name. The others hold null, which `strings` renders as `Null`.
  EXPECT_EQ(strings(rows, "ownedIndex"), (std::vector<std::string>{"Null", "r", "Null"}));
  // A union of types is listed as one string joined with ` | `, not as a list.
  EXPECT_EQ(strings(rows, "propertyType"), (std::vector<std::string>{"Null", "Null", "INTEGER | STRING"}));
  EXPECT_EQ(column(rows.rows[1], "entityType")->as_string(), "RELATIONSHIP");
  EXPECT_EQ(column(rows.rows[1], "labelsOrTypes")->debug(), "List([String(\"KNOWS\")])");
  EXPECT_EQ(run_ok(*db, "SHOW CONSTRAINT").rows.size(), 3u);
}

TEST(ShowPipeline, Yield) {
  auto db = indexed();
  StatementRows two = run_ok(*db, "SHOW INDEXES YIELD name, type");
  ASSERT_EQ(two.rows.size(), 4u);
  EXPECT_EQ(names(two.rows[0]), (std::vector<std::string>{"name", "type"}));
  // The alias replaces the column name both in the rows and in the reported columns.
  StatementRows aliased = run_ok(*db, "SHOW INDEXES YIELD name AS n");
  EXPECT_EQ(names(aliased.rows[0]), (std::vector<std::string>{"n"}));
  EXPECT_EQ(aliased.columns, (std::vector<std::string>{"n"}));

  // Column names are case-sensitive, so `NAME` is unknown although `name` exists. In the second
  // text a valid column comes first, which shows that one bad name is enough to refuse the whole
  // YIELD.
  for (const char* text : {"SHOW INDEXES YIELD NAME", "SHOW INDEXES YIELD name, nosuch"}) {
    ZelkError e = run_err(*db, text);
    EXPECT_EQ(e.code(), ZelkErrorCode::Validation);
    EXPECT_TRUE(e.message().starts_with("unknown column `")) << e.message();
    EXPECT_TRUE(e.message().ends_with("` in SHOW pipeline")) << e.message();
  }
  EXPECT_EQ(run_err(*db, "SHOW INDEXES YIELD NAME").message(), "unknown column `NAME` in SHOW pipeline");
  auto empty = Database::in_memory();
  EXPECT_EQ(run_err(*empty, "SHOW CONSTRAINTS YIELD NAME").message(), "unknown column `NAME` in SHOW pipeline")
      << "checked against the fixed columns when nothing is listed";
}

TEST(ShowPipeline, WhereOrderSkipLimit) {
  auto db = indexed();
  EXPECT_EQ(strings(run_ok(*db, "SHOW INDEXES YIELD * WHERE type = 'RANGE'"), "name"),
            (std::vector<std::string>{"b"}));
  EXPECT_EQ(run_ok(*db, "SHOW INDEXES YIELD * WHERE 1").rows.size(), 4u) << "a number keeps every row";
  // A null predicate drops the rows, in contrast to the number above.
  EXPECT_EQ(run_ok(*db, "SHOW INDEXES YIELD * WHERE null").rows.size(), 0u);
  // The two halves of the OR admit a and v, then f; b is the one index left out.
  EXPECT_EQ(strings(run_ok(*db, "SHOW INDEXES YIELD name WHERE name IN ['a', 'v'] OR name STARTS WITH 'f'"), "name"),
            (std::vector<std::string>{"a", "f", "v"}));
  // Sorting comes before SKIP, and SKIP before LIMIT: descending order is v, f, b, a, skipping one
  // leaves f, b, a, and the limit keeps f, b.
  EXPECT_EQ(strings(run_ok(*db, "SHOW INDEXES YIELD * ORDER BY name DESC SKIP 1 LIMIT 2"), "name"),
            (std::vector<std::string>{"f", "b"}));
  // The first key sorts as FULLTEXT, RANGE, TEXT, VECTOR, giving f, b, a, v. The four types all
  // differ, so the descending name key has no tie to break.
  EXPECT_EQ(strings(run_ok(*db, "SHOW INDEXES YIELD name, type ORDER BY type, name DESC"), "name"),
            (std::vector<std::string>{"f", "b", "a", "v"}));
  // Skipping past the four rows gives an empty result, not an error.
  EXPECT_TRUE(run_ok(*db, "SHOW INDEXES YIELD * SKIP 10").rows.empty());
  EXPECT_TRUE(run_ok(*db, "SHOW INDEXES YIELD * LIMIT 0").rows.empty());
  ParamMap params;
  // LIMIT takes its count from a parameter; with 1, the first row in name order remains.
  params.insert_or_assign("n", ZelkValue(1));
  EXPECT_EQ(strings(run_ok(*db, "SHOW INDEXES YIELD name LIMIT $n", params), "name"),
            (std::vector<std::string>{"a"}));
}

TEST(ShowPipeline, Return) {
  auto db = indexed();
  // WHERE leaves the row of b, whose percentage is 100.0, so the product is 200.0 and stays a
  // float. An arithmetic expression without an alias gets the column name `_expr`.
  StatementRows rows = run_ok(*db, "SHOW INDEXES YIELD * WHERE name = 'b' RETURN name, populationPercent * 2");
  ASSERT_EQ(rows.rows.size(), 1u);
  EXPECT_EQ(names(rows.rows[0]), (std::vector<std::string>{"name", "_expr"}));
  EXPECT_EQ(column(rows.rows[0], "_expr")->debug(), "Float(200.0)");
  EXPECT_EQ(rows.columns, (std::vector<std::string>{"name", "_expr"}));

  // An unaliased property access is named by its path with the backticks removed, and a key absent
  // from the map gives null. The star adds the yielded columns after the explicit items, under
  // their YIELD aliases, hence `name` and `o` at the end.
  StatementRows mapped = run_ok(*db, "SHOW INDEXES YIELD name, options AS o WHERE name = 'v' RETURN o.`vector.dimensions`, o.missing AS m, *");
  ASSERT_EQ(mapped.rows.size(), 1u);
  EXPECT_EQ(names(mapped.rows[0]), (std::vector<std::string>{"o.vector.dimensions", "m", "name", "o"}));
  EXPECT_EQ(column(mapped.rows[0], "o.vector.dimensions")->debug(), "Int(2)");
  EXPECT_TRUE(column(mapped.rows[0], "m")->is_null());

  // ORDER BY can use the alias introduced by RETURN: descending x gives v, f, b, a, cut to two.
  EXPECT_EQ(strings(run_ok(*db, "SHOW INDEXES YIELD name, type RETURN name AS x ORDER BY x DESC LIMIT 2"), "x"),
            (std::vector<std::string>{"v", "f"}));
  // With no rows to take names from, the columns must still be those of RETURN, aliases included,
  // and not the ones from YIELD.
  StatementRows none = run_ok(*db, "SHOW INDEXES YIELD * WHERE false RETURN name AS x, type");
  EXPECT_TRUE(none.rows.empty());
  EXPECT_EQ(none.columns, (std::vector<std::string>{"x", "type"}));
}

TEST(ShowPipeline, NullsSortLastAscendingAndFirstDescending) {
  auto db = Database::in_memory();
  // This constraint owns index u, while e below owns none. Sorting by `ownedIndex` thus compares
  // one string with one null.
  run_ok(*db, "CREATE CONSTRAINT u FOR (n:P) REQUIRE n.a IS UNIQUE");
  run_ok(*db, "CREATE CONSTRAINT e FOR (n:P) REQUIRE n.b IS NOT NULL");
  // Ascending order puts the null of e last. Row order by name would be e, u, so the sort must
  // really have taken place.
  EXPECT_EQ(strings(run_ok(*db, "SHOW CONSTRAINTS YIELD name, ownedIndex ORDER BY ownedIndex"), "name"),
            (std::vector<std::string>{"u", "e"}));
  EXPECT_EQ(strings(run_ok(*db, "SHOW CONSTRAINTS YIELD name, ownedIndex ORDER BY ownedIndex DESC"), "name"),
            (std::vector<std::string>{"e", "u"}));
}

// A pipeline's expressions are those of a statement: user mistakes get the
// statement's errors and codes, and what a statement computes, it computes.
TEST(ShowPipeline, UserMistakesAreTheStatementErrors) {
  auto db = indexed();
  ZelkError limit = run_err(*db, "SHOW INDEXES YIELD * LIMIT -1");
  EXPECT_EQ(limit.code(), ZelkErrorCode::Validation);
  EXPECT_EQ(limit.public_message(), "LIMIT expects a non-negative integer, got -1");
  EXPECT_EQ(run_err(*db, "SHOW INDEXES YIELD * SKIP 'x'").message(), "SKIP expects a non-negative integer, got string");
  EXPECT_EQ(run_err(*db, "SHOW INDEXES YIELD name WHERE nosuch = 1").message(),
            "unknown column `nosuch` in SHOW pipeline");

  // `run_err` passes an empty parameter map by default, which leaves `$wanted` unbound. The
  // expected code is InvalidParams, unlike the Validation of a bad LIMIT.
  ZelkError param = run_err(*db, "SHOW INDEXES YIELD * WHERE name = $wanted");
  EXPECT_EQ(param.code(), ZelkErrorCode::InvalidParams);
  EXPECT_EQ(param.public_message(), "expected parameter: $wanted");

  // Aggregation in WHERE is a Semantic error, while the same `count(*)` is accepted in RETURN
  // further down.
  ZelkError aggregate = run_err(*db, "SHOW INDEXES YIELD * WHERE count(*) > 1");
  EXPECT_EQ(aggregate.code(), ZelkErrorCode::Semantic);
  EXPECT_EQ(aggregate.public_message(), "aggregation functions are not allowed in WHERE clause");

  // The index names are one character long, so no row passes; what matters is that the function
  // call is evaluated without an error.
  EXPECT_EQ(strings(run_ok(*db, "SHOW INDEXES YIELD * WHERE size(name) > 1 RETURN name"), "name"),
            (std::vector<std::string>{}));
  // The map is the grouping key beside the count. One row passes WHERE, so there is one group with
  // a count of 1.
  StatementRows mapped = run_ok(*db, "SHOW INDEXES YIELD * WHERE name = 'b' RETURN {a: name} AS m, count(*) AS c");
  ASSERT_EQ(mapped.rows.size(), 1u);
  EXPECT_EQ(column(mapped.rows[0], "m")->debug(), "Map({\"a\": String(\"b\")})");
  EXPECT_EQ(column(mapped.rows[0], "c")->debug(), "Int(1)");
}

}  // namespace
}  // namespace zelk::database

namespace zelk::database {
namespace {

// Operator chains are not bounded by the parser; the facade's evaluators
// refuse them at the analyzer's depth, or earlier where the thread's stack
// runs short, instead of exhausting the stack.
TEST(FacadeEvaluators, DeepOperatorChainsAreRefused) {
  auto db = Database::in_memory();
  run_ok(*db, "CREATE INDEX i FOR (n:P) ON (n.a)");
  // The three strings nest in different ways, through prefix minus, binary plus and property
  // access, each 100000 operators deep against the 3000 levels named in the messages.
  const std::string minus(100000, '-');
  std::string sum = "1";
  for (int i = 0; i < 100000; ++i) sum += " + 1";
  std::string chain = "name";
  for (int i = 0; i < 100000; ++i) chain += ".k";
  // These two texts reach expressions outside a SHOW pipeline, in index OPTIONS and in a procedure
  // argument, and are expected to fail with Validation. Failure output is cut to 40 characters
  // because the statements run to more than 100000.
  for (const std::string& text :
       {"CREATE INDEX j FOR (n:P) ON (n.b) OPTIONS {x: " + minus + "1}",
        "CALL db.index.vector.queryNodes('i', " + minus + "1, [1.0])"}) {
    ZelkError e = run_err(*db, text);
    EXPECT_EQ(e.code(), ZelkErrorCode::Validation) << text.substr(0, 40);
    EXPECT_EQ(e.message(), "expressions nested more than 3000 levels deep") << text.substr(0, 40);
  }
  // A SHOW pipeline's expressions are a statement's: the analyzer refuses
  // them at its depth.
  for (const std::string& text : {"SHOW INDEXES YIELD * WHERE " + minus + "1",
                                  "SHOW INDEXES YIELD * WHERE " + sum + " > 0",
                                  "SHOW INDEXES YIELD * RETURN " + chain}) {
    // The same depth refusal here carries the Semantic code and an `unsupported feature: ` prefix,
    // so the two loops can't share their expectations.
    ZelkError e = run_err(*db, text);
    EXPECT_EQ(e.code(), ZelkErrorCode::Semantic) << text.substr(0, 40);
    EXPECT_EQ(e.message(), "unsupported feature: expressions nested more than 3000 levels deep") << text.substr(0, 40);
  }
  // A chain of 500 is well under the limit and must still run. An even number of minus signs gives
  // back 1, a number keeps rows in WHERE, and the sole index i is listed.
  EXPECT_EQ(run_ok(*db, "SHOW INDEXES YIELD * WHERE " + std::string(500, '-') + "1").rows.size(), 1u);
  // Called directly on a literal, the labelling function gives the same `_expr` that pipelines
  // show for unnamed expressions.
  EXPECT_EQ(show::render_expr_label(ast::Expr::Integer{1, {0, 1}}), "_expr");
}

}  // namespace
}  // namespace zelk::database
