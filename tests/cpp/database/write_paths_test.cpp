// Writing statements on both paths, in memory and with a write-ahead log:
// a statement that fails changes nothing, and a durable database reopens
// with every committed change.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <thread>
#include <string>

#include "database/database.hpp"
#include "database/road/plan_shape.hpp"
#include "database/road/write_paths.hpp"
#include "snapshot/codec.hpp"
#include "parser/parse_query.hpp"
#include "analyzer/analyzer.hpp"
#include "compiler/compiler.hpp"
#include "store/graph/graph.hpp"
#include "wal/checkpoint/managed_snapshots.hpp"
#include "wal/fault_injector.hpp"
#include "wal/io/fault.hpp"
#include "wal/log/wal.hpp"

namespace zelk::database {
namespace {

using executor::ZelkValue;

// Gives a test its own directory and deletes it at the end. Declare it before the databases that
// use it: locals are destroyed in reverse order, so they close before their files go.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zelk-db-XXXXXX").string();
    // mkdtemp writes the chosen name over the X characters of its argument, so it needs a string
    // it may change, and it returns that same buffer, which path_ copies.
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ec;
    // The overload with an error code reports a failure there instead of throwing, which a
    // destructor must not do.
    std::filesystem::remove_all(path_, ec);
  }
  std::filesystem::path operator/(const char* name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Runs one statement with no deadline and leaves success or failure to the caller, so tests of
// refused statements use it directly.
Result<StatementRows> exec(Database& db, std::string_view text, ParamMap params = {}) {
  return db.execute_rows_with_params_deadline(text, std::move(params), std::nullopt);
}

// A failed ASSERT returns from this helper alone; the calling test carries on.
void ok(Database& db, std::string_view text, ParamMap params = {}) {
  auto result = exec(db, text, std::move(params));
  ASSERT_TRUE(result) << text << ": " << result.error().chain();
}

// The number of rows the statement returns.
std::int64_t count(Database& db, std::string_view text) {
  // A failed statement is recorded and gives -1, which no row count can equal.
  auto result = exec(db, text);
  EXPECT_TRUE(result) << text;
  return result ? static_cast<std::int64_t>(result->rows.size()) : -1;
}

// Takes a text through parser, analyzer and compiler without a database, so plan tests need no
// stored data; the statistics handed to the compiler are default-constructed.
compiler::CompiledQuery compile(std::string_view text) {
  auto doc = parser::parse_query(text);
  EXPECT_TRUE(doc) << text;
  analyzer::Analyzer analyzer;
  auto resolved = analyzer.analyze(*doc);
  EXPECT_TRUE(resolved) << text;
  return compiler::Compiler::compile(*resolved, store::GraphStats{});
}

TEST(WritePaths, OnlySingleNodeCreatesRunInPlace) {
  store::InMemoryGraph plain;
  // Each row pairs a statement with whether it may run in place. One created node with constants,
  // parameters or paths such as r.a.b may; a computed value such as x + 1, a second node, a
  // relationship or a filter sends the statement to the copy path.
  const std::pair<const char*, bool> rows[] = {
      {"CREATE (n:Person {name: $name})", true},
      {"CREATE (n:Person {name: $name}) RETURN n", true},
      {"CREATE (n) RETURN n AS m", true},
      {"CREATE (n {a: 1}) RETURN n.a AS a", false},
      {"CREATE (a)-[:R]->(b)", false},
      {"CREATE (a), (b)", false},
      {"UNWIND [1, 2] AS x CREATE (:P {v: x})", true},
      {"UNWIND $rows AS r CREATE (n:P {v: r.a.b, w: $w, k: 1}) RETURN n", true},
      // The UNWIND's values returned may be refused as too deep to return.
      {"UNWIND $rows AS r CREATE (n:P {v: r.a.b}) RETURN r", false},
      {"UNWIND $rows AS r CREATE (n:P {v: r.a.b}) RETURN n, r", false},
      {"UNWIND [1, 2] AS x CREATE (:P {v: x + 1})", false},
      {"UNWIND [1, 2] AS x CREATE (:P {v: size([(m) | m])})", false},
      {"UNWIND [1, 2] AS x WITH x WHERE x > 1 CREATE (:P {v: x})", false},
      {"UNWIND [1, 2] AS x CREATE (:P), (:Q)", false},
      {"MATCH (n) SET n.x = 1", false},
      {"MATCH (n) DETACH DELETE n", false},
      {"CREATE (n) WITH n DELETE n", false},
      {"MERGE (n:P)", false},
      {"CREATE (n:P) RETURN n UNION CREATE (n:Q) RETURN n", false},
  };
  for (auto [text, in_place] : rows) EXPECT_EQ(runs_in_place(compile(text), plain), in_place) << text;

  // The answer depends on the graph as well as the plan, so some shapes from the table are asked
  // again with a unique constraint present.
  store::InMemoryGraph constrained;
  ASSERT_TRUE(constrained.register_constraint(
      store::ConstraintRequest{"u", "Person", {"name"}, store::ConstraintKind::unique(),
                               store::StoredIndexEntity::Node},
      false));
  // This text was accepted on the plain graph; here its label and property are the constrained
  // ones.
  EXPECT_FALSE(runs_in_place(compile("CREATE (n:Person {name: $name})"), constrained));
  EXPECT_TRUE(runs_in_place(compile("CREATE (n:Other)"), constrained));
  // The UNWIND form is turned down even for a label the constraint does not name, while the single
  // CREATE of that label above is accepted.
  EXPECT_FALSE(runs_in_place(compile("UNWIND [1] AS x CREATE (n:Other {v: x})"), constrained));
}

TEST(PlanShape, ResultColumns) {
  // The names are the aliases of the RETURN, in its order; a plan without a RETURN gives an empty
  // list.
  EXPECT_EQ(plan_result_columns(compile("MATCH (n) RETURN n.a AS a, count(*) AS c").plan),
            (std::vector<std::string>{"a", "c"}));
  EXPECT_TRUE(plan_result_columns(compile("MATCH (n) DELETE n").plan).empty());
}

TEST(WritePaths, CountsFollowWritesAndVersionsRiseOncePerWrite) {
  auto db = Database::in_memory();
  ok(*db, "CREATE (n:P {a: 1})");
  // A new database starts at version 1, so the first write makes it 2.
  EXPECT_EQ(db->live_store().version(), 2u);
  ok(*db, "CREATE (a:P)-[:R]->(b:Q)");
  // Two nodes and a relationship from one statement still raise the version by one.
  EXPECT_EQ(db->live_store().version(), 3u);
  EXPECT_EQ(db->node_count(), 3u);
  EXPECT_EQ(db->relationship_count(), 1u);
  ok(*db, "MATCH (n) DETACH DELETE n");
  EXPECT_EQ(db->node_count(), 0u);
  EXPECT_EQ(db->relationship_count(), 0u);
}

TEST(WritePaths, AFailingStatementChangesNothing) {
  auto db = Database::in_memory();
  ok(*db, "CREATE (:P {v: 1})");
  const std::uint64_t version = db->live_store().version();
  // The statements fail at different depths: on a later row of a CREATE, after a finished CREATE,
  // after a SET and after a DELETE. Each has valid work before its division by zero, and that work
  // must not show.
  const char* failing[] = {
      "UNWIND [1, 0] AS x CREATE (:T {v: 1 / x})",
      "CREATE (:T {v: 1}) WITH 1 AS one UNWIND [1, 0] AS x CREATE (:T {v: one / x})",
      "MATCH (n:P) SET n.v = 2 WITH n UNWIND [1, 0] AS x RETURN 1 / x AS y",
      "MATCH (n:P) DETACH DELETE n WITH 1 AS one RETURN one / 0 AS y",
  };
  for (const char* text : failing) {
    auto result = exec(*db, text);
    ASSERT_FALSE(result) << text;
    // The count is 1 if no :T was added and the :P was not deleted.
    EXPECT_EQ(db->node_count(), 1u) << text;
    // Looking for v = 1 also catches the SET to 2 of the third statement, which a node count would
    // miss.
    EXPECT_EQ(count(*db, "MATCH (n:P) WHERE n.v = 1 RETURN n.v AS v"), 1) << text;
  }
  EXPECT_EQ(db->live_store().version(), version) << "failed copies are never published";
}

TEST(WritePaths, ConstraintViolationsLeaveTheGraphUnchanged) {
  store::InMemoryGraph graph;
  // The constraint is registered on a bare graph, which is then moved into the database, so no
  // schema statement is involved.
  ASSERT_TRUE(graph.register_constraint(
      store::ConstraintRequest{"u", "Person", {"name"}, store::ConstraintKind::unique(),
                               store::StoredIndexEntity::Node},
      false));
  auto db = Database::from_graph(std::move(graph));
  ok(*db, "CREATE (:Person {name: 'a'})");
  // The row 'b' is acceptable and the row 'a' is a duplicate, so a node may already have been made
  // when the statement fails; the count of 1 below shows it did not stay.
  auto dup = exec(*db, "UNWIND ['b', 'a'] AS n CREATE (:Person {name: n})");
  ASSERT_FALSE(dup);
  EXPECT_EQ(ZelkError::from_anyhow(dup.error()).code(), ZelkErrorCode::UniqueConstraint);
  EXPECT_EQ(db->node_count(), 1u);
}

TEST(WritePaths, ReadersKeepTheirVersionAcrossWrites) {
  auto db = Database::in_memory();
  ok(*db, "CREATE (:P)");
  // Keeps hold of the graph as a reader would, with one node in it.
  VersionedGraph before = db->live_store().current();
  // This shape can run in place, which must not reach into the graph held above; the next
  // statement takes the copy path.
  ok(*db, "CREATE (:P)");
  ok(*db, "CREATE (:P)-[:R]->(:P)");
  EXPECT_EQ(before.graph->node_count(), 1u);
  // One, one and two nodes from the three statements make 4, while the held version still has 1.
  EXPECT_EQ(db->node_count(), 4u);
}

TEST(WritePaths, ConcurrentReadersAndWriters) {
  auto db = Database::in_memory();
  ok(*db, "CREATE INDEX FOR (p:P) ON (p.k)");
  constexpr int kWriters = 3, kWrites = 200;
  std::vector<std::thread> threads;
  // The threads count their failures here, and the test checks the sum once after they are joined.
  std::atomic<int> failures{0};
  for (int w = 0; w < kWriters; ++w) {
    // w is captured by value because the loop goes on changing it while the thread runs; the other
    // locals can be captured by reference since the threads are joined before they go.
    threads.emplace_back([&, w] {
      for (int i = 0; i < kWrites; ++i) {
        ParamMap p;
        // The writers' keys do not overlap: 0 to 199, 1000 to 1199 and 2000 to 2199.
        p.insert_or_assign("k", ZelkValue(w * 1000 + i));
        // Alternating the in-place and the copy-and-publish path.
        auto r = exec(*db, i % 2 == 0 ? "CREATE (:P {k: $k})" : "CREATE (:P {k: $k})-[:R]->(:Q)", p);
        if (!r) ++failures;
      }
    });
  }
  for (int r = 0; r < 2; ++r) {
    threads.emplace_back([&] {
      for (int i = 0; i < 300; ++i) {
        // The version is taken before the query and compared after it, which leaves time for the
        // writers to publish in between.
        VersionedGraph seen = db->live_store().current();
        const std::uint64_t nodes = seen.graph->node_count();
        auto rows = exec(*db, "MATCH (p:P) RETURN p.k AS k");
        if (!rows) ++failures;
        if (seen.graph->node_count() != nodes) ++failures;  // a held version never changes
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  // 600 writes, of which the even half adds one node and the odd half two: 300 + 600 = 900, or 600
  // * 3 / 2.
  EXPECT_EQ(db->node_count(), static_cast<std::uint64_t>(kWriters * kWrites * 3 / 2));
  // Just the odd half makes a relationship: 300.
  EXPECT_EQ(db->relationship_count(), static_cast<std::uint64_t>(kWriters * kWrites / 2));
}

wal::WalConfig wal_config(const std::filesystem::path& dir) { return {dir, 8388608, 50}; }

TEST(DurableDatabase, ReopensWithEveryCommittedWrite) {
  TempDir tmp;
  {
    auto db = Database::open_with_wal(wal_config(tmp / "wal")).value();
    ok(*db, "CREATE (:P {v: 1})");
    ok(*db, "CREATE (:P {v: 2})-[:R]->(:Q)");
    // User errors on both paths leave the log healthy.
    EXPECT_FALSE(exec(*db, "UNWIND [1, 0] AS x CREATE (:T {v: 1 / x})"));
    EXPECT_FALSE(exec(*db, "CREATE (:T {v: 1 / 0})"));
    ok(*db, "CREATE (:P {v: 3})");
    EXPECT_EQ(count(*db, "MATCH (n:P) RETURN n"), 3);
    // The first database is still open here, so a second one on the same directory is refused;
    // leaving the block closes it and lets the open below succeed.
    auto second = Database::open_with_wal(wal_config(tmp / "wal"));
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().code(), ZelkErrorCode::Locked);
  }
  auto db = Database::open_with_wal(wal_config(tmp / "wal")).value();
  // Three :P and one :Q; the two failed statements left no :T in the log.
  EXPECT_EQ(db->node_count(), 4u);
  EXPECT_EQ(db->relationship_count(), 1u);
  EXPECT_EQ(count(*db, "MATCH (n:T) RETURN n"), 0);
  ASSERT_TRUE(db->try_clear());
  // Closed by hand first. In the assignment below the right side runs before the old database is
  // released, so the open would find the directory still locked.
  db.reset();
  db = Database::open_with_wal(wal_config(tmp / "wal")).value();
  // The clear was logged as well, or the replay would bring the four nodes back.
  EXPECT_EQ(db->node_count(), 0u);
}

TEST(DurableDatabase, LoadedSnapshotsSurviveAReopen) {
  auto source = Database::in_memory();
  ok(*source, "CREATE (:S {v: 1})-[:R]->(:S {v: 2})");
  auto bytes = source->save_snapshot_to_vec({}).value().bytes;
  TempDir tmp;
  wal::SnapshotConfig managed{tmp / "snaps", std::nullopt, 1};
  // The same steps run with a log alone and with managed snapshots, in separate log directories
  // under one temporary directory.
  for (bool with_snapshots : {false, true}) {
    const auto dir = tmp / (with_snapshots ? "wal-managed" : "wal-plain");
    // Both opens of a round go through this, so the reopen uses the same settings as the first
    // open.
    auto open = [&] {
      return with_snapshots ? Database::open_with_wal_snapshots(wal_config(dir), managed, {})
                            : Database::open_with_wal(wal_config(dir));
    };
    {
      auto db = open().value();
      ok(*db, "CREATE (:Old)");
      ASSERT_TRUE(db->load_snapshot_from_bytes_with_credentials(bytes, std::nullopt));
      ok(*db, "CREATE (:After)");
    }
    auto db = open().value();
    // The load replaced :Old with the two :S nodes, and :After was written on top; a replay that
    // missed the load or ran it out of order would change one of these counts.
    EXPECT_EQ(count(*db, "MATCH (n:S) RETURN n"), 2) << with_snapshots;
    EXPECT_EQ(count(*db, "MATCH (n:Old) RETURN n"), 0) << with_snapshots;
    EXPECT_EQ(count(*db, "MATCH (n:After) RETURN n"), 1) << with_snapshots;
    EXPECT_EQ(db->relationship_count(), 1u) << with_snapshots;
  }
}

// The batch a load into a log-only database logged when it built every
// event first: a Clear, the indexes no constraint owns, the constraints,
// then every node and relationship from the graph's payload.
std::vector<store::MutationEvent> rebuild_event_list(const store::InMemoryGraph& graph) {
  // The payload is this function's own copy, which is why the properties can be moved out of it
  // below.
  store::SnapshotPayload payload = graph.snapshot_payload();
  std::vector<store::MutationEvent> events;
  // Comes first, so that a replay drops whatever the log built up before the load.
  events.emplace_back(store::MutationEvent::Clear{});
  std::set<std::string> owned;
  for (const auto& constraint : payload.constraints) {
    // Gathered before the index loop: an index owned by a constraint gets no event of its own,
    // since the constraint's event brings it back.
    if (constraint.owned_index) owned.insert(*constraint.owned_index);
  }
  for (const auto& index : payload.indexes) {
    if (owned.contains(index.name)) continue;
    events.emplace_back(store::MutationEvent::CreateIndex{store::request_from_definition(index), false});
  }
  for (const auto& constraint : payload.constraints) {
    events.emplace_back(
        store::MutationEvent::CreateConstraint{store::request_from_definition(constraint), false});
  }
  // Nodes go before relationships, because a relationship event names its two end nodes by id and
  // they must exist when it is replayed.
  for (auto& node : payload.nodes) {
    events.emplace_back(store::MutationEvent::CreateNode{node.id, node.labels.to_strings(),
                                                         std::move(node.properties)});
  }
  for (auto& rel : payload.relationships) {
    events.emplace_back(store::MutationEvent::CreateRelationship{
        rel.id, rel.src, rel.dst, rel.rel_type.str(), std::move(rel.properties)});
  }
  return events;
}

// Every log segment of a directory, by name.
std::map<std::string, std::vector<std::uint8_t>> segment_files(const std::filesystem::path& dir) {
  // Keyed by name and holding whole contents, so comparing two maps compares the number of
  // segments, their names and their bytes.
  std::map<std::string, std::vector<std::uint8_t>> out;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    // Other files in the directory are left out of the comparison.
    if (entry.path().extension() != ".wal") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    // Stream buffer iterators read the raw bytes; formatted reading would skip those that look
    // like white space.
    out[entry.path().filename()] = std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
  }
  return out;
}

// Declared ahead so that the test can come before the long check it runs for each limit.
void expect_load_logged_as_event_list(Database& source, const std::vector<std::uint8_t>& bytes,
                                      std::uint32_t limit);

// A snapshot loaded into a database with a log and no snapshots is logged
// one event at a time from the graph: the log holds exactly the bytes of
// the whole event list (in one batch record or split over many alike), and
// a reopen replays them into the graph that was loaded. The graph
// has labels, properties of many kinds, relationships with properties,
// deleted ids, an index, constraints that own an index and one that does
// not, and more events than a list encodes in one piece.
TEST(DurableDatabase, ALoadedSnapshotIsLoggedAsItsEventListAndReopensAsTheGraph) {
  auto source = Database::in_memory();
  ok(*source, "CREATE INDEX by_name FOR (n:Person) ON (n.name)");
  ok(*source, "CREATE TEXT INDEX by_motto FOR (n:Person) ON (n.motto)");
  ok(*source, "CREATE CONSTRAINT unique_mail FOR (n:Person) REQUIRE n.mail IS UNIQUE");
  ok(*source, "CREATE CONSTRAINT typed_since FOR ()-[r:WORKS_AT]-() REQUIRE r.since IS :: INTEGER");
  // Makes 4500 people, each with a company and a relationship. Where i is a multiple of 3 the note
  // is null, so relationships differ in the properties they hold.
  ok(*source,
     "UNWIND range(1, 4500) AS i "
     "CREATE (p:Person:Member {name: 'p' + toString(i), mail: toString(i) + '@example.org', age: i, "
     "score: i / 7.0, active: i % 2 = 0, tags: ['t' + toString(i % 5), 'all'], ranks: range(0, i % 6), "
     "motto: 'motto ' + toString(i), born: date({year: 1950 + i % 50, month: 1 + i % 12, day: 1}), "
     "seen: datetime({year: 2024, month: 3, day: 1 + i % 28, hour: i % 24, timezone: 'Europe/Paris'}), "
     "wait: duration({days: i, seconds: i % 60}), at: point({x: i, y: -i}), "
     "weights: [i / 2.0, -0.5]})"
     "-[:WORKS_AT {since: 2000 + i % 20, weight: i / 3.0, note: CASE WHEN i % 3 = 0 THEN null ELSE 'n' END}]->"
     "(:Company {name: 'c' + toString(i), founded: localdatetime({year: 1990, month: 1, day: 1})})");
  // Removes the 450 people whose age ends in 0 with their relationships, leaving gaps in the ids
  // that the load has to keep.
  ok(*source, "MATCH (n:Person) WHERE n.age % 10 = 0 DETACH DELETE n");
  // Removes another 450 companies, those of i ending in 7. What is left is 4050 people, 4050
  // companies and 4500 - 450 - 450 = 3600 relationships.
  ok(*source, "MATCH (c:Company) WHERE c.name ENDS WITH '7' DETACH DELETE c");
  auto bytes = source->save_snapshot_to_vec({}).value().bytes;
  // At the longest record, and with a batch record limit that splits the
  // load over many records.
  for (std::uint32_t limit : {wal::kMaxRecordLen, std::uint32_t{65536}}) {
    SCOPED_TRACE(limit);
    expect_load_logged_as_event_list(*source, bytes, limit);
  }
}

void expect_load_logged_as_event_list(Database& source, const std::vector<std::uint8_t>& bytes,
                                      std::uint32_t limit) {
  // Used for both logs and the reopens, so that the directory is the one difference between their
  // settings.
  auto config = [limit](const std::filesystem::path& dir) {
    wal::WalConfig c = wal_config(dir);
    c.batch_record_limit = limit;
    return c;
  };
  TempDir tmp;
  {
    auto db = Database::open_with_wal(config(tmp / "wal")).value();
    // The block ends straight after the load, which closes the database before its segments are
    // read.
    ASSERT_TRUE(db->load_snapshot_from_bytes_with_credentials(bytes, std::nullopt));
  }
  {
    // The whole list of the same graph's events, committed to a log of its
    // own: TxBegin at 1, the batches, TxCommit.
    auto loaded = Database::in_memory();
    ASSERT_TRUE(loaded->load_snapshot_from_bytes_with_credentials(bytes, std::nullopt));
    auto events = rebuild_event_list(*loaded->live_store().graph());
    // The list has 11705 events: the Clear, two indexes, two constraints, 8100 nodes and 3600
    // relationships. The check keeps the test above the 8192 mark if its data is changed.
    ASSERT_GT(events.size(), 8192u);
    auto opened = wal::Wal::open(config(tmp / "listed")).value();
    auto committed = opened.wal->commit_tx_lsn(std::move(events));
    // The outer test is for an error, the inner one for a position being there, which the next
    // lines read.
    ASSERT_TRUE(committed && *committed);
    if (limit == wal::kMaxRecordLen) {
      // The begin is record 1, the whole list fits in batch record 2, and the commit is record 3.
      EXPECT_EQ(**committed, wal::Lsn(3));
    } else {
      // With the begin at 1 and the commit last, a position above 20 means at least 19 batch
      // records.
      EXPECT_GT(**committed, wal::Lsn(20));
    }
    ASSERT_TRUE(opened.wal->close());
  }
  const auto logged = segment_files(tmp / "wal");
  // Two empty maps would be equal, so the comparison below needs this first.
  ASSERT_FALSE(logged.empty());
  EXPECT_EQ(logged, segment_files(tmp / "listed"));

  {
    auto reopened = Database::open_with_wal(config(tmp / "wal")).value();
    // Compared with the source that the snapshot was saved from, so a value lost in saving,
    // loading, logging or replay would show.
    const auto expected = source.live_store().graph()->snapshot_payload();
    const auto replayed = reopened->live_store().graph()->snapshot_payload();
    EXPECT_EQ(replayed.nodes, expected.nodes);
    EXPECT_EQ(replayed.relationships, expected.relationships);
    EXPECT_EQ(replayed.indexes, expected.indexes);
    EXPECT_EQ(replayed.constraints, expected.constraints);
    // The indexes answer as they did: 44, 441..449 and 4401..4499 less the
    // deleted ages ending in 0.
    EXPECT_EQ(count(*reopened, "MATCH (n:Person) WHERE n.motto CONTAINS 'motto 44' RETURN n"), 100);
    // Person p17 is still there, but company c17 was deleted because its name ends in 7, and the
    // relationship went with it; p18 below kept both.
    EXPECT_EQ(count(*reopened, "MATCH (n:Person {name: 'p17'})-[:WORKS_AT]->(c) RETURN c"), 0);
    EXPECT_EQ(count(*reopened, "MATCH (n:Person {name: 'p18'})-[:WORKS_AT]->(c) RETURN c"), 1);
    // The person of i = 1 survived the deletes, so this mail is taken; the refusal shows that the
    // replayed constraint has its index filled.
    auto refused = exec(*reopened, "CREATE (:Person {mail: '1@example.org'})");
    ASSERT_FALSE(refused);
    EXPECT_EQ(ZelkError::from_anyhow(refused.error()).code(), ZelkErrorCode::UniqueConstraint);
    // The log goes on after the load's records.
    ok(*reopened, "CREATE (:After)");
  }
  auto again = Database::open_with_wal(config(tmp / "wal")).value();
  EXPECT_EQ(count(*again, "MATCH (n:After) RETURN n"), 1);
  // The second reopen replays the load and the write made after the first reopen: the source's
  // nodes plus one.
  EXPECT_EQ(again->node_count(), source.node_count() + 1);
}

// A write refused because the log could not be written (a full disk) is
// not there after a reopen, whichever path it ran on and whether the
// database is a log directory or a named container: neither the group
// flusher nor the closing flush writes it later.
TEST(DurableDatabase, AWriteReportedAsFailedIsNotThereAfterAReopen) {
  struct Case {
    const char* what;
    const char* statement;
    bool named;
  };
  // Crosses the two write paths with the two kinds of storage, as each pair has its own way to the
  // log.
  const Case cases[] = {
      {"in place", "CREATE (:P {v: 2})", false},
      {"on a copy", "CREATE (:P {v: 2})-[:R]->(:Q)", false},
      {"named, in place", "CREATE (:P {v: 2})", true},
      {"named, on a copy", "CREATE (:P {v: 2})-[:R]->(:Q)", true},
  };
  for (const Case& c : cases) {
    TempDir tmp;
    auto open = [&] {
      return c.named ? Database::open_named((tmp / "db.zelkdb").string(), {})
                     : Database::open_with_wal(wal_config(tmp / "wal"));
    };
    {
      auto db = open().value();
      ok(*db, "CREATE (:P {v: 1})");
      {
        // The faults are meant for the one statement in this block and end with it.
        wal::testing::ScriptedFaults full([](wal::io::Op op, std::string_view path, std::size_t bytes,
                                             std::size_t) {
          // Half of a segment write reaches the file, then the disk is full.
          if (op != wal::io::Op::Write || !path.ends_with(".wal")) return wal::io::Fault{};
          // Writes shrink until they fail. Of 8 bytes 4 are written; if the rest is tried again, 4
          // gives 2, 2 gives 1, and the last single byte gets ENOSPC, so a torn record is left in
          // the file.
          return bytes > 1 ? wal::io::Fault{0, bytes / 2} : wal::io::Fault{ENOSPC};
        });
        auto failed = exec(*db, c.statement);
        ASSERT_FALSE(failed) << c.what;
        EXPECT_EQ(ZelkError::from_anyhow(failed.error()).code(), ZelkErrorCode::Io) << c.what;
      }
      // Room again: the database still refuses until it is reopened.
      EXPECT_FALSE(exec(*db, "MATCH (n) RETURN n")) << c.what;
    }
    {
      auto db = open().value();
      // Just the first :P is there. A later flush of the refused record would make this 2, and on
      // the copy path would also bring the :Q checked next.
      EXPECT_EQ(count(*db, "MATCH (n:P) RETURN n.v"), 1) << c.what;
      EXPECT_EQ(count(*db, "MATCH (n:Q) RETURN n"), 0) << c.what;
      // The reopened log must take new records after the torn one; the last open of the loop then
      // finds v = 1 and v = 3.
      ok(*db, "CREATE (:P {v: 3})");
    }
    auto db = open().value();
    EXPECT_EQ(count(*db, "MATCH (n:P) RETURN n.v"), 2) << c.what;
  }
}

TEST(DurableDatabase, ADisabledLogConfiguration) {
  // A disabled log is not an error here: the database opens without a recorder and takes writes in
  // memory.
  auto db = Database::open_with_wal(wal::WalConfig::disabled());
  ASSERT_TRUE(db);
  EXPECT_FALSE((*db)->has_wal_recorder());
  ok(**db, "CREATE (:P)");
  EXPECT_EQ((*db)->node_count(), 1u);

  TempDir tmp;
  // With managed snapshots the same configuration is refused, as they need a log beside them.
  auto refused = Database::open_with_wal_snapshots(wal::WalConfig::disabled(),
                                                   wal::SnapshotConfig{tmp / "snaps", 1, 1}, {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code(), ZelkErrorCode::Config);
  EXPECT_EQ(refused.error().message(), "managed snapshots require WAL enabled");
  EXPECT_TRUE(std::filesystem::is_directory(tmp / "snaps")) << "created before the refusal";
}

TEST(DurableDatabase, LoadingBytesWithoutTheSnapshotMagicChangesNothing) {
  TempDir tmp;
  auto db = Database::open_with_wal(wal_config(tmp / "wal")).value();
  ok(*db, "CREATE (:P)");
  const std::uint64_t version = db->live_store().version();
  // Three inputs of 6, 17 and 64 bytes; the last is built by count, because a literal would end at
  // its first zero byte.
  const std::string not_snapshots[] = {"ZIZAVU", "ZIZAVUR2 and more", std::string(64, '\0')};
  for (const std::string& text : not_snapshots) {
    // Copied by iterators, so the zero bytes are kept.
    const std::vector<std::uint8_t> bytes(text.begin(), text.end());
    auto loaded = db->load_snapshot_from_bytes_with_credentials(bytes, std::nullopt);
    ASSERT_FALSE(loaded) << text;
    EXPECT_EQ(loaded.error().code(), ZelkErrorCode::SnapshotCodec) << text;
    EXPECT_EQ(loaded.error().message(), "snapshot bytes have unrecognized magic") << text;
  }
  // The refused loads published nothing, so the version is still that of the one CREATE.
  EXPECT_EQ(db->live_store().version(), version);
  EXPECT_EQ(db->node_count(), 1u);
}

// Fails the creation of every snapshot file.
class FailSnapshots final : public wal::io::FaultInjector {
 public:
  // Matches on the creation of a path containing .lsnap, so log writes and other file operations
  // go through while checkpoints fail with EIO.
  wal::io::Fault before(wal::io::Op op, std::string_view path, std::size_t) override {
    if (op == wal::io::Op::Create && path.find(".lsnap") != std::string_view::npos) return {EIO};
    return {};
  }
};

TEST(DurableDatabase, AFailedCheckpointDoesNotLoseTheCommittedWrite) {
  TempDir tmp;
  wal::SnapshotConfig managed{tmp / "snaps", 1, 1};
  {
    auto db = Database::open_with_wal_snapshots(wal_config(tmp / "wal"), managed, {}).value();
    FailSnapshots failing;
    // The injector is held by pointer, so it must be unset while the object is still alive.
    wal::io::set_fault_injector(&failing);
    ok(*db, "CREATE (:P)-[:R]->(:P)");
    ok(*db, "CREATE (:Q)");
    // The clear has the same duty as a statement: it is logged and published even though no
    // snapshot file can be created.
    ASSERT_TRUE(db->try_clear());
    ok(*db, "CREATE (:Z)");
    wal::io::set_fault_injector(nullptr);
    // Several checkpoints may have failed by now, but one failure is handed out and the next call
    // finds none.
    auto failure = db->take_checkpoint_failure();
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->code(), ZelkErrorCode::Io);
    EXPECT_FALSE(db->take_checkpoint_failure()) << "reported once";
    // The clear removed the three nodes made before it, which leaves the first :Z.
    EXPECT_EQ(db->node_count(), 1u) << "every write was published";
    ok(*db, "CREATE (:Z)");
    EXPECT_FALSE(db->take_checkpoint_failure()) << "the next checkpoint succeeds";
  }
  auto db = Database::open_with_wal_snapshots(wal_config(tmp / "wal"), managed, {}).value();
  // Both :Z nodes, the first written while checkpoints failed and the second after they worked
  // again.
  EXPECT_EQ(db->node_count(), 2u);
  EXPECT_EQ(count(*db, "MATCH (n:Z) RETURN n"), 2);
}

}  // namespace
}  // namespace zelk::database
