/*
 * Runs index and constraint statements on a bare in-memory graph, without a Database in between,
 * and checks the resulting catalog, error codes and error texts. The helpers parse a text, pass
 * the document with its parameters to `execute_schema_command`, and turn a failure into a
 * ZelkError for comparison. Tests that execute statements own their graph, so what one statement
 * creates is there for the next, and the order within such a test matters. One test stops a step
 * earlier and compares the index requests built from two spellings, with no graph at all.
 */
#include <gtest/gtest.h>

#include "database/database.hpp"
#include "database/schema/schema_command.hpp"
#include "database/schema/schema_request.hpp"
#include "parser/parse_query.hpp"
#include "store/graph/graph.hpp"

namespace zelk::database {
namespace {

using schema::build_index_request;
using schema::execute_schema_command;

// Returns the error of a statement that has to fail. If the statement succeeds instead, the caller
// gets an Internal error with an empty message, so its own checks on code or text fail too. The
// checks are EXPECT ones because gtest's ASSERT macros need a function returning void.
ZelkError run_fail(store::InMemoryGraph& graph, std::string_view text, const ParamMap& params = {}) {
  auto doc = parser::parse_query(text);
  EXPECT_TRUE(doc) << text;
  auto result = execute_schema_command(*doc, params, graph);
  EXPECT_FALSE(result) << text;
  return result ? ZelkError(ZelkErrorCode::Internal, "") : ZelkError::from_anyhow(result.error());
}

// Since this returns void, ASSERT can leave it before an absent document or result is
// dereferenced. That ends just this helper; the calling test carries on. A successful schema
// command must also hand back an empty result.
void run_ok(store::InMemoryGraph& graph, std::string_view text, const ParamMap& params = {}) {
  auto doc = parser::parse_query(text);
  ASSERT_TRUE(doc) << text;
  auto result = execute_schema_command(*doc, params, graph);
  ASSERT_TRUE(result) << text << ": " << result.error().chain();
  EXPECT_TRUE(result->empty());
}

// Builds the request without executing it. The text must be a CREATE INDEX statement, because the
// command pointer is dereferenced directly, and parameters are not available.
store::IndexRequest request(std::string_view text) {
  auto doc = parser::parse_query(text);
  EXPECT_TRUE(doc) << text;
  auto r = build_index_request(*doc->get_if<ast::CreateIndexCommand>(), {});
  EXPECT_TRUE(r) << text;
  return r ? *r : store::IndexRequest{};
}

TEST(SchemaCommands, IndexLifecycle) {
  store::InMemoryGraph graph;
  run_ok(graph, "CREATE INDEX idx FOR (n:Person) ON (n.name)");
  // Equivalence goes by label and property, not by name: `other` is refused because `idx` already
  // covers `:Person(name)`.
  ZelkError twice = run_fail(graph, "CREATE INDEX other FOR (n:Person) ON (n.name)");
  EXPECT_EQ(twice.code(), ZelkErrorCode::UniqueConstraint);
  EXPECT_EQ(twice.message(), "[22N70] equivalent index already exists: (:Person {name})");
  // IF NOT EXISTS turns the repeat into a success that adds nothing, so the count below stays at
  // 1.
  run_ok(graph, "CREATE INDEX idx IF NOT EXISTS FOR (n:Person) ON (n.name)");
  EXPECT_EQ(graph.list_indexes().size(), 1u);
  ZelkError missing = run_fail(graph, "DROP INDEX nope");
  EXPECT_EQ(missing.code(), ZelkErrorCode::NotFound);
  EXPECT_EQ(missing.message(), "[42N51] no index named `nope` exists in the catalog");
  // The same missing name as above succeeds once IF EXISTS is given.
  run_ok(graph, "DROP INDEX nope IF EXISTS");
  ParamMap params;
  params.insert_or_assign("name", executor::ZelkValue("idx"));
  // An index name may come from a parameter; the empty list below proves that `$name` was resolved
  // to `idx`.
  run_ok(graph, "DROP INDEX $name", params);
  EXPECT_TRUE(graph.list_indexes().empty());
  // No parameters are passed in this call, so `$gone` is reported as not supplied.
  ZelkError unsupplied = run_fail(graph, "DROP CONSTRAINT $gone");
  EXPECT_EQ(unsupplied.message(), "parameter `$gone` was not supplied for constraint name");
  // A parameter that is present but not a string is a separate error, which quotes the value in
  // its debug form.
  params.insert_or_assign("n", executor::ZelkValue(3));
  EXPECT_EQ(run_fail(graph, "DROP INDEX $n", params).message(),
            "parameter `$n` for an index name must be a string, got Int(3)");
}

TEST(SchemaCommands, VectorOptionChecks) {
  store::InMemoryGraph graph;
  // Pairs a statement with its complete message. The first row has two mistakes, two properties
  // and a string dimension, and expects the property count to be reported, which fixes the order
  // of the checks. `-(3)` is evaluated to -3 before the range check, and `'INT8'` appears in the
  // message as `int8`. The values 3 for `vector.hnsw.m` and 2001 for `vector.hnsw.ef_search` lie
  // just outside their ranges.
  const std::pair<const char*, const char*> rows[] = {
      {"CREATE VECTOR INDEX v FOR (n:P) ON (n.a, n.b) OPTIONS {`vector.dimensions`: 'x'}",
       "VECTOR indexes are single-property; got 2 properties"},
      {"CREATE VECTOR INDEX v FOR (n:P) ON (n.a)",
       "CREATE VECTOR INDEX requires OPTIONS { indexConfig: { `vector.dimensions`: N, "
       "`vector.similarity_function`: '...' } }"},
      {"CREATE VECTOR INDEX v FOR (n:P) ON (n.a) OPTIONS {`vector.dimensions`: 0}",
       "`vector.dimensions` must be in 1..=4096, got 0"},
      {"CREATE VECTOR INDEX v FOR (n:P) ON (n.a) OPTIONS {`vector.dimensions`: -(3)}",
       "`vector.dimensions` must be in 1..=4096, got -3"},
      {"CREATE VECTOR INDEX v FOR (n:P) ON (n.a) OPTIONS {`vector.dimensions`: 5000}",
       "`vector.dimensions` must be in 1..=4096, got 5000"},
      {"CREATE VECTOR INDEX v FOR (n:P) ON (n.a) OPTIONS {`vector.dimensions`: 3.0}",
       "`vector.dimensions` must be a positive integer, got Number(3.0)"},
      {"CREATE VECTOR INDEX v FOR (n:P) ON (n.a) OPTIONS {`vector.dimensions`: 3}",
       "`vector.similarity_function` is required"},
      {"CREATE VECTOR INDEX v FOR (n:P) ON (n.a) OPTIONS {indexConfig: {`vector.dimensions`: 3, "
       "`vector.similarity_function`: 'hamming'}}",
       "`vector.similarity_function` must be one of 'cosine', 'euclidean', 'dot', 'manhattan', 'dot_product', got "
       "'hamming'"},
      {"CREATE VECTOR INDEX v FOR (n:P) ON (n.a) OPTIONS {`vector.dimensions`: 3, "
       "`vector.similarity_function`: 'cosine', `vector.hnsw.m`: 3}",
       "`vector.hnsw.m` must be in 4..=128, got 3"},
      {"CREATE VECTOR INDEX v FOR (n:P) ON (n.a) OPTIONS {`vector.dimensions`: 3, "
       "`vector.similarity_function`: 'cosine', `vector.hnsw.ef_search`: 2001}",
       "`vector.hnsw.ef_search` must be in 16..=2000, got 2001"},
      {"CREATE VECTOR INDEX v FOR (n:P) ON (n.a) OPTIONS {`vector.dimensions`: 3, "
       "`vector.similarity_function`: 'euclidean', `vector.hnsw.quantization`: 'INT8'}",
       "`vector.hnsw.quantization` = 'int8' currently requires `vector.similarity_function` = "
       "'cosine'"},
      {"CREATE INDEX i FOR (n:P) ON (n.a) OPTIONS {x: -'a'}",
       "unary minus only valid on numbers in OPTIONS, found String(\"a\")"},
      {"CREATE FULLTEXT INDEX f FOR (n:P) ON EACH [n.a] OPTIONS {`fulltext.analyzer`: 'klingon'}",
       "fulltext analyzer `klingon` is not supported; only `standard` and `simple` are currently "
       "available"},
      {"CREATE CONSTRAINT c FOR (n:P) REQUIRE n.a IS :: INTEGER | MAP",
       "[22N90] property type unsupported in constraint: MAP is not supported in property type "
       "constraints"},
      {"CREATE CONSTRAINT c FOR (n:P) REQUIRE n.a IS :: LIST<INTEGER>",
       "[22N90] property type unsupported in constraint: LIST element type must be `NOT NULL`"},
  };
  for (auto [text, message] : rows) {
    ZelkError e = run_fail(graph, text);
    // Index and constraint refusals in the table share this one code, so the message is what tells
    // them apart.
    EXPECT_EQ(e.code(), ZelkErrorCode::Validation) << text;
    EXPECT_EQ(e.message(), message) << text;
  }
  // All rows ran on the same graph, so this shows that no refused statement left an index behind.
  EXPECT_TRUE(graph.list_indexes().empty());
  // `rfind` with position 0 can match at the start alone, so this is a prefix test; the text
  // describing the expression is left open. Parameters are refused in OPTIONS, though they may
  // name an index in DROP.
  EXPECT_EQ(run_fail(graph, "CREATE INDEX i FOR (n:P) ON (n.a) OPTIONS {x: $p}").message().rfind(
                "OPTIONS values must be literals; encountered non-literal expression: ", 0),
            0u);
  // The accepted side of the limits: 4096 and 128 are the inclusive upper ends quoted in the
  // table.
  run_ok(graph, "CREATE VECTOR INDEX v FOR (n:P) ON (n.a) OPTIONS {`vector.dimensions`: 4096, "
                "`vector.similarity_function`: 'dot_product', `vector.hnsw.m`: 128}");
  // Both nested element types are marked NOT NULL, which is what `LIST<INTEGER>` lacked in the
  // table.
  run_ok(graph, "CREATE CONSTRAINT c FOR (n:P) REQUIRE n.a IS :: LIST<LIST<INTEGER NOT NULL> NOT NULL>");
}

TEST(SchemaCommands, IndexConfigIsUnwrappedAndValuesKeptAsWritten) {
  const char* wrapped =
      "CREATE VECTOR INDEX v FOR (n:P) ON (n.a) OPTIONS {indexConfig: {`vector.dimensions`: 3, "
      "`vector.similarity_function`: 'COSINE'}}";
  const char* flat =
      "CREATE VECTOR INDEX v FOR (n:P) ON (n.a) OPTIONS {`vector.dimensions`: 3, "
      "`vector.similarity_function`: 'COSINE'}";
  // Equal requests mean the `indexConfig` wrapper is gone before the request reaches the graph.
  EXPECT_EQ(request(wrapped), request(flat));
  // The upper-case value survives in the request, so code that reads the options must not count on
  // lower case here.
  EXPECT_EQ(*request(flat).options.at("vector.similarity_function").as_string(), "COSINE");
}

TEST(SchemaCommands, ConstraintsAndTheirRefusals) {
  store::InMemoryGraph graph;
  // A node without property `k` has to exist first: it doesn't hinder the uniqueness constraint,
  // but it violates the IS NOT NULL constraint attempted later.
  ASSERT_TRUE(graph.try_create_node({"U"}, {}));
  run_ok(graph, "CREATE CONSTRAINT u FOR (n:U) REQUIRE n.k IS UNIQUE");
  ZelkError again = run_fail(graph, "CREATE CONSTRAINT u FOR (n:U) REQUIRE n.k IS UNIQUE");
  // Just the start of the status code is compared; the message is printed if it differs.
  EXPECT_EQ(again.message().rfind("[22N", 0), 0u) << again.message();
  // Creation verifies the nodes already stored, so the constraint is refused and the count below
  // remains 1.
  ZelkError exists = run_fail(graph, "CREATE CONSTRAINT e FOR (n:U) REQUIRE n.k IS NOT NULL");
  EXPECT_EQ(exists.code(), ZelkErrorCode::NotNullConstraint);
  EXPECT_EQ(exists.message(),
            "[50N11] constraint creation failed. [22N77] property presence verification failed. NODE with label "
            "`U` must have the property `k`");
  EXPECT_EQ(graph.list_constraints().size(), 1u);
  // The uniqueness constraint owns an index also called u. Dropping that index directly is a
  // ConstraintViolation; it has to go through DROP CONSTRAINT.
  ZelkError owned = run_fail(graph, "DROP INDEX u");
  EXPECT_EQ(owned.code(), ZelkErrorCode::ConstraintViolation);
  run_ok(graph, "DROP CONSTRAINT u");
  // Without IF EXISTS, a second drop finds nothing and fails.
  EXPECT_EQ(run_fail(graph, "DROP CONSTRAINT u").code(), ZelkErrorCode::NotFound);
  // SHOW parses normally, but this executor takes mutations and refuses it.
  auto show = parser::parse_query("SHOW INDEXES");
  ASSERT_TRUE(show);
  auto refused = execute_schema_command(*show, {}, graph);
  ASSERT_FALSE(refused);
  EXPECT_EQ(ZelkError::from_anyhow(refused.error()).message(), "SHOW is not a mutation");
}

}  // namespace
}  // namespace zelk::database
