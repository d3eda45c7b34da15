// The in-memory graph at one million nodes and five million relationships:
// creation rates (also batch by batch on copies, as statements write),
// expansion of every node's outgoing relationships, the cost of a copy, and
// the heap taken per node and per relationship against the raw size of the
// data. Peers in the same run: the same records pushed into
// plain vectors, and the same expansion over a vector-of-vectors adjacency.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "store/block_pool.hpp"
#include "store/process_memory.hpp"
#include "store/intern.hpp"
#include "store/graph/graph.hpp"

namespace zelk::store {
namespace {

using bench::live_heap_bytes;
using bench::resident_bytes;

constexpr std::uint64_t kNodes = 1'000'000;
constexpr std::uint64_t kRels = 5'000'000;

PropertyMap person_props(std::uint64_t i) {
  static const Name kName = intern("name");
  static const Name kAge = intern("age");
  PropertyMap props;
  props.reserve(2);
  props.insert(kAge, PropertyValue(static_cast<std::int64_t>(i % 100)));
  props.insert(kName, PropertyValue("person" + std::to_string(i)));
  return props;
}

// A person of the peer harness's graph: four small properties.
PropertyMap harness_person_props(std::uint64_t i) {
  static const Name kId = intern("id");
  static const Name kName = intern("name");
  static const Name kAge = intern("age");
  static const Name kCity = intern("city");
  PropertyMap props;
  props.reserve(4);
  props.insert(kId, PropertyValue(static_cast<std::int64_t>(i)));
  props.insert(kName, PropertyValue("Na" + std::to_string(i % 1000)));
  props.insert(kAge, PropertyValue(static_cast<std::int64_t>(18 + i % 73)));
  props.insert(kCity, PropertyValue("Cityville" + std::to_string(i % 50)));
  return props;
}

// The harness graph's key index: an equality index on :Person(id).
bool register_person_id_index(InMemoryGraph& g) {
  IndexRequest request;
  request.name = "person_id";
  request.label = "Person";
  request.properties = {"id"};
  return g.register_index_with_recording(request, false, false).has_value();
}

const std::vector<std::pair<std::uint64_t, std::uint64_t>>& random_pairs() {
  static const std::vector<std::pair<std::uint64_t, std::uint64_t>> pairs = [] {
    std::mt19937_64 rng(42);
    std::uniform_int_distribution<std::uint64_t> node(0, kNodes - 1);
    std::vector<std::pair<std::uint64_t, std::uint64_t>> out(kRels);
    for (auto& p : out) p = {node(rng), node(rng)};
    return out;
  }();
  return pairs;
}

void add_nodes(InMemoryGraph& g) {
  for (std::uint64_t i = 0; i < kNodes; ++i) {
    benchmark::DoNotOptimize(g.try_create_node({"Person"}, person_props(i)));
  }
}

void add_relationships(InMemoryGraph& g) {
  for (const auto& [src, dst] : random_pairs()) {
    benchmark::DoNotOptimize(g.create_relationship(src, dst, "KNOWS", {}));
  }
}

// The full graph, built once and shared by the read benchmarks.
const InMemoryGraph& big_graph() {
  static const InMemoryGraph g = [] {
    InMemoryGraph out;
    add_nodes(out);
    add_relationships(out);
    return out;
  }();
  return g;
}

void BM_CreateNodes(benchmark::State& state) {
  for (auto _ : state) {
    InMemoryGraph g;
    add_nodes(g);
    state.PauseTiming();
    g = InMemoryGraph();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kNodes));
}
BENCHMARK(BM_CreateNodes)->Unit(benchmark::kMillisecond)->Iterations(3);

// Peer: the same records into a plain vector.
void BM_CreateNodes_PeerVector(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<NodeRecord> nodes;
    for (std::uint64_t i = 0; i < kNodes; ++i) {
      nodes.push_back(NodeRecord{i, InMemoryGraph::normalize_labels(std::vector<std::string>{"Person"}),
                                 person_props(i)});
    }
    benchmark::DoNotOptimize(nodes.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kNodes));
}
BENCHMARK(BM_CreateNodes_PeerVector)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_CreateRelationships(benchmark::State& state) {
  random_pairs();
  for (auto _ : state) {
    state.PauseTiming();
    InMemoryGraph g;
    add_nodes(g);
    state.ResumeTiming();
    add_relationships(g);
    state.PauseTiming();
    g = InMemoryGraph();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kRels));
}
BENCHMARK(BM_CreateRelationships)->Unit(benchmark::kMillisecond)->Iterations(2);

// Peer: each relationship as a record in a vector and an entry in two
// vector-of-vectors adjacencies.
void BM_CreateRelationships_PeerVectors(benchmark::State& state) {
  random_pairs();
  for (auto _ : state) {
    std::vector<std::vector<std::pair<std::uint64_t, std::uint64_t>>> out(kNodes);
    std::vector<std::vector<std::pair<std::uint64_t, std::uint64_t>>> in(kNodes);
    std::vector<RelationshipRecord> records;
    const Name type = intern("KNOWS");
    std::uint64_t id = 0;
    for (const auto& [src, dst] : random_pairs()) {
      records.push_back(RelationshipRecord{id, src, dst, type, {}});
      out[src].emplace_back(dst, id);
      in[dst].emplace_back(src, id);
      ++id;
    }
    benchmark::DoNotOptimize(records.data());
    state.PauseTiming();
    out = {};
    in = {};
    records = {};
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kRels));
}
BENCHMARK(BM_CreateRelationships_PeerVectors)->Unit(benchmark::kMillisecond)->Iterations(2);

// Every node's outgoing relationships once, through the visiting walk.
void BM_ExpandOutgoing(benchmark::State& state) {
  const InMemoryGraph& g = big_graph();
  const TypeFilter filter = TypeFilter::any();
  for (auto _ : state) {
    std::uint64_t seen = 0;
    std::uint64_t sum = 0;
    for (std::uint64_t n = 0; n < kNodes; ++n) {
      g.try_expand(n, Direction::Right, filter, [&](std::uint64_t neighbour, std::uint64_t rel) {
        ++seen;
        sum += neighbour ^ rel;
        return WalkStep<bool>();
      });
    }
    benchmark::DoNotOptimize(sum);
    if (seen != kRels) state.SkipWithError("wrong relationship count");
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kRels));
}
BENCHMARK(BM_ExpandOutgoing)->Unit(benchmark::kMillisecond);

// The same walk, each node's list prefetched 16 nodes ahead.
void BM_ExpandOutgoing_Prefetched(benchmark::State& state) {
  const InMemoryGraph& g = big_graph();
  const TypeFilter filter = TypeFilter::any();
  constexpr std::uint64_t kAhead = 16;
  for (auto _ : state) {
    std::uint64_t seen = 0;
    std::uint64_t sum = 0;
    for (std::uint64_t n = 0; n < kNodes; ++n) {
      if (n + kAhead < kNodes) g.prefetch_adjacency(n + kAhead, AdjacencySide::Outgoing);
      g.try_expand(n, Direction::Right, filter, [&](std::uint64_t neighbour, std::uint64_t rel) {
        ++seen;
        sum += neighbour ^ rel;
        return WalkStep<bool>();
      });
    }
    benchmark::DoNotOptimize(sum);
    if (seen != kRels) state.SkipWithError("wrong relationship count");
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kRels));
}
BENCHMARK(BM_ExpandOutgoing_Prefetched)->Unit(benchmark::kMillisecond);

// The same through expand_ids, which returns a fresh vector per node.
void BM_ExpandOutgoing_ExpandIds(benchmark::State& state) {
  const InMemoryGraph& g = big_graph();
  for (auto _ : state) {
    std::uint64_t seen = 0;
    for (std::uint64_t n = 0; n < kNodes; ++n) seen += g.expand_ids(n, Direction::Right, {}).size();
    if (seen != kRels) state.SkipWithError("wrong relationship count");
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kRels));
}
BENCHMARK(BM_ExpandOutgoing_ExpandIds)->Unit(benchmark::kMillisecond);

// Peer: a vector per node of (neighbour, relationship) pairs, both directions
// built as the graph builds them.
void BM_ExpandOutgoing_PeerVectors(benchmark::State& state) {
  std::vector<std::vector<std::pair<std::uint64_t, std::uint64_t>>> adj(kNodes);
  std::vector<std::vector<std::pair<std::uint64_t, std::uint64_t>>> in(kNodes);
  std::uint64_t id = 0;
  for (const auto& [src, dst] : random_pairs()) {
    adj[src].emplace_back(dst, id);
    in[dst].emplace_back(src, id++);
  }
  for (auto _ : state) {
    std::uint64_t sum = 0;
    for (const auto& list : adj) {
      for (const auto& [neighbour, rel] : list) sum += neighbour ^ rel;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kRels));
}
BENCHMARK(BM_ExpandOutgoing_PeerVectors)->Unit(benchmark::kMillisecond);

// As a statement road writes: every batch of 100,000 relationships goes
// into a fresh copy of the graph, which then replaces it. Each batch touches
// nearly every node's adjacency, so this measures what a write costs on a
// copy that shares everything with the version it came from.
void BM_CreateRelationshipsOnCopies(benchmark::State& state) {
  random_pairs();
  constexpr std::size_t kBatch = 100'000;
  for (auto _ : state) {
    state.PauseTiming();
    InMemoryGraph g;
    add_nodes(g);
    state.ResumeTiming();
    const auto& pairs = random_pairs();
    for (std::size_t lo = 0; lo < pairs.size(); lo += kBatch) {
      InMemoryGraph copy = g.clone();
      for (std::size_t i = lo; i < std::min(pairs.size(), lo + kBatch); ++i) {
        benchmark::DoNotOptimize(copy.create_relationship(pairs[i].first, pairs[i].second, "KNOWS", {}));
      }
      g = std::move(copy);
    }
    state.PauseTiming();
    g = InMemoryGraph();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kRels));
}
BENCHMARK(BM_CreateRelationshipsOnCopies)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_Clone(benchmark::State& state) {
  const InMemoryGraph& g = big_graph();
  for (auto _ : state) {
    InMemoryGraph copy = g.clone();
    benchmark::DoNotOptimize(copy.node_count());
  }
}
BENCHMARK(BM_Clone);

// Heap per node and per relationship against the raw data: a node's raw
// size is its id (8), one label id (4), an integer (8) and its name's bytes;
// a relationship's is its id, both ends (8 each) and a type id (4).
void BM_MemoryPerRecord(benchmark::State& state) {
  for (auto _ : state) {
    const std::size_t before = live_heap_bytes();
    InMemoryGraph g;
    add_nodes(g);
    const std::size_t after_nodes = live_heap_bytes();
    add_relationships(g);
    const std::size_t after_rels = live_heap_bytes();
    std::uint64_t name_bytes = 0;
    for (std::uint64_t i = 0; i < kNodes; ++i) name_bytes += 6 + std::to_string(i).size();
    const double node_bytes = static_cast<double>(after_nodes - before) / kNodes;
    const double rel_bytes = static_cast<double>(after_rels - after_nodes) / kRels;
    const double raw_node = 8 + 4 + 8 + static_cast<double>(name_bytes) / kNodes;
    const double raw_rel = 8 + 8 + 8 + 4;
    state.counters["bytes_per_node"] = node_bytes;
    state.counters["raw_per_node"] = raw_node;
    state.counters["node_ratio"] = node_bytes / raw_node;
    state.counters["bytes_per_rel"] = rel_bytes;
    state.counters["raw_per_rel"] = raw_rel;
    state.counters["rel_ratio"] = rel_bytes / raw_rel;
  }
}
BENCHMARK(BM_MemoryPerRecord)->Unit(benchmark::kMillisecond)->Iterations(1);

// The graph the peer harness loads, at a fifth of its medium scale's degree
// kept (ten relationships per node): persons with four properties (id,
// name, age, city) under one label and a RANGE index on Person(id) made
// before the load, KNOWS relationships with one integer property. Reports
// the heap per node and per relationship, and splits the node figure into
// the record with its slots and lists, and the two index structures on id
// (equality and range, measured by building the same nodes without the
// index); the relationship figure into the adjacency buffers (and the
// entry bytes they hold), the record blocks and the slot, and the rest.
void BM_MemoryHarnessShape(benchmark::State& state) {
  const std::uint64_t nodes = static_cast<std::uint64_t>(state.range(0));
  const std::uint64_t rels = nodes * 10;
  // With the second argument set, every batch of 100,000 records is written
  // into a fresh copy of the graph that then replaces it, as statements do.
  const bool on_copies = state.range(1) != 0;
  constexpr std::uint64_t kBatch = 100'000;
  static const Name kSince = intern("since");
  auto add_persons = [&](InMemoryGraph& g) {
    for (std::uint64_t i = 0; i < nodes; ++i) {
      if (on_copies && i % kBatch == 0) g = g.clone();
      benchmark::DoNotOptimize(g.try_create_node({"Person"}, harness_person_props(i)));
    }
  };
  for (auto _ : state) {
    double plain_node = 0;
    {
      const std::size_t before = live_heap_bytes();
      InMemoryGraph g;
      add_persons(g);
      plain_node = static_cast<double>(live_heap_bytes() - before) / static_cast<double>(nodes);
    }
    const std::size_t before = live_heap_bytes();
    InMemoryGraph g;
    if (!register_person_id_index(g)) state.SkipWithError("index refused");
    add_persons(g);
    const std::size_t after_nodes = live_heap_bytes();
    std::mt19937_64 rng(42);
    std::uniform_int_distribution<std::uint64_t> pick(0, nodes - 1);
    for (std::uint64_t r = 0; r < rels; ++r) {
      if (on_copies && r % kBatch == 0) g = g.clone();
      PropertyMap props;
      props.insert(kSince, PropertyValue(static_cast<std::int64_t>(1990 + r % 35)));
      benchmark::DoNotOptimize(g.create_relationship(pick(rng), pick(rng), "KNOWS", std::move(props)));
    }
    const std::size_t after_rels = live_heap_bytes();
    std::uint64_t adjacency_heap = 0;
    std::uint64_t adjacency_entries = 0;
    std::uint64_t heap_lists = 0;
    std::uint64_t fixed_lists = 0;
    for (std::uint64_t n = 0; n < nodes; ++n) {
      for (AdjacencySide side : {AdjacencySide::Outgoing, AdjacencySide::Incoming}) {
        const AdjList* list = g.adjacency(n, side);
        if (list != nullptr && list->on_heap()) {
          adjacency_heap += list->heap_bytes();
          ++heap_lists;
          if (list->fixed_header()) ++fixed_lists;
        }
        if (list != nullptr) adjacency_entries += list->size_bytes();
      }
    }
    std::uint64_t record_blocks = 0;
    for (std::uint64_t r = 0; r < rels; ++r) {
      if (const Blob* blob = g.rel_blob(r)) record_blocks += blob->header_size() + blob->size();
    }
    const double node_bytes = static_cast<double>(after_nodes - before) / static_cast<double>(nodes);
    const double rel_bytes = static_cast<double>(after_rels - after_nodes) / static_cast<double>(rels);
    state.counters["bytes_per_node"] = node_bytes;
    state.counters["node_without_index"] = plain_node;
    state.counters["node_index_part"] = node_bytes - plain_node;
    state.counters["bytes_per_rel"] = rel_bytes;
    state.counters["rel_adjacency_buffers"] = static_cast<double>(adjacency_heap) / static_cast<double>(rels);
    // The entry bytes alone (both directions), and the record blocks.
    state.counters["rel_adjacency_entries"] = static_cast<double>(adjacency_entries) / static_cast<double>(rels);
    state.counters["rel_record_blocks"] = static_cast<double>(record_blocks) / static_cast<double>(rels);
    // The share of heap lists whose entries share one header (none of their
    // own), and the record slot.
    state.counters["fixed_list_share"] =
        heap_lists == 0 ? 0.0 : static_cast<double>(fixed_lists) / static_cast<double>(heap_lists);
    state.counters["rel_slot"] = sizeof(InMemoryGraph::Slot);
    state.counters["node_adjacency_objects"] = 2.0 * sizeof(AdjList);
    state.counters["pool_idle_per_rel"] = static_cast<double>(bench::pooled_idle_bytes()) / static_cast<double>(rels);
  }
}
BENCHMARK(BM_MemoryHarnessShape)->Args({200'000, 0})->Args({200'000, 1})->Unit(benchmark::kMillisecond)->Iterations(1);

// Resident memory of the peer harness's large graph: one million persons
// (id, name, age, city; one label; a RANGE index on Person(id) made before
// the load) and ten million KNOWS relationships with one integer property,
// every batch of 100,000 records written into a fresh copy of the graph as
// statements do. Reports per node and per relationship the heap in use, the
// heap held free by the allocator (holes left by freed blocks, which the
// process keeps) and the growth of the resident set. Run it alone in its
// process (--benchmark_filter), first: the resident figures count whatever
// an earlier benchmark left behind.
void BM_MemoryHarnessResident(benchmark::State& state) {
  const std::uint64_t nodes = static_cast<std::uint64_t>(state.range(0));
  const std::uint64_t rels = nodes * 10;
  constexpr std::uint64_t kBatch = 100'000;
  static const Name kSince = intern("since");
  for (auto _ : state) {
    const std::size_t heap_before = live_heap_bytes();
    const std::size_t free_before = ::mallinfo2().fordblks;
    const std::size_t rss_before = resident_bytes();
    InMemoryGraph g;
    if (!register_person_id_index(g)) state.SkipWithError("index refused");
    for (std::uint64_t i = 0; i < nodes; ++i) {
      if (i % kBatch == 0) g = g.clone();
      benchmark::DoNotOptimize(g.try_create_node({"Person"}, harness_person_props(i)));
    }
    const std::size_t heap_nodes = live_heap_bytes();
    const std::size_t free_nodes = ::mallinfo2().fordblks;
    const std::size_t rss_nodes = resident_bytes();
    std::mt19937_64 rng(42);
    std::uniform_int_distribution<std::uint64_t> pick(0, nodes - 1);
    for (std::uint64_t r = 0; r < rels; ++r) {
      if (r % kBatch == 0) g = g.clone();
      PropertyMap props;
      props.insert(kSince, PropertyValue(static_cast<std::int64_t>(1990 + r % 35)));
      benchmark::DoNotOptimize(g.create_relationship(pick(rng), pick(rng), "KNOWS", std::move(props)));
    }
    const std::size_t heap_rels = live_heap_bytes();
    const std::size_t free_rels = ::mallinfo2().fordblks;
    const std::size_t rss_rels = resident_bytes();
    const auto per = [](std::size_t a, std::size_t b, std::uint64_t n) {
      return (static_cast<double>(b) - static_cast<double>(a)) / static_cast<double>(n);
    };
    state.counters["heap_per_node"] = per(heap_before, heap_nodes, nodes);
    state.counters["free_per_node"] = per(free_before, free_nodes, nodes);
    state.counters["rss_per_node"] = per(rss_before, rss_nodes, nodes);
    state.counters["heap_per_rel"] = per(heap_nodes, heap_rels, rels);
    state.counters["free_per_rel"] = per(free_nodes, free_rels, rels);
    state.counters["rss_per_rel"] = per(rss_nodes, rss_rels, rels);
    state.counters["pool_idle_per_rel"] = static_cast<double>(bench::pooled_idle_bytes()) / static_cast<double>(rels);
  }
}
BENCHMARK(BM_MemoryHarnessResident)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace zelk::store
