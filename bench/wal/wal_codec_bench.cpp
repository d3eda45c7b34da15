// The log's payload codec on a batch of 1,000 mixed events: encoding one
// MutationBatch record and decoding it back, each against a memcpy of the
// record's bytes (compare bytes_per_second; items are events).
#include <benchmark/benchmark.h>

#include <cstring>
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

}  // namespace
