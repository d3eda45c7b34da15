// The vector and full-text index procedures through the statement road.
#include <gtest/gtest.h>

#include <limits>

#include "database/procedures/index_procedures.hpp"
#include "schema_test_support.hpp"
#include "store/graph/graph.hpp"
#include "store/intern.hpp"

namespace zelk::database {
namespace {

using executor::ZelkValue;
using testing::column;
using testing::names;
using testing::run_err;
using testing::run_ok;

// Wraps plain doubles as a Float32 vector property. The declared dimension is the list's own
// length, so the two cannot disagree, and `.value()` relies on try_new succeeding, as it does for
// the two-coordinate lists used here.
store::PropertyValue vec(std::vector<double> xs) {
  std::vector<store::RawCoordinate> raw;
  for (double x : xs) raw.push_back(store::RawCoordinate::of_float(x));
  return store::PropertyValue(
      store::ZelkVector::try_new(raw, raw.size(), store::VectorCoordinateType::Float32).value());
}

// :Doc nodes 0..2 with e = [1, 0], [0, 1], [1, 0] and titles; node 3 a
// :Doc without a vector; :LINK relationships 0 (e = [0, 1]) and 1
// (e = [1, 0]). Indexes v (nodes, cosine, 2), rv (relationships), f
// (full-text on :Doc titles), r (RANGE).
std::shared_ptr<Database> fixture() {
  store::InMemoryGraph g;
  const std::vector<std::vector<double>> vectors = {{1, 0}, {0, 1}, {1, 0}};
  const std::vector<std::string> titles = {"graph database", "graph graph theory of graph", "cooking"};
  // Node ids follow creation order, and the tests name nodes by those ids, so a node added before
  // or between these would shift the expected results.
  for (std::size_t i = 0; i < 3; ++i) {
    store::PropertyMap props;
    props.insert(store::intern("e"), vec(vectors[i]));
    props.insert(store::intern("title"), store::PropertyValue(titles[i]));
    // EXPECT is used here because gtest's ASSERT macros return without a value and so do not
    // compile in a function that returns one.
    EXPECT_TRUE(g.try_create_node({"Doc"}, std::move(props)));
  }
  // This node has a title but no `e`, so a search of `v` yields at most three rows even when k is
  // larger. Its title also lacks the word "graph", which keeps it out of the full-text hits.
  store::PropertyMap plain;
  plain.insert(store::intern("title"), store::PropertyValue("nothing here"));
  EXPECT_TRUE(g.try_create_node({"Doc"}, std::move(plain)));
  // Both relationships join the same two nodes, so only the id and the vector tell them apart.
  // Relationship 0 gets [0, 1] and relationship 1 gets [1, 0], the reverse of nodes 0 and 1, so a
  // mix-up between node and relationship results would show.
  for (int i = 0; i < 2; ++i) {
    store::PropertyMap props;
    props.insert(store::intern("e"), vec(i == 0 ? std::vector<double>{0, 1} : std::vector<double>{1, 0}));
    EXPECT_TRUE(g.create_relationship(0, 1, "LINK", std::move(props)));
  }
  // The graph is moved into the database, so `g` must not be used after this. The indexes are
  // created once the data is in place and therefore have to pick up entities that already exist.
  auto db = Database::from_graph(std::move(g));
  run_ok(*db, "CREATE VECTOR INDEX v FOR (n:Doc) ON (n.e) OPTIONS {indexConfig: {`vector.dimensions`: 2, "
              "`vector.similarity_function`: 'cosine'}}");
  // The vector options stand directly in OPTIONS here, while `v` nests them under indexConfig, so
  // the fixture exercises both spellings.
  run_ok(*db, "CREATE VECTOR INDEX rv FOR ()-[r:LINK]-() ON (r.e) OPTIONS {`vector.dimensions`: 2, "
              "`vector.similarity_function`: 'cosine', `vector.indexProvider`: 'hnsw'}");
  run_ok(*db, "CREATE FULLTEXT INDEX f FOR (n:Doc) ON EACH [n.title]");
  // Covers the same property as `f` but is of another kind, which gives the refusal cases an index
  // that exists yet cannot serve a full-text query.
  run_ok(*db, "CREATE INDEX r FOR (n:Doc) ON (n.title)");
  return db;
}

// Reads the `id` entry of the map in the named column, in row order. A row whose column is
// missing, is not a map or has no integer id gives -1 instead of being skipped, so the result is
// as long as the row list and a badly shaped row fails the comparison.
std::vector<std::int64_t> ids(const StatementRows& rows, std::string_view name) {
  std::vector<std::int64_t> out;
  for (const auto& row : rows.rows) {
    const ZelkValue* v = column(row, name);
    const ZelkValue* id = v != nullptr && v->is_map() ? v->as_map().find("id") : nullptr;
    out.push_back(id != nullptr && id->is_int() ? id->as_int() : -1);
  }
  return out;
}

TEST(VectorProcedures, RankedHydratedRows) {
  auto db = fixture();
  // Nodes 0 and 2 hold exactly [1, 0] and tie for the best score, while node 1 is at a right angle
  // to the query, so k = 2 leaves it out.
  StatementRows rows = run_ok(*db, "CALL db.index.vector.queryNodes('v', 2, [1.0, 0.0])");
  ASSERT_EQ(rows.rows.size(), 2u);
  EXPECT_EQ(rows.columns, (std::vector<std::string>{"node", "score"}));
  EXPECT_EQ(names(rows.rows[0]), (std::vector<std::string>{"node", "score"}));
  EXPECT_EQ(ids(rows, "node"), (std::vector<std::int64_t>{0, 2})) << "equal scores by ascending id";
  const ZelkValue& node = *column(rows.rows[0], "node");
  EXPECT_EQ(node.as_map().find("kind")->as_string(), "node");
  EXPECT_EQ(node.as_map().find("labels")->debug(), "List([String(\"Doc\")])");
  EXPECT_TRUE(column(rows.rows[0], "score")->is_float());

  // The lower-case keyword, the extra spaces and the integer coordinates must all be accepted.
  // With k = 10 only the three nodes that have a vector come back: node 1 matches exactly, then 0
  // and 2 tie and fall back to id order.
  StatementRows all = run_ok(*db, "call   db.index.vector.queryNodes('v', 10, [0, 1])");
  ASSERT_EQ(all.rows.size(), 3u);
  EXPECT_EQ(ids(all, "node"), (std::vector<std::int64_t>{1, 0, 2}));
  EXPECT_GT(column(all.rows[0], "score")->as_float(), column(all.rows[1], "score")->as_float());

  // YIELD of one column drops `score` from the result. Relationship 1 holds [1, 0] and so beats
  // relationship 0 for the single place.
  StatementRows rels = run_ok(*db, "CALL db.index.vector.queryRelationships('rv', 1, [1, 0]) YIELD relationship");
  ASSERT_EQ(rels.rows.size(), 1u);
  EXPECT_EQ(rels.columns, (std::vector<std::string>{"relationship"}));
  EXPECT_EQ(ids(rels, "relationship"), (std::vector<std::int64_t>{1}));
  EXPECT_EQ(column(rels.rows[0], "relationship")->as_map().find("type")->as_string(), "LINK");
}

// The index queries up to the YIELD checks all point along [0, 1] with k = 1. Node 1 is the only
// exact match, so getting id 1 back shows that the form was read with its coordinates in the right
// order.
TEST(VectorProcedures, QueryForms) {
  auto db = fixture();
  EXPECT_EQ(ids(run_ok(*db, "CALL db.index.vector.queryNodes('v', 1, vector([0, 1], 2, FLOAT32))"), "node"),
            (std::vector<std::int64_t>{1}));
  // The type may be a quoted string as well as the bare word above, and a FLOAT64 query is
  // accepted against the Float32 vectors the fixture stores.
  EXPECT_EQ(ids(run_ok(*db, "CALL db.index.vector.queryNodes('v', 1, VECTOR.NEW([0, 1], 2, 'FLOAT64'))"), "node"),
            (std::vector<std::int64_t>{1}));
  // One parameter map serves both statements. The first does not mention `$t`, so a supplied but
  // unused parameter must not be an error.
  ParamMap params;
  std::vector<store::RawCoordinate> raw = {store::RawCoordinate::of_int(0), store::RawCoordinate::of_int(1)};
  params.insert_or_assign("q", ZelkValue(store::ZelkVector::try_new(raw, 2, store::VectorCoordinateType::Integer8).value()));
  params.insert_or_assign("name", ZelkValue("v"));
  params.insert_or_assign("k", ZelkValue(1));
  params.insert_or_assign("t", ZelkValue("INT8"));
  EXPECT_EQ(ids(run_ok(*db, "CALL db.index.vector.queryNodes($name, $k, $q)", params), "node"),
            (std::vector<std::int64_t>{1}));
  EXPECT_EQ(ids(run_ok(*db, "CALL db.index.vector.queryNodes($name, $k, vector([0, 1], 2, $t))", params), "node"),
            (std::vector<std::int64_t>{1}));
  // Columns follow the order written in YIELD, not the procedure's own order of node then score,
  // and an alias replaces the name both in the header and in the row.
  StatementRows yielded = run_ok(*db, "CALL db.index.vector.queryNodes('v', 1, [0, 1]) YIELD score AS s, node");
  EXPECT_EQ(yielded.columns, (std::vector<std::string>{"s", "node"}));
  EXPECT_EQ(names(yielded.rows.at(0)), (std::vector<std::string>{"s", "node"}));
  EXPECT_EQ(run_ok(*db, "CALL db.index.vector.queryNodes('v', 3, [0, 1]) YIELD score").columns,
            (std::vector<std::string>{"score"}));
}

TEST(VectorProcedures, Restriction) {
  auto db = fixture();
  // An empty restrictTo list allows nothing, which differs from leaving the option out: the empty
  // map further down still gives all three rows. The header is present even without rows.
  StatementRows none = run_ok(*db, "CALL db.index.vector.queryNodes('v', 3, [1, 0], {restrictTo: []})");
  EXPECT_TRUE(none.rows.empty());
  EXPECT_EQ(none.columns, (std::vector<std::string>{"node", "score"}));
  // Node 1 would be the best match but is not in the list, and id 5 belongs to no node and is
  // passed over without an error, so only node 0 remains although k is 3.
  EXPECT_EQ(ids(run_ok(*db, "CALL db.index.vector.queryNodes('v', 3, [0, 1], {restrictTo: [0, 5]})"), "node"),
            (std::vector<std::int64_t>{0}));
  EXPECT_EQ(run_ok(*db, "CALL db.index.vector.queryNodes('v', 3, [0, 1], {})").rows.size(), 3u);
  // For relationship procedures the listed ids are relationship ids. Relationship 0 matches the
  // query exactly but is excluded, which leaves relationship 1.
  EXPECT_EQ(ids(run_ok(*db, "CALL db.index.vector.queryRelationships('rv', 3, [0, 1], {restrictTo: [1]})"),
                "relationship"),
            (std::vector<std::int64_t>{1}));
}

// One statement with the exact error code and the whole message it must give, so rewording a
// message means changing its row here too.
struct Refusal {
  const char* text;
  ZelkErrorCode code;
  const char* message;
};

TEST(IndexProcedures, Refusals) {
  auto db = fixture();
  constexpr auto P = ZelkErrorCode::InvalidParams;
  constexpr auto VEC = ZelkErrorCode::InvalidVector;
  constexpr auto VAL = ZelkErrorCode::Validation;
  constexpr auto NF = ZelkErrorCode::NotFound;
  // Neighbouring rows often differ in one detail that changes the answer. A k of 0 is an integer
  // but not positive, while -1 and 2.0 fail the integer check with another text. A list of three
  // coordinates fails against the index's dimension, but vector([1, 0, 1], 2, FLOAT32) fails
  // earlier against its own declared 2. `Score` is refused because YIELD names are case-sensitive.
  const std::vector<Refusal> cases = {
      {"CALL db.index.vector.queryNodes('v', 0, [1.0, 0.0])", P, "k must be positive"},
      {"CALL db.index.vector.queryNodes('v', -1, [1.0, 0.0])", P, "k must be a non-negative integer, got Int(-1)"},
      {"CALL db.index.vector.queryNodes('v', 2.0, [1.0, 0.0])", P, "k must be a non-negative integer, got Float(2.0)"},
      {"CALL db.index.vector.queryNodes('v', 1)", P,
       "vector procedure expects 3 or 4 arguments (indexName, k, query, options?); got 2"},
      {"CALL db.index.vector.queryNodes", P,
       "vector procedure expects 3 or 4 arguments (indexName, k, query, options?); got 0"},
      {"CALL db.index.vector.queryNodes(1, 1, [1, 0])", P, "indexName must be a string, got Int(1)"},
      {"CALL db.index.vector.queryNodes('v', 1, [1, 'a'])", VEC,
       "query list elements must be INTEGER or FLOAT; got String(\"a\")"},
      {"CALL db.index.vector.queryNodes('v', 1, [])", VEC,
       "invalid query vector: vector dimension must be between 1 and 4096, got 0"},
      {"CALL db.index.vector.queryNodes('v', 1, 'x')", VEC, "query must be a VECTOR or LIST<NUMBER>; got String(\"x\")"},
      {"CALL db.index.vector.queryNodes('v', 1, [1, 0, 0])", VEC,
       "query vector has dimension 3 but index `v` expects 2"},
      {"CALL db.index.vector.queryNodes('v', 1, [1, 0], {limit: 3})", P,
       "unknown option `limit` for db.index.vector.queryNodes (known: `restrictTo`)"},
      {"CALL db.index.vector.queryRelationships('rv', 1, [1, 0], {limit: 3})", P,
       "unknown option `limit` for db.index.vector.queryNodes (known: `restrictTo`)"},
      {"CALL db.index.vector.queryNodes('v', 1, [1, 0], {restrictTo: 3})", P,
       "`restrictTo` must be a LIST of node ids, got Int(3)"},
      {"CALL db.index.vector.queryNodes('v', 1, [1, 0], {restrictTo: [-1]})", P,
       "`restrictTo` entries must be non-negative integers or node/relationship references, got Int(-1)"},
      {"CALL db.index.vector.queryRelationships('v', 1, [1, 0])", VAL,
       "vector index `v` is on NODE entities; procedure expects RELATIONSHIP"},
      {"CALL db.index.vector.queryNodes('f', 1, [1, 0])", VAL, "index `f` is not a VECTOR index (kind=FULLTEXT)"},
      {"CALL db.index.fulltext.queryNodes('r', 'x')", VAL, "index `r` is not a FULLTEXT index (kind=RANGE)"},
      {"CALL db.index.fulltext.queryRelationships('f', 'x')", VAL,
       "fulltext index `f` is on NODE entities; procedure expects RELATIONSHIP"},
      {"CALL db.index.vector.queryNodes('nope', 1, [1, 0])", NF, "no vector index named `nope`"},
      {"CALL db.index.fulltext.queryNodes('nope', 'x')", NF, "no fulltext index named `nope`"},
      {"CALL db.index.fulltext.queryNodes('f')", P,
       "fulltext procedure expects 2 or 3 arguments (indexName, queryString, options? ); got 1"},
      {"CALL db.index.fulltext.queryNodes('f', 3)", P, "queryString must be a string, got Int(3)"},
      {"CALL db.index.vector.queryNodes('v', $k, [1, 0])", P, "parameter `$k` not supplied"},
      {"CALL db.index.vector.queryNodes('v', -'x', [1, 0])", P, "cannot negate String(\"x\")"},
      {"CALL db.index.vector.queryNodes('v', 1, vector([1, 0], 2))", P, "vector() expects 3 arguments, got 2"},
      {"CALL db.index.vector.queryNodes('v', 1, vector(1, 2, FLOAT32))", VEC, "vector() first argument must be a list"},
      {"CALL db.index.vector.queryNodes('v', 1, vector([1, 0], 2.0, FLOAT32))", VEC,
       "vector() dimension must be integer, got Float(2.0)"},
      {"CALL db.index.vector.queryNodes('v', 1, vector([1, 0], 2, FOO))", P, "unknown coordinate type `FOO`"},
      {"CALL db.index.vector.queryNodes('v', 1, vector([1, 'a'], 2, FLOAT32))", VEC,
       "vector() list elements must be INTEGER or FLOAT; got String(\"a\")"},
      {"CALL db.index.vector.queryNodes('v', 1, vector([1, 0, 1], 2, FLOAT32))", VEC,
       "vector(): vector value length 3 does not match declared dimension 2"},
      {"CALL db.index.vector.queryNodes('v', 1, vector([1, 0], -2, FLOAT32))", VEC,
       "vector(): vector dimension must be between 1 and 4096, got -2"},
      {"CALL db.index.vector.queryNodes('v', 1, [1, 0]) YIELD nosuch", VAL, "unknown column `nosuch` in procedure YIELD"},
      {"CALL db.index.vector.queryNodes('v', 1, [1, 0]) YIELD Score", VAL, "unknown column `Score` in procedure YIELD"},
      {"CALL db.index.vector.queryNodesX('v', 1, [1, 0])", ZelkErrorCode::Semantic,
       "unsupported feature: unknown procedure `db.index.vector.queryNodesX` (the procedures are db.index.fulltext.queryNodes, db.index.fulltext.queryRelationships, db.index.vector.queryNodes, db.index.vector.queryRelationships)"},
  };
  // One database serves all the cases. The checks are EXPECT and print the statement, so a
  // mismatch is reported by its text and the remaining cases still run.
  for (const Refusal& c : cases) {
    ZelkError e = run_err(*db, c.text);
    EXPECT_EQ(e.code(), c.code) << c.text << "\n" << e.message();
    EXPECT_EQ(e.message(), c.message) << c.text;
  }
  // The parameter does hold a map, yet it is refused because the options must be written out as a
  // map literal. Only the start of the message is compared here.
  ParamMap params;
  params.insert_or_assign("p", ZelkValue(ZelkValue::Map{}));
  ZelkError map = run_err(*db, "CALL db.index.vector.queryNodes('v', 1, [1, 0], $p)", params);
  EXPECT_EQ(map.code(), P);
  EXPECT_TRUE(map.message().starts_with(
      "vector procedure options must be a MAP literal like {restrictTo: [...]}, got Parameter(\"p\""))
      << map.message();
  // Without quotes `v` parses as a variable, not as the index name, and procedure arguments take
  // only literals and parameters.
  ZelkError variable = run_err(*db, "CALL db.index.vector.queryNodes(v, 1, [1, 0])");
  EXPECT_TRUE(variable.message().starts_with("procedure arguments must be literals or $params; got Variable("))
      << variable.message();
  ZelkError type_expr = run_err(*db, "CALL db.index.vector.queryNodes('v', 1, vector([1, 0], 2, 1 + 1))");
  EXPECT_TRUE(type_expr.message().starts_with("invalid coordinate type expression: Binary {")) << type_expr.message();
  // Here `$t` is supplied but holds an integer, so the failure is about its type and not about a
  // missing parameter.
  params.insert_or_assign("t", ZelkValue(3));
  ZelkError type_param = run_err(*db, "CALL db.index.vector.queryNodes('v', 1, vector([1, 0], 2, $t))", params);
  EXPECT_EQ(type_param.message(), "coordinate type parameter must be a string; got Int(3)");
  // Procedure names are matched by case, unlike the CALL keyword, so `Vector` gives the same error
  // code as an unknown procedure.
  ZelkError upper = run_err(*db, "CALL db.index.Vector.queryNodes('v', 1, [1, 0])");
  EXPECT_EQ(upper.code(), ZelkErrorCode::Semantic) << "not routed: " << upper.message();
}

TEST(FulltextProcedures, ScoredHits) {
  auto db = fixture();
  // Node 1 has "graph" three times in its title and node 0 once, so node 1 comes first despite its
  // higher id. The other two titles lack the word and give no row.
  StatementRows rows = run_ok(*db, "CALL db.index.fulltext.queryNodes('f', 'graph')");
  EXPECT_EQ(rows.columns, (std::vector<std::string>{"node", "score"}));
  ASSERT_EQ(rows.rows.size(), 2u);
  EXPECT_EQ(ids(rows, "node"), (std::vector<std::int64_t>{1, 0})) << "more occurrences rank higher";
  EXPECT_GT(column(rows.rows[0], "score")->as_float(), column(rows.rows[1], "score")->as_float());
  // No value is supplied for `$undefined`. A missing `$k` is an error in the vector procedures, so
  // success here shows that the third argument is never evaluated.
  StatementRows ignored = run_ok(*db, "CALL db.index.fulltext.queryNodes('f', 'graph', $undefined)");
  EXPECT_EQ(ids(ignored, "node"), ids(rows, "node")) << "the options argument is not looked at";
  StatementRows none = run_ok(*db, "CALL db.index.fulltext.queryNodes('f', 'zebra') YIELD node AS n");
  EXPECT_TRUE(none.rows.empty());
  EXPECT_EQ(none.columns, (std::vector<std::string>{"n"}));
}

// The index answers a text without a word with no hits and no error; the
// procedures refuse it first, saying so, whether or not the index exists.
TEST(FulltextProcedures, ATextWithoutAWordIsRefused) {
  auto db = fixture();
  // This extra text is expected only for queries that contain a `*`. It sits between the fixed
  // opening and the fixed continuation of the message, and for the other texts that place is
  // empty.
  const std::string star =
      ": a `*` makes a prefix of the word it ends (`graph*`) and matches nothing alone; to list what the index "
      "covers, match its labels or relationship types instead";
  const std::pair<const char*, std::string> cases[] = {
      {"", ""}, {" ", ""}, {"!!!", ""}, {"&&& ,", ""}, {"*", star}, {"**", star}, {"-*", star},
  };
  // Later checks would answer differently: `f` is on nodes, so queryRelationships would give
  // Validation, and `nope` would give NotFound. Getting InvalidParams in all four pairings shows
  // that the text is checked before the index is looked up.
  for (const char* procedure : {"queryNodes", "queryRelationships"}) {
    for (const char* index : {"f", "nope"}) {
      for (const auto& [text, more] : cases) {
        // The text goes in as a parameter, so the statement stays the same for each case and
        // nothing in the text needs quoting.
        ParamMap params;
        params.insert_or_assign("q", ZelkValue(std::string(text)));
        const std::string query =
            std::string("CALL db.index.fulltext.") + procedure + "('" + index + "', $q)";
        ZelkError e = run_err(*db, query, params);
        EXPECT_EQ(e.code(), ZelkErrorCode::InvalidParams) << query << " " << text;
        EXPECT_TRUE(e.message().starts_with("full-text query holds no word" + more + "; a full-text query holds "))
            << query << " " << text << ": " << e.message();
      }
    }
  }
}

TEST(IndexProcedures, ScoredRowsOrderTotally) {
  using procedures::ScoredHit;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Comparisons with NaN are false, so sorting on the score alone would not give a consistent
  // order. The input is shuffled, with ties at 0.9, at 0.5 and between the NaNs, so neither input
  // order nor score alone can produce the expected list.
  std::vector<ScoredHit> hits = {{5, 0.5}, {3, nan}, {4, 0.9}, {1, 0.5}, {2, nan}, {0, 0.9}};
  // The limit of 5 cuts one of six hits after ranking: 0 and 4 at 0.9, 1 and 5 at 0.5, then 2 and
  // 3 with NaN, of which 3 is dropped. Cutting before the sort would lose id 0, the last in the
  // input.
  auto rows = procedures::scored_rows(hits, 5, store::StoredIndexEntity::Relationship);
  ASSERT_EQ(rows.size(), 5u);
  std::vector<std::uint64_t> order;
  // Rows taken straight from scored_rows carry a relationship reference, not the map with an `id`
  // entry that a statement returns, so the `ids` helper would give -1 here.
  for (const auto& row : rows) order.push_back(column(row, "relationship")->rel_id());
  EXPECT_EQ(order, (std::vector<std::uint64_t>{0, 4, 1, 5, 2})) << "NaN scores rank after every number";
}

}  // namespace
}  // namespace zelk::database
