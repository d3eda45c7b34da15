// The read executor against the store's own walks over the same graph, and
// its sorting, grouping, multi-hop and parallel roads. Report ratios: the
// machines are shared and noisy.
//
// The graph: N nodes labelled L with x = i % 100, g = i % 100, y a scrambled
// number, and 5 outgoing relationships of type T per node to scrambled
// targets. N is 200000 by default; set ZELK_BENCH_NODES (1000000 for the
// sizes of the performance goals).
//
//   LabelScanFilterCount  MATCH (n:L) WHERE n.x > 49 RETURN count(*)
//     _StoreWalk          the label's id list, each node's x read in place
//   LabelScanTwoPropertyFilterCount  the same with a second test on a
//                         String property later in the record:
//                         WHERE n.x > 49 AND n.city STARTS WITH 'Town1'
//   ExpandCount           MATCH (a)-->(b) RETURN count(*)
//     _StoreWalk          every node's outgoing adjacency counted
//   OrderByLimit10 / OrderByFull   top 10 against a full sort of N rows
//   OrderByTwoKeysLimit10  top 10 by a key of 100 values (many ties), then
//                         a unique one, both projected: the shape of a
//                         leaderboard query
//   OrderByTextLimit10    the same with a String first key of 50 values
//   GroupCount100         count(*) grouped by a property of 100 values
//   TwoHopFrom1000        2-hop count from 1000 start nodes
//   VarLength1To3         [*1..3] from one node
//   ParallelScanFilter/T  the parallel road limited to T threads
//   GroupByText50         count(*) and avg grouped by a String property of
//                         50 values (a city), on the worker pool
//   TextGroupLookup_*     the String grouping key's group found by its
//                         bytes: the open addressing index against a
//                         standard hash map keyed by std::string
//   ExpandLabelCount      MATCH (a:L)-->(b:L) RETURN count(b): the label
//                         test every node passes, against _NoLabelTest
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <oneapi/tbb/global_control.h>

#include "analyzer/analyzer.hpp"
#include "compiler/compiler.hpp"
#include "executor/read/aggregate/aggregation.hpp"
#include "executor/read/executor.hpp"
#include "parser/parse_query.hpp"
#include "store/graph/graph.hpp"
#include "store/intern.hpp"

namespace zelk::executor {
namespace {

std::uint64_t node_count() {
  static const std::uint64_t n = [] {
    const char* env = std::getenv("ZELK_BENCH_NODES");
    return env != nullptr ? std::strtoull(env, nullptr, 10) : 200000ULL;
  }();
  return n;
}

std::uint64_t scramble(std::uint64_t i) {
  i ^= i >> 33;
  i *= 0xff51afd7ed558ccdULL;
  i ^= i >> 33;
  return i;
}

std::string city_name(std::uint64_t i) { return "Town" + std::to_string(i) + "ville"; }

const store::InMemoryGraph& graph() {
  static const store::InMemoryGraph* g = [] {
    auto* out = new store::InMemoryGraph();
    const std::uint64_t n = node_count();
    const store::Name x = store::intern("x");
    const store::Name gk = store::intern("g");
    const store::Name y = store::intern("y");
    const store::Name city = store::intern("city");
    for (std::uint64_t i = 0; i < n; ++i) {
      store::PropertyMap props;
      props.insert(x, store::PropertyValue(static_cast<std::int64_t>(i % 100)));
      props.insert(gk, store::PropertyValue(static_cast<std::int64_t>(i % 100)));
      props.insert(y, store::PropertyValue(static_cast<std::int64_t>(scramble(i) % 1000000007)));
      props.insert(city, store::PropertyValue(city_name(scramble(i + 3) % 50)));
      out->try_create_node({"L"}, std::move(props));
    }
    for (std::uint64_t i = 0; i < n; ++i) {
      for (std::uint64_t k = 0; k < 5; ++k) {
        out->create_relationship(i, scramble(i * 5 + k) % n, "T", {});
      }
    }
    return out;
  }();
  return *g;
}

compiler::CompiledQuery compile(const std::string& text) {
  auto document = parser::parse_query(text);
  analyzer::Analyzer analyzer;
  auto resolved = analyzer.analyze(*document);
  return compiler::Compiler::compile(*resolved, graph().graph_stats());
}

void run_query(benchmark::State& state, const std::string& text, std::uint64_t items,
               const ParamMap& params = {}) {
  const store::InMemoryGraph& g = graph();
  const compiler::CompiledQuery q = compile(text);
  const Executor ex(g, params);
  for (auto _ : state) {
    auto rows = execute_compiled(ex, q);
    if (!rows) {
      state.SkipWithError(rows.error().display().c_str());
      return;
    }
    benchmark::DoNotOptimize(rows->data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * items));
}

void BM_LabelScanFilterCount(benchmark::State& state) {
  run_query(state, "MATCH (n:L) WHERE n.x > 49 RETURN count(*) AS c", node_count());
}
BENCHMARK(BM_LabelScanFilterCount)->Unit(benchmark::kMillisecond);

void BM_LabelScanTwoPropertyFilterCount(benchmark::State& state) {
  run_query(state, "MATCH (n:L) WHERE n.x > 49 AND n.city STARTS WITH 'Town1' RETURN count(*) AS c",
            node_count());
}
BENCHMARK(BM_LabelScanTwoPropertyFilterCount)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LabelScanFilterCount_StoreWalk(benchmark::State& state) {
  const store::InMemoryGraph& g = graph();
  for (auto _ : state) {
    std::uint64_t count = 0;
    const auto& list = g.nodes_by_label().find("L")->second;
    list.for_each_leaf([&](std::span<const std::uint64_t> ids) {
      for (std::uint64_t id : ids) {
        g.with_node(id, [&](const store::NodeRef& node) {
          auto v = node.properties().get("x");
          if (v && v->kind() == store::ValueRef::Kind::Int && v->as_int() > 49) ++count;
          return 0;
        });
      }
    });
    benchmark::DoNotOptimize(count);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * node_count()));
}
BENCHMARK(BM_LabelScanFilterCount_StoreWalk)->Unit(benchmark::kMillisecond);

void BM_ExpandCount(benchmark::State& state) {
  run_query(state, "MATCH (a)-->(b) RETURN count(*) AS c", node_count() * 5);
}
BENCHMARK(BM_ExpandCount)->Unit(benchmark::kMillisecond);

void BM_ExpandCount_StoreWalk(benchmark::State& state) {
  const store::InMemoryGraph& g = graph();
  const store::TypeFilter any = store::TypeFilter::any();
  for (auto _ : state) {
    std::uint64_t count = 0;
    const std::uint64_t n = g.node_slot_count();
    for (std::uint64_t id = 0; id < n; ++id) {
      g.try_expand(id, store::Direction::Right, any, [&](std::uint64_t, std::uint64_t) {
        ++count;
        return std::optional<bool>();
      });
    }
    benchmark::DoNotOptimize(count);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * node_count() * 5));
}
BENCHMARK(BM_ExpandCount_StoreWalk)->Unit(benchmark::kMillisecond);

void BM_OrderByLimit10(benchmark::State& state) {
  run_query(state, "MATCH (n:L) RETURN n.y AS y ORDER BY y LIMIT 10", node_count());
}
BENCHMARK(BM_OrderByLimit10)->Unit(benchmark::kMillisecond);

void BM_OrderByTwoKeysLimit10(benchmark::State& state) {
  run_query(state, "MATCH (n:L) RETURN n.y AS y, n.x AS x ORDER BY x DESC, y ASC LIMIT 10",
            node_count());
}
BENCHMARK(BM_OrderByTwoKeysLimit10)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OrderByTextLimit10(benchmark::State& state) {
  run_query(state, "MATCH (n:L) RETURN n.city AS c, n.y AS y ORDER BY c DESC, y LIMIT 10",
            node_count());
}
BENCHMARK(BM_OrderByTextLimit10)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OrderByFull(benchmark::State& state) {
  run_query(state, "MATCH (n:L) RETURN n.y AS y ORDER BY y", node_count());
}
BENCHMARK(BM_OrderByFull)->Unit(benchmark::kMillisecond);

void BM_GroupCount100(benchmark::State& state) {
  run_query(state, "MATCH (n:L) RETURN n.g AS g, count(*) AS c", node_count());
}
BENCHMARK(BM_GroupCount100)->Unit(benchmark::kMillisecond);

void BM_TwoHopFrom1000(benchmark::State& state) {
  ParamMap params;
  ZelkValue::List ids;
  for (std::uint64_t i = 0; i < 1000; ++i) {
    ids.push_back(ZelkValue(static_cast<std::int64_t>(scramble(i + 77) % node_count())));
  }
  params.insert_or_assign("ids", ZelkValue(std::move(ids)));
  run_query(state,
            "UNWIND $ids AS i MATCH (a) WHERE node.id(a) = i MATCH (a)-->()-->(c) RETURN count(*) AS c",
            1000 * 25, params);
}
BENCHMARK(BM_TwoHopFrom1000)->Unit(benchmark::kMillisecond);

void BM_VarLength1To3(benchmark::State& state) {
  run_query(state, "MATCH (a) WHERE node.id(a) = 7 MATCH (a)-[*1..3]->(b) RETURN count(*) AS c",
            5 + 25 + 125);
}
BENCHMARK(BM_VarLength1To3)->Unit(benchmark::kMicrosecond);

void BM_ParallelScanFilter(benchmark::State& state) {
  tbb::global_control limit(tbb::global_control::max_allowed_parallelism,
                            static_cast<std::size_t>(state.range(0)));
  const store::InMemoryGraph& g = graph();
  const compiler::CompiledQuery q = compile("MATCH (n:L) WHERE n.x > 89 AND n.y % 3 = 0 RETURN n.y AS y");
  const ParamMap params;
  const Executor ex(g, params);
  for (auto _ : state) {
    auto rows = state.range(0) == 1 ? ex.execute_rows(q.plan) : ex.execute_rows_parallel_safe(q.plan);
    benchmark::DoNotOptimize(rows->data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * node_count()));
}
BENCHMARK(BM_ParallelScanFilter)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GroupByText50(benchmark::State& state) {
  run_query(state, "MATCH (n:L) RETURN n.city AS city, count(*) AS c, avg(n.x) AS a ORDER BY city",
            node_count());
}
BENCHMARK(BM_GroupByText50)->Unit(benchmark::kMillisecond)->UseRealTime();

// 4096 keys in a scrambled order, few enough to stay in the cache: the
// lookups, not the reads of the keys, are measured.
std::vector<std::string> city_keys() {
  std::vector<std::string> keys;
  for (std::uint64_t i = 0; i < 4096; ++i) keys.push_back(city_name(scramble(i) % 50));
  return keys;
}

void BM_TextGroupLookup_Index(benchmark::State& state) {
  const std::vector<std::string> keys = city_keys();
  TextGroupIndex index;
  for (std::uint64_t i = 0; i < 50; ++i) index.insert(city_name(i), i);
  for (auto _ : state) {
    std::size_t sum = 0;
    for (int pass = 0; pass < 25; ++pass) {
      for (const std::string& k : keys) sum += *index.find(k);
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * keys.size() * 25));
}
BENCHMARK(BM_TextGroupLookup_Index)->Unit(benchmark::kMicrosecond);

void BM_TextGroupLookup_StdMap(benchmark::State& state) {
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>()(s); }
  };
  const std::vector<std::string> keys = city_keys();
  std::unordered_map<std::string, std::size_t, Hash, std::equal_to<>> map;
  for (std::uint64_t i = 0; i < 50; ++i) map.emplace(city_name(i), i);
  for (auto _ : state) {
    std::size_t sum = 0;
    for (int pass = 0; pass < 25; ++pass) {
      for (const std::string& k : keys) sum += map.find(std::string_view(k))->second;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * keys.size() * 25));
}
BENCHMARK(BM_TextGroupLookup_StdMap)->Unit(benchmark::kMicrosecond);

void BM_ExpandLabelCount(benchmark::State& state) {
  run_query(state, "MATCH (a:L)-->(b:L) RETURN count(b) AS c", node_count() * 5);
}
BENCHMARK(BM_ExpandLabelCount)->Unit(benchmark::kMillisecond);

void BM_ExpandLabelCount_NoLabelTest(benchmark::State& state) {
  run_query(state, "MATCH (a:L)-->(b) RETURN count(b) AS c", node_count() * 5);
}
BENCHMARK(BM_ExpandLabelCount_NoLabelTest)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zelk::executor
