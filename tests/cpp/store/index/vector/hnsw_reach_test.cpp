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

}  // namespace
}  // namespace zelk::store
