// The empty graph, copies and their isolation, observers, moves.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "store/graph/graph_test_util.hpp"

namespace zelk::store {
namespace {

using testing::props;
using testing::RecordingRecorder;
using testing::RecordingSink;

// Checks the life of a whole graph: its empty state, cloning, observers, id allocation, moving and
// cloning from several threads. A clone starts out sharing storage with its source, and a write on
// either side must stay invisible to the other. Observers follow a move but not a clone.
TEST(GraphStructure, EmptyGraph) {
  InMemoryGraph g;
  EXPECT_EQ(g.node_count(), 0u);
  EXPECT_EQ(g.relationship_count(), 0u);
  EXPECT_EQ(g.next_node_id(), 0u);
  EXPECT_EQ(g.next_relationship_id(), 0u);
  EXPECT_EQ(g.node_slot_count(), 0u);
  EXPECT_EQ(g.relationship_slot_count(), 0u);
  EXPECT_TRUE(g.nodes_by_label().empty());
  EXPECT_TRUE(g.relationships_by_type().empty());
  EXPECT_TRUE(g.label_names().empty());
  EXPECT_EQ(g.mutation_recorder(), nullptr);
  EXPECT_EQ(g.deleted_record_sink(), nullptr);
  EXPECT_EQ(g.active_node_property_indexes().load(), 0u);
  EXPECT_EQ(g.constraint_count().load(), 0u);
  EXPECT_FALSE(g.node(0));
  EXPECT_TRUE(g.all_node_ids().empty());
}

TEST(GraphStructure, CopyOfEmptyGraphIsIndependent) {
  InMemoryGraph source;
  InMemoryGraph copy = source.clone();
  ASSERT_TRUE(copy.try_create_node({"A"}, {}));
  EXPECT_EQ(copy.node_count(), 1u);
  EXPECT_EQ(copy.next_node_id(), 1u);
  EXPECT_EQ(source.node_count(), 0u);
  EXPECT_EQ(source.next_node_id(), 0u);
  EXPECT_EQ(source.node_slot_count(), 0u);
  EXPECT_EQ(source.node_count_by_label("A"), 0u);
  EXPECT_TRUE(source.label_names().empty());
}

TEST(GraphStructure, WritesAfterACopyStayOnTheirSide) {
  InMemoryGraph source;
  auto a = source.try_create_node({"P"}, props({{"name", "ann"}}));
  auto b = source.try_create_node({"P"}, props({{"name", "bob"}}));
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(source.create_relationship(a->id, b->id, "KNOWS", {}));
  InMemoryGraph copy = source.clone();
  // Sharing has to be checked before the writes below, because changing node a gives the copy a
  // slot of its own.
  EXPECT_TRUE(copy.shares_node_slot_with(source, a->id));
  EXPECT_TRUE(copy.label_names().shares_contents_with(source.label_names()));

  // A write to the copy: record, label list, dictionary, adjacency.
  ASSERT_EQ(copy.set_node_property(a->id, "age", PropertyValue(30)), true);
  ASSERT_TRUE(copy.add_node_label(a->id, "Q"));
  // LIKES is a new type, so this write must extend the type dictionary of the copy alone.
  ASSERT_TRUE(copy.create_relationship(b->id, a->id, "LIKES", {}));
  EXPECT_FALSE(copy.shares_node_slot_with(source, a->id));
  EXPECT_EQ(source.node(a->id)->properties, props({{"name", "ann"}}));
  EXPECT_EQ(source.node(a->id)->labels, Labels({intern("P")}));
  EXPECT_EQ(source.node_count_by_label("Q"), 0u);
  EXPECT_FALSE(source.relationship_type_names().id_of("LIKES"));
  // The source still has only KNOWS at node a, while the copy has KNOWS and LIKES, hence 1 against
  // 2.
  EXPECT_EQ(source.expand_ids(a->id, Direction::Undirected, {}).size(), 1u);
  EXPECT_EQ(source.relationship_count(), 1u);
  EXPECT_EQ(copy.expand_ids(a->id, Direction::Undirected, {}).size(), 2u);

  // And the reverse: a write to the source leaves the copy as it was.
  ASSERT_TRUE(source.remove_node_property(b->id, "name"));
  // This removes KNOWS from the source along with node a; the copy must keep both nodes and both
  // relationships.
  source.detach_delete_node(a->id);
  EXPECT_EQ(copy.node(b->id)->properties, props({{"name", "bob"}}));
  EXPECT_TRUE(copy.node(a->id));
  EXPECT_EQ(copy.node_count_by_label("P"), 2u);
  EXPECT_EQ(copy.relationship_count(), 2u);
  EXPECT_EQ(source.node_count_by_label("P"), 1u);
}

TEST(GraphStructure, CopyHasNoObservers) {
  InMemoryGraph g;
  g.set_mutation_recorder(std::make_shared<RecordingRecorder>());
  g.set_deleted_record_sink(std::make_shared<RecordingSink>());
  InMemoryGraph copy = g.clone();
  EXPECT_EQ(copy.mutation_recorder(), nullptr);
  EXPECT_EQ(copy.deleted_record_sink(), nullptr);
  EXPECT_NE(g.mutation_recorder(), nullptr);
}

TEST(GraphStructure, RecorderSeesOnlyLaterChanges) {
  InMemoryGraph g;
  ASSERT_TRUE(g.try_create_node({}, {}));
  auto first = std::make_shared<RecordingRecorder>();
  g.set_mutation_recorder(first);
  ASSERT_TRUE(g.try_create_node({}, {}));
  auto second = std::make_shared<RecordingRecorder>();
  g.set_mutation_recorder(second);
  // Only the local pointer is left, so replacing a recorder drops the graph's reference to the old
  // one.
  EXPECT_EQ(first.use_count(), 1);  // the graph released it
  ASSERT_TRUE(g.delete_node(0));
  // Node 0 was made before this recorder was set and deleted after it was replaced, which leaves
  // just the creation of node 1.
  ASSERT_EQ(first->events.size(), 1u);
  EXPECT_EQ(first->events[0], MutationEvent(MutationEvent::CreateNode{1, {}, {}}));
  EXPECT_EQ(second->kinds(), std::vector{MutationEvent::Kind::DeleteNode});
  // Setting null stops recording, so deleting node 1 adds nothing to the second recorder.
  g.set_mutation_recorder(nullptr);
  ASSERT_TRUE(g.delete_node(1));
  EXPECT_EQ(second->events.size(), 1u);
}

TEST(GraphStructure, DeletedIdsAreNotHandedOutAgain) {
  InMemoryGraph g;
  for (int i = 0; i < 3; ++i) ASSERT_EQ(g.try_create_node({}, {})->id, static_cast<std::uint64_t>(i));
  // Node 2 has the highest id, the case where deriving the next id from the surviving nodes would
  // hand out 2 again.
  ASSERT_TRUE(g.delete_node(2));
  EXPECT_EQ(g.try_create_node({}, {})->id, 3u);
  auto r = g.create_relationship(0, 1, "T", {});
  ASSERT_TRUE(g.delete_relationship(r->id));
  // The deleted relationship had id 0, so its replacement between the same nodes gets 1.
  EXPECT_EQ(g.create_relationship(0, 1, "T", {})->id, 1u);
}

TEST(GraphStructure, MoveLeavesAnEmptyGraph) {
  InMemoryGraph g;
  auto recorder = std::make_shared<RecordingRecorder>();
  g.set_mutation_recorder(recorder);
  ASSERT_TRUE(g.try_create_node({"A"}, props({{"k", 1}})));
  InMemoryGraph moved(std::move(g));
  EXPECT_EQ(moved.node_count(), 1u);
  // Unlike a clone, a move carries the recorder along.
  EXPECT_EQ(moved.mutation_recorder(), recorder);
  EXPECT_EQ(moved.node_count_by_label("A"), 1u);
  // The moved-from graph is a usable empty graph.
  EXPECT_EQ(g.node_count(), 0u);               // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(g.mutation_recorder(), nullptr);   // NOLINT(bugprone-use-after-move)
  // Id 0 shows that the move also reset the id counter of the old graph.
  EXPECT_EQ(g.try_create_node({"A"}, {})->id, 0u);
  EXPECT_EQ(g.node_count_by_label("A"), 1u);
  EXPECT_EQ(moved.node_count_by_label("A"), 1u);
}

TEST(GraphStructure, ConcurrentCopiesOfOneGraph) {
  InMemoryGraph g;
  for (int i = 0; i < 2000; ++i) ASSERT_TRUE(g.try_create_node({"L"}, props({{"i", i}})));
  // Links the nodes into a chain, so every node except the first and last has exactly two
  // relationships.
  for (std::uint64_t i = 1; i < 2000; ++i) ASSERT_TRUE(g.create_relationship(i - 1, i, "N", {}));
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; ++t) {
    // The thread number is captured by value because the loop changes it while threads run; the
    // graph and the failure counter are shared by reference.
    threads.emplace_back([&, t] {
      for (int round = 0; round < 20; ++round) {
        InMemoryGraph copy = g.clone();
        // Ids run from 0 to 319 and differ for each thread and round; thread 3 in round 19 uses
        // 319, well inside the 2000 nodes.
        const std::uint64_t id = static_cast<std::uint64_t>(t * 100 + round);
        copy.set_node_property(id, "i", PropertyValue(-1));
        // Deleting the neighbour also changes the adjacency of the node just written, so the copy
        // diverges in records and relationships alike.
        copy.detach_delete_node(id + 1);
        if (copy.node(id)->properties != props({{"i", -1}})) ++failures;
        if (g.node(id)->properties != props({{"i", static_cast<int>(id)}})) ++failures;
        // Node id + 1 lies between 1 and 320, inside the chain, so it must keep two relationships
        // in the source although each copy deletes it.
        if (g.expand_ids(id + 1, Direction::Undirected, {}).size() != 2) ++failures;
      }
    });
  }
  // Joining comes before the counter is read and before the graph that the threads refer to goes
  // out of scope.
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(g.node_count(), 2000u);
}

}  // namespace
}  // namespace zelk::store
