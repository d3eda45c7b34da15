// Schema commands and index procedures through the statement road.
//
// Index population: CREATE RANGE INDEX over 1,000,000 existing :Person
// nodes (each iteration on a fresh copy-on-write copy of the same graph),
// beside its peer in the same run, a full label scan with a range filter
// over the same nodes. Procedures: vector k = 10 over 100,000 vectors of 32
// dimensions (HNSW against a flat index holding the same vectors, which
// ranks exactly) and full-text queries over 100,000 short titles.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "database/database.hpp"
#include "store/graph/graph.hpp"
#include "store/intern.hpp"

namespace zelk::database {
namespace {

// Makes n :Person nodes whose ages are uniform in 0..99,999, so a million nodes leave about ten on
// each age. The fixed seed gives the same ages on every run.
std::shared_ptr<const store::InMemoryGraph> people(std::size_t n) {
  auto g = std::make_shared<store::InMemoryGraph>();
  std::mt19937_64 rng(7);
  const store::Name age = store::intern("age");
  for (std::size_t i = 0; i < n; ++i) {
    store::PropertyMap props;
    props.insert(age, store::PropertyValue(static_cast<std::int64_t>(rng() % 100'000)));
    (void)g->try_create_node({"Person"}, std::move(props));
  }
  return g;
}

// Built on the first call and shared from then on. Callers get a const reference and clone it, so
// an index created by one benchmark never lands in the graph the others start from.
const store::InMemoryGraph& million() {
  static const auto graph = people(1'000'000);
  return *graph;
}

// Turns a refused statement into a skipped benchmark carrying the engine's message, so the short
// time of a failure isn't reported as a result.
void check(const Result<StatementRows>& result, benchmark::State& state) {
  if (!result) state.SkipWithError(ZelkError::from_anyhow(result.error()).message().c_str());
}

void BM_CreateRangeIndex1M(benchmark::State& state) {
  const store::InMemoryGraph& base = million();
  for (auto _ : state) {
    // Each iteration needs a graph that has no index yet, so the copy is made anew while the clock
    // is stopped.
    state.PauseTiming();
    auto db = Database::from_graph(base.clone());
    state.ResumeTiming();
    check(db->execute_rows_with_params_deadline("CREATE RANGE INDEX ages FOR (n:Person) ON (n.age)", {},
                                                std::nullopt),
          state);
    // The database is released here, with the clock stopped. Left to the end of the loop body, its
    // destructor would run after ResumeTiming and be counted as index creation.
    state.PauseTiming();
    db.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * 1'000'000);
}
// The count is fixed because the library otherwise chooses it from timed work alone and wouldn't
// see the cost of the untimed copies.
BENCHMARK(BM_CreateRangeIndex1M)->Unit(benchmark::kMillisecond)->Iterations(5);

// The peer: one pass over the same nodes with a filter on the property.
void BM_LabelScanWithFilter1M(benchmark::State& state) {
  // One copy serves the whole loop since the query only reads. No index is created on it, so the
  // filter has no range index to use.
  auto db = Database::from_graph(million().clone());
  for (auto _ : state) {
    // Ages start at 0, so no node passes the filter and the count is 0: the time goes into
    // visiting and testing nodes, not into handling matches.
    check(db->execute_rows_with_params_deadline(
              "MATCH (n:Person) WHERE n.age < 0 RETURN count(n) AS c", {}, std::nullopt),
          state);
  }
  state.SetItemsProcessed(state.iterations() * 1'000'000);
}
BENCHMARK(BM_LabelScanWithFilter1M)->Unit(benchmark::kMillisecond)->Iterations(5);

// ---- vector and full-text procedures ------------------------------------

constexpr std::size_t kVectors = 100'000;
// The index options in vectors() spell this number out as 32; change both together.
constexpr std::size_t kDimensions = 32;

store::PropertyValue random_vector(std::mt19937_64& rng) {
  std::normal_distribution<double> normal;
  std::vector<store::RawCoordinate> raw;
  for (std::size_t d = 0; d < kDimensions; ++d) raw.push_back(store::RawCoordinate::of_float(normal(rng)));
  return store::PropertyValue(
      store::ZelkVector::try_new(raw, kDimensions, store::VectorCoordinateType::Float32).value());
}

// The query goes in as a plain list of floats, the form of a statement parameter, while the stored
// side is a Float32 vector.
executor::ZelkValue query_vector(std::mt19937_64& rng) {
  std::normal_distribution<double> normal;
  executor::ZelkValue::List list;
  for (std::size_t d = 0; d < kDimensions; ++d) list.emplace_back(normal(rng));
  return executor::ZelkValue(std::move(list));
}

Database& vectors() {
  static const std::shared_ptr<Database> db = [] {
    store::InMemoryGraph g;
    std::mt19937_64 rng(11);
    const store::Name e = store::intern("e");
    const store::Name exact = store::intern("exact");
    for (std::size_t i = 0; i < kVectors; ++i) {
      store::PropertyMap props;
      store::PropertyValue v = random_vector(rng);
      // Copy first, move second: the other order would store a moved-from value under "exact".
      props.insert(exact, v);
      props.insert(e, std::move(v));
      (void)g.try_create_node({"Doc"}, std::move(props));
    }
    auto db = Database::from_graph(std::move(g));
    const std::string options =
        "`vector.dimensions`: 32, `vector.similarity_function`: 'cosine'";
    (void)db->execute_rows_with_params_deadline(
        "CREATE VECTOR INDEX hnsw FOR (n:Doc) ON (n.e) OPTIONS {" + options +
            ", `vector.indexProvider`: 'hnsw'}",
        {}, std::nullopt);
    (void)db->execute_rows_with_params_deadline(
        "CREATE VECTOR INDEX flat FOR (n:Doc) ON (n.exact) OPTIONS {" + options +
            ", `vector.indexProvider`: 'flat'}",
        {}, std::nullopt);
    return db;
  }();
  return *db;
}

// The seed is fixed, so both indexes are asked the same sequence of queries. The text stays
// constant and only $q changes; drawing its 32 numbers is inside the timed loop for both.
void vector_query(benchmark::State& state, const char* index) {
  Database& db = vectors();
  std::mt19937_64 rng(3);
  const std::string text = std::string("CALL db.index.vector.queryNodes('") + index + "', 10, $q) YIELD score";
  for (auto _ : state) {
    ParamMap params;
    params.insert_or_assign("q", query_vector(rng));
    check(db.execute_rows_with_params_deadline(text, std::move(params), std::nullopt), state);
  }
  state.SetItemsProcessed(state.iterations());
}
void BM_VectorQueryHnswK10(benchmark::State& state) { vector_query(state, "hnsw"); }
void BM_VectorQueryExactK10(benchmark::State& state) { vector_query(state, "flat"); }
BENCHMARK(BM_VectorQueryHnswK10)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_VectorQueryExactK10)->Unit(benchmark::kMicrosecond);

Database& titles() {
  static const std::shared_ptr<Database> db = [] {
    store::InMemoryGraph g;
    std::mt19937_64 rng(5);
    std::vector<std::string> vocab;
    for (int i = 0; i < 5'000; ++i) vocab.push_back("w" + std::to_string(i));
    std::vector<double> weights;
    for (int i = 0; i < 5'000; ++i) weights.push_back(1.0 / (i + 1));
    // Word i has weight 1/(i+1), and the 5,000 weights sum to about 9.09. For w20 that is
    // (1/21)/9.09, about 0.52% of the words drawn; with eight words to a title, about 4% of titles
    // hold it.
    std::discrete_distribution<std::size_t> zipf(weights.begin(), weights.end());
    const store::Name title = store::intern("title");
    for (std::size_t i = 0; i < 100'000; ++i) {
      std::string text;
      for (int w = 0; w < 8; ++w) text += (w ? " " : "") + vocab[zipf(rng)];
      store::PropertyMap props;
      props.insert(title, store::PropertyValue(std::move(text)));
      (void)g.try_create_node({"Doc"}, std::move(props));
    }
    auto db = Database::from_graph(std::move(g));
    (void)db->execute_rows_with_params_deadline("CREATE FULLTEXT INDEX f FOR (n:Doc) ON EACH [n.title]", {},
                                                std::nullopt);
    return db;
  }();
  return *db;
}

// A mid-frequency term (about 0.5% of titles).
void BM_FulltextQuery(benchmark::State& state) {
  Database& db = titles();
  for (auto _ : state) {
    check(db.execute_rows_with_params_deadline("CALL db.index.fulltext.queryNodes('f', 'w20') YIELD score",
                                               {}, std::nullopt),
          state);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FulltextQuery)->Unit(benchmark::kMicrosecond);

// The peer: a scan of the titles for the same word.
void BM_FulltextPeerContainsScan(benchmark::State& state) {
  Database& db = titles();
  for (auto _ : state) {
    // The space after w20 keeps out longer words such as w200 and w2000. Titles have no space at
    // the end, so a match comes from one of the first seven words.
    check(db.execute_rows_with_params_deadline(
              "MATCH (n:Doc) WHERE n.title CONTAINS 'w20 ' RETURN count(n) AS c", {}, std::nullopt),
          state);
  }
  // An item here is one query, not one node as in the label scan, so the rate compares directly
  // with BM_FulltextQuery.
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FulltextPeerContainsScan)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace zelk::database
