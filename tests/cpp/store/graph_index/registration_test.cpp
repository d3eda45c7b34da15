// Index registration on a graph: the catalogue outcome, the recorded event,
// and the filling of every kind from the stored data.
#include <gtest/gtest.h>

#include "store/graph_index/graph_index_util.hpp"

namespace zelk::store {
namespace {

using testing::create_index;
using testing::index_request;
using testing::props;
using testing::RecordingRecorder;
using K = StoredIndexKind;

// The recorder is attached before the node is created, so both the node and the index registration
// are captured. The node is stored before the index exists, so finding it afterwards shows that
// registration filled the index.
TEST(IndexRegistration, UnnamedRangeIsNamedFilledAndRecordedWithItsName) {
  InMemoryGraph g;
  auto recorder = std::make_shared<RecordingRecorder>();
  g.set_mutation_recorder(recorder);
  auto a = g.try_create_node({"Person"}, props({{"name", "ann"}}));
  ASSERT_TRUE(a);

  auto outcome = g.register_index_with_recording(index_request(K::Range, "Person", {"name"}), false, true);
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(outcome->created);
  EXPECT_EQ(outcome->definition.name, "index_range_node_Person_name");
  // With neither bound given the answer is nullopt, not a list. Passing the same value as both
  // bounds is an inclusive point lookup.
  EXPECT_EQ(g.node_range_candidates("Person", "name", nullptr, nullptr), std::nullopt);
  const PropertyValue ann("ann");
  EXPECT_EQ(g.node_range_candidates("Person", "name", &ann, &ann), std::vector<std::uint64_t>{a->id});

  ASSERT_EQ(recorder->events.size(), 2u);
  const auto* event = recorder->events.back().get_if<MutationEvent::CreateIndex>();
  ASSERT_NE(event, nullptr);
  // The event carries the generated name although the request left it out.
  EXPECT_EQ(event->request.name, "index_range_node_Person_name");
  EXPECT_FALSE(event->if_not_exists);

  // Equivalent again: refused, nothing recorded; IF NOT EXISTS: the existing one.
  auto again = g.register_index_with_recording(index_request(K::Range, "Person", {"name"}), false, true);
  // The refusal happens although no name was given: label and key decide equivalence. Neither this
  // call nor the next adds an event, so the count stays at 2.
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().display(), "equivalent index already exists: (:Person {name})");
  auto existing = g.register_index_with_recording(index_request(K::Range, "Person", {"name"}), true, true);
  ASSERT_TRUE(existing);
  EXPECT_FALSE(existing->created);
  EXPECT_EQ(existing->definition.name, "index_range_node_Person_name");
  EXPECT_EQ(recorder->events.size(), 2u);
}

}  // namespace
}  // namespace zelk::store
