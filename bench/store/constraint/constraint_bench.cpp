// Writes under constraints: the write executor's pattern of asking the
// constraint check and then calling the mutator, for 100,000 new User nodes
// with distinct emails and then for setting each node's email to a new
// distinct value. Peers in the same run: no constraint (each check is one
// atomic load), one Exists constraint (presence only), and one Unique
// constraint on User(email) (a probe of the equality index per write, plus
// the upkeep of the owned RANGE index); and, to tell the check from the
// index upkeep, a plain RANGE index on User(email) without a constraint.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "store/intern.hpp"
#include "store/graph/graph.hpp"

namespace zelk::store {
namespace {

constexpr std::uint64_t kNodes = 100'000;

enum class Setup : int { None = 0, Exists = 1, Unique = 2, RangeIndexOnly = 3 };

InMemoryGraph graph_with(Setup setup) {
  InMemoryGraph g;
  if (setup == Setup::None) return g;
  if (setup == Setup::RangeIndexOnly) {
    IndexRequest index;
    index.name = "idx";
    index.label = "User";
    index.properties = {"email"};
    if (!g.register_index_with_recording(std::move(index), false, false)) std::abort();
    return g;
  }
  ConstraintRequest request{"c", "User", {"email"},
                            setup == Setup::Unique ? ConstraintKind::unique()
                                                   : ConstraintKind::exists(),
                            StoredIndexEntity::Node};
  if (!g.register_constraint(std::move(request), false)) std::abort();
  return g;
}

PropertyMap user(std::uint64_t i) {
  static const Name kEmail = intern("email");
  PropertyMap props;
  props.insert(kEmail, PropertyValue("user" + std::to_string(i) + "@example.com"));
  return props;
}

void BM_CheckedCreateNode(benchmark::State& state) {
  const auto setup = static_cast<Setup>(state.range(0));
  const std::vector<std::string> labels{"User"};
  for (auto _ : state) {
    state.PauseTiming();
    InMemoryGraph g = graph_with(setup);
    state.ResumeTiming();
    for (std::uint64_t i = 0; i < kNodes; ++i) {
      PropertyMap props = user(i);
      if (g.check_node_create_against_constraints(labels, props)) std::abort();
      benchmark::DoNotOptimize(g.try_create_node(labels, std::move(props)));
    }
    state.PauseTiming();
    g = InMemoryGraph();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kNodes));
}
BENCHMARK(BM_CheckedCreateNode)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->ArgName("none_exists_unique_range")
    ->Unit(benchmark::kMillisecond);

void BM_CheckedSetProperty(benchmark::State& state) {
  const auto setup = static_cast<Setup>(state.range(0));
  InMemoryGraph g = graph_with(setup);
  for (std::uint64_t i = 0; i < kNodes; ++i) g.try_create_node({"User"}, user(i));
  std::uint64_t round = 0;
  for (auto _ : state) {
    ++round;
    for (std::uint64_t i = 0; i < kNodes; ++i) {
      PropertyValue value("u" + std::to_string(round) + "." + std::to_string(i));
      if (g.check_node_set_property_against_constraints(i, "email", value)) std::abort();
      benchmark::DoNotOptimize(g.set_node_property(i, "email", std::move(value)));
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kNodes));
}
BENCHMARK(BM_CheckedSetProperty)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->ArgName("none_exists_unique_range")
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zelk::store
