// Text and point scans.
#include "executor/read/scan/text_point_scan.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "executor/test_util.hpp"
#include "read_support.hpp"

namespace zelk::executor::test {
namespace {

using namespace compiler;
using Ids = std::vector<std::uint64_t>;
using store::StoredIndexKind;
using store::ZelkPoint;

// Checks which nodes and relationships the text and point scans hand on, with and without an
// index. Most tests build a scan operator by hand, push a start row through its sink into a
// collecting vector, and compare the ids bound in the rows that come out. Ids follow the order of
// insertion, so the expected lists depend on the order of the fixture's calls. The last two tests
// use generated points: one checks that the distance boxes leave out no point in reach, the other
// that an indexed graph and a plain one agree.
Ids node_ids(const std::vector<Row>& rows) {
  Ids out;
  for (const Row& r : rows) out.push_back(r.get(VarId(0))->node_id());
  return out;
}

struct TextGraph : ::testing::TestWithParam<bool> {
  ReadFixture f;
  void SetUp() override {
    f.node({"L"}, {{"s", "hello world"}});  // 0
    f.node({"L"}, {{"s", "Hello"}});        // 1
    f.node({"L"}, {{"s", std::int64_t{5}}});  // 2
    f.node({"L"}, {{"s", "lower"}});        // 3
    f.node({"M"}, {{"s", "hello"}});        // 4
    if (GetParam()) f.index(StoredIndexKind::Text, "L", "s");
  }
  // The default is one empty row, not an empty vector: the scan runs per input row, so without a
  // row there would be nothing to search for. The ids are compared in the order the scan gives
  // them.
  Ids scan(TextPredicate p, ResolvedExpr query, std::vector<Row> rows = std::vector<Row>(1)) {
    NodeByTextScanExec op{std::nullopt, VarId(0), {{"L"}}, "s", p, std::move(query)};
    PipelineContext ctx(f.graph, f.params);
    std::vector<Row> out;
    VectorSink collect(out);
    NodeTextScanSink sink(ctx, op, collect);
    EXPECT_NE(push_all(rows, sink), Step::Stop);
    return node_ids(out);
  }
};

TEST_P(TextGraph, PredicatesAreExactAndCaseSensitive) {
  // Every string starts with the empty string, but node 2 holds the integer 5 and stays out.
  EXPECT_EQ(scan(TextPredicate::StartsWith, lits("")), (Ids{0, 1, 3}));
  EXPECT_EQ(scan(TextPredicate::StartsWith, lits("hello")), (Ids{0}));
  EXPECT_EQ(scan(TextPredicate::EndsWith, lits("lo")), (Ids{1}));
  EXPECT_EQ(scan(TextPredicate::Contains, lits("lo")), (Ids{0, 1, 3}));  // too short for trigrams
  EXPECT_EQ(scan(TextPredicate::Contains, lits("o w")), (Ids{0}));
  EXPECT_EQ(scan(TextPredicate::Contains, lits("HELLO")), (Ids{}));
  EXPECT_EQ(scan(TextPredicate::Contains, null_lit()), (Ids{}));
  // Node 2 holds exactly 5, yet CONTAINS is neither equality nor membership on a plain integer, so
  // it does not match.
  EXPECT_EQ(scan(TextPredicate::Contains, lit(5)), (Ids{}));
  std::vector<Row> bound(1);
  // A null operand yields no rows before the bound value is judged, so the string in place of a
  // node raises no error here. With a real operand it does, as the bound-variable test below
  // shows.
  bound[0].insert(VarId(0), ZelkValue("not a node"));
  EXPECT_EQ(scan(TextPredicate::Contains, null_lit(), std::move(bound)), (Ids{}));
  EXPECT_EQ(f.lines("MATCH (n:L) WHERE n.s CONTAINS 'ell' RETURN node.id(n) AS i"),
            (std::vector<std::string>{"0", "1"}));
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutIndex, TextGraph, ::testing::Bool());

TEST(TextScan, BoundVariableAndRelationships) {
  ReadFixture f;
  auto a = f.node({"L"}, {{"s", "abc"}});
  auto b = f.node({"L"}, {{"s", "xyz"}});
  f.rel(a, b, "T", {{"s", "abc"}});
  f.rel(b, a, "U", {{"s", "abd"}});
  NodeByTextScanExec op{std::nullopt, VarId(0), {{"L"}}, "s", TextPredicate::StartsWith, lits("ab")};
  PipelineContext ctx(f.graph, f.params);
  std::vector<Row> out;
  VectorSink collect(out);
  NodeTextScanSink sink(ctx, op, collect);
  for (ZelkValue v : {ZelkValue::node(a), ZelkValue::node(b)}) {
    Row r;
    r.insert(VarId(0), v);
    ASSERT_NE(sink.push(r), Step::Stop);
  }
  EXPECT_EQ(node_ids(out), (Ids{a}));
  Row wrong;
  wrong.insert(VarId(0), ZelkValue("s"));
  // A bound value that is not a node stops the pipeline, and the reason is left in the context
  // rather than returned by push.
  EXPECT_EQ(sink.push(wrong), Step::Stop);
  EXPECT_EQ(ctx.error->kind(), ExecutorError::Kind::ExpectedNodeForExpand);

  auto rels = [&](std::vector<std::string> types) {
    RelByTextScanExec rop{std::nullopt, VarId(0), VarId(1), VarId(2), std::move(types),
                          Direction::Right, "s", TextPredicate::StartsWith, lits("ab")};
    PipelineContext rctx(f.graph, f.params);
    std::vector<Row> rout;
    VectorSink rcollect(rout);
    RelTextScanSink rsink(rctx, rop, rcollect);
    Row start;
    EXPECT_NE(rsink.push(start), Step::Stop);
    Ids ids;
    for (const Row& r : rout) ids.push_back(r.get(VarId(1))->rel_id());
    return ids;
  };
  // An empty type list means no restriction, so both relationships match: 'abc' and 'abd' start
  // with 'ab'.
  EXPECT_EQ(rels({}), (Ids{0, 1}));
  EXPECT_EQ(rels({"U"}), (Ids{1}));
  // A type the graph does not know gives no rows and no error.
  EXPECT_EQ(rels({"Never"}), (Ids{}));
}

// G and C hold the same three x values, geographic in one and cartesian in the other, so the same
// box or radius can be seen to act differently on each.
struct PointGraph : ::testing::TestWithParam<bool> {
  ReadFixture f;
  void SetUp() override {
    f.node({"G"}, {{"p", ZelkPoint{175, 0, std::nullopt, 4326}}});   // 0
    f.node({"G"}, {{"p", ZelkPoint{-175, 0, std::nullopt, 4326}}});  // 1
    f.node({"G"}, {{"p", ZelkPoint{0, 0, std::nullopt, 4326}}});     // 2
    f.node({"C"}, {{"p", ZelkPoint{175, 0, std::nullopt, 7203}}});   // 3
    f.node({"C"}, {{"p", ZelkPoint{-175, 0, std::nullopt, 7203}}});  // 4
    f.node({"C"}, {{"p", ZelkPoint{0, 0, std::nullopt, 7203}}});     // 5
    f.node({"C"}, {{"p", ZelkPoint{3, 4, 1.0, 9157}}});              // 6
    f.node({"G"}, {{"p", "not a point"}});                           // 7
    if (GetParam()) {
      f.index(StoredIndexKind::Point, "G", "p");
      f.index(StoredIndexKind::Point, "C", "p");
    }
  }
  Ids scan(const char* label, PointPredicate predicate) {
    NodeByPointScanExec op{std::nullopt, VarId(0), {{label}}, "p", std::move(predicate)};
    PipelineContext ctx(f.graph, f.params);
    std::vector<Row> out;
    VectorSink collect(out);
    NodePointScanSink sink(ctx, op, collect);
    Row start;
    EXPECT_NE(sink.push(start), Step::Stop);
    Ids ids = node_ids(out);
    // Sorted so that the comparison does not depend on the order in which a scan finds the points.
    std::sort(ids.begin(), ids.end());
    return ids;
  }
  PointPredicate box(ZelkPoint ll, ZelkPoint ur) {
    // The corners go in as parameters. As an argument of scan, box runs before scan builds its
    // context from f.params.
    f.param("ll", ZelkValue(ll));
    f.param("ur", ZelkValue(ur));
    return PointPredicate{PointPredicate::WithinBBox{ResolvedExpr::Parameter{"ll"}, ResolvedExpr::Parameter{"ur"}}};
  }
  // The distance is a ZelkValue so that tests can pass an integer, a float or something that is no
  // number.
  PointPredicate within(ZelkPoint centre, ZelkValue distance, bool inclusive) {
    f.param("c", ZelkValue(centre));
    f.param("d", std::move(distance));
    return PointPredicate{PointPredicate::WithinDistance{ResolvedExpr::Parameter{"c"},
                                                         ResolvedExpr::Parameter{"d"}, inclusive}};
  }
};

// A point of another SRID than the box or the centre is handed up, so that
// the predicate above the scan refuses it as it does without an index (C
// holds cartesian points in 2D, 7203, and in 3D, 9157).
TEST_P(PointGraph, BoxesAcrossTheAntimeridian) {
  // A geographic box whose west edge, 170, is greater than its east edge, -170, wraps over 180: it
  // holds 175 and -175 but not 0.
  EXPECT_EQ(scan("G", box({170, -10, std::nullopt, 4326}, {-170, 10, std::nullopt, 4326})), (Ids{0, 1}));
  // Cartesian corners do not wrap: the same numbers span -170 to 170, so node 5 at 0 is inside
  // while 175 and -175 are outside. Node 6 is there for its other SRID.
  EXPECT_EQ(scan("C", box({170, -10, std::nullopt, 7203}, {-170, 10, std::nullopt, 7203})), (Ids{5, 6}));
  EXPECT_EQ(scan("C", box({170, -10, std::nullopt, 4326}, {-170, 10, std::nullopt, 4326})), (Ids{3, 4, 5, 6}));
  // The two corners disagree on the SRID, so no point can be ruled out and even 175 and -175 are
  // handed up.
  EXPECT_EQ(scan("C", box({-1, -1, std::nullopt, 7203}, {1, 1, std::nullopt, 4326})), (Ids{3, 4, 5, 6}));
  EXPECT_EQ(scan("G", box({-1, -1, std::nullopt, 4326}, {1, 1, std::nullopt, 4326})), (Ids{2}));
}

TEST_P(PointGraph, Distances) {
  // Nodes 3 and 4 lie exactly 175 away, so the inclusive flag alone decides whether they stay; the
  // strict scan below loses them.
  EXPECT_EQ(scan("C", within({0, 0, std::nullopt, 7203}, ZelkValue(std::int64_t{175}), true)), (Ids{3, 4, 5, 6}));
  EXPECT_EQ(scan("C", within({0, 0, std::nullopt, 7203}, ZelkValue(175.0), false)), (Ids{5, 6}));
  // A distance that is not a number matches nothing, and not even node 6 with its other SRID is
  // handed up.
  EXPECT_EQ(scan("C", within({0, 0, std::nullopt, 7203}, ZelkValue("far"), true)), (Ids{}));
  // z counts when both points carry one; the 2D points are handed up.
  EXPECT_EQ(scan("C", within({0, 0, 0.0, 9157}, ZelkValue(5.0), true)), (Ids{3, 4, 5}));
  // From z = 1 node 6 is exactly 5 away (3, 4, 0). From z = 0 above it was the root of 26, about
  // 5.1, and fell out.
  EXPECT_EQ(scan("C", within({0, 0, 1.0, 9157}, ZelkValue(5.0), true)), (Ids{3, 4, 5, 6}));
  // Haversine metres on WGS-84, across the antimeridian.
  EXPECT_EQ(scan("G", within({179, 0, std::nullopt, 4326}, ZelkValue(800000.0), true)), (Ids{0, 1}));
  // A tenth of a degree of latitude is about 11.1 km, just within 12 km.
  EXPECT_EQ(scan("G", within({0, 0.1, std::nullopt, 4326}, ZelkValue(12000.0), true)), (Ids{2}));
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutIndex, PointGraph, ::testing::Bool());

TEST(PointScan, GeographicDistanceBoxesHoldEveryPointInReach) {
  // Deterministic pseudo-random centres, distances and points, the poles and
  // the antimeridian included.
  std::uint64_t x = 99;
  auto next = [&]() {
    // The multiplication wraps modulo 2^64, which is well defined for unsigned integers, so every
    // run sees the same sequence.
    x = x * 6364136223846793005ULL + 1442695040888963407ULL;
    // Keeps the top 53 bits and divides by 2^53, which gives a double from 0 up to but not
    // including 1.
    return static_cast<double>(x >> 11) / 9007199254740992.0;
  };
  int inside = 0;
  for (int i = 0; i < 20000; ++i) {
    const ZelkPoint c{next() * 360 - 180, next() * 180 - 90, std::nullopt, 4326};
    const double d = std::pow(10.0, next() * 7);  // 1 m to 10000 km
    // The point lies up to 20 degrees from the centre on each axis. Latitude is clamped to the
    // poles, while longitude may run past 180 and is wrapped next: 190 becomes -170.
    const ZelkPoint p{c.x + (next() - 0.5) * 40, std::clamp(c.y + (next() - 0.5) * 40, -90.0, 90.0),
                      std::nullopt, 4326};
    const ZelkPoint q{p.x > 180 ? p.x - 360 : (p.x < -180 ? p.x + 360 : p.x), p.y, std::nullopt, 4326};
    // Points out of reach are skipped, since a box may hold more than the circle but must not hold
    // less.
    if (*store::point_distance(q, c) > d) continue;
    ++inside;
    const auto boxes = geographic_distance_boxes(c.x, c.y, d);
    const bool held = std::any_of(boxes.begin(), boxes.end(), [&](const auto& b) {
      // A box reads as west, south, east, north; one box holding the point is enough.
      return q.x >= b[0] && q.x <= b[2] && q.y >= b[1] && q.y <= b[3];
    });
    EXPECT_TRUE(held) << c.x << " " << c.y << " " << d << " " << q.x << " " << q.y;
  }
  // Guards against a run in which almost every point was skipped and nothing was tested.
  EXPECT_GT(inside, 1000);
  // Over a pole every longitude is in reach.
  const auto polar = geographic_distance_boxes(0, 89.9, 50000);
  EXPECT_TRUE(std::any_of(polar.begin(), polar.end(), [](const auto& b) { return b[0] <= -180 && b[2] >= 180; }));
}

TEST(PointScan, GeographicDistanceThroughTheIndexMatchesTheScan) {
  ReadFixture indexed;
  ReadFixture plain;
  // The index exists before the nodes here, so it is filled by the inserts, unlike in PointGraph.
  indexed.index(StoredIndexKind::Point, "G", "p");
  std::uint64_t x = 7;
  auto next = [&]() {
    x = x * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(x >> 11) / 9007199254740992.0;
  };
  for (int i = 0; i < 400; ++i) {
    const ZelkPoint p{next() * 360 - 180, next() * 180 - 90, std::nullopt, 4326};
    // Both graphs get the same points in the same order, so equal ids mean equal points.
    indexed.node({"G"}, {{"p", p}});
    plain.node({"G"}, {{"p", p}});
  }
  auto scan = [](ReadFixture& f) {
    NodeByPointScanExec op{std::nullopt, VarId(0), {{"G"}}, "p",
                           PointPredicate{PointPredicate::WithinDistance{
                               ResolvedExpr::Parameter{"c"}, ResolvedExpr::Parameter{"d"}, true}}};
    PipelineContext ctx(f.graph, f.params);
    std::vector<Row> out;
    VectorSink collect(out);
    NodePointScanSink sink(ctx, op, collect);
    Row start;
    EXPECT_NE(sink.push(start), Step::Stop);
    Ids ids = node_ids(out);
    std::sort(ids.begin(), ids.end());
    return ids;
  };
  std::size_t found = 0;
  for (int i = 0; i < 60; ++i) {
    const ZelkValue c(ZelkPoint{next() * 360 - 180, next() * 180 - 90, std::nullopt, 4326});
    // From 100 km to about 31,600 km, which is more than half way round the Earth, so some circles
    // take in every point.
    const ZelkValue d(std::pow(10.0, 5 + next() * 2.5));
    for (ReadFixture* f : {&indexed, &plain}) {
      f->param("c", c);
      f->param("d", d);
    }
    const Ids through_index = scan(indexed);
    EXPECT_EQ(through_index, scan(plain));
    found += through_index.size();
  }
  EXPECT_GT(found, 100u);
}

}  // namespace
}  // namespace zelk::executor::test
