// Index candidates, row estimates and the choice among them.
#include <gtest/gtest.h>

#include <limits>

#include "compiler/optimizer/candidates.hpp"
#include "support.hpp"

namespace zelk::compiler::test {
namespace {

// Checks how the predicate over a scan or an expand becomes index lookups, how many rows each
// operator is estimated to give, and which operator is then picked. Predicates come from the
// support builders, statistics from a StatsBuilder wrapped in a StatsView, and most results are
// compared as the text that show prints. The first tests read a predicate for id seeks and range
// bounds; later ones collect candidate operators, score them with score_logical_op and hand them
// to pick_best_candidate. That choice rests on the scores and, when they tie, on the order of the
// candidates, so the expected lists fix the order as well as the content.
LogicalOp::NodeScan scan_of(std::uint32_t var, LabelGroups labels = {}) {
  return LogicalOp::NodeScan{std::nullopt, VarId(var), std::move(labels)};
}

// Keeps the order of the operators, so comparing with a Strings list checks count, order and text
// at once.
std::vector<std::string> shown(const std::vector<LogicalOp>& ops) {
  std::vector<std::string> out;
  for (const auto& op : ops) out.push_back(show(op));
  return out;
}

using Strings = std::vector<std::string>;

TEST(IdSeek, FindsEqualitiesBeforeInListsAndOnlyTopLevelConjuncts) {
  // The function names are arguments of id_seek_value, not built into it, so a test can pair this
  // value.id call with different accepted names.
  auto id_of = [](std::uint32_t var) { return call("value.id", {v(var)}); };
  auto seek = id_seek_value(and_(eq(id_of(0), lit(7)), eq(prop(0, "name"), str("x"))), VarId(0),
                            "value.id", "node.id");
  // An assertion that stops the test, because the next lines dereference the result.
  ASSERT_TRUE(seek);
  EXPECT_EQ(show(seek->ids), "7");
  // The flag tells a single id from a list of ids, as both are held in the same field.
  EXPECT_FALSE(seek->in_list);
  // Either side of the equality; node.id accepted too.
  EXPECT_EQ(show(id_seek_value(eq(lit(3), call("node.id", {v(0)})), VarId(0), "value.id", "node.id")->ids),
            "3");
  // An IN list: only with the call on the left, and an equality wins.
  auto in = id_seek_value(and_(bin(id_of(0), BinaryOp::In, list({lit(1), lit(2)})), eq(id_of(0), lit(9))),
                          VarId(0), "value.id", "node.id");
  // The IN list is the first conjunct and still loses to the equality after it: the kind of
  // conjunct decides before its position does.
  EXPECT_EQ(show(in->ids), "9");
  EXPECT_TRUE(id_seek_value(bin(id_of(0), BinaryOp::In, list({lit(1), lit(2)})), VarId(0), "value.id",
                            "node.id")
                  ->in_list);
  // Here the id call stands where the list belongs, so the conjunct does not say which ids to look
  // up.
  EXPECT_FALSE(id_seek_value(bin(list({lit(1)}), BinaryOp::In, id_of(0)), VarId(0), "value.id", "node.id"));
  // A seek on one side of an OR would lose rows: looking up id 1 misses the node with id 2. A
  // conjunct of an AND can be used alone because each result must satisfy it anyway.
  EXPECT_FALSE(id_seek_value(bin(eq(id_of(0), lit(1)), BinaryOp::Or, eq(id_of(0), lit(2))), VarId(0),
                             "value.id", "node.id"));
  // The value must not read the variable; the relationship names differ.
  EXPECT_FALSE(id_seek_value(eq(id_of(0), prop(0, "x")), VarId(0), "value.id", "node.id"));
  // The same edge.id predicate is refused with value.id and node.id as the accepted names, and
  // taken two lines down once edge.id replaces node.id.
  EXPECT_FALSE(id_seek_value(eq(call("edge.id", {v(0)}), lit(1)), VarId(0), "value.id", "node.id"));
  EXPECT_TRUE(id_seek_value(eq(call("edge.id", {v(0)}), lit(1)), VarId(0), "value.id", "edge.id"));
}

TEST(RangeBounds, KeepsTheTighterLiteralBoundOnTheFirstKey) {
  // n.age > 5 AND n.age >= 5 AND n.age < $max AND n.age < 90
  auto predicate = and_(and_(and_(bin(prop(0, "age"), BinaryOp::Gt, lit(5)),
                                  bin(prop(0, "age"), BinaryOp::Ge, lit(5))),
                             bin(prop(0, "age"), BinaryOp::Lt, param("max"))),
                        bin(prop(0, "age"), BinaryOp::Lt, lit(90)));
  // Lower end: > 5 is met first, and >= 5 is looser at the same value, so 5 stays exclusive. Upper
  // end: $max has no value while planning, so it cannot be compared with 90, and the bound met
  // first stays.
  auto range = collect_range_bounds(predicate, VarId(0));
  ASSERT_TRUE(range);
  EXPECT_EQ(range->key, "age");
  EXPECT_EQ(show(*range->lo), "5");
  EXPECT_FALSE(range->lo_inclusive);
  EXPECT_EQ(show(*range->hi), "$max");
  EXPECT_FALSE(range->hi_inclusive);

  // 3 < n.x bounds from below; a later exclusive bound at the same value
  // replaces an inclusive one; strings compare bytewise.
  auto flipped = collect_range_bounds(
      and_(and_(bin(lit(3), BinaryOp::Lt, prop(0, "x")), bin(prop(0, "x"), BinaryOp::Le, lit(9))),
           bin(prop(0, "x"), BinaryOp::Lt, lit_f(9.0))),
      VarId(0));
  // The literal is on the left, so 3 < n.x has to be turned round to n.x > 3 before it can serve
  // as a lower bound.
  EXPECT_EQ(show(*flipped->lo), "3");
  // The integer 9 and the float 9.0 count as the same value. The exclusive bound is the tighter
  // one, since x = 9 passes <= 9 but fails < 9.0, and the text 9.0 shows which literal was kept.
  EXPECT_EQ(show(*flipped->hi), "9.0");
  EXPECT_FALSE(flipped->hi_inclusive);
  auto strings = collect_range_bounds(
      and_(bin(prop(0, "s"), BinaryOp::Lt, str("b")), bin(prop(0, "s"), BinaryOp::Lt, str("ab"))),
      VarId(0));
  // The byte of 'a' is below that of 'b', so 'ab' is the smaller upper bound although it is the
  // longer text.
  EXPECT_EQ(show(*strings->hi), "'ab'");

  // n.a > 1 AND n.b < 3: the key a only.
  auto two_keys = collect_range_bounds(
      and_(bin(prop(0, "a"), BinaryOp::Gt, lit(1)), bin(prop(0, "b"), BinaryOp::Lt, lit(3))), VarId(0));
  // The first usable conjunct fixes the key. The bound on b must not end up as the upper end of a,
  // so that end stays empty and the range covers just part of the predicate.
  EXPECT_EQ(two_keys->key, "a");
  EXPECT_FALSE(two_keys->hi);
}

TEST(RangeBounds, TheExtremeIntegersLeaveAnEndOpenOnlyWhenExclusive) {
  const auto min = std::numeric_limits<std::int64_t>::min();
  // Openness depends on the inclusive flag as well as on the value: x > min counts as an open
  // range, while x >= min with the same literal does not.
  auto open = collect_range_bounds(bin(prop(0, "x"), BinaryOp::Gt, lit(min)), VarId(0));
  EXPECT_TRUE(range_is_open(*open));
  auto closed = collect_range_bounds(bin(prop(0, "x"), BinaryOp::Ge, lit(min)), VarId(0));
  EXPECT_FALSE(range_is_open(*closed));
  // The upper end mirrors this with the largest integer and an exclusive bound.
  auto max_open = collect_range_bounds(
      bin(prop(0, "x"), BinaryOp::Lt, lit(std::numeric_limits<std::int64_t>::max())), VarId(0));
  EXPECT_TRUE(range_is_open(*max_open));
}

TEST(NodeCandidates, EqualitiesFirstOnePerKeyThenInLists) {
  // The statistics know the key x under L and nothing of k or j, so the unlabelled case below
  // shows an equality being offered without any figures for its key.
  auto stats = StatsView(StatsBuilder().label("L", 100).distinct("L", "x", 10).build());
  // n.x = 1 AND n.x = 2: one candidate, the first.
  EXPECT_EQ(shown(collect_node_candidates(scan_of(0, {{"L"}}),
                                          and_(eq(prop(0, "x"), lit(1)), eq(prop(0, "x"), lit(2))), stats)),
            (Strings{"NodeByPropertyScan v0 :L x = 1"}));
  // n.x IN [1, 2] AND n.x = 3: the equality only.
  EXPECT_EQ(shown(collect_node_candidates(
                scan_of(0, {{"L"}}),
                and_(bin(prop(0, "x"), BinaryOp::In, list({lit(1), lit(2)})), eq(prop(0, "x"), lit(3))),
                stats)),
            (Strings{"NodeByPropertyScan v0 :L x = 3"}));
  // Unlabelled: the equality is still a candidate, the IN list is not.
  EXPECT_EQ(shown(collect_node_candidates(
                scan_of(0),
                and_(eq(lit(1), prop(0, "k")), bin(prop(0, "j"), BinaryOp::In, list({lit(1)}))), stats)),
            (Strings{"NodeByPropertyScan v0 k = 1"}));
}

TEST(NodeCandidates, StartsWithGivesARangeBeforeATextScanButNeverForTheEmptyPrefix) {
  // Both a range and a text index exist on the same label and key, so one predicate can give two
  // candidates and their order can be checked.
  auto stats = StatsView(StatsBuilder().label("P", 8).node_range("P", "name").node_text("P", "name").build());
  auto cands = collect_node_candidates(scan_of(0, {{"P"}}),
                                       bin(prop(0, "name"), BinaryOp::StartsWith, str("ab")), stats);
  // The prefix becomes a half-open range: 'ab' itself starts with 'ab', so the lower end is
  // inclusive, and the upper end is exclusive. The end is left in the plan as a call to
  // string.prefix_end.
  EXPECT_EQ(shown(cands), (Strings{"NodeByPropertyRangeScan v0 :P name >= 'ab' < string.prefix_end('ab')",
                                   "NodeByTextScan v0 :P name STARTS WITH 'ab'"}));
  // Both estimated ceil(8 / 4): the range scan wins by coming first.
  EXPECT_EQ(score_logical_op(cands[0], stats), 2u);
  EXPECT_EQ(score_logical_op(cands[1], stats), 2u);
  // The scores are read before this point because std::move gives the candidates away, and cands
  // should not be used afterwards.
  EXPECT_EQ(show(*pick_best_candidate(scan_of(0, {{"P"}}), std::move(cands), stats)),
            "NodeByPropertyRangeScan v0 :P name >= 'ab' < string.prefix_end('ab')");
  // Each text starts with the empty prefix, so neither index would narrow the scan.
  EXPECT_TRUE(collect_node_candidates(scan_of(0, {{"P"}}),
                                      bin(prop(0, "name"), BinaryOp::StartsWith, str("")), stats)
                  .empty());
}

TEST(NodeCandidates, APrefixWithoutPrefixEndScansWithNoUpperBound) {
  // Every text starting with U+10FFFF U+10FFFF sorts after any bound that
  // string.prefix_end could give (it gives Null): the range is open above.
  auto stats = StatsView(StatsBuilder().label("P", 8).node_range("P", "name").build());
  // U+10FFFF is the highest code point, so no character of this prefix can be stepped up to form
  // an end.
  auto cands = collect_node_candidates(
      scan_of(0, {{"P"}}), bin(prop(0, "name"), BinaryOp::StartsWith, str("\xF4\x8F\xBF\xBF\xF4\x8F\xBF\xBF")),
      stats);
  ASSERT_EQ(cands.size(), 1u);
  const auto& range = *cands[0].get_if<LogicalOp::NodeByPropertyRangeScan>();
  // The lower bound still narrows the scan when the upper one is absent.
  EXPECT_TRUE(range.lo && range.lo_inclusive);
  EXPECT_FALSE(range.hi);
  // One more character after it and the end exists again.
  auto other = collect_node_candidates(
      scan_of(0, {{"P"}}), bin(prop(0, "name"), BinaryOp::StartsWith, str("\xF4\x8F\xBF\xBF" "a")), stats);
  // The final a can be stepped up, which gives an end again. The literal above is written in two
  // pieces because a hex escape takes in the hex digits that follow it, and a is one.
  EXPECT_TRUE(other[0].get_if<LogicalOp::NodeByPropertyRangeScan>()->hi);
}

TEST(NodeCandidates, PointsNeedAnIndexAndABoxSmallerThanTheWorld) {
  auto stats = StatsView(StatsBuilder().label("P", 10).node_point("P", "loc").build());
  // Takes the map entries as they are, so the cases below can vary key names, number types and
  // extra keys.
  auto corner = [](std::vector<std::pair<std::string, ResolvedExpr>> entries) {
    return call("geo.point", {ResolvedExpr::Map{std::move(entries)}});
  };
  // The corners mix integers with a float and x, y with longitude, latitude. They must still be
  // read as -180, -90 to 180, 90, a box that excludes nothing and so gives no candidate.
  auto world = call("geo.within_bbox",
                    {prop(0, "loc"), corner({{"x", lit(-180)}, {"y", lit(-90)}}),
                     corner({{"longitude", lit_f(180.0)}, {"latitude", lit(90)}, {"srid", lit(4326)}})});
  EXPECT_TRUE(collect_node_candidates(scan_of(0, {{"P"}}), world, stats).empty());
  // Raising the southern edge from -90 to -89 is enough to make the box selective.
  auto smaller = call("geo.within_bbox", {prop(0, "loc"), corner({{"x", lit(-180)}, {"y", lit(-89)}}),
                                          corner({{"x", lit(180)}, {"y", lit(90)}})});
  EXPECT_EQ(collect_node_candidates(scan_of(0, {{"P"}}), smaller, stats).size(), 1u);
  // A text value keeps a corner from being a literal point.
  auto crs = call("geo.within_bbox",
                  {prop(0, "loc"), corner({{"x", lit(-180)}, {"y", lit(-90)}, {"crs", str("wgs-84")}}),
                   corner({{"x", lit(180)}, {"y", lit(90)}})});
  // The numbers are those of the whole world, but with one corner not read as a literal the box
  // cannot be recognised as such, so the candidate stays.
  EXPECT_EQ(collect_node_candidates(scan_of(0, {{"P"}}), crs, stats).size(), 1u);
  // cast.to(map, POINT) is a literal point too.
  auto cast_corner = call("cast.to", {ResolvedExpr::Map{{{"x", lit(-200)}, {"y", lit(-100)}}},
                                      literal_type_name("Point")});
  // The longitude -200 and latitude -100 lie outside the usual ranges, and the point is read all
  // the same.
  EXPECT_TRUE(point_lon_lat(cast_corner));
  // 100 >= geo.distance(n.loc, $c): an inclusive distance; the mirrored
  // `geo.distance(...) > 5` is not a search.
  auto dist = point_predicate_for_var(
      bin(lit(100), BinaryOp::Ge, call("geo.distance", {prop(0, "loc"), param("c")})), VarId(0));
  // The result is dereferenced next, and std::get throws if the predicate holds another
  // alternative.
  ASSERT_TRUE(dist);
  const auto& within = std::get<PointPredicate::WithinDistance>(dist->predicate.node);
  EXPECT_TRUE(within.inclusive);
  EXPECT_EQ(show(within.max_distance), "100");
  // Rows farther away than 5 lie outside the circle, so a search within that distance would miss
  // them.
  EXPECT_FALSE(point_predicate_for_var(
      bin(call("geo.distance", {prop(0, "loc"), param("c")}), BinaryOp::Gt, lit(5)), VarId(0)));
}

TEST(Estimates, FollowTheFirstLabelAndTheRelationshipTypes) {
  auto stats = StatsView(StatsBuilder()
                             .nodes(1000)
                             .rels(500)
                             .label("A", 100)
                             .distinct("A", "x", 10)
                             .type("T", 10)
                             .type("U", 2)
                             .build());
  EXPECT_EQ(score_logical_op(scan_of(0), stats), 1000u);
  // B has no count in these statistics, which does not matter because the first label A alone
  // gives the 100.
  EXPECT_EQ(score_logical_op(scan_of(0, {{"A"}, {"B"}}), stats), 100u);
  // An unknown label gives no estimate rather than 0, which as the lowest number would look like
  // the best choice.
  EXPECT_EQ(score_logical_op(scan_of(0, {{"Ghost"}}), stats), std::nullopt);
  auto eq_scan = LogicalOp::NodeByPropertyScan{std::nullopt, VarId(0), {{"A"}}, "x", lit(1), false};
  // 100 nodes over 10 distinct values of x give 10 rows for one value.
  EXPECT_EQ(score_logical_op(eq_scan, stats), 10u);
  auto in_scan = eq_scan;
  in_scan.in_list = true;
  in_scan.value = list({lit(1), lit(2), lit(3)});
  // Three list elements at 10 rows each.
  EXPECT_EQ(score_logical_op(in_scan, stats), 30u);
  in_scan.value = list({});
  // An empty list is counted like one value, giving 10 and not 0. A parameter below gets the same
  // figure, as its length is unknown while planning.
  EXPECT_EQ(score_logical_op(in_scan, stats), 10u);
  in_scan.value = param("xs");
  EXPECT_EQ(score_logical_op(in_scan, stats), 10u);
  // Unlabelled property scans are unscored.
  eq_scan.labels = {};
  // The distinct count of x belongs to label A, so it cannot be used once the labels are gone.
  EXPECT_EQ(score_logical_op(eq_scan, stats), std::nullopt);

  auto rel_range = LogicalOp::RelByPropertyRangeScan{
      std::nullopt, VarId(0), VarId(1), VarId(2), {"T", "U"}, Direction::Undirected, "w", lit(1), true,
      lit(5), true};
  EXPECT_EQ(score_logical_op(rel_range, stats), 6u);  // 2 * ceil(12 / 4)
  auto expand = LogicalOp::Expand{0, VarId(0), VarId(1), VarId(2), {"T", "U"}, Direction::Undirected,
                                  std::nullopt, std::nullopt};
  // T and U have 10 + 2 = 12 relationships, doubled because an undirected expand can follow each
  // from both ends.
  EXPECT_EQ(score_logical_op(expand, stats), 24u);
  expand.types = {};
  expand.direction = Direction::Right;
  // Without types the total of 500 is used, and a single direction means no doubling.
  EXPECT_EQ(score_logical_op(expand, stats), 500u);
  expand.types = {"T", "Nope"};
  // One unknown type leaves the whole expand unscored, although T alone has a count.
  EXPECT_EQ(score_logical_op(expand, stats), std::nullopt);
}

TEST(Choice, ScoredBeatsUnscoredAndTiesGoToTheCandidate) {
  // These figures give 9 for the scan of A, 9 / 3 = 3 for an equality on x, and 9 for one on y,
  // which has no distinct count.
  auto stats = StatsView(StatsBuilder().label("A", 9).distinct("A", "x", 3).build());
  // The number becomes the value compared with x, not the key, so candidates with equal estimates
  // can be told apart in the printed text.
  auto eq_on = [](std::uint32_t key_value, LabelGroups labels) {
    return LogicalOp(LogicalOp::NodeByPropertyScan{std::nullopt, VarId(0), std::move(labels), "x",
                                                   lit(key_value), false});
  };
  // Nothing to choose from.
  EXPECT_FALSE(pick_best_candidate(scan_of(0, {{"A"}}), {}, stats));
  // A scored candidate replaces a scored scan when it is not larger.
  EXPECT_TRUE(pick_best_candidate(scan_of(0, {{"A"}}), {eq_on(1, {{"A"}})}, stats));
  // Equal estimates (a key without distinct values: the label's 9) too.
  LogicalOp on_y = LogicalOp::NodeByPropertyScan{std::nullopt, VarId(0), {{"A"}}, "y", lit(1), false};
  EXPECT_TRUE(pick_best_candidate(scan_of(0, {{"A"}}), {on_y}, stats));
  // Among scored candidates the first lowest wins.
  auto lowest = pick_best_candidate(scan_of(0, {{"A"}}), {on_y, eq_on(1, {{"A"}}), eq_on(2, {{"A"}})}, stats);
  // The estimates are 9, 3 and 3. The later x = 2 ties with x = 1 and does not replace it.
  EXPECT_EQ(show(*lowest), "NodeByPropertyScan v0 :A x = 1");
  // The scan is scored (the node count, 0 here): an unscored candidate
  // never wins.
  EXPECT_FALSE(pick_best_candidate(scan_of(0), {eq_on(1, {})}, stats));
  // Nothing scored: the first candidate wins.
  auto first = pick_best_candidate(scan_of(0, {{"Ghost"}}), {eq_on(1, {{"Ghost"}}), eq_on(2, {{"Ghost"}})}, stats);
  // Ghost has no count, so neither the scan nor the candidates can be scored and position alone
  // decides.
  EXPECT_EQ(show(*first), "NodeByPropertyScan v0 :Ghost x = 1");
}

TEST(RelCandidates, EveryTypeNeedsTheIndex) {
  // The ids 0, 1 and 2 are the start node, the relationship and the end node. The predicate reads
  // v1, the relationship variable passed to the collector.
  auto expand = LogicalOp::Expand{0, VarId(0), VarId(1), VarId(2), {"A", "B"}, Direction::Right,
                                  std::nullopt, std::nullopt};
  auto predicate = bin(prop(1, "name"), BinaryOp::Contains, str("x"));
  auto only_a = StatsView(StatsBuilder().rel_text("A", "name").build());
  // An index on A alone would miss matching relationships of type B, so the candidate is dropped
  // as a whole.
  EXPECT_TRUE(collect_rel_index_candidates(expand, predicate, VarId(1), only_a).empty());
  auto both = StatsView(StatsBuilder().rel_text("A", "name").rel_text("B", "name").build());
  EXPECT_EQ(shown(collect_rel_index_candidates(expand, predicate, VarId(1), both)),
            (Strings{"RelByTextScan v0-[v1:A|B]->v2 name CONTAINS 'x'"}));
  // Without types there is no candidate.
  expand.types = {};
  // No types means that a relationship of any type may match, and the indexes on A and B do not
  // cover that.
  EXPECT_TRUE(collect_rel_index_candidates(expand, predicate, VarId(1), both).empty());
}

}  // namespace
}  // namespace zelk::compiler::test
