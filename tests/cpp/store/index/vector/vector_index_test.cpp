/*
 * Tests a registry of named vector indexes, first directly and then through a cell that hands out
 * read and write handles. Writes are addressed by label and property and reach the indexes
 * registered on that pair, while queries go to one index by name. A flat index returns its scored
 * entities in id order and leaves ranking to the caller; an HNSW index applies k itself. The later
 * tests cover deferred filling, snapshots and restore, and copies of the cell that must not see
 * later writes.
 */
#include "store/index/vector_index.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <thread>

#include "store/index/vector/vector_test_util.hpp"

namespace zelk::store {
namespace {

using testing::f32v;
using testing::random_f32_vectors;
using VS = VectorSimilarity;

const HnswParams kParams{8, 40, 20, HnswQuantization::None};

// Scores are compared exactly as doubles, and 0.9f widened to double differs from the literal 0.9.
// Values such as 0.5 and 2.0 are exact in both types and need no conversion.
double f(float x) { return static_cast<double>(x); }

TEST(FlatVectorIndex, AnswersEveryScoredEntityInIdOrderUnrankedAndUncut) {
  VectorIndexRegistry r;
  r.activate("flat", "Doc", "emb", VS::Dot, false, kParams);
  r.insert_for("Doc", "emb", 3, f32v({0.5f}));
  r.insert_for("Doc", "emb", 1, f32v({0.9f}));
  r.insert_for("Doc", "emb", 2, f32v({0.9f}));
  r.insert_for("Doc", "emb", 4, f32v({0.9f, 1.0f}));  // another dimension: never scored
  const std::vector<VectorHit> all{{1, f(0.9f)}, {2, f(0.9f)}, {3, 0.5}};
  // The flat index ignores k: 0, 1 and 10 all give the same three hits, ordered by id and not by
  // score.
  for (std::uint64_t k : {0u, 1u, 10u}) EXPECT_EQ(r.query("flat", f32v({1}), k, nullptr), all);
  auto ranked = *r.query("flat", f32v({1}), 1, nullptr);
  // Ranking is where k takes effect. Ids 1 and 2 tie at 0.9f, and the cut to one keeps the lower
  // id.
  rank_vector_hits(ranked, 1);
  EXPECT_EQ(ranked, (std::vector<VectorHit>{{1, f(0.9f)}}));

  // The set limits which entities are considered. Id 99 was never inserted and simply adds no hit.
  EntityIdSet some{2, 3, 99};
  EXPECT_EQ(r.query("flat", f32v({1}), 1, &some),
            (std::vector<VectorHit>{{2, f(0.9f)}, {3, 0.5}}));
  // An empty set admits no entity, unlike nullptr, which means no filter. The result is an empty
  // list, whereas an unknown index name gives nullopt.
  EntityIdSet none;
  EXPECT_EQ(r.query("flat", f32v({1}), 10, &none), std::vector<VectorHit>{});
  EXPECT_EQ(r.query("other", f32v({1}), 10, nullptr), std::nullopt);

  r.insert_for("Doc", "emb", 3, f32v({2.0f}));  // replaces
  r.remove_for("Doc", "emb", 1);
  r.remove_for("Doc", "emb", 77);  // absent: nothing happens
  // Id 3 now scores 2.0 * 1 = 2.0 yet still comes after id 2, because the order is by id.
  EXPECT_EQ(r.query("flat", f32v({1}), 10, nullptr),
            (std::vector<VectorHit>{{2, f(0.9f)}, {3, 2.0}}));
}

TEST(HnswVectorIndex, QueryEdgeCases) {
  VectorIndexRegistry r;
  r.activate("h", "Doc", "emb", VS::Euclidean, true, kParams);
  // A registered index with no vectors answers with an empty list, not nullopt.
  EXPECT_EQ(r.query("h", f32v({1, 2, 3, 4}), 10, nullptr), std::vector<VectorHit>{});
  auto vs = random_f32_vectors(50, 4, 3);
  for (std::uint64_t id = 0; id < 50; ++id) r.insert_for("Doc", "emb", id, vs[id]);
  EXPECT_EQ(r.query("h", vs[7], 0, nullptr), std::vector<VectorHit>{});
  // The stored vectors have four components, so a query of three matches nothing and is not an
  // error.
  EXPECT_EQ(r.query("h", f32v({1, 2, 3}), 10, nullptr), std::vector<VectorHit>{});
  auto hits = *r.query("h", vs[7], 3, nullptr);
  ASSERT_EQ(hits.size(), 3u);
  // The query is the stored vector itself, so its distance is 0, which the Euclidean similarity
  // maps to a score of exactly 1.0.
  EXPECT_EQ(hits[0], (VectorHit{7, 1.0}));
  EntityIdSet none;
  EXPECT_EQ(r.query("h", vs[7], 3, &none), std::vector<VectorHit>{});
}

TEST(VectorIndexRegistry, EveryIndexOnTheLabelAndPropertyFollowsWrites) {
  VectorIndexRegistry r;
  r.activate("a_flat", "Doc", "emb", VS::Cosine, false, kParams);
  r.activate("b_hnsw", "Doc", "emb", VS::Cosine, true, kParams);
  r.activate("c_other", "Doc", "title", VS::Cosine, false, kParams);
  r.activate("d_other", "Page", "emb", VS::Cosine, true, kParams);
  EXPECT_TRUE(r.covers("Doc", "title"));
  // Both "Page" and "title" are in use, but on different indexes; label and property must match on
  // the same one.
  EXPECT_FALSE(r.covers("Page", "title"));
  r.insert_for("Doc", "emb", 5, f32v({1, 0}));
  r.insert_for("Doc", "emb", 6, f32v({0, 1}));
  EXPECT_EQ(r.query("a_flat", f32v({1, 0}), 10, nullptr)->size(), 2u);
  EXPECT_EQ(r.query("b_hnsw", f32v({1, 0}), 10, nullptr)->size(), 2u);
  EXPECT_TRUE(r.query("c_other", f32v({1, 0}), 10, nullptr)->empty());
  EXPECT_TRUE(r.query("d_other", f32v({1, 0}), 10, nullptr)->empty());
  r.remove_for("Doc", "emb", 5);
  // Orthogonal vectors have cosine 0 and score 0.5, consistent with (1 + cos) / 2.
  EXPECT_EQ(r.query("a_flat", f32v({1, 0}), 10, nullptr), (std::vector<VectorHit>{{6, 0.5}}));
  EXPECT_EQ(r.query("b_hnsw", f32v({1, 0}), 10, nullptr), (std::vector<VectorHit>{{6, 0.5}}));

  // Backfilling one index inserts into its sibling too (the HNSW sibling
  // replaces its nodes and draws new levels).
  std::uint64_t rng_before = std::get<HnswBackend>(r.get("b_hnsw")->backend).rng_state();
  std::vector<EntityVector> pairs{{1, f32v({1, 1})}, {2, f32v({1, -1})}};
  EXPECT_EQ(r.fill_once("a_flat", pairs), VectorFillOutcome::Filled);
  EXPECT_EQ(r.fill_once("a_flat", pairs), VectorFillOutcome::AlreadyFilled);
  EXPECT_EQ(r.fill_once("zzz", pairs), VectorFillOutcome::NoSuchIndex);
  EXPECT_FALSE(r.get("a_flat")->awaiting_fill);
  EXPECT_TRUE(r.get("b_hnsw")->awaiting_fill);
  // Id 6 was left after the removal of 5, and the fill of a_flat added 1 and 2, making three. The
  // sibling still awaits its own fill, since that flag belongs to each index separately.
  EXPECT_EQ(std::get<HnswBackend>(r.get("b_hnsw")->backend).size(), 3u);
  EXPECT_NE(std::get<HnswBackend>(r.get("b_hnsw")->backend).rng_state(), rng_before);
}

TEST(VectorIndexRegistry, ActivationStartsAfreshAndDeactivationDrops) {
  VectorIndexRegistry r;
  r.activate("idx", "Doc", "emb", VS::Cosine, false, kParams);
  r.insert_for("Doc", "emb", 1, f32v({1, 0}));
  // Requested before the name is activated again, so the awaiting_fill check below shows that the
  // new entry does not inherit an earlier fill.
  r.fill_once("idx", {});
  r.activate("idx", "Doc", "emb", VS::Dot, true, HnswParams{0, 10, 10, HnswQuantization::None});
  const VectorIndexEntry* e = r.get("idx");
  ASSERT_NE(e, nullptr);
  EXPECT_TRUE(e->is_hnsw());
  EXPECT_TRUE(e->awaiting_fill);
  EXPECT_EQ(e->similarity, VS::Dot);
  const auto& h = std::get<HnswBackend>(e->backend);
  EXPECT_EQ(h.size(), 0u);
  // The 0 passed at activation is raised to 2.
  EXPECT_EQ(h.params().m, 2u);
  // The generator starts from a seed derived from the index name, so the same inserts in the same
  // order can be replayed to the same graph.
  EXPECT_EQ(h.rng_state(), hnsw_seed_for_name("idx"));
  EXPECT_TRUE(r.deactivate("idx"));
  EXPECT_FALSE(r.deactivate("idx"));
  EXPECT_EQ(r.size(), 0u);
}

TEST(VectorIndexRegistry, SnapshotsCoverHnswIndexesInNameOrderAndRestore) {
  VectorIndexRegistry r;
  r.activate("zeta", "Doc", "emb", VS::Euclidean, true, kParams);
  r.activate("alpha", "Doc", "emb", VS::Cosine, true, kParams);
  r.activate("flat", "Doc", "emb", VS::Cosine, false, kParams);
  auto vs = random_f32_vectors(60, 4, 8);
  for (std::uint64_t id = 0; id < 60; ++id) r.insert_for("Doc", "emb", id, vs[id]);
  // The caller supplies the entity kind and it is stamped on each snapshot. The flat index yields
  // none, hence two snapshots from three indexes.
  auto snaps = r.to_snapshots(StoredIndexEntity::Relationship);
  ASSERT_EQ(snaps.size(), 2u);
  EXPECT_EQ(snaps[0].name, "alpha");
  EXPECT_EQ(snaps[1].name, "zeta");
  EXPECT_EQ(snaps[1].entity, StoredIndexEntity::Relationship);
  EXPECT_EQ(snaps[1].label, "Doc");
  EXPECT_EQ(snaps[1].property, "emb");
  EXPECT_EQ(snaps[1].data.hnsw.similarity, VS::Euclidean);
  EXPECT_EQ(snaps[1].data.hnsw.nodes.size(), 60u);

  // A freshly registered registry takes the saved graphs back.
  VectorIndexRegistry loaded;
  loaded.activate("zeta", "Doc", "emb", VS::Euclidean, true, kParams);
  loaded.activate("alpha", "Doc", "other", VS::Cosine, true, kParams);
  EXPECT_EQ(loaded.restore(snaps[1]), true);
  EXPECT_EQ(loaded.restore(snaps[0]), false);  // property differs: ignored
  EXPECT_EQ(loaded.to_snapshots(StoredIndexEntity::Relationship)[1], snaps[1]);
  for (const auto& q : random_f32_vectors(10, 4, 9)) {
    EXPECT_EQ(loaded.query("zeta", q, 5, nullptr), r.query("zeta", q, 5, nullptr));
  }

  // Refused state leaves the entry as it was.
  VectorIndexSnapshot bad = snaps[0];
  // With this name, the label and property match a registered index, so the restore is not ignored
  // as a mismatch and gets as far as the level check.
  bad.name = "zeta";
  bad.data.hnsw.nodes[3].level = 100;
  auto before = loaded.to_snapshots(StoredIndexEntity::Node);
  auto result = loaded.restore(bad);
  // This checks for an error, not for a false value: an ignored restore holds false as its value
  // and would fail here.
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, HnswSnapshotError::Kind::LevelTooHigh);
  EXPECT_EQ(loaded.to_snapshots(StoredIndexEntity::Node), before);
}

TEST(VectorRegistryCell, AnOlderCopyKeepsItsVectors) {
  VectorRegistryCell cell;
  {
    auto w = cell.write();
    w->activate("flat", "Doc", "emb", VS::Dot, false, kParams);
    w->activate("hnsw", "Doc", "emb", VS::Dot, true, kParams);
    for (std::uint64_t id = 0; id < 300; ++id) {
      // The dot product with the query {1, 0} equals the id, so 299 is the best hit before the
      // later writes.
      w->insert_for("Doc", "emb", id, f32v({static_cast<float>(id), 1}));
    }
  }
  VectorRegistryCell older = cell;
  // Flat results are uncut, so this captures all 300 hits despite k being 3.
  const auto old_flat = *older.read()->query("flat", f32v({1, 0}), 3, nullptr);
  const auto old_hnsw = *older.read()->query("hnsw", f32v({1, 0}), 3, nullptr);
  const auto old_snap = older.read()->to_snapshots(StoredIndexEntity::Node);
  {
    auto w = cell.write();
    // This scores 5000 against the old best of 299, and the next line removes that old best, so
    // either write leaking into the copy would change its top hits.
    w->insert_for("Doc", "emb", 1000, f32v({5000, 0}));
    w->remove_for("Doc", "emb", 299);
    w->deactivate("flat");
  }
  EXPECT_EQ(*older.read()->query("flat", f32v({1, 0}), 3, nullptr), old_flat);
  EXPECT_EQ(*older.read()->query("hnsw", f32v({1, 0}), 3, nullptr), old_hnsw);
  EXPECT_EQ(older.read()->to_snapshots(StoredIndexEntity::Node), old_snap);
  EXPECT_EQ(cell.read()->query("flat", f32v({1, 0}), 3, nullptr), std::nullopt);
  EXPECT_EQ(cell.read()->query("hnsw", f32v({1, 0}), 1, nullptr)->at(0).id, 1000u);
}

// Two searches that find a deferred index unfilled race to fill it: the
// data is collected and inserted once, and the index ends as one fill
// leaves it.
TEST(VectorRegistryCell, ConcurrentSearchesFillADeferredIndexOnce) {
  auto vs = random_f32_vectors(400, 8, 17);
  std::vector<EntityVector> pairs;
  for (std::uint64_t id = 0; id < vs.size(); ++id) pairs.push_back({id, vs[id]});

  // A single-threaded fill gives the reference graph that each round below must reproduce.
  VectorIndexRegistry expected;
  expected.activate("deferred", "Doc", "emb", VS::Cosine, true, kParams);
  expected.fill_once("deferred", pairs);

  // Each round needs a new cell, because an index that has been filled will not collect again.
  for (int round = 0; round < 20; ++round) {
    VectorRegistryCell cell;
    cell.write()->activate("deferred", "Doc", "emb", VS::Cosine, true, kParams);
    std::atomic<int> collected{0};
    std::atomic<int> filled{0};
    // Holds both threads until each is ready, so their calls to fill_pending overlap as closely as
    // possible.
    std::barrier start(2);
    auto search = [&] {
      start.arrive_and_wait();
      auto outcome = cell.fill_pending("deferred", [&](std::string_view label,
                                                       std::string_view property) {
        EXPECT_EQ(label, "Doc");
        EXPECT_EQ(property, "emb");
        collected.fetch_add(1);
        // Returned by value, so the shared pairs stay intact for later rounds.
        return pairs;
      });
      if (outcome == VectorFillOutcome::Filled) filled.fetch_add(1);
      EXPECT_NE(outcome, VectorFillOutcome::NoSuchIndex);
      auto hits = cell.read()->query("deferred", vs[0], 1, nullptr);
      // Whichever thread loses the race must also find data here, so fill_pending may not return
      // before the winner's vectors are visible. A failed assertion leaves just this lambda, and
      // the thread can still be joined.
      ASSERT_TRUE(hits && !hits->empty());
      EXPECT_EQ(hits->front().id, 0u);
    };
    std::thread a(search);
    std::thread b(search);
    a.join();
    b.join();
    EXPECT_EQ(collected.load(), 1);
    EXPECT_EQ(filled.load(), 1);
    // Equal counts alone would not prove a single insertion. Inserting the pairs again would
    // replace nodes and draw new levels, which the comparison with the reference graph can reveal.
    EXPECT_EQ(cell.read()->to_snapshots(StoredIndexEntity::Node),
              expected.to_snapshots(StoredIndexEntity::Node));
  }
  VectorRegistryCell empty;
  EXPECT_EQ(empty.fill_pending("nope", [](auto, auto) { return std::vector<EntityVector>{}; }),
            VectorFillOutcome::NoSuchIndex);
}

}  // namespace
}  // namespace zelk::store
