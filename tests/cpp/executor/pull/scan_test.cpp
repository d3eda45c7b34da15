// The scan cursors: lazy whole-graph and label scans, bound variables,
// property, range and index scans, id seeks.
#include <gtest/gtest.h>

#include "executor/profile.hpp"
#include "executor/pull/scan/node_scan.hpp"
#include "executor/test_util.hpp"
#include "pull_support.hpp"

namespace zelk::executor::test {
namespace {

using compiler::LabelGroups;

// Pulls the cursor to its end and collects the node ids in the order received. The cursor must
// bind var to a node in every row, as the value is read unchecked. One Row is reused for all
// pulls, and an error ends the loop after failing the test.
std::vector<std::uint64_t> node_ids(RowSource& cursor, VarId var) {
  std::vector<std::uint64_t> out;
  Row row;
  for (;;) {
    PullResult r = cursor.next_row(row);
    EXPECT_TRUE(r.has_value()) << r.error().display();
    if (!r || !*r) return out;
    out.push_back(row.get(var)->node_id());
  }
}

// With 2500 nodes the batches are 1024, 1024 and 452 ids. The loop bounds count rows already
// pulled, so each refill is observed exactly at the row that causes it.
TEST(PullScan, AStableScanReadsTheStoreIn1024IdBatches) {
  PullFixture f;
  for (int i = 0; i < 2500; ++i) f.node({"L"});
  NodeScanSource scan(std::make_unique<ArgumentSource>(), f.graph, VarId(0), nullptr, true);
  Row row;
  ASSERT_EQ(scan.next_row(row), PullResult(true));
  EXPECT_EQ(scan.refills(), 1u);
  EXPECT_EQ(scan.buffered(), 1024u);
  for (int i = 1; i < 1024; ++i) ASSERT_EQ(scan.next_row(row), PullResult(true));
  EXPECT_EQ(scan.refills(), 1u);
  // Row 1025 is the first that the first batch can't serve.
  ASSERT_EQ(scan.next_row(row), PullResult(true));
  EXPECT_EQ(scan.refills(), 2u);
  EXPECT_EQ(scan.buffered(), 1024u);
  for (int i = 1026; i <= 2048; ++i) ASSERT_EQ(scan.next_row(row), PullResult(true));
  // Ids start at 0, so the 2048th row carries id 2047.
  EXPECT_EQ(row.get(VarId(0))->node_id(), 2047u);
  ASSERT_EQ(scan.next_row(row), PullResult(true));
  EXPECT_EQ(scan.refills(), 3u);
  EXPECT_EQ(scan.buffered(), 452u);
  for (int i = 2050; i <= 2500; ++i) ASSERT_EQ(scan.next_row(row), PullResult(true));
  EXPECT_EQ(scan.next_row(row), PullResult(false));
  // Finding the end costs no fourth refill.
  EXPECT_EQ(scan.refills(), 3u);

  // A single-label scan reads the label's list the same way; an unstable
  // scan takes every id at once.
  const LabelGroups label{{"L"}};
  NodeScanSource by_label(std::make_unique<ArgumentSource>(), f.graph, VarId(0), &label, true);
  ASSERT_EQ(by_label.next_row(row), PullResult(true));
  EXPECT_EQ(by_label.buffered(), 1024u);
  NodeScanSource unstable(std::make_unique<ArgumentSource>(), f.graph, VarId(0), nullptr, false);
  ASSERT_EQ(unstable.next_row(row), PullResult(true));
  EXPECT_EQ(unstable.buffered(), 2500u);
}

// Even ids carry A and odd ids B. Without 1 and 4 the whole scan leaves 0, 2, 3, 5 and the A scan
// 0, 2, whether or not the store is declared stable.
TEST(PullScan, DeletedNodesAreSkippedInAscendingOrder) {
  PullFixture f;
  for (int i = 0; i < 6; ++i) f.node({i % 2 == 0 ? "A" : "B"});
  ASSERT_TRUE(f.graph.delete_node(1));
  ASSERT_TRUE(f.graph.delete_node(4));
  for (bool stable : {true, false}) {
    NodeScanSource scan(std::make_unique<ArgumentSource>(), f.graph, VarId(3), nullptr, stable);
    EXPECT_EQ(node_ids(scan, VarId(3)), (std::vector<std::uint64_t>{0, 2, 3, 5}));
    const LabelGroups a{{"A"}};
    NodeScanSource label(std::make_unique<ArgumentSource>(), f.graph, VarId(3), &a, stable);
    EXPECT_EQ(node_ids(label, VarId(3)), (std::vector<std::uint64_t>{0, 2}));
  }
  // Each input row scans again.
  NodeScanSource twice(std::make_unique<CountingSource>(empty_rows(2)), f.graph, VarId(0), nullptr,
                       true);
  EXPECT_EQ(node_ids(twice, VarId(0)), (std::vector<std::uint64_t>{0, 2, 3, 5, 0, 2, 3, 5}));
}

// Covers the reuse of one cursor for many outer rows: the caller changes the shared row, restarts
// the ended scan and pulls again, without building a new cursor.
TEST(PullScan, AnEndedScanInALentRowRestartsAsNew) {
  PullFixture f;
  for (int i = 0; i < 5; ++i) f.node({i % 2 == 0 ? "A" : "B"});
  const LabelGroups a{{"A"}};
  for (bool stable : {true, false}) {
    // The outer row binds VarId(0); the scan binds VarId(1) in it and
    // leaves it empty once ended, for every outer row in turn.
    Row row;
    // The source refers to this very Row, so the test must write the outer values into the same
    // object that it passes to next_row.
    NodeScanSource scan(std::make_unique<LentRowSource>(row), f.graph, VarId(1), &a, stable,
                        /*in_place=*/true);
    for (std::int64_t outer = 0; outer < 3; ++outer) {
      row = row_of({{0, ZelkValue(outer)}});
      // A new scan is ready to run; from the second outer row on it has ended and needs the
      // restart.
      if (outer > 0) {
        ASSERT_TRUE(scan.restart());
      }
      std::vector<std::uint64_t> ids;
      PullResult r;
      // The result is kept outside the loop so that the check after it can tell a plain end from
      // an error.
      while ((r = scan.next_row(row)) == PullResult(true)) {
        EXPECT_EQ(row.get(VarId(0))->as_int(), outer);
        ids.push_back(row.get(VarId(1))->node_id());
      }
      ASSERT_EQ(r, PullResult(false));
      EXPECT_EQ(ids, (std::vector<std::uint64_t>{0, 2, 4}));
      EXPECT_EQ(row.get(VarId(1)), nullptr);
    }
    // Not restarted half-way through its rows.
    ASSERT_TRUE(scan.restart());
    ASSERT_EQ(scan.next_row(row), PullResult(true));
    // One of three rows has been handed out, so the scan is not at its end and refuses.
    EXPECT_FALSE(scan.restart());
  }
  // A cursor that cannot run again says so: its caller builds anew.
  NodeScanSource counted(std::make_unique<CountingSource>(empty_rows(1)), f.graph, VarId(0),
                         nullptr, true);
  // Draining first shows that the refusal below comes from the input, which can't run again, and
  // not from an unfinished scan.
  EXPECT_EQ(drain(counted)->size(), 5u);
  EXPECT_FALSE(counted.restart());
}

// When the input row already holds the variable, the scan passes that row on or drops it,
// depending on whether the node is live and has the labels.
TEST(PullScan, ABoundVariableIsTestedInsteadOfScanned) {
  PullFixture f;
  const auto a = f.node({"A"});
  const auto gone = f.node({"A"});
  ASSERT_TRUE(f.graph.delete_node(gone));
  const LabelGroups label{{"A"}};
  const LabelGroups other{{"B"}};
  auto scan = [&](const LabelGroups* labels, ZelkValue bound) {
    std::vector<Row> rows;
    // Slot 0 is an unrelated value that must travel through untouched, hence the count of 2 for
    // the surviving row.
    rows.push_back(row_of({{1, bound}, {0, ZelkValue(std::int64_t{9})}}));
    return std::make_unique<NodeScanSource>(std::make_unique<CountingSource>(std::move(rows)),
                                            f.graph, VarId(1), labels, true);
  };
  auto live = scan(&label, ZelkValue::node(a));
  auto rows = drain(*live);
  ASSERT_TRUE(rows.has_value());
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0].count(), 2u);
  EXPECT_EQ(drain(*scan(&other, ZelkValue::node(a)))->size(), 0u);
  EXPECT_EQ(drain(*scan(nullptr, ZelkValue::node(gone)))->size(), 0u);
  // Null (an OPTIONAL MATCH that found nothing) matches nothing.
  EXPECT_EQ(drain(*scan(nullptr, ZelkValue()))->size(), 0u);
  // Unlike null, a value of another type is an error and not a missing match.
  auto text = drain(*scan(nullptr, ZelkValue("s")));
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(text.error().kind(), ExecutorError::Kind::ExpectedNodeForExpand);
  EXPECT_EQ(text.error().display(),
            "expected variable VarId(1) to contain a node before expanding a relationship, but "
            "found string");
  // From statements: a second MATCH of the same variable.
  EXPECT_EQ(f.both("MATCH (n:A) MATCH (n) RETURN count(*) AS c"), (Lines{"1"}));
  EXPECT_EQ(f.both("OPTIONAL MATCH (n:Z) MATCH (n) RETURN count(*) AS c"), (Lines{"0"}));
}

// Labels inside one group are alternatives, and a node must satisfy all groups. The nodes are 0
// (A), 1 (A, B), 2 (B) and 3 (C, A), so A and B together leave 1, while B or C leaves 1, 2 and 3.
TEST(PullScan, LabelGroups) {
  PullFixture f;
  f.node({"A"});
  f.node({"A", "B"});
  f.node({"B"});
  f.node({"C", "A"});
  const LabelGroups both{{"A"}, {"B"}};
  NodeScanSource and_scan(std::make_unique<ArgumentSource>(), f.graph, VarId(0), &both, true);
  EXPECT_EQ(node_ids(and_scan, VarId(0)), (std::vector<std::uint64_t>{1}));
  const LabelGroups either{{"B", "C"}};
  NodeScanSource or_scan(std::make_unique<ArgumentSource>(), f.graph, VarId(0), &either, true);
  EXPECT_EQ(node_ids(or_scan, VarId(0)), (std::vector<std::uint64_t>{1, 2, 3}));
  // No node has Z, so the second group rules out even the nodes that have A.
  const LabelGroups missing{{"A"}, {"Z"}};
  NodeScanSource none(std::make_unique<ArgumentSource>(), f.graph, VarId(0), &missing, true);
  EXPECT_EQ(node_ids(none, VarId(0)), (std::vector<std::uint64_t>{}));
  EXPECT_EQ(f.both("MATCH (n:A:B) RETURN node.id(n) AS id"), (Lines{"1"}));
  EXPECT_EQ(f.both("MATCH (n:B|C) RETURN node.id(n) AS id"), (Lines{"1", "2", "3"}));
}

TEST(PullScan, PropertyScans) {
  PullFixture f;
  f.node({"P"}, {{"k", std::int64_t{1}}});
  f.node({"P"}, {{"k", 1.0}});
  f.node({"P"}, {{"k", "1"}});
  f.node({"Q"}, {{"k", std::int64_t{1}}});
  f.node({"P"}, {{"k", std::int64_t{2}}});
  // The first pass runs without an index and the second with one; the expected rows are the same,
  // so choosing an index must not change an answer.
  for (int indexed = 0; indexed < 2; ++indexed) {
    if (indexed == 1) f.index(store::StoredIndexKind::Range, "P", "k");
    // The integer 1 also matches 1.0 on node 1, but not the text '1' on node 2.
    EXPECT_EQ(f.both("MATCH (n:P {k: 1}) RETURN node.id(n) AS id"), (Lines{"0", "1"}));
    // The null in the list matches nothing: '1' finds node 2 and 2 finds node 4.
    EXPECT_EQ(f.both("MATCH (n:P) WHERE n.k IN [2, '1', null] RETURN node.id(n) AS id ORDER BY id"),
              (Lines{"2", "4"}));
    EXPECT_EQ(f.both("MATCH (n {k: 1}) RETURN node.id(n) AS id"), (Lines{"0", "1", "3"}));
    // The sought value changes with each input row; 3 finds nothing and adds no row.
    EXPECT_EQ(f.both("UNWIND [1, 2, 3] AS v MATCH (n:P {k: v}) RETURN v, node.id(n) AS id"),
              (Lines{"1 | 0", "1 | 1", "2 | 4"}));
    EXPECT_EQ(f.both("MATCH (n:P {k: 2}) MATCH (n:P {k: 2}) RETURN node.id(n) AS id"),
              (Lines{"4"}));
  }
  // A value that fails to evaluate fails the statement, as in the read
  // executor.
  const std::string failing = "UNWIND [0] AS z MATCH (n:P {k: 1 / z}) RETURN n";
  // pull_error gives an empty text on success, so this check keeps the next one from passing on
  // two successes.
  EXPECT_NE(f.pull_error(failing), "");
  EXPECT_EQ(f.pull_error(failing), f.error(failing));
}

TEST(PullScan, RangeAndIndexScans) {
  PullFixture f;
  for (int i = 0; i < 200; ++i) {
    // Each integer from 0 to 49 occurs four times, and s runs from s0 to s199. The two nodes added
    // after the loop put a float between 7 and 8 and a text among the integers.
    f.node({"R"}, {{"v", std::int64_t{i % 50}}, {"s", "s" + std::to_string(i)}});
  }
  f.node({"R"}, {{"v", 7.5}});
  f.node({"R"}, {{"v", "text"}});
  // These are compared between the two executors, once without and once with indexes; most have no
  // literal answer here.
  const char* queries[] = {
      "MATCH (n:R) WHERE n.v >= 45 RETURN node.id(n) AS id",
      "MATCH (n:R) WHERE n.v > 5 AND n.v < 8 RETURN n.v AS v ORDER BY v",
      "MATCH (n:R) WHERE n.v >= 40 RETURN n.v AS v ORDER BY v DESC LIMIT 7",
      "MATCH (n:R) WHERE n.v < 3 RETURN node.id(n) AS id ORDER BY n.v, id LIMIT 5",
      "MATCH (n:R) WHERE n.v > null RETURN n",
      "MATCH (n:R) WHERE n.s STARTS WITH 's19' RETURN n.s AS s",
      "MATCH (n:R) WHERE n.s ENDS WITH '99' RETURN n.s AS s",
      "MATCH (n:R) WHERE n.s CONTAINS '5' RETURN count(*) AS c",
      "MATCH (n) WHERE id(n) = 3 RETURN node.id(n) AS id",
      "UNWIND [3, 1, 2] AS i MATCH (n) WHERE id(n) = i RETURN node.id(n) AS id",
      "MATCH (n) WHERE id(n) IN [5, 1, 5, 2.0] RETURN node.id(n) AS id",
  };
  for (int indexed = 0; indexed < 2; ++indexed) {
    if (indexed == 1) {
      f.index(store::StoredIndexKind::Range, "R", "v");
      f.index(store::StoredIndexKind::Text, "R", "s");
    }
    for (const char* q : queries) f.both(q);
  }
  // The rows follow the order of the UNWIND and not that of the ids.
  EXPECT_EQ(f.both("UNWIND [3, 1, 2] AS i MATCH (n) WHERE id(n) = i RETURN node.id(n) AS id"),
            (Lines{"3", "1", "2"}));
  // Four nodes hold 49, so the top three are all 49. The node whose v is a text must not enter a
  // numeric range, or it could take a place.
  EXPECT_EQ(f.both("MATCH (n:R) WHERE n.v >= 48 RETURN n.v AS v ORDER BY v DESC LIMIT 3"),
            (Lines{"49", "49", "49"}));
}

// Checks that the order comes from the index. If the rows were sorted first, some operator would
// have to hand out far more than three of the 5000.
TEST(PullScan, AnOrderedRangeScanStopsAtTheLimit) {
  PullFixture f;
  // Adding 10000 keeps each number at five digits, so the order of the texts is the order of
  // creation.
  for (int i = 0; i < 5000; ++i) f.node({"R"}, {{"v", "k" + std::to_string(10000 + i)}});
  f.index(store::StoredIndexKind::Range, "R", "v");
  const std::string text = "MATCH (n:R) WHERE n.v >= 'k' RETURN n.v AS v ORDER BY n.v LIMIT 3";
  EXPECT_EQ(f.both(text), (Lines{"'k10000'", "'k10001'", "'k10002'"}));
  auto collector = std::make_shared<MetricsCollector>();
  {
    CollectorGuard guard(collector);
    // Uses pull and not both, so that the cursors alone run under the collector.
    EXPECT_EQ(f.pull(text).size(), 3u);
  }
  // The highest row count of any operator; a single one reading past the limit would raise it
  // above 3.
  std::uint64_t most = 0;
  for (const auto& [index, p] : collector->snapshot()) most = std::max(most, p.rows);
  EXPECT_LE(most, 3u);
}

}  // namespace
}  // namespace zelk::executor::test
