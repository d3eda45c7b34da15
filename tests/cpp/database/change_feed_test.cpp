// The change feed: change records built from a write's events, the hub's
// numbering, retention and subscribers.
#include <gtest/gtest.h>

#include <memory>

#include "database/change_feed/build_changes.hpp"
#include "database/change_feed/capture.hpp"
#include "database/change_feed/change_hub.hpp"
#include "store/graph/graph.hpp"
#include "store/intern.hpp"

namespace zelk::database::change_feed {
namespace {

// Builds a one-entry property map. The key passes through store::intern because the map holds
// interned keys, not plain text.
store::PropertyMap props(std::string_view key, std::int64_t value) {
  store::PropertyMap m;
  m.insert(store::intern(key), store::PropertyValue(value));
  return m;
}

// Lists the key names in the map's own iteration order, unsorted, so an expectation such as b
// before keep checks that order as well.
std::vector<std::string> keys(const store::PropertyMap& m) {
  std::vector<std::string> out;
  for (const auto& [k, v] : m) out.push_back(k.str());
  return out;
}

// A graph with a capture recorder and a pre-image sink installed: `write`
// runs against it, and the changes of what it did are built as a commit
// would build them.
class Capture {
 public:
  // Only mutations made after this constructor reach the recorder and the sink. Tests that need
  // existing data therefore build it first and create the Capture afterwards. The graph is held by
  // reference and must outlive this object.
  explicit Capture(store::InMemoryGraph& g) : graph_(g) {
    g.set_mutation_recorder(recorder_);
    g.set_deleted_record_sink(sink_);
  }
  // Call this after the writes: the recorded events and pre-images are combined with the graph as
  // it stands at the call. Taking empties the recorder, so a second call sees only later events.
  // The events stay in events_ until then, which lets a test rebuild the same changes from other
  // pre-images.
  std::vector<Change> changes() {
    events_ = recorder_->take();
    return build_changes(events_, sink_->take(), graph_);
  }
  const std::vector<store::MutationEvent>& events() const { return events_; }

 private:
  store::InMemoryGraph& graph_;
  std::shared_ptr<CaptureRecorder> recorder_ = std::make_shared<CaptureRecorder>();
  std::shared_ptr<PreImageSink> sink_ = std::make_shared<PreImageSink>();
  std::vector<store::MutationEvent> events_;
};

TEST(BuildChanges, CreatedEntities) {
  store::InMemoryGraph g;
  Capture capture(g);
  // This node's creation and deletion fall within one capture and cancel out, so neither a
  // NodeCreated nor a NodeDeleted is expected for it.
  auto gone = g.try_create_node({"Tmp"}, {});
  ASSERT_TRUE(gone);
  ASSERT_TRUE(g.delete_node(gone->id));
  auto kept = g.try_create_node({"Person"}, {});
  ASSERT_TRUE(kept);
  // A property set on a node created in the same write is folded into its NodeCreated; no separate
  // NodeUpdated follows.
  ASSERT_TRUE(g.set_node_property(kept->id, "age", store::PropertyValue(std::int64_t{42})).value());
  auto rel = g.create_relationship(kept->id, kept->id, "SELF", props("w", 1));
  ASSERT_TRUE(rel);
  auto changes = capture.changes();
  ASSERT_EQ(changes.size(), 2u) << "created and deleted in one write: no change";
  const auto& node = std::get<NodeCreated>(changes[0]);
  EXPECT_EQ(node.id, kept->id);
  EXPECT_EQ(node.labels, (std::vector<std::string>{"Person"}));
  EXPECT_EQ(keys(node.properties), (std::vector<std::string>{"age"}));
  const auto& created = std::get<RelationshipCreated>(changes[1]);
  EXPECT_EQ(created.rel_type, "SELF");
  EXPECT_EQ(created.src, kept->id);
  EXPECT_EQ(keys(created.properties), (std::vector<std::string>{"w"}));
}

TEST(BuildChanges, UpdatesListWhatChanged) {
  store::InMemoryGraph g;
  // These entities exist before the capture starts, so the later writes count as updates to them
  // and not as creations.
  auto n = g.try_create_node({"A"}, props("keep", 1));
  auto m = g.try_create_node({}, {});
  auto r = g.create_relationship(n->id, m->id, "R", props("x", 1));
  ASSERT_TRUE(n && m && r);
  Capture capture(g);
  // The key tmp is absent both before and after the write, yet it is still listed as removed: the
  // last touch of a key decides which list it goes in.
  ASSERT_TRUE(g.set_node_property(n->id, "tmp", store::PropertyValue(std::int64_t{1})).value());
  ASSERT_TRUE(g.remove_node_property(n->id, "tmp"));
  ASSERT_TRUE(g.set_node_property(n->id, "b", store::PropertyValue(std::int64_t{2})).value());
  ASSERT_TRUE(g.add_node_label(n->id, "B"));
  ASSERT_TRUE(g.remove_node_label(n->id, "A"));
  ASSERT_TRUE(g.remove_relationship_property(r->id, "x"));
  ASSERT_TRUE(g.set_relationship_property(r->id, "y", store::PropertyValue(std::int64_t{2})).value());
  auto changes = capture.changes();
  // Seven mutations collapse into one change per entity: five on the node and two on the
  // relationship.
  ASSERT_EQ(changes.size(), 2u);
  const auto& node = std::get<NodeUpdated>(changes[0]);
  EXPECT_EQ(node.properties_set, (std::vector<std::string>{"b"}));
  EXPECT_EQ(node.properties_removed, (std::vector<std::string>{"tmp"})) << "set then removed counts as removed";
  EXPECT_EQ(node.labels_added, (std::vector<std::string>{"B"}));
  EXPECT_EQ(node.labels_removed, (std::vector<std::string>{"A"}));
  EXPECT_EQ(node.labels, (std::vector<std::string>{"B"}));
  // The property map is the full state after the write, so the untouched key keep shows up here
  // although it is missing from properties_set.
  EXPECT_EQ(keys(node.properties), (std::vector<std::string>{"b", "keep"}));
  const auto& rel = std::get<RelationshipUpdated>(changes[1]);
  EXPECT_EQ(rel.properties_set, (std::vector<std::string>{"y"}));
  EXPECT_EQ(rel.properties_removed, (std::vector<std::string>{"x"}));
  EXPECT_EQ(rel.dst, m->id);
}

TEST(BuildChanges, DetachDeleteUsesPreImages) {
  store::InMemoryGraph g;
  auto n = g.try_create_node({"P"}, props("a", 7));
  auto m = g.try_create_node({}, {});
  ASSERT_TRUE(n && m);
  auto r1 = g.create_relationship(n->id, m->id, "R", props("w", 1));
  auto r2 = g.create_relationship(m->id, n->id, "S", {});
  ASSERT_TRUE(r1 && r2);
  // The copy must be taken before the delete, as it is the only place where the deleted entities
  // can still be read once g has changed.
  auto before = std::make_shared<store::InMemoryGraph>(g.clone());
  Capture capture(g);
  g.detach_delete_node(n->id);
  auto changes = capture.changes();
  // Detaching n deletes both its outgoing and its incoming relationship. They are reported ahead
  // of the node, so a consumer never sees a relationship whose end has already gone.
  ASSERT_EQ(changes.size(), 3u);
  const auto& first = std::get<RelationshipDeleted>(changes[0]);
  EXPECT_EQ(first.id, r1->id);
  EXPECT_EQ(first.rel_type, "R");
  EXPECT_EQ(keys(first.properties), (std::vector<std::string>{"w"}));
  EXPECT_EQ(std::get<RelationshipDeleted>(changes[1]).id, r2->id);
  const auto& node = std::get<NodeDeleted>(changes[2]);
  EXPECT_EQ(node.labels, (std::vector<std::string>{"P"}));
  EXPECT_EQ(keys(node.properties), (std::vector<std::string>{"a"}));

  // The same pre-images read off the version before the write.
  PreImages images = PreImages::for_events(capture.events(), *before);
  // Pre-images are gathered for deleted entities only: n and its two relationships. The surviving
  // node m has none.
  EXPECT_EQ(images.nodes.size(), 1u);
  EXPECT_EQ(images.relationships.size(), 2u);
  auto rebuilt = build_changes(capture.events(), images, g);
  EXPECT_EQ(rebuilt.size(), 3u);
  // Without pre-images a deleted node is reported bare and deleted
  // relationships not at all.
  auto bare = build_changes(capture.events(), PreImages{}, g);
  ASSERT_EQ(bare.size(), 1u);
  EXPECT_TRUE(std::get<NodeDeleted>(bare[0]).labels.empty());
  // A Clear event names no single node, so no pre-images are collected even though the earlier
  // version still holds nodes.
  EXPECT_TRUE(PreImages::for_events(std::vector<store::MutationEvent>{store::MutationEvent::Clear{}}, *before)
                  .nodes.empty());
}

TEST(BuildChanges, ClearForgetsEarlierTouchesAndSchemaEventsGiveNothing) {
  store::InMemoryGraph g;
  Capture capture(g);
  // The clear wipes out this creation: the expected list starts with Cleared and then holds only
  // what was created afterwards.
  ASSERT_TRUE(g.try_create_node({"Gone"}, {}));
  g.clear();
  auto n = g.try_create_node({"New"}, {});
  ASSERT_TRUE(n);
  auto changes = capture.changes();
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<Cleared>(changes[0]));
  EXPECT_EQ(std::get<NodeCreated>(changes[1]).labels, (std::vector<std::string>{"New"}));

  store::IndexRequest request;
  request.label = "New";
  request.properties = {"a"};
  ASSERT_TRUE(g.register_index_with_recording(request, false, true));
  // The request sets no name, so the index is dropped by its generated one, which contains the
  // label New and the property a.
  ASSERT_TRUE(g.drop_named_index_inner("index_range_node_New_a", false, true));
  EXPECT_TRUE(capture.changes().empty());
  // The two schema events were recorded, so the empty change list comes from build_changes
  // skipping them and not from a silent recorder.
  ASSERT_EQ(capture.events().size(), 2u);
  ChangeHub hub;
  publish_committed(hub, std::nullopt, capture.events(), PreImages{}, g);
  EXPECT_EQ(hub.last_sequence(), 0u) << "schema events publish nothing";
  EXPECT_EQ(hub.batch_count(), 0u);
}

// The smallest batch the hub accepts, since an empty one is discarded.
std::vector<Change> one_change() { return {Change(Cleared{})}; }

TEST(ChangeHub, Sequences) {
  ChangeHub hub;
  // The capture flag does not gate publish itself: the calls below are numbered although it is
  // off.
  EXPECT_FALSE(hub.capture_enabled());
  hub.publish(std::nullopt, {});
  EXPECT_EQ(hub.last_sequence(), 0u) << "an empty batch is discarded";
  for (int i = 0; i < 3; ++i) hub.publish(std::nullopt, one_change());
  EXPECT_EQ(hub.last_sequence(), 3u);
  // A given number at or above the next one is adopted. Here the next would be 4, so 10 leaves a
  // gap from 4 to 9, and readers must not expect consecutive numbers.
  hub.publish(10, one_change());
  EXPECT_EQ(hub.last_sequence(), 10u);
  hub.publish(2, one_change());
  EXPECT_EQ(hub.last_sequence(), 11u) << "a given number below the next one is not used";
  hub.publish(std::nullopt, one_change());
  EXPECT_EQ(hub.last_sequence(), 12u);
  // The bound is exclusive: after 10 come 11 and 12, but not 10 itself.
  auto after = hub.batches_after(10);
  ASSERT_TRUE(after);
  ASSERT_EQ(after->size(), 2u);
  EXPECT_EQ((*after)[0]->sequence, 11u);
  hub.close_publishing();
  // Once publishing is closed, a batch is dropped silently and uses no number.
  hub.publish(std::nullopt, one_change());
  EXPECT_EQ(hub.last_sequence(), 12u);
}

TEST(ChangeHub, RetainsTheLast1024Batches) {
  ChangeHub hub;
  for (int i = 0; i < 1024; ++i) hub.publish(std::nullopt, one_change());
  EXPECT_EQ(hub.truncated_before(), 0u);
  EXPECT_TRUE(hub.batches_after(0));
  // Batch 1025 pushes out batch 1, and truncated_before becomes 1, the highest number no longer
  // held.
  hub.publish(std::nullopt, one_change());
  EXPECT_EQ(hub.batch_count(), 1024u);
  EXPECT_EQ(hub.truncated_before(), 1u);
  // A reader at 0 still needs batch 1, so it gets an error instead of a list with a hidden hole.
  auto lost = hub.batches_after(0);
  ASSERT_FALSE(lost);
  EXPECT_EQ(lost.error().code(), ZelkErrorCode::ChangesTruncated);
  // A reader that already has batch 1 has lost nothing: 2 to 1025 are all 1024 retained batches.
  auto kept = hub.batches_after(1);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->size(), 1024u);
  EXPECT_EQ(kept->front()->sequence, 2u);
}

TEST(ChangeHub, AFullSubscriberIsDisconnected) {
  ChangeHub hub;
  int wakes = 0;
  // With room for two batches, the third publish finds this queue full. The subscriber with room
  // for eight shows that the others are unaffected.
  auto slow = hub.subscribe(2, [&] { ++wakes; });
  auto fast = hub.subscribe(8);
  hub.publish(std::nullopt, one_change());
  EXPECT_EQ(wakes, 1) << "woken when its queue stops being empty";
  hub.publish(std::nullopt, one_change());
  EXPECT_EQ(wakes, 1);
  hub.publish(std::nullopt, one_change());
  EXPECT_EQ(wakes, 2) << "woken when disconnected";
  EXPECT_TRUE(slow->disconnected());
  EXPECT_EQ(hub.subscriber_count(), 1u);
  hub.publish(std::nullopt, one_change());
  EXPECT_EQ(slow->queued(), 2u) << "the next publish does not reach it";
  EXPECT_EQ(fast->queued(), 4u);
  // What was queued before the disconnection is still delivered in order; the lag error comes only
  // once the queue is empty.
  EXPECT_EQ(slow->try_next().value()->sequence, 1u);
  EXPECT_EQ(slow->try_next().value()->sequence, 2u);
  auto lagged = slow->try_next();
  ASSERT_FALSE(lagged);
  EXPECT_EQ(lagged.error().code(), ZelkErrorCode::ChangesLagged);
  EXPECT_EQ(fast->wait_next(std::chrono::milliseconds(0)).value()->sequence, 1u);
  // Compares pointers, not contents: the second batch taken from the queue must be the very object
  // the hub retains as number 2.
  EXPECT_EQ(fast->try_next().value().get(), hub.batches_after(1).value().front().get())
      << "hub and queues share one batch";

  // Two of the four batches have been taken. Closing keeps the other two queued, and the next
  // publish adds nothing and leaves no subscriber counted.
  fast->close();
  hub.publish(std::nullopt, one_change());
  EXPECT_EQ(hub.subscriber_count(), 0u);
  EXPECT_EQ(fast->queued(), 2u);
}

}  // namespace
}  // namespace zelk::database::change_feed
