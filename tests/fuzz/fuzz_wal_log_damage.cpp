// Fuzz entry: damage before the log's own last record is refused, whatever
// the damaged record and the data of the transactions hold, and the file
// is left as it was; the log is never opened with fewer commits.
//
// The input describes a log as fuzz_wal_log_prefix's does, then a damage:
// a block of up to 16 bytes anywhere between the segment header and the
// start of the log's last record, overwritten or flipped with bytes of the
// input. A damage that leaves every record reading as it did (a block whose
// bytes and checksum agree again) is no damage and is skipped. Recovery must
// refuse with a corruption error and change nothing. Anything else, or a
// crash, is a finding.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "fuzz_log_input.hpp"
#include "wal/log/recovery.hpp"

using namespace zelk::wal;
namespace fs = std::filesystem;
using zelk::fuzz::Bytes;
using zelk::fuzz::require;

namespace {

const fs::path& work_dir() { return zelk::fuzz::work_dir("zelk-fuzz-damage"); }

// Whether every record still decodes where it lay, its length unchanged.
bool still_reads(const Bytes& damaged, const Bytes& log, const std::vector<std::size_t>& starts) {
  for (std::size_t i = 0; i < starts.size(); ++i) {
    const std::size_t at = starts[i];
    const std::size_t end = i + 1 < starts.size() ? starts[i + 1] : log.size();
    if (std::equal(damaged.begin() + static_cast<std::ptrdiff_t>(at), damaged.begin() + static_cast<std::ptrdiff_t>(end),
                   log.begin() + static_cast<std::ptrdiff_t>(at))) {
      continue;
    }
    const std::span<const std::uint8_t> record(damaged.data() + at, end - at);
    auto len = le_u32(record.first(4));
    if (!len || *len != record.size() || !decode_record(record)) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  zelk::fuzz::Input in{data, size};
  const zelk::fuzz::FuzzLog built = zelk::fuzz::build_fuzz_log(in);
  const Bytes& log = built.bytes;
  const std::size_t last = built.record_starts.back();
  const std::size_t where = std::size_t{in.byte()} | std::size_t{in.byte()} << 8 | std::size_t{in.byte()} << 16;
  const std::size_t at = kSegmentHeaderSize + where % (last - kSegmentHeaderSize);
  const std::size_t length = std::min<std::size_t>(1 + in.byte() % 16, last - at);
  const bool flip = in.byte() % 2 == 0;
  Bytes damaged = log;
  for (std::size_t i = 0; i < length; ++i) {
    const std::uint8_t b = in.byte();
    damaged[at + i] = flip ? static_cast<std::uint8_t>(damaged[at + i] ^ (b | 1)) : b;
  }
  if (still_reads(damaged, log, built.record_starts)) return 0;

  const fs::path path = work_dir() / "0000000001.wal";
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(damaged.data()), static_cast<std::streamsize>(damaged.size()));
  }
  auto recovered = recover_segments(work_dir(), {SegmentEntry{path, 1}}, Lsn(0));
  if (recovered) (void)recovered->writer.close();
  require(!recovered.has_value());
  require(recovered.error().is_corruption());
  std::ifstream back(path, std::ios::binary);
  const Bytes kept((std::istreambuf_iterator<char>(back)), std::istreambuf_iterator<char>());
  require(kept == damaged);
  return 0;
}
