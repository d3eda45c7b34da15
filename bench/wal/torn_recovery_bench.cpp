// Reopening a log whose last commit, one 8 MiB value holding N plausible
// record headers (a known kind, the next lsns, a declared length of 4 MiB
// that fits the file), was torn at 90%, against reopening the same log with
// that commit whole: N = 0, 1,000 and 10,000. Recovery reads a torn commit
// about once whatever its data holds, so each torn open stays within a
// small factor of the whole one at every N. Each open works on a fresh copy
// of the segment, made outside the timing (recovery cuts the torn one).
#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <vector>

#include "store/intern.hpp"
#include "wal/log/wal.hpp"
#include "wal_bench_util.hpp"

namespace {

using namespace zelk;
using namespace zelk::wal;
using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kValueBytes = 8u << 20;

WalConfig config(const std::filesystem::path& dir) {
  WalConfig c;
  c.dir = dir;
  c.segment_target_bytes = 64u << 20;
  c.group_commit_interval_ms = 3600 * 1000;
  return c;
}

void put_le(Bytes& b, std::size_t at, std::uint64_t v, int width) {
  for (int i = 0; i < width; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

struct Logs {
  Bytes whole;  // the segment with the big commit whole
  Bytes torn;   // cut at 90% of the big commit
};

// Built once per header count.
const Logs& logs(std::size_t headers) {
  static std::map<std::size_t, Logs> made;
  auto found = made.find(headers);
  if (found != made.end()) return found->second;
  bench::TempDir dir;
  std::size_t start = 0;
  {
    auto opened = Wal::open(config(dir.path()));
    if (!opened) std::abort();
    std::vector<store::MutationEvent> first = {store::MutationEvent::SetNodeProperty{
        1, store::intern("n"), store::PropertyValue(std::int64_t{1})}};
    if (!opened->wal->commit_tx_lsn(std::move(first))) std::abort();
    start = std::filesystem::file_size(dir.path() / "0000000001.wal");
    const std::uint64_t lsn = opened->wal->next_lsn().value();
    Bytes value(kValueBytes, 0x61);
    for (std::size_t i = 0; i < headers; ++i) {
      const std::size_t at = i * (kValueBytes / 2 / headers);
      put_le(value, at, 4u << 20, 4);
      value[at + 4] = 6;  // MutationBatch
      put_le(value, at + 5, lsn + 1 + i % 3, 8);
      put_le(value, at + 13, lsn, 8);
    }
    std::vector<store::MutationEvent> big = {store::MutationEvent::SetNodeProperty{
        2, store::intern("b"), store::PropertyValue(store::ZelkBinary::from_bytes(value))}};
    if (!opened->wal->commit_tx_lsn(std::move(big))) std::abort();
  }
  std::ifstream in(dir.path() / "0000000001.wal", std::ios::binary);
  Logs out;
  out.whole.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  out.torn.assign(out.whole.begin(),
                  out.whole.begin() + static_cast<std::ptrdiff_t>(start + (out.whole.size() - start) * 9 / 10));
  return made.emplace(headers, std::move(out)).first->second;
}

void open_copies(benchmark::State& state, const Bytes& segment, std::size_t events) {
  bench::TempDir dir;
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove_all(dir.path() / "log");
    std::filesystem::create_directories(dir.path() / "log");
    {
      std::ofstream out(dir.path() / "log" / "0000000001.wal", std::ios::binary);
      out.write(reinterpret_cast<const char*>(segment.data()), static_cast<std::streamsize>(segment.size()));
    }
    state.ResumeTiming();
    auto opened = Wal::open(config(dir.path() / "log"));
    if (!opened || opened->outcome.events.size() != events) std::abort();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * segment.size()));
}

void BM_OpenWholeCommit(benchmark::State& state) {
  open_copies(state, logs(static_cast<std::size_t>(state.range(0))).whole, 2);
}
BENCHMARK(BM_OpenWholeCommit)->Arg(0)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_OpenTornCommit(benchmark::State& state) {
  open_copies(state, logs(static_cast<std::size_t>(state.range(0))).torn, 1);
}
BENCHMARK(BM_OpenTornCommit)->Arg(0)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
