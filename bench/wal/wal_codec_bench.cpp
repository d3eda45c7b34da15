// The log's payload codec on a batch of 1,000 mixed events: encoding one
// MutationBatch record and decoding it back, each against a memcpy of the
// record's bytes (compare bytes_per_second; items are events).
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "wal/segment/record.hpp"
#include "wal_bench_util.hpp"

namespace {

using namespace zelk::wal;

const std::vector<zelk::store::MutationEvent>& batch() {
  static const auto events = bench::mixed_events(1000);
  return events;
}

std::vector<std::uint8_t> encoded_batch() {
  std::vector<std::uint8_t> out;
  if (!append_record(out, RecordKind::MutationBatch, Lsn(2), 1, batch())) std::abort();
  return out;
}

void BM_WalEncodeBatch1000(benchmark::State& state) {
  const auto& events = batch();
  std::vector<std::uint8_t> out;
  for (auto _ : state) {
    out.clear();
    (void)append_record(out, RecordKind::MutationBatch, Lsn(2), 1, events);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * out.size()));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * events.size()));
  state.counters["record_bytes"] = static_cast<double>(out.size());
}
BENCHMARK(BM_WalEncodeBatch1000);

void BM_WalDecodeBatch1000(benchmark::State& state) {
  const auto bytes = encoded_batch();
  for (auto _ : state) {
    auto record = decode_record(bytes);
    benchmark::DoNotOptimize(record);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * batch().size()));
}
BENCHMARK(BM_WalDecodeBatch1000);

void BM_MemcpyBatch1000Bytes(benchmark::State& state) {
  const auto bytes = encoded_batch();
  std::vector<std::uint8_t> out(bytes.size());
  for (auto _ : state) {
    std::memcpy(out.data(), bytes.data(), bytes.size());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * batch().size()));
}
BENCHMARK(BM_MemcpyBatch1000Bytes);

// One MutationBatch of 100,000 person CreateNode events (id, name, age,
// city), as a bulk load of persons commits: large batches are sized and
// written in chunks on the worker pool. The buffer keeps its capacity
// between rounds, as the log's segment buffer does.
const std::vector<zelk::store::MutationEvent>& persons() {
  static const auto events = [] {
    std::vector<zelk::store::MutationEvent> out;
    out.reserve(100'000);
    const auto id = zelk::store::intern("id");
    const auto name = zelk::store::intern("name");
    const auto age = zelk::store::intern("age");
    const auto city = zelk::store::intern("city");
    for (std::int64_t i = 0; i < 100'000; ++i) {
      zelk::store::PropertyMap props;
      props.insert(age, zelk::store::PropertyValue(std::int64_t{18} + i % 73));
      props.insert(city, zelk::store::PropertyValue("City" + std::to_string(i % 50)));
      props.insert(id, zelk::store::PropertyValue(i));
      props.insert(name, zelk::store::PropertyValue("Name" + std::to_string(i * 7919 % 5000)));
      out.push_back(zelk::store::MutationEvent::CreateNode{static_cast<std::uint64_t>(i), {"Person"},
                                                           std::move(props)});
    }
    return out;
  }();
  return events;
}

void BM_WalEncodePersons100k(benchmark::State& state) {
  const auto& events = persons();
  std::vector<std::uint8_t> out;
  for (auto _ : state) {
    out.clear();
    (void)append_record(out, RecordKind::MutationBatch, Lsn(2), 1, events);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * events.size()));
  state.counters["record_bytes"] = static_cast<double>(out.size());
}
BENCHMARK(BM_WalEncodePersons100k)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
