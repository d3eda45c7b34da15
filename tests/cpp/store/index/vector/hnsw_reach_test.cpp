// Every stored vector of an HNSW index stays reachable: after any sequence
// of insertions (runs of equal vectors among them), replacements, removals
// and batches, at every m, each layer of the graph is one strongly
// connected piece, a query for a stored vector returns it, and a query for
// at least as many vectors as the index holds returns every one, exactly.
// The same holds for the graph saved and loaded again.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>

#include <oneapi/tbb/task_arena.h>

#include "store/index/hnsw.hpp"
#include "store/index/vector/hnsw_graph_checks.hpp"
#include "store/index/vector/vector_test_util.hpp"

namespace zelk::store {
namespace {

using testing::f32v;
using testing::pieces;
using testing::random_f32_vectors;
using VS = VectorSimilarity;
using Live = std::map<std::uint64_t, ZelkVector>;

constexpr std::size_t kDim = 8;

struct Shape {
  const char* name;
  VS similarity;
  HnswParams params;
};

// The m values the index takes (below 4 only through a saved graph), the
// option minimums, the defaults, and 8-bit quantization.
const Shape kShapes[] = {
    {"euclidean m2", VS::Euclidean, {2, 200, 100, HnswQuantization::None}},
    {"cosine m2", VS::Cosine, {2, 200, 100, HnswQuantization::None}},
    {"euclidean m4", VS::Euclidean, {4, 200, 100, HnswQuantization::None}},
    {"cosine m4 lean", VS::Cosine, {4, 16, 16, HnswQuantization::None}},
    {"euclidean m5", VS::Euclidean, {5, 200, 100, HnswQuantization::None}},
    {"cosine m5", VS::Cosine, {5, 200, 100, HnswQuantization::None}},
    {"euclidean m16", VS::Euclidean, {16, 200, 100, HnswQuantization::None}},
    {"cosine defaults", VS::Cosine, HnswParams{}},
    {"cosine int8", VS::Cosine, {16, 200, 100, HnswQuantization::Int8}},
};

// Checks the rule on `b`, which holds exactly `live`.
void expect_every_vector_found(const HnswBackend& b, const Live& live) {
  ASSERT_EQ(b.size(), live.size());
  ASSERT_EQ(pieces(b.to_snapshot()), "");
  // The stored forms (quantized for Int8) group the runs of equal vectors:
  // a query for the vector of a run with k its length returns the whole
  // run (one query per run: its members' vectors are one vector).
  std::map<ZelkVector, std::vector<std::uint64_t>,
           bool (*)(const ZelkVector&, const ZelkVector&)>
      runs([](const ZelkVector& a, const ZelkVector& c) {
        return a.values.storage() < c.values.storage();
      });
  std::map<std::uint64_t, ZelkVector> stored;
  for (const auto& [id, v] : live) {
    stored.emplace(id, b.node(id)->vector);
    runs[stored.at(id)].push_back(id);
  }
  std::size_t missed = 0;
  for (const auto& [point, ids] : runs) {
    std::set<std::uint64_t> hits;
    for (const VectorHit& h : b.search(live.at(ids.front()), ids.size(), nullptr)) hits.insert(h.id);
    for (std::uint64_t id : ids) {
      if (!hits.contains(id) && ++missed <= 3) {
        ADD_FAILURE() << "a query for " << id << "'s vector (one of " << ids.size() << ") misses it";
      }
    }
  }
  EXPECT_EQ(missed, 0u);
  // k at least the count: every vector, ranked as an exhaustive search
  // ranks it.
  const ZelkVector q = f32v(std::vector<float>(kDim, 0.1f));
  std::vector<VectorHit> exact;
  for (const auto& [id, v] : stored) {
    if (auto s = b.similarity().score(v, b.params().quantization == HnswQuantization::Int8
                                             ? *quantize_to_int8(q)
                                             : q)) {
      exact.push_back({id, *s});
    }
  }
  rank_vector_hits(exact, exact.size());
  EXPECT_EQ(b.search(q, live.size(), nullptr), exact);
  EXPECT_EQ(b.search(q, 100000, nullptr), exact);
}

// Saved and loaded again, a graph with strays is the same graph.
void expect_reload_keeps_it_with(const HnswBackend& b, const std::set<std::uint64_t>& strays) {
  const HnswSnapshot saved = b.to_snapshot();
  auto loaded = HnswBackend::from_snapshot(saved);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message;
  EXPECT_EQ(loaded->to_snapshot(), saved);
  EXPECT_EQ(pieces(loaded->to_snapshot(), strays), "");
}

// The graph saved and loaded again is the same graph, and keeps the rule.
void expect_reload_keeps_it(const HnswBackend& b, const Live& live) {
  const HnswSnapshot saved = b.to_snapshot();
  auto loaded = HnswBackend::from_snapshot(saved);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message;
  EXPECT_EQ(loaded->to_snapshot(), saved);
  expect_every_vector_found(*loaded, live);
}

// A run of equal vectors beside random ones, before them, after them or
// strewn among them; one run or two.
TEST(HnswReach, RunsOfEqualVectorsAmongRandomOnes) {
  struct Layout {
    const char* name;
    std::size_t run;
    std::size_t runs;
    int where;  // 0: after the random ones, 1: before, 2: strewn among them
  };
  const Layout layouts[] = {
      {"2 after", 2, 1, 0},        {"7 strewn", 7, 1, 2},   {"50 after", 50, 1, 0},
      {"50 before", 50, 1, 1},     {"500 after", 500, 1, 0}, {"two runs of 120 strewn", 120, 2, 2},
  };
  const auto randoms = random_f32_vectors(300, kDim, 7);
  for (const Shape& shape : kShapes) {
    for (const Layout& layout : layouts) {
      SCOPED_TRACE(std::string(shape.name) + ", run of " + layout.name);
      HnswBackend b(shape.similarity, shape.params, hnsw_seed_for_name("vi"));
      Live live;
      std::uint64_t next = 0;
      auto put = [&](const ZelkVector& v) {
        b.insert(next, v);
        live[next++] = v;
      };
      const ZelkVector equal[] = {f32v(std::vector<float>(kDim, 0.5f)),
                                  f32v({0.3f, -0.2f, 0.9f, 0.1f, -0.7f, 0.4f, 0.2f, -0.5f})};
      const std::size_t total = randoms.size() + layout.run * layout.runs;
      std::size_t placed_random = 0;
      std::size_t placed_equal = 0;
      for (std::size_t i = 0; i < total; ++i) {
        bool take_equal;
        if (layout.where == 0) {
          take_equal = placed_random == randoms.size();
        } else if (layout.where == 1) {
          take_equal = placed_equal < layout.run * layout.runs;
        } else {
          take_equal = placed_random == randoms.size() ||
                       (placed_equal < layout.run * layout.runs && i % 3 == 1);
        }
        if (take_equal) {
          put(equal[placed_equal++ % layout.runs]);
        } else {
          put(randoms[placed_random++]);
        }
      }
      ASSERT_NO_FATAL_FAILURE(expect_every_vector_found(b, live));
      ASSERT_NO_FATAL_FAILURE(expect_reload_keeps_it(b, live));
    }
  }
}

// Random interleavings of the writes a graph sees: new entities, replaced
// vectors, removed vectors (REMOVE of the property and DETACH DELETE of the
// entity both take the entity out), batches small and large (large ones
// are linked in parallel rounds), and a run of equal vectors growing and
// shrinking among them. The graph stays one piece throughout; at the end,
// and after a save and a reload, every vector is found; and the reloaded
// graph then grows and shrinks exactly as the original does.
void random_writes(const Shape& shape, int steps) {
  SCOPED_TRACE(shape.name);
  HnswParams params = shape.params;
  params.ef_construction = std::min<std::uint64_t>(params.ef_construction, 64);
  HnswBackend b(shape.similarity, params, hnsw_seed_for_name(shape.name));
  Live live;
  std::mt19937 rng(static_cast<unsigned>(params.m * 31 + shape.similarity.kind()));
  const auto pool = random_f32_vectors(700, kDim, static_cast<std::uint32_t>(params.m));
  const ZelkVector equal = f32v(std::vector<float>(kDim, 0.25f));
  std::uniform_int_distribution<std::uint64_t> pick_id(0, 1599);
  std::uniform_int_distribution<std::size_t> pick_vector(0, pool.size() - 1);
  std::uniform_int_distribution<int> pick_step(0, 99);
  auto vector_for_step = [&]() -> const ZelkVector& {
    return pick_step(rng) < 15 ? equal : pool[pick_vector(rng)];
  };
  tbb::task_arena arena(4);
  // A batch of distinct ids (a repeated id sends a batch down the
  // one-by-one road), new and replaced ones mixed.
  auto batch = [&](std::size_t count) {
    std::vector<ZelkVector> vectors;
    std::vector<HnswInsertion> items;
    std::set<std::uint64_t> ids;
    while (ids.size() < count) ids.insert(pick_id(rng));
    for (std::size_t i = 0; i < count; ++i) vectors.push_back(vector_for_step());
    std::size_t i = 0;
    for (std::uint64_t id : ids) {
      items.push_back({id, &vectors[i]});
      live[id] = vectors[i++];
    }
    std::shuffle(items.begin(), items.end(), rng);
    arena.execute([&] { b.insert_many(items); });
  };
  batch(1300);
  for (int step = 0; step < steps; ++step) {
    const int kind = pick_step(rng);
    const std::uint64_t id = pick_id(rng);
    if (kind < 45) {
      const ZelkVector& v = vector_for_step();
      b.insert(id, v);  // a new entity, or a replaced vector
      live[id] = v;
    } else if (kind < 90) {
      b.remove(id);
      live.erase(id);
    } else if (kind < 99) {
      batch(12);
    } else {
      batch(260);
    }
    if (step % 500 == 0) {
      ASSERT_EQ(pieces(b.to_snapshot()), "") << "step " << step;
    }
  }
  ASSERT_NO_FATAL_FAILURE(expect_every_vector_found(b, live));
  ASSERT_NO_FATAL_FAILURE(expect_reload_keeps_it(b, live));
  auto reloaded = *HnswBackend::from_snapshot(b.to_snapshot());
  for (int step = 0; step < 300; ++step) {
    const std::uint64_t id = pick_id(rng);
    if (step % 2 == 0) {
      const ZelkVector& v = vector_for_step();
      b.insert(id, v);
      reloaded.insert(id, v);
      live[id] = v;
    } else {
      b.remove(id);
      reloaded.remove(id);
      live.erase(id);
    }
  }
  EXPECT_EQ(reloaded.to_snapshot(), b.to_snapshot());
  ASSERT_NO_FATAL_FAILURE(expect_every_vector_found(reloaded, live));
}

TEST(HnswReach, RandomWritesKeepEveryVectorReachableAtSmallM) {
  for (std::size_t shape : {0u, 1u, 2u, 3u, 4u}) {
    ASSERT_NO_FATAL_FAILURE(random_writes(kShapes[shape], 2000));
  }
}

TEST(HnswReach, RandomWritesKeepEveryVectorReachableAtM16) {
  for (std::size_t shape : {6u, 7u}) ASSERT_NO_FATAL_FAILURE(random_writes(kShapes[shape], 1200));
}

// Removing every vector, in an order that takes the entry point often and
// empties a run of equal vectors first: the graph is one piece at every
// step, and what is left is found.
TEST(HnswReach, RemovingEverythingKeepsTheRestReachable) {
  for (std::uint64_t m : {2u, 4u}) {
    SCOPED_TRACE("m " + std::to_string(m));
    HnswBackend b(VS::Euclidean, {m, 64, 32, HnswQuantization::None}, 3);
    Live live;
    const auto randoms = random_f32_vectors(250, kDim, 17);
    for (std::uint64_t id = 0; id < 400; ++id) {
      const ZelkVector v = id % 5 == 0 ? f32v(std::vector<float>(kDim, -0.3f)) : randoms[id % 250];
      b.insert(id, v);
      live[id] = v;
    }
    std::mt19937 rng(9);
    while (!live.empty()) {
      std::uint64_t id;
      if (live.size() % 3 == 0) {
        id = *b.entry_point();
      } else {
        auto it = live.begin();
        std::advance(it, std::uniform_int_distribution<std::size_t>(0, live.size() - 1)(rng));
        id = it->first;
      }
      b.remove(id);
      live.erase(id);
      ASSERT_EQ(pieces(b.to_snapshot()), "") << live.size() << " left";
      if (live.size() % 50 == 0) {
        ASSERT_NO_FATAL_FAILURE(expect_every_vector_found(b, live));
      }
    }
    EXPECT_EQ(b.entry_point(), std::nullopt);
  }
}


// The nodes most lists name are the ones whose removal cuts the most ways:
// their callers' lists are selected anew and drop members, and the nodes
// they named may be reached through them alone. Taking out, one after
// another, the node that the most layer-0 lists name, or moving it far off
// by a new vector (a replacement in place), keeps the graph one piece at
// every step, at the sparsest m and at the defaults; what is left is found,
// k at least the count exactly.
TEST(HnswReach, RemovingOrMovingTheMostNamedNodesKeepsTheRestReachable) {
  const auto vs = random_f32_vectors(500, kDim, 71);
  for (const Shape& shape : {kShapes[0], kShapes[3], kShapes[7]}) {
    SCOPED_TRACE(shape.name);
    HnswBackend b(shape.similarity, shape.params, hnsw_seed_for_name("hubs"));
    Live live;
    for (std::uint64_t id = 0; id < vs.size(); ++id) {
      b.insert(id, vs[id]);
      live[id] = vs[id];
    }
    auto most_named = [&] {
      std::map<std::uint64_t, std::size_t> named;
      for (const HnswNodeSnapshot& n : b.to_snapshot().nodes) {
        for (std::uint64_t o : n.neighbors[0]) {
          if (live.contains(o)) ++named[o];
        }
      }
      return std::max_element(named.begin(), named.end(), [](const auto& a, const auto& c) {
               return a.second < c.second;
             })->first;
    };
    for (int step = 0; step < 150; ++step) {
      const std::uint64_t hub = most_named();
      if (step % 3 == 2) {
        // Far from every vector, and from the ones moved before.
        std::vector<float> xs(kDim, 0.0f);
        xs[step % kDim] = 40.0f + static_cast<float>(step);
        xs[(step + 3) % kDim] = -25.0f;
        b.insert(hub, f32v(xs));
        live[hub] = f32v(std::move(xs));
      } else {
        b.remove(hub);
        live.erase(hub);
      }
      ASSERT_EQ(pieces(b.to_snapshot()), "") << "step " << step << ", node " << hub;
    }
    ASSERT_NO_FATAL_FAILURE(expect_every_vector_found(b, live));
    ASSERT_NO_FATAL_FAILURE(expect_reload_keeps_it(b, live));
  }
}

// A query for a vector the index holds finds every node holding it, in
// the exact order (equal scores by ascending id), whatever k, however the
// graph search runs: here a run of 60 equal vectors under ids given in no
// order, among 400 others, at the sparsest m.
TEST(HnswReach, AQueryForAStoredVectorFindsEveryCopyInIdOrder) {
  for (VS similarity : {VS::Euclidean, VS::Cosine}) {
    SCOPED_TRACE(std::string(similarity.name()));
    HnswBackend b(similarity, {2, 16, 16, HnswQuantization::None}, 11);
    const auto randoms = random_f32_vectors(400, kDim, 12);
    const ZelkVector equal = randoms[5];
    std::vector<std::uint64_t> copies;
    std::mt19937 rng(13);
    std::vector<std::uint64_t> ids(460);
    for (std::uint64_t i = 0; i < ids.size(); ++i) ids[i] = i * 37 % 1009;
    std::shuffle(ids.begin(), ids.end(), rng);
    for (std::size_t i = 0; i < ids.size(); ++i) {
      if (i % 8 == 3 && copies.size() < 60) {
        b.insert(ids[i], equal);
        copies.push_back(ids[i]);
      } else {
        b.insert(ids[i], randoms[i % randoms.size()]);
      }
    }
    // randoms[5] itself went in under ids[5], and other ids took it again.
    for (std::size_t i = 5; i < ids.size(); i += randoms.size()) {
      if (std::find(copies.begin(), copies.end(), ids[i]) == copies.end()) copies.push_back(ids[i]);
    }
    std::sort(copies.begin(), copies.end());
    for (std::uint64_t k : {1u, 7u, 60u}) {
      const auto hits = b.search(equal, k, nullptr);
      ASSERT_EQ(hits.size(), k);
      for (std::size_t i = 0; i < k; ++i) {
        EXPECT_EQ(hits[i].id, copies[i]) << "k " << k << " hit " << i;
        EXPECT_EQ(hits[i].score, *similarity.score(equal, equal));
      }
    }
  }
}

// Vectors no search step can score: under cosine a zero vector scores
// against nothing, and a vector of another dimension than the graph's
// scores against none of its nodes. Inserted first, last or among the
// others, one by one or in a batch, they stay apart (strays) and never cut
// the others off: every other vector is found, the graph of the others is
// one piece, and a query of the strays' own dimension gets exactly the
// nearest of them. (Vectors of another dimension that come first start the
// graph, and then the others are the strays: those the next test takes.)
TEST(HnswReach, VectorsTheGraphCannotScoreStayApartAndCutNothingOff) {
  const auto randoms = random_f32_vectors(300, kDim, 21);
  const auto smaller = random_f32_vectors(12, 3, 22);
  const ZelkVector zero = f32v(std::vector<float>(kDim, 0.0f));
  struct Case {
    const char* name;
    int order;  // 0: zero vectors first, 1: strays strewn, 2: strays last
    bool batch;
  };
  const Case cases[] = {{"zeros first", 0, false},
                        {"strewn", 1, false},
                        {"last", 2, false},
                        {"zeros first, in a batch", 0, true},
                        {"strewn, in a batch", 1, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // m 2 gives the strays high levels often: a stray drawn above the graph
    // would have taken the entry point.
    HnswBackend b(VS::Cosine, {2, 32, 32, HnswQuantization::None}, 23);
    std::vector<std::pair<std::uint64_t, const ZelkVector*>> order;
    std::vector<std::pair<std::uint64_t, const ZelkVector*>> strays;
    for (std::uint64_t i = 0; i < 6; ++i) strays.push_back({2000 + i, &zero});
    for (std::uint64_t i = 0; i < 12; ++i) strays.push_back({1000 + i, &smaller[i]});
    std::size_t next_stray = 0;
    for (std::uint64_t i = 0; i < randoms.size(); ++i) {
      const bool stray_now = (c.order == 0 && i < 6) || (c.order == 1 && i % 17 == 0);
      if (stray_now && next_stray < strays.size()) order.push_back(strays[next_stray++]);
      order.push_back({i, &randoms[i]});
    }
    while (next_stray < strays.size()) order.push_back(strays[next_stray++]);
    if (c.batch) {
      std::vector<HnswInsertion> items;
      for (const auto& [id, v] : order) items.push_back({id, v});
      tbb::task_arena arena(4);
      arena.execute([&] { b.insert_many(items); });
    } else {
      for (const auto& [id, v] : order) b.insert(id, *v);
    }
    ASSERT_EQ(b.size(), order.size());
    std::set<std::uint64_t> stray_ids;
    for (const auto& [id, v] : strays) stray_ids.insert(id);
    ASSERT_EQ(pieces(b.to_snapshot(), stray_ids), "");
    Live live;
    for (std::uint64_t i = 0; i < randoms.size(); ++i) live[i] = randoms[i];
    for (const auto& [id, v] : live) EXPECT_EQ(b.search(v, 1, nullptr)[0].id, id);
    // Every vector a query can score, and no other.
    EXPECT_EQ(b.search(randoms[0], 100000, nullptr).size(), randoms.size());
    // A query of the strays' dimension: the exact nearest three of them.
    std::vector<VectorHit> exact;
    for (std::uint64_t i = 0; i < smaller.size(); ++i) {
      exact.push_back({1000 + i, *VectorSimilarity(VS::Cosine).score(smaller[i], smaller[4])});
    }
    rank_vector_hits(exact, 3);
    EXPECT_EQ(b.search(smaller[4], 3, nullptr), exact);
    EXPECT_TRUE(b.search(zero, 5, nullptr).empty());
    // Removing half the linked nodes, the entry point among them, never
    // leaves a stray in charge while a linked node is left.
    for (std::uint64_t i = 0; i < randoms.size(); i += 2) {
      b.remove(i);
      live.erase(i);
    }
    const std::uint64_t entry = *b.entry_point();
    b.remove(entry);
    live.erase(entry);
    ASSERT_EQ(pieces(b.to_snapshot(), stray_ids), "");
    for (const auto& [id, v] : live) EXPECT_EQ(b.search(v, 1, nullptr)[0].id, id);
    ASSERT_NO_FATAL_FAILURE(expect_reload_keeps_it_with(b, stray_ids));
  }
}

// A graph started by vectors of one dimension serves that dimension; the
// vectors of another that come later are strays, and every query of theirs
// is answered exactly: each finds itself, and k at least their count
// returns them all.
TEST(HnswReach, VectorsOfAnotherDimensionThanTheGraphsAreAnsweredExactly) {
  const auto first = random_f32_vectors(10, 3, 41);
  const auto later = random_f32_vectors(200, kDim, 42);
  HnswBackend b(VS::Euclidean, {4, 32, 32, HnswQuantization::None}, 43);
  for (std::uint64_t i = 0; i < first.size(); ++i) b.insert(500 + i, first[i]);
  for (std::uint64_t i = 0; i < later.size(); ++i) b.insert(i, later[i]);
  for (std::uint64_t i = 0; i < later.size(); ++i) EXPECT_EQ(b.search(later[i], 1, nullptr)[0].id, i);
  EXPECT_EQ(b.search(later[0], later.size(), nullptr).size(), later.size());
  for (std::uint64_t i = 0; i < first.size(); ++i) {
    EXPECT_EQ(b.search(first[i], 1, nullptr)[0].id, 500 + i);
  }
}

// Clustered vectors built in one batch, whose rounds check reachability on
// the worker pool: the graph is one piece and the same on 2, 3 and 8
// workers. Then whole clusters are taken out (their nodes named each other
// and little else, so each removal may cut the rest of the cluster off),
// and one cluster's vectors are replaced by vectors far from everything
// (the region moves away from the graph): every step keeps the graph one
// piece, and every vector left is found, k at least the count exactly.
TEST(HnswReach, ClustersBuiltInRoundsThenRemovedOrMovedStayReachable) {
  constexpr std::size_t kClusters = 24;
  constexpr std::size_t kPerCluster = 100;
  std::mt19937 rng(61);
  std::normal_distribution<float> spread(0.0f, 0.02f);
  const auto centres = random_f32_vectors(kClusters, kDim, 62);
  std::vector<ZelkVector> vs;
  for (std::size_t c = 0; c < kClusters; ++c) {
    for (std::size_t i = 0; i < kPerCluster; ++i) {
      const auto& centre = std::get<std::vector<float>>(centres[c].values.storage());
      std::vector<float> xs(kDim);
      for (std::size_t d = 0; d < kDim; ++d) xs[d] = centre[d] + spread(rng);
      vs.push_back(f32v(std::move(xs)));
    }
  }
  // Ids interleave the clusters, so each batch round takes nodes of many.
  auto id_of = [](std::size_t index) {
    return static_cast<std::uint64_t>(index % kPerCluster * kClusters + index / kPerCluster);
  };
  for (const Shape& shape : {kShapes[2], kShapes[5]}) {
    SCOPED_TRACE(shape.name);
    HnswParams params = shape.params;
    params.ef_construction = 32;
    auto build = [&](int workers) {
      HnswBackend b(shape.similarity, params, hnsw_seed_for_name("clusters"));
      std::vector<HnswInsertion> items;
      for (std::size_t i = 0; i < vs.size(); ++i) items.push_back({id_of(i), &vs[i]});
      std::sort(items.begin(), items.end(), [](const HnswInsertion& a, const HnswInsertion& c) { return a.id < c.id; });
      tbb::task_arena arena(workers);
      arena.execute([&] { b.insert_many(items); });
      return b;
    };
    HnswBackend b = build(3);
    const HnswSnapshot built = b.to_snapshot();
    ASSERT_EQ(pieces(built), "");
    EXPECT_EQ(build(2).to_snapshot(), built);
    EXPECT_EQ(build(8).to_snapshot(), built);
    Live live;
    for (std::size_t i = 0; i < vs.size(); ++i) live[id_of(i)] = vs[i];
    ASSERT_NO_FATAL_FAILURE(expect_every_vector_found(b, live));
    // Every third cluster leaves, node by node.
    for (std::size_t c = 0; c < kClusters; c += 3) {
      for (std::size_t i = 0; i < kPerCluster; ++i) {
        b.remove(id_of(c * kPerCluster + i));
        live.erase(id_of(c * kPerCluster + i));
      }
      ASSERT_EQ(pieces(b.to_snapshot()), "") << "cluster " << c << " removed";
    }
    // Cluster 1 moves far off, vector by vector.
    for (std::size_t i = 0; i < kPerCluster; ++i) {
      std::vector<float> xs(kDim, 0.0f);
      xs[i % kDim] = -5.0f - static_cast<float>(i) * 0.01f;
      xs[(i + 1) % kDim] = 3.0f;
      const ZelkVector moved = f32v(std::move(xs));
      b.insert(id_of(kPerCluster + i), moved);
      live[id_of(kPerCluster + i)] = moved;
    }
    ASSERT_EQ(pieces(b.to_snapshot()), "");
    ASSERT_NO_FATAL_FAILURE(expect_every_vector_found(b, live));
    ASSERT_NO_FATAL_FAILURE(expect_reload_keeps_it(b, live));
  }
}

// A query for at least as many vectors as it may return is answered
// exactly, with and without a restriction; a restriction the query's k
// covers returns every permitted vector.
TEST(HnswReach, AQueryForEveryPermittedVectorIsExact) {
  HnswBackend b(VS::Euclidean, {4, 32, 16, HnswQuantization::None}, 31);
  const auto vs = random_f32_vectors(500, kDim, 32);
  for (std::uint64_t id = 0; id < vs.size(); ++id) b.insert(id * 3, vs[id]);
  const ZelkVector q = random_f32_vectors(1, kDim, 33)[0];
  std::vector<VectorHit> all;
  for (std::uint64_t id = 0; id < vs.size(); ++id) {
    all.push_back({id * 3, *VectorSimilarity(VS::Euclidean).score(vs[id], q)});
  }
  rank_vector_hits(all, all.size());
  EXPECT_EQ(b.search(q, 500, nullptr), all);
  EXPECT_EQ(b.search(q, 499, nullptr).size(), 499u);
  EntityIdSet some;
  for (std::uint64_t id = 0; id < 1500; id += 21) some.insert(id);  // every seventh, and absent ids
  std::vector<VectorHit> permitted;
  for (const VectorHit& h : all) {
    if (some.contains(h.id)) permitted.push_back(h);
  }
  EXPECT_EQ(b.search(q, some.size(), &some), permitted);
  EXPECT_EQ(b.search(q, 3, &some), std::vector<VectorHit>(permitted.begin(), permitted.begin() + 3));
}

}  // namespace
}  // namespace zelk::store
