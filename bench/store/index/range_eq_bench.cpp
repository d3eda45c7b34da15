// The equality and range indexes against a peer in the same run:
// - equality lookup by property value in one scope of 1M nodes (each value
//   held by one node), by Int and by String, against std::unordered_map;
// - range lookup of 1% of 1M entries (about 10,000 ids), against a scan of
//   all 1M values, and the same range read in ordered chunks of 4096.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "store/intern.hpp"
#include "store/index/property_index.hpp"
#include "store/index/sorted_property_index.hpp"

namespace zelk::store {
namespace {

// Times value lookups and 1% range reads over one million nodes, where a node's id is its position
// in int_values(). The indexes and the hash map are derived from that one array, so a value's id
// is the same in each of them. Fixtures are function-local statics, built when first asked for;
// each benchmark asks before its timed loop, so the build is not measured and later runs reuse it.
// Peers start their generators from the same seeds and so meet the same sequence of probes or
// ranges.
constexpr std::size_t kMillion = 1'000'000;

// 1M distinct values, one per node id, in random order of ids.
const std::vector<std::int64_t>& int_values() {
  // Value i * 7 is unique for each i, and the shuffle only changes which id holds it. The fixed
  // seed keeps the pairing of ids and values the same from run to run with one standard library.
  static const std::vector<std::int64_t> values = [] {
    std::vector<std::int64_t> v(kMillion);
    for (std::size_t i = 0; i < kMillion; ++i) v[i] = static_cast<std::int64_t>(i) * 7;
    std::shuffle(v.begin(), v.end(), std::mt19937_64(42));
    return v;
  }();
  return values;
}

// Both the String index and its probes go through this function; a different spelling in either
// would turn hits into misses. For example, 21 becomes "user-21".
std::string text_of(std::int64_t v) { return "user-" + std::to_string(v); }

// Takes the conversion from integer to property value as a parameter, so the Int and String
// indexes hold the same nodes in the same id order. The callback pushes one entry per node into
// the sink, each with the single label "L", which the lookups must name together with "x".
template <class ValueOf>
PropertyIndexState equality_index(ValueOf value_of) {
  const Name label = intern("L");
  const Name property = intern("x");
  PropertyIndexState state;
  state.activate_from_scan(StoredIndexEntity::Node, property, [&](PropertyIndexState::ScanSink sink) {
    const std::vector<std::int64_t>& values = int_values();
    for (std::size_t id = 0; id < values.size(); ++id) {
      PropertyValue v = value_of(values[id]);
      sink(id, std::span<const Name>(&label, 1), ValueRef::of(v));
    }
  });
  return state;
}

const PropertyIndexState& int_equality_index() {
  static const PropertyIndexState state = equality_index([](std::int64_t v) { return PropertyValue(v); });
  return state;
}
const PropertyIndexState& string_equality_index() {
  static const PropertyIndexState state = equality_index([](std::int64_t v) { return PropertyValue(text_of(v)); });
  return state;
}

// Probe values, every one held by a node.
std::vector<std::int64_t> probes(std::size_t n) {
  // Draws positions rather than values, which is what makes each probe a hit. Draws are
  // independent, so a value may occur twice.
  std::mt19937_64 rng(9);
  std::vector<std::int64_t> out(n);
  for (auto& p : out) p = int_values()[rng() % kMillion];
  return out;
}

void BM_EqualityLookup_Int(benchmark::State& state) {
  const PropertyIndexState& index = int_equality_index();
  std::vector<PropertyValue> values;
  for (std::int64_t p : probes(4096)) values.emplace_back(p);
  std::size_t i = 0;
  for (auto _ : state) {
    // The mask works as a remainder because 4096 is a power of two: i = 4095 gives 4095 and i =
    // 4096 gives 0. Changing the number of probes means changing the mask too.
    EqualityAnswer a = index.find_in_scope("L", "x", values[i++ & 4095]);
    benchmark::DoNotOptimize(a.ids());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_EqualityLookup_Int);

void BM_EqualityLookup_String(benchmark::State& state) {
  const PropertyIndexState& index = string_equality_index();
  std::vector<PropertyValue> values;
  for (std::int64_t p : probes(4096)) values.emplace_back(text_of(p));
  std::size_t i = 0;
  for (auto _ : state) {
    EqualityAnswer a = index.find_in_scope("L", "x", values[i++ & 4095]);
    benchmark::DoNotOptimize(a.ids());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_EqualityLookup_String);

// Peer: a plain hash map from value to ids.
void BM_EqualityLookup_Int_StdUnorderedMap(benchmark::State& state) {
  // Static because the benchmark library may call this function several times while it settles the
  // iteration count; the map is built only on the first call.
  static const auto map = [] {
    std::unordered_map<std::int64_t, std::vector<std::uint64_t>> m;
    const std::vector<std::int64_t>& values = int_values();
    for (std::size_t id = 0; id < values.size(); ++id) m[values[id]].push_back(id);
    return m;
  }();
  std::vector<std::int64_t> values = probes(4096);
  std::size_t i = 0;
  for (auto _ : state) {
    auto it = map.find(values[i++ & 4095]);
    benchmark::DoNotOptimize(it);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_EqualityLookup_Int_StdUnorderedMap);

// ---- Range lookups -------------------------------------------------------

const SortedPropertyIndex& range_index() {
  // Keys arrive one at a time in shuffled order, since ids ascend while their values do not.
  static const SortedPropertyIndex index = [] {
    SortedPropertyIndex idx;
    idx.activate_scope("L", "x");
    const std::vector<std::int64_t>& values = int_values();
    for (std::size_t id = 0; id < values.size(); ++id) {
      PropertyValue v(values[id]);
      idx.update("L", "x", id, nullptr, &v);
    }
    return idx;
  }();
  return index;
}

// Bounds covering 1% of the values (which are 0, 7, 14, ...).
std::pair<PropertyValue, PropertyValue> one_percent(std::mt19937_64& rng) {
  // The start is one of the multiples 0 to 989,999, so the range stays inside the data. With start
  // 0 the bounds are 0 and 69,999, which hold 0, 7, ..., 69,993: exactly 10,000 values. The - 1
  // keeps out 70,000, which would be the 10,001st.
  std::int64_t start = static_cast<std::int64_t>(rng() % (kMillion - kMillion / 100)) * 7;
  return {PropertyValue(start), PropertyValue(start + static_cast<std::int64_t>(kMillion / 100) * 7 - 1)};
}

void BM_RangeCandidates_OnePercent(benchmark::State& state) {
  const SortedPropertyIndex& idx = range_index();
  std::mt19937_64 rng(3);
  std::size_t ids = 0;
  for (auto _ : state) {
    auto [lo, hi] = one_percent(rng);
    std::optional<std::vector<std::uint64_t>> got = idx.range_candidates("L", "x", &lo, &hi);
    ids += got->size();
    benchmark::DoNotOptimize(got->data());
  }
  // Items are ids returned, not queries, so the rate compares directly with the chunked read and
  // the scan.
  state.SetItemsProcessed(static_cast<std::int64_t>(ids));
}
BENCHMARK(BM_RangeCandidates_OnePercent)->Unit(benchmark::kMicrosecond);

void BM_RangeOrderedChunks_OnePercent(benchmark::State& state) {
  const SortedPropertyIndex& idx = range_index();
  std::mt19937_64 rng(3);
  std::size_t ids = 0;
  for (auto _ : state) {
    auto [lo, hi] = one_percent(rng);
    std::optional<RangeCursor> cursor;
    // Pages through one range: 10,000 matches come as 4096, 4096 and 1808, and the short chunk
    // ends the loop. If the matches were an exact multiple of 4096, one further empty chunk would
    // end it.
    while (true) {
      std::optional<std::vector<std::uint64_t>> chunk =
          idx.ordered_chunk("L", "x", &lo, &hi, false, cursor ? &*cursor : nullptr, 4096);
      ids += chunk->size();
      if (chunk->size() < 4096) break;
      // The next chunk resumes from the last entry read, named by value and id. Only ids are
      // returned, so the value is looked up by position in int_values(). back() is reached only
      // after a full chunk, hence never on an empty one.
      cursor = RangeCursor{PropertyValue(int_values()[chunk->back()]), chunk->back()};
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(ids));
}
BENCHMARK(BM_RangeOrderedChunks_OnePercent)->Unit(benchmark::kMicrosecond);

// Peer: test every value of the scope.
void BM_RangeScan_OnePercent(benchmark::State& state) {
  const std::vector<std::int64_t>& values = int_values();
  std::mt19937_64 rng(3);
  std::size_t ids = 0;
  for (auto _ : state) {
    auto [lo, hi] = one_percent(rng);
    // Unwrapped once per query, so the inner loop compares plain integers. Both bounds are
    // inclusive.
    std::int64_t a = *lo.get_if<std::int64_t>();
    std::int64_t b = *hi.get_if<std::int64_t>();
    std::vector<std::uint64_t> got;
    for (std::size_t id = 0; id < values.size(); ++id) {
      if (values[id] >= a && values[id] <= b) got.push_back(id);
    }
    ids += got.size();
    benchmark::DoNotOptimize(got.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(ids));
}
BENCHMARK(BM_RangeScan_OnePercent)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace zelk::store
