// The candidates of a key scan of one label by an equality-indexed property
// (`MATCH (n:P {id: $v})`), 100,000 nodes each holding its own id, against
// the road through stored forms in the same run:
//
//   KeyProbe_Int / _String      probe_label_property_index into storage kept
//                               from probe to probe (the scan's road)
//   KeyProbe_KeptWalk_Int / _String   the same with the walk from the label
//                               and key names to the index kept between
//                               probes (a cached plan's road)
//   KeyProbe_IntInline          probe_node_ids_by_int into a few ids of
//                               inline storage, the walk kept (the road of
//                               a cached count or lookup from an integer)
//   KeyProbe_Candidates_Int     indexed_node_property_candidates (a fresh
//                               list per probe)
//   KeyProbe_StoredForms_Int / _String   the value converted to its stored
//                               forms, then to keys, each id set copied:
//                               property_lookup_values and
//                               find_node_ids_by_property(_forms)
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "executor/read/scan/property_match.hpp"
#include "executor/read/scan/property_scan.hpp"
#include "store/graph/graph.hpp"
#include "store/intern.hpp"

namespace zelk::executor {
namespace {

constexpr std::int64_t kNodes = 100'000;

const store::InMemoryGraph& graph() {
  static const store::InMemoryGraph* g = [] {
    auto* out = new store::InMemoryGraph();
    const store::Name id = store::intern("id");
    const store::Name name = store::intern("name");
    for (std::int64_t i = 0; i < kNodes; ++i) {
      store::PropertyMap props;
      props.insert(id, store::PropertyValue(i));
      props.insert(name, store::PropertyValue("p" + std::to_string(i)));
      out->try_create_node({"P"}, std::move(props));
    }
    // Builds both indexes before timing.
    out->find_node_ids_by_property(std::string_view("P"), "id", store::PropertyValue(std::int64_t{0}));
    out->find_node_ids_by_property(std::string_view("P"), "name", store::PropertyValue("p0"));
    return out;
  }();
  return *g;
}

const LabelGroups& groups() {
  static const LabelGroups g{{"P"}};
  return g;
}

std::vector<ZelkValue> probes(bool text) {
  std::vector<ZelkValue> out;
  for (std::int64_t k = 0; k < 4096; ++k) {
    const std::int64_t i = (k * 7919) % kNodes;
    out.push_back(text ? ZelkValue("p" + std::to_string(i)) : ZelkValue(i));
  }
  return out;
}

void key_probe(benchmark::State& state, const std::string& key, bool text, bool keep_walk = false) {
  const store::InMemoryGraph& g = graph();
  const std::vector<ZelkValue> values = probes(text);
  std::vector<std::uint64_t> ids;
  store::EqualityProbeCache cache;
  store::EqualityProbeCache* kept = keep_walk ? &cache : nullptr;
  std::size_t i = 0;
  for (auto _ : state) {
    ids.clear();
    if (!probe_label_property_index(g, groups(), key, values[i++ & 4095], ids, kept) || ids.size() != 1) {
      state.SkipWithError("probe not answered");
      return;
    }
    benchmark::DoNotOptimize(ids.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

void BM_KeyProbe_IntInline(benchmark::State& state) {
  const store::InMemoryGraph& g = graph();
  const std::vector<ZelkValue> values = probes(false);
  std::array<std::uint64_t, 8> ids{};
  store::EqualityProbeCache cache;
  std::size_t i = 0;
  for (auto _ : state) {
    const auto found = g.probe_node_ids_by_int("P", "id", values[i++ & 4095].as_int(), ids, cache);
    if (!found || *found != 1) {
      state.SkipWithError("probe not answered");
      return;
    }
    benchmark::DoNotOptimize(ids.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_KeyProbe_IntInline);

void stored_forms(benchmark::State& state, const std::string& key, bool text) {
  const store::InMemoryGraph& g = graph();
  const std::vector<ZelkValue> values = probes(text);
  std::size_t i = 0;
  for (auto _ : state) {
    auto forms = property_lookup_values(values[i++ & 4095]);
    std::vector<std::uint64_t> ids =
        forms->size() == 1 ? g.find_node_ids_by_property(std::string_view("P"), key, forms->front())
                           : g.find_node_ids_by_property_forms(std::string_view("P"), key, *forms);
    benchmark::DoNotOptimize(ids.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

void BM_KeyProbe_Int(benchmark::State& state) { key_probe(state, "id", false); }
BENCHMARK(BM_KeyProbe_Int);
void BM_KeyProbe_KeptWalk_Int(benchmark::State& state) { key_probe(state, "id", false, true); }
BENCHMARK(BM_KeyProbe_KeptWalk_Int);
void BM_KeyProbe_KeptWalk_String(benchmark::State& state) { key_probe(state, "name", true, true); }
BENCHMARK(BM_KeyProbe_KeptWalk_String);
void BM_KeyProbe_StoredForms_Int(benchmark::State& state) { stored_forms(state, "id", false); }
BENCHMARK(BM_KeyProbe_StoredForms_Int);
void BM_KeyProbe_String(benchmark::State& state) { key_probe(state, "name", true); }
BENCHMARK(BM_KeyProbe_String);
void BM_KeyProbe_StoredForms_String(benchmark::State& state) { stored_forms(state, "name", true); }
BENCHMARK(BM_KeyProbe_StoredForms_String);

void BM_KeyProbe_Candidates_Int(benchmark::State& state) {
  const store::InMemoryGraph& g = graph();
  const std::vector<ZelkValue> values = probes(false);
  std::size_t i = 0;
  for (auto _ : state) {
    PropertyCandidates c = indexed_node_property_candidates(g, groups(), "id", values[i++ & 4095]);
    benchmark::DoNotOptimize(c.ids.size());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_KeyProbe_Candidates_Int);

}  // namespace
}  // namespace zelk::executor
