// CREATE / DROP INDEX and CREATE / DROP CONSTRAINT through the statement
// road: option checks, catalogue refusals with their codes and texts, and
// that a refused command changes nothing.
#include <gtest/gtest.h>

#include <algorithm>

#include "ast/document.hpp"
#include "compiler/plan_tree/plan_tree.hpp"
#include "database/schema/schema_command.hpp"
#include "database/schema/schema_request.hpp"
#include "database/write_guard.hpp"
#include "parser/parse_query.hpp"
#include "schema_test_support.hpp"
#include "store/graph/graph.hpp"
#include "store/intern.hpp"

namespace zelk::database {
namespace {

using executor::ZelkValue;
using testing::run_err;
using testing::run_ok;

// One command that must be refused, with the exact code and the full message.
struct Refusal {
  const char* text;
  ZelkErrorCode code;
  const char* message;
};

// Runs each command on a database of its own, so an earlier case cannot cause a clash in a later
// one. Besides the code and the text, it checks that the version has not moved and that the
// catalogue holds no index.
void expect_refusals(const std::vector<Refusal>& cases) {
  for (const Refusal& c : cases) {
    auto db = Database::in_memory();
    const std::uint64_t version = db->live_store().version();
    ZelkError e = run_err(*db, c.text);
    EXPECT_EQ(e.code(), c.code) << c.text << "\n" << e.message();
    EXPECT_EQ(e.message(), c.message) << c.text;
    EXPECT_EQ(db->live_store().version(), version) << "a refused command publishes nothing: " << c.text;
    EXPECT_TRUE(db->live_store().graph()->list_indexes().empty()) << c.text;
  }
}

// The code expected wherever an option value or a name parameter is unacceptable.
constexpr auto V = ZelkErrorCode::Validation;

// Each case has one wrong option, and the options before it are valid. The first is different: it
// has two properties and also a wrong dimension, and the property count must be reported. Without
// dimensions the general message about required OPTIONS appears; with dimensions but no similarity
// function, the message names that one key.
TEST(SchemaCommands, VectorIndexOptionChecks) {
  // Numbers are tried on both sides of their ranges: 0 and 5000 for 1..=4096, 3 for a range that
  // starts at 4, and 2001 for one that ends at 2000. The value -(3) is worked out to -3 first, so
  // it fails the range check and not the type check, while 3.0 is refused as not being an integer.
  // 'INT8' is recognised in upper case, and is then refused because the similarity is not cosine.
  expect_refusals({
      {"CREATE VECTOR INDEX v FOR (n:P) ON (n.a, n.b) OPTIONS {indexConfig: {`vector.dimensions`: 'x'}}", V,
       "VECTOR indexes are single-property; got 2 properties"},
      {"CREATE VECTOR INDEX v FOR (n:P) ON (n.a)", V,
       "CREATE VECTOR INDEX requires OPTIONS { indexConfig: { `vector.dimensions`: N, "
       "`vector.similarity_function`: '...' } }"},
      {"CREATE VECTOR INDEX v FOR (n:P) ON (n.a) OPTIONS {`vector.similarity_function`: 'cosine'}", V,
       "CREATE VECTOR INDEX requires OPTIONS { indexConfig: { `vector.dimensions`: N, "
       "`vector.similarity_function`: '...' } }"},
      {"CREATE VECTOR INDEX v FOR (n:P) ON (n.a) OPTIONS {`vector.dimensions`: 3.0}", V,
       "`vector.dimensions` must be a positive integer, got Number(3.0)"},
      {"CREATE VECTOR INDEX v FOR (n:P) ON (n.a) OPTIONS {`vector.dimensions`: 0}", V,
       "`vector.dimensions` must be in 1..=4096, got 0"},
      {"CREATE VECTOR INDEX v FOR (n:P) ON (n.a) OPTIONS {`vector.dimensions`: -(3)}", V,
       "`vector.dimensions` must be in 1..=4096, got -3"},
      {"CREATE VECTOR INDEX v FOR (n:P) ON (n.a) OPTIONS {`vector.dimensions`: 5000}", V,
       "`vector.dimensions` must be in 1..=4096, got 5000"},
      {"CREATE VECTOR INDEX v FOR (n:P) ON (n.a) OPTIONS {`vector.dimensions`: 3}", V,
       "`vector.similarity_function` is required"},
      {"CREATE VECTOR INDEX v FOR (n:P) ON (n.a) OPTIONS {`vector.dimensions`: 3, "
       "`vector.similarity_function`: 1}",
       V, "`vector.similarity_function` must be a string, got Integer(1)"},
      {"CREATE VECTOR INDEX v FOR (n:P) ON (n.a) OPTIONS {`vector.dimensions`: 3, "
       "`vector.similarity_function`: 'Jaccard'}",
       V, "`vector.similarity_function` must be one of 'cosine', 'euclidean', 'dot', 'manhattan', 'dot_product', got 'Jaccard'"},
      {"CREATE VECTOR INDEX v FOR (n:P) ON (n.a) OPTIONS {`vector.dimensions`: 3, "
       "`vector.similarity_function`: 'cosine', `vector.indexProvider`: 'ivf'}",
       V, "`vector.indexProvider` must be 'flat' or 'hnsw', got 'ivf'"},
      {"CREATE VECTOR INDEX v FOR (n:P) ON (n.a) OPTIONS {`vector.dimensions`: 3, "
       "`vector.similarity_function`: 'cosine', `vector.indexProvider`: true}",
       V, "`vector.indexProvider` must be a string, got Bool(true)"},
      {"CREATE VECTOR INDEX v FOR (n:P) ON (n.a) OPTIONS {`vector.dimensions`: 3, "
       "`vector.similarity_function`: 'cosine', `vector.hnsw.m`: 3}",
       V, "`vector.hnsw.m` must be in 4..=128, got 3"},
      {"CREATE VECTOR INDEX v FOR (n:P) ON (n.a) OPTIONS {`vector.dimensions`: 3, "
       "`vector.similarity_function`: 'cosine', `vector.hnsw.ef_construction`: 'x'}",
       V, "`vector.hnsw.ef_construction` must be a positive integer, got String(\"x\")"},
      {"CREATE VECTOR INDEX v FOR (n:P) ON (n.a) OPTIONS {`vector.dimensions`: 3, "
       "`vector.similarity_function`: 'cosine', `vector.hnsw.ef_search`: 2001}",
       V, "`vector.hnsw.ef_search` must be in 16..=2000, got 2001"},
      {"CREATE VECTOR INDEX v FOR (n:P) ON (n.a) OPTIONS {`vector.dimensions`: 3, "
       "`vector.similarity_function`: 'cosine', `vector.populate.async`: 1}",
       V, "`vector.populate.async` must be a boolean, got Integer(1)"},
      {"CREATE VECTOR INDEX v FOR (n:P) ON (n.a) OPTIONS {`vector.dimensions`: 3, "
       "`vector.similarity_function`: 'cosine', `vector.hnsw.quantization`: 'int4'}",
       V, "`vector.hnsw.quantization` must be 'none' or 'int8', got 'int4'"},
      {"CREATE VECTOR INDEX v FOR (n:P) ON (n.a) OPTIONS {`vector.dimensions`: 3, "
       "`vector.similarity_function`: 'euclidean', `vector.hnsw.quantization`: 'INT8'}",
       V, "`vector.hnsw.quantization` = 'int8' currently requires `vector.similarity_function` = 'cosine'"},
  });
}

// Option values are evaluated when the command runs, so they must be literals. A minus is accepted
// only before a number, and the error shows the value it found together with its type.
TEST(SchemaCommands, OptionValuesMustBeLiterals) {
  expect_refusals({
      {"CREATE INDEX i FOR (n:P) ON (n.a) OPTIONS {x: -'a'}", V,
       "unary minus only valid on numbers in OPTIONS, found String(\"a\")"},
      {"CREATE FULLTEXT INDEX f FOR (n:P) ON EACH [n.a] OPTIONS {indexConfig: {`fulltext.analyzer`: 'english'}}",
       V, "fulltext analyzer `english` is not supported; only `standard` and `simple` are currently available"},
      {"CREATE FULLTEXT INDEX f FOR (n:P) ON EACH [n.a] OPTIONS {`fulltext.analyzer`: 1}", V,
       "`fulltext.analyzer` must be a string, got Integer(1)"},
      {"CREATE FULLTEXT INDEX f FOR (n:P) ON EACH [n.a] OPTIONS {`fulltext.eventually_consistent`: 'yes'}",
       V, "`fulltext.eventually_consistent` must be a boolean, got String(\"yes\")"},
  });
  // The parameter case is kept out of the table because only the start of its message is fixed
  // here, while the table compares whole messages.
  auto db = Database::in_memory();
  ZelkError param = run_err(*db, "CREATE INDEX i FOR (n:P) ON (n.a) OPTIONS {x: $p}");
  EXPECT_EQ(param.code(), V);
  EXPECT_TRUE(param.message().starts_with(
      "OPTIONS values must be literals; encountered non-literal expression: Parameter(\"p\""))
      << param.message();
}

// Accepted options keep the spelling of the command: 'COSINE' stays in upper case in the
// catalogue, although it is recognised in any letter case.
TEST(SchemaCommands, AcceptedVectorOptionsAreStoredAsWritten) {
  auto db = Database::in_memory();
  // Dimensions 4096 and m 128 are the highest values allowed, so this also checks that the upper
  // limits are included.
  run_ok(*db,
         "CREATE VECTOR INDEX a FOR (n:P) ON (n.v) OPTIONS {indexConfig: {`vector.dimensions`: 4096, "
         "`vector.similarity_function`: 'COSINE', `vector.hnsw.m`: 128, `vector.hnsw.quantization`: 'INT8', "
         "`vector.populate.async`: false}}");
  // The same options as for index a, written without the indexConfig wrapper. The label differs
  // because a second index on the same label and property would be refused as equivalent.
  run_ok(*db,
         "CREATE VECTOR INDEX b FOR (n:Q) ON (n.v) OPTIONS {`vector.dimensions`: 4096, "
         "`vector.similarity_function`: 'COSINE', `vector.hnsw.m`: 128, `vector.hnsw.quantization`: 'INT8', "
         "`vector.populate.async`: false}");
  // Only the two required options are given, so the others may be left out.
  run_ok(*db,
         "CREATE VECTOR INDEX c FOR (n:R) ON (n.v) OPTIONS {`vector.dimensions`: 2, "
         "`vector.similarity_function`: 'dot_product'}");
  // An indexConfig beside indexProvider is read as the flat map too.
  run_ok(*db,
         "CREATE VECTOR INDEX d FOR (n:S) ON (n.v) OPTIONS {indexProvider: 'vector-2.0', indexConfig: "
         "{`vector.dimensions`: 4096, `vector.similarity_function`: 'COSINE', `vector.hnsw.m`: 128, "
         "`vector.hnsw.quantization`: 'INT8', `vector.populate.async`: false}}");
  // A key the index does not read is refused, not stored.
  const std::uint64_t version = db->live_store().version();
  ZelkError nested = run_err(*db,
                             "CREATE VECTOR INDEX e FOR (n:T) ON (n.v) OPTIONS {`vector.dimensions`: 2, "
                             "`vector.similarity_function`: 'cosine', nested: [1, -2.5, {k: null}]}");
  EXPECT_EQ(nested.code(), V);
  // A search from position 0 that must match at 0 tests only the beginning of the message. The
  // list of known options after it can change without breaking the test.
  EXPECT_EQ(nested.message().rfind("unknown option `nested`; known options of a VECTOR index: ", 0), 0u)
      << nested.message();
  EXPECT_EQ(db->live_store().version(), version);
  auto graph = db->live_store().graph();
  auto a = graph->get_index("a");
  auto b = graph->get_index("b");
  auto d = graph->get_index("d");
  // The checks below dereference a, b and d, so the test must stop here if one of them is missing.
  ASSERT_TRUE(a && b && d && graph->get_index("c"));
  EXPECT_FALSE(graph->get_index("e"));
  EXPECT_EQ(a->options, b->options) << "indexConfig is the same command as the flat map";
  EXPECT_EQ(*a->options.at("vector.similarity_function").as_string(), "COSINE");
  // Index d was given the same settings plus indexProvider. Its expected options are therefore
  // those of index a with that one key added, which shows that the provider is stored and the
  // wrapper is not.
  store::IndexOptions with_provider = a->options;
  with_provider.insert_or_assign("indexProvider", store::IndexConfigValue::string("vector-2.0"));
  EXPECT_EQ(d->options, with_provider);
}

// A missing index is an error unless the command says IF EXISTS. In that case it succeeds with no
// rows and no columns, yet the version still moves by one.
TEST(SchemaCommands, DropIndex) {
  auto db = Database::in_memory();
  ZelkError missing = run_err(*db, "DROP INDEX nope");
  EXPECT_EQ(missing.code(), ZelkErrorCode::NotFound);
  EXPECT_EQ(missing.message(), "[42N51] no index named `nope` exists in the catalog");
  // Read after the failed drop, so the step of one checked below belongs to the IF EXISTS command
  // alone.
  const std::uint64_t version = db->live_store().version();
  StatementRows none = run_ok(*db, "DROP INDEX nope IF EXISTS");
  EXPECT_TRUE(none.rows.empty());
  EXPECT_TRUE(none.columns.empty());
  EXPECT_EQ(db->live_store().version(), version + 1) << "an IF EXISTS drop is still one write";

  run_ok(*db, "CREATE INDEX i FOR (n:P) ON (n.a)");
  ParamMap params;
  // The index name may come from a parameter. Here $name is "i", the index created just above, so
  // the catalogue is empty after the drop.
  params.insert_or_assign("name", ZelkValue("i"));
  run_ok(*db, "DROP INDEX $name", params);
  EXPECT_TRUE(db->live_store().graph()->list_indexes().empty());

  // Replaces the earlier string, since insert_or_assign overwrites an existing key. The name now
  // has the wrong type, and the message shows the value as Int(7).
  params.insert_or_assign("name", ZelkValue(7));
  ZelkError typed = run_err(*db, "DROP INDEX $name", params);
  EXPECT_EQ(typed.code(), V);
  EXPECT_EQ(typed.message(), "parameter `$name` for an index name must be a string, got Int(7)");
  // The map holds "name" but not "other". A missing parameter gets a message of its own, different
  // from the one for a value of the wrong type.
  ZelkError absent = run_err(*db, "DROP INDEX $other", params);
  EXPECT_EQ(absent.message(), "parameter `$other` was not supplied for index name");
}

// Two clashes are told apart: an index over the same label and property (22N70), and an index with
// the same name over something else (22N71). Both are reported as UniqueConstraint.
TEST(SchemaCommands, EquivalentAndClashingIndexes) {
  auto db = Database::in_memory();
  StatementRows first = run_ok(*db, "CREATE INDEX FOR (n:Person) ON (n.name)");
  EXPECT_TRUE(first.rows.empty());
  EXPECT_TRUE(first.columns.empty());
  const std::uint64_t version = db->live_store().version();
  // Neither command gives a name, so this clash is about what the index covers. The message
  // describes the index by its label and property.
  ZelkError again = run_err(*db, "CREATE INDEX FOR (n:Person) ON (n.name)");
  EXPECT_EQ(again.code(), ZelkErrorCode::UniqueConstraint);
  EXPECT_EQ(again.message(), "[22N70] equivalent index already exists: (:Person {name})");
  EXPECT_EQ(db->live_store().version(), version);

  // With IF NOT EXISTS the same command succeeds and adds nothing. The one index in the catalogue
  // carries a generated name built from its kind, entity, label and property.
  run_ok(*db, "CREATE INDEX IF NOT EXISTS FOR (n:Person) ON (n.name)");
  ASSERT_EQ(db->live_store().graph()->list_indexes().size(), 1u);
  EXPECT_EQ(db->live_store().graph()->list_indexes()[0].name, "index_range_node_Person_name");

  // Kind, label and property all differ from those of the existing index. Only the generated name
  // is the same, which shows that generated names share one space with names given by hand.
  ZelkError name = run_err(*db, "CREATE TEXT INDEX index_range_node_Person_name FOR (n:X) ON (n.y)");
  EXPECT_EQ(name.code(), ZelkErrorCode::UniqueConstraint);
  EXPECT_EQ(name.message(), "[22N71] an index with the same name already exists: index_range_node_Person_name");
  EXPECT_EQ(db->live_store().graph()->list_indexes().size(), 1u);
}

// A uniqueness constraint brings an index of the same name with it. That index belongs to the
// constraint and can be dropped only through it.
TEST(SchemaCommands, Constraints) {
  auto db = Database::in_memory();
  run_ok(*db, "CREATE CONSTRAINT u FOR (n:Person) REQUIRE n.email IS UNIQUE");
  // The name is new but the rule is the same, so the error names the constraint that already
  // exists, u, and not the new one.
  ZelkError equivalent = run_err(*db, "CREATE CONSTRAINT u2 FOR (n:Person) REQUIRE n.email IS UNIQUE");
  EXPECT_EQ(equivalent.code(), ZelkErrorCode::UniqueConstraint);
  EXPECT_EQ(equivalent.message(), "[22N65] equivalent constraint already exists: u");
  // Here the rule is different and the name is taken, which gives another code in the message but
  // the same error code.
  ZelkError taken = run_err(*db, "CREATE CONSTRAINT u FOR (n:Other) REQUIRE n.x IS NOT NULL");
  EXPECT_EQ(taken.code(), ZelkErrorCode::UniqueConstraint);
  EXPECT_EQ(taken.message(), "[22N67] a constraint with the same name already exists: u");
  // The name u2 is free, but the rule already exists under u, so IF NOT EXISTS adds nothing and
  // the count stays at 1.
  run_ok(*db, "CREATE CONSTRAINT u2 IF NOT EXISTS FOR (n:Person) REQUIRE n.email IS UNIQUE");
  EXPECT_EQ(db->live_store().graph()->list_constraints().size(), 1u);

  // The index exists, so the answer is not NotFound. Dropping it alone would leave the constraint
  // without its index.
  ZelkError owned = run_err(*db, "DROP INDEX u");
  EXPECT_EQ(owned.code(), ZelkErrorCode::ConstraintViolation);
  EXPECT_EQ(owned.message(),
            "[22N73] index `u` is owned by constraint `u` and cannot be dropped directly; use DROP "
            "CONSTRAINT instead");

  ZelkError missing = run_err(*db, "DROP CONSTRAINT nope");
  EXPECT_EQ(missing.code(), ZelkErrorCode::NotFound);
  EXPECT_EQ(missing.message(), "[42N51] no constraint named `nope` exists in the catalog");
  // Like the drop of an index, a drop with IF EXISTS accepts a name that is not in the catalogue.
  run_ok(*db, "DROP CONSTRAINT nope IF EXISTS");
  run_ok(*db, "DROP CONSTRAINT u");
  EXPECT_TRUE(db->live_store().graph()->list_constraints().empty());
  EXPECT_TRUE(db->live_store().graph()->list_indexes().empty()) << "the owned index goes with it";
}

// Index and constraint commands take their names from parameters in the same way, but the message
// must say which kind of name was wanted. The parameter is tried missing, then as a float, then as
// a string.
TEST(SchemaCommands, ConstraintNameParametersSpeakOfConstraints) {
  auto db = Database::in_memory();
  ZelkError absent = run_err(*db, "DROP CONSTRAINT $c");
  EXPECT_EQ(absent.code(), V);
  EXPECT_EQ(absent.message(), "parameter `$c` was not supplied for constraint name");
  ParamMap params;
  params.insert_or_assign("c", ZelkValue(1.5));
  ZelkError typed = run_err(*db, "CREATE CONSTRAINT $c FOR (n:P) REQUIRE n.a IS NOT NULL", params);
  EXPECT_EQ(typed.message(), "parameter `$c` for a constraint name must be a string, got Float(1.5)");
  // Once $c holds a string, the same command succeeds, and the constraint is stored under the
  // value of the parameter.
  params.insert_or_assign("c", ZelkValue("by_param"));
  run_ok(*db, "CREATE CONSTRAINT $c FOR (n:P) REQUIRE n.a IS NOT NULL", params);
  EXPECT_EQ(db->live_store().graph()->list_constraints().at(0).name, "by_param");
}

// One unsupported member is enough to refuse a union, as in INTEGER | MAP. The element type of
// each list must be NOT NULL at every level: in the last case the inner INTEGER has it, but the
// inner LIST, which is the element of the outer one, does not.
TEST(SchemaCommands, PropertyTypeTerms) {
  expect_refusals({
      {"CREATE CONSTRAINT t FOR (n:P) REQUIRE n.a IS :: INTEGER | MAP", V,
       "[22N90] property type unsupported in constraint: MAP is not supported in property type constraints"},
      {"CREATE CONSTRAINT t FOR (n:P) REQUIRE n.a IS :: ANY", V,
       "[22N90] property type unsupported in constraint: ANY is not supported in property type constraints"},
      {"CREATE CONSTRAINT t FOR (n:P) REQUIRE n.a IS :: LIST<INTEGER>", V,
       "[22N90] property type unsupported in constraint: LIST element type must be `NOT NULL`"},
      {"CREATE CONSTRAINT t FOR (n:P) REQUIRE n.a IS :: LIST<LIST<INTEGER NOT NULL>>", V,
       "[22N90] property type unsupported in constraint: LIST element type must be `NOT NULL`"},
  });
  auto db = Database::in_memory();
  // The nested list is accepted once both levels say NOT NULL. A vector with a fixed size and a
  // type name of two words are allowed beside it in one union.
  run_ok(*db, "CREATE CONSTRAINT t FOR (n:P) REQUIRE n.a IS :: LIST<LIST<INTEGER NOT NULL> NOT NULL> | "
              "VECTOR<FLOAT32>(3) | ZONED DATETIME");
  const auto constraints = db->live_store().graph()->list_constraints();
  ASSERT_EQ(constraints.size(), 1u);
  // The stored type writes itself out again in the same form and member order as the command.
  EXPECT_EQ(constraints[0].kind.type().text(),
            "LIST<LIST<INTEGER NOT NULL> NOT NULL> | VECTOR<FLOAT32>(3) | ZONED DATETIME");
}

// The constraint is checked against the nodes already there before it is accepted. Two Person
// nodes share one email and a third has none, so the same data breaks both the uniqueness and the
// NOT NULL constraint.
TEST(SchemaCommands, ExistingDataThatBreaksAConstraintRefusesIt) {
  store::InMemoryGraph g;
  for (int i = 0; i < 2; ++i) {
    store::PropertyMap props;
    props.insert(store::intern("email"), store::PropertyValue(std::string("a@b")));
    ASSERT_TRUE(g.try_create_node({"Person"}, std::move(props)));
  }
  // Has no email, which leaves the uniqueness check as it is but makes the NOT NULL constraint
  // below fail.
  ASSERT_TRUE(g.try_create_node({"Person"}, {}));
  auto db = Database::from_graph(std::move(g));
  ZelkError unique = run_err(*db, "CREATE CONSTRAINT u FOR (n:Person) REQUIRE n.email IS UNIQUE");
  EXPECT_EQ(unique.code(), ZelkErrorCode::UniqueConstraint);
  // Each code once: the creation's, then the violation's, which names the
  // value and the nodes holding it.
  EXPECT_EQ(unique.message(),
            "[50N11] constraint creation failed. [22N79] property uniqueness constraint violated. NODE with label "
            "`Person` already has property `email` with the supplied value 'a@b': node 1 and node 0 both hold it");
  // A missing property gets a code of its own, NotNullConstraint, and not the general
  // ConstraintViolation.
  ZelkError exists = run_err(*db, "CREATE CONSTRAINT e FOR (n:Person) REQUIRE n.email IS NOT NULL");
  EXPECT_EQ(exists.code(), ZelkErrorCode::NotNullConstraint) << exists.message();
  EXPECT_TRUE(db->live_store().graph()->list_constraints().empty());
  // A uniqueness constraint brings an index with it, so this checks that the refused command left
  // no index behind either.
  EXPECT_TRUE(db->live_store().graph()->list_indexes().empty());
}

// Asks the graph directly whether a node may be created, without running a statement. The answer
// is a message when a constraint would be broken.
TEST(SchemaCommands, AUniquenessConstraintGuardsLaterWrites) {
  store::InMemoryGraph g;
  store::PropertyMap props;
  props.insert(store::intern("email"), store::PropertyValue(std::string("a@b")));
  ASSERT_TRUE(g.try_create_node({"Person"}, std::move(props)));
  auto db = Database::from_graph(std::move(g));
  run_ok(*db, "CREATE CONSTRAINT u FOR (n:Person) REQUIRE n.email IS UNIQUE");
  // Taken after the constraint was created, because a graph taken earlier would still be the
  // version without it.
  auto graph = db->live_store().graph();
  store::PropertyMap duplicate;
  duplicate.insert(store::intern("email"), store::PropertyValue(std::string("a@b")));
  const std::vector<std::string> labels = {"Person"};
  auto violation = graph->check_node_create_against_constraints(labels, duplicate);
  ASSERT_TRUE(violation);
  EXPECT_NE(violation->find("22N79"), std::string::npos) << *violation;
  // The error code is derived from the message text, so the 22N79 in the message is what leads to
  // UniqueConstraint.
  EXPECT_EQ(constraint_message_code(*violation), ZelkErrorCode::UniqueConstraint);
}

// The operator names of a plan tree, depth first.
void operators(const compiler::plan_tree::PlanTreeNode& node, std::vector<std::string>& out) {
  // The node is added before its children, so the list starts with the root operator.
  out.push_back(node.operator_name);
  for (const auto& child : node.children) operators(child, out);
}

// Collects the integers of column a in sorted order. The two plans compared below may return their
// rows in different orders, and sorting leaves only the values to compare. Each row must have that
// column.
std::vector<std::int64_t> ints(const StatementRows& rows) {
  std::vector<std::int64_t> out;
  for (const auto& row : rows.rows) out.push_back(testing::column(row, "a")->as_int());
  std::sort(out.begin(), out.end());
  return out;
}

// An index may change the plan but never the answer, so the same query runs before and after the
// index is created.
TEST(SchemaCommands, ARangeIndexServesRangeQueriesWithTheSameRows) {
  auto db = Database::in_memory();
  ParamMap params;
  ZelkValue::List ages;
  // 200 values of i % 50 give each age from 0 to 49 four times. The query keeps 45, 46 and 47, and
  // three ages with four nodes each make the 12 rows expected below.
  for (int i = 0; i < 200; ++i) ages.emplace_back(i % 50);
  params.insert_or_assign("ages", ZelkValue(std::move(ages)));
  run_ok(*db, "UNWIND $ages AS a CREATE (:Person {age: a})", params);
  const char* query = "MATCH (n:Person) WHERE n.age >= 45 AND n.age < 48 RETURN n.age AS a";
  std::vector<std::string> before;
  operators(db->explain(query).value().tree, before);
  // Without an index there must be no range scan. Otherwise the count of 1 after the index is
  // created would prove nothing.
  EXPECT_EQ(std::count(before.begin(), before.end(), "NodeByPropertyRangeScan"), 0);
  const auto expected = ints(run_ok(*db, query));
  ASSERT_EQ(expected.size(), 12u);

  run_ok(*db, "CREATE RANGE INDEX ages FOR (n:Person) ON (n.age)");
  std::vector<std::string> after;
  operators(db->explain(query).value().tree, after);
  EXPECT_EQ(std::count(after.begin(), after.end(), "NodeByPropertyRangeScan"), 1);
  EXPECT_EQ(ints(run_ok(*db, query)), expected);
}

// Tries a duplicate email in three ways: a direct create, one row of a batch, and a later SET on a
// new node.
TEST(SchemaCommands, AUniquenessConstraintRefusesADuplicateWrite) {
  auto db = Database::in_memory();
  run_ok(*db, "CREATE CONSTRAINT u FOR (n:Person) REQUIRE n.email IS UNIQUE");
  run_ok(*db, "CREATE (:Person {email: 'a@b'})");
  // Read after the constraint and the first node are in place, so the check at the end covers only
  // the three refused statements.
  const std::uint64_t version = db->live_store().version();
  // In the second statement 'c@d' is a valid row that comes before the duplicate. In the third the
  // node is created with a free email and breaks the rule only when SET changes it. Both must be
  // undone as a whole, so the node count stays at 1.
  for (const char* text : {"CREATE (:Person {email: 'a@b'})",
                           "UNWIND ['c@d', 'a@b'] AS e CREATE (:Person {email: e})",
                           "CREATE (n:Person {email: 'x@y'}) SET n.email = 'a@b'"}) {
    ZelkError e = run_err(*db, text);
    EXPECT_EQ(e.code(), ZelkErrorCode::UniqueConstraint) << text << ": " << e.message();
    EXPECT_NE(e.message().find("22N79"), std::string::npos) << e.message();
  }
  EXPECT_EQ(db->live_store().version(), version) << "nothing was published";
  EXPECT_EQ(db->node_count(), 1u);
}

// Calls the schema functions directly with a parsed SHOW. The first one says that it is no
// mutation, and the second one refuses it with an error and does not quietly return no rows.
TEST(SchemaCommands, ShowIsNotAMutation) {
  auto document = parser::parse_query("SHOW INDEXES");
  ASSERT_TRUE(document);
  EXPECT_FALSE(schema::is_schema_mutation(*document));
  store::InMemoryGraph g;
  auto rows = schema::apply_schema_mutation(g, *document, {});
  ASSERT_FALSE(rows);
  ZelkError e = ZelkError::from_anyhow(rows.error());
  EXPECT_EQ(e.code(), V);
  EXPECT_EQ(e.message(), "SHOW is not a mutation");
}

// Each command moves the version by exactly one and reports exactly one event, so four commands
// give version + 4 and four kinds in the order of the commands.
TEST(SchemaCommands, CommandsAreOneWriteEachAndRecordTheirEvents) {
  // Keeps only the kind of each event, since the test compares their order and number and not
  // their contents.
  struct Recorder : store::MutationRecorder {
    std::vector<store::MutationEvent::Kind> kinds;
    void record(store::MutationEvent event) override { kinds.push_back(event.kind()); }
  };
  // The pointer is shared with the graph, so the test can still read the events after the graph
  // has been moved into the database.
  auto recorder = std::make_shared<Recorder>();
  store::InMemoryGraph g;
  // Set before the graph is handed over. The recorder must stay attached through all four writes,
  // because an event missed by a later version would be missing from the list below.
  g.set_mutation_recorder(recorder);
  auto db = Database::from_graph(std::move(g));
  const std::uint64_t version = db->live_store().version();
  run_ok(*db, "CREATE INDEX i FOR (n:P) ON (n.a)");
  run_ok(*db, "CREATE CONSTRAINT c FOR (n:P) REQUIRE n.b IS NOT NULL");
  run_ok(*db, "DROP CONSTRAINT c");
  run_ok(*db, "DROP INDEX i");
  EXPECT_EQ(db->live_store().version(), version + 4);
  using K = store::MutationEvent::Kind;
  EXPECT_EQ(recorder->kinds,
            (std::vector<K>{K::CreateIndex, K::CreateConstraint, K::DropConstraint, K::DropIndex}));
}

// A tab between the words and lower-case keywords still lead to the schema commands, also when a
// kind such as range stands between them.
TEST(SchemaCommands, RoutingOfSchemaTexts) {
  auto db = Database::in_memory();
  run_ok(*db, "create\tindex i FOR (n:P) ON (n.a)");
  run_ok(*db, "CREATE range INDEX j FOR (n:P) ON (n.b)");
  EXPECT_EQ(db->live_store().graph()->list_indexes().size(), 2u);
  // Not routed: the main road rejects these as it sees fit.
  EXPECT_EQ(run_err(*db, "CREATE INDEXES k FOR (n:P) ON (n.c)").code(), ZelkErrorCode::Parse);
  // The text starts with a comment, so its first word is not CREATE and it is not routed as a
  // schema command. It does parse, and the analysis then refuses it, which is why the code is
  // Semantic here and Parse for the plural form above.
  EXPECT_EQ(run_err(*db, "/* c */ CREATE INDEX k FOR (n:P) ON (n.c)").code(), ZelkErrorCode::Semantic);
  // The two indexes created at the start are still the only ones, so neither refused text had an
  // effect.
  EXPECT_EQ(db->live_store().graph()->list_indexes().size(), 2u);
}

}  // namespace
}  // namespace zelk::database
