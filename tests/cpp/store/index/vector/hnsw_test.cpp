#include "store/index/hnsw.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <set>

#include "store/index/vector/hnsw_graph_checks.hpp"
#include "store/index/vector/hnsw_model.hpp"
#include "store/index/vector/vector_test_util.hpp"

namespace zelk::store {
namespace {

using testing::f32v;
using testing::f64v;
using testing::i8v;
using testing::random_f32_vectors;
using VS = VectorSimilarity;
using Kind = HnswSnapshotError::Kind;

HnswParams params(std::uint64_t m, std::uint64_t ef_construction = 200,
                  std::uint64_t ef_search = 100,
                  HnswQuantization q = HnswQuantization::None) {
  return HnswParams{m, ef_construction, ef_search, q};
}

// Exact top k by score, ties by id.
std::vector<VectorHit> exact_top(const std::vector<std::pair<std::uint64_t, ZelkVector>>& data,
                                 VS sim, const ZelkVector& q, std::uint64_t k) {
  std::vector<VectorHit> hits;
  for (const auto& [id, v] : data) {
    if (auto s = sim.score(v, q)) hits.push_back({id, *s});
  }
  rank_vector_hits(hits, k);
  return hits;
}

// A saved Euclidean graph with m = 4.
HnswSnapshot euclidean_graph(std::uint64_t entry, std::uint64_t max_level,
                             std::vector<HnswNodeSnapshot> nodes) {
  HnswSnapshot s;
  s.similarity = VS::Euclidean;
  s.params = params(4);
  s.entry_point = entry;
  s.max_level = max_level;
  s.nodes = std::move(nodes);
  return s;
}

TEST(HnswLevels, DrawsFollowTheGeneratorFromTheNameSeed) {
  // m = 2: multiplier 1/ln 2; the levels of the first 20 draws from the seed
  // of "embeddings", and the generator state after them.
  HnswBackend b(VS::Euclidean, params(2), hnsw_seed_for_name("embeddings"));
  const std::uint32_t expected[] = {1, 0, 2, 1, 0, 0, 0, 0, 0, 2, 0, 1, 0, 2, 0, 1, 1, 0, 1, 0};
  auto vs = random_f32_vectors(20, 4, 1);
  for (std::uint64_t id = 0; id < 20; ++id) b.insert(id, vs[id]);
  for (std::uint64_t id = 0; id < 20; ++id) EXPECT_EQ(b.node(id)->level, expected[id]) << id;
  EXPECT_EQ(b.rng_state(), 0xCF24D05031B3F44CULL);
  EXPECT_EQ(b.max_level(), 2u);
  EXPECT_EQ(b.entry_point(), 2u);  // the first node of level 2; later equal levels keep it

  EXPECT_EQ(HnswBackend(VS::Cosine, params(16), 0).level_multiplier(), 0.36067376022224085);
}

TEST(HnswLevels, SmallMBehavesAsTwo) {
  for (std::uint64_t m : {0u, 1u}) {
    HnswBackend b(VS::Cosine, params(m), 5);
    EXPECT_EQ(b.params().m, 2u);
    EXPECT_EQ(b.level_multiplier(), 1.0 / std::log(2.0));
    EXPECT_EQ(b.to_snapshot().params.m, 2u);
  }
}

TEST(HnswInsert, FirstInsertionBecomesTheEntryPoint) {
  HnswBackend b(VS::Cosine, params(16), hnsw_seed_for_name("a"));
  b.insert(42, f32v({1, 2, 3}));
  EXPECT_EQ(b.entry_point(), 42u);
  auto n = b.node(42);
  ASSERT_TRUE(n);
  EXPECT_EQ(n->level, 0u);  // the first draw from the seed of "a"
  EXPECT_EQ(b.max_level(), n->level);
  EXPECT_EQ(n->neighbors.size(), n->level + 1);
  for (const auto& list : n->neighbors) EXPECT_TRUE(list.empty());
  EXPECT_EQ(b.rng_state(), 0xA85B905F3327EEA0ULL);
}

TEST(HnswInsert, ReinsertingAnIdReplacesItsNodeAndDrawsAgain) {
  testing::HnswModel model(VS::Euclidean, params(2), 9);
  HnswBackend b(VS::Euclidean, params(2), 9);
  auto vs = random_f32_vectors(6, 3, 2);
  for (std::uint64_t id = 0; id < 5; ++id) {
    b.insert(id, vs[id]);
    model.insert(id, vs[id]);
  }
  std::uint64_t before = b.rng_state();
  b.insert(2, vs[5]);
  model.insert(2, vs[5]);
  EXPECT_NE(b.rng_state(), before);
  EXPECT_EQ(b.size(), 5u);
  EXPECT_EQ(b.node(2)->vector, vs[5]);
  EXPECT_EQ(b.to_snapshot(), model.snapshot());
}

TEST(HnswRemove, EntryPointGoesToTheHighestLevelThenTheHighestId) {
  HnswSnapshot s = euclidean_graph(1, 2,
                                   {{1, 2, f32v({0, 0}), {{5, 7, 3}, {5, 7}, {}}},
                                    {3, 0, f32v({1, 0}), {{1}}},
                                    {5, 1, f32v({0, 1}), {{1, 7}, {1, 7}}},
                                    {7, 1, f32v({1, 1}), {{5, 1}, {5, 1}}}});
  auto b = HnswBackend::from_snapshot(s);
  ASSERT_TRUE(b) << b.error().message;
  b->remove(1);
  EXPECT_EQ(b->entry_point(), 7u);
  EXPECT_EQ(b->max_level(), 1u);
  // Every list that named 1 is selected anew from its other members and
  // 1's list, best first (ties by id), on each layer.
  using Lists = std::vector<std::vector<std::uint64_t>>;
  EXPECT_EQ(b->node(5)->neighbors, (Lists{{7, 3}, {7}}));
  EXPECT_EQ(b->node(7)->neighbors, (Lists{{3, 5}, {5}}));
  EXPECT_EQ(b->node(3)->neighbors, (Lists{{7, 5}}));
  b->remove(99);  // no node: nothing happens
  EXPECT_EQ(b->size(), 3u);
  for (std::uint64_t id : {7u, 3u, 5u}) b->remove(id);
  EXPECT_EQ(b->entry_point(), std::nullopt);
  EXPECT_EQ(b->max_level(), 0u);
  EXPECT_TRUE(b->search(f32v({0, 0}), 3, nullptr).empty());
}

TEST(HnswRemove, ANodeThatNamedTheRemovedOneIsRelinkedEvenWhenNotNamedBack) {
  // 2 lists 1, but 1 does not list 2: removing 1 still repairs 2's list,
  // which takes 1's neighbour 3 in its place.
  HnswSnapshot s = euclidean_graph(2, 0,
                                   {{1, 0, f32v({5, 5}), {{3}}},
                                    {2, 0, f32v({0, 0}), {{1}}},
                                    {3, 0, f32v({6, 6}), {{1, 2}}}});
  auto b = HnswBackend::from_snapshot(s);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->to_snapshot(), s);  // one piece already: loaded as saved
  b->remove(1);
  EXPECT_EQ(b->node(2)->neighbors[0], std::vector<std::uint64_t>{3});
  EXPECT_EQ(b->node(3)->neighbors[0], std::vector<std::uint64_t>{2});
  EXPECT_EQ(b->search(f32v({6, 6}), 5, nullptr),
            (std::vector<VectorHit>{{3, 1.0}, {2, 1.0 / 73.0}}));
}

// A saved graph split apart (a build before this one could leave nodes that
// no list names, or that name nothing leading back) is joined on load:
// what the entry point does not reach is taken in by the nearest node it
// reaches, and what does not reach the entry point names the nearest node
// that does.
TEST(HnswSnapshot, AGraphSavedInPiecesIsJoinedOnLoad) {
  // Layer 0: 2 -> 1 -> 3 -> 1, so nothing leads back to 2; 4 and 5 name
  // each other and are named by no one. Layer 1: 2 alone with 4.
  HnswSnapshot s = euclidean_graph(2, 1,
                                   {{1, 0, f32v({5, 5}), {{3}}},
                                    {2, 1, f32v({0, 0}), {{1}, {}}},
                                    {3, 0, f32v({6, 6}), {{1}}},
                                    {4, 1, f32v({9, 0}), {{5}, {}}},
                                    {5, 0, f32v({9, 1}), {{4}}}});
  auto b = HnswBackend::from_snapshot(s);
  ASSERT_TRUE(b) << b.error().message;
  using Lists = std::vector<std::vector<std::uint64_t>>;
  // Layer 1: 2 takes 4 in, and 4 names 2.
  EXPECT_EQ(b->node(2)->neighbors, (Lists{{1}, {4}}));
  // Layer 0: 1, the nearest node to 4 that a search from 2 reaches, takes
  // 4 in (and 5 with it). Then what does not lead back to 2 names the
  // nearest node that does: 1 names 2 (3 leads back through 1), and 4
  // names 1 (5 leads back through 4).
  EXPECT_EQ(b->node(1)->neighbors[0], (std::vector<std::uint64_t>{3, 4, 2}));
  EXPECT_EQ(b->node(4)->neighbors, (Lists{{5, 1}, {2}}));
  EXPECT_EQ(b->node(3)->neighbors[0], std::vector<std::uint64_t>{1});
  EXPECT_EQ(testing::pieces(b->to_snapshot()), "");
  // Loaded again, the joined graph stays as it is.
  EXPECT_EQ(HnswBackend::from_snapshot(b->to_snapshot())->to_snapshot(), b->to_snapshot());
  for (std::uint64_t id : {1u, 2u, 3u, 4u, 5u}) {
    EXPECT_EQ(b->search(b->node(id)->vector, 1, nullptr)[0].id, id) << id;
  }
}

TEST(HnswRemove, ALoadedLinkToAnIdRemovedBeforeTheSaveStaysAndReachesTheIdWhenItReturns) {
  // A saved graph's list names 1, which has no node (removed before the
  // save): the link is kept, the search steps over it, and inserting 1
  // again makes it live.
  HnswSnapshot s = euclidean_graph(2, 0, {{2, 0, f32v({0, 0}), {{1}}}});
  auto b = HnswBackend::from_snapshot(s);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->search(f32v({5, 5}), 5, nullptr), (std::vector<VectorHit>{{2, 1.0 / 51.0}}));
  EXPECT_EQ(b->to_snapshot().nodes[0].neighbors[0], std::vector<std::uint64_t>{1});
  b->insert(1, f32v({5, 5}));
  EXPECT_EQ(b->node(2)->neighbors[0], std::vector<std::uint64_t>{1});
  EXPECT_EQ(b->node(1)->neighbors[0], std::vector<std::uint64_t>{2});
  // Live again, the link is known: removing 1 once more repairs 2's list.
  b->remove(1);
  EXPECT_EQ(b->node(2)->neighbors[0], std::vector<std::uint64_t>{});
}

TEST(HnswSearch, LayerSearchReturnsDistinctNodesBestFirstWithinEf) {
  HnswBackend b(VS::Cosine, params(8, 64), 3);
  auto vs = random_f32_vectors(500, 8, 3);
  for (std::uint64_t id = 0; id < vs.size(); ++id) b.insert(id, vs[id]);
  auto q = random_f32_vectors(1, 8, 99)[0];
  for (std::uint64_t ef : {1u, 7u, 50u, 1000u}) {
    auto r = b.greedy_search_layer_against(q, *b.entry_point(), 0, ef);
    EXPECT_LE(r.size(), ef);
    EXPECT_FALSE(r.empty());
    EXPECT_TRUE(std::is_sorted(r.begin(), r.end(), candidate_less));
    std::set<std::uint64_t> ids;
    for (auto& c : r) EXPECT_TRUE(ids.insert(c.id).second);
    for (auto& c : r) EXPECT_EQ(-c.key, VS(VS::Cosine).score(vs[c.id], q));
  }
  EXPECT_EQ(b.greedy_search_layer_against(q, *b.entry_point(), 0, 1000).size(), 500u);
  EXPECT_TRUE(b.greedy_search_layer_against(q, 12345, 0, 10).empty());
  EXPECT_TRUE(b.greedy_search_layer_against(f32v({1, 2}), *b.entry_point(), 0, 10).empty());
  // A layer above every node: only the entry.
  EXPECT_EQ(b.greedy_search_layer_against(q, 17, 80, 10).size(), 1u);
}

TEST(HnswSearch, QueryEdgeCases) {
  HnswBackend empty(VS::Cosine, params(16), 1);
  EXPECT_TRUE(empty.search(f32v({1, 0}), 10, nullptr).empty());

  HnswBackend b(VS::Euclidean, params(4), 1);
  // Five equal vectors among others: equal scores come out by ascending id.
  auto vs = random_f32_vectors(40, 4, 5);
  for (std::uint64_t id = 0; id < 40; ++id) b.insert(id, vs[id]);
  for (std::uint64_t id : {50u, 44u, 47u, 41u, 60u}) b.insert(id, f32v({9, 9, 9, 9}));
  auto hits = b.search(f32v({9, 9, 9, 9}), 5, nullptr);
  EXPECT_EQ(hits, (std::vector<VectorHit>{{41, 1}, {44, 1}, {47, 1}, {50, 1}, {60, 1}}));

  EXPECT_TRUE(b.search(f32v({9, 9, 9, 9}), 0, nullptr).empty());
  EXPECT_TRUE(b.search(f32v({9, 9, 9}), 10, nullptr).empty());  // the entry cannot be scored
  EntityIdSet none;
  EXPECT_TRUE(b.search(f32v({9, 9, 9, 9}), 10, &none).empty());
  EntityIdSet some{44, 60, 3};
  auto restricted = b.search(f32v({9, 9, 9, 9}), 10, &some);
  ASSERT_EQ(restricted.size(), 3u);
  EXPECT_EQ(restricted[0].id, 44u);
  EXPECT_EQ(restricted[1].id, 60u);
  EXPECT_EQ(restricted[2].id, 3u);
  auto top2 = b.search(f32v({9, 9, 9, 9}), 2, nullptr);
  EXPECT_EQ(top2.size(), 2u);
}

TEST(HnswSearch, BottomLayerListSize) {
  EXPECT_EQ(bottom_layer_ef(10, 100, false), 100u);
  EXPECT_EQ(bottom_layer_ef(10, 100, true), 400u);
  EXPECT_EQ(bottom_layer_ef(200, 100, false), 200u);
  EXPECT_EQ(bottom_layer_ef(200, 100, true), 1600u);
  EXPECT_EQ(bottom_layer_ef(1ULL << 62, 1, true), ~0ULL);
}

TEST(HnswQuantization, StoresInt8AndQuantizesTheQuery) {
  HnswBackend b(VS::Cosine, params(4, 200, 100, HnswQuantization::Int8), 2);
  b.insert(1, f64v({0.5, -0.5, 0.25}));
  b.insert(2, f64v({-1, 1, 0}));
  EXPECT_EQ(b.node(1)->vector, i8v({64, -64, 32}));
  auto hits = b.search(f64v({0.5, -0.5, 0.25}), 1, nullptr);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].id, 1u);
  EXPECT_EQ(hits[0].score, 1.0);
  // A query that cannot be quantized finds nothing; a vector that cannot be
  // quantized is left out.
  EXPECT_TRUE(b.search(ZelkVector{}, 1, nullptr).empty());
  b.insert(1, ZelkVector{});
  EXPECT_FALSE(b.contains(1));
  EXPECT_EQ(b.size(), 1u);
}

TEST(HnswRemove, TheGraphStaysSearchableAfterHeavyRemoval) {
  const std::size_t n = 3000;
  auto vs = random_f32_vectors(n, 16, 11);
  HnswBackend b(VS::Euclidean, params(8, 100, 64), 4);
  for (std::uint64_t id = 0; id < n; ++id) b.insert(id, vs[id]);
  // Remove two thirds, the entry point among them.
  std::vector<std::pair<std::uint64_t, ZelkVector>> kept;
  std::uint64_t first_entry = *b.entry_point();
  for (std::uint64_t id = 0; id < n; ++id) {
    if (id % 3 != 0 || id == first_entry) {
      b.remove(id);
    } else {
      kept.emplace_back(id, vs[id]);
    }
  }
  EXPECT_EQ(b.size(), kept.size());
  EXPECT_NE(b.entry_point(), first_entry);
  EXPECT_LT(b.tombstones(), n - kept.size());  // unnamed tombstones were recycled
  auto queries = random_f32_vectors(50, 16, 12);
  std::size_t found = 0;
  for (const auto& q : queries) {
    auto hits = b.search(q, 10, nullptr);
    ASSERT_EQ(hits.size(), 10u);
    auto exact = exact_top(kept, VS::Euclidean, q, 10);
    for (const auto& h : hits) {
      EXPECT_EQ(h.id % 3, 0u);
      for (const auto& e : exact) found += e.id == h.id;
    }
  }
  EXPECT_GE(static_cast<double>(found) / 500.0, 0.9);
}

// No list names a removed node, and the entry point is the node of the
// highest level with the highest id among them.
void expect_consistent(const HnswBackend& b) {
  HnswSnapshot s = b.to_snapshot();
  std::set<std::uint64_t> live;
  for (const auto& n : s.nodes) live.insert(n.id);
  ASSERT_EQ(live.size(), b.size());
  for (const auto& n : s.nodes) {
    for (std::size_t j = 0; j < n.neighbors.size(); ++j) {
      for (std::uint64_t o : n.neighbors[j]) {
        EXPECT_TRUE(live.contains(o)) << "node " << n.id << " layer " << j << " names " << o;
        EXPECT_NE(o, n.id);
      }
    }
  }
  if (s.nodes.empty()) {
    EXPECT_EQ(b.entry_point(), std::nullopt);
    EXPECT_EQ(b.max_level(), 0u);
    return;
  }
  const HnswNodeSnapshot* top = &s.nodes.front();
  for (const auto& n : s.nodes) {
    if (n.level >= top->level) top = &n;
  }
  if (b.entry_point() != top->id) {
    // An entry point that was never removed may share the top level with a
    // higher id: equal levels keep the old entry point.
    ASSERT_TRUE(b.entry_point());
    EXPECT_EQ(b.node(*b.entry_point())->level, top->level);
  }
  EXPECT_EQ(b.max_level(), top->level);
}

TEST(HnswRemove, RemovingEveryNodeEntryPointFirstKeepsTheGraphWhole) {
  const std::size_t n = 400;
  auto vs = random_f32_vectors(n, 12, 31);
  HnswBackend b(VS::Cosine, params(4, 40, 40), hnsw_seed_for_name("every"));
  for (std::uint64_t id = 0; id < n; ++id) b.insert(id, vs[id]);
  std::vector<std::pair<std::uint64_t, ZelkVector>> left;
  for (std::uint64_t id = 0; id < n; ++id) left.emplace_back(id, vs[id]);
  std::mt19937 rng(5);
  auto queries = random_f32_vectors(5, 12, 32);
  while (!left.empty()) {
    // Every fourth step takes the entry point, otherwise a random node.
    std::size_t pick = std::uniform_int_distribution<std::size_t>(0, left.size() - 1)(rng);
    if (left.size() % 4 == 0) {
      for (std::size_t i = 0; i < left.size(); ++i) {
        if (left[i].first == *b.entry_point()) pick = i;
      }
    }
    b.remove(left[pick].first);
    left.erase(left.begin() + static_cast<std::ptrdiff_t>(pick));
    ASSERT_NO_FATAL_FAILURE(expect_consistent(b)) << left.size() << " left";
    if (left.size() % 50 == 0) {
      // With an ef above the node count the search finds every top node.
      for (const auto& q : queries) {
        auto hits = b.search(q, 5, nullptr);
        auto exact = exact_top(left, VS::Cosine, q, 5);
        EXPECT_EQ(hits.size(), exact.size());
        std::set<std::uint64_t> want;
        for (const auto& e : exact) want.insert(e.id);
        std::size_t found = 0;
        for (const auto& h : hits) found += want.contains(h.id);
        EXPECT_GE(found + 1, exact.size()) << left.size() << " left";
      }
    }
  }
  EXPECT_EQ(b.size(), 0u);
  EXPECT_EQ(b.entry_point(), std::nullopt);
  EXPECT_TRUE(b.search(vs[0], 3, nullptr).empty());
  // The emptied index takes vectors again.
  b.insert(7, vs[7]);
  EXPECT_EQ(b.entry_point(), 7u);
  EXPECT_EQ(b.search(vs[7], 1, nullptr), (std::vector<VectorHit>{{7, 1.0}}));
}

// A few hundred vectors in tight, distant clusters, where nearest-only
// lists would stay inside each cluster: the diversity heuristic keeps links
// between clusters, so with a generous ef every query finds all ten true
// neighbours, wherever the search enters.
TEST(HnswRecall, FindsEveryTrueNeighbourOfAFixedClusteredSet) {
  std::mt19937 rng(17);
  std::normal_distribution<float> noise(0.0f, 0.02f);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  const std::size_t dim = 16;
  std::vector<std::vector<float>> centres(12, std::vector<float>(dim));
  for (auto& c : centres) {
    for (float& x : c) x = unit(rng);
  }
  auto draw = [&](std::size_t cluster) {
    std::vector<float> xs(dim);
    for (std::size_t d = 0; d < dim; ++d) xs[d] = centres[cluster][d] + noise(rng);
    return f32v(xs);
  };
  HnswBackend b(VS::Cosine, params(4, 32, 120), hnsw_seed_for_name("fixed"));
  std::vector<std::pair<std::uint64_t, ZelkVector>> data;
  for (std::uint64_t id = 0; id < 360; ++id) {
    data.emplace_back(id, draw(id % centres.size()));
    b.insert(id, data.back().second);
  }
  for (std::size_t c = 0; c < centres.size(); ++c) {
    for (int i = 0; i < 3; ++i) {
      ZelkVector q = draw(c);
      EXPECT_EQ(b.search(q, 10, nullptr), exact_top(data, VS::Cosine, q, 10)) << "cluster " << c;
    }
  }
}

// The backend against the literal model: identical state after inserts,
// replacements and removals, across tombstone recycling, and identical
// answers to queries with and without restriction. The pools hold plain
// random vectors, runs of equal ones and (under cosine) zero vectors, which
// no search step can score; the sparsest lists and the smallest candidate
// lists keep the upkeep that keeps every node reachable busy.
TEST(HnswModelCheck, MatchesTheLiteralAlgorithm) {
  struct Form {
    const char* name;
    VS similarity;
    HnswParams params;
    std::uint64_t ids;
    int steps;
    bool copies;  // a tenth of the insertions take one of five vectors
  };
  const Form forms[] = {
      {"cosine m3", VS::Cosine, params(3, 12, 10), 3000, 6000, false},
      {"cosine m3 int8", VS::Cosine, params(3, 12, 10, HnswQuantization::Int8), 3000, 6000, false},
      {"euclidean m2 with copies", VS::Euclidean, params(2, 10, 10), 700, 3000, true},
      {"cosine m2 with copies and zeros", VS::Cosine, params(2, 10, 10), 700, 3000, true},
  };
  for (const Form& form : forms) {
    SCOPED_TRACE(form.name);
    testing::HnswModel model(form.similarity, form.params, 77);
    HnswBackend b(form.similarity, form.params, 77);
    std::mt19937 rng(5);
    auto pool = random_f32_vectors(512, 6, 13);
    if (form.similarity == VS::Cosine && form.copies) pool[0] = f32v(std::vector<float>(6, 0.0f));
    std::uniform_int_distribution<std::uint64_t> pick_id(0, form.ids - 1);
    std::uniform_int_distribution<std::size_t> pick_vec(0, pool.size() - 1);
    std::uniform_int_distribution<std::size_t> pick_copy(0, 4);
    std::set<std::uint64_t> ever;
    auto insert = [&](std::uint64_t id) {
      const auto& v = form.copies && pick_vec(rng) % 10 == 0 ? pool[pick_copy(rng)] : pool[pick_vec(rng)];
      b.insert(id, v);
      model.insert(id, v);
      ever.insert(id);
    };
    for (std::uint64_t id = 0; id < form.ids * 5 / 6; ++id) insert(id);
    for (int step = 0; step < form.steps; ++step) {
      std::uint64_t id = pick_id(rng);
      if (step % 5 == 4) {
        insert(id);
      } else {
        b.remove(id);
        model.remove(id);
      }
      if (step % 1500 == 1499) {
        ASSERT_EQ(b.to_snapshot(), model.snapshot()) << "step " << step;
      }
    }
    ASSERT_EQ(b.to_snapshot(), model.snapshot());
    // Dead ids no list names were recycled along the way (once there were
    // enough of them).
    if (ever.size() > 2048) {
      EXPECT_LT(b.tombstones(), ever.size() - b.size());
    }
    EntityIdSet evens;
    for (std::uint64_t id = 0; id < form.ids; id += 2) evens.insert(id);
    auto queries = random_f32_vectors(20, 6, 14);
    queries.push_back(pool[1]);
    for (const auto& q : queries) {
      EXPECT_EQ(b.search(q, 5, nullptr), model.search(q, 5, nullptr));
      EXPECT_EQ(b.search(q, 5, &evens), model.search(q, 5, &evens));
    }
  }
}

// Graph scores give the same bits under every scoring kernel set, so the
// same data builds the same graph on every processor: the literal model's
// graph under each set this one runs, over a dimension with whole groups of
// eight lanes and a tail, and every measure.
TEST(HnswModelCheck, EveryKernelSetBuildsTheModelsGraph) {
  const HnswParams p = params(6, 30, 20, HnswQuantization::None);
  const auto pool = random_f32_vectors(400, 37, 31);
  for (VS s : {VS::Cosine, VS::Euclidean, VS::Dot, VS::Manhattan}) {
    testing::HnswModel model(s, p, 31);
    for (std::uint64_t id = 0; id < pool.size(); ++id) model.insert(id, pool[id]);
    for (std::uint64_t id = 0; id < pool.size(); id += 7) model.remove(id);
    testing::for_each_score_kernel_set([&] {
      HnswBackend b(s, p, 31);
      for (std::uint64_t id = 0; id < pool.size(); ++id) b.insert(id, pool[id]);
      for (std::uint64_t id = 0; id < pool.size(); id += 7) b.remove(id);
      EXPECT_EQ(b.to_snapshot(), model.snapshot()) << s.name();
      EXPECT_EQ(b.search(pool[3], 10, nullptr), model.search(pool[3], 10, nullptr)) << s.name();
    });
  }
}

TEST(HnswSnapshot, RoundTripAnswersAlikeAndContinuesTheDraws) {
  auto vs = random_f32_vectors(400, 8, 21);
  HnswBackend b(VS::Dot, params(6, 40, 30), hnsw_seed_for_name("idx"));
  for (std::uint64_t id = 0; id < 300; ++id) b.insert(id * 3, vs[id]);
  for (std::uint64_t id = 0; id < 300; id += 7) b.remove(id * 3);
  HnswSnapshot s = b.to_snapshot();
  EXPECT_TRUE(std::is_sorted(s.nodes.begin(), s.nodes.end(),
                             [](auto& a, auto& c) { return a.id < c.id; }));
  auto loaded = HnswBackend::from_snapshot(s);
  ASSERT_TRUE(loaded) << loaded.error().message;
  EXPECT_EQ(loaded->to_snapshot(), s);
  for (const auto& q : random_f32_vectors(20, 8, 22)) {
    EXPECT_EQ(loaded->search(q, 10, nullptr), b.search(q, 10, nullptr));
  }
  for (std::uint64_t id = 300; id < 400; ++id) {
    b.insert(id * 3, vs[id]);
    loaded->insert(id * 3, vs[id]);
  }
  EXPECT_EQ(loaded->to_snapshot(), b.to_snapshot());
  // The loaded graph knows which lists name each node as the original
  // does, so removals repair the same lists.
  for (std::uint64_t id = 1; id < 400; id += 5) {
    b.remove(id * 3);
    loaded->remove(id * 3);
  }
  EXPECT_EQ(loaded->to_snapshot(), b.to_snapshot());
  for (const auto& q : random_f32_vectors(20, 8, 23)) {
    EXPECT_EQ(loaded->search(q, 10, nullptr), b.search(q, 10, nullptr));
  }

  // A repeated id: the later node wins.
  HnswSnapshot dup;
  dup.similarity = VS::Euclidean;
  dup.entry_point = 1;
  dup.nodes = {{1, 0, f32v({1}), {{}}}, {1, 0, f32v({2}), {{}}}};
  auto d = HnswBackend::from_snapshot(dup);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->node(1)->vector, f32v({2}));
  EXPECT_EQ(d->size(), 1u);
}

// Saved state comes from files: every inconsistency that could send a
// search out of bounds or into an endless descent is refused with a message.
TEST(HnswSnapshot, RefusesCorruptState) {
  auto valid = [] {
    HnswSnapshot s;
    s.similarity = VS::Euclidean;
    s.params = params(2);
    s.entry_point = 1;
    s.max_level = 1;
    s.nodes = {{1, 1, f32v({0, 0}), {{2}, {}}}, {2, 0, f32v({1, 1}), {{1, 1234}}}};
    return s;
  };
  ASSERT_TRUE(HnswBackend::from_snapshot(valid()));  // a dangling 1234 is a legal link

  struct Case {
    const char* what;
    void (*corrupt)(HnswSnapshot&);
    Kind kind;
    const char* message;
  };
  const Case cases[] = {
      {"huge level",
       [](HnswSnapshot& s) {
         s.nodes[1].level = 4000000000ULL;
       },
       Kind::LevelTooHigh,
       "vector index node 2 has level 4000000000, above the highest level an index can draw "
       "(64)"},
      {"too few lists", [](HnswSnapshot& s) { s.nodes[0].neighbors.pop_back(); },
       Kind::ListCount, "vector index node 1 of level 1 has 1 neighbour lists instead of 2"},
      {"too many lists", [](HnswSnapshot& s) { s.nodes[1].neighbors.push_back({}); },
       Kind::ListCount, "vector index node 2 of level 0 has 2 neighbour lists instead of 1"},
      {"long list", [](HnswSnapshot& s) { s.nodes[0].neighbors[1] = {2, 2, 2}; },
       Kind::ListTooLong, "vector index node 1 has 3 neighbours on layer 1, more than the 2 allowed"},
      {"short vector", [](HnswSnapshot& s) { s.nodes[1].vector.dimension = 3; },
       Kind::MalformedVector, "vector index node 2 holds a malformed vector"},
      {"nan coordinate", [](HnswSnapshot& s) { s.nodes[1].vector = f64v({NAN, 1}); },
       Kind::MalformedVector, "vector index node 2 holds a malformed vector"},
      {"missing entry", [](HnswSnapshot& s) { s.entry_point = 3; }, Kind::EntryPointMissing,
       "vector index entry point 3 names no node"},
      {"no entry", [](HnswSnapshot& s) { s.entry_point.reset(); }, Kind::NoEntryPoint,
       "vector index has 2 nodes but no entry point"},
      {"empty with max level",
       [](HnswSnapshot& s) {
         s.nodes.clear();
         s.entry_point.reset();
         s.max_level = 5;
       },
       Kind::MaxLevelMismatch, "vector index without an entry point has max level 5"},
      {"max level off", [](HnswSnapshot& s) { s.max_level = 50; }, Kind::MaxLevelMismatch,
       "vector index max level 50 differs from the level 1 of its entry point 1"},
      {"node above max",
       [](HnswSnapshot& s) {
         s.nodes[1].level = 3;
         s.nodes[1].neighbors = {{1}, {}, {}, {}};
       },
       Kind::NodeAboveMaxLevel, "vector index node 2 has level 3, above the max level 1"},
  };
  for (const Case& c : cases) {
    HnswSnapshot s = valid();
    c.corrupt(s);
    auto b = HnswBackend::from_snapshot(s);
    ASSERT_FALSE(b) << c.what;
    EXPECT_EQ(b.error().kind, c.kind) << c.what;
    EXPECT_EQ(b.error().message, c.message) << c.what;
  }
}

TEST(HnswCopy, ACopyIsIsolatedFromWritesToEitherSide) {
  auto vs = random_f32_vectors(700, 4, 31);
  HnswBackend a(VS::Euclidean, params(4, 30), 8);
  for (std::uint64_t id = 0; id < 600; ++id) a.insert(id, vs[id]);
  const HnswSnapshot before = a.to_snapshot();
  HnswBackend copy = a;
  for (std::uint64_t id = 600; id < 700; ++id) copy.insert(id, vs[id]);
  for (std::uint64_t id = 0; id < 600; id += 5) copy.remove(id);
  copy.insert(3, vs[650]);
  EXPECT_EQ(a.to_snapshot(), before);
  const HnswSnapshot copied = copy.to_snapshot();
  for (std::uint64_t id = 0; id < 100; ++id) a.remove(id);
  EXPECT_EQ(copy.to_snapshot(), copied);
}

}  // namespace
}  // namespace zelk::store
