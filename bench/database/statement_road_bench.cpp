// Per-call cost of small reads from a start node found by its key, through
// the whole statement road (plan cache, parameter check, executor, result
// rows), the way a program calls them once per start person.
//
// The graph: N :Person nodes with id = i and 10 N :KNOWS relationships from
// a skewed source (a few persons know many) to a uniform target, no
// self-loops; an equality index on :Person(id). N is 100000 by default; set
// ZELK_BENCH_PERSONS (1000000 for the large goal). Each iteration runs one
// statement for the next of 4096 pseudo-random start ids, so the loads of
// index entries, records and adjacency lists are cold as in a real loop.
//
//   RoadLookup   MATCH (p:Person {id: $id}) RETURN p.name, p.age, p.city
//   RoadHop1     MATCH (:Person {id: $id})-[:KNOWS]->(b:Person) RETURN count(b)
//   RoadHop2     ... -[:KNOWS]->(:Person)-[:KNOWS]->(c:Person) RETURN count(DISTINCT c)
//   RoadVarLen   ... -[:KNOWS*1..3]->(b:Person) RETURN count(DISTINCT b)
//   RoadReturn1  RETURN 1: the road alone, for the share of the fixed cost
// Report ratios (before/after in one run): the machines are shared and noisy.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "database/database.hpp"
#include "store/graph/distinct_stats.hpp"
#include "store/graph/graph.hpp"
#include "store/intern.hpp"

namespace zelk::database {
namespace {

std::uint64_t person_count() {
  static const std::uint64_t n = [] {
    const char* env = std::getenv("ZELK_BENCH_PERSONS");
    return env != nullptr ? std::strtoull(env, nullptr, 10) : 100000ULL;
  }();
  return n;
}

std::uint64_t scramble(std::uint64_t i) { return store::Mix::finalize(i); }

std::shared_ptr<Database> social() {
  static const std::shared_ptr<Database> db = [] {
    store::InMemoryGraph g;
    const std::uint64_t n = person_count();
    const store::Name id = store::intern("id");
    const store::Name name = store::intern("name");
    const store::Name age = store::intern("age");
    const store::Name city = store::intern("city");
    for (std::uint64_t i = 0; i < n; ++i) {
      store::PropertyMap props;
      props.insert(id, store::PropertyValue(static_cast<std::int64_t>(i)));
      props.insert(name, store::PropertyValue("Name" + std::to_string(scramble(i) % 5000)));
      props.insert(age, store::PropertyValue(static_cast<std::int64_t>(18 + scramble(i + 1) % 73)));
      props.insert(city, store::PropertyValue("City" + std::to_string(scramble(i + 2) % 50)));
      (void)g.try_create_node({"Person"}, std::move(props));
    }
    // Node ids are creation order; sources skewed towards a scrambled
    // handful (the square of a uniform number), targets uniform.
    for (std::uint64_t k = 0; k < 10 * n; ++k) {
      const double u = static_cast<double>(scramble(2 * k) % 1000003) / 1000003.0;
      const std::uint64_t src = scramble(static_cast<std::uint64_t>(u * u * static_cast<double>(n))) % n;
      std::uint64_t dst = scramble(2 * k + 1) % n;
      if (dst == src) dst = (dst + 1) % n;
      (void)g.create_relationship(src, dst, "KNOWS", {});
    }
    auto out = Database::from_graph(std::move(g));
    (void)out->execute_rows_with_params_deadline("CREATE INDEX FOR (n:Person) ON (n.id)", {},
                                                 std::nullopt);
    return out;
  }();
  return db;
}

void run_per_start(benchmark::State& state, const char* text) {
  Database& db = *social();
  std::vector<std::int64_t> starts(4096);
  for (std::size_t i = 0; i < starts.size(); ++i) {
    starts[i] = static_cast<std::int64_t>(scramble(i + 99) % person_count());
  }
  std::size_t at = 0;
  for (auto _ : state) {
    ParamMap params;
    params.insert_or_assign("id", executor::ZelkValue(starts[at++ & 4095]));
    auto rows = db.execute_rows_with_params_deadline(text, std::move(params), std::nullopt);
    if (!rows) {
      state.SkipWithError(ZelkError::from_anyhow(rows.error()).message().c_str());
      return;
    }
    benchmark::DoNotOptimize(rows->rows.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

void BM_RoadLookup(benchmark::State& state) {
  run_per_start(state, "MATCH (p:Person {id: $id}) RETURN p.name, p.age, p.city");
}
BENCHMARK(BM_RoadLookup)->Unit(benchmark::kMicrosecond);

void BM_RoadHop1(benchmark::State& state) {
  run_per_start(state, "MATCH (:Person {id: $id})-[:KNOWS]->(b:Person) RETURN count(b)");
}
BENCHMARK(BM_RoadHop1)->Unit(benchmark::kMicrosecond);

void BM_RoadHop2(benchmark::State& state) {
  run_per_start(state,
                "MATCH (:Person {id: $id})-[:KNOWS]->(:Person)-[:KNOWS]->(c:Person) RETURN count(DISTINCT c)");
}
BENCHMARK(BM_RoadHop2)->Unit(benchmark::kMicrosecond);

void BM_RoadVarLen(benchmark::State& state) {
  run_per_start(state, "MATCH (:Person {id: $id})-[:KNOWS*1..3]->(b:Person) RETURN count(DISTINCT b)");
}
BENCHMARK(BM_RoadVarLen)->Unit(benchmark::kMicrosecond);

void BM_RoadReturn1(benchmark::State& state) {
  Database& db = *social();
  for (auto _ : state) {
    ParamMap params;
    params.insert_or_assign("id", executor::ZelkValue(std::int64_t{1}));
    auto rows = db.execute_rows_with_params_deadline("RETURN $id AS x", std::move(params), std::nullopt);
    benchmark::DoNotOptimize(rows->rows.data());
  }
}
BENCHMARK(BM_RoadReturn1)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace zelk::database
