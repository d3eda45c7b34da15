// Encoding and decoding one property map of 8 mixed values (2 ints, 2
// strings, a float, a bool, a date and a list of 4 ints), in the store
// codec's form (a Map value, as snapshots carry it) and as a stored node
// record; each against a memcpy of the same number of bytes. And the
// lookup of one property by name in a stored 8-property node, and of three
// at once.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "store/codec.hpp"
#include "store/encoded.hpp"
#include "store/intern.hpp"
#include "store/stored_fields.hpp"
#include "store/types/view.hpp"

namespace {

using namespace zelk::store;

PropertyMap eight_props() {
  PropertyMap m;
  m.insert(intern("id"), 123456);
  m.insert(intern("age"), 42);
  m.insert(intern("name"), "Ada Lovelace");
  m.insert(intern("email"), "ada@example.org");
  m.insert(intern("score"), 0.875);
  m.insert(intern("active"), true);
  m.insert(intern("born"), ZelkDate{1815, 12, 10});
  m.insert(intern("counts"), PropertyValue::List{1, 2, 3, 4});
  return m;
}

PropertyValue eight_as_value() {
  PropertyValue::Map m;
  for (const auto& [k, v] : eight_props()) m.emplace(k.str(), v);
  return PropertyValue(std::move(m));
}

void BM_CodecEncodeMap8(benchmark::State& state) {
  PropertyValue value = eight_as_value();
  std::vector<std::uint8_t> out;
  for (auto _ : state) {
    out.clear();
    (void)write_property_value(out, value);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * out.size()));
  state.counters["bytes"] = static_cast<double>(out.size());
}
BENCHMARK(BM_CodecEncodeMap8);

void BM_CodecDecodeMap8(benchmark::State& state) {
  std::vector<std::uint8_t> bytes;
  (void)write_property_value(bytes, eight_as_value());
  for (auto _ : state) {
    auto v = decode_property_value(bytes);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
  state.counters["bytes"] = static_cast<double>(bytes.size());
}
BENCHMARK(BM_CodecDecodeMap8);

void BM_StoredEncodeNode8(benchmark::State& state) {
  PropertyMap props = eight_props();
  Labels labels{intern("Person")};
  NameDict label_names, keys;
  std::size_t size = 0;
  for (auto _ : state) {
    Blob b = encode_node(labels, props, label_names, keys);
    size = b.size();
    benchmark::DoNotOptimize(b.bytes().data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
  state.counters["bytes"] = static_cast<double>(size);
}
BENCHMARK(BM_StoredEncodeNode8);

void BM_StoredDecodeNode8(benchmark::State& state) {
  NameDict label_names, types, keys;
  Blob b = encode_node(Labels{intern("Person")}, eight_props(), label_names, keys);
  NamesContext names{&label_names, &types, &keys};
  for (auto _ : state) {
    NodeRecord r = StoredNode(b, names, 1).to_record();
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * b.size()));
  state.counters["bytes"] = static_cast<double>(b.size());
}
BENCHMARK(BM_StoredDecodeNode8);

// A copy of n bytes into a fresh buffer: the floor for any encoder that
// must produce those bytes.
void BM_Memcpy(benchmark::State& state) {
  std::vector<std::uint8_t> src(static_cast<std::size_t>(state.range(0)), 7);
  std::vector<std::uint8_t> dst(src.size());
  for (auto _ : state) {
    benchmark::DoNotOptimize(src.data());
    std::memcpy(dst.data(), src.data(), src.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * src.size()));
}
// The codec map's and the stored node's sizes (see their "bytes" counters).
BENCHMARK(BM_Memcpy)->Arg(240)->Arg(120);

// Lookup of one property by name in a stored 8-property node, through the
// record view as the store's readers use it.
void BM_StoredPropsGet(benchmark::State& state) {
  NameDict label_names, types, keys;
  Blob b = encode_node(Labels{intern("Person")}, eight_props(), label_names, keys);
  NamesContext names{&label_names, &types, &keys};
  const char* key = state.range(0) == 0 ? "active" : state.range(0) == 1 ? "email" : "score";
  for (auto _ : state) {
    NodeRef node(StoredNode(b, names, 1));
    auto v = node.properties().get(key);
    benchmark::DoNotOptimize(v);
  }
}
// First, middle and last key in stored (name) order.
BENCHMARK(BM_StoredPropsGet)->Arg(0)->Arg(1)->Arg(2);

// Three properties of a stored 8-property node by key id (the first, a
// middle and the last in stored order): one walk of the list per key
// (get_by_id, state.range(0) == 0) against one walk for all three
// (read_stored_fields, 1).
void BM_StoredPropsThreeKeys(benchmark::State& state) {
  NameDict label_names, types, keys;
  Blob b = encode_node(Labels{intern("Person")}, eight_props(), label_names, keys);
  NamesContext names{&label_names, &types, &keys};
  const std::uint32_t ids[3] = {*keys.id_of("active"), *keys.id_of("email"), *keys.id_of("score")};
  ValueRef out[3];
  for (auto _ : state) {
    StoredProps props = StoredNode(b, names, 1).props();
    if (state.range(0) == 0) {
      for (int i = 0; i < 3; ++i) out[i] = *props.get_by_id(ids[i]);
    } else {
      read_stored_fields(props, ids, out);
    }
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_StoredPropsThreeKeys)->Arg(0)->Arg(1);

}  // namespace
