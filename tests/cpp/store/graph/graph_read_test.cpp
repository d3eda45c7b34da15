// Reads: records, scans in batches, expansion, and the visiting operations
// that run predicates on stored bytes.
#include <gtest/gtest.h>

#include "store/graph/graph_test_util.hpp"

namespace zelk::store {
namespace {

using testing::props;
using Pairs = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
using Ids = std::vector<std::uint64_t>;

TEST(GraphRead, LabelScanInBatches) {
  InMemoryGraph g;
  // Every 26th node is "Other": 100 of 2600, which leaves 2500 with "L".
  for (int i = 0; i < 2600; ++i) g.try_create_node({i % 26 == 25 ? "Other" : "L"}, {});
  ASSERT_EQ(g.node_count_by_label("L"), 2500u);

  std::uint64_t cursor = 7;
  Ids out;
  // An unknown label answers false and leaves the cursor where it was, here at an arbitrary 7, so
  // the check can tell untouched from reset.
  EXPECT_FALSE(g.scan_node_ids("Unknown", cursor, out));
  EXPECT_EQ(cursor, 7u);
  EXPECT_TRUE(out.empty());

  cursor = 0;
  Ids all;
  std::vector<std::size_t> sizes;
  std::vector<bool> more;
  bool again = true;
  while (again) {
    // Cleared per call so that the size recorded below is that of one batch; the cursor is what
    // carries the position from call to call.
    out.clear();
    again = g.scan_node_ids("L", cursor, out);
    sizes.push_back(out.size());
    more.push_back(again);
    all.insert(all.end(), out.begin(), out.end());
  }
  // Batches hold at most 1024 ids: 1024 + 1024 + 452 = 2500. The last batch carries ids and the
  // answer false together, so a caller must use the output before it acts on the answer.
  EXPECT_EQ(sizes, (std::vector<std::size_t>{1024, 1024, 452}));
  EXPECT_EQ(more, (std::vector<bool>{true, true, false}));
  EXPECT_EQ(all, g.nodes_by_label().at("L").to_vec());
}

TEST(GraphRead, AllNodesScanWithTrailingDeletedSlots) {
  InMemoryGraph g;
  for (int i = 0; i < 1100; ++i) g.try_create_node({}, {});
  g.delete_node(5);  // so that the 1024th live node is id 1024
  // Nodes 1025 to 1099 are deleted but their slots remain, so the scan still has slots to pass
  // after the last live node.
  for (std::uint64_t id = 1025; id < 1100; ++id) g.delete_node(id);

  std::uint64_t cursor = 0;
  Ids out;
  // True means that slots remain, not that live nodes do. The batch fills at id 1024 and the
  // cursor stops one past it.
  EXPECT_TRUE(g.scan_node_ids(std::nullopt, cursor, out));
  ASSERT_EQ(out.size(), 1024u);
  EXPECT_EQ(out.back(), 1024u);
  EXPECT_EQ(cursor, 1025u);
  out.clear();
  // The remaining slots are all deleted: the batch is empty, the answer is false, and the cursor
  // ends at the slot count, 1100.
  EXPECT_FALSE(g.scan_node_ids(std::nullopt, cursor, out));
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(cursor, 1100u);
}

TEST(GraphRead, DeletedRecordsAppearNowhere) {
  InMemoryGraph g;
  for (int i = 0; i < 4; ++i) g.try_create_node({"L"}, {});
  g.create_relationship(0, 1, "T", {});
  g.create_relationship(1, 2, "T", {});
  g.create_relationship(2, 3, "T", {});
  // Takes relationships 0 and 1 along with the node, which leaves relationship 2 for the explicit
  // delete below.
  g.detach_delete_node(1);
  g.delete_relationship(2);

  EXPECT_EQ(g.all_node_ids(), (Ids{0, 2, 3}));
  EXPECT_TRUE(g.all_rel_ids().empty());
  EXPECT_EQ(g.node_count_by_label("L"), 3u);
  std::uint64_t cursor = 0;
  Ids out;
  g.scan_node_ids("L", cursor, out);
  // Removing an id from a label's list moves the last one into its place: 0, 1, 2, 3 becomes 0, 3,
  // 2. Sorting makes the check independent of that order.
  std::sort(out.begin(), out.end());
  EXPECT_EQ(out, (Ids{0, 2, 3}));
  Ids walked;
  for (auto [id, node] : g.iter_nodes()) {
    EXPECT_EQ(node.id(), id);
    walked.push_back(id);
  }
  EXPECT_EQ(walked, (Ids{0, 2, 3}));
  EXPECT_FALSE(g.node(1));
  // The result is empty for a deleted node, so it cannot be mistaken for the callback's 1.
  EXPECT_FALSE(g.with_node(1, [](const NodeRef&) { return 1; }));
  EXPECT_FALSE(g.rel_at(0));
  EXPECT_FALSE(g.relationship_endpoints(1));
  // Node 1 itself is gone, while node 2 below is live and has merely lost its relationships; both
  // expand to nothing.
  EXPECT_TRUE(g.expand_ids(1, Direction::Undirected, {}).empty());
  EXPECT_TRUE(g.expand_ids(2, Direction::Undirected, {}).empty());
  EXPECT_EQ(g.node_count_by_label("Never"), 0u);
}

TEST(GraphRead, RelationshipWalks) {
  InMemoryGraph g;
  for (int i = 0; i < 3; ++i) g.try_create_node({}, {});
  g.create_relationship(0, 1, "A", props({{"w", 1}}));
  g.create_relationship(1, 2, "B", {});
  g.create_relationship(2, 0, "A", {});
  // Deletes the middle relationship, so the walks have to step over a gap between two live ids.
  g.delete_relationship(1);
  Ids ids;
  for (std::uint64_t id : g.iter_rel_ids()) ids.push_back(id);
  EXPECT_EQ(ids, (Ids{0, 2}));
  EXPECT_EQ(g.all_rel_ids(), ids);
  Ids walked;
  for (auto [id, rel] : g.iter_rels()) {
    walked.push_back(id);
    EXPECT_EQ(rel.rel_type(), intern("A"));
  }
  EXPECT_EQ(walked, ids);
  auto rel = g.rel_at(0);
  ASSERT_TRUE(rel);
  EXPECT_EQ(rel->src(), 0u);
  EXPECT_EQ(rel->dst(), 1u);
  ASSERT_TRUE(rel->properties().get("w"));
  EXPECT_EQ(rel->properties().get("w")->as_int(), 1);
}

TEST(GraphRead, Expansion) {
  InMemoryGraph g;
  for (int i = 0; i < 3; ++i) g.try_create_node({}, {});
  const auto r1 = g.create_relationship(0, 1, "KNOWS", {})->id;
  const auto loop = g.create_relationship(0, 0, "SELF", {})->id;
  const auto r3 = g.create_relationship(2, 0, "KNOWS", {})->id;
  const auto r4 = g.create_relationship(0, 2, "LIKES", {})->id;
  using S = std::vector<std::string>;

  // Pairs are relationship id and neighbour, in the order the relationships were created.
  EXPECT_EQ(g.expand_ids(0, Direction::Right, {}), (Pairs{{r1, 1}, {loop, 0}, {r4, 2}}));
  // For an incoming relationship the neighbour is its source, so r3 gives node 2.
  EXPECT_EQ(g.expand_ids(0, Direction::Left, {}), (Pairs{{loop, 0}, {r3, 2}}));
  // Outgoing first, then incoming; the self-loop once.
  EXPECT_EQ(g.expand_ids(0, Direction::Undirected, {}),
            (Pairs{{r1, 1}, {loop, 0}, {r4, 2}, {r3, 2}}));
  EXPECT_EQ(g.relationship_ids_for_direction(0), (Ids{r1, loop, r4, r3}));
  EXPECT_EQ(g.expand_ids(0, Direction::Undirected, S{"KNOWS"}), (Pairs{{r1, 1}, {r3, 2}}));
  // Unknown type names match nothing. That differs from an empty type list, which lets every type
  // through.
  EXPECT_TRUE(g.expand_ids(0, Direction::Undirected, S{"NOPE"}).empty());
  // An unknown name beside a known one is passed over without spoiling the match.
  EXPECT_EQ(g.expand_ids(0, Direction::Right, S{"NOPE", "LIKES"}), (Pairs{{r4, 2}}));
  // Naming all three types gives the same four relationships as no filter, the loop still counted
  // once.
  EXPECT_EQ(g.expand_ids(0, Direction::Undirected, S{"SELF", "LIKES", "KNOWS"}).size(), 4u);
  EXPECT_TRUE(g.expand_ids(99, Direction::Right, {}).empty());
  EXPECT_TRUE(g.relationship_ids_for_direction(99).empty());
}

TEST(GraphRead, AdjacentWalkStopsAtTheFirstStop) {
  InMemoryGraph g;
  for (int i = 0; i < 4; ++i) g.try_create_node({}, {});
  for (std::uint64_t i = 1; i < 4; ++i) g.create_relationship(0, i, "T", {});
  g.create_relationship(0, 0, "T", {});
  // Dereferenced without a check because node 0 exists; for a missing node there is no list to
  // point to.
  const AdjList& out = *g.adjacency(0, AdjacencySide::Outgoing);
  int calls = 0;
  // A step holding a value ends the walk and becomes its result, here neighbour 1 over
  // relationship 0, after a single call.
  auto stopped = g.try_for_each_adjacent_entry(
      0, TypeFilter::any(), out, false, [&](std::uint64_t neighbour, std::uint64_t rel) {
        ++calls;
        return WalkStep<std::pair<std::uint64_t, std::uint64_t>>({neighbour, rel});
      });
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(stopped, (std::pair<std::uint64_t, std::uint64_t>{1, 0}));

  // Walked to the end, self-loops passed over when asked.
  Ids neighbours;
  // The filter made from an empty list admits every type. With the flag set, the loop added last
  // is left out, so neighbours 1, 2 and 3 remain, and a walk that nobody stops returns no value.
  auto completed = g.try_for_each_adjacent_entry(0, g.type_filter({}), out, true,
                                                 [&](std::uint64_t neighbour, std::uint64_t) {
                                                   neighbours.push_back(neighbour);
                                                   return WalkStep<int>();
                                                 });
  EXPECT_FALSE(completed);
  EXPECT_EQ(neighbours, (Ids{1, 2, 3}));

  // The expansion walk: a stop in the outgoing pass ends it; Left visits
  // only the incoming list.
  int seen = 0;
  // Neighbour 1 continues and neighbour 2 stops with 7, so two calls are made; neighbour 3, the
  // loop and the incoming list are not reached.
  auto result = g.try_expand(0, Direction::Undirected, TypeFilter::any(),
                             [&](std::uint64_t neighbour, std::uint64_t) {
                               ++seen;
                               return neighbour == 2 ? WalkStep<int>(7) : WalkStep<int>();
                             });
  EXPECT_EQ(result, 7);
  EXPECT_EQ(seen, 2);
  seen = 0;
  g.try_expand(0, Direction::Left, TypeFilter::any(), [&](std::uint64_t, std::uint64_t) {
    ++seen;
    return WalkStep<int>();
  });
  EXPECT_EQ(seen, 1);  // the self-loop's incoming entry
  // The callback would stop with 1 on its first call, so an empty result shows that the filter let
  // no entry through.
  EXPECT_FALSE(g.try_expand(0, Direction::Right, TypeFilter::nothing(),
                            [&](std::uint64_t, std::uint64_t) { return WalkStep<int>(1); }));
}

// The executor's predicates read the stored bytes through the view handed to
// with_node; these stand-ins check a label and a property the same way.
TEST(GraphRead, PredicatesOnStoredBytes) {
  InMemoryGraph g;
  g.try_create_node({"Person"}, props({{"age", 41}, {"name", "ann"}, {"tags", PropertyValue::List{1, 2}}}));
  g.try_create_node({"Person"}, props({{"age", 17.5}}));
  g.try_create_node({"Robot"}, props({{"age", 3}}));

  // Returns a predicate that keeps the bounds by value, since it runs after this call has
  // returned. Integer and float ages are both compared as doubles with inclusive bounds; a missing
  // age or another kind of value fails.
  auto age_between = [](std::int64_t lo, std::int64_t hi) {
    return [lo, hi](const NodeRef& node) {
      if (!node.has_label("Person")) return false;
      std::optional<ValueRef> age = node.properties().get("age");
      if (!age) return false;
      double v;
      if (age->kind() == ValueRef::Kind::Int) {
        v = static_cast<double>(age->as_int());
      } else if (age->kind() == ValueRef::Kind::Float) {
        v = age->as_float();
      } else {
        return false;
      }
      return v >= static_cast<double>(lo) && v <= static_cast<double>(hi);
    };
  };
  // Compared with true because the result is optional: one that holds false would still pass as a
  // condition. Age 41 lies within 18 to 65, while 17.5 falls just below.
  EXPECT_EQ(g.with_node(0, age_between(18, 65)), true);
  EXPECT_EQ(g.with_node(1, age_between(18, 65)), false);
  // Age 3 is within these bounds, so it is the label test that rejects this node.
  EXPECT_EQ(g.with_node(2, age_between(0, 65)), false);  // not a Person
  EXPECT_FALSE(g.with_node(3, age_between(0, 65)));       // no such node

  // Equality on stored bytes, other values decoded on demand.
  EXPECT_EQ(g.with_node(0, [](const NodeRef& n) {
              // Both lookups are dereferenced unchecked, which holds because node 0 was created
              // with these keys.
              return n.properties().is_stored() && *n.properties().get("name") == PropertyValue("ann") &&
                     *n.properties().get("tags") == PropertyValue(PropertyValue::List{1, 2});
            }),
            true);
  // The labels are turned into strings inside the callback, so the result does not depend on the
  // view after the callback returns.
  EXPECT_EQ(g.with_node(0, [](const NodeRef& n) { return n.labels().to_strings(); }),
            std::vector<std::string>{"Person"});
}

}  // namespace
}  // namespace zelk::store
