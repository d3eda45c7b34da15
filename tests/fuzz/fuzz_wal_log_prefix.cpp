// Fuzz entry: any prefix of a valid log opens with the transactions it
// holds whole, whatever their data holds.
//
// The input describes a log of transactions written as the log writes them
// (TxBegin, one or more MutationBatch records, TxCommit at consecutive
// lsns), each event carrying bytes from the input mixed with the images of
// log records (plausible lsns near the transaction's own, and implausible
// ones), and a cut point. Recovery of the cut log must succeed, hand back
// exactly the transactions whose commit lies before the cut, and leave the
// file a prefix of the log no shorter than their records. Anything else,
// or a crash, is a finding.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "store/intern.hpp"
#include "fuzz_work_dir.hpp"
#include "wal/log/recovery.hpp"
#include "wal/segment/record.hpp"
#include "wal/segment/segment_header.hpp"

using namespace zelk::wal;
namespace fs = std::filesystem;
using zelk::store::MutationEvent;
using zelk::store::PropertyValue;

using zelk::fuzz::require;

namespace {

using Bytes = std::vector<std::uint8_t>;

const fs::path& work_dir() { return zelk::fuzz::work_dir("zelk-fuzz-prefix"); }

// Reads the input front to back; past its end every read is 0.
struct Input {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at = 0;
  std::uint8_t byte() { return at < size ? data[at++] : 0; }
  bool done() const { return at >= size; }
};

void append(Bytes& out, RecordKind kind, std::uint64_t lsn, std::uint64_t tx,
            const std::vector<MutationEvent>& events) {
  require(append_record(out, kind, Lsn(lsn), tx, events).has_value());
}

// Bytes of the input with record images among them; `n` is the lsn of the
// TxBegin of the transaction that carries them.
Bytes carried(Input& in, std::uint64_t n) {
  Bytes out;
  const std::size_t pieces = in.byte() % 6;
  for (std::size_t i = 0; i < pieces; ++i) {
    const std::uint8_t what = in.byte();
    if (what % 2 == 0) {
      const std::size_t len = in.byte() % 40;
      for (std::size_t j = 0; j < len; ++j) out.push_back(in.byte());
      continue;
    }
    const auto kind = static_cast<RecordKind>(1 + (what >> 1) % 6);
    const std::uint64_t lsn = (what & 0x80) ? n + in.byte() % 8 : std::uint64_t{in.byte()} << 40;
    const std::uint64_t tx = kind == RecordKind::TxBegin ? 0 : n;
    std::vector<MutationEvent> events;
    if (kind == RecordKind::Mutation || kind == RecordKind::MutationBatch) {
      events.push_back(MutationEvent::SetNodeProperty{in.byte(), zelk::store::intern("x"), PropertyValue(std::int64_t{1})});
    }
    append(out, kind, lsn, tx, events);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in{data, size};
  const auto header = encode_segment_header(Lsn(1), false);
  Bytes log(header.begin(), header.end());
  std::vector<std::size_t> ends;          // where each transaction's records end
  std::vector<std::size_t> event_counts;  // its events
  std::uint64_t lsn = 1;
  const std::size_t transactions = 1 + in.byte() % 4;
  for (std::size_t t = 0; t < transactions; ++t) {
    const std::uint64_t n = lsn;
    append(log, RecordKind::TxBegin, lsn++, 0, {});
    const std::size_t records = 1 + in.byte() % 3;
    std::size_t events_in_tx = 0;
    for (std::size_t r = 0; r < records; ++r) {
      std::vector<MutationEvent> events;
      const std::size_t count = 1 + in.byte() % 3;
      for (std::size_t e = 0; e < count; ++e) {
        events.push_back(MutationEvent::SetNodeProperty{
            t, zelk::store::intern("b"), PropertyValue(zelk::store::ZelkBinary::from_bytes(carried(in, n)))});
      }
      events_in_tx += events.size();
      append(log, RecordKind::MutationBatch, lsn++, n, events);
    }
    append(log, RecordKind::TxCommit, lsn++, n, {});
    ends.push_back(log.size());
    event_counts.push_back(events_in_tx);
  }
  const std::size_t cut_code = std::size_t{in.byte()} | std::size_t{in.byte()} << 8 | std::size_t{in.byte()} << 16;
  const std::size_t cut = kSegmentHeaderSize + cut_code % (log.size() - kSegmentHeaderSize + 1);

  const fs::path path = work_dir() / "0000000001.wal";
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(log.data()), static_cast<std::streamsize>(cut));
  }
  std::size_t expected_events = 0;
  std::size_t whole_end = kSegmentHeaderSize;
  for (std::size_t t = 0; t < ends.size() && ends[t] <= cut; ++t) {
    expected_events += event_counts[t];
    whole_end = ends[t];
  }
  auto recovered = recover_segments(work_dir(), {SegmentEntry{path, 1}}, Lsn(0));
  require(recovered.has_value());
  (void)recovered->writer.close();
  require(recovered->outcome.events.size() == expected_events);
  const std::size_t left = fs::file_size(path);
  require(left >= whole_end && left <= cut);
  std::ifstream back(path, std::ios::binary);
  Bytes kept((std::istreambuf_iterator<char>(back)), std::istreambuf_iterator<char>());
  require(std::equal(kept.begin(), kept.end(), log.begin()));
  return 0;
}
