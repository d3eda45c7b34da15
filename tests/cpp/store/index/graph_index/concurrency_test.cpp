// Reads that build index state, run on many threads against one graph
// version: the lazy equality build and the fill of a vector index still
// populating happen once, and every reader gets the full answer.
#include <gtest/gtest.h>

#include <barrier>
#include <thread>

#include "store/index/graph_index/graph_index_util.hpp"

namespace zelk::store {
namespace {

using testing::create_index;
using testing::hit_ids;
using testing::Ids;
using testing::index_request;
using testing::props;
using testing::random_f32_vectors;
using testing::with_options;
using K = StoredIndexKind;
using E = StoredIndexEntity;

constexpr int kThreads = 8;

// A graph of `count` Doc nodes with random vectors and an HNSW index whose
// fill was deferred (still POPULATING).
InMemoryGraph populating_graph(std::size_t count) {
  InMemoryGraph g;
  for (const ZelkVector& v : random_f32_vectors(count, 8, 7)) {
    if (!g.try_create_node({"Doc"}, props({{"v", v}}))) throw std::runtime_error("create");
  }
  IndexOptions options;
  options.emplace("vector.indexProvider", IndexConfigValue::string("hnsw"));
  options.emplace("vector.populate.async", IndexConfigValue::boolean(true));
  create_index(g, with_options(index_request(K::Vector, "Doc", {"v"}, "vec"), options));
  return g;
}

TEST(IndexConcurrency, RacingSearchesFillAPopulatingVectorIndexOnce) {
  const ZelkVector query = random_f32_vectors(1, 8, 99).front();
  // What one search alone leaves behind: an HNSW graph built by one fill.
  // A second fill would re-insert every vector and draw new levels, so its
  // level generator state would differ.
  InMemoryGraph alone = populating_graph(300);
  const std::vector<VectorHit> expected = alone.vector_search("vec", query, 10, nullptr);
  const std::vector<VectorIndexSnapshot> expected_snapshot =
      alone.vector_indexes(E::Node).read()->to_snapshots(E::Node);
  ASSERT_EQ(expected.size(), 10u);
  // The control: a second fill shows in the snapshot.
  InMemoryGraph twice = populating_graph(300);
  twice.vector_search("vec", query, 10, nullptr);
  twice.backfill_vector_index(E::Node, "Doc", "v");
  EXPECT_NE(twice.vector_indexes(E::Node).read()->to_snapshots(E::Node), expected_snapshot);

  for (int round = 0; round < 5; ++round) {
    const InMemoryGraph g = populating_graph(300);
    std::barrier start(kThreads);
    std::vector<std::vector<VectorHit>> answers(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        start.arrive_and_wait();
        answers[t] = g.vector_search("vec", query, 10, nullptr);
      });
    }
    for (std::thread& t : threads) t.join();
    for (const auto& answer : answers) EXPECT_EQ(answer, expected);
    EXPECT_EQ(g.get_index("vec")->state, StoredIndexState::Online);
    EXPECT_EQ(g.vector_indexes(E::Node).read()->to_snapshots(E::Node), expected_snapshot);
  }
}

TEST(IndexConcurrency, RacingEqualityLookupsBuildTheIndexOnce) {
  InMemoryGraph source;
  for (int i = 0; i < 2000; ++i) {
    ASSERT_TRUE(source.try_create_node({i % 2 == 0 ? "A" : "B"}, props({{"k", i % 10}})));
  }
  for (int round = 0; round < 5; ++round) {
    const InMemoryGraph g = source.clone();
    std::barrier start(kThreads);
    std::vector<Ids> labelled(kThreads);
    std::vector<Ids> unlabelled(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        start.arrive_and_wait();
        labelled[t] = g.find_node_ids_by_property("A", "k", PropertyValue(t % 10));
        unlabelled[t] = g.find_node_ids_by_property(std::nullopt, "k", PropertyValue(t % 10));
      });
    }
    for (std::thread& t : threads) t.join();
    for (int t = 0; t < kThreads; ++t) {
      EXPECT_EQ(labelled[t].size(), t % 2 == 0 ? 200u : 0u);
      EXPECT_EQ(unlabelled[t].size(), 200u);
    }
    EXPECT_EQ(g.active_node_property_index_count(), 1u);
    // The source graph stays without the index.
    EXPECT_EQ(source.active_node_property_index_count(), 0u);
    EXPECT_FALSE(source.property_indexes().read()->first.has_active());
  }
}

TEST(IndexConcurrency, ReadersOfACopyKeepTheirAnswersWhileTheOriginalIsRewritten) {
  InMemoryGraph g;
  for (int i = 0; i < 500; ++i) {
    ASSERT_TRUE(g.try_create_node({"L"}, props({{"n", i}, {"s", "word" + std::to_string(i)}})));
  }
  create_index(g, index_request(K::Range, "L", {"n"}));
  create_index(g, index_request(K::Text, "L", {"s"}));
  create_index(g, testing::fulltext_request("ft", "L", {}, {"s"}));
  const InMemoryGraph copy = g.clone();
  const PropertyValue lo(100);
  const PropertyValue hi(199);
  const auto range = copy.node_range_candidates("L", "n", &lo, &hi);
  const auto text = copy.node_text_candidates("L", "s", "rd1");
  const auto hits = copy.fulltext_search("ft", "word42");

  std::atomic<bool> done{false};
  std::vector<std::thread> readers;
  std::atomic<int> mismatches{0};
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&] {
      while (!done.load()) {
        if (copy.node_range_candidates("L", "n", &lo, &hi) != range) ++mismatches;
        if (copy.node_text_candidates("L", "s", "rd1") != text) ++mismatches;
        if (copy.fulltext_search("ft", "word42") != hits) ++mismatches;
      }
    });
  }
  for (int i = 0; i < 500; ++i) {
    ASSERT_EQ(g.set_node_property(i, "n", PropertyValue(i + 1000)), true);
    ASSERT_EQ(g.set_node_property(i, "s", PropertyValue("other" + std::to_string(i))), true);
  }
  done = true;
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(mismatches.load(), 0);
  EXPECT_EQ(g.node_range_candidates("L", "n", &lo, &hi), std::optional<Ids>(Ids{}));
}

}  // namespace
}  // namespace zelk::store
