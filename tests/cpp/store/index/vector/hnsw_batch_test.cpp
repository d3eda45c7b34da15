// Batch insertion of the HNSW backend: the levels and level generator a
// sequential build gives, the recall a sequential build reaches, callers'
// records that removal can rely on, a snapshot that round-trips, and readers
// that see a registry's index either before or after a population, never in
// between.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>

#include <oneapi/tbb/task_arena.h>

#include "store/index/hnsw.hpp"
#include "store/index/vector/vector_test_util.hpp"
#include "store/index/vector_index.hpp"

namespace zelk::store {
namespace {

using testing::random_f32_vectors;

constexpr std::size_t kCount = 3000;
constexpr std::size_t kDim = 24;
const HnswParams kParams{12, 80, 60, HnswQuantization::None};

std::vector<HnswInsertion> batch_of(const std::vector<ZelkVector>& vs, std::uint64_t first_id = 0) {
  std::vector<HnswInsertion> out;
  for (std::size_t i = 0; i < vs.size(); ++i) out.push_back({first_id + i, &vs[i]});
  return out;
}

HnswBackend sequential(const std::vector<ZelkVector>& vs, HnswParams params = kParams) {
  HnswBackend b(VectorSimilarity::Cosine, params, hnsw_seed_for_name("batch"));
  for (std::uint64_t id = 0; id < vs.size(); ++id) b.insert(id, vs[id]);
  return b;
}

HnswBackend parallel(const std::vector<ZelkVector>& vs, HnswParams params = kParams,
                     int workers = 4) {
  HnswBackend b(VectorSimilarity::Cosine, params, hnsw_seed_for_name("batch"));
  tbb::task_arena arena(workers);
  const auto items = batch_of(vs);
  arena.execute([&] { b.insert_many(items); });
  return b;
}

double recall(const HnswBackend& index, const std::vector<ZelkVector>& vs,
              const std::vector<ZelkVector>& queries, const EntityIdSet* live = nullptr) {
  FlatBackend flat;
  for (std::uint64_t id = 0; id < vs.size(); ++id) {
    if (live == nullptr || live->contains(id)) flat.insert(id, vs[id]);
  }
  std::size_t found = 0;
  for (const ZelkVector& q : queries) {
    auto exact = flat.search(VectorSimilarity::Cosine, q, nullptr);
    rank_vector_hits(exact, 10);
    for (const VectorHit& h : index.search(q, 10, nullptr)) {
      for (const VectorHit& e : exact) found += h.id == e.id;
    }
  }
  return static_cast<double>(found) / (10.0 * static_cast<double>(queries.size()));
}

TEST(HnswBatch, ParallelBuildDrawsTheSequentialLevelsAndReachesItsRecall) {
  const auto vs = random_f32_vectors(kCount, kDim, 11);
  const auto queries = random_f32_vectors(100, kDim, 12);
  const HnswBackend seq = sequential(vs);
  const HnswBackend par = parallel(vs);

  ASSERT_EQ(par.size(), kCount);
  EXPECT_EQ(par.rng_state(), seq.rng_state());
  EXPECT_EQ(par.max_level(), seq.max_level());
  for (std::uint64_t id = 0; id < kCount; ++id) {
    const auto node = par.node(id);
    ASSERT_EQ(node->level, seq.node(id)->level) << id;
    ASSERT_EQ(node->vector, vs[id]);
    for (const auto& list : node->neighbors) {
      EXPECT_LE(list.size(), 2 * kParams.m);
      for (std::uint64_t other : list) EXPECT_NE(other, id);
    }
  }
  // The graph does not depend on the number of workers.
  EXPECT_EQ(parallel(vs, kParams, 2).to_snapshot(), par.to_snapshot());
  EXPECT_EQ(parallel(vs, kParams, 7).to_snapshot(), par.to_snapshot());

  const double seq_recall = recall(seq, vs, queries);
  const double par_recall = recall(par, vs, queries);
  std::printf("recall@10 sequential %.3f, parallel %.3f\n", seq_recall, par_recall);
  EXPECT_GE(par_recall, seq_recall - 0.03);
  EXPECT_GE(par_recall, 0.85);
}

// Removal re-links from the callers' records: after removing a third of a
// parallel build, no list names a removed node and the recall holds.
TEST(HnswBatch, RemovalAfterAParallelBuildRepairsEveryList) {
  const auto vs = random_f32_vectors(kCount, kDim, 21);
  const auto queries = random_f32_vectors(100, kDim, 22);
  HnswBackend par = parallel(vs);
  EntityIdSet live;
  for (std::uint64_t id = 0; id < kCount; ++id) {
    if (id % 3 == 0) {
      par.remove(id);
    } else {
      live.insert(id);
    }
  }
  ASSERT_EQ(par.size(), live.size());
  for (std::uint64_t id : live) {
    const auto node = par.node(id);
    for (const auto& list : node->neighbors) {
      for (std::uint64_t other : list) ASSERT_TRUE(live.contains(other)) << id << " names " << other;
    }
  }
  EXPECT_GE(recall(par, vs, queries, &live), 0.8);
}

TEST(HnswBatch, SnapshotOfAParallelBuildRoundTrips) {
  const auto vs = random_f32_vectors(kCount, kDim, 31);
  const auto queries = random_f32_vectors(20, kDim, 32);
  const HnswBackend par = parallel(vs);
  const HnswSnapshot saved = par.to_snapshot();
  auto loaded = HnswBackend::from_snapshot(saved);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message;
  EXPECT_EQ(loaded->to_snapshot(), saved);
  for (const ZelkVector& q : queries) EXPECT_EQ(loaded->search(q, 10, nullptr), par.search(q, 10, nullptr));
}

// Every form of batch ends with the vectors and levels that inserting the
// items one after the other gives: into an empty graph, into a graph it
// outnumbers, replacing vectors it holds, with a repeated id (the later
// wins), one below the parallel size, and 8-bit quantized.
TEST(HnswBatch, EveryFormOfBatchHoldsWhatSequentialInsertionHolds) {
  struct Form {
    const char* name;
    std::size_t before;    // ids 0..before-1 inserted one by one first
    std::size_t batch;     // then a batch of this many items
    std::uint64_t first;   // starting at this id
    bool repeat;           // the batch's last item repeats its first id
    HnswQuantization quantization;
  };
  const Form forms[] = {
      {"empty graph", 0, 1200, 0, false, HnswQuantization::None},
      {"joins a graph", 300, 1200, 300, false, HnswQuantization::None},
      {"replaces held vectors", 600, 1200, 200, false, HnswQuantization::None},
      {"repeated id", 0, 1200, 0, true, HnswQuantization::None},
      {"small batch", 0, 40, 0, false, HnswQuantization::None},
      {"quantized", 100, 1200, 50, false, HnswQuantization::Int8},
  };
  for (const Form& form : forms) {
    SCOPED_TRACE(form.name);
    HnswParams params = kParams;
    params.quantization = form.quantization;
    const auto first = random_f32_vectors(form.before, kDim, 41);
    auto second = random_f32_vectors(form.batch, kDim, 42);
    std::vector<HnswInsertion> items = batch_of(second, form.first);
    if (form.repeat) items.back().id = items.front().id;

    HnswBackend seq(VectorSimilarity::Cosine, params, 5);
    HnswBackend bat(VectorSimilarity::Cosine, params, 5);
    for (std::uint64_t id = 0; id < first.size(); ++id) {
      seq.insert(id, first[id]);
      bat.insert(id, first[id]);
    }
    for (const HnswInsertion& item : items) seq.insert(item.id, *item.vector);
    tbb::task_arena arena(4);
    arena.execute([&] { bat.insert_many(items); });

    ASSERT_EQ(bat.size(), seq.size());
    EXPECT_EQ(bat.rng_state(), seq.rng_state());
    const HnswSnapshot a = seq.to_snapshot();
    const HnswSnapshot b = bat.to_snapshot();
    ASSERT_EQ(a.nodes.size(), b.nodes.size());
    for (std::size_t i = 0; i < a.nodes.size(); ++i) {
      ASSERT_EQ(b.nodes[i].id, a.nodes[i].id);
      ASSERT_EQ(b.nodes[i].level, a.nodes[i].level);
      ASSERT_EQ(b.nodes[i].vector, a.nodes[i].vector);
    }
    // Reachable: a batch item's own vector finds it.
    for (std::size_t i = 1; i + 1 < items.size(); i += 97) {
      auto hits = bat.search(*items[i].vector, 1, nullptr);
      ASSERT_FALSE(hits.empty());
      EXPECT_NEAR(hits[0].score, 1.0, 1e-6);
    }
  }
}

// A population runs under the registry's exclusive lock on a copy the
// registry owns: a reader of the live registry finds the index empty or
// filled, and a reader of a copy taken before finds it as it was.
TEST(HnswBatch, ReadersDuringAPopulationSeeTheOldOrTheNewIndex) {
  const auto vs = random_f32_vectors(2000, kDim, 51);
  const auto queries = random_f32_vectors(8, kDim, 52);
  std::vector<EntityVector> pairs;
  for (std::uint64_t id = 0; id < vs.size(); ++id) pairs.push_back({id, vs[id]});

  VectorRegistryCell cell;
  cell.write()->activate("v", "Doc", "emb", VectorSimilarity::Cosine, true, kParams);
  // A first population holds 500 vectors; the second brings the rest.
  std::vector<EntityVector> first(pairs.begin(), pairs.begin() + 500);
  cell.fill_pending("v", [&](std::string_view, std::string_view) { return first; });
  std::vector<std::vector<VectorHit>> before;
  for (const auto& q : queries) before.push_back(*cell.read()->query("v", q, 10, nullptr));
  const VectorRegistryCell older = cell;

  std::atomic<bool> done{false};
  std::atomic<std::size_t> torn{0};
  std::atomic<std::size_t> reads{0};
  std::vector<std::vector<std::vector<VectorHit>>> seen(3);
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&, r] {
      // A bounded number of reads: readers that kept coming could hold the
      // writer off for as long as a loaded machine lets them overlap.
      for (int k = 0; k < 200 && !done.load(); ++k) {
        const std::size_t i = reads.fetch_add(1) % queries.size();
        auto guard = cell.read();
        const std::size_t held = guard->get("v")->is_hnsw()
                                     ? std::get<HnswBackend>(guard->get("v")->backend).size()
                                     : 0;
        if (held != 500 && held != vs.size()) torn.fetch_add(1);
        auto hits = *guard->query("v", queries[i], 10, nullptr);
        if (held == 500 && hits != before[i]) torn.fetch_add(1);
        if (older.read()->query("v", queries[i], 10, nullptr) != before[i]) torn.fetch_add(1);
        seen[r].push_back(std::move(hits));
        // Leaves the lock free now and then, so the population's writer
        // gets in (the reader-writer lock prefers readers).
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  }
  {
    tbb::task_arena arena(4);
    arena.execute([&] {
      std::vector<EntityVector> rest(pairs.begin() + 500, pairs.end());
      cell.write()->backfill("Doc", "emb", rest);
    });
  }
  done.store(true);
  for (auto& t : readers) t.join();
  EXPECT_EQ(torn.load(), 0u);
  EXPECT_EQ(std::get<HnswBackend>(cell.read()->get("v")->backend).size(), vs.size());
  EXPECT_EQ(std::get<HnswBackend>(older.read()->get("v")->backend).size(), 500u);
  for (std::size_t i = 0; i < queries.size(); ++i) {
    EXPECT_EQ(*older.read()->query("v", queries[i], 10, nullptr), before[i]);
  }
}

}  // namespace
}  // namespace zelk::store
