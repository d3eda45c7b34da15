// The cursors of writing statements (streaming_write.hpp): when the writes
// happen, which road a plan takes, and, over a corpus of statements, that a
// stream writes and answers exactly what execute_write_statement does.
#include <gtest/gtest.h>

#include "executor/write/streaming_write.hpp"
#include "executor/write/write_fixture.hpp"
#include "store/graph/graph.hpp"

namespace zelk::executor::test {
namespace {

using Lines = std::vector<std::string>;

// A statement opened as a cursor on the fixture's graph; the compiled query
// outlives the cursor.
struct OpenStream {
  compiler::CompiledQuery query;
  BuildResult cursor;
};

std::unique_ptr<OpenStream> open(WriteFixture& f, const std::string& text) {
  auto out = std::make_unique<OpenStream>();
  out->query = f.compile(text);
  out->cursor = open_mutable_union_cursor(f.graph, out->query, f.params);
  return out;
}

// The rows of the whole stream as lines, or {"error: ..."}.
Lines drain_lines(RowSource& cursor) {
  auto rows = drain(cursor);
  if (!rows) return {"error: " + rows.error().display()};
  Lines out;
  for (const auto& row : project_rows(std::move(*rows)).arrays.rows) {
    std::string line;
    for (std::size_t i = 0; i < row.size(); ++i) line += (i > 0 ? " | " : "") + show(row[i]);
    out.push_back(std::move(line));
  }
  return out;
}

Lines stream_lines(WriteFixture& f, const std::string& text) {
  auto s = open(f, text);
  if (!s->cursor) return {"error: " + s->cursor.error().display()};
  return drain_lines(**s->cursor);
}

// a -R-> b, a -S-> c, c -R-> c.
struct SmallGraph : WriteFixture {
  SmallGraph() {
    auto a = node({"A"}, {{"v", std::int64_t{1}}});
    auto b = node({"B"}, {{"v", std::int64_t{2}}});
    auto c = node({"C"}, {{"v", std::int64_t{3}}});
    rel(a, b, "R");
    rel(a, c, "S");
    rel(c, c, "R");
  }
};

TEST(StreamingWrite, WritesWithoutRowsHappenOnTheFirstPull) {
  WriteFixture f;
  const std::string text = "UNWIND [1, 2, 3] AS x CREATE (:N {x: x})";
  EXPECT_TRUE(plan_streams_writes(f.compile(text).plan));
  auto s = open(f, text);
  ASSERT_TRUE(s->cursor);
  EXPECT_TRUE(f.nodes().empty()) << "nothing written before the first pull";
  Row row;
  auto pulled = (*s->cursor)->next_row(row);
  ASSERT_TRUE(pulled);
  EXPECT_FALSE(*pulled) << "a streaming write yields no rows";
  EXPECT_EQ(f.nodes(), (Lines{"(#0:N {x: 1})", "(#1:N {x: 2})", "(#2:N {x: 3})"}));
  pulled = (*s->cursor)->next_row(row);
  ASSERT_TRUE(pulled);
  EXPECT_FALSE(*pulled);
}

TEST(StreamingWrite, PlansThatReturnRowsRunAtTheOpening) {
  WriteFixture f;
  const std::string text = "UNWIND [1, 2] AS x CREATE (n:N {x: x}) RETURN n.x AS x";
  EXPECT_FALSE(plan_streams_writes(f.compile(text).plan));
  auto s = open(f, text);
  ASSERT_TRUE(s->cursor);
  EXPECT_EQ(f.nodes().size(), 2u) << "every write is done inside the opening";
  EXPECT_EQ(drain_lines(**s->cursor), (Lines{"1", "2"}));

  // FOREACH and DELETE roots, and inputs that read the store, run at once too.
  for (const char* at_once : {"FOREACH (x IN [1] | CREATE (:F))", "MATCH (n:N) DELETE n",
                              "MATCH (n:N) SET n.y = 1", "MATCH (a)-[:R]->(b) CREATE (b)-[:R]->(a)"}) {
    EXPECT_FALSE(plan_streams_writes(f.compile(at_once).plan)) << at_once;
  }
  for (const char* streams : {"MERGE (:M {k: 1})", "UNWIND [1, 2] AS x WITH x WHERE x > 1 MERGE (:K {k: x})",
                              "WITH 1 AS x LIMIT 1 CREATE (:L)"}) {
    EXPECT_TRUE(plan_streams_writes(f.compile(streams).plan)) << streams;
  }
}

TEST(StreamingWrite, FailuresAtTheOpeningAndOnThePull) {
  WriteFixture f;
  f.constraint("need_name", store::ConstraintKind::exists(), "P", {"name"});
  // Run at once: the failure comes from the opening.
  auto at_once = open(f, "CREATE (p:P) RETURN p");
  ASSERT_FALSE(at_once->cursor);
  EXPECT_NE(at_once->cursor.error().display().find("22N77"), std::string::npos)
      << at_once->cursor.error().display();
  // Streaming: from the pull, after the row's writes (the caller rolls back).
  EXPECT_EQ(stream_lines(f, "UNWIND [1, 2] AS x CREATE (:Q {x: x}) CREATE (:P)").size(), 1u);
  EXPECT_NE(stream_lines(f, "UNWIND [1, 2] AS x CREATE (:Q {x: x}) CREATE (:P)")[0].find("22N77"),
            std::string::npos);
  // An evaluation error in a write clause fails the stream, as in execute.
  EXPECT_EQ(stream_lines(f, "UNWIND [0] AS x CREATE (:Z {v: 1 / x})"),
            Lines{"error: " + f.fails("UNWIND [0] AS x CREATE (:Z {v: 1 / x})")});
}

TEST(StreamingWrite, ExistenceIsCheckedOnceForTheWholeStatement) {
  // The node the first row creates short of its property is completed by
  // the second row's MERGE: execute accepts this, and so does the stream.
  WriteFixture f;
  f.constraint("need_name", store::ConstraintKind::exists(), "P", {"name"});
  const std::string text = "UNWIND [1, 2] AS x MERGE (p:P {id: 1}) ON MATCH SET p.name = 'n'";
  EXPECT_EQ(stream_lines(f, text), Lines{});
  EXPECT_EQ(f.nodes(), Lines{"(#0:P {id: 1, name: 'n'})"});
}

TEST(StreamingWrite, StreamingMergeSeesEarlierRows) {
  WriteFixture f;
  EXPECT_EQ(stream_lines(f, "UNWIND [1, 1, 2, 1] AS k MERGE (:K {k: k})"), Lines{});
  EXPECT_EQ(f.nodes(), (Lines{"(#0:K {k: 1})", "(#1:K {k: 2})"}));
}

TEST(StreamingWrite, DeleteMeansWhatExecuteMeans) {
  {
    SmallGraph f;
    EXPECT_EQ(stream_lines(f, "MATCH (a:A)-[r]->() DELETE a, r"), Lines{});
    EXPECT_EQ(f.nodes(), (Lines{"(#1:B {v: 2})", "(#2:C {v: 3})"}));
    EXPECT_EQ(f.rels(), Lines{"[#2:R #2->#2]"});
  }
  {
    SmallGraph f;
    EXPECT_EQ(stream_lines(f, "MATCH (a:B), (b) DELETE a, b"),
              Lines{"error: " + SmallGraph().fails("MATCH (a:B), (b) DELETE a, b")});
    EXPECT_EQ(stream_lines(f, "MATCH (a), (b) DETACH DELETE a"), Lines{});
    EXPECT_TRUE(f.nodes().empty());
  }
  {
    // A node named by several rows is deleted once.
    WriteFixture f;
    f.node({"X"});
    f.node({"Y"});
    EXPECT_EQ(stream_lines(f, "MATCH (a:X), (b) DELETE a"), Lines{});
    EXPECT_EQ(f.nodes(), Lines{"(#1:Y)"});
  }
}

TEST(StreamingWrite, UnionPartsWriteInTurnAndRemoveDuplicates) {
  WriteFixture f;
  auto s = open(f,
                "UNWIND [1, 1] AS x CREATE (:U {part: 1}) RETURN x "
                "UNION CREATE (:U {part: 2}) RETURN 1 AS x");
  ASSERT_TRUE(s->cursor);
  EXPECT_TRUE(f.nodes().empty()) << "a UNION statement opens its first part on the first pull";
  Row row;
  ASSERT_TRUE((*s->cursor)->next_row(row).value());
  EXPECT_EQ(f.nodes().size(), 2u) << "the first part ran; the second has not";
  auto pulled = (*s->cursor)->next_row(row);
  ASSERT_TRUE(pulled);
  EXPECT_FALSE(*pulled) << "the other rows equal the first";
  EXPECT_EQ(f.nodes().size(), 3u);
}

// Every statement of the corpus through a stream and through the write
// executor, each on its own copy of one graph: the same rows (or error) and
// the same graph afterwards.
TEST(StreamingWrite, StreamsWriteWhatExecuteWrites) {
  const char* corpus[] = {
      "UNWIND range(1, 5) AS i CREATE (:N {i: i})",
      "UNWIND range(1, 3) AS i CREATE (a:N {i: i})-[:T]->(b:M) RETURN a.i AS i, b",
      "MATCH (a)-[:R]->(b) CREATE (b)-[:R]->(a)",
      "MATCH (a) CREATE (a)-[:SELF]->(a)",
      "MATCH (n) WHERE n.v > 1 SET n.w = n.v * 10",
      "MATCH (n) REMOVE n.v",
      "MATCH (n:A) SET n:Extra, n += {q: 1}",
      "UNWIND [1, 2, 3, 1] AS k MERGE (m:K {k: k}) ON CREATE SET m.new = true ON MATCH SET m.seen = true",
      "MATCH (a:A) MERGE (a)-[:R]->(b:B {v: 2})",
      "MATCH (a)-[r]->(b) DELETE r",
      "MATCH (a)-[r]->() DELETE a, r",
      "MATCH (n) DETACH DELETE n",
      "MATCH (n), (m) DETACH DELETE n",
      "MATCH (n:A) DELETE n",
      "UNWIND [1, 2] AS x FOREACH (y IN [x, x] | CREATE (:F {y: y}))",
      "UNWIND [3, 0] AS x CREATE (:D {v: 6 / x})",
      "WITH [1, 2] AS xs UNWIND xs AS x WITH x WHERE x > 1 CREATE (:W {x: x})",
      "MATCH (n) WITH n ORDER BY n.v DESC LIMIT 2 SET n.top = true",
      "CREATE (a:P) RETURN a UNION ALL CREATE (b:P) RETURN b AS a",
      "MATCH (n:A) RETURN n.v AS v UNION MATCH (n:A) SET n.v = 1 RETURN n.v AS v",
      "OPTIONAL MATCH (z:Zzz) CREATE (:O {missing: z IS NULL})",
      "OPTIONAL MATCH (z:Zzz) SET z.v = 1",
      "OPTIONAL MATCH (z:Zzz) REMOVE z.v, z:L",
      "OPTIONAL MATCH (z:Zzz) CREATE (z)-[:R]->(:B)",
      "OPTIONAL MATCH (z:Zzz) MERGE (z)-[:R]->(:B)",
      "OPTIONAL MATCH (z:Zzz) DELETE z",
      "UNWIND [null, 1] AS x CREATE (:N {v: x})",
      "UNWIND [null] AS x MERGE (:N {v: x})",
      "WITH null AS n SET n.v = 1",
      "UNWIND [1, 2] AS x CREATE (:N {v: toInteger('a' + x)})",
      "UNWIND ['a'] AS x CREATE (:N {v: x + 1, w: range(1, x)})",
      "UNWIND [1, 2] AS x CREATE (:E) WITH count(*) AS c CREATE (:Count {c: c})",
  };
  for (const char* text : corpus) {
    SmallGraph by_execute;
    SmallGraph by_stream;
    Lines expected;
    if (auto rows = by_execute.run(text)) {
      for (const auto& row : project_rows(std::move(*rows)).arrays.rows) {
        std::string line;
        for (std::size_t i = 0; i < row.size(); ++i) line += (i > 0 ? " | " : "") + show(row[i]);
        expected.push_back(std::move(line));
      }
    } else {
      expected = {"error: " + rows.error().display()};
    }
    const Lines got = stream_lines(by_stream, text);
    EXPECT_EQ(got, expected) << text;
    if (expected.size() == 1 && expected[0].starts_with("error: ")) continue;  // rolled back
    EXPECT_EQ(by_stream.dump(), by_execute.dump()) << text;
  }
}

// Statements over a parameter list of maps (the bulk load's shape), through
// a stream and through the write executor: the stream shares its parameters
// with the cursors it opens instead of copying them, and answers, writes
// and fails exactly as execute does; execute leaves the caller's map as it
// was.
TEST(StreamingWrite, ParameterDrivenStreamsWriteWhatExecuteWrites) {
  const char* corpus[] = {
      "UNWIND $rows AS r CREATE (:P {id: r.id, name: r.name})",
      "UNWIND $rows AS r MERGE (p:P {id: r.id}) ON CREATE SET p.name = r.name",
      "UNWIND $rows AS r MATCH (n) WHERE n.v = r.id SET n.name = r.name",
      "UNWIND $rows AS r MATCH (a {v: r.id}), (b {v: $k}) CREATE (a)-[:K {w: r.id}]->(b)",
      "UNWIND $rows AS r CREATE (p:P {id: r.id}) RETURN p.id AS id, $k AS k",
      "UNWIND $rows AS r CREATE (:P {id: r.id}) WITH count(*) AS c CREATE (:C {c: c, k: $k})",
      "UNWIND $rows AS r CREATE (:P {v: 6 / (r.id - 2)})",
      ("UNWIND $rows AS r CREATE (:P {id: r.id}) RETURN r.id AS id "
       "UNION UNWIND $rows AS r RETURN r.id % 2 AS id"),
  };
  const ZelkValue rows = list({map({{"id", std::int64_t{1}}, {"name", ZelkValue("a")}}),
                               map({{"id", std::int64_t{2}}, {"name", ZelkValue("b")}}),
                               map({{"id", std::int64_t{3}}, {"name", ZelkValue("c")}})});
  for (const char* text : corpus) {
    SmallGraph by_execute;
    SmallGraph by_stream;
    for (WriteFixture* f : {static_cast<WriteFixture*>(&by_execute),
                            static_cast<WriteFixture*>(&by_stream)}) {
      f->param("rows", rows);
      f->param("k", ZelkValue(std::int64_t{3}));
    }
    const ParamMap before = by_execute.params;
    Lines expected;
    if (auto got = by_execute.run(text)) {
      for (const auto& row : project_rows(std::move(*got)).arrays.rows) {
        std::string line;
        for (std::size_t i = 0; i < row.size(); ++i) line += (i > 0 ? " | " : "") + show(row[i]);
        expected.push_back(std::move(line));
      }
    } else {
      expected = {"error: " + got.error().display()};
    }
    EXPECT_EQ(by_execute.params, before) << text;
    EXPECT_EQ(stream_lines(by_stream, text), expected) << text;
    if (expected.size() == 1 && expected[0].starts_with("error: ")) continue;  // rolled back
    EXPECT_EQ(by_stream.dump(), by_execute.dump()) << text;
  }
}

}  // namespace
}  // namespace zelk::executor::test
