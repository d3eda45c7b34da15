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

#include "fuzz_log_input.hpp"
#include "wal/log/recovery.hpp"

using namespace zelk::wal;
namespace fs = std::filesystem;
using zelk::fuzz::require;

namespace {

const fs::path& work_dir() { return zelk::fuzz::work_dir("zelk-fuzz-prefix"); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  zelk::fuzz::Input in{data, size};
  const zelk::fuzz::FuzzLog built = zelk::fuzz::build_fuzz_log(in);
  const zelk::fuzz::Bytes& log = built.bytes;
  const std::vector<std::size_t>& ends = built.ends;
  const std::vector<std::size_t>& event_counts = built.event_counts;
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
  zelk::fuzz::Bytes kept((std::istreambuf_iterator<char>(back)), std::istreambuf_iterator<char>());
  require(std::equal(kept.begin(), kept.end(), log.begin()));
  return 0;
}
