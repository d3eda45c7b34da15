// The statement road over graphs built through the store's own mutators.
#include <gtest/gtest.h>

#include "analyzer/errors.hpp"
#include "ast/parse_error.hpp"
#include "database/database.hpp"
#include "database/road/compile.hpp"
#include "database/write_guard.hpp"
#include "executor/errors.hpp"
#include "executor/value/conversion.hpp"
#include "snapshot/codec.hpp"
#include "store/graph/graph.hpp"
#include "store/intern.hpp"

namespace zelk::database {
namespace {

using executor::ZelkValue;

// Ten :P nodes whose property k takes the values 0..3, and one :Q node.
store::InMemoryGraph sample_graph() {
  // The graph is filled before a Database wraps it, so a database made from it starts at version 1
  // with eleven nodes and none of these inserts counts as a write.
  store::InMemoryGraph g;
  for (int i = 0; i < 10; ++i) {
    store::PropertyMap props;
    // Over ten nodes i % 4 gives the values 0 and 1 three times each and the values 2 and 3 twice
    // each.
    props.insert(store::intern("k"), store::PropertyValue(static_cast<std::int64_t>(i % 4)));
    // EXPECT is used because the ASSERT macros return without a value, which does not compile in a
    // function that returns a graph.
    EXPECT_TRUE(g.try_create_node({"P"}, std::move(props)));
  }
  EXPECT_TRUE(g.try_create_node({"Q"}, {}));
  return g;
}

// Turns the error of a statement that must fail into a ZelkError, so that a test can check its
// code and its message separately. A statement that succeeds marks the test as failed.
ZelkError fail(const Result<StatementRows>& result) {
  EXPECT_FALSE(result.has_value());
  return ZelkError::from_anyhow(result.error());
}

// Runs a statement that must succeed. On an error it records a test failure with the text and the
// whole error chain, then returns empty rows so that the caller can go on. A check for empty rows
// can therefore pass by itself after an error, but the test still fails.
StatementRows run(Database& db, std::string_view text, ParamMap params = {}) {
  auto result = db.execute_rows_with_params_deadline(text, std::move(params), std::nullopt);
  if (!result) ADD_FAILURE() << text << ": " << result.error().chain();
  return result ? std::move(*result) : StatementRows{};
}

// The text uses $b before $a, yet the message lists $a first, so the order comes from the names
// and not from their place in the statement. The noun also follows the count: "parameters" for two
// missing names, "parameter" for one.
TEST(StatementRoad, MissingParametersAreNamedInByteOrder) {
  auto db = Database::in_memory();
  ZelkError both = fail(db->execute_rows_with_params_deadline("RETURN $b + $a AS x", {}, std::nullopt));
  EXPECT_EQ(both.code(), ZelkErrorCode::InvalidParams);
  EXPECT_EQ(both.message(), "expected parameters: $a, $b");
  ParamMap only_b;
  // A default-constructed value counts as supplied, because what matters is that the key is there.
  // Only $a is reported below.
  only_b.insert_or_assign("b", ZelkValue());
  // A key that the statement does not use is accepted without an error, and it does not appear in
  // the message.
  only_b.insert_or_assign("unused", ZelkValue(1));
  ZelkError one = fail(db->execute_rows_with_params_deadline("RETURN $b + $a AS x", only_b, std::nullopt));
  EXPECT_EQ(one.message(), "expected parameter: $a");
  ParamMap null_a;
  null_a.insert_or_assign("a", ZelkValue());
  // The default value also passes through execution: the statement returns its one row instead of
  // an error about a missing parameter.
  StatementRows rows = run(*db, "RETURN $a AS a", null_a);
  ASSERT_EQ(rows.rows.size(), 1u);
}

// The names and the given keys are walked side by side in byte order: a
// key between, before or after the names, prefixes of one another and bytes
// above 0x7F must neither hide a missing name nor report a given one.
TEST(StatementRoad, EnsureParametersFindsEveryNameInEveryKeyOrder) {
  // One call of ensure_parameters: the names a statement needs, the keys supplied, and the exact
  // error text expected.
  struct Case {
    std::set<std::string> names;
    std::vector<std::string> given;
    std::string message;  // empty: accepted
  };
  // With the names a, b, c and the keys 0, ab, bb, z, each key falls into a different gap: before
  // a, between a and b, between b and c, and after c. No key equals a name, so all three must be
  // reported. The last row depends on unsigned byte order, Z (0x5A), a (0x61), 0x7F, 0x80; with
  // signed bytes 0x80 would sort first.
  const std::vector<Case> cases = {
      {{}, {}, ""},
      {{}, {"x"}, ""},
      {{"a"}, {}, "expected parameter: $a"},
      {{"a", "b", "c"}, {"b"}, "expected parameters: $a, $c"},
      {{"a", "b", "c"}, {"a", "c"}, "expected parameter: $b"},
      {{"a", "b", "c"}, {"0", "ab", "bb", "z"}, "expected parameters: $a, $b, $c"},
      {{"a", "ab", "abc"}, {"ab"}, "expected parameters: $a, $abc"},
      {{"a", "ab", "abc"}, {"a", "abc", "abd"}, "expected parameter: $ab"},
      {{"id", "\xc3\xa9t\xc3\xa9"}, {"id"}, "expected parameter: $\xc3\xa9t\xc3\xa9"},
      {{"id", "\xc3\xa9t\xc3\xa9"}, {"\xc3\xa9t\xc3\xa9", "id", "zz"}, ""},
      {{"Z", "a", "\x7f", "\x80"}, {"\x80", "a"}, "expected parameters: $Z, $\x7f"},
  };
  for (const Case& c : cases) {
    ParamMap params;
    // Keys go in as the case lists them, which is not always sorted, so the outcome must not
    // depend on the order of insertion. The value 1 is a filler.
    for (const std::string& key : c.given) params.insert_or_assign(key, ZelkValue(1));
    auto checked = ensure_parameters(c.names, params);
    // An empty message marks an accepted case, so a new case that expects an error must give its
    // full text.
    if (c.message.empty()) {
      EXPECT_TRUE(checked.has_value()) << c.names.size() << " names";
    } else {
      // ASSERT stops the test here because the next line reads the error, which exists only when
      // the check has failed.
      ASSERT_FALSE(checked.has_value()) << c.message;
      EXPECT_EQ(ZelkError::from_anyhow(checked.error()).message(), c.message);
    }
  }
}

// No node carries the label, so there is no row to take column names from. They must come from the
// statement itself, in the order of its RETURN items.
TEST(StatementRoad, EmptyResultsStillReportTheirColumns) {
  auto db = Database::in_memory();
  StatementRows rows = run(*db, "MATCH (n:Nothing) RETURN n.a AS a, n AS b");
  EXPECT_TRUE(rows.rows.empty());
  EXPECT_EQ(rows.columns, (std::vector<std::string>{"a", "b"}));
}

// The two sides give 1, 2, 2 and 2, 3, five rows in all. UNION drops repeats both within one side
// and between the sides, which leaves 1, 2, 3. UNION ALL keeps all five.
TEST(StatementRoad, UnionRowsAndDuplicates) {
  auto db = Database::in_memory();
  EXPECT_EQ(run(*db, "UNWIND [1, 2, 2] AS x RETURN x UNION UNWIND [2, 3] AS x RETURN x").rows.size(), 3u);
  EXPECT_EQ(run(*db, "UNWIND [1, 2, 2] AS x RETURN x UNION ALL UNWIND [2, 3] AS x RETURN x").rows.size(),
            5u);
}

// Schema commands are recognised by their first words, whatever the case and the kind of white
// space between them, and return neither rows nor columns. SHOW INDEXES takes the same entry point
// but does return rows, here one for the index just created.
TEST(StatementRoad, RoutedTextsLeaveTheMainRoad) {
  auto db = Database::in_memory();
  auto schema = db->execute_rows_with_params_deadline("create\tINDEX i FOR (n:P) ON (n.a)", {},
                                                     std::nullopt);
  ASSERT_TRUE(schema);
  EXPECT_TRUE(schema->rows.empty() && schema->columns.empty());
  EXPECT_EQ(db->live_store().graph()->list_indexes().size(), 1u);
  EXPECT_EQ(run(*db, "SHOW INDEXES").rows.size(), 1u);
  // The first two words are enough to treat this as a schema command, so the broken remainder is
  // reported as a parse error.
  ZelkError bad_schema = fail(db->execute_rows_with_params_deadline("CREATE INDEX (", {}, std::nullopt));
  EXPECT_EQ(bad_schema.code(), ZelkErrorCode::Parse);
  ZelkError unknown = fail(db->execute_rows_with_params_deadline(
      "call db.index.vector.queryNodesX('i', 1, [1.0])", {}, std::nullopt));
  // An unknown procedure is named by the analysis, as on every road.
  EXPECT_EQ(unknown.code(), ZelkErrorCode::Semantic);
  EXPECT_EQ(unknown.message(),
            "unsupported feature: unknown procedure `db.index.vector.queryNodesX` (the procedures are db.index.fulltext.queryNodes, db.index.fulltext.queryRelationships, db.index.vector.queryNodes, db.index.vector.queryRelationships)");
  // Procedure names are case sensitive: the upper-case spelling of an existing procedure is
  // refused with the same code as an unknown one.
  ZelkError upper = fail(db->execute_rows_with_params_deadline(
      "CALL DB.INDEX.VECTOR.QUERYNODES('i', 1, [1.0])", {}, std::nullopt));
  EXPECT_EQ(upper.code(), ZelkErrorCode::Semantic) << upper.message();
}

// A reader that took the current version before a write keeps that graph. Clearing publishes
// version 2 beside it and does not empty the graph of version 1, so the old handle still counts 11
// nodes while the database counts 0.
TEST(StatementRoad, ReadsUseTheVersionTakenAtTheirStart) {
  auto db = Database::from_graph(sample_graph());
  VersionedGraph before = db->live_store().current();
  EXPECT_EQ(before.version, 1u);
  EXPECT_TRUE(db->try_clear());
  EXPECT_EQ(db->live_store().version(), 2u);
  EXPECT_EQ(before.graph->node_count(), 11u) << "a reader keeps its version";
  EXPECT_EQ(db->node_count(), 0u);
  EXPECT_TRUE(run(*db, "MATCH (n) RETURN n").rows.empty());
}

// The cache holds one parsed tree for each text and, under it, one entry for each graph version it
// was compiled against. A new version needs a new compilation but not a new parse.
TEST(CompileQueryCached, ReusesTheTreeAcrossVersionsAndCachesNothingOnFailure) {
  auto db = Database::in_memory();
  const char* text = "MATCH (n) RETURN count(n) AS c";
  VersionedGraph v1 = db->live_store().current();
  auto first = db->compile_query_cached(text, v1.graph, v1.version);
  ASSERT_TRUE(first);
  // The tree is kept as a pointer so that the later comparison tests identity. A second parse
  // would give an equal tree at another address.
  auto tree = db->plan_cache().document(text);
  ASSERT_NE(tree, nullptr);
  // The same text and the same version give back a result equal to the first one.
  EXPECT_EQ(db->compile_query_cached(text, v1.graph, v1.version).value(), *first);
  // Clearing a graph that is already empty still publishes a version, which is how the test gets
  // from version 1 to version 2.
  db->try_clear();
  VersionedGraph v2 = db->live_store().current();
  ASSERT_TRUE(db->compile_query_cached(text, v2.graph, v2.version));
  EXPECT_EQ(db->plan_cache().document(text), tree) << "not parsed again";
  EXPECT_EQ(db->plan_cache().versions(text), (std::vector<std::uint64_t>{1, 2}));

  // The count is taken before the two failing compilations and compared after both, so a slot left
  // behind by either of them would show.
  const std::size_t slots = db->plan_cache().slot_count();
  auto semantic = db->compile_query_cached("RETURN x", v2.graph, v2.version);
  ASSERT_FALSE(semantic);
  EXPECT_EQ(ZelkError::from_anyhow(semantic.error()).code(), ZelkErrorCode::Semantic);
  // This call goes straight to the compiler and skips the routing by first words, so the schema
  // command reaches the analyzer and is refused there. The same kind of text succeeds through the
  // execute call.
  auto schema = db->compile_query_cached("CREATE INDEX i FOR (n:P) ON (n.a)", v2.graph, v2.version);
  ASSERT_FALSE(schema);
  EXPECT_EQ(ZelkError::from_anyhow(schema.error()).message(),
            "unsupported feature: schema commands are dispatched outside the analyzer");
  EXPECT_EQ(db->plan_cache().slot_count(), slots);
}

// Row estimates come from the counts of the current graph: 10 for the label P and 11 for all
// nodes, the Q node included. The scan sits one level below the root, and the root itself carries
// no estimate.
TEST(Explain, EstimatesFromTheStatisticsOfTheCurrentVersion) {
  auto db = Database::from_graph(sample_graph());
  auto label = db->explain("MATCH (n:P) RETURN n");
  ASSERT_TRUE(label);
  EXPECT_FALSE(label->mutating);
  EXPECT_EQ(label->result_columns, (std::vector<std::string>{"n"}));
  ASSERT_EQ(label->tree.children.size(), 1u);
  EXPECT_EQ(label->tree.children[0].operator_name, "NodeByLabelScan");
  EXPECT_EQ(label->tree.children[0].estimated_rows, 10u);
  EXPECT_EQ(label->tree.estimated_rows, std::nullopt);

  auto all = db->explain("MATCH (n) RETURN n");
  ASSERT_TRUE(all);
  EXPECT_EQ(all->tree.children[0].estimated_rows, 11u);

  // Explaining a writing statement marks it as mutating but does not run it, so the node count
  // stays at 11.
  auto write = db->explain("CREATE (n:P) RETURN n");
  ASSERT_TRUE(write);
  EXPECT_TRUE(write->mutating);
  EXPECT_EQ(db->node_count(), 11u);

  // Missing parameters are no error here, since the statement is planned and never executed. Text
  // that cannot be parsed still fails.
  EXPECT_TRUE(db->explain("RETURN $missing AS x"));
  auto bad = db->explain("RETURN");
  ASSERT_FALSE(bad);
  EXPECT_EQ(ZelkError::from_anyhow(bad.error()).code(), ZelkErrorCode::Parse);
}

// Builds a plan node without children or estimate, so the annotation rules can be tested without
// compiling a statement.
compiler::plan_tree::PlanTreeNode node(std::string op, std::map<std::string, std::string> details) {
  compiler::plan_tree::PlanTreeNode n;
  n.operator_name = std::move(op);
  n.details = std::move(details);
  return n;
}

// Checks the estimate for each operator against fixed statistics. With 10 Person nodes, CONTAINS
// expects 5, the other text predicates 3, and a point scan 2. A range with both bounds expects 3,
// and one with a single bound 4.
TEST(Explain, AnnotateNodeRules) {
  store::GraphStats stats;
  stats.node_count = 12;
  stats.label_counts["Person"] = 10;
  // Ten nodes over 4 distinct ages make 2.5 for each value, and the expected estimate is 3. For
  // the property "one", with a single distinct value, the estimate is all 10 nodes, as it is for a
  // property without statistics.
  stats.node_distinct_values.set("Person", "age", 4);
  stats.node_distinct_values.set("Person", "one", 1);
  using Details = std::map<std::string, std::string>;
  // One plan node and its expected estimate. An empty optional means that the node must stay
  // without an estimate, which differs from an estimate of 0.
  struct Row {
    std::string op;
    Details details;
    std::optional<std::uint64_t> rows;
  };
  // A label that has no count, or a missing labels detail, leaves the estimate empty. A seek by id
  // expects 1 row, or 2 when a relationship is matched without direction, because it can be found
  // from both ends. With mode "in" the id seeks give no estimate, while a property scan keeps its
  // 3.
  const Row rows[] = {
      {"NodeScan", {}, 12},
      {"NodeByLabelScan", {{"labels", "Person"}}, 10},
      {"NodeByLabelScan", {{"labels", ":Person|Bar"}}, 10},
      {"NodeByLabelScan", {{"labels", "Unknown"}}, std::nullopt},
      {"NodeByLabelScan", {}, std::nullopt},
      {"NodeByTextScan", {{"labels", "Person"}, {"predicate", "CONTAINS"}}, 5},
      {"NodeByTextScan", {{"labels", "Person"}, {"predicate", "STARTS WITH"}}, 3},
      {"NodeByTextScan", {{"labels", "Person"}}, 3},
      {"NodeByPointScan", {{"labels", "Person"}}, 2},
      {"NodeByPropertyRangeScan", {{"labels", "Person"}, {"lo", "> 1"}, {"hi", "< 3"}}, 3},
      {"NodeByPropertyRangeScan", {{"labels", "Person"}, {"lo", "> 1"}}, 4},
      {"NodeByPropertyRangeScan", {{"labels", "Nobody"}, {"lo", "> 1"}}, std::nullopt},
      {"NodeByPropertyScan", {{"labels", "Person"}, {"key", "age"}}, 3},
      {"NodeByPropertyScan", {{"labels", "Person"}, {"key", "age"}, {"mode", "in"}}, 3},
      {"NodeByPropertyScan", {{"labels", "Person"}, {"key", "one"}}, 10},
      {"NodeByPropertyScan", {{"labels", "Person"}, {"key", "none"}}, 10},
      {"NodeByPropertyScan", {{"labels", "Nobody"}, {"key", "age"}}, std::nullopt},
      {"NodeByPropertyScan", {{"key", "age"}}, std::nullopt},
      {"NodeByIdSeek", {}, 1},
      {"NodeByIdSeek", {{"mode", "in"}}, std::nullopt},
      {"RelByIdSeek", {{"direction", "-"}}, 2},
      {"RelByIdSeek", {{"direction", "->"}}, 1},
      {"RelByIdSeek", {{"direction", "-"}, {"mode", "in"}}, std::nullopt},
      {"Expand", {{"labels", "Person"}}, std::nullopt},
  };
  for (const Row& row : rows) {
    auto n = node(row.op, row.details);
    annotate_node(n, stats);
    EXPECT_EQ(n.estimated_rows, row.rows) << row.op;
  }
  // Annotation walks the whole tree. Filter and Projection get no estimate of their own, but the
  // walk must go on through them: the scan below Filter gets 12 and the seek below Projection gets
  // 1.
  auto parent = node("Filter", {});
  parent.children.push_back(node("NodeScan", {}));
  parent.children.push_back(node("Projection", {}));
  parent.children[1].children.push_back(node("NodeByIdSeek", {}));
  annotate_node(parent, stats);
  EXPECT_EQ(parent.estimated_rows, std::nullopt);
  EXPECT_EQ(parent.children[0].estimated_rows, 12u);
  EXPECT_EQ(parent.children[1].children[0].estimated_rows, 1u);
}

// Removing all eleven nodes moves the version by one step, from 1 to 2, so readers see either the
// full graph or the empty one.
TEST(Clear, EmptiesTheGraphAsOneWrite) {
  auto db = Database::from_graph(sample_graph());
  ASSERT_TRUE(db->try_clear());
  EXPECT_EQ(db->node_count(), 0u);
  EXPECT_EQ(db->relationship_count(), 0u);
  EXPECT_EQ(db->live_store().version(), 2u);
}

// Changes made through a write guard go to a staged graph that readers do not see until it is
// published.
TEST(WriteGuard, UnpublishedCopiesAreDiscarded) {
  auto db = Database::from_graph(sample_graph());
  {
    auto written = db->write_store();
    ASSERT_TRUE(written);
    // The staged graph is emptied, but the guard leaves its scope without publishing. The 11 nodes
    // and version 1 checked below show that the live store was never touched.
    written->staged()->clear();
  }
  EXPECT_EQ(db->node_count(), 11u);
  EXPECT_EQ(db->live_store().version(), 1u);
  {
    auto written = db->write_store();
    ASSERT_TRUE(written);
    WriteGuard& guard = *written;
    ASSERT_TRUE(guard.staged()->try_create_node({"Z"}, {}));
    // Publishing makes the staged graph the live one and leaves the guard without a staged graph,
    // so nothing may be written through this guard afterwards.
    guard.publish_in_place();
    EXPECT_EQ(guard.staged(), nullptr);
    // A second call must do nothing. If it published again, the version below would be 3 and not
    // 2.
    guard.publish_in_place();
  }
  EXPECT_EQ(db->node_count(), 12u);
  EXPECT_EQ(db->live_store().version(), 2u);
}

// A snapshot carries all eleven nodes to another database, and the metadata returned by the load
// reports the same count. The target has already been written to once, so loading does not depend
// on a fresh store.
TEST(Snapshots, RoundTripAndFailedLoadsChangeNothing) {
  auto source = Database::from_graph(sample_graph());
  auto encoded = source->save_snapshot_to_vec({});
  ASSERT_TRUE(encoded);
  auto target = Database::in_memory();
  ASSERT_TRUE(target->try_clear());
  auto meta = target->load_snapshot_from_bytes_with_credentials(encoded->bytes, std::nullopt);
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->node_count, 11u);
  EXPECT_EQ(target->node_count(), 11u);

  std::vector<std::uint8_t> broken = encoded->bytes;
  // Half of the bytes can no longer be decoded. The load fails with a codec error, and the target
  // still holds the 11 nodes of the earlier load.
  broken.resize(broken.size() / 2);
  auto failed = target->load_snapshot_from_bytes_with_credentials(broken, std::nullopt);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code(), ZelkErrorCode::SnapshotCodec);
  EXPECT_EQ(target->node_count(), 11u);

  // The directory does not exist, so the failure comes from the file system and is reported as Io
  // and not as a codec error.
  auto missing = source->save_snapshot_to_file("/nonexistent-dir/x.snap", {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code(), ZelkErrorCode::Io);
}

TEST(ErrorConversion, LayerErrors) {
  using util::AnyError;
  // The span of the parse error becomes part of the message, as the range 3..7 before the text.
  ZelkError parse = ZelkError::from_anyhow(AnyError::from(ast::ParseError{"bad", {3, 7}}));
  EXPECT_EQ(parse.code(), ZelkErrorCode::Parse);
  EXPECT_EQ(parse.message(), "parse error at 3..7: bad");

  using K = executor::ExecutorError::Kind;
  // Some codes depend on the message text. A runtime error that contains "vector" in any letter
  // case becomes InvalidVector, and an empty one becomes Validation. A constraint violation that
  // starts with [22N79] becomes UniqueConstraint, while one without a known code stays a plain
  // ConstraintViolation.
  const std::pair<executor::ExecutorError, ZelkErrorCode> rows[] = {
      {executor::ExecutorError::read_only(K::ReadOnlySet, 3), ZelkErrorCode::ReadOnlyViolation},
      {executor::ExecutorError::query_timeout(), ZelkErrorCode::Timeout},
      {executor::ExecutorError::runtime_error("bad Vector dimension"), ZelkErrorCode::InvalidVector},
      {executor::ExecutorError::runtime_error("VECTORS"), ZelkErrorCode::InvalidVector},
      {executor::ExecutorError::runtime_error(""), ZelkErrorCode::Validation},
      {executor::ExecutorError::constraint_violation("[22N79] dup"), ZelkErrorCode::UniqueConstraint},
      {executor::ExecutorError::constraint_violation("other"), ZelkErrorCode::ConstraintViolation},
      {executor::ExecutorError::with_node_id(K::DeleteNodeWithRelationships, 4),
       ZelkErrorCode::ForeignKeyViolation},
      {executor::ExecutorError(K::UnsupportedSetTarget), ZelkErrorCode::Validation},
  };
  for (const auto& [error, code] : rows) {
    // Wrapping an error in context must not hide its type. The code is still found, and the
    // message is the text of the inner error without the word "running".
    ZelkError z = ZelkError::from_anyhow(AnyError::from(error).context("running"));
    EXPECT_EQ(z.code(), code) << error.display();
    EXPECT_EQ(z.message(), error.display());
  }
  // An internal failure is the exception to the rule above: its message is a fixed general
  // sentence and not the error's own text.
  ZelkError exhausted =
      ZelkError::from_anyhow(AnyError::from(executor::ExecutorError(K::NodeCreateFailed)));
  EXPECT_EQ(exhausted.code(), ZelkErrorCode::Internal);
  EXPECT_EQ(exhausted.message(), "database operation failed unexpectedly");

  ZelkError unstorable = ZelkError::from_anyhow(
      AnyError::from(executor::PropertyConversionError::unstorable("a node")));
  EXPECT_EQ(unstorable.code(), ZelkErrorCode::Validation);
  EXPECT_EQ(unstorable.message(), "cannot store a node as a property");

  // The public message is a general sentence, while message() keeps the text of the codec error.
  // Neither contains the context, so the path given there does not appear in them.
  ZelkError decrypt = ZelkError::from_anyhow(
      AnyError::from(snapshot::SnapshotCodecError::decrypt()).context("load snapshot /tmp/s"));
  EXPECT_EQ(decrypt.code(), ZelkErrorCode::SnapshotCrypto);
  EXPECT_EQ(decrypt.public_message(), "snapshot encryption could not be processed");
  EXPECT_EQ(decrypt.message(), snapshot::SnapshotCodecError::decrypt().display());
  ZelkError payload = ZelkError::from_store_snapshot(store::SnapshotError::decode("bad ids"));
  EXPECT_EQ(payload.code(), ZelkErrorCode::SnapshotCodec);
  EXPECT_EQ(payload.message(), "snapshot payload could not be decoded: bad ids");
  // The original store error stays attached as the source, so a caller can still reach the cause
  // behind the converted error.
  EXPECT_TRUE(payload.source().has_value());
}

}  // namespace
}  // namespace zelk::database
